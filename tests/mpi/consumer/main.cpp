// A program outside the project, built against the installed MPI component:
// x minimising ||A x - b|| for A = [1 0; 0 1; 1 1], b = (1, 1, 0), with one
// row per rank (rank 0 takes the rows that are left over).
#include <cmath>
#include <cstdio>

#include <vexo/mpi.h>

int main() {
    vexo::mpiInitialize();
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const double rows[3][2] = {{1, 0}, {0, 1}, {1, 1}}, rhs[3] = {1, 1, 0};
    int r0 = 0, r1 = 0;
    if (size >= 3) {
        r0 = rank < 3 ? rank : 3;
        r1 = rank < 3 ? rank + 1 : 3;
    } else {
        r1 = rank == 0 ? 3 : 0;
    }
    vexo::SparseMatrix A(r1 - r0, 2, 4);
    vexo::Matrix b(r1 - r0, 1);
    for (int i = r0; i < r1; i++) {
        b.data[i - r0] = rhs[i];
        for (int j = 0; j < 2; j++)
            if (rows[i][j] != 0) A.insert_no_check(i - r0, j, rows[i][j]);
    }
    vexo::DistributedProblem P(A, b);
    vexo::Matrix x = P.gather(P.lsqr().x, -1);
    const bool ok = std::fabs(x.data[0] - 1.0 / 3) < 1e-9 && std::fabs(x.data[1] - 1.0 / 3) < 1e-9;
    if (rank == 0) std::printf("%.9f %.9f\n", x.data[0], x.data[1]);
    return ok ? 0 : 1;
}
