// The smoothing problem of a 200 x 200 grid, end to end: its equations
// written row by row as triplets, the matrix saved to and read back from a
// Matrix Market file, solved by LSQR with chosen tolerances and a progress
// callback, and its normal matrix A^T A formed for a direct solve; the
// library's own diagnostic lines are silenced.
//   min ||x - d||^2 + lam^2 ||grad x||^2,  A = [I; lam Dx; lam Dy], b = [d; 0; 0]
// The recipe (denoising) and which solver when: docs/recipes.md.
#include <vexo/diagnostics.h>
#include <vexo/matrixmarket.h>
#include <vexo/sparsematrix.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using vexo::Matrix;
using vexo::SparseMatrix;

int main() {
    vexo::setDiagnostics(vexo::Diagnostics::none);
    const int N = 200, n = N * N;
    const double lam = 2.0;

    // One equation after another, as they are written down.
    std::vector<int> ti, tj;
    std::vector<double> tx;
    int row = 0;
    auto put = [&](int c, double v) {
        ti.push_back(row);
        tj.push_back(c);
        tx.push_back(v);
    };
    for (int k = 0; k < n; k++, row++) put(k, 1.0);
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj + 1 < N; gj++, row++) {
            put(gi * N + gj, lam);
            put(gi * N + gj + 1, -lam);
        }
    for (int gi = 0; gi + 1 < N; gi++)
        for (int gj = 0; gj < N; gj++, row++) {
            put(gi * N + gj, lam);
            put((gi + 1) * N + gj, -lam);
        }
    SparseMatrix A(row, n, (int)tx.size(), ti.data(), tj.data(), tx.data());
    std::printf("A: %d x %d, %d entries\n", A.m, A.n, A.nnz);

    // Saved and read back: the same bits.
    const std::string path = (std::filesystem::temp_directory_path() / "vexo_grid_smoothing.mtx").string();
    vexo::writeMatrixMarket(path, A);
    SparseMatrix B = vexo::readMatrixMarketSparse(path);
    const bool same = B.nnz == A.nnz && std::memcmp(A.values, B.values, sizeof(double) * A.nnz) == 0 &&
                      std::memcmp(A.row_index, B.row_index, sizeof(int) * A.nnz) == 0;
    std::printf("%s read back: %s\n", path.c_str(), same ? "the same bits" : "DIFFERENT");
    std::remove(path.c_str());

    Matrix b = Matrix::zeros(A.m, 1);
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj < N; gj++) {
            const double u = (gi + 0.5) / N, v = (gj + 0.5) / N;
            b.data[gi * N + gj] =
                std::sin(6.0 * u) * std::cos(4.0 * v) + 0.3 * (((gi * 7 + gj * 13) % 11) / 10.0 - 0.5);
        }

    vexo::LsqrOptions o;
    o.atol = o.btol = 1e-8;
    o.callback = [](vexo::LsqrProgress const& p) {
        if (p.iteration % 25 == 0)
            std::printf("  iteration %4ld: ||r|| = %.6e, ||A^T r|| = %.3e\n", p.iteration, p.rNorm,
                        p.atrNorm);
        return true;
    };
    vexo::LsqrResult r = B.lsqr(b, o);
    std::printf("LSQR: %s (code %d) after %ld iterations, ||r|| = %.6e, cond(A) ~ %.3g\n", r.reason, r.istop,
                r.iterations, r.rNorm, r.aCond);

    // The normal equations A^T A x = A^T b, solved directly.
    SparseMatrix N2 = B.normalMatrix();
    Matrix atb(n, 1);
    B.matprod(1, b.data, atb.data);
    Matrix x = SparseMatrix::umfsolve(N2, atb);
    double d = 0.0;
    for (int i = 0; i < n; i++) d = std::fmax(d, std::fabs(x.data[i] - r.x.data[i]));
    std::printf("A^T A: %d entries; its LU solution and LSQR's differ by at most %.2e\n", N2.nnz, d);
    return same ? 0 : 1;
}
