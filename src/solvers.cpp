// The standalone solvers: real roots of a cubic in closed form, tridiagonal
// systems.
#include <vexo/solvers.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace vexo {

// a x^3 + b x^2 + c x + d = 0 through the depressed cubic t^3 + f t + g = 0
// (x = t - b/(3a)): Cardano when one root is real, the trigonometric form when
// all three are.  The grouping of every expression is part of the result.
int cubic_roots(double a, double b, double c, double d, double& r1, double& r2, double& r3) {
    const double kSqrt3 = 1.7320508075688772;
    double f = ((3 * c) / a - (b * b) / (a * a)) / 3;
    double g = ((((2 * b) * b) * b) / ((a * a) * a) + ((-9 * b) * c) / (a * a) + (27 * d) / a) / 27;
    double h = ((f * f) * f) / 27 + (g * g) / 4;
    // Exact zeros: t^3 = 0, a triple root (the trigonometric form would divide 0/0).
    if (f == 0 && g == 0 && h == 0) {
        r1 = r2 = r3 = -std::cbrt(d / a);
        return 1;
    }
    if (h <= 0) {
        // i >= |g|/2, so g/(-2i) stays within [-1, 1].
        double i = std::sqrt((g * g) / 4 - h);
        double j = std::cbrt(i);
        double k = std::acos(g / (-2 * i));
        double m = std::cos(k / 3);
        double n = kSqrt3 * std::sin(k / 3);
        double p = b / (-3 * a);
        r1 = p + (j + j) * std::cos(k / 3);
        r2 = (m + n) * (-j) + p;
        r3 = (m - n) * (-j) + p;
        return 3;
    }
    if (h > 0) {
        double S = std::cbrt(g / (-2) + std::sqrt(h));
        double U = std::cbrt(g / (-2) - std::sqrt(h));
        r1 = b / (-3 * a) + (S + U);
        return 1;
    }
    // h is NaN: a == 0 or a NaN coefficient.
    return 0;
}

// Thomas algorithm: T = L U without pivoting, then L y = b and U x = y.
Matrix triDiagSolve(std::vector<Vec3<double> > const& A, Matrix const& b) {
    const int n = static_cast<int>(A.size());
    if (static_cast<long long>(b.m) * b.n < n)
        throw std::invalid_argument("triDiagSolve: b holds fewer values than A has rows");
    Matrix x(n, 1);
    if (n == 0) return x;
    std::vector<double> work(3 * static_cast<size_t>(n));
    double *beta = work.data(), *mu = beta + n, *y = mu + n, *xd = x.data;
    const Vec3<double>* a = A.data();
    const double* bd = b.data;
    beta[0] = a[0].y;
    for (int i = 1; i < n; i++) {
        mu[i] = a[i].x / beta[i - 1];
        beta[i] = a[i].y - a[i - 1].z * mu[i];
    }
    y[0] = bd[0];
    for (int i = 1; i < n; i++) y[i] = bd[i] - y[i - 1] * mu[i];
    xd[n - 1] = y[n - 1] / beta[n - 1];
    for (int i = n - 2; i >= 0; i--) xd[i] = (y[i] - xd[i + 1] * a[i].z) / beta[i];
    return x;
}

}  // namespace vexo
