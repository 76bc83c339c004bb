// The Matrix Market readers on arbitrary text.  Only std::runtime_error
// escapes; what is read is well formed (indices in range, rows strictly
// ascending in each column), and writing it and reading it again gives the
// same matrix bit for bit (NaN payloads aside).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <vexo/matrix.h>
#include <vexo/matrixmarket.h>
#include <vexo/sparsematrix.h>

namespace {

// The readers allocate in proportion to the declared dimensions; inputs that
// declare more than a few million rows or columns would only measure the
// fuzzer's memory limit.
bool small_numbers(const uint8_t* data, size_t size) {
    size_t run = 0;
    for (size_t k = 0; k < size; k++) {
        run = (data[k] >= '0' && data[k] <= '9') ? run + 1 : 0;
        if (run > 6) return false;
    }
    return true;
}

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void check_sparse(vexo::SparseMatrix const& A) {
    for (int j = 0; j < A.n; j++)
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++)
            if (A.row_index[p] < 0 || A.row_index[p] >= A.m ||
                (p > A.col_start[j] && A.row_index[p] <= A.row_index[p - 1]))
                std::abort();
    std::stringstream s;
    vexo::writeMatrixMarket(s, A);
    vexo::SparseMatrix B = vexo::readMatrixMarketSparse(s);
    if (B.m != A.m || B.n != A.n || B.nnz != A.nnz) std::abort();
    if (std::memcmp(A.col_start, B.col_start, sizeof(int) * ((size_t)A.n + 1)) ||
        std::memcmp(A.row_index, B.row_index, sizeof(int) * (size_t)A.nnz))
        std::abort();
    for (int p = 0; p < A.nnz; p++)
        if (!same(A.values[p], B.values[p])) std::abort();
}

void check_dense(vexo::Matrix const& A) {
    std::stringstream s;
    vexo::writeMatrixMarket(s, A);
    vexo::Matrix B = vexo::readMatrixMarketDense(s);
    if (B.m != A.m || B.n != A.n) std::abort();
    for (long k = 0; k < (long)A.m * A.n; k++)
        if (!same(A.data[k], B.data[k])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!small_numbers(data, size)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(text);
        check_sparse(vexo::readMatrixMarketSparse(in));
    } catch (std::runtime_error const&) {}
    try {
        std::istringstream in(text);
        check_dense(vexo::readMatrixMarketDense(in));
    } catch (std::runtime_error const&) {}
    return 0;
}
