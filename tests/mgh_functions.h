// The unconstrained least-squares test problems of Moré, Garbow and Hillstrom
// ("Testing unconstrained optimization software", ACM TOMS 7, 1981), as
// templated residual functors of one parameter block: each works for double
// and for the dual numbers of automatic differentiation, calls its math
// unqualified, and has the static sizes kN (parameters) and kM (residuals),
// its standard start and the minima the paper lists.  jacobian(x, J) fills
// the Jacobian derived by hand (row-major, kM x kN).
//
// The paper's f is the sum of squares, twice the cost ½Σr² a solver reports.
// The minima the paper gives to six digits are stored to the digits a
// separate Levenberg-Marquardt solve on the hand Jacobians gives (they agree
// with the paper's); one it reaches only at infinity, or that the standard
// start does not lead to, keeps the paper's digits and a tolerance to match.
#ifndef VEXO_TEST_MGH_FUNCTIONS_H
#define VEXO_TEST_MGH_FUNCTIONS_H

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mgh {

// A minimum of f = Σr²: its value, the relative tolerance its digits allow
// (an absolute one when f is 0), and the point when it is one known exactly.
struct Minimum {
    double f;
    double tol;
    // Left empty by value(), and by zero() when it is called without a point, so a check of the
    // location must first test for emptiness and compare f alone otherwise.
    std::vector<double> x;
};

// What a test needs to know about a problem besides its residuals.
struct Info {
    std::string name;
    // Copies of the functor's kN and kM as plain ints, so that problems of different types can sit
    // in one std::vector<Info>; start holds n entries.
    int n, m;
    std::vector<double> start;
    // Several entries mean that stopping at one of them is a legitimate end for a solver. The
    // listed points need not be the whole set of minimisers: Box3D, for one, reaches f = 0
    // elsewhere too.
    std::vector<Minimum> minima;
};

// Relative tolerances are measured against f, so a stored 124.36 leaves about 1.2e-4 of room.
constexpr double kTol = 1e-6;       // relative, for a minimum known to more digits than that
// A relative tolerance around 0 would accept nothing but an exact 0. As f is a sum of squares,
// 1e-10 here lets the residual vector have a norm of up to 1e-5.
constexpr double kZeroTol = 1e-10;  // absolute, for f = 0
constexpr double kPi = 3.141592653589793;

inline Minimum zero(std::vector<double> x = {}) { return Minimum{0.0, kZeroTol, std::move(x)}; }
// Stores no point, since such a minimum is recognised by its f; pass tol when f carries fewer
// digits than kTol needs.
inline Minimum value(double f, double tol = kTol) { return Minimum{f, tol, {}}; }

// Makes the arithmetic on indices floating-point: d(1) / d(11) is 0.0909, where 1 / 11 would be 0.
// It also means that T, which may be a dual number, is combined with double and not with int. A
// local variable called d would hide it.
inline double d(int i) { return static_cast<double>(i); }

// 1. Rosenbrock.
struct Rosenbrock {
    // Compile-time constants, so that they can serve as template arguments and array bounds;
    // info() hands the same two numbers on at run time.
    static constexpr int kN = 2, kM = 2;
    static Info info() { return {"Rosenbrock", kN, kM, {-1.2, 1.0}, {zero({1.0, 1.0})}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        // At the start (-1.2, 1), x1² is 1.44, so r = (-4.4, 2.2) and f = 19.36 + 4.84 = 24.2.
        r[0] = 10.0 * (x[1] - x[0] * x[0]);
        r[1] = 1.0 - x[0];
        // No functor here refuses a point: the result is true whatever x is, and a pole or an
        // overflow shows up as a non-finite residual instead.
        return true;
    }
    static void jacobian(double const* x, double* J) {
        // Row i holds the derivatives of r[i], so the entry for parameter j is J[i * kN + j]. This
        // layout must match the order in which operator() numbers its residuals.
        J[0] = -20.0 * x[0], J[1] = 10.0;
        J[2] = -1.0, J[3] = 0.0;
    }
};

// 2. Freudenstein and Roth.
struct FreudensteinRoth {
    static constexpr int kN = 2, kM = 2;
    static Info info() {
        // At (5, 4) both cubics cancel: -13 + 5 + 8 = 0 and -29 + 5 + 24 = 0. The second entry is
        // a local minimum with residuals left over, so a solver that ends there has not failed.
        return {"Freudenstein-Roth", kN, kM, {0.5, -2.0}, {zero({5.0, 4.0}), value(48.984253679240)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        r[0] = -13.0 + x[0] + ((5.0 - x[1]) * x[1] - 2.0) * x[1];
        r[1] = -29.0 + x[0] + ((x[1] + 1.0) * x[1] - 14.0) * x[1];
        return true;
    }
    static void jacobian(double const* x, double* J) {
        // The nested form expands to -x2³ + 5 x2² - 2 x2, whose derivative is -3 x2² + 10 x2 - 2.
        J[0] = 1.0, J[1] = x[1] * (10.0 - 3.0 * x[1]) - 2.0;
        J[2] = 1.0, J[3] = x[1] * (2.0 + 3.0 * x[1]) - 14.0;
    }
};

// 3. Powell badly scaled.
struct PowellBadlyScaled {
    static constexpr int kN = 2, kM = 2;
    // No point is given because the root is not a round number: it lies near (1.098e-5, 9.106).
    static Info info() { return {"Powell badly scaled", kN, kM, {0.0, 1.0}, {zero()}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        r[0] = 1e4 * x[0] * x[1] - 1.0;
        // With the using declaration, the unqualified call picks std::exp for double and, through
        // argument-dependent lookup, the overload that belongs to a dual type. Writing std::exp
        // here would shut the dual numbers out.
        r[1] = exp(-x[0]) + exp(-x[1]) - 1.0001;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        // The bad scaling shows in this row: near the root its entries are about 9.1e4 and 0.11,
        // so a step that is tiny for x2 is enormous for x1.
        J[0] = 1e4 * x[1], J[1] = 1e4 * x[0];
        J[2] = -std::exp(-x[0]), J[3] = -std::exp(-x[1]);
    }
};

// 4. Brown badly scaled.
struct BrownBadlyScaled {
    static constexpr int kN = 2, kM = 3;
    static Info info() { return {"Brown badly scaled", kN, kM, {1.0, 1.0}, {zero({1e6, 2e-6})}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        // The first two residuals pin the parameters at magnitudes twelve orders apart, and the
        // third asks for their product, 1e6 * 2e-6 = 2. From the start (1, 1), r[0] is -999999 and
        // swamps the other two.
        r[0] = x[0] - 1e6;
        r[1] = x[1] - 2e-6;
        r[2] = x[0] * x[1] - 2.0;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        J[0] = 1.0, J[1] = 0.0;
        J[2] = 0.0, J[3] = 1.0;
        J[4] = x[1], J[5] = x[0];
    }
};

// 5. Beale.
struct Beale {
    static constexpr int kN = 2, kM = 3;
    static Info info() { return {"Beale", kN, kM, {1.0, 1.0}, {zero({3.0, 0.5})}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        static constexpr double y[3] = {1.5, 2.25, 2.625};
        T p = x[1];
        for (int i = 0; i < 3; i++) {
            // p is x2 to the power i + 1 when it is used, and is advanced afterwards. At (3, 0.5)
            // the model gives 3 * 0.5 = 1.5, 3 * 0.75 = 2.25 and 3 * 0.875 = 2.625, which are the
            // three y.
            r[i] = y[i] - x[0] * (1.0 - p);
            p = p * x[1];
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        double p = x[1], dp = 1.0;  // x2^i and its derivative
        for (int i = 0; i < 3; i++) {
            J[2 * i] = p - 1.0;
            J[2 * i + 1] = x[0] * dp;
            // The product rule for p * x2 needs the old p, so dp must be advanced before p. With
            // x2 = 0.5, dp goes from 1 to 1 * 0.5 + 0.5 = 1, which is 2 * x2, the derivative of
            // x2².
            dp = dp * x[1] + p;
            p = p * x[1];
        }
    }
};

// 6. Jennrich and Sampson, m = 10.
struct JennrichSampson {
    static constexpr int kN = 2, kM = 10;
    static Info info() { return {"Jennrich-Sampson", kN, kM, {0.3, 0.4}, {value(124.36218235561)}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        // The two exponentials enter symmetrically and cannot match 2 + 2i for all ten i at once,
        // so f stays far from 0 at the minimum. At the start the last residual is already 22 - e³
        // - e⁴, about -52.7.
        for (int i = 1; i <= kM; i++) r[i - 1] = 2.0 + 2.0 * d(i) - (exp(d(i) * x[0]) + exp(d(i) * x[1]));
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            // When x1 equals x2 the two columns are identical and J has rank 1, so a solver needs
            // damping or a rank-aware factorisation there.
            J[2 * (i - 1)] = -d(i) * std::exp(d(i) * x[0]);
            J[2 * (i - 1) + 1] = -d(i) * std::exp(d(i) * x[1]);
        }
    }
};

// 7. Helical valley.  theta takes the paper's branch (+1/2 for x1 < 0), not
// atan2's, and MINPACK's value ±1/4 on x1 = 0.
struct HelicalValley {
    static constexpr int kN = 3, kM = 3;
    static Info info() { return {"helical valley", kN, kM, {-1.0, 0.0, 0.0}, {zero({1.0, 0.0, 0.0})}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::atan;
        using std::sqrt;
        // The test for x1 = 0 comes first because the quotient would divide by zero. The constant
        // is wrapped in T so that both arms of the conditional have the same type.
        T theta = x[0] == 0.0 ? T(x[1] < 0.0 ? -0.25 : 0.25) : atan(x[1] / x[0]) / (2.0 * kPi);
        // atan covers a half turn only, so the left half-plane is moved on by half a turn. Across
        // x1 = 0 theta is then continuous for x2 > 0 (1/4 from both sides) but jumps from -1/4 to
        // 3/4 for x2 < 0. At the start (-1, 0, 0) theta is 1/2 and r[0] is -50.
        if (x[0] < 0.0) theta = theta + 0.5;
        r[0] = 10.0 * (x[2] - 10.0 * theta);
        r[1] = 10.0 * (sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
        r[2] = x[2];
        return true;
    }
    static void jacobian(double const* x, double* J) {
        const double s = x[0] * x[0] + x[1] * x[1], q = std::sqrt(s);
        // The half turn added to theta is a constant, so one formula serves both half-planes. At
        // x1 = x2 = 0, s is 0 and the divisions below have no finite result; callers must keep
        // away from that axis.
        const double c = 100.0 / (2.0 * kPi * s);
        J[0] = c * x[1], J[1] = -c * x[0], J[2] = 10.0;
        J[3] = 10.0 * x[0] / q, J[4] = 10.0 * x[1] / q, J[5] = 0.0;
        J[6] = 0.0, J[7] = 0.0, J[8] = 1.0;
    }
};

// 8. Bard.  The second minimum lies at (0.8406, -inf, -inf), where the model
// is its constant x1: the variance of y about its mean.
struct Bard {
    static constexpr int kN = 3, kM = 15;
    static constexpr double y[15] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                                     0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
    static double at_infinity() {
        // Σ(y - mean)² is computed as Σy² - (Σy)² / 15, a sum that is not divided by the count.
        // Here Σy = 12.61, so the mean is 0.8407, and Σy² = 28.0295, which gives 28.0295 - 10.6008
        // = 17.4287.
        double s = 0.0, s2 = 0.0;
        for (double v : y) s += v, s2 += v * v;
        return s2 - s * s / 15.0;
    }
    static Info info() {
        // The second value comes from a closed formula and is good to rounding, hence the tighter
        // 1e-9. It can only be approached, since the denominators have to grow without bound for
        // the fraction to vanish.
        return {"Bard", kN, kM, {1.0, 1.0, 1.0}, {value(8.2148773065790e-3), value(at_infinity(), 1e-9)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int i = 1; i <= kM; i++) {
            // u runs up from 1 to 15 while v runs down from 15 to 1, and w is the smaller: i = 3
            // gives (3, 13, 3) and i = 12 gives (12, 4, 4). Up to i = 8 w equals u, after that v.
            const double u = d(i), v = d(16 - i), w = u < v ? u : v;
            r[i - 1] = y[i - 1] - (x[0] + u / (v * x[1] + w * x[2]));
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            const double u = d(i), v = d(16 - i), w = u < v ? u : v;
            // The fraction is subtracted twice over, once by the residual and once by
            // differentiating 1 / den, so the entries for x2 and x3 come out positive.
            const double den = v * x[1] + w * x[2], q = u / (den * den);
            J[3 * (i - 1)] = -1.0, J[3 * (i - 1) + 1] = q * v, J[3 * (i - 1) + 2] = q * w;
        }
    }
};

// 9. Gaussian.
struct Gaussian {
    static constexpr int kN = 3, kM = 15;
    static constexpr double y[15] = {0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
                                     0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009};
    static Info info() { return {"Gaussian", kN, kM, {0.4, 1.0, 0.0}, {value(1.1279327696187e-8)}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        for (int i = 1; i <= kM; i++) {
            // t steps from 3.5 at i = 1 down to -3.5 at i = 15 and is 0 at i = 8, the centre of
            // the symmetric data. With the start's x1 = 0.4 that middle residual is 0.4 - 0.3989 =
            // 0.0011, so the start is already close.
            const double t = (8.0 - d(i)) / 2.0;
            const T e = t - x[2];
            r[i - 1] = x[0] * exp(-x[1] * e * e / 2.0) - y[i - 1];
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            const double t = (8.0 - d(i)) / 2.0, e = t - x[2], g = std::exp(-x[1] * e * e / 2.0);
            double* row = J + 3 * (i - 1);
            // The inner derivative of e with respect to x3 is -1, which cancels the minus sign of
            // the exponent and leaves the last entry positive in e.
            row[0] = g, row[1] = -x[0] * g * e * e / 2.0, row[2] = x[0] * g * x[1] * e;
        }
    }
};

// 10. Meyer.
struct Meyer {
    static constexpr int kN = 3, kM = 16;
    static constexpr double y[16] = {34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744,
                                     8261,  7030,  6005,  5147,  4427,  3820,  3307,  2872};
    static Info info() { return {"Meyer", kN, kM, {0.02, 4000.0, 250.0}, {value(87.945855170)}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        // The abscissa 45 + 5i runs from 50 to 125 and is summed in double before x3 joins. At the
        // start, i = 1 gives 0.02 * exp(4000 / 300), about 12350 against 34780: the residuals
        // begin in the tens of thousands, while f ends near 88.
        for (int i = 1; i <= kM; i++) r[i - 1] = x[0] * exp(x[1] / ((45.0 + 5.0 * d(i)) + x[2])) - y[i - 1];
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            // den must not reach 0, which happens for x3 between -125 and -50 at multiples of 5.
            // Dividing x2 by a small den also makes the exponential overflow.
            const double den = 45.0 + 5.0 * d(i) + x[2], e = std::exp(x[1] / den);
            double* row = J + 3 * (i - 1);
            row[0] = e, row[1] = x[0] * e / den, row[2] = -x[0] * e * x[1] / (den * den);
        }
    }
};

// 11. Gulf research and development, m = 99.
struct Gulf {
    static constexpr int kN = 3, kM = 99;
    static Info info() { return {"Gulf", kN, kM, {5.0, 2.5, 0.15}, {zero({50.0, 25.0, 1.5})}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::abs;
        using std::exp;
        using std::log;
        for (int i = 1; i <= kM; i++) {
            const double t = d(i) / 100.0;
            // t stays within 0.01 and 0.99, so the logarithm is negative and the base of the
            // fractional power positive. For t = 0.01 the base is 230.26 and yi about 62.57. At t
            // = 1 yi would be exactly 25, the solution's x2, and the logarithm of |yi - x2| would
            // diverge; m = 99 stops short of that.
            const double yi = 25.0 + std::pow(-50.0 * std::log(t), 2.0 / 3.0);
            // |y - x2|^x3 through exp and log, which the dual numbers have.
            r[i - 1] = exp(-exp(x[2] * log(abs(yi - x[1]))) / x[0]) - t;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            const double t = d(i) / 100.0;
            const double yi = 25.0 + std::pow(-50.0 * std::log(t), 2.0 / 3.0);
            const double a = std::fabs(yi - x[1]), q = std::pow(a, x[2]), e = std::exp(-q / x[0]);
            // |yi - x2| falls as x2 rises when yi > x2. That minus and the one in the exponent
            // cancel, so the x2 entry carries sign itself and not its negative.
            const double sign = yi - x[1] < 0.0 ? -1.0 : 1.0;
            double* row = J + 3 * (i - 1);
            row[0] = e * q / (x[0] * x[0]);
            row[1] = e / x[0] * x[2] * std::pow(a, x[2] - 1.0) * sign;
            // Needs a > 0: if x2 hits a yi exactly, q * log(a) is 0 times minus infinity, a NaN
            // for x3 > 0.
            row[2] = -e / x[0] * q * std::log(a);
        }
    }
};

// 12. Box three-dimensional, m = 10.
struct Box3D {
    static constexpr int kN = 3, kM = 10;
    static Info info() {
        // Swapping the two exponentials and negating x3 leaves the residuals at 0, hence two
        // points. Wherever x1 equals x2 and x3 is 0 the residuals vanish as well, so reaching f =
        // 0 does not imply having reached a listed point.
        return {"Box 3-D", kN, kM, {0.0, 10.0, 20.0}, {zero({1.0, 10.0, 1.0}), zero({10.0, 1.0, -1.0})}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        for (int i = 1; i <= kM; i++) {
            const double t = 0.1 * d(i);
            // The last two exponentials depend on t alone and are plain doubles, so they are
            // called as std::exp; the first two take T and have to stay unqualified.
            r[i - 1] = exp(-t * x[0]) - exp(-t * x[1]) - x[2] * (std::exp(-t) - std::exp(-10.0 * t));
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            const double t = 0.1 * d(i);
            double* row = J + 3 * (i - 1);
            row[0] = -t * std::exp(-t * x[0]), row[1] = t * std::exp(-t * x[1]);
            row[2] = -(std::exp(-t) - std::exp(-10.0 * t));
        }
    }
};

// 13. Powell singular (and 22, its extension, for N a multiple of 4).
template <int N>
struct PowellSingularN {
    // The loops below step by four and read up to x[k + 3], so another N would run past the end of
    // x.
    static_assert(N % 4 == 0, "four parameters per group");
    static constexpr int kN = N, kM = N;
    static Info info() {
        std::vector<double> s;
        for (int k = 0; k < N / 4; k++) s.insert(s.end(), {3.0, -1.0, 0.0, 1.0});
        return {N == 4 ? std::string("Powell singular") : "extended Powell n=" + std::to_string(N),
                kN,
                kM,
                s,
                {zero(std::vector<double>(N, 0.0))}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int k = 0; k < N; k += 4) {
            // For the start group (3, -1, 0, 1), a = -1 and b = 2, which gives residuals -7,
            // -2.236, 1 and 12.649, and 215 as the group's share of f.
            const T a = x[k + 1] - 2.0 * x[k + 2], b = x[k] - x[k + 3];
            r[k] = x[k] + 10.0 * x[k + 1];
            r[k + 1] = std::sqrt(5.0) * (x[k + 2] - x[k + 3]);
            // The last two residuals of a group are squares, so their rows of J vanish at the
            // solution, where a = b = 0. J then has rank 2 per group and Gauss-Newton steps lose
            // their fast convergence.
            r[k + 2] = a * a;
            r[k + 3] = std::sqrt(10.0) * b * b;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < N * N; k++) J[k] = 0.0;
        for (int k = 0; k < N; k += 4) {
            const double a = x[k + 1] - 2.0 * x[k + 2], b = x[k] - x[k + 3];
            // r0 points at the group's first row and the other three follow at multiples of N. For
            // N = 12 and k = 4 it is J + 48, and r0[N + k + 2] is J[66]: row 5, column 6.
            double* r0 = J + k * N;
            r0[k] = 1.0, r0[k + 1] = 10.0;
            r0[N + k + 2] = std::sqrt(5.0), r0[N + k + 3] = -std::sqrt(5.0);
            r0[2 * N + k + 1] = 2.0 * a, r0[2 * N + k + 2] = -4.0 * a;
            r0[3 * N + k] = 2.0 * std::sqrt(10.0) * b, r0[3 * N + k + 3] = -2.0 * std::sqrt(10.0) * b;
        }
    }
};

// 14. Wood.
struct Wood {
    static constexpr int kN = 4, kM = 6;
    static Info info() { return {"Wood", kN, kM, {-3.0, -1.0, -3.0, -1.0}, {zero({1.0, 1.0, 1.0, 1.0})}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        // The square roots are weights that squaring turns into factors of f: 90 for r[2], 10 for
        // r[4] and 1/10 for r[5]. At (1, 1, 1, 1) the six residuals are 0.
        r[0] = 10.0 * (x[1] - x[0] * x[0]);
        r[1] = 1.0 - x[0];
        r[2] = std::sqrt(90.0) * (x[3] - x[2] * x[2]);
        r[3] = 1.0 - x[2];
        r[4] = std::sqrt(10.0) * (x[1] + x[3] - 2.0);
        r[5] = (x[1] - x[3]) / std::sqrt(10.0);
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < kM * kN; k++) J[k] = 0.0;
        // Flat indices are row * 4 + column, so J[10] is row 2, column 2 and J[17] is row 4,
        // column 1. Entries that are not assigned below rely on the zero fill above.
        J[0] = -20.0 * x[0], J[1] = 10.0;
        J[4] = -1.0;
        J[10] = -2.0 * std::sqrt(90.0) * x[2], J[11] = std::sqrt(90.0);
        J[14] = -1.0;
        J[17] = std::sqrt(10.0), J[19] = std::sqrt(10.0);
        J[21] = 1.0 / std::sqrt(10.0), J[23] = -1.0 / std::sqrt(10.0);
    }
};

// 15. Kowalik and Osborne.  The second minimum lies at infinity.
struct KowalikOsborne {
    static constexpr int kN = 4, kM = 11;
    static constexpr double y[11] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                                     0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
    static constexpr double u[11] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625};
    // The second value keeps six digits. Half a unit in the last of them is 5e-9, a relative
    // 4.9e-6, which is why its tolerance is 1e-5 and not kTol.
    static Info info() {
        return {"Kowalik-Osborne",
                kN,
                kM,
                {0.25, 0.39, 0.415, 0.39},
                {value(3.0750560384924e-4), value(1.02734e-3, 1e-5)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int i = 0; i < kM; i++)
            r[i] = y[i] - x[0] * (u[i] * u[i] + u[i] * x[1]) / (u[i] * u[i] + u[i] * x[2] + x[3]);
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 0; i < kM; i++) {
            // num and den are the same two quadratics in u[i] as in operator(). den multiplies
            // into every derivative as a divisor, squared for x3 and x4, so the parameters must
            // not bring it to 0.
            const double num = u[i] * u[i] + u[i] * x[1], den = u[i] * u[i] + u[i] * x[2] + x[3];
            double* row = J + 4 * i;
            row[0] = -num / den, row[1] = -x[0] * u[i] / den;
            row[2] = x[0] * num * u[i] / (den * den), row[3] = x[0] * num / (den * den);
        }
    }
};

// 16. Brown and Dennis, m = 20.
struct BrownDennis {
    static constexpr int kN = 4, kM = 20;
    static Info info() { return {"Brown-Dennis", kN, kM, {25.0, 5.0, -5.0, -1.0}, {value(85822.201626357)}}; }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int i = 1; i <= kM; i++) {
            const double t = d(i) / 5.0;
            // exp, sin and cos are taken of t, a double, so the std:: forms work for a dual T too:
            // x enters a and b linearly.
            const T a = x[0] + t * x[1] - std::exp(t), b = x[2] + x[3] * std::sin(t) - std::cos(t);
            // The residual is itself a sum of squares, so it cannot be negative and f is quartic
            // in x. At the start the first one is 24.78² + 6.18², about 652.
            r[i - 1] = a * a + b * b;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            const double t = d(i) / 5.0;
            const double a = x[0] + t * x[1] - std::exp(t), b = x[2] + x[3] * std::sin(t) - std::cos(t);
            double* row = J + 4 * (i - 1);
            // By the chain rule the entries scale with a and b, so a row disappears where its
            // residual is 0.
            row[0] = 2.0 * a, row[1] = 2.0 * a * t, row[2] = 2.0 * b, row[3] = 2.0 * b * std::sin(t);
        }
    }
};

// 17. Osborne 1.
struct Osborne1 {
    static constexpr int kN = 5, kM = 33;
    static constexpr double y[33] = {0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818,
                                     0.784, 0.751, 0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558,
                                     0.538, 0.522, 0.506, 0.490, 0.478, 0.467, 0.457, 0.448, 0.438,
                                     0.431, 0.424, 0.420, 0.414, 0.411, 0.406};
    static Info info() {
        return {"Osborne 1", kN, kM, {0.5, 1.5, -1.0, 0.01, 0.02}, {value(5.4648946974827e-5)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        for (int i = 0; i < kM; i++) {
            // t runs from 0 to 320. At t = 0 both exponentials are 1, so the first residual is
            // y[0] - (x1 + x2 + x3), -0.156 at the start, and does not depend on the two decay
            // rates.
            const double t = 10.0 * d(i);
            // Exchanging the pairs (x2, x4) and (x3, x5) leaves the model unchanged, so a fit may
            // return the two terms in either order.
            r[i] = y[i] - (x[0] + x[1] * exp(-t * x[3]) + x[2] * exp(-t * x[4]));
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 0; i < kM; i++) {
            const double t = 10.0 * d(i), e4 = std::exp(-t * x[3]), e5 = std::exp(-t * x[4]);
            double* row = J + 5 * i;
            row[0] = -1.0, row[1] = -e4, row[2] = -e5, row[3] = t * x[1] * e4, row[4] = t * x[2] * e5;
        }
    }
};

// 18. Biggs EXP6, m = 13.
struct BiggsExp6 {
    static constexpr int kN = 6, kM = 13;
    static Info info() {
        // The data are made from the first point, hence f = 0 there. The terms for (x1, x3) and
        // (x5, x6) are interchangeable, so (4, 10, 3, 5, 1, 1) is a root as well, and a solver may
        // end there instead.
        return {"Biggs EXP6",
                kN,
                kM,
                {1.0, 2.0, 1.0, 1.0, 1.0, 1.0},
                {zero({1.0, 10.0, 1.0, 5.0, 4.0, 3.0}), value(5.65565e-3, 1e-5)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        for (int i = 1; i <= kM; i++) {
            const double t = 0.1 * d(i);
            const double yi = std::exp(-t) - 5.0 * std::exp(-10.0 * t) + 3.0 * std::exp(-4.0 * t);
            // The middle term is subtracted, unlike the other two, so in the Jacobian the signs of
            // its two entries are reversed.
            r[i - 1] = x[2] * exp(-t * x[0]) - x[3] * exp(-t * x[1]) + x[5] * exp(-t * x[4]) - yi;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 1; i <= kM; i++) {
            const double t = 0.1 * d(i);
            const double e0 = std::exp(-t * x[0]), e1 = std::exp(-t * x[1]), e4 = std::exp(-t * x[4]);
            double* row = J + 6 * (i - 1);
            row[0] = -t * x[2] * e0, row[1] = t * x[3] * e1, row[2] = e0;
            row[3] = -e1, row[4] = -t * x[5] * e4, row[5] = e4;
        }
    }
};

// 19. Osborne 2.
struct Osborne2 {
    static constexpr int kN = 11, kM = 65;
    static constexpr double y[65] = {
        1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786, 0.725, 0.746, 0.679, 0.608,
        0.655, 0.616, 0.606, 0.602, 0.626, 0.651, 0.724, 0.649, 0.649, 0.694, 0.644, 0.624, 0.661,
        0.612, 0.558, 0.533, 0.495, 0.500, 0.423, 0.395, 0.375, 0.372, 0.391, 0.396, 0.405, 0.428,
        0.429, 0.523, 0.562, 0.607, 0.653, 0.672, 0.708, 0.633, 0.668, 0.645, 0.632, 0.591, 0.559,
        0.597, 0.625, 0.739, 0.710, 0.729, 0.720, 0.636, 0.581, 0.428, 0.292, 0.162, 0.098, 0.054};
    static Info info() {
        return {"Osborne 2",
                kN,
                kM,
                {1.3, 0.65, 0.65, 0.7, 0.6, 3.0, 5.0, 7.0, 2.0, 4.5, 5.5},
                {value(4.0137736293548e-2)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        for (int i = 0; i < kM; i++) {
            const double t = d(i) / 10.0;
            // The model is a decaying exponential plus three Gaussian bumps. x[1..3] are their
            // amplitudes, x[5..7] the factors in their exponents and x[8..10] their centres; x[0]
            // and x[4] belong to the exponential.
            const T a = t - x[8], b = t - x[9], c = t - x[10];
            r[i] = y[i] - (x[0] * exp(-t * x[4]) + x[1] * exp(-a * a * x[5]) + x[2] * exp(-b * b * x[6]) +
                           x[3] * exp(-c * c * x[7]));
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 0; i < kM; i++) {
            const double t = d(i) / 10.0, e0 = std::exp(-t * x[4]);
            double* row = J + 11 * i;
            row[0] = -e0, row[4] = t * x[0] * e0;
            // Bump k uses parameters k, 4 + k and 7 + k, so k = 1 touches columns 1, 5 and 8.
            // Together with columns 0 and 4 above, the loop fills the whole row, and no zero fill
            // is needed.
            for (int k = 1; k <= 3; k++) {
                const double a = t - x[7 + k], e = std::exp(-a * a * x[4 + k]);
                row[k] = -e;
                row[4 + k] = x[k] * e * a * a;
                // The centre enters through a = t - centre, whose derivative of -1 cancels the
                // minus of the exponent; the remaining minus is that of the model within the
                // residual.
                row[7 + k] = -2.0 * x[k] * e * a * x[4 + k];
            }
        }
    }
};

// 20. Watson, m = 31.
template <int N>
struct Watson {
    static constexpr int kN = N, kM = 31;
    static Info info() {
        // The last arm catches whatever N is neither 6 nor 9 but holds the minimum for 12, so a
        // new size needs a value of its own here.
        const double f = N == 6 ? 2.2876700535524e-3 : N == 9 ? 1.3997601380973e-6 : 4.7223811039880e-10;
        return {"Watson n=" + std::to_string(N), kN, kM, std::vector<double>(N, 0.0), {value(f)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int i = 1; i <= 29; i++) {
            const double t = d(i) / 29.0;
            T s1 = T(0.0), s2 = x[0];
            double p = 1.0;  // t^(j-1)
            // s2 collects the polynomial Σ x[j] t^j and s1 its derivative in t. p is therefore
            // used as t^(j-1) for s1, multiplied by t, and then used for s2: for j = 2 the terms
            // are 2t x[2] and t² x[2]. Swapping these steps would shift the powers.
            for (int j = 1; j < N; j++) {
                s1 = s1 + (d(j) * p) * x[j];
                p *= t;
                s2 = s2 + p * x[j];
            }
            r[i - 1] = s1 - s2 * s2 - 1.0;
        }
        // Two further residuals follow the 29 sampled ones. At the zero start r[29] is 0 and the
        // other thirty are -1, so f = 30.
        r[29] = x[0];
        r[30] = x[1] - x[0] * x[0] - 1.0;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < kM * kN; k++) J[k] = 0.0;
        for (int i = 1; i <= 29; i++) {
            const double t = d(i) / 29.0;
            double s2 = x[0], p = 1.0;
            // Each entry of the row contains the complete s2, so it is summed in a pass of its own
            // before the row is filled, and p starts again from 1 afterwards.
            for (int j = 1; j < N; j++) p *= t, s2 += p * x[j];
            double* row = J + N * (i - 1);
            p = 1.0;  // t^(j-1)
            row[0] = -2.0 * s2;
            for (int j = 1; j < N; j++) {
                row[j] = d(j) * p;
                p *= t;
                // The subtraction needs t^j while the assignment before it needs t^(j-1), so p is
                // advanced between the two.
                row[j] -= 2.0 * s2 * p;
            }
        }
        J[29 * N] = 1.0;
        J[30 * N] = -2.0 * x[0], J[30 * N + 1] = 1.0;
    }
};

// 21. Extended Rosenbrock.
template <int N>
struct ExtendedRosenbrock {
    static_assert(N % 2 == 0, "two parameters per group");
    static constexpr int kN = N, kM = N;
    static Info info() {
        std::vector<double> s;
        // The problem is N / 2 independent copies of Rosenbrock's, from the same start: for N =
        // 10, f begins at 5 * 24.2 = 121.
        for (int k = 0; k < N / 2; k++) s.insert(s.end(), {-1.2, 1.0});
        return {"extended Rosenbrock n=" + std::to_string(N), kN, kM, s, {zero(std::vector<double>(N, 1.0))}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int k = 0; k < N; k += 2) {
            r[k] = 10.0 * (x[k + 1] - x[k] * x[k]);
            r[k + 1] = 1.0 - x[k];
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < N * N; k++) J[k] = 0.0;
        for (int k = 0; k < N; k += 2) {
            // Residuals and parameters are numbered alike, so the pair starting at k fills a 2 x 2
            // block on the diagonal; the block's last entry stays 0 from the fill.
            J[k * N + k] = -20.0 * x[k], J[k * N + k + 1] = 10.0;
            J[(k + 1) * N + k] = -1.0;
        }
    }
};

// 23. Penalty I, m = n + 1.
template <int N>
struct PenaltyI {
    static constexpr int kN = N, kM = N + 1;
    static Info info() {
        std::vector<double> s;
        for (int j = 1; j <= N; j++) s.push_back(d(j));
        // The stored minima are those for n = 4 and n = 10, and any N other than 4 is given the
        // latter.
        return {"Penalty I n=" + std::to_string(N),
                kN,
                kM,
                s,
                {value(N == 4 ? 2.2499775008999e-5 : 7.0876514670904e-5)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        const double a = std::sqrt(1e-5);
        T s = T(0.0);
        for (int i = 0; i < N; i++) {
            // The two demands conflict: these terms pull the parameters to 1, while r[N] wants Σx²
            // = 1/4. The weight 1e-5 on the first lets the second nearly win, and f stays above 0.
            // For N = 4 the start (1, 2, 3, 4) gives r[N] = 29.75.
            r[i] = a * (x[i] - 1.0);
            s = s + x[i] * x[i];
        }
        r[N] = s - 0.25;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < kM * kN; k++) J[k] = 0.0;
        // The diagonal fills the first N rows and the final row, at offset N * N, takes the
        // gradient of Σx².
        for (int i = 0; i < N; i++) J[i * N + i] = std::sqrt(1e-5), J[N * N + i] = 2.0 * x[i];
    }
};

// 24. Penalty II, m = 2n.
template <int N>
struct PenaltyII {
    static constexpr int kN = N, kM = 2 * N;
    static Info info() {
        // As in PenaltyI, sizes other than 4 receive the value for n = 10.
        return {"Penalty II n=" + std::to_string(N),
                kN,
                kM,
                std::vector<double>(N, 0.5),
                {value(N == 4 ? 9.3762930073554e-6 : 2.9366053745675e-4)}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::exp;
        const double a = std::sqrt(1e-5);
        r[0] = x[0] - 0.2;
        // i counts residuals from 1, so r[i - 1] couples x[i - 1] with its predecessor and fills
        // rows 1 to N - 1. Row 0 is set apart because it has no predecessor.
        for (int i = 2; i <= N; i++) {
            const double yi = std::exp(d(i) / 10.0) + std::exp(d(i - 1) / 10.0);
            r[i - 1] = a * (exp(x[i - 1] / 10.0) + exp(x[i - 2] / 10.0) - yi);
        }
        // Rows N to 2N - 2 hold parameters 1 to N - 1: for N = 4, i = 5, 6, 7 write r[4..6] from
        // x[1..3]. x[0] is left out, as r[0] already ties it to 0.2.
        for (int i = N + 1; i < 2 * N; i++) r[i - 1] = a * (exp(x[i - N] / 10.0) - std::exp(-0.1));
        T s = T(0.0);
        // The weights fall from N to 1. For N = 4 at the start of 0.5 the sum is (4 + 3 + 2 + 1) *
        // 0.25 = 2.5, so the last residual is 1.5.
        for (int j = 1; j <= N; j++) s = s + d(N - j + 1) * x[j - 1] * x[j - 1];
        r[2 * N - 1] = s - 1.0;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        const double a = std::sqrt(1e-5);
        for (int k = 0; k < kM * kN; k++) J[k] = 0.0;
        J[0] = 1.0;
        for (int i = 2; i <= N; i++) {
            // The trailing division by 10 is the inner derivative of x / 10. Row i - 1 has two
            // neighbouring entries, one per parameter that its residual couples.
            J[(i - 1) * N + i - 1] = a * std::exp(x[i - 1] / 10.0) / 10.0;
            J[(i - 1) * N + i - 2] = a * std::exp(x[i - 2] / 10.0) / 10.0;
        }
        for (int i = N + 1; i < 2 * N; i++) J[(i - 1) * N + i - N] = a * std::exp(x[i - N] / 10.0) / 10.0;
        for (int j = 1; j <= N; j++) J[(2 * N - 1) * N + j - 1] = 2.0 * d(N - j + 1) * x[j - 1];
    }
};

// 25. Variably dimensioned, m = n + 2.
template <int N>
struct VariablyDimensioned {
    static constexpr int kN = N, kM = N + 2;
    static Info info() {
        std::vector<double> s;
        // For N = 10 the start is 0.9, 0.8, ..., 0, and the deviation from the solution grows with
        // j.
        for (int j = 1; j <= N; j++) s.push_back(1.0 - d(j) / d(N));
        return {
            "variably dimensioned n=" + std::to_string(N), kN, kM, s, {zero(std::vector<double>(N, 1.0))}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        T s = T(0.0);
        for (int j = 0; j < N; j++) {
            r[j] = x[j] - 1.0;
            s = s + d(j + 1) * (x[j] - 1.0);
        }
        r[N] = s;
        // Squaring s makes f quartic along one direction. At the start for N = 10, s = -38.5 and
        // this residual is 1482.25, which dominates f at about 2.2e6.
        r[N + 1] = s * s;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        double s = 0.0;
        // The last row needs the finished s, as its entries are 2 s (j + 1), so the sum has to be
        // complete before that row is written.
        for (int j = 0; j < N; j++) s += d(j + 1) * (x[j] - 1.0);
        for (int k = 0; k < kM * kN; k++) J[k] = 0.0;
        for (int j = 0; j < N; j++) {
            J[j * N + j] = 1.0;
            J[N * N + j] = d(j + 1);
            J[(N + 1) * N + j] = 2.0 * s * d(j + 1);
        }
    }
};

// 26. Trigonometric.  For n = 10 the standard start leads Levenberg-Marquardt
// to a local minimum, 2.79506e-5, which the paper does not list.
template <int N>
struct Trigonometric {
    static constexpr int kN = N, kM = N;
    static Info info() {
        std::vector<Minimum> minima{zero()};
        // Added for this size alone, so that other sizes are still held to f = 0.
        if (N == 10) minima.push_back(value(2.7950561218793e-5));
        return {"trigonometric n=" + std::to_string(N), kN, kM, std::vector<double>(N, 1.0 / d(N)), minima};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        using std::cos;
        using std::sin;
        T s = T(0.0);
        for (int j = 0; j < N; j++) s = s + cos(x[j]);
        // The sum of cosines is shared by the residuals, so it is formed once beforehand. At x = 0
        // it equals N and the remaining terms vanish, which makes the origin a root.
        for (int i = 1; i <= N; i++) r[i - 1] = (d(N) - s) + d(i) * (1.0 - cos(x[i - 1])) - sin(x[i - 1]);
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 0; i < N; i++) {
            // The shared sum contributes sin(x[j]) to column j of every row. The diagonal's own
            // terms are added on top with +=, so they must come after this fill.
            for (int j = 0; j < N; j++) J[i * N + j] = std::sin(x[j]);
            J[i * N + i] += d(i + 1) * std::sin(x[i]) - std::cos(x[i]);
        }
    }
};

// 27. Brown almost-linear.
template <int N>
struct BrownAlmostLinear {
    static constexpr int kN = N, kM = N;
    static Info info() {
        std::vector<double> other(N, 0.0);
        // With (0, ..., 0, N + 1) the linear residuals are 0, since the sum is N + 1, while the
        // product is 0 and leaves r[N - 1] = -1; this is the second minimum, with f = 1.
        other[N - 1] = d(N + 1);
        return {"Brown almost-linear n=" + std::to_string(N),
                kN,
                kM,
                std::vector<double>(N, 0.5),
                {zero(std::vector<double>(N, 1.0)), Minimum{1.0, kTol, other}}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        T s = T(0.0), p = T(1.0);
        for (int j = 0; j < N; j++) s = s + x[j], p = p * x[j];
        // At the start for N = 10 these are 0.5 + 5 - 11 = -5.5. The last residual is set apart
        // because it is the one nonlinear equation.
        for (int i = 0; i < N - 1; i++) r[i] = x[i] + s - d(N + 1);
        r[N - 1] = p - 1.0;
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int i = 0; i < N - 1; i++) {
            for (int j = 0; j < N; j++) J[i * N + j] = 1.0;
            J[i * N + i] = 2.0;
        }
        // The product of the other parameters is formed anew for each j. Dividing the full product
        // by x[j] would be cheaper but breaks when a parameter is 0, as at the second minimum.
        for (int j = 0; j < N; j++) {
            double p = 1.0;
            for (int k = 0; k < N; k++)
                if (k != j) p *= x[k];
            J[(N - 1) * N + j] = p;
        }
    }
};

// The start of the two discrete problems: t_j (t_j - 1), h = 1/(n+1).
template <int N>
std::vector<double> discrete_start() {
    std::vector<double> s;
    for (int j = 1; j <= N; j++) {
        const double t = d(j) / d(N + 1);
        // The start vanishes at t = 0 and t = 1, the ends of the grid, and is negative between
        // them: for N = 10 the first entry is 1/11 * -10/11, about -0.083.
        s.push_back(t * (t - 1.0));
    }
    return s;
}

// 28. Discrete boundary value.
template <int N>
struct DiscreteBoundaryValue {
    static constexpr int kN = N, kM = N;
    static Info info() {
        return {"discrete boundary value n=" + std::to_string(N), kN, kM, discrete_start<N>(), {zero()}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        const double h = 1.0 / d(N + 1);
        for (int i = 1; i <= N; i++) {
            const T u = x[i - 1] + (d(i) * h + 1.0);
            T v = 2.0 * x[i - 1] + h * h * h * u * u * u / 2.0;
            // The first and last equations have one neighbour; leaving the other out amounts to a
            // boundary value of 0 and keeps the index inside x.
            if (i > 1) v = v - x[i - 2];
            if (i < N) v = v - x[i];
            r[i - 1] = v;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        const double h = 1.0 / d(N + 1);
        for (int k = 0; k < N * N; k++) J[k] = 0.0;
        for (int i = 1; i <= N; i++) {
            const double u = x[i - 1] + (d(i) * h + 1.0);
            J[(i - 1) * N + i - 1] = 2.0 + 1.5 * h * h * h * u * u;
            // The same two guards as in operator(): without them the entry would land in the
            // neighbouring row, or outside J at its corners.
            if (i > 1) J[(i - 1) * N + i - 2] = -1.0;
            if (i < N) J[(i - 1) * N + i] = -1.0;
        }
    }
};

// 29. Discrete integral equation.
template <int N>
struct DiscreteIntegral {
    static constexpr int kN = N, kM = N;
    static Info info() {
        return {"discrete integral n=" + std::to_string(N), kN, kM, discrete_start<N>(), {zero()}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        const double h = 1.0 / d(N + 1);
        for (int i = 1; i <= N; i++) {
            const double ti = d(i) * h;
            T s1 = T(0.0), s2 = T(0.0);
            // The integral is split at j = i, where the kernel changes form: the part up to t_i is
            // weighted by t_j and later scaled by 1 - t_i, the rest by 1 - t_j and scaled by t_i.
            // Every residual therefore depends on all parameters.
            for (int j = 1; j <= N; j++) {
                const double tj = d(j) * h;
                const T u = x[j - 1] + (tj + 1.0);
                if (j <= i)
                    s1 = s1 + tj * (u * u * u);
                else
                    s2 = s2 + (1.0 - tj) * (u * u * u);
            }
            r[i - 1] = x[i - 1] + h * ((1.0 - ti) * s1 + ti * s2) / 2.0;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        const double h = 1.0 / d(N + 1);
        for (int i = 1; i <= N; i++) {
            const double ti = d(i) * h;
            for (int j = 1; j <= N; j++) {
                const double tj = d(j) * h, u = x[j - 1] + (tj + 1.0);
                // Both forms agree at t_j = t_i, so it does not matter which side the diagonal is
                // counted on, but the split must be the one used in operator().
                const double w = j <= i ? (1.0 - ti) * tj : ti * (1.0 - tj);
                // Each entry is assigned, the identity added on the diagonal, so J is dense and
                // needs no clearing first.
                J[(i - 1) * N + j - 1] = (i == j ? 1.0 : 0.0) + h * w * 3.0 * u * u / 2.0;
            }
        }
    }
};

// 30. Broyden tridiagonal.
template <int N>
struct BroydenTridiagonal {
    static constexpr int kN = N, kM = N;
    static Info info() {
        return {"Broyden tridiagonal n=" + std::to_string(N), kN, kM, std::vector<double>(N, -1.0), {zero()}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int i = 0; i < N; i++) {
            // At the start of -1 this is -5 + 1 = -4 before the neighbours. They add 1 from the
            // left and 2 from the right, so inner residuals are -1, the first -2 and the last -3.
            T v = (3.0 - 2.0 * x[i]) * x[i] + 1.0;
            if (i > 0) v = v - x[i - 1];
            if (i < N - 1) v = v - 2.0 * x[i + 1];
            r[i] = v;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < N * N; k++) J[k] = 0.0;
        for (int i = 0; i < N; i++) {
            J[i * N + i] = 3.0 - 4.0 * x[i];
            if (i > 0) J[i * N + i - 1] = -1.0;
            if (i < N - 1) J[i * N + i + 1] = -2.0;
        }
    }
};

// 31. Broyden banded (ml = 5, mu = 1).
template <int N>
struct BroydenBanded {
    static constexpr int kN = N, kM = N;
    static Info info() {
        return {"Broyden banded n=" + std::to_string(N), kN, kM, std::vector<double>(N, -1.0), {zero()}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        for (int i = 0; i < N; i++) {
            T v = x[i] * (2.0 + 5.0 * x[i] * x[i]) + 1.0;
            // The band is clamped to the valid indices: for N = 10, i = 0 covers 0 to 1, i = 7
            // covers 2 to 8 and i = 9 covers 4 to 9. At the start the coupled terms are -1 * 0 =
            // 0, so the residuals are all -6.
            for (int j = i - 5 < 0 ? 0 : i - 5; j <= (i + 1 < N - 1 ? i + 1 : N - 1); j++)
                if (j != i) v = v - x[j] * (1.0 + x[j]);
            r[i] = v;
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int k = 0; k < N * N; k++) J[k] = 0.0;
        for (int i = 0; i < N; i++) {
            for (int j = i - 5 < 0 ? 0 : i - 5; j <= (i + 1 < N - 1 ? i + 1 : N - 1); j++)
                J[i * N + j] = -(1.0 + 2.0 * x[j]);
            // Overwrites what the band loop put on the diagonal, since that loop does not skip j =
            // i; the order matters.
            J[i * N + i] = 2.0 + 15.0 * x[i] * x[i];
        }
    }
};

// 32. Linear function, full rank.
template <int N, int M>
struct LinearFullRank {
    static constexpr int kN = N, kM = M;
    static Info info() {
        return {"linear full rank n=" + std::to_string(N) + " m=" + std::to_string(M),
                kN,
                kM,
                std::vector<double>(N, 1.0),
                {Minimum{d(M - N), kTol, std::vector<double>(N, -1.0)}}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        T s = T(0.0);
        for (int j = 0; j < N; j++) s = s + x[j];
        // At x = -1 for N = 5 and M = 10 the sum is -5 and c = 0, so five residuals are -1, the
        // others 0, and f = 5 = M - N.
        const T c = (2.0 / d(M)) * s + 1.0;
        for (int i = 0; i < M; i++) r[i] = i < N ? x[i] - c : -c;
        return true;
    }
    static void jacobian(double const*, double* J) {
        for (int i = 0; i < M; i++)
            for (int j = 0; j < N; j++) J[i * N + j] = (i == j ? 1.0 : 0.0) - 2.0 / d(M);
    }
};

// 33. Linear function, rank 1: f = m(m-1)/(2(2m+1)) wherever Σ j x_j = 3/(2m+1).
template <int N, int M>
struct LinearRank1 {
    static constexpr int kN = N, kM = M;
    static Info info() {
        return {"linear rank 1 n=" + std::to_string(N) + " m=" + std::to_string(M),
                kN,
                kM,
                std::vector<double>(N, 1.0),
                {value(d(M) * d(M - 1) / (2.0 * d(2 * M + 1)))}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        T s = T(0.0);
        for (int j = 0; j < N; j++) s = s + d(j + 1) * x[j];
        // The residuals depend on x through s alone. For M = 10, f = 385 s² - 110 s + 10 is least
        // at s = 1/7 with 15/7, and the x that give this s fill a hyperplane, so there is no
        // single point to store.
        for (int i = 0; i < M; i++) r[i] = d(i + 1) * s - 1.0;
        return true;
    }
    static void jacobian(double const*, double* J) {
        for (int i = 0; i < M; i++)
            for (int j = 0; j < N; j++) J[i * N + j] = d(i + 1) * d(j + 1);
    }
};

// 34. Linear function, rank 1 with zero columns and rows.
template <int N, int M>
struct LinearRank1ZeroColumnsRows {
    static constexpr int kN = N, kM = M;
    static Info info() {
        return {"linear rank 1 zero columns and rows n=" + std::to_string(N) + " m=" + std::to_string(M),
                kN,
                kM,
                std::vector<double>(N, 1.0),
                {value(d(M * M + 3 * M - 6) / (2.0 * d(2 * M - 3)))}};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        T s = T(0.0);
        // The first and last parameters are skipped and have no influence on f, so a solver gets
        // no information on them; this needs N of at least 3 to leave something in the sum.
        for (int j = 1; j < N - 1; j++) s = s + d(j + 1) * x[j];
        // The first and last residuals are constant and contribute 2 to f wherever x is. With M =
        // 10 the eight between them add at least 28/17, which gives the 124/34 stored in info().
        r[0] = T(-1.0);
        for (int i = 1; i < M - 1; i++) r[i] = d(i) * s - 1.0;
        r[M - 1] = T(-1.0);
        return true;
    }
    static void jacobian(double const*, double* J) {
        // The zero rows and columns form a border around a rank-1 block, so JᵀJ is singular
        // everywhere and a plain normal-equations step cannot be solved without damping.
        for (int i = 0; i < M; i++)
            for (int j = 0; j < N; j++)
                J[i * N + j] = (i == 0 || i == M - 1 || j == 0 || j == N - 1) ? 0.0 : d(i) * d(j + 1);
    }
};

// 35. Chebyquad, m = n.
template <int N>
struct Chebyquad {
    static constexpr int kN = N, kM = N;
    static Info info() {
        std::vector<double> s;
        for (int j = 1; j <= N; j++) s.push_back(d(j) / d(N + 1));
        std::vector<Minimum> minima;
        // Sizes 8 and 10 have no exact root and get a positive minimum. The last branch claims f =
        // 0 for whatever else is instantiated, so check that before adding a size.
        if (N == 8)
            minima.push_back(value(3.5168737256779e-3));
        else if (N == 10)
            minima.push_back(value(6.5039548008823e-3));
        else
            minima.push_back(zero());
        return {"Chebyquad n=" + std::to_string(N), kN, kM, s, minima};
    }
    template <class T>
    bool operator()(T const* x, T* r) const {
        // The residuals are running sums over the parameters, so they must be cleared before the
        // first one is added.
        for (int i = 0; i < N; i++) r[i] = T(0.0);
        for (int j = 0; j < N; j++) {
            // T_i(2x - 1) by the three-term recurrence.
            const T y = 2.0 * x[j] - 1.0;
            // a and b hold two successive Chebyshev polynomials, T_0 and T_1 to begin with, so
            // r[i] collects T_(i+1). b is added before the recurrence moves on.
            T a = T(1.0), b = y;
            for (int i = 0; i < N; i++) {
                r[i] = r[i] + b;
                const T c = 2.0 * y * b - a;
                a = b;
                b = c;
            }
        }
        for (int i = 1; i <= N; i++) {
            r[i - 1] = r[i - 1] / d(N);
            // The mean over the points is compared with the integral of T_i over [0, 1], which is
            // 0 for odd i and -1 / (i² - 1) for even i, hence the plus sign; for i = 2 it adds
            // 1/3. The smallest even i is 2, so the divisor is at least 3.
            if (i % 2 == 0) r[i - 1] = r[i - 1] + 1.0 / (d(i) * d(i) - 1.0);
        }
        return true;
    }
    static void jacobian(double const* x, double* J) {
        for (int j = 0; j < N; j++) {
            // T_k and T_k' at 2x - 1, by the recurrence and its derivative.
            const double y = 2.0 * x[j] - 1.0;
            double a = 1.0, b = y, da = 0.0, db = 1.0;
            for (int i = 0; i < N; i++) {
                // The factor 2 is the inner derivative of 2x - 1, and N comes from taking the
                // mean. The integral is a constant and drops out.
                J[i * N + j] = 2.0 * db / d(N);
                // c and dc both use the old a, b, da and db, so they are computed before the shift
                // below. For y = 0.5 the first step gives T_2 = -0.5 and T_2' = 1 + 1 = 2, which
                // is 4y.
                const double c = 2.0 * y * b - a, dc = 2.0 * b + 2.0 * y * db - da;
                a = b, b = c, da = db, db = dc;
            }
        }
    }
};

// The sizes the tests use, in the paper's order.
using ExtendedRosenbrock10 = ExtendedRosenbrock<10>;
using PowellSingular = PowellSingularN<4>;
using ExtendedPowell12 = PowellSingularN<12>;

// Calls v(F{}) for every problem.
template <class V>
void for_each_function(V&& v) {
    // v receives a different type in each call, so it has to be a generic callable. The order of
    // the calls is also the order of table(), so inserting a problem in the middle shifts the
    // positions after it.
    v(Rosenbrock{});
    v(FreudensteinRoth{});
    v(PowellBadlyScaled{});
    v(BrownBadlyScaled{});
    v(Beale{});
    v(JennrichSampson{});
    v(HelicalValley{});
    v(Bard{});
    v(Gaussian{});
    v(Meyer{});
    v(Gulf{});
    v(Box3D{});
    v(PowellSingular{});
    v(Wood{});
    v(KowalikOsborne{});
    v(BrownDennis{});
    v(Osborne1{});
    v(BiggsExp6{});
    v(Osborne2{});
    // The sizes of Watson and of the two penalty problems are those for which info() stores a
    // minimum; another size listed here needs its value added there first.
    v(Watson<6>{});
    v(Watson<9>{});
    v(Watson<12>{});
    v(ExtendedRosenbrock10{});
    v(ExtendedPowell12{});
    v(PenaltyI<4>{});
    v(PenaltyI<10>{});
    v(PenaltyII<4>{});
    v(PenaltyII<10>{});
    v(VariablyDimensioned<10>{});
    v(Trigonometric<10>{});
    v(BrownAlmostLinear<10>{});
    v(DiscreteBoundaryValue<10>{});
    v(DiscreteIntegral<10>{});
    v(BroydenTridiagonal<10>{});
    v(BroydenBanded<10>{});
    v(LinearFullRank<5, 10>{});
    v(LinearFullRank<5, 50>{});
    v(LinearRank1<5, 10>{});
    v(LinearRank1ZeroColumnsRows<5, 10>{});
    v(Chebyquad<7>{});
    v(Chebyquad<8>{});
    v(Chebyquad<10>{});
}

// Whether F has a hand-written jacobian(x, J).
template <class F, class = void>
struct HasJacobian : std::false_type {};
// Chosen when the call F::jacobian(x, J) compiles; otherwise the substitution fails quietly and
// the primary template answers false. The null pointers merely supply argument types: decltype
// does not evaluate the call.
template <class F>
struct HasJacobian<
    F, std::void_t<decltype(F::jacobian(static_cast<double const*>(nullptr), static_cast<double*>(nullptr)))>>
    : std::true_type {};

// f = Σr² at x, in double.
template <class F>
double sum_of_squares(std::vector<double> const& x) {
    // x must hold at least F::kN values, as the functor reads through a bare pointer and nothing
    // here checks the size.
    std::vector<double> r(F::kM);
    F{}(x.data(), r.data());
    double f = 0.0;
    // Gives the full sum, to be compared with Minimum::f directly; a solver's cost of ½Σr² has to
    // be doubled first.
    for (double v : r) f += v * v;
    return f;
}

// Every problem's description, in the order of for_each_function.
inline std::vector<Info> table() {
    std::vector<Info> t;
    // The functor object serves only to carry its type into the lambda; info() is static and is
    // called through decltype(f).
    for_each_function([&](auto f) { t.push_back(decltype(f)::info()); });
    return t;
}

}  // namespace mgh

#endif
