// The Ceres side of the nonlinear least-squares comparison: each problem of
// nlls_problems.h stated for Ceres with the same functors, start, tolerances,
// Jacobian scaling and linear solver as ours.  A new problem (bundle
// adjustment, say) adds a function here and a row in its benchmark.
#pragma once

#include <ceres/ceres.h>
#include <ceres/product_manifold.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "nlls_child.h"
#include "nlls_problems.h"

namespace nlls_bench {
namespace ceres_side {

// Builds each problem in Ceres, solves it and copies the outcome into a Result. Every problem
// function generates its data, registers residual blocks that point into local storage, picks a
// linear solver through options() and hands over to solve(). Ceres updates those parameters in
// place, so the storage must stay put until solve() returns.
inline ceres::Solver::Options options(ceres::LinearSolverType linear, int threads) {
    ceres::Solver::Options o;
    o.linear_solver_type = linear;
    o.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    o.function_tolerance = kFunctionTolerance;
    o.gradient_tolerance = kGradientTolerance;
    o.parameter_tolerance = kParameterTolerance;
    o.max_num_iterations = kMaxIterations;
    o.jacobi_scaling = true;
    o.num_threads = threads;
    o.logging_type = ceres::SILENT;
    o.minimizer_progress_to_stdout = false;
    return o;
}

// The peak mark is reset after the problem is built and right before the solve, so building peaks
// are left out. The time is Ceres's own total, and steps counts accepted and rejected ones alike.
// Stopping at the iteration limit leaves converged false.
inline void solve(ceres::Solver::Options const& o, ceres::Problem& problem, Result& r) {
    ceres::Solver::Summary s;
    reset_peak_memory();
    ceres::Solve(o, &problem, &s);
    r.initialCost = s.initial_cost;
    r.finalCost = s.final_cost;
    r.steps = s.num_successful_steps + s.num_unsuccessful_steps;
    r.seconds = s.total_time_in_seconds;
    r.converged = s.termination_type == ceres::CONVERGENCE;
}

inline void curve_fitting(int threads, Result& r) {
    const CurveData d = curve_data();
    // A mutable copy of the start, because the solver writes its estimate here.
    double mc[2] = {d.start[0], d.start[1]};
    ceres::Problem problem;
    for (size_t i = 0; i < d.x.size(); i++)
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<ExpResidual, 1, 2>(new ExpResidual{d.x[i], d.y[i]}), nullptr, mc);
    solve(options(ceres::DENSE_QR, threads), problem, r);
}

using PoseManifold = ceres::ProductManifold<ceres::EuclideanManifold<3>, ceres::QuaternionManifold>;

inline void registration(int threads, Result& r) {
    const RegistrationData d = registration_data();
    double pose[7];
    for (int k = 0; k < 7; k++) pose[k] = d.start[k];
    ceres::Problem::Options po;
    // The one HuberLoss below lives on the stack and serves every block. By default the problem
    // would delete it.
    po.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(po);
    ceres::HuberLoss huber(kHuber);
    // Coordinates are packed in threes, so point i starts at 3 * i.
    const size_t n = d.p.size() / 3;
    for (size_t i = 0; i < n; i++) {
        auto* f = new PointToPoint{{d.p[3 * i], d.p[3 * i + 1], d.p[3 * i + 2]},
                                   {d.q[3 * i], d.q[3 * i + 1], d.q[3 * i + 2]}};
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PointToPoint, 3, 7>(f), &huber, pose);
    }
    // The pose has seven numbers but six degrees of freedom: three for translation and three for a
    // rotation held as a unit quaternion. Ceres accepts a manifold only for a block it already
    // knows, hence after the residuals. The problem owns this one.
    problem.SetManifold(pose, new PoseManifold());
    solve(options(ceres::DENSE_QR, threads), problem, r);
}

inline void pose_graph(int threads, Result& r) {
    vexo::PoseGraph g = nlls_bench::pose_graph();
    ceres::Problem::Options po;
    // All vertices share the single stack manifold below, so the problem must not delete it.
    po.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(po);
    PoseManifold manifold;
    // Edges name vertices by id, not position, so this maps each id to its pose inside g. Every
    // edge must refer to an existing vertex, and g.vertices must not be resized afterwards.
    std::unordered_map<int, double*> pose;
    for (auto& v : g.vertices) pose[v.id] = v.pose;
    for (auto const& e : g.edges)
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<vexo::RelativePoseError, 6, 7, 7>(new vexo::RelativePoseError(e)),
            nullptr, pose[e.from], pose[e.to]);
    for (auto& v : g.vertices) problem.SetManifold(v.pose, &manifold);
    // Edges constrain poses only relative to each other, so moving the whole graph rigidly would
    // not change the cost. Holding the first pose fixed removes that freedom.
    problem.SetParameterBlockConstant(g.vertices.front().pose);
    ceres::Solver::Options o = options(ceres::SPARSE_NORMAL_CHOLESKY, threads);
    o.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    solve(o, problem, r);
}

// The BAL residual with our analytic derivatives, so that both solvers
// evaluate the same numbers.
class BalCost : public ceres::SizedCostFunction<2, 9, 3> {
public:
    BalCost(double x, double y) : e_(x, y) {}
    // Ceres passes null jacobians when it wants residuals alone, and a null entry for a block it
    // does not need; both go through to e_ unchanged.
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        return e_.evaluate(parameters, residuals, jacobians);
    }

private:
    vexo::BalReprojectionError e_;
};

// The standard BAL problem, the points eliminated (Ceres finds the ordering).
inline void bal(int cameras, int points, ceres::LinearSolverType linear, int threads, Result& r,
                vexo::SyntheticBalLayout layout = vexo::SyntheticBalLayout::Ring) {
    // The 9-value camera and 3-value point blocks are registered by pointer, so b must outlive the
    // solve.
    vexo::BalProblem b = bal_problem(cameras, points, layout);
    ceres::Problem problem;
    for (auto const& o : b.observations)
        problem.AddResidualBlock(new BalCost(o.x, o.y), nullptr, b.camera(o.camera), b.point(o.point));
    ceres::Solver::Options o = options(linear, threads);
    o.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    // Only the iterative solver uses a preconditioner; the direct Schur solvers skip this.
    if (linear == ceres::ITERATIVE_SCHUR) o.preconditioner_type = ceres::SCHUR_JACOBI;
    solve(o, problem, r);
}
// Eliminating the points leaves 9 unknowns per camera: 450 here, solved densely, 2250 in
// bal_medium, solved sparsely, and 9000 in bal_large, solved iteratively.
inline void bal_small(int threads, Result& r) { bal(50, 10000, ceres::DENSE_SCHUR, threads, r); }
inline void bal_medium(int threads, Result& r) { bal(250, 50000, ceres::SPARSE_SCHUR, threads, r); }
inline void bal_large(int threads, Result& r) {
    bal(1000, 200000, ceres::ITERATIVE_SCHUR, threads, r, vexo::SyntheticBalLayout::Survey);
}

}  // namespace ceres_side
}  // namespace nlls_bench
