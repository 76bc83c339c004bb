// Our side of the nonlinear least-squares comparison: the problems of
// nlls_problems.h stated for vexo's solver exactly as nlls_ceres_side.h
// states them for Ceres.  The solver has no thread option of its own: the
// row's count is the library-wide one (setNumThreads), set in the child.
#pragma once

#include <memory>

#include <vexo/bal.h>
#include <vexo/cost.h>
#include <vexo/loss.h>
#include <vexo/manifold.h>
#include <vexo/nlls.h>
#include <vexo/posegraph.h>
#include <vexo/problem.h>
#include <vexo/threads.h>

#include "nlls_child.h"
#include "nlls_problems.h"

namespace nlls_bench {
namespace ours {

// Builds the same set of problems for the library's solver and records each outcome in a Result.
// Each problem function creates its data and parameters locally, adds the residuals, and passes
// the problem with options() for its linear solver to solve(). The thread count travels separately
// from the options, because solve() applies it globally just before solving.
inline vexo::SolverOptions options(vexo::LinearSolverType linear) {
    vexo::SolverOptions o;
    o.linearSolverType = linear;
    o.trustRegionStrategy = vexo::TrustRegionStrategy::LevenbergMarquardt;
    o.functionTolerance = kFunctionTolerance;
    o.gradientTolerance = kGradientTolerance;
    o.parameterTolerance = kParameterTolerance;
    o.maxNumIterations = kMaxIterations;
    o.jacobiScaling = true;
    return o;
}

// setNumThreads changes the setting for the whole process, so it also holds for whatever runs
// later in it. It comes before reset_peak_memory(), which leaves any memory it takes in the
// baseline rather than in a peak of its own. Rejected steps count towards steps too, and converged
// is true only for the Convergence outcome.
inline void solve(vexo::SolverOptions const& o, vexo::Problem& problem, int threads, Result& r) {
    vexo::setNumThreads(threads);
    vexo::SolverSummary s;
    reset_peak_memory();
    vexo::solve(o, problem, &s);
    r.initialCost = s.initialCost;
    r.finalCost = s.finalCost;
    r.steps = s.numSuccessfulSteps + s.numUnsuccessfulSteps;
    r.seconds = s.totalTimeInSeconds;
    r.converged = s.terminationType == vexo::TerminationType::Convergence;
}

inline void curve_fitting(int threads, Result& r) {
    const CurveData d = curve_data();
    // The solver works on this array, since the generated data is const.
    double mc[2] = {d.start[0], d.start[1]};
    vexo::Problem problem;
    // One residual per sample over both parameters; the null argument means no loss function.
    for (size_t i = 0; i < d.x.size(); i++)
        problem.addResidualBlock(
            std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(ExpResidual{d.x[i], d.y[i]}),
            nullptr, mc);
    solve(options(vexo::LinearSolverType::DenseQr), problem, threads, r);
}

// Joins a 3-dimensional Euclidean part and a quaternion, in that order, so it fits a 7-element
// pose with the translation first.
inline std::shared_ptr<vexo::Manifold const> pose_manifold() {
    return std::make_shared<vexo::ProductManifold>(std::vector<std::shared_ptr<vexo::Manifold const>>{
        std::make_shared<vexo::EuclideanManifold>(3), std::make_shared<vexo::QuaternionManifold>()});
}

inline void registration(int threads, Result& r) {
    const RegistrationData d = registration_data();
    double pose[7];
    for (int k = 0; k < 7; k++) pose[k] = d.start[k];
    vexo::Problem problem;
    // The shared pointer lets every residual block use one loss object without any ownership
    // setting.
    auto huber = std::make_shared<vexo::HuberLoss>(kHuber);
    const size_t n = d.p.size() / 3;
    for (size_t i = 0; i < n; i++)
        problem.addResidualBlock(
            std::make_shared<vexo::AutoDiffCostFunction<PointToPoint, 3, 7>>(PointToPoint{
                {d.p[3 * i], d.p[3 * i + 1], d.p[3 * i + 2]}, {d.q[3 * i], d.q[3 * i + 1], d.q[3 * i + 2]}}),
            huber, pose);
    // Steps are then taken in the pose's six degrees of freedom instead of its seven stored
    // values.
    problem.setManifold(pose, pose_manifold());
    solve(options(vexo::LinearSolverType::DenseQr), problem, threads, r);
}

inline void pose_graph(int threads, Result& r) {
    // The local graph stays alive through the solve, as the data does in the other functions.
    vexo::PoseGraph g = nlls_bench::pose_graph();
    vexo::Problem problem;
    vexo::addPoseGraph(g, problem);
    solve(options(vexo::LinearSolverType::SparseNormalCholesky), problem, threads, r);
}

// The layout defaults to Ring; only bal_large asks for another.
inline void bal(int cameras, int points, vexo::LinearSolverType linear, int threads, Result& r,
                vexo::SyntheticBalLayout layout = vexo::SyntheticBalLayout::Ring) {
    vexo::BalProblem b = bal_problem(cameras, points, layout);
    vexo::Problem problem;
    vexo::addBalProblem(b, problem);
    solve(options(linear), problem, threads, r);
}
// The three sizes differ in solver as well as in scale: with 9 parameters per camera and 3 per
// point, this one has 450 + 30000 = 30450 unknowns.
inline void bal_small(int threads, Result& r) {
    bal(50, 10000, vexo::LinearSolverType::DenseSchur, threads, r);
}
// 250 cameras and 50000 points give 2250 + 150000 = 152250 unknowns.
inline void bal_medium(int threads, Result& r) {
    bal(250, 50000, vexo::LinearSolverType::SparseSchur, threads, r);
}
// 1000 cameras and 200000 points give 9000 + 600000 = 609000 unknowns.
inline void bal_large(int threads, Result& r) {
    bal(1000, 200000, vexo::LinearSolverType::IterativeSchur, threads, r, vexo::SyntheticBalLayout::Survey);
}

}  // namespace ours
}  // namespace nlls_bench
