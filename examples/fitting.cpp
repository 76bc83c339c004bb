// Fitting: a decay curve by Levenberg-Marquardt, then a line through points
// constrained to pass exactly through one of them.
#include <cmath>
#include <cstdio>

#include <vexo/matrix.h>

using vexo::Matrix;

namespace {

struct Samples {
    double t[10], y[10];
};

// Residuals of y = A exp(-k t) + c, and their Jacobian columns (dA, dk, dc).
int decay(void* p, int m, int, double const* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    Samples const* s = static_cast<Samples const*>(p);
    for (int i = 0; i < m; i++) {
        double e = std::exp(-x[1] * s->t[i]);
        if (iflag == 1) fvec[i] = x[0] * e + x[2] - s->y[i];
        if (iflag == 2) {
            fjac[i] = e;
            fjac[i + ldfjac] = -x[0] * s->t[i] * e;
            fjac[i + 2 * ldfjac] = 1.0;
        }
    }
    return 0;
}

}  // namespace

int main() {
    // Samples of 2.5 exp(-0.8 t) + 0.5 with a small deterministic wobble.
    Samples s;
    for (int i = 0; i < 10; i++) {
        s.t[i] = 0.4 * i;
        s.y[i] = 2.5 * std::exp(-0.8 * s.t[i]) + 0.5 + 0.01 * std::sin(3.0 * i);
    }
    Matrix x(3, 1), fvec(10, 1);
    x[0] = 1.0, x[1] = 0.1, x[2] = 0.0;
    int info = Matrix::lsqnonlin(decay, &s, x, fvec, 1e-12, 1e-12, 0.0, 200, nullptr, 100.0, 0);
    double ss = fvec.dot(fvec);
    std::printf("decay fit (info %d): A = %.4f, k = %.4f, c = %.4f, residual norm %.2e\n", info, x[0], x[1],
                x[2], std::sqrt(ss));

    // Line y = a + b t through (0, 1), (1, 2.2), (2, 2.9), (3, 4.1), forced
    // through the last point: C x = d with C = (1, 3), d = 4.1.
    const double t[] = {0, 1, 2, 3}, y[] = {1.0, 2.2, 2.9, 4.1};
    Matrix A(4, 2), b(4, 1), C(1, 2), d(1, 1);
    for (int i = 0; i < 4; i++) A(i, 0) = 1.0, A(i, 1) = t[i], b[i] = y[i];
    C[0] = 1.0, C[1] = 3.0, d[0] = 4.1;
    Matrix free = Matrix::linLeastSq(A, b), tied = Matrix::linLeastSq(A, b, C, d);
    std::printf("line, free:        y = %.4f + %.4f t (at t=3: %.4f)\n", free[0], free[1],
                free[0] + 3 * free[1]);
    std::printf("line, constrained: y = %.4f + %.4f t (at t=3: %.4f)\n", tied[0], tied[1],
                tied[0] + 3 * tied[1]);
    return 0;
}
