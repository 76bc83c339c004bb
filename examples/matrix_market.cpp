// Reading a Matrix Market file and solving with it: the bundled
// data/grid_laplacian.mtx (or the file named on the command line) is read,
// a right-hand side b = A * (1, 2, ..., n) is formed, and A x = b is solved
// by sparse LU and by LSQR.  The matrix is then written back and re-read to
// show that the round trip keeps every bit.
#include <vexo/matrixmarket.h>
#include <vexo/sparsematrix.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

using vexo::Matrix;
using vexo::SparseMatrix;

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VEXO_EXAMPLE_DATA "/grid_laplacian.mtx";
    try {
        //! [matrixmarket-usage]
        SparseMatrix A = vexo::readMatrixMarketSparse(path);
        std::printf("%s: %d x %d, %d entries after expanding the symmetric storage\n", path, A.m, A.n, A.nnz);

        Matrix xTrue(A.n, 1), b(A.m, 1);
        for (int i = 0; i < A.n; i++) xTrue.data[i] = i + 1.0;
        A.matprod(0, xTrue.data, b.data);

        auto maxError = [&](Matrix const& x) {
            double e = 0.0;
            for (int i = 0; i < A.n; i++) e = std::fmax(e, std::fabs(x.data[i] - xTrue.data[i]));
            return e;
        };
        if (A.m == A.n)
            std::printf("sparse LU: max |x - x_true| = %.3g\n", maxError(SparseMatrix::umfsolve(A, b)));
        std::printf("LSQR:      max |x - x_true| = %.3g\n", maxError(A.lsqr(b)));

        std::stringstream file;
        vexo::writeMatrixMarket(file, A);
        SparseMatrix B = vexo::readMatrixMarketSparse(file);
        //! [matrixmarket-usage]
        const bool same = B.nnz == A.nnz && std::memcmp(A.values, B.values, sizeof(double) * A.nnz) == 0 &&
                          std::memcmp(A.row_index, B.row_index, sizeof(int) * A.nnz) == 0;
        std::printf("written and read back: %s\n", same ? "the same bits" : "DIFFERENT");
        return same ? 0 : 1;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
