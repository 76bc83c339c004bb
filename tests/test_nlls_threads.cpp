// The solver at several thread counts: the residual and Jacobian evaluation
// and the normal equations are split across threads, and every path on the
// library's own kernels must give the one-thread bits.  Small problems just
// above the engine's threshold (4096 Jacobian numbers): it splits them into
// up to four chunks per thread, so they cross many chunk boundaries.  Also
// built under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vexo/bal.h>
#include <vexo/loss.h>
#include <vexo/nlls.h>
#include <vexo/posegraph.h>
#include <vexo/threads.h>

namespace {

// The one-thread run is the reference in each comparison, so 1 is not in the list.
int const kCounts[] = {2, 3, 4, 7};

struct ExpResidual {
    double x, y;
    template <class T>
    bool operator()(T const* mc, T* r) const {
        using std::exp;
        // The unqualified call resolves to std::exp for double and, by argument-dependent lookup,
        // to the derivative scalar's own exp, so one body serves both.
        r[0] = y - exp(mc[0] * x + mc[1]);
        return true;
    }
};

// One solver configuration to compare across thread counts; the name only labels failures through
// SCOPED_TRACE.
struct Path {
    const char* name;
    vexo::TrustRegionStrategy strategy;
    vexo::LinearSolverType solver;
    vexo::PreconditionerType preconditioner;
};

// The order matters at one place: the serial-cost test takes entry 0, the dense QR path.
Path const kPaths[] = {
    {"lm dense qr", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::DenseQr,
     vexo::PreconditionerType::Jacobi},
    {"lm dense normal", vexo::TrustRegionStrategy::LevenbergMarquardt,
     vexo::LinearSolverType::DenseNormalCholesky, vexo::PreconditionerType::Jacobi},
    {"lm sparse normal", vexo::TrustRegionStrategy::LevenbergMarquardt,
     vexo::LinearSolverType::SparseNormalCholesky, vexo::PreconditionerType::Jacobi},
    {"lm cgnr block jacobi", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::Cgnr,
     vexo::PreconditionerType::BlockJacobi},
    {"lm lsqr", vexo::TrustRegionStrategy::LevenbergMarquardt, vexo::LinearSolverType::Lsqr,
     vexo::PreconditionerType::Jacobi},
    {"dogleg sparse normal", vexo::TrustRegionStrategy::Dogleg, vexo::LinearSolverType::SparseNormalCholesky,
     vexo::PreconditionerType::Jacobi},
};

// Pins the sparse Cholesky method instead of leaving it to the default. The tests compare bits and
// not the quality of the fit, so the iterative paths may stop at their cap of 50.
vexo::SolverOptions options_for(Path const& c) {
    vexo::SolverOptions o;
    o.trustRegionStrategy = c.strategy;
    o.linearSolverType = c.solver;
    o.preconditionerType = c.preconditioner;
    o.sparseCholeskyMethod = vexo::SparseCholesky::Method::simplicial;
    o.functionTolerance = 1e-12;
    o.maxLinearSolverIterations = 50;
    o.eta = 1e-6;
    return o;
}

// The solved parameters, then the final cost and the step counts.
using SolveFn = std::vector<double> (*)(Path const&);

// Appends three numbers, so for a result v the final cost sits at v.size() - 3, the successful
// steps at v.size() - 2 and the unsuccessful ones at v.back(). The tests index from the end by
// this layout, so a new entry here has to come with new offsets there.
std::vector<double> result_of(vexo::SolverSummary const& s, std::vector<double> v) {
    v.push_back(s.finalCost);
    v.push_back(s.numSuccessfulSteps);
    v.push_back(s.numUnsuccessfulSteps);
    return v;
}

// Builds the same problem from the same start (0, 0) on each call, so two calls can differ only
// through the thread count.
std::vector<double> curve_fit(Path const& c) {
    vexo::Problem p;
    double mc[2] = {0.0, 0.0};
    // Keep n above 2048: with two parameters per residual, a smaller n gives no more than 4096
    // numbers and the work would not be split.
    int const n = 2100;  // 4200 Jacobian numbers
    for (int i = 0; i < n; ++i) {
        double const x = 5.0 * i / n;
        // The noise is a function of i and not random, which keeps repeated calls identical.
        // Points with i divisible by 7 are outliers by 0.8. Odd i gets the Huber loss, so outlier
        // 7 is damped and outlier 14 is not, and blocks with and without a loss alternate.
        double const y = std::exp(0.3 * x + 0.1) + (i % 7 == 0 ? 0.8 : 0.02 * std::sin(i));
        p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(ExpResidual{x, y}),
                           i % 2 ? std::make_shared<vexo::HuberLoss>(0.1) : nullptr, mc);
    }
    vexo::SolverSummary s;
    vexo::solve(options_for(c), p, &s);
    // The residual blocks all share the one array mc, which the solve updates in place.
    return result_of(s, {mc[0], mc[1]});
}

std::vector<double> pose_graph(Path const& c) {
    vexo::SpherePoseGraphOptions g;
    g.rings = 4;
    // An edge has 6 residuals against two poses of 6 tangent coordinates, 72 numbers, and 79 * 72
    // = 5688.
    g.posesPerRing = 8;  // 79 edges, 5688 Jacobian numbers
    g.radius = 5.0;
    vexo::PoseGraph graph = vexo::makeSpherePoseGraph(g);
    vexo::Problem p;
    vexo::addPoseGraph(graph, p);
    vexo::SolverSummary s;
    vexo::solve(options_for(c), p, &s);
    std::vector<double> v;
    // The solution is read back from the graph's own vertices, so the graph must outlive the
    // solve.
    for (auto const& vertex : graph.vertices) v.insert(v.end(), vertex.pose, vertex.pose + 7);
    return result_of(s, v);
}

// Compares representations, which is stricter than ==: 0.0 and -0.0 differ here, while two NaNs of
// the same pattern are equal. The size test comes first so that memcmp cannot run past the shorter
// vector.
bool same_bits(std::vector<double> const& a, std::vector<double> const& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

class NllsThreads : public ::testing::Test {
protected:
    // The thread count outlives a test, so it is put back here, which also happens when an ASSERT
    // leaves the test early.
    void TearDown() override { vexo::setNumThreads(1); }
};

TEST_F(NllsThreads, EveryOwnKernelPathKeepsTheOneThreadBits) {
    struct Problem {
        const char* name;
        SolveFn run;
    } const problems[] = {{"curve fit", curve_fit}, {"pose graph", pose_graph}};
    for (auto const& pr : problems)
        for (Path const& c : kPaths) {
            SCOPED_TRACE(std::string(pr.name) + ", " + c.name);
            // The loop below leaves the count at 7, so the reference has to set it back for each
            // path.
            vexo::setNumThreads(1);
            std::vector<double> const want = pr.run(c);
            // A solve that ended in NaN could repeat its bits at each count and pass, so the final
            // cost must be finite first.
            ASSERT_TRUE(std::isfinite(want[want.size() - 3]));
            for (int t : kCounts) {
                SCOPED_TRACE(std::to_string(t) + " threads");
                vexo::setNumThreads(t);
                EXPECT_TRUE(same_bits(pr.run(c), want));
            }
        }
}

// Bundle adjustment through the Schur solvers: the points eliminated with
// the fixed-size kernels (cameras of 9, or of 6 with the intrinsics held),
// or the cameras eliminated on the run-time sizes; 13,000 Jacobian numbers
// or so, split into many chunks of points and of camera columns.
std::vector<double> bundle(vexo::LinearSolverType type, bool constantIntrinsics, bool camerasEliminated) {
    // The fixed seed makes each call generate the same scene, and the problem is rebuilt because
    // the solve overwrites it.
    vexo::SyntheticBalOptions g;
    g.numCameras = 12;
    g.numPoints = 150;
    g.maxViews = 5;
    g.seed = 3;
    vexo::BalProblem bal = vexo::makeSyntheticBal(g);
    vexo::Problem p;
    vexo::BalProblemOptions b;
    b.constantIntrinsics = constantIntrinsics;
    b.huberScale = 1.0;
    vexo::addBalProblem(bal, p, b);
    vexo::SolverOptions o;
    o.linearSolverType = type;
    o.sparseCholeskyMethod = vexo::SparseCholesky::Method::simplicial;
    // Six iterations are enough to compare bits; convergence is not needed.
    o.maxNumIterations = 6;
    o.eta = 1e-3;
    // Blocks are named by the address of their parameters. With the flag off the list stays empty
    // and the solver chooses what to eliminate.
    if (camerasEliminated)
        for (int i = 0; i < bal.numCameras(); ++i) o.eliminationBlocks.push_back(bal.camera(i));
    vexo::SolverSummary s;
    vexo::solve(o, p, &s);
    std::vector<double> v = bal.cameras;
    v.insert(v.end(), bal.points.begin(), bal.points.end());
    return result_of(s, v);
}

TEST_F(NllsThreads, SchurEliminationKeepsTheOneThreadBits) {
    struct Case {
        const char* name;
        vexo::LinearSolverType type;
        bool constantIntrinsics, camerasEliminated;
    } const cases[] = {
        {"dense Schur", vexo::LinearSolverType::DenseSchur, false, false},
        {"sparse Schur", vexo::LinearSolverType::SparseSchur, false, false},
        {"sparse Schur, intrinsics held", vexo::LinearSolverType::SparseSchur, true, false},
        {"sparse Schur, cameras eliminated", vexo::LinearSolverType::SparseSchur, false, true},
        {"iterative Schur", vexo::LinearSolverType::IterativeSchur, false, false},
        {"iterative Schur, cameras eliminated", vexo::LinearSolverType::IterativeSchur, false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        vexo::setNumThreads(1);
        std::vector<double> const want = bundle(c.type, c.constantIntrinsics, c.camerasEliminated);
        ASSERT_TRUE(std::isfinite(want[want.size() - 3]));
        // Adds the unsuccessful and successful steps. A solve that stopped at once would agree at
        // any thread count and prove nothing.
        ASSERT_GT(want.back() + want[want.size() - 2], 1.0);  // several steps taken
        for (int t : kCounts) {
            SCOPED_TRACE(std::to_string(t) + " threads");
            vexo::setNumThreads(t);
            EXPECT_TRUE(same_bits(bundle(c.type, c.constantIntrinsics, c.camerasEliminated), want));
        }
    }
}

// Without the Jacobi scaling the pass over each parameter block's Jacobian
// takes only the gradient and the column norms; a pose graph has many
// blocks, so that pass crosses chunk boundaries.
TEST_F(NllsThreads, UnscaledJacobianKeepsTheOneThreadBits) {
    for (Path const& c : kPaths) {
        SCOPED_TRACE(c.name);
        // Rebuilds the graph on each call, since the previous solve has moved its poses.
        auto run = [&] {
            vexo::SpherePoseGraphOptions g;
            g.rings = 4;
            g.posesPerRing = 8;
            g.radius = 5.0;
            vexo::PoseGraph graph = vexo::makeSpherePoseGraph(g);
            vexo::Problem p;
            vexo::addPoseGraph(graph, p);
            vexo::SolverOptions o = options_for(c);
            // This is the one setting that differs from pose_graph above.
            o.jacobiScaling = false;
            vexo::SolverSummary s;
            vexo::solve(o, p, &s);
            std::vector<double> v;
            for (auto const& vertex : graph.vertices) v.insert(v.end(), vertex.pose, vertex.pose + 7);
            return result_of(s, v);
        };
        vexo::setNumThreads(1);
        std::vector<double> const want = run();
        ASSERT_TRUE(std::isfinite(want[want.size() - 3]));
        for (int t : kCounts) {
            SCOPED_TRACE(std::to_string(t) + " threads");
            vexo::setNumThreads(t);
            EXPECT_TRUE(same_bits(run(), want));
        }
    }
}

// Throws from whichever thread runs the residual block when the count of
// calls passes `limit`.
struct ThrowsLater {
    // Shared by the copies of the functor in all residual blocks, and atomic because workers
    // increment it at the same time.
    std::shared_ptr<std::atomic<int>> calls;
    int limit;
    double x, y;
    template <class T>
    bool operator()(T const* mc, T* r) const {
        // fetch_add returns the count before this call, so with limit 7350 the first 7350 calls
        // succeed. Each later call throws, so several workers may fail in the same evaluation.
        if (calls->fetch_add(1) >= limit) throw std::runtime_error("functor failed");
        using std::exp;
        r[0] = y - exp(mc[0] * x + mc[1]);
        return true;
    }
};

TEST_F(NllsThreads, AThrowingFunctorInAWorkerLeavesTheLastAcceptedPoint) {
    for (int t : kCounts) {
        SCOPED_TRACE(std::to_string(t) + " threads");
        vexo::setNumThreads(t);
        auto calls = std::make_shared<std::atomic<int>>(0);
        int const n = 2100;
        double mc[2] = {0.0, 0.0};
        vexo::Problem p;
        for (int i = 0; i < n; ++i) {
            double const x = 5.0 * i / n;
            // The limit is 3 * 2100 + 1050 = 7350. At one call per block and evaluation, the
            // failure falls halfway through the fourth evaluation, after some progress.
            p.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<ThrowsLater, 1, 2>>(
                                   ThrowsLater{calls, 3 * n + n / 2, x, std::exp(0.3 * x + 0.1)}),
                               nullptr, mc);
        }
        std::vector<double> accepted;
        vexo::SolverOptions o;
        // Records the parameters as they stand at each callback; the last pair is what the solver
        // must leave behind when a later evaluation throws.
        o.callback = [&](vexo::IterationSummary const&) {
            accepted.insert(accepted.end(), mc, mc + 2);
            return true;
        };
        EXPECT_THROW(vexo::solve(o, p, nullptr), std::runtime_error);
        // Without one recorded pair the two lookups below would index before the start of the
        // vector.
        ASSERT_GE(accepted.size(), 2u);
        // Exact equality: the accepted point has to be kept or restored, not recomputed.
        EXPECT_EQ(mc[0], accepted[accepted.size() - 2]);
        EXPECT_EQ(mc[1], accepted.back());
    }
}

// A cost that must not run on two threads (as one calling an interpreter):
// records whether it was ever entered concurrently, off the calling thread,
// or out of residual-block order.
class SerialExp : public vexo::SizedCostFunction<1, 2> {
public:
    // Only the entry counter is atomic. The other members rely on the serial evaluation that the
    // test demands.
    struct Log {
        std::atomic<int> inside{0};
        bool overlapped = false, offThread = false, outOfOrder = false;
        // Taken when the log is constructed, so the log must be created on the thread that calls
        // solve.
        std::thread::id caller = std::this_thread::get_id();
        int last = -1;
    };
    SerialExp(std::shared_ptr<Log> log, int index, double x, double y)
        : log_(std::move(log)), index_(index), x_(x), y_(y) {
        setSerialEvaluation(true);
    }
    bool evaluate(double const* const* p, double* r, double** J) const override {
        Log& g = *log_;
        // A nonzero previous value means another evaluation had entered and not yet left.
        if (g.inside.fetch_add(1) != 0) g.overlapped = true;
        if (std::this_thread::get_id() != g.caller) g.offThread = true;
        // Each evaluation visits the blocks 0, 1, ..., n - 1.
        if (index_ != 0 && index_ != g.last + 1) g.outOfOrder = true;
        // Block 0 may come at any time, as it starts a new pass; block 5 after block 3 would have
        // set the flag above.
        g.last = index_;
        double const e = std::exp(p[0][0] * x_ + p[0][1]);
        r[0] = y_ - e;
        if (J && J[0]) {
            // The solve on this class is compared bit for bit with one on ExpResidual, so these
            // values must round as the automatic derivatives do.
            J[0][0] = -(e * x_);
            J[0][1] = -e;
        }
        // There is no return between the increment and this line, so the counter is back at 0
        // after each call.
        g.inside.fetch_sub(1);
        return true;
    }

private:
    std::shared_ptr<Log> log_;
    int index_;
    double x_, y_;
};

TEST_F(NllsThreads, ASerialCostIsEvaluatedInOrderOnTheCallingThread) {
    auto run = [](int threads, bool serial, std::shared_ptr<SerialExp::Log> const& log) {
        vexo::setNumThreads(threads);
        vexo::Problem p;
        double mc[2] = {0.0, 0.0};
        int const n = 2100;  // above the engine's threshold: split when allowed
        for (int i = 0; i < n; ++i) {
            double const x = 5.0 * i / n;
            double const y = std::exp(0.3 * x + 0.1) + 0.02 * std::sin(i);
            if (serial)
                p.addResidualBlock(std::make_shared<SerialExp>(log, i, x, y), nullptr, mc);
            else
                p.addResidualBlock(
                    std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(ExpResidual{x, y}),
                    nullptr, mc);
        }
        vexo::SolverSummary s;
        vexo::solve(options_for(kPaths[0]), p, &s);
        return result_of(s, {mc[0], mc[1]});
    };
    // The reference uses the automatic cost on one thread and needs no log, so null is passed.
    std::vector<double> const want = run(1, false, nullptr);
    for (int t : kCounts) {
        SCOPED_TRACE(std::to_string(t) + " threads");
        // A fresh log for each count keeps flags and the last index from carrying over.
        auto log = std::make_shared<SerialExp::Log>();
        EXPECT_TRUE(same_bits(run(t, true, log), want));
        // Shows that the serial cost was really evaluated beyond block 0; otherwise the three
        // flags would be false for want of calls.
        EXPECT_GT(log->last, 0);
        EXPECT_FALSE(log->overlapped);
        EXPECT_FALSE(log->offThread);
        EXPECT_FALSE(log->outOfOrder);
    }
}

}  // namespace
