// The 2-D smoothing of examples/sparse_lsqr.cpp, spread over MPI ranks:
//   min ||x - d||^2 + lam^2 ||grad x||^2   on a 316 x 316 grid.
// Run with: mpirun -np 4 ./mpi_lsqr
//
// From one process to many, three things change: each rank builds only the
// rows of its own grid rows, the SparseMatrix goes into a DistributedProblem,
// and the slices of x are gathered at the end.
// The recipe (denoising) and which solver when: docs/recipes.md.
#include <vexo/mpi.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

using vexo::Matrix;
using vexo::SparseMatrix;

int main() {
    vexo::mpiInitialize();  // MPI and PETSc, finalised at exit
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    const int N = 316;
    const double lam = 2.0;
    // The data: a smooth field with a deterministic high-frequency disturbance.
    auto data = [N](int gi, int gj) {
        const double u = (gi + 0.5) / N, v = (gj + 0.5) / N;
        return std::sin(6.0 * u) * std::cos(4.0 * v) + 0.3 * (((gi * 7 + gj * 13) % 11) / 10.0 - 0.5);
    };
    // This rank's grid rows [g0, g1), and for each of them: N identity rows,
    // N-1 horizontal differences, then N vertical differences with the next
    // grid row (none after the last).
    const int g0 = N * rank / size, g1 = N * (rank + 1) / size, per = 3 * N - 1;
    const int m = (g1 - g0) * per - (g1 == N && g1 > g0 ? N : 0);
    std::vector<std::vector<std::pair<int, double> > > cols(N * N);
    Matrix b = Matrix::zeros(m, 1);
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj < N; gj++) {
            auto& c = cols[gi * N + gj];
            const int row = (gi - g0) * per;  // first local row of grid row gi
            if (gi > g0 && gi <= g1) c.push_back({row - per + 2 * N - 1 + gj, lam});
            if (gi < g0 || gi >= g1) continue;
            c.push_back({row + gj, 1.0});
            if (gj > 0) c.push_back({row + N + gj - 1, lam});
            if (gj < N - 1) c.push_back({row + N + gj, -lam});
            if (gi < N - 1) c.push_back({row + 2 * N - 1 + gj, -lam});
            b.data[row + gj] = data(gi, gj);
        }
    SparseMatrix A(m, cols);  // local rows x all N*N columns

    vexo::DistributedProblem P(A, b);
    vexo::DistributedLsqrOptions opt;  // atol = btol = 1e-9, as SparseMatrix::lsqr
    opt.callback = [](vexo::LsqrProgress const& p) {
        if (p.iteration % 25 == 0)
            std::printf("  iteration %3ld: ||r|| = %.6f, ||A^T r|| = %.2e\n", p.iteration, p.rNorm,
                        p.atrNorm);
        return true;  // go on
    };
    vexo::DistributedLsqrResult res = P.lsqr(opt);
    Matrix x = P.gather(res.x);  // the whole x on rank 0

    if (rank == 0) {
        // Mean squared horizontal step of the data and of the result.
        double before = 0.0, after = 0.0;
        for (int gi = 0; gi < N; gi++)
            for (int gj = 0; gj + 1 < N; gj++) {
                const double d = data(gi, gj + 1) - data(gi, gj),
                             e = x.data[gi * N + gj + 1] - x.data[gi * N + gj];
                before += d * d;
                after += e * e;
            }
        std::printf("grid %dx%d on %d ranks: %d unknowns, %d equations\n", N, N, size, P.cols(), P.rows());
        std::printf("%s (lsqr code %d, PETSc's %s) after %ld iterations\n", res.reason, res.istop,
                    res.petscReasonName.c_str(), res.iterations);
        std::printf("||A x - b|| = %.6f, ||A^T r|| / (||A|| ||r||) = %.2e\n", res.rNorm,
                    res.atrNorm / (res.aNorm * res.rNorm));
        std::printf("rms horizontal step: data %.4f, smoothed %.4f\n", std::sqrt(before / (N * (N - 1))),
                    std::sqrt(after / (N * (N - 1))));
    }
    return 0;
}
