// The dense matrix at work: shared handles, products, a solve, a factorisation.
// Which solver when: docs/recipes.md.
#include <cmath>
#include <cstdio>

#include <vexo/matrix.h>

using vexo::Matrix;

int main() {
    // A small symmetric positive definite system.
    //! [matrix-usage]
    Matrix A(3, 3);
    const double a[] = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    for (int k = 0; k < 9; k++) A[k] = a[k];
    std::printf("A =\n");
    A.print();

    // Handles share storage; copy() makes an independent block.
    Matrix alias(A), own = A.copy();
    alias(2, 2) = 5.0;
    std::printf("after alias(2,2)=5: A(2,2)=%g, copy(2,2)=%g, live blocks=%d\n", A(2, 2), own(2, 2),
                Matrix::acount);
    alias(2, 2) = 2.0;

    Matrix x(3, 1);
    x[0] = 1;
    x[1] = -2;
    x[2] = 3;
    Matrix b = A * x;
    std::printf("b = A*x = (%g, %g, %g)\n", b[0], b[1], b[2]);

    Matrix Ainv = A.inverse();
    Matrix xs = Ainv * b;
    std::printf("inverse(A)*b = (%.12f, %.12f, %.12f)\n", xs[0], xs[1], xs[2]);
    std::printf("det(A) = %g\n", A.det());
    //! [matrix-usage]

    Matrix V, E;
    A.eigSym(V, E, 0);
    std::printf("eigenvalues of A: %.6f %.6f %.6f\n", E[0], E[1], E[2]);

    Matrix U, S, W;
    A.svd(U, S, W);
    std::printf("singular values:  %.6f %.6f %.6f\n", S[0], S[1], S[2]);

    // Least squares: a line through four noisy points.
    Matrix M(4, 2), y(4, 1);
    const double t[] = {0, 1, 2, 3}, yt[] = {1.1, 2.9, 5.2, 6.8};
    for (int i = 0; i < 4; i++) {
        M(i, 0) = 1.0;
        M(i, 1) = t[i];
        y[i] = yt[i];
    }
    Matrix c = Matrix::linLeastSq(M, y);
    std::printf("least-squares line: y = %.4f + %.4f t\n", c[0], c[1]);
    return 0;
}
