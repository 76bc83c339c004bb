/// @file
/// @brief The trust-region solver of nonlinear least-squares problems.
///
/// solve() minimises a Problem by Levenberg-Marquardt or Powell's dogleg, with
/// the step from one of five linear solvers.  Each iteration evaluates the
/// residuals and Jacobians at the current point, solves the trust-region
/// subproblem, evaluates the candidate, and accepts it when the cost fell by
/// at least minRelativeDecrease of what the linear model predicted; a
/// rejected step (one whose evaluation failed included) shrinks the trust
/// region.  The parameter arrays hold the last accepted point after every
/// accepted iteration, inside the callback, and at the end.
///
/// Bits: JᵀJ and Jᵀr are summed block by block in residual-block order.  The
/// linear solvers DenseQr, DenseNormalCholesky, Cgnr and Lsqr run on the
/// library's own kernels, and SparseNormalCholesky does with
/// sparseCholeskyMethod = simplicial: the same problem then gives the same
/// bits on every machine and in every run (given the same cost functions and
/// math library).  The default lets CHOLMOD choose a supernodal factor,
/// through the BLAS, on problems with much fill: the same bits for one BLAS.
///
/// Errors: a problem with a parameter block of no residual is fine (it
/// stays); options out of range throw std::invalid_argument before anything
/// is evaluated; an exception from a cost function or the callback
/// propagates, with the parameter arrays at the last accepted point.
#ifndef VEXO_NLLS_H
#define VEXO_NLLS_H

#include <functional>
#include <string>
#include <vector>

#include <vexo/export.h>
#include <vexo/problem.h>
#include <vexo/sparsefactor.h>

namespace vexo {

/// How the step is chosen inside the trust region.
enum class TrustRegionStrategy {
    LevenbergMarquardt,  ///< (JᵀJ + μ DᵀD) δ = -Jᵀr with μ = 1/radius (Moré 1978, Nielsen's radius update)
    Dogleg,              ///< Powell's dogleg between the Cauchy point and the Gauss-Newton step
};

/// The linear solver of each step.
enum class LinearSolverType {
    DenseQr,               ///< Householder QR of the dense Jacobian, then of [R; √μ D]
    DenseNormalCholesky,   ///< Cholesky of the dense JᵀJ + μ DᵀD
    SparseNormalCholesky,  ///< sparse Cholesky of JᵀJ + μ DᵀD: ordering analysed once per solve
    Cgnr,                  ///< conjugate gradients on the normal equations, preconditioned
    Lsqr,                  ///< damped LSQR on J D⁻¹ with damp √μ (the same step as the direct solvers)
    DenseSchur,      ///< eliminates SolverOptions::eliminationBlocks, dense Cholesky of the reduced system
    SparseSchur,     ///< the same, the reduced system factored by CHOLMOD (analysed once per solve)
    IterativeSchur,  ///< the same, CG on the implicit reduced system with the Schur-Jacobi preconditioner
};

/// The preconditioner of Cgnr.
enum class PreconditionerType {
    Jacobi,       ///< the diagonal of JᵀJ + μ DᵀD
    BlockJacobi,  ///< its diagonal blocks, one per parameter block
    SchurJacobi,  ///< IterativeSchur's (always): the diagonal blocks of the reduced system
};

/// How a solve ended.
enum class TerminationType {
    Convergence,    ///< a tolerance was met (the message says which)
    NoConvergence,  ///< the iteration or time limit came first; the point is the best found
    Failure,        ///< the solve could not go on (non-finite start, repeated failed steps)
    UserStopped,    ///< the callback returned false
};

/// What one iteration did, as the callback and SolverSummary::iterations see it.
struct IterationSummary {
    int iteration = 0;                     ///< 0 for the start, then 1, 2, ...
    double cost = 0.0;                     ///< the cost after the iteration (of the accepted point)
    double costChange = 0.0;               ///< cost before minus the candidate's cost
    double gradientMaxNorm = 0.0;          ///< max-norm of the projected gradient at the accepted point
    double stepNorm = 0.0;                 ///< |x - candidate|₂ in ambient coordinates
    double relativeDecrease = 0.0;         ///< actual over predicted decrease
    double trustRegionRadius = 0.0;        ///< the radius for the next iteration
    bool stepIsValid = false;              ///< the linear solve and the candidate's evaluation succeeded
    bool stepIsSuccessful = false;         ///< the candidate was accepted
    int linearSolverIterations = 0;        ///< Cgnr, Lsqr, IterativeSchur iterations (1 for direct solvers)
    double iterationTimeInSeconds = 0.0;   ///< wall time of this iteration
    double cumulativeTimeInSeconds = 0.0;  ///< wall time since solve() was called
};

/// Settings of solve().  The tolerances and limits default to the values
/// established solvers use (function 1e-6, gradient 1e-10, parameter 1e-8).
struct SolverOptions {
    TrustRegionStrategy trustRegionStrategy = TrustRegionStrategy::LevenbergMarquardt;  ///< LM or dogleg
    LinearSolverType linearSolverType = LinearSolverType::SparseNormalCholesky;  ///< see LinearSolverType
    PreconditionerType preconditionerType = PreconditionerType::Jacobi;          ///< for Cgnr
    /// SparseNormalCholesky's factorisation: automatic lets CHOLMOD choose
    /// (supernodal, through the BLAS, when the fill is large); simplicial
    /// keeps the same bits on every machine.
    SparseCholesky::Method sparseCholeskyMethod = SparseCholesky::Method::automatic;
    int maxNumIterations = 50;            ///< iterations after the start; >= 0
    double maxSolverTimeInSeconds = 1e9;  ///< wall-time limit; > 0
    /// Converged when |cost change| <= functionTolerance · cost.
    double functionTolerance = 1e-6;
    /// Converged when max_i |x_i - Π(x ⊞ (-g))_i| <= gradientTolerance (Π the projection on the bounds).
    double gradientTolerance = 1e-10;
    /// Converged when |step| <= parameterTolerance · (|x| + parameterTolerance).
    double parameterTolerance = 1e-8;
    double initialTrustRegionRadius = 1e4;  ///< > 0
    double maxTrustRegionRadius = 1e16;     ///< >= initialTrustRegionRadius
    double minTrustRegionRadius = 1e-32;    ///< converged when the radius falls below it
    double minRelativeDecrease = 1e-3;      ///< a step is accepted above this actual/predicted ratio
    double minLmDiagonal = 1e-6;            ///< LM: DᵀD is diag(JᵀJ) clamped to [min, max]
    double maxLmDiagonal = 1e32;            ///< LM: see minLmDiagonal
    int maxNumConsecutiveInvalidSteps = 5;  ///< Failure after more invalid steps than this in a row
    /// Scale the Jacobian's columns by 1/(1 + |column|) (taken at the start)
    /// before solving: the step is then invariant to the units of the parameters.
    bool jacobiScaling = true;
    /// The Schur solvers' eliminated parameter blocks (no two in one
    /// residual block: std::invalid_argument otherwise); empty: an
    /// independent set found, the blocks of fewest residuals first (the
    /// points of bundle adjustment).
    std::vector<double*> eliminationBlocks;
    int minLinearSolverIterations = 0;    ///< Cgnr and Lsqr
    int maxLinearSolverIterations = 500;  ///< Cgnr and Lsqr
    /// Cgnr and IterativeSchur stop when the residual of the (normal or
    /// reduced) equations is below eta times its start, |r| <= eta |r₀|.  Lsqr runs to tolerances of 1e-12 so as to take the step of the
    /// direct solvers.
    double eta = 1e-1;
    /// Called after every iteration (and after the start) with the parameter
    /// arrays at the last accepted point; returning false ends the solve
    /// (UserStopped).
    std::function<bool(IterationSummary const&)> callback;
    /// When true, one line per iteration goes to standard output.
    bool minimizerProgressToStdout = false;
};

/// What solve() did.
struct VEXO_API SolverSummary {
    double initialCost = 0.0;                  ///< ½ Σ ρ at the start (NaN when it could not be evaluated)
    double finalCost = 0.0;                    ///< at the point left in the parameter arrays
    int numSuccessfulSteps = 0;                ///< accepted iterations
    int numUnsuccessfulSteps = 0;              ///< rejected ones (failed evaluations included)
    int numInvalidSteps = 0;                   ///< of those, the ones whose solve or evaluation failed
    std::vector<IterationSummary> iterations;  ///< iteration 0 (the start) and one per iteration
    TerminationType terminationType = TerminationType::Failure;  ///< how it ended
    std::string message;         ///< why, for example "Function tolerance reached. |cost change|/cost: ..."
    int numParameterBlocks = 0;  ///< of the problem
    int numParameters = 0;       ///< ambient coordinates
    int numEffectiveParameters = 0;  ///< tangent coordinates of the variable blocks
    int numResidualBlocks = 0;       ///< of the problem
    int numResiduals = 0;            ///< of the problem
    TrustRegionStrategy trustRegionStrategy = TrustRegionStrategy::LevenbergMarquardt;  ///< used
    LinearSolverType linearSolverType = LinearSolverType::SparseNormalCholesky;         ///< used
    double preprocessorTimeInSeconds = 0.0;        ///< building the pattern and buffers
    double residualEvaluationTimeInSeconds = 0.0;  ///< residuals and Jacobians
    double linearSolverTimeInSeconds = 0.0;  ///< the linear solves (JᵀJ assembly and factorisation included)
    double minimizerTimeInSeconds = 0.0;     ///< the iterations, the two above included
    double totalTimeInSeconds = 0.0;         ///< solve() called to solve() returned

    /// Whether the parameter arrays hold a usable point (every termination
    /// but Failure, and Failure after the start evaluated).
    bool isSolutionUsable() const;
    /// One line: "<strategy>, <solver>: cost <initial> -> <final>, <n> iterations, <termination>: <message>".
    std::string briefReport() const;
    /// The problem's sizes, the options used, the costs, the iteration
    /// counts, the time per phase and the termination, one item a line.
    std::string fullReport() const;
};

/// Minimises problem from the values in its parameter arrays, leaving the
/// best accepted point there.  summary may be null.
///
/// \snippet curve_fitting.cpp problem-usage
VEXO_API void solve(SolverOptions const& options, Problem& problem, SolverSummary* summary);

/// The name of a strategy, "LevenbergMarquardt" or "Dogleg".
VEXO_API const char* toString(TrustRegionStrategy s);
/// The name of a linear solver, for example "SparseNormalCholesky".
VEXO_API const char* toString(LinearSolverType t);
/// The name of a termination, for example "Convergence".
VEXO_API const char* toString(TerminationType t);

}  // namespace vexo

#endif
