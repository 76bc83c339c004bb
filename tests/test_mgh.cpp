// The Moré-Garbow-Hillstrom problems of mgh_functions.h: their residuals at
// the standard starts, their hand Jacobians, and their minima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "mgh_functions.h"

namespace {

constexpr double eps = 2.220446049250313e-16;

// Whether f is one of the listed minima, to its tolerance.
bool at_listed_minimum(mgh::Info const& info, double f) {
    for (auto const& m : info.minima) {
        const double err = std::fabs(f - m.f);
        if (m.f == 0.0 ? err <= m.tol : err <= m.tol * m.f) return true;
    }
    return false;
}

std::string listed(mgh::Info const& info) {
    std::string s;
    for (auto const& m : info.minima) s += " " + std::to_string(m.f);
    return s;
}

// f at the standard start where it is exact in decimal: the sums of squares
// of the paper's definitions, worked by hand.
TEST(MghFunctions, SumOfSquaresAtTheStart) {
    const std::map<std::string, double> f0 = {
        {"Rosenbrock", 24.2},
        {"Freudenstein-Roth", 400.5},
        {"Brown badly scaled", 999998000003.0},
        {"Beale", 14.203125},
        {"helical valley", 2500.0},
        {"Powell singular", 215.0},
        {"Wood", 19192.0},
        {"Watson n=6", 30.0},
        {"Watson n=9", 30.0},
        {"Watson n=12", 30.0},
        {"extended Rosenbrock n=10", 121.0},
        {"extended Powell n=12", 645.0},
        {"Penalty I n=4", 885.06264},
        {"Penalty I n=10", 148032.56535},
        {"variably dimensioned n=10", 2198551.1625},
        {"Broyden tridiagonal n=10", 21.0},
        {"Broyden banded n=10", 360.0},
        {"linear full rank n=5 m=10", 25.0},
        {"linear full rank n=5 m=50", 65.0},
        {"linear rank 1 n=5 m=10", 84985.0},
        {"linear rank 1 zero columns and rows n=5 m=10", 15886.0},
    };
    int checked = 0;
    mgh::for_each_function([&](auto fn) {
        using F = decltype(fn);
        const mgh::Info info = F::info();
        auto it = f0.find(info.name);
        if (it == f0.end()) return;
        SCOPED_TRACE(info.name);
        checked++;
        EXPECT_NEAR(mgh::sum_of_squares<F>(info.start), it->second, 8 * eps * it->second);
    });
    EXPECT_EQ(checked, static_cast<int>(f0.size())) << "a name in the table above is misspelt";
}

// The table is consistent: sizes, starts, and the minimizers it states.
TEST(MghFunctions, TableAndKnownMinimizers) {
    mgh::for_each_function([&](auto fn) {
        using F = decltype(fn);
        const mgh::Info info = F::info();
        SCOPED_TRACE(info.name);
        EXPECT_EQ(info.n, F::kN);
        EXPECT_EQ(info.m, F::kM);
        EXPECT_GE(info.m, info.n);
        ASSERT_EQ(static_cast<int>(info.start.size()), F::kN);
        EXPECT_TRUE(std::isfinite(mgh::sum_of_squares<F>(info.start)));
        ASSERT_FALSE(info.minima.empty());
        for (auto const& m : info.minima) {
            if (m.x.empty()) continue;
            ASSERT_EQ(static_cast<int>(m.x.size()), F::kN);
            EXPECT_NEAR(mgh::sum_of_squares<F>(m.x), m.f, m.f == 0.0 ? 1e-20 : 8 * eps * m.f);
        }
    });
}

// The hand Jacobians against central differences, at the start and at a
// point off every symmetry of it.
TEST(MghFunctions, HandJacobiansMatchDifferences) {
    mgh::for_each_function([&](auto fn) {
        using F = decltype(fn);
        const mgh::Info info = F::info();
        SCOPED_TRACE(info.name);
        std::vector<double> shifted = info.start;
        for (int j = 0; j < F::kN; j++)
            shifted.data()[j] += 0.01 * (j + 1) * (1.0 + std::fabs(shifted.data()[j]));
        for (auto const& point : {info.start, shifted}) {
            std::vector<double> Jv(F::kM * F::kN), rpv(F::kM), rmv(F::kM), xpv(point), xmv(point);
            const double* x = point.data();
            double *J = Jv.data(), *rp = rpv.data(), *rm = rmv.data(), *xp = xpv.data(), *xm = xmv.data();
            F::jacobian(x, J);
            for (int j = 0; j < F::kN; j++) {
                const double h = 1e-6 * std::max(1.0, std::fabs(x[j]));
                xp[j] = x[j] + h;
                xm[j] = x[j] - h;
                F{}(xp, rp);
                F{}(xm, rm);
                xp[j] = xm[j] = x[j];
                for (int i = 0; i < F::kM; i++) {
                    // Truncation, and the rounding of residuals far larger than their change.
                    const double diff = (rp[i] - rm[i]) / (2 * h);
                    const double rounding = 4 * eps * std::max(std::fabs(rp[i]), std::fabs(rm[i])) / h;
                    EXPECT_NEAR(J[i * F::kN + j], diff, 1e-6 * std::max(1.0, std::fabs(diff)) + rounding)
                        << "residual " << i << ", parameter " << j;
                }
            }
        }
    });
}

template <class F>
int minpack_residuals(void*, int m, int n, double const* x, double* r, double* J, int ld, int flag) {
    if (flag == 1) {
        F{}(x, r);
        return 0;
    }
    std::vector<double> Jr(static_cast<size_t>(m) * static_cast<size_t>(n));
    F::jacobian(x, Jr.data());
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) J[i + j * ld] = Jr[static_cast<size_t>(i * n + j)];
    return 0;
}

// The dense Levenberg-Marquardt of Matrix::lsqnonlin, on the hand Jacobians,
// ends at a listed minimum of every problem: the table's minima are the ones
// the standard starts lead to.
TEST(MghFunctions, DenseLevenbergMarquardtReachesAListedMinimum) {
    mgh::for_each_function([&](auto fn) {
        using F = decltype(fn);
        const mgh::Info info = F::info();
        SCOPED_TRACE(info.name);
        vexo::Matrix x(F::kN, 1), r(F::kM, 1);
        for (int j = 0; j < F::kN; j++) x[j] = info.start.data()[j];
        const int status = vexo::Matrix::lsqnonlin(&minpack_residuals<F>, nullptr, x, r, 1e-15, 1e-15, 0.0,
                                                   100000, nullptr, 100.0, 0);
        EXPECT_GE(status, 1);
        EXPECT_LE(status, 8);
        double f = 0.0;
        for (int i = 0; i < F::kM; i++) f += r[i] * r[i];
        EXPECT_TRUE(at_listed_minimum(info, f)) << "f = " << f << ", listed:" << listed(info);
    });
}

}  // namespace
