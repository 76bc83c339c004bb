// The Moré-Garbow-Hillstrom problems of mgh_functions.h: their residuals at
// the standard starts, their hand Jacobians and dual numbers, and the
// solvers reaching their minima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vexo/cost.h>
#include <vexo/matrix.h>
#include <vexo/nlls.h>
#include <vexo/problem.h>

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

// The hand Jacobian as a cost function.
template <class F>
class HandCost : public vexo::SizedCostFunction<F::kM, F::kN> {
public:
    bool evaluate(double const* const* x, double* r, double** J) const override {
        F{}(x[0], r);
        if (J && J[0]) F::jacobian(x[0], J[0]);
        return true;
    }
};

enum class Derivatives { analytic, automatic, numeric };

const char* name(Derivatives d) {
    return d == Derivatives::analytic ? "analytic" : d == Derivatives::automatic ? "automatic" : "numeric";
}

template <class F>
std::shared_ptr<vexo::CostFunction const> cost(Derivatives d) {
    switch (d) {
        case Derivatives::analytic: return std::make_shared<HandCost<F>>();
        case Derivatives::automatic:
            return std::make_shared<vexo::AutoDiffCostFunction<F, F::kM, F::kN>>(F{});
        default: break;
    }
    return std::make_shared<vexo::NumericDiffCostFunction<F, F::kM, F::kN>>(F{});
}

// f = 2 x the final cost after a solve from the standard start.
template <class F>
double solve(Derivatives d, vexo::TrustRegionStrategy strategy, vexo::SolverSummary& summary) {
    std::vector<double> x = F::info().start;
    vexo::Problem problem;
    problem.addResidualBlock(cost<F>(d), nullptr, x.data());
    vexo::SolverOptions o;
    o.trustRegionStrategy = strategy;
    o.linearSolverType = vexo::LinearSolverType::DenseQr;
    o.maxNumIterations = 1000;
    o.functionTolerance = 1e-15;
    o.gradientTolerance = 1e-15;
    o.parameterTolerance = 1e-15;
    vexo::solve(o, problem, &summary);
    return 2 * summary.finalCost;
}

// The dual numbers on every functor: the residuals of the double evaluation
// and the hand Jacobians, to rounding, at the start and off it.
TEST(MghFunctions, AutomaticDerivativesMatchTheHandOnes) {
    mgh::for_each_function([&](auto fn) {
        using F = decltype(fn);
        const mgh::Info info = F::info();
        SCOPED_TRACE(info.name);
        const vexo::AutoDiffCostFunction<F, F::kM, F::kN> autodiff(F{});
        std::vector<double> shifted = info.start;
        for (int j = 0; j < F::kN; j++)
            shifted.data()[j] += 0.01 * (j + 1) * (1.0 + std::fabs(shifted.data()[j]));
        for (auto const& point : {info.start, shifted}) {
            std::vector<double> rv(F::kM), av(F::kM), hv(F::kM * F::kN), jv(F::kM * F::kN);
            double *r = rv.data(), *a = av.data(), *hand = hv.data(), *jet = jv.data();
            double const* x = point.data();
            F{}(x, r);
            F::jacobian(x, hand);
            double* blocks[1] = {jet};
            ASSERT_TRUE(autodiff.evaluate(&x, a, blocks));
            for (int i = 0; i < F::kM; i++) {
                // Not the bits: the dual numbers divide through the reciprocal,
                // and an exponential of a quotient magnifies that ulp.
                EXPECT_NEAR(a[i], r[i], 1e-13 * std::max(1.0, std::fabs(r[i]))) << "residual " << i;
                for (int j = 0; j < F::kN; j++) {
                    const double h = hand[i * F::kN + j];
                    EXPECT_NEAR(jet[i * F::kN + j], h, 1e-12 * std::max(1.0, std::fabs(h)))
                        << "residual " << i << ", parameter " << j;
                }
            }
        }
    });
}

// Every problem from its standard start reaches a listed minimum through
// each kind of derivative: Levenberg-Marquardt first, the dogleg where it
// does not (Brown-Dennis and Penalty I and II, where LM with this radius
// update creeps for thousands of iterations, as Ceres's does).
TEST(MghSolve, ReachesAListedMinimum) {
    std::vector<std::string> dogleg;
    mgh::for_each_function([&](auto fn) {
        using F = decltype(fn);
        mgh::Info info = F::info();
        for (Derivatives d : {Derivatives::analytic, Derivatives::automatic, Derivatives::numeric}) {
            SCOPED_TRACE(info.name + ", " + name(d) + " derivatives");
            mgh::Info want = info;
            // Watson n=12 is the worst conditioned: the central differences'
            // error of 1e-11 relative in the Jacobian leaves its minimum
            // 4.72238e-10 at 4.72245e-10.
            if (d == Derivatives::numeric && info.name == "Watson n=12") want.minima[0].tol = 3e-5;
            vexo::SolverSummary lm, dl;
            const double f = solve<F>(d, vexo::TrustRegionStrategy::LevenbergMarquardt, lm);
            if (at_listed_minimum(want, f)) continue;
            const double g = solve<F>(d, vexo::TrustRegionStrategy::Dogleg, dl);
            dogleg.push_back(info.name + " (" + name(d) + ")");
            EXPECT_TRUE(at_listed_minimum(want, g))
                << "listed:" << listed(want) << "\nLM: f = " << f << ", " << lm.message
                << "\ndogleg: f = " << g << ", " << dl.message;
        }
    });
    std::string s;
    for (auto const& n : dogleg) s += "\n  " + n;
    if (!s.empty()) std::printf("needed the dogleg:%s\n", s.c_str());
}

}  // namespace
