// Sparse QR on CXSparse: the kept factorisation (CSSparseQR) and the
// one-shot least-squares solve.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/matrix.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include <cs.h>

#include "finite.h"
#include "sparse_common.h"

namespace vexo {

SparseQR::~SparseQR() = default;

namespace {

// Frees each CXSparse object on every way out of a constructor.
struct CsFree {
    void operator()(cs_di* A) const { cs_di_spfree(A); }
    void operator()(cs_dis* S) const { cs_di_sfree(S); }
    void operator()(cs_din* N) const { cs_di_nfree(N); }
    void operator()(double* w) const { cs_di_free(w); }
};

// CXSparse's header on the arrays of v, which stands for A.
cs_di cs_header(SparseMatrix const& A, detail::CscView const& v) {
    return cs_di{v.nzmax, A.m, A.n, v.p, v.i, v.x, -1};
}

}  // namespace

// QR of A, or of A^T when A has fewer rows than columns (min-norm solutions).
// On a compressed-column header CXSparse's transpose, analysis and
// factorisation return null only when an allocation fails.
CSSparseQR::CSSparseQR(cs_di_sparse const& A)
    : matrix(A), numeric(nullptr), symbolic(nullptr), work(nullptr) {
    if (matrix.nz != -1 || matrix.m < 0 || matrix.n < 0)
        throw std::runtime_error("sparse QR: analysis failed");
    std::unique_ptr<cs_di, CsFree> AT(matrix.m < matrix.n ? cs_di_transpose(&matrix, 1) : nullptr);
    if (matrix.m < matrix.n && !AT) throw std::bad_alloc();
    const cs_di* F = matrix.m < matrix.n ? AT.get() : &matrix;
    std::unique_ptr<cs_dis, CsFree> S(cs_di_sqr(3, F, 1));
    if (!S) throw std::bad_alloc();
    std::unique_ptr<cs_din, CsFree> N(cs_di_qr(F, S.get()));
    if (!N) throw std::bad_alloc();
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
    if (!detail::holds(b, m))
        throw precondition_error("b.m*b.n>=matrix.m", "solve", "sparsematrix", "matrix.m = %d, b is %dx%d", m,
                                 b.m, b.n);
    const cs_di *V = numeric->L, *R = numeric->U;
    const double* beta = numeric->B;
    // A's arrays may be gone; a non-finite value of A shows in its factors.
    if (!detail::all_finite(V->x, static_cast<size_t>(V->p[V->n])) ||
        !detail::all_finite(R->x, static_cast<size_t>(R->p[R->n])) ||
        !detail::all_finite(beta, static_cast<size_t>(V->n)) ||
        !detail::all_finite(b.data, static_cast<size_t>(m)))
        return detail::nan_column(n);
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
    const detail::CscView v(*this);
    const cs_di A = cs_header(*this, v);
    return new CSSparseQR(A);
}

// x minimising ||A x - b|| (minimum norm when m < n) by CXSparse's QR solve.
Matrix SparseMatrix::linLeastSqQr(Matrix& b, double, int) {
    if (!detail::holds(b, m))
        throw precondition_error("b.m*b.n>=m", "linLeastSqQr", "sparsematrix", "m = %d, b is %dx%d", m, b.m,
                                 b.n);
    if (!detail::finite_values(*this) || !detail::all_finite(b.data, static_cast<size_t>(m)))
        return detail::nan_column(n);
    const detail::CscView v(*this);
    cs_di A = cs_header(*this, v);
    // cs_di_qrsol reads m values and leaves x in the first n.
    Matrix w = Matrix::zeros(m > n ? m : n, 1);
    std::copy(b.data, b.data + m, w.data);
    // The header is in compressed-column form: only an allocation can fail.
    if (!cs_di_qrsol(3, &A, w.data)) throw std::bad_alloc();
    return w.submatrix(0, 0, n, 1);
}

}  // namespace vexo
