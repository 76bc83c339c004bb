// Dual numbers: every function's derivative against a central difference, the
// value part the bits of the double computation, comparisons on the value.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <vexo/jet.h>

namespace {

using J1 = vexo::Jet<double, 1>;
using J2 = vexo::Jet<double, 2>;

// One table row: the same formula written for dual numbers and for plain doubles, plus the point
// where both are evaluated. The plain version supplies the expected value and, through
// derivative(), the expected slope, so the two lambdas of a row must stay the same function.
struct Unary {
    const char* name;
    std::function<J1(J1)> jet;
    std::function<double(double)> real;
    double at;
};

// Richardson-extrapolated central difference: error O(h^4).
double derivative(std::function<double(double)> const& f, double x) {
    // The step grows with |x| above 1 (7e-3 at x = 7) but stays at 1e-3 below it, so a point near
    // zero still gets a usable step. The function is sampled as far as h on both sides of x.
    double h = 1e-3 * std::max(1.0, std::abs(x));
    double d1 = (f(x + h) - f(x - h)) / (2 * h);
    // Half the step, so the divisor 2 * (h / 2) is h.
    double d2 = (f(x + h / 2) - f(x - h / 2)) / h;
    // The leading error is c h^2 in d1 and c h^2 / 4 in d2; 4 * d2 - d1 cancels it and leaves
    // three times the derivative.
    return (4 * d2 - d1) / 3;
}

TEST(Jet, UnaryFunctionsMatchDifferencesAndDoubleValues) {
    using namespace std;
    // A new row needs a point whose neighbourhood of width h stays inside the function's domain
    // and clear of kinks: abs is taken at -0.8 and 0.8, not at 0. Rows such as pow(x,x) and
    // hypot(x,x^2) use x in both arguments, so both partials must be summed.
    Unary table[] = {
        {"sqrt", [](J1 x) { return sqrt(x); }, [](double x) { return std::sqrt(x); }, 2.3},
        {"cbrt", [](J1 x) { return cbrt(x); }, [](double x) { return std::cbrt(x); }, -2.3},
        {"exp", [](J1 x) { return exp(x); }, [](double x) { return std::exp(x); }, 0.7},
        {"expm1", [](J1 x) { return expm1(x); }, [](double x) { return std::expm1(x); }, 1e-3},
        {"log", [](J1 x) { return log(x); }, [](double x) { return std::log(x); }, 0.3},
        {"log1p", [](J1 x) { return log1p(x); }, [](double x) { return std::log1p(x); }, 0.4},
        {"log10", [](J1 x) { return log10(x); }, [](double x) { return std::log10(x); }, 7.0},
        {"log2", [](J1 x) { return log2(x); }, [](double x) { return std::log2(x); }, 7.0},
        {"sin", [](J1 x) { return sin(x); }, [](double x) { return std::sin(x); }, 1.1},
        {"cos", [](J1 x) { return cos(x); }, [](double x) { return std::cos(x); }, 1.1},
        {"tan", [](J1 x) { return tan(x); }, [](double x) { return std::tan(x); }, 0.9},
        {"asin", [](J1 x) { return asin(x); }, [](double x) { return std::asin(x); }, 0.6},
        {"acos", [](J1 x) { return acos(x); }, [](double x) { return std::acos(x); }, -0.6},
        {"atan", [](J1 x) { return atan(x); }, [](double x) { return std::atan(x); }, 2.0},
        {"sinh", [](J1 x) { return sinh(x); }, [](double x) { return std::sinh(x); }, 0.8},
        {"cosh", [](J1 x) { return cosh(x); }, [](double x) { return std::cosh(x); }, 0.8},
        {"tanh", [](J1 x) { return tanh(x); }, [](double x) { return std::tanh(x); }, 0.8},
        {"abs-", [](J1 x) { return abs(x); }, [](double x) { return std::abs(x); }, -0.8},
        {"abs+", [](J1 x) { return fabs(x); }, [](double x) { return std::fabs(x); }, 0.8},
        {"pow(x,2.5)", [](J1 x) { return pow(x, 2.5); }, [](double x) { return std::pow(x, 2.5); }, 1.7},
        {"pow(3,x)", [](J1 x) { return pow(3.0, x); }, [](double x) { return std::pow(3.0, x); }, 1.7},
        {"pow(x,x)", [](J1 x) { return pow(x, x); }, [](double x) { return std::pow(x, x); }, 1.7},
        {"2/x", [](J1 x) { return 2 / x; }, [](double x) { return 2 / x; }, 1.7},
        {"x/3", [](J1 x) { return x / 3; }, [](double x) { return x / 3; }, 1.7},
        {"3-x*x", [](J1 x) { return 3 - x * x; }, [](double x) { return 3 - x * x; }, 1.7},
        {"(x+1)/(x-4)", [](J1 x) { return (x + 1) / (x - 4); }, [](double x) { return (x + 1) / (x - 4); },
         1.7},
        {"atan2(x,-2)", [](J1 x) { return atan2(x, -2.0); }, [](double x) { return std::atan2(x, -2.0); },
         1.7},
        {"atan2(-2,x)", [](J1 x) { return atan2(-2.0, x); }, [](double x) { return std::atan2(-2.0, x); },
         1.7},
        {"hypot(x,x^2)", [](J1 x) { return hypot(x, x * x); }, [](double x) { return std::hypot(x, x * x); },
         1.7},
    };
    for (auto const& c : table) {
        SCOPED_TRACE(c.name);
        // The second constructor argument is the index of the derivative slot, not a derivative
        // value: x is variable 0, so r.v[0] is the slope with respect to x.
        J1 r = c.jet(J1(c.at, 0));
        EXPECT_EQ(r.a, c.real(c.at));  // the value part is the double computation
        double d = derivative(c.real, c.at);
        // Relative tolerance for slopes above 1 in magnitude, absolute 1e-9 below.
        EXPECT_NEAR(r.v[0], d, 1e-9 * std::max(1.0, std::abs(d)));
    }
}

TEST(Jet, TwoArgumentsGiveBothPartials) {
    using namespace std;
    J2 x(0.3, 0), y(-1.2, 1);
    J2 a = atan2(y, x);
    double r2 = 0.3 * 0.3 + 1.2 * 1.2;
    EXPECT_NEAR(a.v[0], 1.2 / r2, 4e-16);  // d/dx = -y / r^2
    EXPECT_NEAR(a.v[1], 0.3 / r2, 4e-16);  // d/dy = x / r^2
    // Here x > y, so fmax yields x and fmin yields y; together they add 1 to each partial.
    J2 p = x * y - y / x + fmax(x, y) + fmin(x, y);
    // d/dx = y + y / x^2 + 1, about -13.53.
    EXPECT_NEAR(p.v[0], -1.2 + -1.2 / (0.3 * 0.3) + 1.0, 1e-14);
    EXPECT_NEAR(p.v[1], 0.3 - 1 / 0.3 + 1.0, 1e-14);
    // A copy, because x is still needed as the divisor below.
    J2 c = x;
    c += y;
    c -= 2.0;
    c *= y;
    c /= x;
    // (-0.9 - 2) * -1.2 / 0.3 = 11.6.
    double cv = ((0.3 + -1.2) - 2.0) * -1.2 / 0.3;
    EXPECT_DOUBLE_EQ(c.a, cv);
}

TEST(Jet, ComparisonsLookAtTheValueOnly) {
    // Equal values with different derivative slots, so a comparison that looked at the derivatives
    // would fail here.
    J2 x(1.0, 0), y(1.0, 1);
    EXPECT_TRUE(x == y);
    EXPECT_FALSE(x != y);
    EXPECT_TRUE(x <= 1);
    EXPECT_TRUE(2 > x);
    EXPECT_FALSE(x < y);
    EXPECT_TRUE(floor(J2(1.5, 0)) == 1.0);
    // ceil is piecewise constant, so its derivative at 1.5 is zero.
    EXPECT_EQ(ceil(J2(1.5, 0)).v[0], 0.0);
}

TEST(Jet, NonFiniteDerivativesAreSeen) {
    using namespace std;
    J1 z(0.0, 0);
    J1 s = sqrt(z);  // no derivative at 0
    EXPECT_EQ(s.a, 0.0);
    // The value 0 is finite; only the infinite slope 1 / (2 sqrt(0)) can make this false.
    EXPECT_FALSE(isfinite(s));
    EXPECT_TRUE(isinf(s));
    // acos has an infinite slope at 1, and infinity times zero is NaN; the check below accepts
    // either form.
    J1 n = acos(J1(1.0, 0)) * 0.0;
    EXPECT_TRUE(isnan(n) || isinf(n));
    EXPECT_TRUE(isfinite(J1(2.0, 0)));
    EXPECT_TRUE(isnan(J1(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
