// SparseView: the SparseMatrix members on borrowed compressed columns.
//
// Each member lends the view's arrays to a SparseMatrix for the call and
// runs the SparseMatrix member on it, so the two give the same bits by
// construction and no solver has a second copy to keep in step.
#include <vexo/sparsematrix.h>

#include <vexo/matrix.h>

#include <stdexcept>
#include <string>

namespace vexo {

namespace {

// A SparseMatrix without arrays, to copy from without allocating.
SparseMatrix const& released_matrix() {
    static const SparseMatrix kReleased = [] {
        SparseMatrix s(0, 0, 0);
        s.release();
        return s;
    }();
    return kReleased;
}

// A SparseMatrix holding a view's pointers for one call; the fields are
// cleared before the SparseMatrix destructor would free the caller's arrays.
// The members called on it only read A (const members, or umfsolve, which
// does not modify A), so casting the view's const away writes nothing.
class Borrowed {
public:
    explicit Borrowed(SparseView const& v) : a_(released_matrix()) {
        // An empty view may come without row and value arrays: the
        // libraries want pointers all the same.
        static int no_row = 0;
        static double no_value = 0.0;
        a_.m = v.rows();
        a_.n = v.cols();
        a_.nnz = a_.capacity = v.nnz();
        a_.col_start = const_cast<int*>(v.colStart());
        a_.row_index = v.rowIndex() ? const_cast<int*>(v.rowIndex()) : &no_row;
        a_.values = v.values() ? const_cast<double*>(v.values()) : &no_value;
    }
    ~Borrowed() {
        a_.m = a_.n = a_.capacity = a_.nnz = 0;
        a_.col_start = nullptr;
        a_.row_index = nullptr;
        a_.values = nullptr;
    }
    Borrowed(Borrowed const&) = delete;
    Borrowed& operator=(Borrowed const&) = delete;

    SparseMatrix const& get() const { return a_; }

private:
    SparseMatrix a_;
};

std::string shape_text(int m, int n) { return std::to_string(m) + "x" + std::to_string(n); }

// Whether every row is in [0, m) and rises strictly within its column, in
// passes the compiler vectorises, as the check runs on every call that
// borrows arrays: the rows' range and the steps down over the whole index
// array, then the steps down at column starts, which are allowed, and must
// be all of them.
bool rows_ascending(int m, int n, const int* Ap, const int* Ai) {
    const int nz = Ap[n];
    const auto um = static_cast<unsigned>(m);
    unsigned outside = 0;
    long down = 0;
    for (int p = 0; p < nz; p++) outside |= static_cast<unsigned>(static_cast<unsigned>(Ai[p]) >= um);
    for (int p = 1; p < nz; p++) down += Ai[p] <= Ai[p - 1];
    if (outside) return false;
    // Each non-empty column's first entry, once (empty columns share starts).
    for (int j = 0; j < n; j++) {
        const int p = Ap[j];
        if (p > 0 && Ap[j + 1] > p) down -= Ai[p] <= Ai[p - 1];
    }
    return down == 0;
}

// The first entry that rows_ascending refuses, as an exception.
[[noreturn]] void throw_first_fault(int m, int n, const int* Ap, const int* Ai) {
    for (int j = 0; j < n; j++)
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
            const int r = Ai[p];
            if (r < 0 || r >= m)
                throw std::out_of_range("SparseView: entry " + std::to_string(p) + " (row " +
                                        std::to_string(r) + ", column " + std::to_string(j) +
                                        ") is outside the " + shape_text(m, n) + " matrix");
            if (p > Ap[j] && r <= Ai[p - 1])
                throw std::invalid_argument(
                    "SparseView: column " + std::to_string(j) +
                    (r == Ai[p - 1] ? " stores row " + std::to_string(r) + " twice"
                                    : " has its rows out of order at entry " + std::to_string(p)));
        }
    throw std::logic_error("SparseView: no fault found");
}

}  // namespace

SparseView::SparseView(int m, int n, const int* Ap, const int* Ai, const double* Ax)
    : m_(m), n_(n), col_start_(Ap), row_index_(Ai), values_(Ax) {
    if (m < 0 || n < 0)
        throw std::invalid_argument("SparseView: the shape " + shape_text(m, n) + " is negative");
    if (!Ap) throw std::invalid_argument("SparseView: col_start is null");
    if (Ap[0] != 0)
        throw std::invalid_argument("SparseView: col_start[0] is " + std::to_string(Ap[0]) + ", not 0");
    for (int j = 0; j < n; j++)
        if (Ap[j + 1] < Ap[j])
            throw std::invalid_argument("SparseView: col_start decreases at column " + std::to_string(j));
    if (Ap[n] > 0 && (!Ai || !Ax)) throw std::invalid_argument("SparseView: row_index or values is null");
    if (!rows_ascending(m, n, Ap, Ai)) throw_first_fault(m, n, Ap, Ai);
}

SparseView SparseMatrix::view() const {
    return SparseView(SparseView::Trusted(), m, n, col_start, row_index, values);
}

void SparseView::matprod(int mode, const double* x, double* y) const {
    // matprod reads x only; its parameter predates const.
    Borrowed(*this).get().matprod(mode, const_cast<double*>(x), y);
}

void SparseView::lsqr_vec_prod_add(long mode, double* x, double* y) const {
    Borrowed(*this).get().lsqr_vec_prod_add(mode, x, y);
}

Matrix SparseView::operator*(Matrix const& B) const { return Borrowed(*this).get() * B; }

Matrix SparseView::transposeTimes(Matrix const& b) const { return Borrowed(*this).get().transposeTimes(b); }

Matrix SparseView::lsqr(Matrix const& b) const {
    Borrowed A(*this);
    // The fixed-settings member neither changes b nor A.
    return const_cast<SparseMatrix&>(A.get()).lsqr(const_cast<Matrix&>(b));
}

LsqrResult SparseView::lsqr(Matrix const& b, LsqrOptions const& options) const {
    return Borrowed(*this).get().lsqr(b, options);
}

CgResult SparseView::linLeastSq(Matrix const& b, CgOptions const& options) const {
    return Borrowed(*this).get().linLeastSq(b, options);
}

PcgResult SparseView::linLeastSqPcg(Matrix const& b, PcgOptions const& options) const {
    return Borrowed(*this).get().linLeastSqPcg(b, options);
}

Matrix SparseView::umfsolve(SparseView const& A, Matrix const& b) {
    return SparseMatrix::umfsolve(Borrowed(A).get(), b);
}

}  // namespace vexo
