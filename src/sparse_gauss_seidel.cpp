// Gauss-Seidel iteration on a square SparseMatrix: gaussSeidel.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/matrix.h>

#include <cmath>
#include <vector>

#include "diagnostics.h"
#include "sparse_common.h"
#include "sparse_kernels.h"

namespace vexo {

// Gauss-Seidel sweeps from x = 0 on the square A x = b; stops when one sweep
// moves x by less than tol (2-norm).
Matrix SparseMatrix::gaussSeidel(Matrix& b, double tol, int maxIterations) {
    if (m != n) throw precondition_error("m==n", "gaussSeidel", "sparsematrix", "m = %d, n = %d", m, n);
    if (!detail::holds(b, m))
        throw precondition_error("b.m*b.n>=m", "gaussSeidel", "sparsematrix", "m = %d, b is %dx%d", m, b.m,
                                 b.n);
    Matrix x = Matrix::zeros(n, 1);
    const int nz = col_start[n];
    // C = A^T, A by rows: row i's entries at Cp[i] .. Cp[i+1]-1, by column,
    // then storage order; each with its column Ci and its value Cx.
    std::vector<int> cp(static_cast<size_t>(m) + 1), ci(static_cast<size_t>(nz)), w(static_cast<size_t>(m));
    std::vector<double> cx(static_cast<size_t>(nz)), diag(static_cast<size_t>(m));
    int *Cp = cp.data(), *Ci = ci.data();
    double* Cx = cx.data();
    detail::csc_transpose(*this, Cp, Ci, Cx, w.data());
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

}  // namespace vexo
