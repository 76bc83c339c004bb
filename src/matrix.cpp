// Matrix storage, sharing, lifetime and arithmetic; factorisations, inverses,
// linear and nonlinear least squares.
//
// LAPACK sees a row-major m x n matrix through its transpose(): that block,
// read column by column with leading dimension m, is the matrix itself.
#include <vexo/matrix.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include <cminpack.h>

#include "dense.h"
#include "diagnostics.h"
#include "finite.h"
#include "fortran.h"
#include "storage.h"
#include "gaussjordan.h"
#include "matmul.h"

namespace vexo {

int Matrix::acount = 0;
int Matrix::gcount = 0;

namespace {
// The counters stay plain ints; independent matrices in several threads must
// not lose updates, and nothing orders other memory by them.
inline void count_add(int& c, int d) { __atomic_fetch_add(&c, d, __ATOMIC_RELAXED); }
}  // namespace

Matrix::size_mismatch::size_mismatch() : ma(0), mb(0), na(0), nb(0), hasSizes(false) {}

Matrix::size_mismatch::size_mismatch(Matrix const& a, Matrix const& b)
    : ma(a.m), mb(b.m), na(a.n), nb(b.n), hasSizes(true) {}

Matrix::size_mismatch::~size_mismatch() = default;

const char* Matrix::size_mismatch::what() const noexcept {
    // One buffer per thread: a what() in another thread cannot overwrite it.
    static thread_local char buf[1024];
    if (!hasSizes) return "Dimension mismatch exception.";
    std::snprintf(buf, sizeof buf, "Dimension mismatch exception: %dx%d != %dx%d", ma, na, mb, nb);
    return buf;
}

namespace {
// A block's count, with the path its element array came by; refcount points
// at count, the first member.
struct BlockCount {
    int count;
    bool huge;
};
}  // namespace

Matrix::Matrix() : refcount(nullptr), m(0), n(0), data(nullptr) { count_add(gcount, 1); }

Matrix::Matrix(int rows, int cols) : refcount(nullptr), m(rows), n(cols), data(nullptr) {
    // Checked before anything is allocated or counted: m*n is computed in int.
    if (rows < 0 || cols < 0) throw std::invalid_argument("Matrix: negative dimension");
    if (cols != 0 && rows > INT_MAX / cols)
        throw std::invalid_argument("Matrix: m*n exceeds the range of int");
    bool huge = false;
    data = detail::allocate_elements(static_cast<size_t>(rows) * static_cast<size_t>(cols), huge);
    try {
        refcount = &(new BlockCount{1, huge})->count;
    } catch (...) {
        detail::release_elements(data, huge);
        throw;
    }
    count_add(acount, 1);
    count_add(gcount, 1);
}

// Ragged rows are refused before anything is allocated or counted.
static int list_columns(std::initializer_list<std::initializer_list<double>> rows) {
    size_t n = rows.size() ? rows.begin()->size() : 0;
    for (auto const& r : rows)
        if (r.size() != n) throw std::invalid_argument("Matrix: rows of unequal lengths");
    if (n > static_cast<size_t>(INT_MAX) || rows.size() > static_cast<size_t>(INT_MAX))
        throw std::invalid_argument("Matrix: m*n exceeds the range of int");
    return static_cast<int>(n);
}

Matrix::Matrix(std::initializer_list<std::initializer_list<double>> rows)
    : Matrix(static_cast<int>(std::min(rows.size(), static_cast<size_t>(INT_MAX))), list_columns(rows)) {
    double* x = data;
    for (auto const& r : rows)
        for (double v : r) *x++ = v;
}

Matrix::Matrix(Matrix const& g) : refcount(g.refcount), m(g.m), n(g.n), data(g.data) {
    if (refcount) *refcount += 1;
    count_add(gcount, 1);
}

Matrix::~Matrix() { destroy(); }

void Matrix::destroy() {
    count_add(gcount, -1);
    if (!refcount) return;
    *refcount -= 1;
    if (*refcount == 0) {
        count_add(acount, -1);
        BlockCount* c = reinterpret_cast<BlockCount*>(refcount);
        detail::release_elements(data, c->huge);
        delete c;
    }
    // The handle lets go of its share either way, so a second destroy() (the
    // destructor after a direct call) cannot release the same reference twice.
    data = nullptr;
    refcount = nullptr;
}

void Matrix::operator=(Matrix const& g) {
    if (&g == this) return;
    // Take g's share before releasing ours: the same counts as releasing
    // first, and safe however the two handles are related.
    int* rc = g.refcount;
    double* d = g.data;
    int gm = g.m, gn = g.n;
    if (rc) *rc += 1;
    destroy();
    m = gm;
    n = gn;
    data = d;
    refcount = rc;
    count_add(gcount, 1);
}

void Matrix::setAll(double v) { detail::fill(static_cast<long>(m) * n, data, v); }

Matrix Matrix::copy() const {
    Matrix r(m, n);
    if (m * n > 0) detail::copy_elements(static_cast<long>(m) * n, data, r.data);
    return r;
}

void Matrix::print() const {
    for (int i = 0; i < m; i++) {
        const double* row = data + static_cast<long>(i) * n;
        for (int j = 0; j < n; j++) std::printf("%f ", row[j]);
        std::putchar('\n');
    }
}

Matrix Matrix::zeros(int m, int n) {
    Matrix r(m, n);
    r.setAll(0.0);
    return r;
}

Matrix Matrix::eye(int m, int n) {
    Matrix r(m, n);
    r.setAll(0.0);
    int k = m < n ? m : n;
    for (int i = 0; i < k; i++) r.data[static_cast<long>(i) * n + i] = 1.0;
    return r;
}

Matrix Matrix::eye(int n) { return eye(n, n); }

void Matrix::operator+=(Matrix const& b) {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    detail::add_in_place(static_cast<long>(m) * n, data, b.data);
}

void Matrix::operator-=(Matrix const& b) {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    detail::subtract_in_place(static_cast<long>(m) * n, data, b.data);
}

void Matrix::operator*=(double s) { detail::scale_in_place(static_cast<long>(m) * n, data, s); }

Matrix Matrix::operator*(double s) const {
    Matrix r(m, n);
    detail::scale(static_cast<long>(m) * n, data, s, r.data);
    return r;
}

Matrix Matrix::operator*(Matrix const& b) const {
    if (n != b.m) {
        detail::diag_out("invalid sizes for matrix multiplication\n");
        return Matrix(0, 0);
    }
    Matrix r(m, b.n);
    detail::gemm(m, b.n, n, data, b.data, r.data);
    return r;
}

Matrix Matrix::operator-(Matrix const& b) const {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    Matrix r(m, n);
    detail::subtract(static_cast<long>(m) * n, data, b.data, r.data);
    return r;
}

double Matrix::dot(Matrix& b) { return static_cast<Matrix const&>(*this).dot(static_cast<Matrix const&>(b)); }

double Matrix::dot(Matrix const& b) const {
    if (b.m != m || b.n != n) throw size_mismatch(*this, b);
    return detail::dot(static_cast<long>(m) * n, data, b.data);
}

Matrix Matrix::operator+(Matrix const& b) const {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    Matrix r(m, n);
    const double* x = data;
    const double* y = b.data;
    double* z = r.data;
    long len = static_cast<long>(m) * n;
    for (long k = 0; k < len; k++) z[k] = x[k] + y[k];
    return r;
}

Matrix Matrix::operator-() const {
    Matrix r(m, n);
    const double* x = data;
    double* z = r.data;
    long len = static_cast<long>(m) * n;
    for (long k = 0; k < len; k++) z[k] = -x[k];
    return r;
}

Matrix operator*(double s, Matrix const& a) { return a * s; }

std::ostream& operator<<(std::ostream& os, Matrix const& a) {
    char buf[512];
    for (int i = 0; i < a.m; i++) {
        const double* row = a.data + static_cast<long>(i) * a.n;
        for (int j = 0; j < a.n; j++) {
            int len = std::snprintf(buf, sizeof buf, "%f ", row[j]);
            os.write(buf, len);
        }
        os.put('\n');
    }
    return os;
}

Matrix Matrix::transpose() const {
    Matrix r(n, m);
    detail::transpose(m, n, data, r.data);
    return r;
}

Matrix Matrix::submatrix(int r0, int c0, int rows, int cols) const {
    VEXO_ASSERT_INDEX(r0 >= 0 && c0 >= 0 && rows >= 0 && cols >= 0 && r0 <= m - rows && c0 <= n - cols);
    Matrix r(rows, cols);
    detail::copy_block(data, n, r0, c0, rows, cols, r.data);
    return r;
}

Matrix Matrix::getColumn(int j) const {
    VEXO_ASSERT_INDEX(j >= 0 && j < n);
    Matrix r(m, 1);
    detail::copy_column(data, m, n, j, r.data);
    return r;
}

// ---------------------------------------------------------------------------
// Singular values and symmetric eigenvalues

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool finite(Matrix const& a) {
    return detail::all_finite(a.data, static_cast<size_t>(a.m) * static_cast<size_t>(a.n));
}

// The upper triangle with the diagonal of a square a: all that dsyev_ reads
// with UPLO 'U' on the transposed copy.
bool upper_finite(Matrix const& a) {
    const size_t n = static_cast<size_t>(a.n);
    for (size_t i = 0; i < n; i++)
        if (!detail::all_finite(a.data + i * n + i, n - i)) return false;
    return true;
}

Matrix filled(int m, int n, double v) {
    Matrix r(m, n);
    r.setAll(v);
    return r;
}

// True, with U, S and V set, where svd and svdLarge must not call LAPACK: for
// a matrix without rows or columns (which LAPACK rejects, printing) identity U
// and V and no singular value; for non-finite input (on which it may loop) NaN
// throughout.  It prints LAPACK's error for name with the code LAPACK returns
// for the same case: info_m0 for no rows, info_n0 for no columns, else info_a.
bool svd_without_lapack(Matrix const& A, char const* name, int info_m0, int info_n0, int info_a, Matrix& U,
                        Matrix& S, Matrix& V) {
    const int m = A.m, n = A.n;
    const bool nonempty = std::min(m, n) > 0;
    if (nonempty && finite(A)) return false;
    detail::diag_err("error in %s (returned %d)\n", name, m == 0 ? info_m0 : n == 0 ? info_n0 : info_a);
    if (nonempty) {
        U = filled(m, m, kNaN);
        S = filled(std::min(m, n), 1, kNaN);
        V = filled(n, n, kNaN);
    } else {
        U = Matrix::eye(m);
        S = Matrix(0, 1);
        V = Matrix::eye(n);
    }
    return true;
}

}  // namespace

// A = U diag(S) V^T through dgesvd_.
void Matrix::svd(Matrix& U, Matrix& S, Matrix& V) {
    int M = m, N = n, k = std::min(m, n), info = 0;
    // LAPACK's codes: LDA (6) below 1, LDVT (11) below 1, an unusable A (5).
    if (svd_without_lapack(*this, "Lsvd", -6, -11, -5, U, S, V)) return;
    Matrix T = transpose();
    Matrix s(k, 1), Uc(M, M), v(N, N);
    int lwork = 2 * std::max(3 * k + std::max(M, N), 5 * k);
    Matrix work(lwork, 1);
    char job = 'A';
    dgesvd_(&job, &job, &M, &N, T.data, &M, s.data, Uc.data, &M, v.data, &N, work.data, &lwork, &info);
    if (info != 0) detail::diag_err("error in Lsvd (returned %d)\n", info);
    // Uc holds U column by column; v holds V^T column by column, that is V by rows.
    U = Uc.transpose();
    S = s;
    V = v;
}

// svd() by divide and conquer (dgesdd_).
void Matrix::svdLarge(Matrix& U, Matrix& S, Matrix& V) {
    int M = m, N = n, k = std::min(m, n), mx = std::max(m, n), info = 0;
    // LAPACK's codes: LDA (5) below 1, LDVT (10) below 1, a NaN in A (4).
    if (svd_without_lapack(*this, "LsvdLarge", -5, -10, -4, U, S, V)) return;
    Matrix T = transpose();
    Matrix s(k, 1), Uc(M, M), v(N, N);
    std::unique_ptr<int[]> iwork(new int[8 * static_cast<size_t>(k)]);
    char job = 'A';
    // The fixed size grows with max(m,n)^2 and leaves int (from max(m,n) near
    // 16384) long before U does; beyond that, LAPACK's own query sizes it.
    long long fixed =
        2LL * (static_cast<long long>(k) * k + std::max<long long>(mx, 4LL * mx * mx + 4LL * mx));
    int lwork = fixed <= INT_MAX ? static_cast<int>(fixed) : -1;
    if (lwork < 0) {
        double wq = 1.0;  // stays defined when the query is rejected
        dgesdd_(&job, &M, &N, T.data, &M, s.data, Uc.data, &M, v.data, &N, &wq, &lwork, iwork.get(), &info);
        lwork = std::max(1, static_cast<int>(wq));
    }
    Matrix work(lwork, 1);
    dgesdd_(&job, &M, &N, T.data, &M, s.data, Uc.data, &M, v.data, &N, work.data, &lwork, iwork.get(), &info);
    if (info != 0) detail::diag_err("error in LsvdLarge (returned %d)\n", info);
    U = Uc.transpose();
    S = s;
    V = v;
}

// A V = V diag(E), E ascending, from the upper triangle of A (dsyev_).
void Matrix::eigSym(Matrix& V, Matrix& E, int) {
    if (m != n) throw size_mismatch();
    int N = m, lwork = -1, info = 0;
    // LAPACK rejects order 0 (printing) and may loop on non-finite input; the
    // strictly lower triangle is never read, so it is not checked either.
    if (N == 0 || !upper_finite(*this)) {
        V = filled(N, N, kNaN);
        E = filled(N, 1, kNaN);
        return;
    }
    char jobz = 'V', uplo = 'U';
    Matrix T = transpose(), work(1, 1), e(N, 1);
    // A rejected query writes nothing: a defined size keeps the second call sane.
    work[0] = 1.0;
    dsyev_(&jobz, &uplo, &N, T.data, &N, e.data, work.data, &lwork, &info);
    lwork = static_cast<int>(work[0]);
    work = Matrix(lwork, 1);
    dsyev_(&jobz, &uplo, &N, T.data, &N, e.data, work.data, &lwork, &info);
    // The eigenvectors are T's rows; transposed they are V's columns.
    V = T.transpose();
    E = e;
}

// ---------------------------------------------------------------------------
// QR

// A = Q R with Q = H_0 H_1 ... H_{k-1}, the reflectors of dgeqr2_.
int Matrix::qr(Matrix& Q, Matrix& R) {
    int M = m, N = n, k = std::min(m, n), info = 0;
    // LAPACK prints on LDA = 0; non-finite input is reported as an unusable A.
    if (M == 0 || !finite(*this)) {
        detail::diag_out("argument %d to dgeqr2 was bad\n", M == 0 ? 4 : 3);
        return 0;
    }
    Matrix T = transpose(), tau(k, 1), work(N, 1);
    dgeqr2_(&M, &N, T.data, &M, tau.data, work.data, &info);
    if (info < 0) {
        detail::diag_out("argument %d to dgeqr2 was bad\n", -info);
        return 0;
    }
    const double* t = T.data;  // factored A, column-major, leading dimension m
    Matrix r(M, N);
    detail::upper_from_column_major(t, M, N, k, r.data);
    // Q from the same reflectors by dorgqr_: O(m^2) per reflector, blocked.
    Matrix Qc(M, M);
    Qc.setAll(0.0);
    std::memcpy(Qc.data, t, sizeof(double) * static_cast<size_t>(k) * static_cast<size_t>(M));
    int lwork = -1;
    double wq = 1.0;
    dorgqr_(&M, &M, &k, Qc.data, &M, tau.data, &wq, &lwork, &info);
    lwork = std::max(1, static_cast<int>(wq));
    Matrix wk(lwork, 1);
    dorgqr_(&M, &M, &k, Qc.data, &M, tau.data, wk.data, &lwork, &info);
    Q = Qc.transpose();
    R = r;
    return 1;
}

// ---------------------------------------------------------------------------
// Determinant

double Matrix::det() const {
    if (m != n) {
        detail::diag_out("can you get det of non-square matrix\n");
        return 0.0;
    }
    if (n == 0) return 0.0;  // no term in the expansion
    if (n <= detail::kLaplaceMaxOrder) return detail::det_laplace(data, n);
    return detail::det_lu(data, n);
}

// ---------------------------------------------------------------------------
// Inverses

// A^-1 by Gauss-Jordan elimination with partial pivoting.
Matrix Matrix::inverse() const {
    if (m != n) {
        detail::diag_out("trying to invert non-square matrix\n");
        return Matrix();
    }
    Matrix X = eye(m);
    detail::gj_inverse(data, X.data, m);
    return X;
}

// A^-1 by dgetrf_ + dgetri_ on the transpose, whose inverse read by columns is
// A^-1 read by rows.
Matrix Matrix::Linverse() const {
    if (m != n) {
        detail::diag_out("trying to invert non-square matrix\n");
        return Matrix();
    }
    Matrix R = copy();
    int M = m, N = n, info = 0, lwork = -1;
    if (N == 0) return R;  // LAPACK rejects LDA = 0
    if (!finite(*this)) return filled(M, N, kNaN);
    std::unique_ptr<int[]> ipiv(new int[static_cast<size_t>(std::min(m, n))]);
    dgetrf_(&M, &N, R.data, &M, ipiv.get(), &info);
    // A zero pivot: dgetri_ would leave the factors, which read as an inverse.
    if (info > 0) return filled(M, N, std::numeric_limits<double>::infinity());
    double w = 1.0;  // stays defined when the query is rejected
    dgetri_(&M, R.data, &M, ipiv.get(), &w, &lwork, &info);
    lwork = static_cast<int>(w);
    std::unique_ptr<double[]> work(new double[static_cast<size_t>(std::max(lwork, 1))]);
    dgetri_(&M, R.data, &M, ipiv.get(), work.get(), &lwork, &info);
    return R;
}

// ---------------------------------------------------------------------------
// Linear least squares

namespace {

// "<what> is RxC, <other> is RxC: <rule>"
std::string shapes(const char* what, Matrix const& a, const char* other, Matrix const& b, const char* rule) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s is %dx%d, %s is %dx%d: %s", what, a.m, a.n, other, b.m, b.n, rule);
    return buf;
}

}  // namespace

// min ||b - A x|| by dgelss_ (minimum norm when rank deficient); x solves b's
// first column.  The right-hand sides sit in a block of max(m, n) rows so that
// an underdetermined A has room for its n unknowns.
Matrix Matrix::linLeastSq(Matrix& A, Matrix& b) {
    int m = A.m, n = A.n, nrhs = b.n, k = std::min(m, n), rank = 0, info = 0;
    if (b.m != m) throw std::invalid_argument(shapes("linLeastSq: b", b, "A", A, "b needs A's row count"));
    // No equation or no unknown: the minimum-norm solution is zero, and
    // LAPACK would reject the leading dimension 0.
    if (k == 0) return zeros(n, 1);
    if (!finite(A) || !finite(b)) return filled(n, 1, kNaN);
    Matrix s(k, 1);
    int lwork = 2 * (3 * k + std::max(2 * k, std::max(std::max(m, n), nrhs)));
    Matrix work(lwork, 1);
    Matrix At = A.transpose();
    int ldb = std::max(b.m, n);
    Matrix Bt;
    if (ldb == b.m && nrhs > 0) {
        Bt = b.transpose();
    } else {
        // dgelss_ writes into B even for NRHS = 0: give it one column of room.
        Bt = Matrix(std::max(nrhs, 1), ldb);
        detail::to_column_major_padded(b.data, b.m, nrhs, ldb, Bt.m, Bt.data);
    }
    double rcond = -1.0;  // singular values below machine precision count as zero
    dgelss_(&m, &n, &nrhs, At.data, &m, Bt.data, &ldb, s.data, &rcond, &rank, work.data, &lwork, &info);
    Matrix x(n, 1);
    for (int i = 0; i < n; i++) x.data[i] = Bt.data[i];
    return x;
}

// min ||b - A x|| subject to C x = d, by dgglse_ (LAPACK's B is C, its C is b).
Matrix Matrix::linLeastSq(Matrix& A, Matrix& b, Matrix& C, Matrix& d) {
    int m = A.m, n = A.n, p = C.m, lwork = -1, info = 0;
    // The shapes dgglse_ accepts; anything else it reports by printing.
    if (C.n != n) throw std::invalid_argument(shapes("linLeastSq: C", C, "A", A, "C needs A's column count"));
    if (b.m != m || (m > 0 && b.n < 1))
        throw std::invalid_argument(shapes("linLeastSq: b", b, "A", A, "b needs A's row count and a column"));
    if (d.m != p || (p > 0 && d.n < 1))
        throw std::invalid_argument(shapes("linLeastSq: d", d, "C", C, "d needs C's row count and a column"));
    if (p > n || n > m + p)
        throw std::invalid_argument(
            shapes("linLeastSq: C", C, "A", A, "needs rows(C) <= n <= rows(A) + rows(C)"));
    if (n == 0) return Matrix(0, 1);
    if (!finite(A) || !finite(b) || !finite(C) || !finite(d)) return filled(n, 1, kNaN);
    // LAPACK wants leading dimensions of at least 1: without constraints (p = 0)
    // or without least-squares rows (m = 0) lda = m, ldb = p would be rejected.
    int lda = std::max(1, m), ldb = std::max(1, p);
    Matrix At = A.transpose(), Ct = C.transpose(), bt = b.transpose(), dt = d.transpose();
    Matrix x(n, 1), work(1, 1);
    work[0] = 1.0;  // stays defined when the query is rejected
    dgglse_(&m, &n, &p, At.data, &lda, Ct.data, &ldb, bt.data, dt.data, x.data, work.data, &lwork, &info);
    lwork = static_cast<int>(work[0]);
    work = Matrix(lwork, 1);
    dgglse_(&m, &n, &p, At.data, &lda, Ct.data, &ldb, bt.data, dt.data, x.data, work.data, &lwork, &info);
    return x;
}

// ---------------------------------------------------------------------------
// Nonlinear least squares

namespace {

// Work storage of one Levenberg-Marquardt call, released on every return.
struct LmWork {
    Matrix fjac;
    std::unique_ptr<int[]> ipvt;
    Matrix qtf, wa1, wa2, wa3, wa4;
    std::unique_ptr<double[]> own_diag;
    double* diag;
    int mode;

    // mode 2 scales by the caller's diag; mode 1 lets cminpack scale.
    LmWork(int m, int n, double* user_diag)
        : fjac(m, n),
          ipvt(new int[static_cast<size_t>(m) * static_cast<size_t>(n)]),
          qtf(n, 1),
          wa1(n, 1),
          wa2(n, 1),
          wa3(n, 1),
          wa4(m, 1),
          diag(user_diag),
          mode(2) {
        if (!diag) {
            own_diag.reset(new double[static_cast<size_t>(n)]);
            diag = own_diag.get();
            mode = 1;
        }
    }
};

}  // namespace

namespace {

// cminpack iterates on a NaN start or scale until maxfev: such input is
// improper, code 0, as cminpack reports its own.
bool lm_usable(Matrix const& x, const double* diag) {
    const size_t n = static_cast<size_t>(x.m) * static_cast<size_t>(x.n);
    return detail::all_finite(x.data, n) && (!diag || detail::all_finite(diag, n));
}

}  // namespace

int Matrix::lsqnonlin(int (*fcn)(void*, int, int, double const*, double*, double*, int, int), void* p,
                      Matrix& x, Matrix& fvec, double ftol, double xtol, double gtol, int maxfev,
                      double* diag, double factor, int nprint) {
    int n = x.m * x.n, m = fvec.m * fvec.n, nfev = 0, njev = 0;
    if (!lm_usable(x, diag)) return 0;
    LmWork w(m, n, diag);
    return ::lmder(fcn, p, m, n, x.data, fvec.data, w.fjac.data, m, ftol, xtol, gtol, maxfev, w.diag, w.mode,
                   factor, nprint, &nfev, &njev, w.ipvt.get(), w.qtf.data, w.wa1.data, w.wa2.data, w.wa3.data,
                   w.wa4.data);
}

// The reference callbacks receive the driver's int pointers as references,
// the same machine call: the pointer goes over as the driver's type (through
// void(*)(), the generic function pointer type).
int Matrix::lsqnonlin(void (*fcn)(int const&, int const&, double*, double*, double*, int const&, int&),
                      Matrix& x, Matrix& fvec, double ftol, double xtol, double gtol, int maxfev,
                      double* diag, double factor, int nprint) {
    int n = x.m * x.n, m = fvec.m * fvec.n, ldfjac = m, info = 0, nfev = 0, njev = 0;
    if (!lm_usable(x, diag)) return 0;
    LmWork w(m, n, diag);
    lmder_(reinterpret_cast<MinpackFcnDerMn>(reinterpret_cast<void (*)()>(fcn)), &m, &n, x.data, fvec.data,
           w.fjac.data, &ldfjac, &ftol, &xtol, &gtol, &maxfev, w.diag, &w.mode, &factor, &nprint, &info,
           &nfev, &njev, w.ipvt.get(), w.qtf.data, w.wa1.data, w.wa2.data, w.wa3.data, w.wa4.data);
    return info;
}

int Matrix::lsqnonlin(int (*fcn)(void*, int, int, double const*, double*, int), void* p, Matrix& x,
                      Matrix& fvec, double ftol, double xtol, double gtol, int maxfev, double epsfcn,
                      double* diag, double factor, int nprint) {
    int n = x.m * x.n, m = fvec.m * fvec.n, nfev = 0;
    if (!lm_usable(x, diag)) return 0;
    LmWork w(m, n, diag);
    return ::lmdif(fcn, p, m, n, x.data, fvec.data, ftol, xtol, gtol, maxfev, epsfcn, w.diag, w.mode, factor,
                   nprint, &nfev, w.fjac.data, m, w.ipvt.get(), w.qtf.data, w.wa1.data, w.wa2.data,
                   w.wa3.data, w.wa4.data);
}

int Matrix::lsqnonlin(void (*fcn)(int const&, int const&, double*, double*, int&), Matrix& x, Matrix& fvec,
                      double ftol, double xtol, double gtol, int maxfev, double epsfcn, double* diag,
                      double factor, int nprint) {
    int n = x.m * x.n, m = fvec.m * fvec.n, ldfjac = m, info = 0, nfev = 0;
    if (!lm_usable(x, diag)) return 0;
    LmWork w(m, n, diag);
    lmdif_(reinterpret_cast<MinpackFcnMn>(reinterpret_cast<void (*)()>(fcn)), &m, &n, x.data, fvec.data,
           &ftol, &xtol, &gtol, &maxfev, &epsfcn, w.diag, &w.mode, &factor, &nprint, &info, &nfev,
           w.fjac.data, &ldfjac, w.ipvt.get(), w.qtf.data, w.wa1.data, w.wa2.data, w.wa3.data, w.wa4.data);
    return info;
}

}  // namespace vexo
