// One sparse system solved five ways, and its extreme singular values.
// Which solver when: docs/recipes.md.
#include <cmath>
#include <cstdio>
#include <memory>

#include <vexo/sparsefactor.h>
#include <vexo/sparsematrix.h>

using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

double maxDiff(Matrix const& a, Matrix const& b) {
    double d = 0;
    for (int i = 0; i < a.m; i++) d = std::fmax(d, std::fabs(a[i] - b[i]));
    return d;
}

}  // namespace

int main() {
    // 5-point stencil on a k x k grid, diagonal 4.5: sparse, symmetric and
    // diagonally dominant, so every solver below applies.
    const int k = 8, n = k * k;
    //! [sparse-usage]
    SparseMatrix A(n, n, 5 * n);
    for (int j = 0; j < n; j++) {
        const int r = j / k, c = j % k;
        if (r > 0) A.insert_no_check(j - k, j, -1.0);
        if (c > 0) A.insert_no_check(j - 1, j, -1.0);
        A.insert_no_check(j, j, 4.5);
        if (c < k - 1) A.insert_no_check(j + 1, j, -1.0);
        if (r < k - 1) A.insert_no_check(j + k, j, -1.0);
    }
    Matrix b(n, 1);
    for (int i = 0; i < n; i++) b[i] = std::sin(0.3 * i);
    std::printf("%dx%d system, %d entries\n", A.m, A.n, A.nnz);

    Matrix lu = SparseMatrix::umfsolve(A, b);
    std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
    Matrix xq = qr->solve(b);
    Matrix cg = A.linLeastSq(b, 1e-15, 500);
    Matrix gs = A.gaussSeidel(b, 1e-13, 500);
    //! [sparse-usage]
    //! [cholesky-usage]
    // Symmetric positive definite: Cholesky, analysed once; a compute() of a
    // matrix with A's pattern and new values only refactors.
    vexo::SparseCholesky chol(A);
    Matrix xc = chol.solve(b);
    //! [cholesky-usage]

    Matrix r = A * lu;
    std::printf("LU residual        %.1e\n", maxDiff(r, b));
    std::printf("QR vs LU           %.1e\n", maxDiff(xq, lu));
    std::printf("CG vs LU           %.1e\n", maxDiff(cg, lu));
    std::printf("Gauss-Seidel vs LU %.1e\n", maxDiff(gs, lu));
    std::printf("Cholesky vs LU     %.1e\n", maxDiff(xc, lu));

    // Eigenvalues of this stencil lie in 4.5 + [-4, 4], exactly
    // 4.5 - 2 cos(pi i/(k+1)) - 2 cos(pi j/(k+1)).
    double smax, smin;
    A.svd(smax, 0);
    A.svd(smin, 1);
    const double c = 2 * std::cos(M_PI / (k + 1));
    std::printf("sigma max %.10f (exact %.10f)\n", smax, 4.5 + 2 * c);
    std::printf("sigma min %.10f (exact %.10f)\n", smin, 4.5 - 2 * c);
    return 0;
}
