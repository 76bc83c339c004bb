// Smoothing a noisy 2-D field by sparse least squares:
//   min ||x - d||^2 + lam^2 ||grad x||^2
// on a 316 x 316 grid (about 1e5 unknowns), written as the stacked system
// [I; lam Dx; lam Dy] x = [d; 0; 0] and solved with SparseMatrix::lsqr.
// The recipe (denoising) and which solver when: docs/recipes.md.
#include <vexo/sparsematrix.h>

#include <cmath>
#include <cstdio>
#include <vector>

using vexo::Matrix;
using vexo::SparseMatrix;

int main() {
    const int N = 316, n = N * N, rowsDx = N * (N - 1);
    const double lam = 2.0;

    // Column (gi, gj) of the grid: its identity row, then its differences
    // with the right/left and lower/upper neighbours.
    std::vector<std::vector<std::pair<int, double> > > cols(n);
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj < N; gj++) {
            auto& c = cols[gi * N + gj];
            c.push_back({gi * N + gj, 1.0});
            if (gj > 0) c.push_back({n + gi * (N - 1) + gj - 1, lam});
            if (gj < N - 1) c.push_back({n + gi * (N - 1) + gj, -lam});
            if (gi > 0) c.push_back({n + rowsDx + (gi - 1) * N + gj, lam});
            if (gi < N - 1) c.push_back({n + rowsDx + gi * N + gj, -lam});
        }
    SparseMatrix A(n + 2 * rowsDx, cols);

    // A smooth field with a deterministic high-frequency disturbance.
    Matrix b = Matrix::zeros(A.m, 1);
    std::vector<double> smooth(n);
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj < N; gj++) {
            const double u = (gi + 0.5) / N, v = (gj + 0.5) / N;
            smooth[gi * N + gj] = std::sin(6.0 * u) * std::cos(4.0 * v);
            b.data[gi * N + gj] = smooth[gi * N + gj] + 0.3 * (((gi * 7 + gj * 13) % 11) / 10.0 - 0.5);
        }

    Matrix x = A.lsqr(b);

    // Residual r = A x - b and the optimality measure ||A^T r|| / ||r||.
    std::vector<double> r(A.m), g(A.n, 0.0);
    A.matprod(0, x.data, r.data());
    double rr = 0.0, gg = 0.0, dn = 0.0, dx = 0.0;
    for (int i = 0; i < A.m; i++) {
        r[i] -= b.data[i];
        rr += r[i] * r[i];
    }
    A.lsqr_vec_prod_add(1, g.data(), r.data());
    for (int j = 0; j < n; j++) {
        gg += g[j] * g[j];
        dn += (b.data[j] - smooth[j]) * (b.data[j] - smooth[j]);
        dx += (x.data[j] - smooth[j]) * (x.data[j] - smooth[j]);
    }
    std::printf("grid %dx%d: %d unknowns, %d equations, %d entries\n", N, N, A.n, A.m, A.nnz);
    std::printf("residual ||A x - b|| = %.6f, ||A^T r|| / ||r|| = %.2e\n", std::sqrt(rr), std::sqrt(gg / rr));
    std::printf("rms distance to the smooth field: data %.4f, smoothed %.4f\n", std::sqrt(dn / n),
                std::sqrt(dx / n));
    return 0;
}
