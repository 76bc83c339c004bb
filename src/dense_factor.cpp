// Dense factor objects on LAPACK, and Matrix::solve.
//
// A row-major n x n block read column by column is A^T.  LU factors that
// transpose in place and solves with it transposed; Cholesky and LDL^T read
// the stored upper triangle as LAPACK's lower one of the same symmetric
// matrix; QR needs A itself column-major and copies it (for m < n it factors
// A^T, which is the block as stored).
#include <vexo/factor.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "finite.h"
#include "fortran.h"

namespace vexo {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

inline size_t sz(int v) { return static_cast<size_t>(v); }

[[noreturn]] void throw_shape(const char* who, Matrix const& a, const char* rule) {
    char buf[192];
    std::snprintf(buf, sizeof buf, "%s: A is %dx%d: %s", who, a.m, a.n, rule);
    throw std::invalid_argument(buf);
}

// B must have `rows` rows; A's shape is named beside it.
void check_rhs(const char* who, Matrix const& b, int m, int n, int rows) {
    if (b.m == rows) return;
    char buf[192];
    std::snprintf(buf, sizeof buf, "%s: B is %dx%d, A is %dx%d: B needs %d rows", who, b.m, b.n, m, n, rows);
    throw std::invalid_argument(buf);
}

// text is a printf format with at most three %d, all filled with the same zero-based k; arguments
// the format does not use are ignored.
[[noreturn]] void throw_lapack(const char* text, int k) {
    char buf[160];
    std::snprintf(buf, sizeof buf, text, k, k, k);
    throw std::runtime_error(buf);
}

bool finite(Matrix const& a) { return detail::all_finite(a.data, sz(a.m) * sz(a.n)); }

Matrix filled(int m, int n, double v) {
    Matrix r(m, n);
    r.setAll(v);
    return r;
}

// The 1-norm of a general row-major A (its largest column sum).
double norm1(Matrix const& a) {
    // Column sums are gathered row by row, which walks the row-major block in memory order: [1 -2;
    // 3 4] gives sums 4 and 6, so the norm is 6.
    std::vector<double> col(sz(a.n), 0.0);
    for (int i = 0; i < a.m; i++) {
        const double* row = a.data + sz(i) * sz(a.n);
        for (int j = 0; j < a.n; j++) col[sz(j)] += std::fabs(row[j]);
    }
    double r = 0.0;
    for (double c : col) r = std::max(r, c);
    return r;
}

// The 1-norm of the symmetric matrix whose upper triangle a holds.
double norm1_sym_upper(Matrix const& a) {
    int n = a.n;
    std::vector<double> col(sz(n), 0.0);
    for (int i = 0; i < n; i++) {
        const double* row = a.data + sz(i) * sz(n);
        // The diagonal entry counts once; each entry right of it counts for column j and, as its
        // mirror image, for column i. With diagonal 2, 3 and -1 above it, the sums are 3 and 4.
        col[sz(i)] += std::fabs(row[i]);
        for (int j = i + 1; j < n; j++) {
            double v = std::fabs(row[j]);
            col[sz(j)] += v;
            col[sz(i)] += v;
        }
    }
    double r = 0.0;
    for (double c : col) r = std::max(r, c);
    return r;
}

// B (n x k, row-major) into a column-major n x k block, and back.
void to_colmajor(Matrix const& b, double* out, int ld) {
    // ld may exceed b.m; the rows below B in each column are left as they were, which
    // DenseQR::solve relies on for its zero padding.
    for (int i = 0; i < b.m; i++)
        for (int j = 0; j < b.n; j++) out[sz(j) * sz(ld) + sz(i)] = b.data[sz(i) * sz(b.n) + sz(j)];
}
void from_colmajor(const double* in, int ld, Matrix& x) {
    // Only the first x.m rows of each column are read, so a longer block may carry other values
    // below them.
    for (int i = 0; i < x.m; i++)
        for (int j = 0; j < x.n; j++) x.data[sz(i) * sz(x.n) + sz(j)] = in[sz(j) * sz(ld) + sz(i)];
}

// Runs solve_cm(block, ld) on B's columns in column-major form: a single
// column is its own column-major form and is solved in the result.
template <class F>
Matrix solve_columns(Matrix const& b, int n, F solve_cm) {
    // b must have n rows, which the callers establish with check_rhs; solve_cm overwrites the
    // block it is given with the solution.
    Matrix x(n, b.n);
    // An empty system never reaches LAPACK, which rejects a leading dimension of 0.
    if (sz(n) * sz(b.n) == 0) return x;
    if (b.n == 1) {
        std::copy(b.data, b.data + n, x.data);
        solve_cm(x.data, n);
        return x;
    }
    std::vector<double> w(sz(n) * sz(b.n));
    to_colmajor(b, w.data(), n);
    solve_cm(w.data(), n);
    from_colmajor(w.data(), n, x);
    return x;
}

void copy_into(std::vector<double>& v, Matrix const& a) { v.assign(a.data, a.data + sz(a.m) * sz(a.n)); }

}  // namespace

// ---------------------------------------------------------------------------
// LU

DenseLU::DenseLU() = default;
DenseLU::DenseLU(Matrix const& A) { compute(A); }

void DenseLU::compute(Matrix const& A) {
    if (A.m != A.n) throw_shape("DenseLU", A, "needs a square matrix");
    // The order is 0 until the factorization succeeds, so after a singular matrix solve() refuses
    // any B that has rows. A shape error is thrown before this line and leaves the earlier factors
    // in place.
    n_ = 0;
    int n = A.n, info = 0;
    // NaN or infinity in A is not an error here: LAPACK is skipped, and solve() and rcond() return
    // NaN.
    finite_ = finite(A);
    copy_into(lu_, A);
    ipiv_.resize(sz(n));
    if (finite_ && n > 0) {
        // rcond() needs the norm of A itself, which the factors no longer show, so it is kept now.
        anorm_ = norm1(A);
        dgetrf_(&n, &n, lu_.data(), &n, ipiv_.data(), &info);
        // LAPACK counts from 1 and the message from 0: info = 3 names pivot 2.
        if (info > 0) throw_lapack("dgetrf: pivot %d is exactly zero: the matrix is singular", info - 1);
    }
    n_ = n;
}

Matrix DenseLU::solve(Matrix const& B) const {
    check_rhs("DenseLU::solve", B, n_, n_, n_);
    if (!finite_) return filled(n_, B.n, kNaN);
    int n = n_, nrhs = B.n, info = 0;
    // The factors are those of A^T, so solving with their transpose solves A x = b.
    const char trans = 'T';
    return solve_columns(B, n, [&](double* x, int ld) {
        dgetrs_(&trans, &n, &nrhs, lu_.data(), &n, ipiv_.data(), x, &ld, &info);
    });
}

double DenseLU::rcond() const {
    if (!finite_) return kNaN;
    // A matrix of order 0 counts as perfectly conditioned, and LAPACK is not called.
    if (n_ == 0) return 1.0;
    int n = n_, info = 0;
    double rc = 0.0;
    std::vector<double> work(4 * sz(n));
    std::vector<int> iwork(sz(n));
    // The inf-norm of the stored A^T is the 1-norm of A.
    const char norm = 'I';
    dgecon_(&norm, &n, lu_.data(), &n, &anorm_, &rc, work.data(), iwork.data(), &info);
    return rc;
}

// ---------------------------------------------------------------------------
// Cholesky

DenseCholesky::DenseCholesky() = default;
DenseCholesky::DenseCholesky(Matrix const& A) { compute(A); }

void DenseCholesky::compute(Matrix const& A) {
    if (A.m != A.n) throw_shape("DenseCholesky", A, "needs a square matrix");
    n_ = 0;
    int n = A.n, info = 0;
    // The unread lower triangle may hold anything, NaN included.
    finite_ = true;
    // Row i of the upper triangle starts at its diagonal and has n - i entries: for n = 3, i = 1
    // that is two entries from offset 4. The loop ends at the first row that is not finite.
    for (int i = 0; i < n && finite_; i++)
        finite_ = detail::all_finite(A.data + sz(i) * sz(n) + sz(i), sz(n - i));
    copy_into(l_, A);
    if (finite_ && n > 0) {
        anorm_ = norm1_sym_upper(A);
        // Entry (i, j) of the row-major block is entry (j, i) when read column-major, so the upper
        // triangle of A is LAPACK's lower one. solve() and rcond() must pass the same uplo.
        const char uplo = 'L';
        dpotrf_(&uplo, &n, l_.data(), &n, &info);
        if (info > 0) throw_lapack("dpotrf: not positive definite at column %d", info - 1);
    }
    n_ = n;
}

Matrix DenseCholesky::solve(Matrix const& B) const {
    check_rhs("DenseCholesky::solve", B, n_, n_, n_);
    if (!finite_) return filled(n_, B.n, kNaN);
    int n = n_, nrhs = B.n, info = 0;
    const char uplo = 'L';
    return solve_columns(B, n,
                         [&](double* x, int ld) { dpotrs_(&uplo, &n, &nrhs, l_.data(), &n, x, &ld, &info); });
}

double DenseCholesky::rcond() const {
    if (!finite_) return kNaN;
    if (n_ == 0) return 1.0;
    int n = n_, info = 0;
    double rc = 0.0;
    std::vector<double> work(3 * sz(n));
    std::vector<int> iwork(sz(n));
    const char uplo = 'L';
    dpocon_(&uplo, &n, l_.data(), &n, &anorm_, &rc, work.data(), iwork.data(), &info);
    return rc;
}

// ---------------------------------------------------------------------------
// LDL^T

DenseLDLT::DenseLDLT() = default;
DenseLDLT::DenseLDLT(Matrix const& A) { compute(A); }

void DenseLDLT::compute(Matrix const& A) {
    if (A.m != A.n) throw_shape("DenseLDLT", A, "needs a square matrix");
    n_ = 0;
    int n = A.n, info = 0;
    finite_ = true;
    for (int i = 0; i < n && finite_; i++)
        finite_ = detail::all_finite(A.data + sz(i) * sz(n) + sz(i), sz(n - i));
    copy_into(ld_, A);
    ipiv_.resize(sz(n));
    if (finite_ && n > 0) {
        anorm_ = norm1_sym_upper(A);
        const char uplo = 'L';
        // A length of -1 makes dsytrf only report its preferred workspace size in w; the matrix is
        // untouched until the second call.
        int query = -1;
        double w = 1.0;
        dsytrf_(&uplo, &n, ld_.data(), &n, ipiv_.data(), &w, &query, &info);
        // The workspace only grows, so repeated compute() calls on matrices of similar size reuse
        // it.
        if (static_cast<double>(work_.size()) < w) work_.resize(sz(std::max(1, static_cast<int>(w))));
        // LAPACK takes the length as an int, so a larger buffer is reported as INT_MAX.
        int lwork = static_cast<int>(std::min(work_.size(), sz(INT_MAX)));
        dsytrf_(&uplo, &n, ld_.data(), &n, ipiv_.data(), work_.data(), &lwork, &info);
        if (info > 0) throw_lapack("dsytrf: D(%d,%d) is exactly zero: the matrix is singular", info - 1);
    }
    n_ = n;
}

Matrix DenseLDLT::solve(Matrix const& B) const {
    check_rhs("DenseLDLT::solve", B, n_, n_, n_);
    if (!finite_) return filled(n_, B.n, kNaN);
    int n = n_, nrhs = B.n, info = 0;
    const char uplo = 'L';
    return solve_columns(B, n, [&](double* x, int ld) {
        dsytrs_(&uplo, &n, &nrhs, ld_.data(), &n, ipiv_.data(), x, &ld, &info);
    });
}

double DenseLDLT::rcond() const {
    if (!finite_) return kNaN;
    if (n_ == 0) return 1.0;
    int n = n_, info = 0;
    double rc = 0.0;
    std::vector<double> work(2 * sz(n));
    std::vector<int> iwork(sz(n));
    const char uplo = 'L';
    // The pivots go in with the factors, since they also record which blocks of D are 1x1 and
    // which 2x2.
    dsycon_(&uplo, &n, ld_.data(), &n, ipiv_.data(), &anorm_, &rc, work.data(), iwork.data(), &info);
    return rc;
}

// ---------------------------------------------------------------------------
// QR

DenseQR::DenseQR() = default;
DenseQR::DenseQR(Matrix const& A) { compute(A); }

void DenseQR::compute(Matrix const& A) {
    // Any shape is accepted; the sizes stay 0 until the factorization has passed its rank check.
    m_ = n_ = 0;
    int m = A.m, n = A.n, info = 0;
    finite_ = finite(A);
    // The factored matrix F is rows x cols column-major, rows >= cols.
    bool tall = m >= n;
    // A 2 x 5 A is factored as its transpose, with rows = 5 and cols = 2; the row-major block
    // already is that matrix column by column.
    int rows = tall ? m : n, cols = tall ? n : m;
    qr_.resize(sz(m) * sz(n));
    if (tall) {
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n; j++) qr_[sz(j) * sz(m) + sz(i)] = A.data[sz(i) * sz(n) + sz(j)];
    } else {
        copy_into(qr_, A);
    }
    tau_.resize(sz(cols));
    if (finite_ && cols > 0) {
        int query = -1;
        double w = 1.0;
        dgeqrf_(&rows, &cols, qr_.data(), &rows, tau_.data(), &w, &query, &info);
        if (static_cast<double>(work_.size()) < w) work_.resize(sz(std::max(1, static_cast<int>(w))));
        int lwork = static_cast<int>(std::min(work_.size(), sz(INT_MAX)));
        dgeqrf_(&rows, &cols, qr_.data(), &rows, tau_.data(), work_.data(), &lwork, &info);
        // dgeqrf does not report rank deficiency, so R's diagonal is examined here. Only an exact
        // zero throws; a tiny entry passes and shows up in rcond() instead.
        for (int k = 0; k < cols; k++)
            if (qr_[sz(k) * sz(rows) + sz(k)] == 0.0)
                throw_lapack(tall ? "dgeqrf: A is rank deficient: R(%d,%d) is exactly zero (column %d)"
                                  : "dgeqrf: A is rank deficient: R(%d,%d) is exactly zero (row %d)",
                             k);
    }
    m_ = m;
    n_ = n;
}

Matrix DenseQR::solve(Matrix const& B) const {
    // B has a row for each of A's m equations, while the result has a row for each of its n
    // unknowns.
    check_rhs("DenseQR::solve", B, m_, n_, m_);
    if (!finite_) return filled(n_, B.n, kNaN);
    int m = m_, n = n_, nrhs = B.n, info = 0;
    Matrix X(n, nrhs);
    if (sz(n) * sz(nrhs) == 0) return X;
    if (m == 0) {  // no equations: the minimum-norm solution is 0
        X.setAll(0.0);
        return X;
    }
    bool tall = m >= n;
    int rows = tall ? m : n, cols = tall ? n : m;
    // Column-major right-hand sides of `rows` rows: B, and for m < n room
    // below it for the n unknowns.
    std::vector<double> w(sz(rows) * sz(nrhs), 0.0);
    // With A 2 x 5, each column of w has 5 entries: the two from B, then three zeros.
    to_colmajor(B, w.data(), rows);
    const char left = 'L', upper = 'U', nonunit = 'N';
    // Overwrites w with Q w or Q^T w, asking for the workspace size first. The buffer is local
    // because solve() is const and the size depends on the number of right-hand sides.
    auto apply_q = [&](char trans) {
        int query = -1;
        double wq = 1.0;
        dormqr_(&left, &trans, &rows, &nrhs, &cols, qr_.data(), &rows, tau_.data(), w.data(), &rows, &wq,
                &query, &info);
        std::vector<double> work(sz(std::max(1, static_cast<int>(wq))));
        int lwork = static_cast<int>(work.size());
        dormqr_(&left, &trans, &rows, &nrhs, &cols, qr_.data(), &rows, tau_.data(), w.data(), &rows,
                work.data(), &lwork, &info);
    };
    if (tall) {
        // R x = Q^T b, the first n rows.
        apply_q('T');
        const char notrans = 'N';
        // Only the leading n x n triangle takes part, with rows as the leading dimension. What Q^T
        // b leaves below row n is the part no x can fit, and it is not copied to X.
        dtrtrs_(&upper, &notrans, &nonunit, &n, &nrhs, qr_.data(), &rows, w.data(), &rows, &info);
    } else {
        // A = R^T Q^T: x = Q [R^-T b; 0].
        const char trans = 'T';
        // Forward substitution changes only the first m rows; the zeros below must still be there
        // when Q is applied, as they make the solution the one of minimum norm.
        dtrtrs_(&upper, &trans, &nonunit, &m, &nrhs, qr_.data(), &rows, w.data(), &rows, &info);
        apply_q('N');
    }
    from_colmajor(w.data(), rows, X);
    return X;
}

double DenseQR::rcond() const {
    if (!finite_) return kNaN;
    // These are the dimensions of the factored matrix, chosen as in compute(): the longer side is
    // the leading dimension and the shorter one the order of R.
    int cols = std::min(m_, n_), rows = std::max(m_, n_), info = 0;
    if (cols == 0) return 1.0;
    double rc = 0.0;
    std::vector<double> work(3 * sz(cols));
    std::vector<int> iwork(sz(cols));
    const char norm = '1', upper = 'U', nonunit = 'N';
    // The estimate is for R in the 1-norm, not for A; dtrcon works out the norm of R itself, so no
    // norm is stored by compute().
    dtrcon_(&norm, &upper, &nonunit, &cols, qr_.data(), &rows, &rc, work.data(), iwork.data(), &info);
    return rc;
}

// ---------------------------------------------------------------------------

Matrix Matrix::solve(Matrix const& b) const {
    if (m != n) throw_shape("Matrix::solve", *this, "needs a square matrix");
    // B is checked before the factorization, so a mismatch is reported without that work and under
    // this function's name.
    check_rhs("Matrix::solve", b, m, n, m);
    // The factors are discarded after the call; for several solves with one matrix, keeping a
    // DenseLU avoids factoring again. A singular matrix throws from its constructor.
    return DenseLU(*this).solve(b);
}

}  // namespace vexo
