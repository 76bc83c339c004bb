// The solver: every strategy and linear solver on curve fitting, robust
// registration and a small pose graph; the tolerances, the summary, and the
// failure paths (non-finite start, failed evaluations, a throwing functor,
// the callback).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <vexo/nlls.h>

#include "testing_util.h"

namespace {

using vexo_test::eps;

// The same body runs on double and on dual numbers: using std::exp keeps the double overload in
// reach while argument-dependent lookup finds the one for T. The parameters sit inside the
// exponent, so at mc = (0, 0) the residual is y - 1.
struct ExpResidual {
    double x, y;
    template <class T>
    bool operator()(T const* mc, T* r) const {
        using std::exp;
        r[0] = y - exp(mc[0] * x + mc[1]);
        return true;
    }
};

// Samples y = exp(0.3 x + 0.1) plus noise of deviation 0.05 at x = 5 i / n, so x = 5 itself is
// left out: n = 60 ends at 4.9167. The seed is fixed, so two objects of the same n hold the same
// data and tests can compare runs.
struct CurveData {
    std::vector<double> x, y;
    explicit CurveData(int n) {
        std::mt19937 gen(3);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (int i = 0; i < n; ++i) {
            double xi = 5.0 * i / n;
            x.push_back(xi);
            y.push_back(std::exp(0.3 * xi + 0.1) + noise(gen));
        }
    }
    // Adds one residual block per sample, all on the single block mc, which gives n residuals in
    // two unknowns. The problem works on the caller's array: solve reads the start from mc and
    // leaves the result there, so mc must outlive p.
    void add(vexo::Problem& p, double* mc) const {
        for (std::size_t i = 0; i < x.size(); ++i)
            p.addResidualBlock(
                std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(ExpResidual{x[i], y[i]}),
                nullptr, mc);
    }
};

struct Config {
    const char* name;
    vexo::TrustRegionStrategy strategy;
    vexo::LinearSolverType solver;
    vexo::PreconditionerType preconditioner;
    // The default lets the table below leave this field out of its entries.
    vexo::SparseCholesky::Method method = vexo::SparseCholesky::Method::automatic;
};

// Entry 0 also serves as the reference solver of the curve fitting test, so it should stay a
// direct one. The dogleg is paired with factorizing solvers here; with Cgnr, solve throws
// std::invalid_argument.
Config const kConfigs[] = {
    {"lm dense qr", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::DenseQr,
     vexo::PreconditionerType::Jacobi},
    {"lm dense normal", vexo::TrustRegionStrategy::LevenbergMarquardt,
     vexo::LinearSolverType::DenseNormalCholesky, vexo::PreconditionerType::Jacobi},
    {"lm sparse normal", vexo::TrustRegionStrategy::LevenbergMarquardt,
     vexo::LinearSolverType::SparseNormalCholesky, vexo::PreconditionerType::Jacobi},
    {"lm cgnr jacobi", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::Cgnr,
     vexo::PreconditionerType::Jacobi},
    {"lm cgnr block jacobi", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::Cgnr,
     vexo::PreconditionerType::BlockJacobi},
    {"lm lsqr", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::Lsqr,
     vexo::PreconditionerType::Jacobi},
    {"dogleg dense qr", vexo::TrustRegionStrategy::Dogleg, vexo::LinearSolverType::DenseQr,
     vexo::PreconditionerType::Jacobi},
    {"dogleg sparse normal", vexo::TrustRegionStrategy::Dogleg, vexo::LinearSolverType::SparseNormalCholesky,
     vexo::PreconditionerType::Jacobi},
};

// Fields not set here keep the library's defaults. The problems run through this table have two
// unknowns, so 50 inner iterations leave conjugate gradients ample room: in exact arithmetic two
// would do.
vexo::SolverOptions options_for(Config const& c) {
    vexo::SolverOptions o;
    o.trustRegionStrategy = c.strategy;
    o.linearSolverType = c.solver;
    o.preconditionerType = c.preconditioner;
    o.sparseCholeskyMethod = c.method;
    o.functionTolerance = 1e-12;
    o.maxLinearSolverIterations = 50;
    o.eta = 1e-6;
    return o;
}

// A first solve gives the reference minimum, then each configuration starts again from (0, 0),
// with and without scaling, and must land on it: 8 configurations make 16 solves.
TEST(Solve, CurveFittingReachesTheSameMinimumWithEverySolver) {
    CurveData data(60);
    double ref[2] = {0.0, 0.0};
    {
        vexo::Problem p;
        data.add(p, ref);
        vexo::SolverOptions o = options_for(kConfigs[0]);
        // With a zero function tolerance a tiny but nonzero gain in cost does not end the run, so
        // the reference is carried further than the runs compared with it, which stop at 1e-12.
        o.functionTolerance = 0;
        o.parameterTolerance = 1e-14;
        vexo::SolverSummary s;
        vexo::solve(o, p, &s);
        ASSERT_EQ(s.terminationType, vexo::TerminationType::Convergence) << s.fullReport();
        // The bounds are wide because the noise moves the minimum away from (0.3, 0.1). The
        // solvers below are therefore held to ref at 1e-6, not to the parameters that generated
        // the data.
        EXPECT_NEAR(ref[0], 0.3, 0.02);
        EXPECT_NEAR(ref[1], 0.1, 0.05);
    }
    for (Config const& c : kConfigs)
        for (bool scaling : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(scaling ? "Jacobi scaling" : "no scaling");
            double mc[2] = {0.0, 0.0};
            vexo::Problem p;
            data.add(p, mc);
            vexo::SolverSummary s;
            vexo::SolverOptions o = options_for(c);
            o.jacobiScaling = scaling;
            vexo::solve(o, p, &s);
            EXPECT_EQ(s.terminationType, vexo::TerminationType::Convergence) << s.fullReport();
            EXPECT_NEAR(mc[0], ref[0], 1e-6);
            EXPECT_NEAR(mc[1], ref[1], 1e-6);
            EXPECT_LT(s.finalCost, s.initialCost);
            // The extra one is the entry for the start point, which is no step: two accepted steps
            // and one rejected step give four entries.
            EXPECT_EQ(s.numSuccessfulSteps + s.numUnsuccessfulSteps + 1,
                      static_cast<int>(s.iterations.size()));
            // The arrays hold the final point: evaluating there gives finalCost.
            double cost;
            ASSERT_TRUE(p.evaluate(&cost));
            // Equality without a tolerance needs both the exact final point in mc and a sum formed
            // the same way by evaluate and by the solver. Leaving a rejected trial point in the
            // array would show here.
            EXPECT_EQ(cost, s.finalCost);
        }
}

// Compares the cost after each of the first three steps rather than the end point, since two
// solvers could take different paths to the same minimum.
TEST(Solve, LsqrTakesTheStepOfTheDirectSolvers) {
    CurveData data(30);
    // Row 0 is DenseQr, the reference, and row 1 is Lsqr; column i holds the cost after step i +
    // 1.
    double costs[2][3];
    vexo::LinearSolverType types[2] = {vexo::LinearSolverType::DenseQr, vexo::LinearSolverType::Lsqr};
    for (int k = 0; k < 2; ++k) {
        double mc[2] = {0.0, 0.0};
        vexo::Problem p;
        data.add(p, mc);
        vexo::SolverOptions o;
        o.linearSolverType = types[k];
        o.maxNumIterations = 3;
        o.maxLinearSolverIterations = 100;
        vexo::SolverSummary s;
        vexo::solve(o, p, &s);
        // Entry 0 is the start point, so three steps need four entries. The assertion also guards
        // the indexing in the next line against a solve that stops early.
        ASSERT_GE(s.iterations.size(), 4u);
        for (int i = 0; i < 3; ++i) costs[k][i] = s.iterations[static_cast<std::size_t>(i + 1)].cost;
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(costs[1][i], costs[0][i], 1e-9 * costs[0][i]) << "iteration " << i + 1;
}

// Two problems with their own parameter arrays are built from the same samples, so no state passes
// from one solve to the other.
TEST(Solve, RepeatedSolvesGiveTheSameBits) {
    CurveData data(40);
    for (Config const& c : kConfigs) {
        SCOPED_TRACE(c.name);
        double a[2] = {0.0, 0.0}, b[2] = {0.0, 0.0};
        vexo::Problem pa, pb;
        data.add(pa, a);
        data.add(pb, b);
        vexo::solve(options_for(c), pa, nullptr);
        vexo::solve(options_for(c), pb, nullptr);
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would differ here.
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}

// Point-to-point residual on an SE(3) block (t, q).
struct PointResidual {
    // p is the point before the motion and q its measured image; the residual is R p + t - q, with
    // t in x[0..2].
    double p[3], q[3];
    template <class T>
    bool operator()(T const* x, T* r) const {
        // R p with R of the unit quaternion (w, x, y, z) at x + 3.
        T const w = x[3], a = x[4], b = x[5], c = x[6];
        // The products are not divided by the squared norm, so a quaternion of norm s would scale
        // the point by s². The form is a rotation only while the manifold keeps the norm at 1. For
        // (1, 0, 0, 0) it gives back p.
        T rp[3] = {(w * w + a * a - b * b - c * c) * p[0] + 2.0 * (a * b - w * c) * p[1] +
                       2.0 * (a * c + w * b) * p[2],
                   2.0 * (a * b + w * c) * p[0] + (w * w - a * a + b * b - c * c) * p[1] +
                       2.0 * (b * c - w * a) * p[2],
                   2.0 * (a * c - w * b) * p[0] + 2.0 * (b * c + w * a) * p[1] +
                       (w * w - a * a - b * b + c * c) * p[2]};
        for (int i = 0; i < 3; ++i) r[i] = rp[i] + x[i] - q[i];
        return true;
    }
};

// Fits a pose to 200 point pairs, 20 of them corrupted, with two dense solvers. Both must come
// close to the true pose and agree with each other far more closely.
TEST(Solve, RobustRegistrationOnSE3IgnoresOutliers) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1, 1);
    // The true pose: t = (0.5, -0.2, 1), rotation 0.4 rad about (1, 2, 2)/3.
    double const ang = 0.4, ax[3] = {1 / 3.0, 2 / 3.0, 2 / 3.0};
    // A unit quaternion carries half the angle: (cos 0.2, sin 0.2 · axis). The axis has length 1
    // because 1/9 + 4/9 + 4/9 = 1, so truth needs no normalization.
    double const tw = std::cos(ang / 2), ts = std::sin(ang / 2);
    double truth[7] = {0.5, -0.2, 1.0, tw, ts * ax[0], ts * ax[1], ts * ax[2]};
    double pose[7] = {0, 0, 0, 1, 0, 0, 0};
    vexo::Problem problem;
    // The manifold makes the seven numbers one block with six degrees of freedom, so steps keep
    // the quaternion at unit length. The residual blocks below refer to the same block by its
    // address.
    problem.addParameterBlock(pose, 7, std::make_shared<vexo::SE3Manifold>());
    // One loss object is shared by all 200 blocks. Residual lengths above 0.1 count linearly
    // instead of quadratically, which limits the pull of the outliers.
    auto huber = std::make_shared<vexo::HuberLoss>(0.1);
    for (int i = 0; i < 200; ++i) {
        // Braced initializers are evaluated from left to right, so the three draws go to the
        // coordinates in a fixed order.
        PointResidual f{{u(gen), u(gen), u(gen)}, {0, 0, 0}};
        double r[3];
        double zero[3] = {0, 0, 0};
        // With the target q at zero, the functor returns the moved point itself, so the data come
        // from the same formula that is fitted.
        PointResidual g{{f.p[0], f.p[1], f.p[2]}, {zero[0], zero[1], zero[2]}};
        g(truth, r);  // R p + t
        // Every tenth point, from i = 0, is shifted by up to 3 in each coordinate. The draw
        // happens only in that branch, so changing the condition also changes the random points
        // that follow.
        for (int k = 0; k < 3; ++k) f.q[k] = r[k] + (i % 10 == 0 ? 3.0 * u(gen) : 0.0);
        problem.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<PointResidual, 3, 7>>(f), huber,
                                 pose);
    }
    double first[7];
    for (vexo::LinearSolverType t :
         {vexo::LinearSolverType::DenseQr, vexo::LinearSolverType::DenseNormalCholesky}) {
        double start[7] = {0, 0, 0, 1, 0, 0, 0};
        // The problem is bound to the address of pose, which still holds the previous solver's
        // answer, so the start is copied into it instead of using a new array.
        std::copy(start, start + 7, pose);
        vexo::SolverOptions o;
        o.linearSolverType = t;
        o.functionTolerance = 1e-12;
        vexo::SolverSummary s;
        vexo::solve(o, problem, &s);
        SCOPED_TRACE(s.fullReport());
        EXPECT_EQ(s.terminationType, vexo::TerminationType::Convergence);
        // Huber's linear tails leave the outliers a small pull.
        double sign = pose[3] * truth[3] < 0 ? -1.0 : 1.0;
        // q and -q are the same rotation. If the result lies in the opposite hemisphere from
        // truth, the four quaternion entries are negated before the comparison; the translation is
        // left as it is.
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(pose[k] * (k >= 3 ? sign : 1.0), truth[k], 5e-3) << k;
        // DenseQr must stay first in the list: its pass fills first, which the next line reads. In
        // that pass the comparison is of the result with its own copy.
        if (t == vexo::LinearSolverType::DenseQr) std::copy(pose, pose + 7, first);
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(pose[k], first[k], 1e-8) << k;
        double qn = std::sqrt(pose[3] * pose[3] + pose[4] * pose[4] + pose[5] * pose[5] + pose[6] * pose[6]);
        EXPECT_NEAR(qn, 1.0, 16 * eps);
    }
}

// A pose graph of positions only, around a square loop with a closing edge;
// the first position is constant.
struct Offset {
    // The measured displacement from a to b; the residual is zero when b - a equals it.
    double d[2];
    template <class T>
    bool operator()(T const* a, T const* b, T* r) const {
        r[0] = b[0] - a[0] - d[0];
        r[1] = b[1] - a[1] - d[1];
        return true;
    }
};

// The four offsets add up to (0, 0), so zero cost is attainable from the disturbed start
// positions.
TEST(Solve, ConstantBlocksStayFixed) {
    double x[4][2] = {{0, 0}, {1.2, 0.1}, {0.9, 1.3}, {-0.2, 0.8}};
    double const d[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    vexo::Problem p;
    // Edge i runs from corner i to corner (i + 1) % 4, so edge 3 leads from corner 3 back to
    // corner 0 and closes the loop.
    for (int i = 0; i < 4; ++i)
        p.addResidualBlock(
            std::make_shared<vexo::AutoDiffCostFunction<Offset, 2, 2, 2>>(Offset{{d[i][0], d[i][1]}}),
            nullptr, x[i], x[(i + 1) % 4]);
    // The residuals depend on differences alone, so moving all corners together changes nothing.
    // Holding one corner picks a single solution, which the comparison with want needs.
    p.setParameterBlockConstant(x[0]);
    vexo::SolverOptions o;
    o.functionTolerance = 1e-14;
    vexo::SolverSummary s;
    vexo::solve(o, p, &s);
    EXPECT_EQ(x[0][0], 0.0);
    EXPECT_EQ(x[0][1], 0.0);
    // The loop closes exactly: the least-squares positions are the square's corners.
    double const want[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 1; i < 4; ++i)
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(x[i][k], want[i][k], 1e-7) << i << "," << k;
    // Three free corners of two coordinates each; the constant block is not counted.
    EXPECT_EQ(s.numEffectiveParameters, 6);
    // Made variable again, the first block moves with the others (the problem has a gauge freedom).
    p.setParameterBlockVariable(x[0]);
    // This solve starts from the corners just found. Only the count is checked, 4 × 2 = 8, as the
    // positions are no longer determined.
    vexo::solve(o, p, &s);
    EXPECT_EQ(s.numEffectiveParameters, 8);
}

struct Shift {
    template <class T>
    bool operator()(T const* x, T* r) const {
        r[0] = x[0] - 2.0;
        r[1] = x[1] + 1.0;
        return true;
    }
};

// Minimise (x0 - 2)² + (x1 + 1)² with x0 <= 1, x1 >= -0.5: the solution sits on the bounds.
TEST(Solve, BoundsProjectTheSteps) {
    // The start satisfies both bounds, while the free minimum (2, -1) violates both.
    double x[2] = {0, 0};
    vexo::Problem p;
    p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Shift, 2, 2>>(Shift{}), nullptr, x);
    p.setParameterUpperBound(x, 0, 1.0);
    p.setParameterLowerBound(x, 1, -0.5);
    vexo::SolverSummary s;
    vexo::solve(vexo::SolverOptions(), p, &s);
    // Exact equality is right here: a projected coordinate takes the value of the bound itself,
    // not one near it.
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], -0.5);
    EXPECT_TRUE(s.isSolutionUsable());
}

// r = v - (1, 2, 3) over one block of three.
struct Offset3 {
    template <class T>
    bool operator()(T const* v, T* r) const {
        for (int i = 0; i < 3; ++i) r[i] = v[i] - (i + 1.0);
        return true;
    }
};

// An infinite entry means that no bound is set on that side. A NaN in expect[0] selects the
// comparison with the unbounded run for the whole case.
struct Bounds3 {
    const char* name;
    double lower[3], upper[3];
    double expect[3];  // NaN: as without bounds, bit for bit
};

// A bound that clips one coordinate of a block must leave the others free to
// converge (the gain ratio is taken for the clipped step); a bound that never
// clips must not change a bit.
TEST(Solve, BoundsClippingOneCoordinateStillConverge) {
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The free minimum is (1, 2, 3). Stopping v2 at 2.5 leaves a residual of -0.5 and a cost of
    // 0.125; holding v0 at 1.5 adds another 0.125. In that second case the start v0 = 0 lies below
    // its bound, so the solver must also bring it inside.
    Bounds3 const cases[] = {
        {"upper on v2", {-inf, -inf, -inf}, {inf, inf, 2.5}, {1.0, 2.0, 2.5}},
        {"lower on v0, upper on v2", {1.5, -inf, -inf}, {inf, inf, 2.5}, {1.5, 2.0, 2.5}},
        {"upper just above the minimum", {-inf, -inf, -inf}, {inf, inf, 3.0 + 1e-9}, {nan, nan, nan}},
        {"inactive upper and lower", {-10.0, -10.0, -10.0}, {10.0, 10.0, 10.0}, {nan, nan, nan}},
    };
    for (auto strategy : {vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::TrustRegionStrategy::Dogleg}) {
        vexo::SolverOptions o;
        o.trustRegionStrategy = strategy;
        o.functionTolerance = 1e-16;
        o.parameterTolerance = 1e-16;
        o.gradientTolerance = 1e-14;
        // At the constrained minimum the cost is 1/8 or 1/4: a damped step
        // that moves a free coordinate by less than about √ε changes no bit
        // of it and ends the solve, so Levenberg-Marquardt gets that close;
        // the dogleg's Gauss-Newton step lands within a few ε.
        double const eps = std::numeric_limits<double>::epsilon();
        double const tol = strategy == vexo::TrustRegionStrategy::Dogleg ? 4.0 * eps : std::sqrt(eps);
        // A null c runs the problem without bounds. Setters are called for finite limits only, so
        // a one-sided case leaves the other side untouched.
        auto run = [&](Bounds3 const* c, double* v, vexo::SolverSummary& s) {
            vexo::Problem p;
            p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Offset3, 3, 3>>(Offset3{}),
                               nullptr, v);
            for (int i = 0; c && i < 3; ++i) {
                if (c->lower[i] > -inf) p.setParameterLowerBound(v, i, c->lower[i]);
                if (c->upper[i] < inf) p.setParameterUpperBound(v, i, c->upper[i]);
            }
            vexo::solve(o, p, &s);
        };
        double free[3] = {0, 0, 0};
        vexo::SolverSummary sf;
        // The reference is computed anew for each strategy, because the bitwise comparison holds
        // only between runs that take the same steps.
        run(nullptr, free, sf);
        for (Bounds3 const& c : cases) {
            SCOPED_TRACE(std::string(vexo::toString(strategy)) + ", " + c.name);
            double v[3] = {0, 0, 0};
            vexo::SolverSummary s;
            run(&c, v, s);
            EXPECT_EQ(s.terminationType, vexo::TerminationType::Convergence) << s.fullReport();
            if (std::isnan(c.expect[0])) {
                for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], free[i]) << i;
                EXPECT_EQ(s.finalCost, sf.finalCost);
                // Equal iteration counts show that an inactive bound altered neither the path nor
                // the stopping point.
                EXPECT_EQ(s.iterations.size(), sf.iterations.size());
                continue;
            }
            // The tolerance is relative: for 2.5 it is about 2.2e-15 with the dogleg and 3.7e-8
            // with Levenberg-Marquardt.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.expect[i], tol * c.expect[i]) << i;
            // The residuals are linear, so few steps suffice. The limit catches a solve that still
            // arrives but creeps because clipped steps shrink the trust region.
            EXPECT_LE(s.numSuccessfulSteps, 10);
        }
    }
}

// The NaN slope spoils each residual, even the one at x = 0, since NaN · 0 is NaN. The solve must
// report this in the summary instead of throwing.
TEST(SolveFailures, ANonFiniteStartSaysSo) {
    double mc[2] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    vexo::Problem p;
    CurveData(5).add(p, mc);
    vexo::SolverSummary s;
    vexo::solve(vexo::SolverOptions(), p, &s);
    EXPECT_EQ(s.terminationType, vexo::TerminationType::Failure);
    EXPECT_NE(s.message.find("initial point"), std::string::npos) << s.message;
    EXPECT_NE(s.message.find("not finite"), std::string::npos) << s.message;
    EXPECT_TRUE(std::isnan(s.initialCost));
    EXPECT_FALSE(s.isSolutionUsable());
    EXPECT_NE(s.briefReport().find("Failure"), std::string::npos);
}

// r = x - 3 that fails (returns false) for x > 1.5: the first long step
// fails and the trust region must shrink until the steps stay inside.
struct Fence {
    template <class T>
    bool operator()(T const* x, T* r) const {
        if (x[0] > 1.5) return false;
        r[0] = x[0] - 3.0;
        return true;
    }
};

// From 0 the undamped step leads to 3, beyond the fence at 1.5, so the first trial is invalid and
// the radius has to fall before a step can be accepted.
TEST(SolveFailures, AFailedEvaluationShrinksTheTrustRegion) {
    double x[1] = {0.0};
    vexo::Problem p;
    p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Fence, 1, 1>>(Fence{}), nullptr, x);
    vexo::SolverOptions o;
    o.maxNumIterations = 30;
    // The high limit lets a run of failed trials pass while the radius shrinks; the second half of
    // the test sets it to zero.
    o.maxNumConsecutiveInvalidSteps = 100;
    vexo::SolverSummary s;
    vexo::solve(o, p, &s);
    ASSERT_GE(s.iterations.size(), 2u);
    EXPECT_FALSE(s.iterations[1].stepIsValid);
    EXPECT_LT(s.iterations[1].trustRegionRadius, o.initialTrustRegionRadius);
    EXPECT_GT(s.numSuccessfulSteps, 0);
    EXPECT_GT(s.numInvalidSteps, 0);
    EXPECT_LE(x[0], 1.5);
    EXPECT_GT(x[0], 0.0);
    // With no room for failed steps the solve stops with Failure, at the start point.
    double y[1] = {0.0};
    vexo::Problem q;
    q.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Fence, 1, 1>>(Fence{}), nullptr, y);
    o.maxNumConsecutiveInvalidSteps = 0;
    vexo::solve(o, q, &s);
    EXPECT_EQ(s.terminationType, vexo::TerminationType::Failure);
    EXPECT_EQ(y[0], 0.0);
    // Failure does not by itself make a result unusable: the start point could be evaluated, at a
    // cost of 4.5, and y still holds it. A start that is not finite gives the opposite answer.
    EXPECT_TRUE(s.isSolutionUsable());
}

// Throws at its fourth call, in the middle of the solve.
struct ThrowsLater {
    // The counter is shared because the functor is copied into the cost function; a plain int
    // would count separately in each copy. It also lets the const call operator increment it.
    std::shared_ptr<int> calls;
    template <class T>
    bool operator()(T const* x, T* r) const {
        if (++*calls > 3) throw std::runtime_error("functor failed");
        r[0] = x[0] * x[0] - 2.0;
        return true;
    }
};

// The callback records x as it stands at each iteration. After the exception x must equal the last
// record, so a trial point may not remain in the caller's array.
TEST(SolveFailures, AThrowingFunctorLeavesTheLastAcceptedPoint) {
    double x[1] = {3.0};
    auto calls = std::make_shared<int>(0);
    vexo::Problem p;
    p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<ThrowsLater, 1, 1>>(ThrowsLater{calls}),
                       nullptr, x);
    std::vector<double> accepted;
    vexo::SolverOptions o;
    o.callback = [&](vexo::IterationSummary const&) {
        accepted.push_back(x[0]);
        return true;
    };
    EXPECT_THROW(vexo::solve(o, p, nullptr), std::runtime_error);
    // Without this check, back() on an empty vector would be undefined if the functor threw before
    // the first callback.
    ASSERT_FALSE(accepted.empty());
    EXPECT_EQ(x[0], accepted.back());
}

TEST(SolveFailures, TheCallbackCanStopAndSeesTheAcceptedPoint) {
    double mc[2] = {0.0, 0.0};
    vexo::Problem p;
    CurveData(20).add(p, mc);
    vexo::SolverOptions o;
    int seen = 0;
    // Evaluating the problem from inside the callback is part of the test: mc must already hold
    // the point whose cost is reported, to the last bit.
    o.callback = [&](vexo::IterationSummary const& it) {
        double cost;
        EXPECT_TRUE(p.evaluate(&cost));
        EXPECT_EQ(cost, it.cost);
        // Returns true twice and false at the third call. The first call belongs to the start
        // point, so the solve stops after two iterations, with three entries in the summary.
        return ++seen < 3;
    };
    vexo::SolverSummary s;
    vexo::solve(o, p, &s);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(s.terminationType, vexo::TerminationType::UserStopped);
    EXPECT_EQ(s.iterations.size(), 3u);
}

TEST(SolveFailures, BadOptionsThrowBeforeEvaluating) {
    double mc[2] = {0.0, 0.0};
    vexo::Problem p;
    CurveData(5).add(p, mc);
    vexo::SolverOptions o;
    o.initialTrustRegionRadius = -1;
    EXPECT_THROW(vexo::solve(o, p, nullptr), std::invalid_argument);
    // The options are reset so that the second exception comes from the pairing of the dogleg with
    // Cgnr and not from the negative radius.
    o = vexo::SolverOptions();
    o.trustRegionStrategy = vexo::TrustRegionStrategy::Dogleg;
    o.linearSolverType = vexo::LinearSolverType::Cgnr;
    EXPECT_THROW(vexo::solve(o, p, nullptr), std::invalid_argument);
    EXPECT_EQ(mc[0], 0.0);
}

TEST(Summary, ReportsNameTheRunAndItsTermination) {
    double mc[2] = {0.0, 0.0};
    vexo::Problem p;
    CurveData(20).add(p, mc);
    vexo::SolverOptions o;
    // Two iterations are too few to converge from (0, 0), so the run ends at the limit.
    o.maxNumIterations = 2;
    o.linearSolverType = vexo::LinearSolverType::DenseQr;
    vexo::SolverSummary s;
    vexo::solve(o, p, &s);
    EXPECT_EQ(s.terminationType, vexo::TerminationType::NoConvergence);
    EXPECT_NE(s.message.find("Maximum number of iterations"), std::string::npos);
    std::string brief = s.briefReport(), full = s.fullReport();
    // Position 0 means the report begins with this text. The strategy was not set above, so its
    // name also pins the default.
    EXPECT_EQ(brief.find("LevenbergMarquardt, DenseQr: cost "), 0u) << brief;
    // The count is matched together with its column spacing, so a change of the report's layout
    // shows up here. CurveData(20) adds one block per sample.
    EXPECT_NE(full.find("residual blocks       20"), std::string::npos) << full;
    EXPECT_GE(s.totalTimeInSeconds, s.minimizerTimeInSeconds);
}

}  // namespace
