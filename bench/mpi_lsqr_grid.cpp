// Time per LSQR iteration of vexo::mpi on the 2-D smoothing problem, at the
// rank count mpirun gives; scripts/bench_mpi.sh runs it at 1, 2 and 4 ranks
// and prints the speed-ups.  On one rank it also times the single-process
// C lsqr (through SparseMatrix's product) for the same iterations.
//   mpi_lsqr_grid [N=2000] [iterations=100]
#include <vexo/mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testing_util.h"

namespace {

// Seconds of the slowest rank.
double slowest(double t) {
    double worst = 0.0;
    MPI_Allreduce(&t, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int N = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int iters = argc > 2 ? std::atoi(argv[2]) : 100;
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    {
        const int g0 = (int)((long)N * rank / size), g1 = (int)((long)N * (rank + 1) / size);
        double t0 = MPI_Wtime();
        vexo_test::SmoothingBlock mine = vexo_test::smoothing_block(N, 2.0, g0, g1);
        const double tBuild = slowest(MPI_Wtime() - t0);
        t0 = MPI_Wtime();
        vexo::DistributedProblem P(mine.A, mine.b);
        const double tAssemble = slowest(MPI_Wtime() - t0);

        // Tolerances 0: only the iteration limit ends the run.
        vexo::DistributedLsqrOptions opt;
        opt.atol = opt.btol = 0.0;
        opt.iterationLimit = 5;
        P.lsqr(opt);  // warm-up: pages, caches, PETSc's scatter set-up
        opt.iterationLimit = iters;
        MPI_Barrier(MPI_COMM_WORLD);
        t0 = MPI_Wtime();
        vexo::DistributedLsqrResult res = P.lsqr(opt);
        const double tSolve = slowest(MPI_Wtime() - t0);

        if (rank == 0) {
            std::printf("grid %dx%d: %d unknowns, %d equations, %d ranks\n", N, N, P.cols(), P.rows(), size);
            std::printf("build %.3f s, assemble %.3f s, %ld iterations in %.3f s (%s)\n", tBuild, tAssemble,
                        res.iterations, tSolve, res.petscReasonName.c_str());
            std::printf("per_iteration_ms %.4f\n", 1e3 * tSolve / static_cast<double>(res.iterations));
        }

        if (size == 1) {
            t0 = MPI_Wtime();
            vexo_test::CLsqrRun ref = vexo_test::c_lsqr(mine.A, mine.b, 0.0, 0.0, iters);
            const double tC = MPI_Wtime() - t0;
            double d = 0.0, s = 0.0;
            for (int j = 0; j < P.cols(); j++) {
                d = std::max(d, std::fabs(ref.x.data[j] - res.x.data[j]));
                s = std::max(s, std::fabs(ref.x.data[j]));
            }
            std::printf("c_lsqr_per_iteration_ms %.4f (%ld iterations, x differs by %.1e relative)\n",
                        1e3 * tC / ref.iter, ref.iter, d / s);
        }
    }
    MPI_Finalize();
    return 0;
}
