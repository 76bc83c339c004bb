// Private: what the SparseMatrix sources share besides the kernels.  Unlike
// the kernels (sparse_kernels.h), these make matrices and copies, so they
// allocate.
#ifndef VEXO_SPARSE_COMMON_H
#define VEXO_SPARSE_COMMON_H

#include <cstddef>
#include <limits>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

#include "finite.h"

namespace vexo {
namespace detail {

// An m x n matrix with room for max(cap, 1) entries, its values and rows
// left unset for the caller to write; column starts zero.
SparseMatrix csc_alloc(int m, int n, int cap);

// A's runs of equal rows summed in place (storage order); A.nnz shrinks.
void sum_duplicates_in_place(SparseMatrix& A);

// No stored value of A is NaN or infinite.
inline bool finite_values(SparseMatrix const& A) {
    return all_finite(A.values, static_cast<size_t>(A.col_start[A.n]));
}

// What a solver returns for non-finite operands instead of calling a library
// that may loop on them.
inline Matrix nan_column(int n) {
    Matrix x(n, 1);
    x.setAll(std::numeric_limits<double>::quiet_NaN());
    return x;
}

// b supplies at least k values in storage order.
inline bool holds(Matrix const& b, int k) { return static_cast<long long>(b.m) * b.n >= k; }

// A as input to a direct solver's library: A's own arrays, or, when some
// column repeats a row (neither CXSparse nor UMFPACK adds duplicates up), a
// copy with each run of duplicates summed in storage order.  nzmax is the
// length of i and x, at least 1.
class CscView {
public:
    explicit CscView(SparseMatrix const& A);
    CscView(CscView const&) = delete;
    CscView& operator=(CscView const&) = delete;

    int nzmax;
    int* p;
    int* i;
    double* x;

private:
    // The summed copy, when one is needed.
    std::vector<int> Cp_, Ci_;
    std::vector<double> Cx_;
};

}  // namespace detail
}  // namespace vexo

#endif
