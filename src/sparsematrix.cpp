// Compressed-column sparse matrix: storage, growth, element access, products,
// and its solvers: LSQR, sparse QR (CXSparse), conjugate gradients on the
// normal equations, Gauss-Seidel, sparse LU (UMFPACK), an extreme singular
// value (ARPACK); and the tridiagonal solve.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/lsqr.h>
#include <vexo/matrix.h>
#include <vexo/solvers.h>

#include "lsqr_hook.h"
#include "sparse_lsqr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <cs.h>
#include <umfpack.h>

#include "diagnostics.h"
#include "finite.h"
#include "fortran.h"

namespace vexo {

// ---------------------------------------------------------------------------
// Kernels on the compressed-column arrays.  Inputs are unpacked from the
// matrix, outputs and workspace are the caller's: no kernel allocates.
// ---------------------------------------------------------------------------
namespace {

// y += A x, column by column: each y[row] receives its terms in storage order.
void gaxpy(SparseMatrix const& A, const double* x, double* y) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    for (int j = 0; j < n; j++) {
        const double xj = x[j];
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) y[Ai[p]] += xj * Ax[p];
    }
}

// z = A^T y, or z += A^T y with Add; each column summed from 0.0.
template <bool Add>
void gatxpy(SparseMatrix const& A, const double* y, double* z) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    for (int j = 0; j < n; j++) {
        double s = 0.0;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) s += Ax[p] * y[Ai[p]];
        if (Add)
            z[j] += s;
        else
            z[j] = s;
    }
}

// Whether some column of A holds a row twice.  Rows are non-decreasing within
// a column, so duplicates are neighbours.
bool has_duplicates(SparseMatrix const& A) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    for (int j = 0; j < n; j++)
        for (int p = Ap[j] + 1; p < Ap[j + 1]; p++)
            if (Ai[p] == Ai[p - 1]) return true;
    return false;
}

// C = A with each run of equal rows in a column summed in storage order;
// returns nnz(C).  Ci and Cx hold nnz(A) values, Cp n + 1.
int sum_duplicates(SparseMatrix const& A, int* Cp, int* Ci, double* Cx) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    int nz = 0;
    for (int j = 0; j < n; j++) {
        Cp[j] = nz;
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            if (p > Ap[j] && Ai[p] == Ai[p - 1])
                Cx[nz - 1] += Ax[p];
            else {
                Ci[nz] = Ai[p];
                Cx[nz++] = Ax[p];
            }
        }
    }
    Cp[n] = nz;
    return nz;
}

// C = A^T: column i of C holds row i of A, by column of A, then storage
// order (duplicates stay, in their order).  Cp holds m + 1 values, Ci and Cx
// nnz(A); w is m ints of workspace.
void transpose(SparseMatrix const& A, int* Cp, int* Ci, double* Cx, int* w) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const int nz = Ap[n];
    std::fill(w, w + m, 0);
    for (int p = 0; p < nz; p++) w[Ai[p]]++;
    Cp[0] = 0;
    for (int i = 0; i < m; i++) {
        Cp[i + 1] = Cp[i] + w[i];
        w[i] = Cp[i];
    }
    for (int j = 0; j < n; j++)
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            const int q = w[Ai[p]]++;
            Ci[q] = j;
            Cx[q] = Ax[p];
        }
}

// No stored value of A is NaN or infinite.
bool finite_values(SparseMatrix const& A) { return detail::all_finite(A.values, (size_t)A.col_start[A.n]); }

// What a solver returns for non-finite operands instead of calling a library
// that may loop on them.
Matrix nan_column(int n) {
    Matrix x(n, 1);
    x.setAll(std::numeric_limits<double>::quiet_NaN());
    return x;
}

}  // namespace

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------

// m x n with no entries and room for max(capacity, 1) of them.
SparseMatrix::SparseMatrix(int m_, int n_, int capacity_)
    : m(m_), n(n_), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    ensure(capacity_ < 1 ? 1 : capacity_);
}

// Entries of M that compare unequal to 0.0 (NaN kept, -0.0 dropped).
SparseMatrix::SparseMatrix(Matrix const& M)
    : m(M.m), n(M.n), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    const double* d = M.data;
    int count = 0;
    for (long k = 0, e = (long)m * n; k < e; k++) count += (d[k] != 0.0);
    ensure(count < 1 ? 1 : count);
    int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    int p = 0;
    for (int j = 0; j < n; j++) {
        Ap[j] = p;
        for (int i = 0; i < m; i++) {
            double a = d[(long)i * n + j];
            if (a != 0.0) {
                Ai[p] = i;
                Ax[p++] = a;
            }
        }
    }
    Ap[n] = nnz = p;
}

// Column j from columns[j], each list sorted in place by (row, value).
SparseMatrix::SparseMatrix(int m_, std::vector<std::vector<std::pair<int, double> > >& columns)
    : m(m_),
      n((int)columns.size()),
      capacity(0),
      nnz(0),
      values(nullptr),
      row_index(nullptr),
      col_start(nullptr) {
    int count = 0;
    for (auto const& c : columns) count += (int)c.size();
    ensure(count < 1 ? 1 : count);
    int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    int p = 0;
    for (int j = 0; j < n; j++) {
        std::vector<std::pair<int, double> >& c = columns[j];
        std::sort(c.begin(), c.end());
        Ap[j] = p;
        for (auto const& e : c) {
            VEXO_ASSERT_INDEX(e.first >= 0 && e.first < m);
            Ai[p] = e.first;
            Ax[p++] = e.second;
        }
    }
    Ap[n] = nnz = p;
}

SparseMatrix::SparseMatrix(SparseMatrix const& s)
    : m(0), n(0), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    *this = s;
}

SparseMatrix::~SparseMatrix() { release(); }

// Deep copy with the source's capacity.
void SparseMatrix::operator=(SparseMatrix const& s) {
    if (&s == this) return;
    release();
    m = s.m;
    n = s.n;
    ensure(s.capacity);
    nnz = s.nnz;
    // A released source has no arrays to copy: its copy stays released.
    if (!s.col_start) return;
    std::memcpy(values, s.values, (size_t)s.capacity * sizeof(double));
    std::memcpy(row_index, s.row_index, (size_t)s.capacity * sizeof(int));
    std::memcpy(col_start, s.col_start, ((size_t)n + 1) * sizeof(int));
}

// Room for c entries; entries and column starts are kept.
void SparseMatrix::ensure(int c) {
    if (capacity >= c) return;
    double* Ax = new double[c];
    int* Ai;
    try {
        Ai = new int[c];
    } catch (...) {
        delete[] Ax;
        throw;
    }
    if (!values || !row_index) {
        std::fill(Ax, Ax + c, 0.0);
        std::fill(Ai, Ai + c, 0);
    } else {
        std::memcpy(Ax, values, (size_t)capacity * sizeof(double));
        std::memcpy(Ai, row_index, (size_t)capacity * sizeof(int));
    }
    if (!col_start) {
        try {
            col_start = new int[(size_t)n + 1]();
        } catch (...) {
            delete[] Ax;
            delete[] Ai;
            throw;
        }
    }
    delete[] values;
    delete[] row_index;
    values = Ax;
    row_index = Ai;
    capacity = c;
}

void SparseMatrix::release() {
    delete[] row_index;
    delete[] values;
    delete[] col_start;
    m = n = capacity = nnz = 0;
    values = nullptr;
    row_index = nullptr;
    col_start = nullptr;
}

// New entry (row, col) = value after any entry of that column with row <= row.
double& SparseMatrix::insert_no_check(int row, int col, double const& value) {
    // A row past m would be written past the result of every product.
    VEXO_ASSERT_INDEX(row >= 0 && row < m && col >= 0 && col < n);
    // value may refer into values[], which growth frees: keep a copy.
    const double a = value;
    int p = col_start[col], end = col_start[col + 1];
    while (p < end && row_index[p] <= row) p++;
    if (nnz >= capacity) {
        int grown = (int)(1.2 * (double)nnz);
        ensure(std::max(nnz + 8, grown));
    }
    // Unpacked after the growth, which replaces the arrays.
    int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    const int nz = nnz;
    std::memmove(Ax + p + 1, Ax + p, (size_t)(nz - p) * sizeof(double));
    std::memmove(Ai + p + 1, Ai + p, (size_t)(nz - p) * sizeof(int));
    Ai[p] = row;
    Ax[p] = a;
    for (int c = col + 1; c <= n; c++) Ap[c]++;
    nnz++;
    return Ax[p];
}

// First entry (row, col); a 0.0 entry is inserted where it is missing.
double& SparseMatrix::get(int row, int col) {
    VEXO_ASSERT_INDEX(row >= 0 && row < m && col >= 0 && col < n);
    const int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    for (int p = Ap[col], end = Ap[col + 1]; p < end; p++) {
        if (Ai[p] == row) return Ax[p];
        if (Ai[p] > row) break;
    }
    return insert_no_check(row, col, 0.0);
}

int SparseMatrix::have(int row, int col) const {
    VEXO_ASSERT_INDEX(col >= 0 && col < n);
    const int *Ap = col_start, *Ai = row_index;
    int found = 0;
    for (int p = Ap[col], end = Ap[col + 1]; p < end; p++) found |= (Ai[p] == row);
    return found;
}

// ---------------------------------------------------------------------------
// Products and printing
// ---------------------------------------------------------------------------

// mode 0: y = A x (y has m values); otherwise y = A^T x (n values written).
void SparseMatrix::matprod(int mode, double* x, double* y) const {
    if (mode == 0) {
        std::fill(y, y + m, 0.0);
        gaxpy(*this, x, y);
    } else {
        gatxpy<false>(*this, x, y);
    }
}

// mode 0: y += A x; otherwise x += A^T y.
void SparseMatrix::lsqr_vec_prod_add(long mode, double* x, double* y) const {
    if (mode == 0)
        gaxpy(*this, x, y);
    else
        gatxpy<true>(*this, y, x);
}

// C = A B.  Each C(row, c) receives its terms in (column of A, storage) order,
// as in the column-of-C-outermost loop; running over c innermost reads B and
// writes C along rows.
Matrix SparseMatrix::operator*(Matrix const& B) const {
    if (n != B.m) throw "invalid dimensions for matrix multiplication.";
    Matrix C = Matrix::zeros(m, B.n);
    const int *Ap = col_start, *Ai = row_index, nc = B.n;
    const double* Ax = values;
    const double* Bd = B.data;
    double* Cd = C.data;
    for (int j = 0; j < n; j++) {
        const double* bj = Bd + (long)j * nc;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
            const double a = Ax[p];
            double* crow = Cd + (long)Ai[p] * nc;
            for (int c = 0; c < nc; c++) crow[c] += a * bj[c];
        }
    }
    return C;
}

// Dense literal; each position shows its first stored entry, duplicates not added.
void SparseMatrix::printMatlab(const char* name) const {
    const int *Ap = col_start, *Ai = row_index;
    const double* Ax = values;
    std::printf("%s=[\n", name);
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            double a = 0.0;
            for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
                if (Ai[p] == i) {
                    a = Ax[p];
                    break;
                }
            }
            std::printf("%f ", a);
        }
        std::putchar('\n');
    }
    std::printf("];\n");
}

// ---------------------------------------------------------------------------
// LSQR
// ---------------------------------------------------------------------------

void lsqr_vec_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
    static_cast<SparseMatrix*>(context)->lsqr_vec_prod_add(mode, x->data, y->data);
}

// x minimising ||A x - b||, by LSQR with fixed settings.
Matrix SparseMatrix::lsqr(Matrix& b, double, int) {
    const detail::LsqrSettings s = detail::lsqr_fixed_settings(m, n);
    LsqrOptions o;
    o.damp = s.damp;
    o.atol = s.atol;
    o.btol = s.btol;
    o.conlim = s.condlim;
    o.iterationLimit = s.iterlim;
    o.log = s.log;
    return lsqr(b, o).x;
}

// ---------------------------------------------------------------------------
// Direct solvers: their input, UMFPACK's handles, sparse QR (CXSparse)
// ---------------------------------------------------------------------------
namespace {

// b supplies at least k values in storage order.
bool holds(Matrix const& b, int k) { return (long long)b.m * b.n >= k; }

// A as CXSparse/UMFPACK input: a header on A's own arrays, or, when some
// column repeats a row (neither library adds duplicates up), on a copy with
// each run of duplicates summed in storage order.
class CscView {
public:
    explicit CscView(SparseMatrix const& A)
        : h{A.capacity, A.m, A.n, A.col_start, A.row_index, A.values, -1} {
        if (!has_duplicates(A)) return;
        const int n = A.n, nz = A.col_start[n];
        // CXSparse treats nzmax as the array length, at least 1.
        Cp_.assign((size_t)n + 1, 0);
        Ci_.assign(nz < 1 ? 1 : (size_t)nz, 0);
        Cx_.assign(nz < 1 ? 1 : (size_t)nz, 0.0);
        const int cnz = sum_duplicates(A, Cp_.data(), Ci_.data(), Cx_.data());
        h.nzmax = cnz < 1 ? 1 : cnz;
        h.p = Cp_.data();
        h.i = Ci_.data();
        h.x = Cx_.data();
    }
    CscView(CscView const&) = delete;
    CscView& operator=(CscView const&) = delete;

    cs_di h;

private:
    // The summed copy C, when one is needed.
    std::vector<int> Cp_, Ci_;
    std::vector<double> Cx_;
};

const char* umfpack_status_name(int s) {
    switch (s) {
        case UMFPACK_ERROR_out_of_memory: return "UMFPACK_ERROR_out_of_memory";
        case UMFPACK_ERROR_invalid_Numeric_object: return "UMFPACK_ERROR_invalid_Numeric_object";
        case UMFPACK_ERROR_invalid_Symbolic_object: return "UMFPACK_ERROR_invalid_Symbolic_object";
        case UMFPACK_ERROR_argument_missing: return "UMFPACK_ERROR_argument_missing";
        case UMFPACK_ERROR_n_nonpositive: return "UMFPACK_ERROR_n_nonpositive";
        case UMFPACK_ERROR_invalid_matrix: return "UMFPACK_ERROR_invalid_matrix";
        case UMFPACK_ERROR_different_pattern: return "UMFPACK_ERROR_different_pattern";
        case UMFPACK_ERROR_invalid_system: return "UMFPACK_ERROR_invalid_system";
        case UMFPACK_ERROR_invalid_permutation: return "UMFPACK_ERROR_invalid_permutation";
        case UMFPACK_ERROR_internal_error: return "UMFPACK_ERROR_internal_error";
        case UMFPACK_ERROR_file_IO: return "UMFPACK_ERROR_file_IO";
        case UMFPACK_ERROR_ordering_failed: return "UMFPACK_ERROR_ordering_failed";
        default: return "unknown UMFPACK error";
    }
}

// Errors are negative; the positive warnings (a singular matrix) leave a
// usable factorisation whose solve yields infinities and NaN.
void umfpack_check(int status, const char* call) {
    if (status >= 0) return;
    throw std::runtime_error(std::string("umfsolve: ") + call + " returned " + umfpack_status_name(status) +
                             " (" + std::to_string(status) + ")");
}

// Frees the UMFPACK objects on every way out.
struct UmfHandles {
    void* symbolic = nullptr;
    void* numeric = nullptr;
    ~UmfHandles() {
        if (symbolic) umfpack_di_free_symbolic(&symbolic);
        if (numeric) umfpack_di_free_numeric(&numeric);
    }
};

}  // namespace

SparseQR::~SparseQR() = default;

namespace {

// Frees each CXSparse object on every way out of a constructor.
struct CsFree {
    void operator()(cs_di* A) const { cs_di_spfree(A); }
    void operator()(cs_dis* S) const { cs_di_sfree(S); }
    void operator()(cs_din* N) const { cs_di_nfree(N); }
    void operator()(double* w) const { cs_di_free(w); }
};

}  // namespace

// QR of A, or of A^T when A has fewer rows than columns (min-norm solutions).
CSSparseQR::CSSparseQR(cs_di_sparse const& A)
    : matrix(A), numeric(nullptr), symbolic(nullptr), work(nullptr) {
    std::unique_ptr<cs_di, CsFree> AT(matrix.m < matrix.n ? cs_di_transpose(&matrix, 1) : nullptr);
    const cs_di* F = matrix.m < matrix.n ? AT.get() : &matrix;
    std::unique_ptr<cs_dis, CsFree> S(F ? cs_di_sqr(3, F, 1) : nullptr);
    if (!S) throw std::runtime_error("sparse QR: analysis failed");
    std::unique_ptr<cs_din, CsFree> N(cs_di_qr(F, S.get()));
    if (!N) throw std::runtime_error("sparse QR: factorisation failed");
    std::unique_ptr<double, CsFree> w(static_cast<double*>(cs_di_calloc(S->m2, sizeof(double))));
    if (!w) throw std::bad_alloc();
    symbolic = S.release();
    numeric = N.release();
    work = w.release();
}

CSSparseQR::~CSSparseQR() {
    CsFree()(work);
    CsFree()(numeric);
    CsFree()(symbolic);
}

// m >= n: x = Q R \ b, least squares; m < n: x = Q R^-T b with A^T = Q R,
// the minimum-norm solution.  The steps of cs_di_qrsol, on a kept factor.
Matrix CSSparseQR::solve(Matrix const& b) {
    const int m = matrix.m, n = matrix.n;
    if (!holds(b, m))
        throw precondition_error("b.m*b.n>=matrix.m", "solve", "sparsematrix", "matrix.m = %d, b is %dx%d", m,
                                 b.m, b.n);
    const cs_di *V = numeric->L, *R = numeric->U;
    const double* beta = numeric->B;
    // A's arrays may be gone; a non-finite value of A shows in its factors.
    if (!detail::all_finite(V->x, (size_t)V->p[V->n]) || !detail::all_finite(R->x, (size_t)R->p[R->n]) ||
        !detail::all_finite(beta, (size_t)V->n) || !detail::all_finite(b.data, (size_t)m))
        return nan_column(n);
    const int *pinv = symbolic->pinv, *q = symbolic->q;
    double* w = work;
    Matrix x(n, 1);
    // The scatter fills only m of the m2 rows (m2 > m for a structurally
    // rank-deficient A): the rest must not carry the last solve over.
    std::fill(w, w + symbolic->m2, 0.0);
    if (m >= n) {
        cs_di_ipvec(pinv, b.data, w, m);
        for (int k = 0; k < n; k++) cs_di_happly(V, k, beta[k], w);
        cs_di_usolve(R, w);
        cs_di_ipvec(q, w, x.data, n);
    } else {
        cs_di_pvec(q, b.data, w, m);
        cs_di_utsolve(R, w);
        for (int k = m - 1; k >= 0; k--) cs_di_happly(V, k, beta[k], w);
        cs_di_pvec(pinv, w, x.data, n);
    }
    return x;
}

SparseQR* SparseMatrix::getSparseQR() const {
    CscView A(*this);
    return new CSSparseQR(A.h);
}

// x minimising ||A x - b|| (minimum norm when m < n) by CXSparse's QR solve.
Matrix SparseMatrix::linLeastSqQr(Matrix& b, double, int) {
    if (!holds(b, m))
        throw precondition_error("b.m*b.n>=m", "linLeastSqQr", "sparsematrix", "m = %d, b is %dx%d", m, b.m,
                                 b.n);
    if (!finite_values(*this) || !detail::all_finite(b.data, (size_t)m)) return nan_column(n);
    CscView A(*this);
    // cs_di_qrsol reads m values and leaves x in the first n.
    Matrix w = Matrix::zeros(m > n ? m : n, 1);
    std::copy(b.data, b.data + m, w.data);
    if (!cs_di_qrsol(3, &A.h, w.data)) throw std::runtime_error("linLeastSqQr: sparse QR failed");
    return w.submatrix(0, 0, n, 1);
}

// ---------------------------------------------------------------------------
// Iterative solvers
// ---------------------------------------------------------------------------

// x minimising ||A x - b|| by Fletcher-Reeves CG on A^T A x = A^T b, with an
// exact line search and the gradient 2 A^T (A x - b) recomputed every step.
namespace {

// x = the CG iterate of linLeastSq from x = 0 after at most maxIterations
// steps; returns the steps taken.  b holds at least m values in b.m >= m rows.
int cg_normal(SparseMatrix const& A, Matrix const& b, double tol, int maxIterations, Matrix& x) {
    const int n = A.n, bm = b.m;
    // Zero rows of A x and A d beyond m add nothing to the line search.
    x = Matrix::zeros(n, 1);
    Matrix Axk = Matrix::zeros(bm, 1), Adk = Matrix::zeros(bm, 1);
    Matrix Atb(n, 1), r(n, 1), d(n, 1);
    double *xd = x.data, *ax = Axk.data, *ad = Adk.data, *atb = Atb.data, *rd = r.data, *dd = d.data;
    const double* bd = b.data;
    double rho = 1.0;
    A.matprod(1, b.data, atb);
    int k = 0;
    while (k < maxIterations) {
        k++;
        // r = 2 A^T (A x - b)
        A.matprod(0, xd, ax);
        A.matprod(1, ax, rd);
        for (int i = 0; i < n; i++) rd[i] = (rd[i] - atb[i]) * 2.0;
        double rr = 0.0;
        for (int i = 0; i < n; i++) rr = rr + rd[i] * rd[i];
        // Restart with steepest descent first and once the gradient is tiny:
        // (rn / rho) would amplify noise.
        if (k == 1 || 1e-8 > rho) {
            for (int i = 0; i < n; i++) dd[i] = rd[i] * -1.0;
        } else {
            const double s = rr / rho;
            for (int i = 0; i < n; i++) dd[i] = dd[i] * s - rd[i];
        }
        rho = rr;
        A.matprod(0, dd, ad);
        // b - A x of a several-column b does not match the column A x.
        if (b.n != 1) throw Matrix::size_mismatch(b, Axk);
        // alpha = (A d).(b - A x) / (A d).(A d); the floor keeps it finite when A d vanishes.
        double num = 0.0, den = 0.0;
        for (int i = 0; i < bm; i++) num = num + ad[i] * (bd[i] - ax[i]);
        for (int i = 0; i < bm; i++) den = den + ad[i] * ad[i];
        const double alpha = num / (den > 1e-14 ? den : 1e-14);
        double dn = 0.0;
        for (int i = 0; i < n; i++) xd[i] = xd[i] + dd[i] * alpha;
        for (int i = 0; i < n; i++) dn = dn + dd[i] * dd[i];
        // Length of the step just taken (signed: a negative alpha stops too).
        if (tol > alpha * std::sqrt(dn)) break;
    }
    return k;
}

}  // namespace

Matrix SparseMatrix::linLeastSq(Matrix& b, double tol, int maxIterations) {
    // A x and A d take b's row count and receive m values.
    if (b.m < m)
        throw precondition_error("b.m>=m", "linLeastSq", "sparsematrix", "m = %d, b is %dx%d", m, b.m, b.n);
    if (!holds(b, m))
        throw precondition_error("b.m*b.n>=m", "linLeastSq", "sparsematrix", "m = %d, b is %dx%d", m, b.m,
                                 b.n);
    detail::diag_out("this doesnt work as well as I had initially thought\n");
    Matrix x;
    cg_normal(*this, b, tol, maxIterations, x);
    return x;
}

// Gauss-Seidel sweeps from x = 0 on the square A x = b; stops when one sweep
// moves x by less than tol (2-norm).
Matrix SparseMatrix::gaussSeidel(Matrix& b, double tol, int maxIterations) {
    if (m != n) throw precondition_error("m==n", "gaussSeidel", "sparsematrix", "m = %d, n = %d", m, n);
    if (!holds(b, m))
        throw precondition_error("b.m*b.n>=m", "gaussSeidel", "sparsematrix", "m = %d, b is %dx%d", m, b.m,
                                 b.n);
    Matrix x = Matrix::zeros(n, 1);
    const int nz = col_start[n];
    // C = A^T, A by rows: row i's entries at Cp[i] .. Cp[i+1]-1, by column,
    // then storage order; each with its column Ci and its value Cx.
    std::vector<int> cp((size_t)m + 1), ci((size_t)nz), w((size_t)m);
    std::vector<double> cx((size_t)nz), diag((size_t)m);
    int *Cp = cp.data(), *Ci = ci.data();
    double* Cx = cx.data();
    vexo::transpose(*this, Cp, Ci, Cx, w.data());  // not the member
    detail::diag_out("tot is %d/%d\n", nz, nnz);
    // Diagonal of each row: its stored entries summed in index order, or 1e-5
    // where none is stored (a stand-in that keeps the division defined).
    double* dg = diag.data();
    for (int i = 0; i < m; i++) {
        bool have_d = false;
        double dsum = 1e-5;
        for (int q = Cp[i]; q < Cp[i + 1]; q++)
            if (Ci[q] == i) {
                dsum = have_d ? dsum + Cx[q] : Cx[q];
                have_d = true;
            }
        dg[i] = dsum;
    }
    const double* bd = b.data;
    double* xd = x.data;
    for (int it = 0; it < maxIterations; it++) {
        double sum = 0.0;
        for (int i = 0; i < m; i++) {
            double s = bd[i];
            for (int q = Cp[i]; q < Cp[i + 1]; q++) {
                const int j = Ci[q];
                if (j != i) s = s - Cx[q] * xd[j];
            }
            const double nw = s / dg[i];
            const double t = nw - xd[i];
            sum = sum + t * t;
            xd[i] = nw;
        }
        if (tol > std::sqrt(sum)) break;
    }
    return x;
}

// ---------------------------------------------------------------------------
// Sparse LU (UMFPACK)
// ---------------------------------------------------------------------------

// x = A \ b by UMFPACK's sparse LU.
Matrix SparseMatrix::umfsolve(SparseMatrix& A, Matrix& b) {
    if (A.m != A.n) throw precondition_error("A.m==A.n", "umfsolve", "sparsematrix", "A is %dx%d", A.m, A.n);
    if (!holds(b, A.n))
        throw precondition_error("b.m*b.n>=A.n", "umfsolve", "sparsematrix", "A.n = %d, b is %dx%d", A.n, b.m,
                                 b.n);
    if (!finite_values(A) || !detail::all_finite(b.data, (size_t)A.n)) return nan_column(A.n);
    CscView S(A);
    const int n = A.n, *Ap = S.h.p, *Ai = S.h.i;
    const double* Ax = S.h.x;
    UmfHandles u;
    umfpack_check(umfpack_di_symbolic(n, n, Ap, Ai, Ax, &u.symbolic, nullptr, nullptr),
                  "umfpack_di_symbolic");
    umfpack_check(umfpack_di_numeric(Ap, Ai, Ax, u.symbolic, &u.numeric, nullptr, nullptr),
                  "umfpack_di_numeric");
    umfpack_di_free_symbolic(&u.symbolic);
    Matrix x(A.m, 1);
    umfpack_check(umfpack_di_solve(UMFPACK_A, Ap, Ai, Ax, x.data, b.data, u.numeric, nullptr, nullptr),
                  "umfpack_di_solve");
    return x;
}

// ---------------------------------------------------------------------------
// Extreme singular value (ARPACK)
// ---------------------------------------------------------------------------

namespace {

// ARPACK keeps the state of a run in process-wide variables between its
// reverse-communication calls: one run at a time, whatever the matrix.
std::mutex arpack_mutex;

// y = A^T A x, or y = c x - A^T A x when shifted; scratch holds m values.
struct GramOperator {
    SparseMatrix const& A;
    bool shifted;
    double c;
    double* scratch;

    void operator()(double* x, double* y) const {
        A.matprod(0, x, scratch);
        A.matprod(1, scratch, y);
        if (!shifted) return;
        for (int i = 0, n = A.n; i < n; i++) {
            y[i] = c * x[i] - y[i];
            if (std::isnan(y[i])) detail::diag_out("its nan\n");
        }
    }
};

// ARPACK's state and workspace for the largest eigenpair of a symmetric
// n x n operator, n >= 2 (nev < ncv <= n): one eigenvalue from at most four
// Lanczos vectors, converged to a relative 1e-12.
struct LanczosRun {
    explicit LanczosRun(int n_)
        : n(n_),
          ncv(n_ < 4 ? n_ : 4),
          ldv(n_),
          lworkl(ncv * (ncv + 8)),
          resid(n_, 1),
          workd(3 * n_, 1),
          workl(lworkl, 1),
          V(ncv, n_) {
        V.setAll(std::numeric_limits<double>::quiet_NaN());
        iparam[0] = 1;     // exact shifts
        iparam[2] = 2000;  // iteration limit
        iparam[3] = 1;     // block size
        iparam[6] = 1;     // mode: plain products
    }

    int ido = 0, n, nev = 1, ncv, ldv, lworkl, info = 0;
    double tol = 1e-12;
    int iparam[11] = {0}, ipntr[11] = {0};
    Matrix resid, workd, workl, V;
};

// The driver: products on ARPACK's request until it converges or fails.
void lanczos_iterate(LanczosRun& r, GramOperator const& op) {
    double* wd = r.workd.data;
    for (;;) {
        dsaupd_(&r.ido, "I", &r.n, "LA", &r.nev, &r.tol, r.resid.data, &r.ncv, r.V.data, &r.ldv, r.iparam,
                r.ipntr, wd, r.workl.data, &r.lworkl, &r.info, 1, 2);
        if (r.ido == -1 || r.ido == 1)
            op(wd + r.ipntr[0] - 1, wd + r.ipntr[1] - 1);
        else if (r.ido == 99)
            break;
        else
            detail::diag_out("unhandled ido %d\n", r.ido);
        if (r.info != 0) break;
    }
}

// The extraction: the eigenvalue into d[0] and its vector into column 0 of
// the n x ncv column-major z, then the solver's status lines.
void lanczos_extract(LanczosRun& r, double* d, double* z) {
    std::vector<int> select((size_t)r.n, 0);
    int rvec = 1, ierr = 0;
    double shift = 0.0;
    dseupd_(&rvec, "A", select.data(), d, z, &r.ldv, &shift, "I", &r.n, "LA", &r.nev, &r.tol, r.resid.data,
            &r.ncv, r.V.data, &r.ldv, r.iparam, r.ipntr, r.workd.data, r.workl.data, &r.lworkl, &ierr, 1, 1,
            2);
    if (r.info != 0) detail::diag_out("info is %d,ido is %d\n", r.info, r.ido);
    if (ierr != 0) detail::diag_out("ierr is %d\n", ierr);
}

}  // namespace

// Largest singular value (smallest != 0: the smallest) and its right singular
// vector, from the largest eigenpair of A^T A (of c I - A^T A).
Matrix SparseMatrix::svd(double& sigma, int smallest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A matrix without columns has no singular value.
    if (n == 0) {
        sigma = nan;
        return Matrix(0, 1);
    }
    double c = 0.0;
    if (smallest) {
        double big;
        svd(big, 0);
        detail::diag_out("biggest is %f\n", big);
        // c - sigma^2 is largest for the smallest sigma; c above sigma_max^2
        // keeps the operator c I - A^T A positive semi-definite.
        c = 1.1 * (big * big);
    }
    Matrix scratch(m, 1);
    const GramOperator op{*this, smallest != 0, c, scratch.data};
    // NaN until written: a failed extraction shows as NaN.
    Matrix d(n, 1), z(n < 4 ? n : 4, n);
    d.setAll(nan);
    z.setAll(nan);
    if (n == 1) {
        // ARPACK needs ncv > nev, so n >= 2; a 1x1 operator is its eigenvalue.
        z[0] = 1.0;
        op(z.data, d.data);
    } else if (!finite_values(*this)) {
        // ARPACK may loop on non-finite products: d and z stay NaN.
    } else {
        std::lock_guard<std::mutex> lock(arpack_mutex);
        LanczosRun run(n);
        lanczos_iterate(run, op);
        lanczos_extract(run, d.data, z.data);
    }
    detail::diag_out("deleted select\n");
    // c - lambda may round just below zero when sigma_min is near 0; NaN (a
    // failed extraction) stays NaN.
    double t = smallest ? c - d[0] : d[0];
    if (smallest && t < 0) t = 0;
    sigma = std::sqrt(t);
    // The eigenvector: column 0 of the n x ncv column-major z.
    Matrix vec(n, 1);
    std::copy(z.data, z.data + n, vec.data);
    return vec;
}

// ---------------------------------------------------------------------------
// Tridiagonal solve
// ---------------------------------------------------------------------------

// Thomas algorithm: T = L U without pivoting, then L y = b and U x = y.
Matrix triDiagSolve(std::vector<Vec3<double> > const& A, Matrix const& b) {
    const int n = (int)A.size();
    if (!holds(b, n)) throw std::invalid_argument("triDiagSolve: b holds fewer values than A has rows");
    Matrix x(n, 1);
    if (n == 0) return x;
    std::vector<double> work((size_t)3 * n);
    double *beta = work.data(), *mu = beta + n, *y = mu + n, *xd = x.data;
    const Vec3<double>* a = A.data();
    const double* bd = b.data;
    beta[0] = a[0].y;
    for (int i = 1; i < n; i++) {
        mu[i] = a[i].x / beta[i - 1];
        beta[i] = a[i].y - a[i - 1].z * mu[i];
    }
    y[0] = bd[0];
    for (int i = 1; i < n; i++) y[i] = bd[i] - y[i - 1] * mu[i];
    xd[n - 1] = y[n - 1] / beta[n - 1];
    for (int i = n - 2; i >= 0; i--) xd[i] = (y[i] - xd[i + 1] * a[i].z) / beta[i];
    return x;
}

// ---------------------------------------------------------------------------
// Compressed-column kernels of the assembly and the algebra

namespace {

// A's runs of equal rows summed in place (storage order); A.nnz shrinks.
// Ai and Ax are compacted from the front, so the kernel may write over them.
void sum_duplicates_in_place(SparseMatrix& A) {
    std::vector<int> Cp((size_t)A.n + 1);
    A.nnz = sum_duplicates(A, Cp.data(), A.row_index, A.values);
    std::copy(Cp.begin(), Cp.end(), A.col_start);
}

// Ci[0..c) ascending; short columns (the common case) by insertion.
void sort_rows(int* Ci, int c) {
    if (c > 32) {
        std::sort(Ci, Ci + c);
        return;
    }
    for (int a = 1; a < c; a++) {
        const int v = Ci[a];
        int b = a;
        for (; b > 0 && Ci[b - 1] > v; b--) Ci[b] = Ci[b - 1];
        Ci[b] = v;
    }
}

// Whether two neighbouring stored rows are equal, across columns too: a
// branch-free pass that rules duplicates out quickly.
bool equal_neighbours(const int* Ai, int nz) {
    int eq = 0;
    for (int p = 1; p < nz; p++) eq |= Ai[p] == Ai[p - 1];
    return eq != 0;
}

// An m x n matrix with room for max(cap, 1) entries, its values and rows
// left unset for the caller to write; column starts zero.
SparseMatrix csc_alloc(int m, int n, int cap) {
    SparseMatrix C(m, n, 1);
    cap = std::max(cap, 1);
    std::unique_ptr<double[]> x(new double[(size_t)cap]);
    std::unique_ptr<int[]> i(new int[(size_t)cap]);
    delete[] C.values;
    delete[] C.row_index;
    C.values = x.release();
    C.row_index = i.release();
    C.capacity = cap;
    return C;
}

}  // namespace

// ---------------------------------------------------------------------------
// Triplet assembly

// A = compress(T): the triplets ordered by row with one counting pass, then
// scattered into their columns in that order, so rows ascend; duplicates
// are then neighbours and summed in triplet order.
SparseMatrix::SparseMatrix(int m_, int n_, int nz, const int* Ti, const int* Tj, const double* Tx)
    : m(0), n(0), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    if (m_ < 0 || n_ < 0 || nz < 0)
        throw std::invalid_argument("SparseMatrix: triplets for a " + std::to_string(m_) + "x" +
                                    std::to_string(n_) + " matrix, nz = " + std::to_string(nz));
    for (int k = 0; k < nz; k++)
        if (Ti[k] < 0 || Ti[k] >= m_ || Tj[k] < 0 || Tj[k] >= n_)
            throw std::out_of_range("SparseMatrix: triplet " + std::to_string(k) + " (row " +
                                    std::to_string(Ti[k]) + ", column " + std::to_string(Tj[k]) +
                                    ") is outside the " + std::to_string(m_) + "x" + std::to_string(n_) +
                                    " matrix");
    std::vector<int> w((size_t)std::max(m_, n_) + 1), order((size_t)nz);
    int* wk = w.data();
    int* ord = order.data();
    // ord = the triplets by ascending row, in their given order within a row.
    std::fill(wk, wk + m_, 0);
    for (int k = 0; k < nz; k++) wk[Ti[k]]++;
    for (int i = 0, sum = 0; i < m_; i++) {
        const int c = wk[i];
        wk[i] = sum;
        sum += c;
    }
    for (int k = 0; k < nz; k++) ord[wk[Ti[k]]++] = k;
    SparseMatrix A = csc_alloc(m_, n_, nz);
    int *Ap = A.col_start, *Ai = A.row_index;
    double* Ax = A.values;
    std::fill(wk, wk + n_, 0);
    for (int k = 0; k < nz; k++) wk[Tj[k]]++;
    for (int j = 0, sum = 0; j < n_; j++) {
        Ap[j] = sum;
        sum += wk[j];
        wk[j] = Ap[j];
    }
    Ap[n_] = nz;
    for (int r = 0; r < nz; r++) {
        const int k = ord[r], q = wk[Tj[k]]++;
        Ai[q] = Ti[k];
        Ax[q] = Tx[k];
    }
    A.nnz = nz;
    sum_duplicates_in_place(A);
    // Take over A's arrays; A leaves released.
    m = A.m;
    n = A.n;
    capacity = A.capacity;
    nnz = A.nnz;
    values = A.values;
    row_index = A.row_index;
    col_start = A.col_start;
    A.values = nullptr;
    A.row_index = nullptr;
    A.col_start = nullptr;
    A.m = A.n = A.capacity = A.nnz = 0;
}

// ---------------------------------------------------------------------------
// Duplicates

bool SparseMatrix::hasDuplicates() const { return has_duplicates(*this); }

void SparseMatrix::sumDuplicates() { sum_duplicates_in_place(*this); }

// ---------------------------------------------------------------------------
// Sparse algebra

namespace {

std::string shape(SparseMatrix const& A) { return std::to_string(A.m) + "x" + std::to_string(A.n); }

}  // namespace

// C = A^T, duplicates summed.
SparseMatrix SparseMatrix::transpose() const {
    SparseMatrix C = csc_alloc(n, m, col_start[n]);
    std::unique_ptr<int[]> w(new int[(size_t)m + 1]);                     // the kernel clears it
    vexo::transpose(*this, C.col_start, C.row_index, C.values, w.get());  // the kernel
    C.nnz = col_start[n];
    // A's duplicates are neighbours in C too.
    if (equal_neighbours(row_index, col_start[n]) && has_duplicates(*this)) sum_duplicates_in_place(C);
    return C;
}

// C = A B, one column at a time: x holds the column being formed, w marks
// the rows it has reached (w[i] == j + 1).
SparseMatrix SparseMatrix::operator*(SparseMatrix const& B) const {
    if (n != B.m)
        throw std::invalid_argument("SparseMatrix product: A is " + shape(*this) + ", B is " + shape(B));
    const int *Ap = col_start, *Ai = row_index, *Bp = B.col_start, *Bi = B.row_index;
    const double *Ax = values, *Bx = B.values;
    const int cn = B.n;
    std::vector<int> w((size_t)m, 0), ci((size_t)Ap[n] + B.col_start[cn] + m + 1);
    std::vector<double> x((size_t)m);
    std::vector<int> cp((size_t)cn + 1);
    int* wk = w.data();
    double* xk = x.data();
    int* Ci = ci.data();
    std::vector<double> cx(ci.size());
    double* Cx = cx.data();
    size_t cap = ci.size();
    int nz = 0;
    for (int j = 0; j < cn; j++) {
        // A column of C has at most m entries.
        if ((size_t)nz + m > cap) {
            cap = 2 * cap + m;
            ci.resize(cap);
            cx.resize(cap);
            Ci = ci.data();
            Cx = cx.data();
        }
        cp[j] = nz;
        const int mark = j + 1, start = nz;
        for (int p = Bp[j]; p < Bp[j + 1]; p++) {
            const int k = Bi[p];
            const double b = Bx[p];
            for (int q = Ap[k]; q < Ap[k + 1]; q++) {
                const int i = Ai[q];
                if (wk[i] != mark) {
                    wk[i] = mark;
                    Ci[nz++] = i;
                    xk[i] = Ax[q] * b;
                } else {
                    xk[i] += Ax[q] * b;
                }
            }
        }
        const int c = nz - start;
        // A column reaching many rows is read off the marks in order; a
        // short one is sorted.
        if (c > m / 8) {
            int t = start;
            for (int i = 0; i < m; i++)
                if (wk[i] == mark) Ci[t++] = i;
        } else {
            sort_rows(Ci + start, c);
        }
        for (int t = start; t < nz; t++) Cx[t] = xk[Ci[t]];
    }
    cp[cn] = nz;
    SparseMatrix C = csc_alloc(m, cn, nz);
    std::copy(cp.begin(), cp.end(), C.col_start);
    std::copy(Ci, Ci + nz, C.row_index);
    std::copy(Cx, Cx + nz, C.values);
    C.nnz = nz;
    return C;
}

SparseMatrix SparseMatrix::normalMatrix() const { return transpose() * *this; }

namespace {

// C = A + sign B for A, B of one shape, by merging each pair of columns.
SparseMatrix csc_add(SparseMatrix const& A, SparseMatrix const& B, bool subtract) {
    if (A.m != B.m || A.n != B.n)
        throw std::invalid_argument(std::string(subtract ? "SparseMatrix difference" : "SparseMatrix sum") +
                                    ": A is " + shape(A) + ", B is " + shape(B));
    const int n = A.n;
    const int *Ap = A.col_start, *Ai = A.row_index, *Bp = B.col_start, *Bi = B.row_index;
    const double *Ax = A.values, *Bx = B.values;
    SparseMatrix C = csc_alloc(A.m, n, Ap[n] + Bp[n]);
    int *Cp = C.col_start, *Ci = C.row_index;
    double* Cx = C.values;
    int nz = 0;
    for (int j = 0; j < n; j++) {
        Cp[j] = nz;
        int pa = Ap[j], pb = Bp[j];
        const int ea = Ap[j + 1], eb = Bp[j + 1];
        while (pa < ea || pb < eb) {
            const int i = pb == eb || (pa < ea && Ai[pa] < Bi[pb]) ? Ai[pa] : Bi[pb];
            const bool inA = pa < ea && Ai[pa] == i, inB = pb < eb && Bi[pb] == i;
            double a = 0.0, b = 0.0;
            if (inA)
                for (a = Ax[pa++]; pa < ea && Ai[pa] == i; pa++) a += Ax[pa];
            if (inB)
                for (b = Bx[pb++]; pb < eb && Bi[pb] == i; pb++) b += Bx[pb];
            Ci[nz] = i;
            Cx[nz++] = !inB ? a : !inA ? (subtract ? -b : b) : subtract ? a - b : a + b;
        }
    }
    Cp[n] = C.nnz = nz;
    return C;
}

}  // namespace

SparseMatrix SparseMatrix::operator+(SparseMatrix const& B) const { return csc_add(*this, B, false); }

SparseMatrix SparseMatrix::operator-(SparseMatrix const& B) const { return csc_add(*this, B, true); }

SparseMatrix SparseMatrix::operator*(double s) const {
    SparseMatrix C(*this);
    C *= s;
    return C;
}

void SparseMatrix::operator*=(double s) {
    double* Ax = values;
    for (int p = 0, nz = col_start[n]; p < nz; p++) Ax[p] *= s;
}

// ---------------------------------------------------------------------------
// LSQR and CG with options

namespace {

// The callback behind lsqr_hooked: C frames sit between it and the caller,
// so an exception is parked here and rethrown once the solver is out.
struct LsqrCallback {
    std::function<bool(LsqrProgress const&)> const* callback;
    std::exception_ptr error;
    static int call(void* self, LSQR_OUT const* o) {
        LsqrCallback* c = static_cast<LsqrCallback*>(self);
        LsqrProgress p{o->iter, (int)o->istop, o->r_norm, o->atr_norm, o->a_norm, o->a_cond, o->x_norm};
        try {
            return (*c->callback)(p) ? 0 : 1;
        } catch (...) {
            c->error = std::current_exception();
            return 1;
        }
    }
};

}  // namespace

// x minimising ||(A x - b; damp x)|| from x0, by LSQR with the caller's settings.
LsqrResult SparseMatrix::lsqr(Matrix const& b, LsqrOptions const& o) const {
    if (m != b.m || (m > 0 && b.n < 1))
        throw precondition_error("m==b.m", "lsqr", "sparsematrix", "m = %d, b is %dx%d", m, b.m, b.n);
    const bool start = o.x0.data && (long)o.x0.m * o.x0.n > 0;
    if (start && (o.x0.m != n || o.x0.n != 1))
        throw std::invalid_argument("lsqr: x0 is " + std::to_string(o.x0.m) + "x" + std::to_string(o.x0.n) +
                                    ", not " + std::to_string(n) + "x1");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Such a run could end only at its limit: NaN at once instead.
    if (!finite_values(*this) || !detail::all_finite(b.data, (size_t)m) ||
        (start && !detail::all_finite(o.x0.data, (size_t)n)))
        return LsqrResult{nan_column(n),
                          7,
                          lsqr_message(7),
                          0,
                          nan,
                          nan,
                          nan,
                          nan,
                          nan,
                          o.standardErrors ? nan_column(n) : Matrix()};
    const detail::LsqrSettings s{
        o.damp, o.atol, o.btol, o.conlim, o.iterationLimit > 0 ? o.iterationLimit : 2L * n, o.log};
    LsqrResult r{Matrix(n, 1), 0, "", 0, 0, 0, 0, 0, 0, Matrix()};
    if (o.standardErrors) r.standardErrors = Matrix(n, 1);
    LsqrCallback cb{&o.callback, nullptr};
    detail::LsqrOutput out;
    detail::lsqr_run(*this, s, b.data, r.x.data, &out, o.standardErrors ? r.standardErrors.data : nullptr,
                     start ? o.x0.data : nullptr, o.callback ? LsqrCallback::call : nullptr, &cb);
    if (cb.error) std::rethrow_exception(cb.error);
    r.istop = (int)out.istop;
    r.reason = lsqr_message(out.istop);
    r.iterations = out.iter;
    r.aNorm = out.a_norm;
    r.aCond = out.a_cond;
    r.rNorm = out.r_norm;
    r.atrNorm = out.atr_norm;
    r.xNorm = out.x_norm;
    return r;
}

// x minimising ||A x - b|| by linLeastSq's iteration, with its step count
// and the final residual.
CgResult SparseMatrix::linLeastSq(Matrix const& b, CgOptions const& o) const {
    if (b.m != m || b.n != 1)
        throw std::invalid_argument("linLeastSq: b is " + std::to_string(b.m) + "x" + std::to_string(b.n) +
                                    ", not " + std::to_string(m) + "x1");
    CgResult r{Matrix(), 0, 0.0};
    r.iterations = cg_normal(*this, b, o.tolerance, o.iterationLimit > 0 ? o.iterationLimit : 2 * n, r.x);
    std::vector<double> res((size_t)m);
    matprod(0, r.x.data, res.data());
    double rr = 0.0;
    for (int i = 0; i < m; i++) {
        const double t = res[(size_t)i] - b.data[i];
        rr = rr + t * t;
    }
    r.residual = std::sqrt(rr);
    return r;
}

}  // namespace vexo
