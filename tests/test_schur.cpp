// The Schur-complement linear solvers against the sparse normal Cholesky
// step, on bundle-adjustment problems and on a problem with F-F residuals.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexo/bal.h>
#include <vexo/nlls.h>

namespace {

using vexo::LinearSolverType;

// The fixed seed makes this repeatable: each call builds the same scene, so runs with different
// solvers start from equal numbers and their results can be compared entry by entry.
vexo::BalProblem small_problem() {
    vexo::SyntheticBalOptions o;
    o.numCameras = 6;
    o.numPoints = 40;
    o.maxViews = 4;
    o.seed = 11;
    return vexo::makeSyntheticBal(o);
}

// The point after `iterations` steps of the solver.
std::vector<double> run(LinearSolverType type, int iterations, bool constantIntrinsics, bool dogleg = false,
                        bool givenOrder = false, double eta = 1e-10) {
    // The problem works on the storage inside bal, so the solver's result is read from bal.cameras
    // and bal.points afterwards, and bal has to outlive the solve.
    vexo::BalProblem bal = small_problem();
    vexo::Problem problem;
    vexo::BalProblemOptions b;
    b.constantIntrinsics = constantIntrinsics;
    vexo::addBalProblem(bal, problem, b);
    // With one camera held fixed, the scene can no longer be moved or turned as a whole without
    // changing the residuals. Its scale is still free.
    problem.setParameterBlockConstant(bal.camera(0));
    vexo::SolverOptions o;
    o.linearSolverType = type;
    o.maxNumIterations = iterations;
    // Zero tolerances keep the solver from stopping early, so that two runs are compared after the
    // same number of steps.
    o.functionTolerance = o.gradientTolerance = o.parameterTolerance = 0.0;
    o.eta = eta;
    o.maxLinearSolverIterations = 1000;
    if (dogleg) o.trustRegionStrategy = vexo::TrustRegionStrategy::Dogleg;
    if (givenOrder)  // the cameras eliminated this time (independent: no camera-camera residual)
        for (int i = 1; i < bal.numCameras(); ++i) o.eliminationBlocks.push_back(bal.camera(i));
    vexo::SolverSummary s;
    vexo::solve(o, problem, &s);
    // A rejected step would leave this run fewer steps along than the reference, and the
    // comparison of the points would mean nothing. The count is therefore checked before the
    // result is handed back.
    EXPECT_EQ(s.numSuccessfulSteps, iterations) << s.briefReport();
    // Cameras come first and points after them, in every run, so an entry number reported by
    // expect_close names the same parameter on both sides.
    std::vector<double> x = bal.cameras;
    x.insert(x.end(), bal.points.begin(), bal.points.end());
    return x;
}

// The difference is divided by 1 + |b|, which acts as an absolute bound for entries near zero and
// as a relative one for large entries. For b = 99 and a = 99.001 the value is 0.001 / 100 = 1e-5.
void expect_close(std::vector<double> const& a, std::vector<double> const& b, double tol) {
    // A size mismatch leaves the function here, before the loop could index past the end of b.
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        double const d = std::fabs(a[k] - b[k]) / (1.0 + std::fabs(b[k]));
        if (d > worst) worst = d, at = k;
    }
    EXPECT_LE(worst, tol) << "entry " << at << ": " << a[at] << " vs " << b[at];
}

TEST(Schur, StepsEqualTheSparseNormalCholeskyStep) {
    for (bool constantIntrinsics : {false, true}) {
        SCOPED_TRACE(constantIntrinsics ? "constant intrinsics" : "all parameters");
        // The reference is computed again for each setting of the intrinsics, because holding them
        // constant changes the unknowns and so the steps.
        std::vector<double> const ref = run(LinearSolverType::SparseNormalCholesky, 3, constantIntrinsics);
        struct Case {
            const char* what;
            LinearSolverType type;
            // When set, run lists cameras 1 to 5 for elimination itself. Camera 0 is left out
            // because it is held constant.
            bool given;
            // The iterative solver solves the reduced system only approximately, so it gets a
            // wider bound than the factorizing ones.
            double tol;
        } const cases[] = {
            {"dense Schur", LinearSolverType::DenseSchur, false, 1e-10},
            {"sparse Schur", LinearSolverType::SparseSchur, false, 1e-10},
            {"sparse Schur, cameras eliminated", LinearSolverType::SparseSchur, true, 1e-10},
            {"iterative Schur", LinearSolverType::IterativeSchur, false, 1e-8},
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(c.what);
            expect_close(run(c.type, 3, constantIntrinsics, false, c.given), ref, c.tol);
        }
    }
}

TEST(Schur, DoglegTakesTheGaussNewtonStepOfTheReducedSystem) {
    // Undamped, the scale of the scene is still free: the system is
    // ill-conditioned, so the steps agree less tightly.
    std::vector<double> const ref = run(LinearSolverType::SparseNormalCholesky, 2, false, true);
    // The last argument selects the dogleg strategy, as it does for the reference, so only the
    // linear solver differs between the two runs.
    expect_close(run(LinearSolverType::DenseSchur, 2, false, true), ref, 1e-8);
    expect_close(run(LinearSolverType::SparseSchur, 2, false, true), ref, 1e-8);
    // A problem without any residuals is enough here, since the pair of options has to be refused
    // whatever the problem holds.
    vexo::Problem empty;
    vexo::SolverOptions o;
    o.linearSolverType = LinearSolverType::IterativeSchur;
    o.trustRegionStrategy = vexo::TrustRegionStrategy::Dogleg;
    try {
        vexo::solve(o, empty, nullptr);
        // Reached only if solve returns normally. An exception of another type is not caught below
        // and fails the test as well.
        ADD_FAILURE() << "no error";
    } catch (std::invalid_argument const& e) {
        // The message lists the Schur solvers the dogleg does take.
        EXPECT_NE(std::string(e.what()).find("DenseSchur or SparseSchur"), std::string::npos) << e.what();
    }
}

// Residuals between two kept blocks as well as through the eliminated ones.
struct Chain {
    // T is double for plain evaluation and a dual number when derivatives are wanted, so the body
    // may use only arithmetic that both support.
    template <class T>
    bool operator()(T const* a, T const* b, T* r) const {
        r[0] = a[0] * b[1] - 1.0;
        r[1] = a[1] - b[0] * b[0];
        return true;
    }
};
// Couples a block of size 2 with a block of size 3. This is what fills the off-diagonal part
// between the x blocks and the y blocks in the test below.
struct Link {
    template <class T>
    bool operator()(T const* a, T const* b, T* r) const {
        r[0] = a[0] * b[2] - b[1];
        r[1] = a[1] + b[0] * b[1] - 2.0;
        return true;
    }
};
// Depends on one y block only, so it adds to that block's own diagonal part. With c = 1 and the
// start value 1.3 the residuals are 1.69 + 1.3 - 1 = 1.99 and 1.69 - 0.5 = 1.19.
struct Unary {
    double c;
    template <class T>
    bool operator()(T const* a, T* r) const {
        r[0] = a[0] * a[0] + a[1] - c;
        r[1] = a[1] * a[2] - 0.5 * c;
        return true;
    }
};

TEST(Schur, KeptBlocksWithTheirOwnResiduals) {
    auto solve_with = [](LinearSolverType type, std::vector<double>* out) {
        // Five blocks of two and four blocks of three. The problem keeps pointers into both
        // vectors, so they must not be resized before the solve is over.
        std::vector<double> x(2 * 5, 0.7), y(3 * 4, 1.3);
        vexo::Problem p;
        // Each Chain joins neighbours, which gives four residuals for five blocks. Neighbouring x
        // blocks can therefore not be eliminated together, whereas no residual joins two y blocks.
        for (int i = 0; i + 1 < 5; ++i)
            p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Chain, 2, 2, 2> >(Chain{}),
                               nullptr, &x[2 * static_cast<std::size_t>(i)],
                               &x[2 * static_cast<std::size_t>(i) + 2]);
        for (int j = 0; j < 4; ++j) {
            // The constant runs from 1 to 4, so the y blocks get different residuals although they
            // start from equal values.
            auto u = std::make_shared<vexo::AutoDiffCostFunction<Unary, 2, 3> >(Unary{1.0 + j});
            p.addResidualBlock(u, nullptr, &y[3 * static_cast<std::size_t>(j)]);
            p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Link, 2, 2, 3> >(Link{}), nullptr,
                               &x[2 * static_cast<std::size_t>(j)], &y[3 * static_cast<std::size_t>(j)]);
        }
        vexo::SolverOptions o;
        o.linearSolverType = type;
        o.maxNumIterations = 4;
        o.functionTolerance = o.gradientTolerance = o.parameterTolerance = 0.0;
        o.eta = 1e-12;
        vexo::solve(o, p, nullptr);
        *out = x;
        out->insert(out->end(), y.begin(), y.end());
    };
    std::vector<double> ref, got;
    solve_with(LinearSolverType::SparseNormalCholesky, &ref);
    for (LinearSolverType t :
         {LinearSolverType::DenseSchur, LinearSolverType::SparseSchur, LinearSolverType::IterativeSchur}) {
        SCOPED_TRACE(vexo::toString(t));
        solve_with(t, &got);
        expect_close(got, ref, 1e-9);
    }
}

// One block, eliminated: the reduced system is empty.
struct Single {
    template <class T>
    bool operator()(T const* a, T* r) const {
        r[0] = a[0] - 3.0;
        r[1] = a[1] * a[0] - 1.0;
        return true;
    }
};

// The residuals vanish at a[0] = 3 and a[1] = 1/3. Tolerances keep their defaults here, since the
// solver itself has to report convergence with no unknowns left in the reduced system.
TEST(Schur, NothingLeftAfterTheElimination) {
    for (LinearSolverType t :
         {LinearSolverType::DenseSchur, LinearSolverType::SparseSchur, LinearSolverType::IterativeSchur}) {
        SCOPED_TRACE(vexo::toString(t));
        double x[2] = {1.0, 1.0};
        vexo::Problem p;
        p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Single, 2, 2> >(Single{}), nullptr, x);
        vexo::SolverOptions o;
        o.linearSolverType = t;
        vexo::SolverSummary s;
        vexo::solve(o, p, &s);
        EXPECT_EQ(s.terminationType, vexo::TerminationType::Convergence) << s.briefReport();
        EXPECT_NEAR(x[0], 3.0, 1e-9);
        EXPECT_NEAR(x[1], 1.0 / 3.0, 1e-9);
    }
}

TEST(Schur, EliminationBlocksThatShareAResidualAreRefused) {
    vexo::BalProblem bal = small_problem();
    vexo::Problem problem;
    vexo::addBalProblem(bal, problem);
    vexo::SolverOptions o;
    o.linearSolverType = LinearSolverType::SparseSchur;
    // The first observation's residual depends on both of these blocks. Eliminating both would
    // couple them, while the elimination relies on each block being solved for on its own.
    o.eliminationBlocks = {bal.camera(bal.observations[0].camera), bal.point(bal.observations[0].point)};
    try {
        vexo::solve(o, problem, nullptr);
        ADD_FAILURE() << "no error";
    } catch (std::invalid_argument const& e) {
        EXPECT_NE(std::string(e.what()).find("joins two eliminated parameter blocks"), std::string::npos)
            << e.what();
    }
    // This array was never added to the problem, so naming it for elimination must be refused too.
    double other[3] = {0, 0, 0};
    o.eliminationBlocks = {other};
    EXPECT_THROW(vexo::solve(o, problem, nullptr), std::invalid_argument);
}

}  // namespace
