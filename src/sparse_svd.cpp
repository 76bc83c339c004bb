// The extreme singular values of a SparseMatrix on ARPACK: svd.
#include <vexo/sparsematrix.h>

#include <vexo/matrix.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "diagnostics.h"
#include "fortran.h"
#include "sparse_common.h"

namespace vexo {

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
    std::vector<int> select(static_cast<size_t>(r.n), 0);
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
    } else if (!detail::finite_values(*this)) {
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

}  // namespace vexo
