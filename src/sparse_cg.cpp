// Least squares by conjugate gradients on the normal equations: linLeastSq.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/matrix.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "sparse_common.h"

namespace vexo {

// x minimising ||A x - b|| by Fletcher-Reeves CG on A^T A x = A^T b, with an
// exact line search and the gradient 2 A^T (A x - b) recomputed every step.
namespace {

const char* cg_reason(int istop) {
    switch (istop) {
        case 0: return "No step was needed: A has no columns";
        case 7: return "The iteration limit has been reached";
        case 8: return "The run was stopped by the caller";
        default: return "The last step was shorter than the tolerance";
    }
}

// x = the CG iterate of linLeastSq from x = 0 after at most maxIterations
// steps; returns the steps taken and sets istop (see CgResult).  b holds at
// least m values in b.m >= m rows.  The callback only ends a run early: the
// iterates are those of a run without it.
int cg_normal(SparseMatrix const& A, Matrix const& b, double tol, int maxIterations, Matrix& x, int& istop,
              std::function<bool(CgProgress const&)> const& callback = {}) {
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
    istop = maxIterations > 0 ? 7 : 0;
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
        if (tol > alpha * std::sqrt(dn)) {
            istop = 11;
            break;
        }
        if (callback && k < maxIterations && !callback(CgProgress{k, std::fabs(alpha) * std::sqrt(dn)})) {
            istop = 8;
            break;
        }
    }
    return k;
}

}  // namespace

Matrix SparseMatrix::linLeastSq(Matrix& b, double tol, int maxIterations) {
    // A x and A d take b's row count and receive m values.
    if (b.m < m)
        throw precondition_error("b.m>=m", "linLeastSq", "sparsematrix", "m = %d, b is %dx%d", m, b.m, b.n);
    if (!detail::holds(b, m))
        throw precondition_error("b.m*b.n>=m", "linLeastSq", "sparsematrix", "m = %d, b is %dx%d", m, b.m,
                                 b.n);
    detail::diag_out("this doesnt work as well as I had initially thought\n");
    Matrix x;
    int istop = 0;
    cg_normal(*this, b, tol, maxIterations, x, istop);
    return x;
}

// x minimising ||A x - b|| by linLeastSq's iteration, with its step count
// and the final residual.
CgResult SparseMatrix::linLeastSq(Matrix const& b, CgOptions const& o) const {
    if (b.m != m || b.n != 1)
        throw std::invalid_argument("linLeastSq: b is " + std::to_string(b.m) + "x" + std::to_string(b.n) +
                                    ", not " + std::to_string(m) + "x1");
    CgResult r{Matrix(), 0, 0.0, 0, nullptr};
    r.iterations = cg_normal(*this, b, o.tolerance, o.iterationLimit > 0 ? o.iterationLimit : 2 * n, r.x,
                             r.istop, o.callback);
    r.reason = cg_reason(r.istop);
    std::vector<double> res(static_cast<size_t>(m));
    matprod(0, r.x.data, res.data());
    double rr = 0.0;
    for (int i = 0; i < m; i++) {
        const double t = res[static_cast<size_t>(i)] - b.data[i];
        rr = rr + t * t;
    }
    r.rNorm = std::sqrt(rr);
    return r;
}

}  // namespace vexo
