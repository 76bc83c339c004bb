// The trust-region minimiser: Levenberg-Marquardt and Powell's dogleg over
// the block-stored Jacobian, with the summary and its reports.
#include <vexo/nlls.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "nlls_linear.h"
#include "problem_impl.h"

namespace vexo {

namespace {

using Clock = std::chrono::steady_clock;
// Being based on steady_clock, the difference cannot go negative or jump when the system time is
// changed, which the time limit in run relies on.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes doubles only, so fmt must use floating conversions such as %e or %g, at most two of them.
// A format with one conversion ignores b. Text beyond 159 characters is cut off, not overrun.
std::string format(const char* fmt, double a, double b = 0.0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Throws std::invalid_argument at the first option out of range. Most floating tests are written
// as a negated acceptance, !(v > 0.0), because each comparison with NaN is false, so NaN is
// refused too; v <= 0.0 would let it through.
void check_options(SolverOptions const& o) {
    auto fail = [](const char* what) { throw std::invalid_argument(std::string("solve: ") + what); };
    if (o.maxNumIterations < 0) fail("maxNumIterations must be >= 0");
    if (!(o.maxSolverTimeInSeconds > 0.0)) fail("maxSolverTimeInSeconds must be > 0");
    if (!(o.functionTolerance >= 0.0)) fail("functionTolerance must be >= 0");
    if (!(o.gradientTolerance >= 0.0)) fail("gradientTolerance must be >= 0");
    if (!(o.parameterTolerance >= 0.0)) fail("parameterTolerance must be >= 0");
    if (!(o.initialTrustRegionRadius > 0.0) || !std::isfinite(o.initialTrustRegionRadius))
        fail("initialTrustRegionRadius must be positive and finite");
    // The maximum radius may be infinite, since only the initial radius is tested for finiteness;
    // step_accepted then applies no effective cap.
    if (!(o.maxTrustRegionRadius >= o.initialTrustRegionRadius))
        fail("maxTrustRegionRadius must be >= initialTrustRegionRadius");
    if (!(o.minTrustRegionRadius >= 0.0) || !(o.minTrustRegionRadius <= o.initialTrustRegionRadius))
        fail("minTrustRegionRadius must lie in [0, initialTrustRegionRadius]");
    if (!(o.minRelativeDecrease >= 0.0) || !(o.minRelativeDecrease < 1.0))
        fail("minRelativeDecrease must lie in [0, 1)");
    if (!(o.minLmDiagonal > 0.0) || !(o.maxLmDiagonal >= o.minLmDiagonal))
        fail("need 0 < minLmDiagonal <= maxLmDiagonal");
    if (o.maxNumConsecutiveInvalidSteps < 0) fail("maxNumConsecutiveInvalidSteps must be >= 0");
    // The inner std::max keeps the upper limit at 1 or more even when the minimum is 0, so the
    // iterative solvers are allowed at least one iteration.
    if (o.minLinearSolverIterations < 0 ||
        o.maxLinearSolverIterations < std::max(1, o.minLinearSolverIterations))
        fail("need 0 <= minLinearSolverIterations <= maxLinearSolverIterations, and the maximum >= 1");
    if (!(o.eta > 0.0) || !(o.eta < 1.0)) fail("eta must lie in (0, 1)");
}

double norm2(double const* v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}
double dot(double const* a, double const* b, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// The minimiser's state and buffers, allocated once per solve.
struct Minimizer {
    SolverOptions const& o;
    detail::ProblemImpl& p;
    // Declaration order matters here: ev is constructed from p and L, so both must come before it,
    // and solver, which is made from ev, is destroyed before ev.
    detail::EvalLayout L;
    detail::Evaluator ev;
    std::unique_ptr<detail::LinearSolver> solver;
    SolverSummary& s;
    Clock::time_point t0;
    // Both stay uninitialised until allocate sets them: m counts residual rows, n the columns of
    // the Jacobian. Vectors such as g, delta and step have n entries, while x and xc have
    // L.stateSize, which may differ from n.
    int m, n;
    // delta is the step in the scaled columns' coordinates and step is the same step unscaled,
    // step[j] = delta[j] * scale[j]. The radius bounds delta, not step.
    std::vector<double> x, xc, r, rc, J, g, scale, diag, d2, step, delta, Jd, tmp;
    std::vector<double> gn, cauchy;  // dogleg
    // decreaseFactor belongs to Levenberg-Marquardt and mu to the dogleg; both carry over from one
    // iteration to the next.
    double cost = 0.0, radius = 0.0, decreaseFactor = 2.0, mu = 1e-8;
    // True while gn and cauchy match the current Jacobian, so that a dogleg retry with a smaller
    // radius needs no new linear solve. new_jacobian clears it.
    bool reuse = false;

    Minimizer(SolverOptions const& opts, detail::ProblemImpl& prob, SolverSummary& sum)
        : o(opts), p(prob), L(detail::build_layout(prob, false)), ev(prob, L), s(sum) {}

    // Sizes the buffers and picks the linear solver. It must run before anything else in run,
    // since n, m and solver are unset until then.
    void allocate() {
        m = L.numRows;
        n = L.numCols;
        auto sz = [](int k) { return static_cast<std::size_t>(k); };
        x.resize(sz(L.stateSize));
        xc.resize(sz(L.stateSize));
        r.resize(sz(m));
        rc.resize(sz(m));
        J.resize(sz(L.jacSize));
        g.resize(sz(n));
        // The ones are needed when jacobiScaling is off: nothing else fills scale then, yet run
        // multiplies by it and project_step divides by it.
        scale.assign(sz(n), 1.0);
        diag.resize(sz(n));
        d2.resize(sz(n));
        step.resize(sz(n));
        delta.resize(sz(n));
        Jd.resize(sz(m));
        tmp.resize(sz(std::max(n, L.stateSize)));
        gn.resize(sz(n));
        cauchy.resize(sz(n));
        detail::IterativeSettings it;
        it.minIterations = o.minLinearSolverIterations;
        it.maxIterations = o.maxLinearSolverIterations;
        it.eta = o.eta;
        it.blockJacobi = o.preconditionerType == PreconditionerType::BlockJacobi;
        switch (o.linearSolverType) {
            case LinearSolverType::DenseQr: solver = detail::make_dense_qr(ev); break;
            case LinearSolverType::DenseNormalCholesky:
                solver = detail::make_dense_normal_cholesky(ev);
                break;
            case LinearSolverType::SparseNormalCholesky:
                solver = detail::make_sparse_normal_cholesky(ev, o.sparseCholeskyMethod);
                break;
            case LinearSolverType::Cgnr: solver = detail::make_cgnr(ev, it); break;
            case LinearSolverType::Lsqr: solver = detail::make_lsqr(ev, it); break;
            case LinearSolverType::DenseSchur:
                solver = detail::make_dense_schur(ev, detail::schur_elimination(ev, o.eliminationBlocks));
                break;
            case LinearSolverType::SparseSchur:
                solver = detail::make_sparse_schur(ev, detail::schur_elimination(ev, o.eliminationBlocks),
                                                   o.sparseCholeskyMethod);
                break;
            case LinearSolverType::IterativeSchur:
                solver =
                    detail::make_iterative_schur(ev, detail::schur_elimination(ev, o.eliminationBlocks), it);
                break;
        }
    }

    // Copies every block into x, constant ones included, because the evaluator is given the whole
    // state and not just the variable part.
    void load_state() {
        for (std::size_t b = 0; b < p.params.size(); ++b)
            std::copy(p.params[b]->x, p.params[b]->x + p.params[b]->size, x.begin() + L.stateOffset[b]);
    }
    // Writes x back to the caller's blocks. Constant blocks are skipped, so their memory is never
    // written. run calls it only after an accepted step, so the caller's blocks never hold a
    // rejected candidate.
    void store_state() {
        for (std::size_t b = 0; b < p.params.size(); ++b)
            if (L.variable[b])
                std::copy(x.begin() + L.stateOffset[b], x.begin() + L.stateOffset[b] + p.params[b]->size,
                          p.params[b]->x);
    }

    // Returns false when the evaluation failed; the outputs must not be used then. The time is
    // added either way, and it covers the Jacobian as well as the residuals.
    bool evaluate(double const* at, double* c, double* res, double* jac) {
        Clock::time_point t = Clock::now();
        bool ok = ev.evaluate(at, c, res, jac);
        s.residualEvaluationTimeInSeconds += seconds_since(t);
        return ok;
    }

    // max_i |x_i - Π(x ⊞ (-g))_i| over the ambient coordinates.
    double projected_gradient_norm() {
        for (int j = 0; j < n; ++j) tmp[static_cast<std::size_t>(j)] = -g[static_cast<std::size_t>(j)];
        // xc serves as scratch space here, so any candidate in it is lost. run calls this only
        // before the first step or after the accepted candidate has been swapped into x.
        std::vector<double>& y = xc;
        if (!ev.plus(x.data(), tmp.data(), y.data())) {
            // If the step cannot be applied, the plain largest |g_j| is used instead, which takes
            // no account of the bounds.
            double mx = 0.0;
            for (double v : g) mx = std::max(mx, std::abs(v));
            return mx;
        }
        double mx = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) mx = std::max(mx, std::abs(x[i] - y[i]));
        return mx;
    }

    // After a new Jacobian: the gradient, then the Jacobian scaled by
    // columns (the scale 1 / (1 + |column|) taken once per solve), and the
    // scaled columns' squared norms for the damping.
    void new_jacobian(bool first) {
        Clock::time_point t = Clock::now();
        // On return J holds scaled columns while g stays the gradient in unscaled coordinates, as
        // projected_gradient_norm needs. A null scale leaves the columns as they are. The first
        // flag is set only at the initial point; later Jacobians use the same scale, so delta and
        // the radius keep their meaning between iterations.
        ev.prepare_jacobian(J.data(), r.data(), g.data(), o.jacobiScaling ? scale.data() : nullptr, first,
                            diag.data());
        // The solver must be given J after the scaling above, otherwise its solutions would not be
        // in the coordinates of delta.
        solver->set_jacobian(J.data(), r.data());
        reuse = false;
        s.linearSolverTimeInSeconds += seconds_since(t);
    }

    // The step in scaled coordinates (delta) and the model's predicted
    // decrease; false when the linear solve failed.
    bool compute_step(double& predicted, int& iterations) {
        Clock::time_point t = Clock::now();
        bool ok;
        if (o.trustRegionStrategy == TrustRegionStrategy::LevenbergMarquardt) {
            for (int j = 0; j < n; ++j) {
                // The clamp keeps a column with a tiny norm from going almost undamped and a huge
                // one from being frozen. With a squared norm of 0.25 inside the limits and a
                // radius of 1e4, the damping is 0.25 / 1e4 = 2.5e-5; a smaller radius damps more
                // and shortens the step.
                double d =
                    std::min(std::max(diag[static_cast<std::size_t>(j)], o.minLmDiagonal), o.maxLmDiagonal);
                d2[static_cast<std::size_t>(j)] = d / radius;
            }
            ok = solver->solve(d2.data(), 1.0 / radius, delta.data(), &iterations);
        } else {
            ok = dogleg_step(iterations);
        }
        s.linearSolverTimeInSeconds += seconds_since(t);
        if (!ok) return false;
        // predicted = -(gᵀδ + ½|Jδ|²) with g the scaled gradient = Jᵀr.
        ev.multiply(J.data(), delta.data(), Jd.data());
        // r is the residual at x, so jr is the model's slope along delta. With jr = -4 and jj = 2
        // the predicted decrease is -(-4 + 1) = 3. The damping term is left out: the prediction is
        // for the cost itself.
        double jr = dot(Jd.data(), r.data(), m);
        double jj = dot(Jd.data(), Jd.data(), m);
        predicted = -(jr + 0.5 * jj);
        bool finite = std::isfinite(predicted);
        // A solver may report success and still give NaN or infinity; such a step counts as
        // failed, so that it never reaches ev.plus.
        for (int j = 0; j < n && finite; ++j) finite = std::isfinite(delta[static_cast<std::size_t>(j)]);
        return finite;
    }

    // When the bounds clipped the step x ⊞ step = xc, the step taken is
    // xc - x: put it in delta and give the model's decrease for it, so that
    // the gain ratio compares like with like (the unclipped model decrease
    // would reject every step along an active bound).  Unclipped steps keep
    // their bits.  False when nothing was clipped.
    bool project_step(double& predicted) {
        bool clipped = false;
        for (std::size_t b = 0; b < p.params.size(); ++b) {
            detail::ParameterBlock const& pb = *p.params[b];
            int const c = L.colOffset[b];
            // Only variable blocks with bounds can be clipped. The loop below pairs state entry i
            // with column c + i, which needs as many columns as coordinates in a bounded block.
            if (pb.lower.empty() || !L.variable[b] || c < 0) continue;
            std::size_t const so = static_cast<std::size_t>(L.stateOffset[b]);
            for (std::size_t i = 0; i < static_cast<std::size_t>(pb.size); ++i) {
                std::size_t const j = static_cast<std::size_t>(c) + i;
                // The comparison is exact on purpose: an entry that was not clipped equals x +
                // step to the last bit, and any difference is taken as the work of a bound.
                if (xc[so + i] == x[so + i] + step[j]) continue;
                clipped = true;
                step[j] = xc[so + i] - x[so + i];
                // delta must follow step, since the model decrease below and the scaled step norm
                // used by step_accepted are both computed from it.
                delta[j] = step[j] / scale[j];
            }
        }
        if (!clipped) return false;
        ev.multiply(J.data(), delta.data(), Jd.data());
        // The shortened step is no longer the model's own minimiser, so this value can be zero or
        // negative; run checks for that before accepting.
        predicted = -(dot(Jd.data(), r.data(), m) + 0.5 * dot(Jd.data(), Jd.data(), m));
        return true;
    }

    // Builds the step from two points kept between calls: the Cauchy point and the Gauss-Newton
    // point. Neither depends on the radius, so after a failure that left the Jacobian alone only
    // the choice between them is made again. Returns false only when no regularisation up to 1
    // gave a finite solution.
    bool dogleg_step(int& iterations) {
        iterations = 0;
        if (!reuse) {
            // The scaled gradient Jᵀr (J is scaled here) and the Cauchy point.
            ev.gradient(J.data(), r.data(), tmp.data());
            double gg = dot(tmp.data(), tmp.data(), n);
            ev.multiply(J.data(), tmp.data(), Jd.data());
            double jg = dot(Jd.data(), Jd.data(), m);
            // This is the exact minimiser of the model along the negative gradient: gg = 4 and jg
            // = 8 give alpha = 0.5. When jg is 0 the division is avoided and the Cauchy point
            // becomes zero.
            double alpha = jg > 0.0 ? gg / jg : 0.0;
            for (int j = 0; j < n; ++j)
                cauchy[static_cast<std::size_t>(j)] = -alpha * tmp[static_cast<std::size_t>(j)];
            // Gauss-Newton with a small regularisation, raised until the solve succeeds.
            bool ok = false;
            // mu is a member, so the search starts from the value that worked last, which
            // step_accepted lowers again by degrees. A rank-deficient Jacobian thus does not
            // repeat all the failed factorisations each time.
            for (; mu <= 1.0; mu *= 10.0) {
                for (int j = 0; j < n; ++j)
                    d2[static_cast<std::size_t>(j)] =
                        mu * std::min(std::max(diag[static_cast<std::size_t>(j)], o.minLmDiagonal),
                                      o.maxLmDiagonal);
                int its = 0;
                ok = solver->solve(d2.data(), mu, gn.data(), &its);
                iterations += its;
                for (int j = 0; j < n && ok; ++j) ok = std::isfinite(gn[static_cast<std::size_t>(j)]);
                if (ok) break;
            }
            if (!ok) {
                // Without the reset mu would stay above 1 and the next call would skip the loop
                // and fail without trying a solve.
                mu = 1e-8;
                return false;
            }
            reuse = true;
        }
        double gnNorm = norm2(gn.data(), n);
        double cNorm = norm2(cauchy.data(), n);
        // Three cases: the Gauss-Newton point lies inside the region and is taken whole; the
        // Cauchy point is already on or outside the edge and is shortened to the radius; or the
        // path between the two crosses the edge.
        if (gnNorm <= radius) {
            delta = gn;
        } else if (cNorm >= radius) {
            for (int j = 0; j < n; ++j)
                delta[static_cast<std::size_t>(j)] =
                    cNorm > 0.0 ? cauchy[static_cast<std::size_t>(j)] * (radius / cNorm) : 0.0;
        } else {
            // |c + β (gn - c)| = radius for β in [0, 1].
            for (int j = 0; j < n; ++j)
                tmp[static_cast<std::size_t>(j)] =
                    gn[static_cast<std::size_t>(j)] - cauchy[static_cast<std::size_t>(j)];
            // Here |cauchy| < radius < |gn|, so a is positive and c negative, and one crossing
            // exists. For cauchy (1, 0), gn (3, 0) and radius 2: a = 4, b = 2, c = -3, disc = 4,
            // beta = 3 / 6 = 0.5 and delta = (2, 0).
            double a = dot(tmp.data(), tmp.data(), n);
            double b = dot(cauchy.data(), tmp.data(), n);
            double c = cNorm * cNorm - radius * radius;
            double disc = std::sqrt(std::max(b * b - a * c, 0.0));
            // Both forms give the same positive root. The one chosen adds two terms of the same
            // sign, which avoids the loss of digits when b and disc are nearly equal.
            double beta = b <= 0.0 ? (disc - b) / a : -c / (b + disc);
            for (int j = 0; j < n; ++j)
                delta[static_cast<std::size_t>(j)] =
                    cauchy[static_cast<std::size_t>(j)] + beta * tmp[static_cast<std::size_t>(j)];
        }
        return true;
    }

    void step_accepted(double rho, double stepNorm) {
        if (o.trustRegionStrategy == TrustRegionStrategy::LevenbergMarquardt) {
            double t = 2.0 * rho - 1.0;
            // A good ratio widens the region and a poor one narrows it: rho = 1 gives a divisor of
            // 1/3, so the radius triples, which is the most it can grow; rho = 0.5 leaves it
            // alone; rho = 0.1 gives t = -0.8 and divides it by 1.512.
            radius = radius / std::max(1.0 / 3.0, 1.0 - t * t * t);
            decreaseFactor = 2.0;
        } else {
            // Between 0.25 and 0.75 the radius stays. stepNorm is the norm of delta, in the same
            // scaled coordinates as the radius; a short step inside the region does not shrink it,
            // thanks to the max.
            if (rho < 0.25) radius *= 0.5;
            if (rho > 0.75) radius = std::max(radius, 3.0 * stepNorm);
            mu = std::max(1e-8, mu / 5.0);
        }
        radius = std::min(radius, o.maxTrustRegionRadius);
    }
    void step_rejected() {
        if (o.trustRegionStrategy == TrustRegionStrategy::LevenbergMarquardt) {
            // Repeated rejections shrink the radius faster and faster: by 2, then 4, then 8, so
            // 1e4 becomes 5000, 1250 and 156.25. An accepted step sets the factor back to 2.
            radius /= decreaseFactor;
            decreaseFactor *= 2.0;
        } else {
            radius *= 0.5;
        }
    }

    // Records the iteration before calling the user, so the summary also holds the one at which
    // the user stopped. Returns false only for a stop request, with the termination fields already
    // set.
    bool callback(IterationSummary const& it) {
        s.iterations.push_back(it);
        if (o.minimizerProgressToStdout)
            std::printf("%4d cost %.6e change %.3e |g| %.3e |step| %.3e ratio %.3e radius %.3e ls %d\n",
                        it.iteration, it.cost, it.costChange, it.gradientMaxNorm, it.stepNorm,
                        it.relativeDecrease, it.trustRegionRadius, it.linearSolverIterations);
        if (o.callback && !o.callback(it)) {
            s.terminationType = TerminationType::UserStopped;
            s.message = "The callback asked to stop.";
            return false;
        }
        return true;
    }

    // Each way out sets terminationType, message and minimizerTimeInSeconds. Failures are reported
    // through the summary and not by throwing.
    void run() {
        allocate();
        load_state();
        radius = o.initialTrustRegionRadius;
        s.preprocessorTimeInSeconds = seconds_since(t0);
        Clock::time_point tm = Clock::now();
        IterationSummary it;
        it.iteration = 0;
        // Cost, residuals and Jacobian come from one call. Without a finite starting point there
        // is nothing to compare steps with, and the NaN costs let isSolutionUsable tell this
        // failure from later ones.
        if (!evaluate(x.data(), &cost, r.data(), J.data())) {
            s.initialCost = s.finalCost = std::numeric_limits<double>::quiet_NaN();
            s.terminationType = TerminationType::Failure;
            s.message =
                "The residuals or Jacobians at the initial point are not finite (NaN or infinity) or "
                "could not be evaluated.";
            s.minimizerTimeInSeconds = seconds_since(tm);
            return;
        }
        s.initialCost = s.finalCost = cost;
        new_jacobian(true);
        it.cost = cost;
        it.gradientMaxNorm = projected_gradient_norm();
        it.trustRegionRadius = radius;
        it.stepIsValid = it.stepIsSuccessful = true;
        it.cumulativeTimeInSeconds = it.iterationTimeInSeconds = seconds_since(t0);
        if (n == 0 || it.gradientMaxNorm <= o.gradientTolerance) {
            s.terminationType = TerminationType::Convergence;
            s.message = n == 0 ? "No variable parameters."
                               : format("Gradient tolerance reached. Gradient max norm: %e <= %e",
                                        it.gradientMaxNorm, o.gradientTolerance);
            callback(it);
            s.minimizerTimeInSeconds = seconds_since(tm);
            return;
        }
        if (!callback(it)) {
            s.minimizerTimeInSeconds = seconds_since(tm);
            return;
        }
        double gradNorm = it.gradientMaxNorm;
        int invalid = 0;
        for (int k = 1;; ++k) {
            Clock::time_point ti = Clock::now();
            // With maxNumIterations = 0 the loop stops here at once, leaving the initial
            // evaluation as the only record. Both limits are tested between iterations, so a long
            // iteration can run past the time limit.
            if (k > o.maxNumIterations) {
                s.terminationType = TerminationType::NoConvergence;
                s.message = "Maximum number of iterations reached. Number of iterations: " +
                            std::to_string(o.maxNumIterations) + ".";
                break;
            }
            if (seconds_since(t0) >= o.maxSolverTimeInSeconds) {
                s.terminationType = TerminationType::NoConvergence;
                s.message = format("Maximum solver time reached. Total solver time: %g >= %g.",
                                   seconds_since(t0), o.maxSolverTimeInSeconds);
                break;
            }
            IterationSummary cur;
            cur.iteration = k;
            double predicted = 0.0;
            int lsIts = 0;
            bool jacobianOverwritten = false;
            bool clipped = false;
            // A prediction that is not positive counts as invalid, because the gain ratio divides
            // by it.
            bool valid = compute_step(predicted, lsIts) && predicted > 0.0;
            cur.linearSolverIterations = lsIts;
            double candidateCost = std::numeric_limits<double>::infinity();
            if (valid) {
                for (int j = 0; j < n; ++j)
                    step[static_cast<std::size_t>(j)] =
                        delta[static_cast<std::size_t>(j)] * scale[static_cast<std::size_t>(j)];
                valid = ev.plus(x.data(), step.data(), xc.data());
                // Must come after ev.plus, which fills xc, and before the step norm and the ratio,
                // which need the clipped step and its own prediction.
                if (valid) clipped = project_step(predicted);
            }
            if (valid) {
                double d = 0.0;
                for (std::size_t i = 0; i < x.size(); ++i) d += (x[i] - xc[i]) * (x[i] - xc[i]);
                cur.stepNorm = std::sqrt(d);
                double xNorm = norm2(x.data(), static_cast<int>(x.size()));
                // The added tolerance keeps the test meaningful near x = 0. With a tolerance of
                // 1e-8 and |x| = 1, steps up to about 1e-8 stop the solve. The candidate is
                // dropped unevaluated, so x and the cost stay as they were and the step counts as
                // unsuccessful.
                if (cur.stepNorm <= o.parameterTolerance * (xNorm + o.parameterTolerance)) {
                    s.terminationType = TerminationType::Convergence;
                    s.message = format("Parameter tolerance reached. Relative step norm: %e <= %e.",
                                       cur.stepNorm / (xNorm + o.parameterTolerance), o.parameterTolerance);
                    cur.cost = cost;
                    cur.gradientMaxNorm = gradNorm;
                    cur.trustRegionRadius = radius;
                    cur.stepIsValid = true;
                    cur.iterationTimeInSeconds = seconds_since(ti);
                    cur.cumulativeTimeInSeconds = seconds_since(t0);
                    s.iterations.push_back(cur);
                    ++s.numUnsuccessfulSteps;
                    break;
                }
                // The candidate's Jacobian goes straight into J (one Jacobian in
                // memory): kept when the step is accepted, evaluated again at x
                // when it is not.
                jacobianOverwritten = true;
                valid = evaluate(xc.data(), &candidateCost, rc.data(), J.data());
                if (!valid) candidateCost = std::numeric_limits<double>::infinity();
            }
            cur.stepIsValid = valid;
            bool success = false;
            if (valid) {
                // Any step that could be evaluated resets the count, even if it is then rejected;
                // only an unbroken run of invalid ones ends the solve.
                invalid = 0;
                cur.costChange = cost - candidateCost;
                cur.relativeDecrease = cur.costChange / predicted;
                // A clipped step the model does not expect to decrease the
                // cost is refused, and the smaller region tried next.
                success = cur.relativeDecrease > o.minRelativeDecrease && (!clipped || predicted > 0.0);
            } else {
                ++s.numInvalidSteps;
                cur.costChange = -std::numeric_limits<double>::infinity();
                cur.relativeDecrease = -std::numeric_limits<double>::infinity();
                // With a limit of 5 the sixth invalid step in a row fails; with 0 the first one
                // does.
                if (++invalid > o.maxNumConsecutiveInvalidSteps) {
                    s.terminationType = TerminationType::Failure;
                    s.message = "Number of consecutive invalid steps more than " +
                                std::to_string(o.maxNumConsecutiveInvalidSteps) +
                                " (failed linear solves or evaluations).";
                    cur.cost = cost;
                    cur.gradientMaxNorm = gradNorm;
                    cur.trustRegionRadius = radius;
                    s.iterations.push_back(cur);
                    ++s.numUnsuccessfulSteps;
                    break;
                }
            }
            // Must be computed before cost is replaced below, as the tolerance is relative to the
            // old cost. It does not require success, so a rejected step that hardly changed the
            // cost also ends the solve.
            bool functionConverged = valid && std::abs(cur.costChange) <= o.functionTolerance * cost;
            double stepNormScaled = norm2(delta.data(), n);
            if (success) {
                ++s.numSuccessfulSteps;
                // Swapping makes the candidate current without copying. J already holds its
                // Jacobian but is still unscaled, hence new_jacobian before the next step; the
                // gradient norm comes after that, because it needs the new g.
                std::swap(x, xc);
                std::swap(r, rc);
                cost = candidateCost;
                // The caller's blocks are updated at each accepted step, so the callback can read
                // the current point and a later failure leaves the last accepted one in place.
                store_state();
                new_jacobian(false);
                gradNorm = projected_gradient_norm();
                step_accepted(cur.relativeDecrease, stepNormScaled);
            } else {
                ++s.numUnsuccessfulSteps;
                step_rejected();
                if (jacobianOverwritten) {
                    double again = 0.0;
                    // J holds the rejected candidate's Jacobian, so it is computed again at x and
                    // then scaled and handed to the solver once more. If the step failed before
                    // evaluation, J is untouched and the dogleg points stay reusable.
                    if (!evaluate(x.data(), &again, r.data(), J.data())) {
                        s.terminationType = TerminationType::Failure;
                        s.message =
                            "The residuals or Jacobians at the last accepted point could not be evaluated "
                            "again.";
                        s.iterations.push_back(cur);
                        break;
                    }
                    new_jacobian(false);
                }
            }
            s.finalCost = cost;
            cur.cost = cost;
            cur.gradientMaxNorm = gradNorm;
            cur.trustRegionRadius = radius;
            cur.stepIsSuccessful = success;
            cur.iterationTimeInSeconds = seconds_since(ti);
            cur.cumulativeTimeInSeconds = seconds_since(t0);
            if (functionConverged) {
                s.terminationType = TerminationType::Convergence;
                s.message = format("Function tolerance reached. |cost change|/cost: %e <= %e",
                                   std::abs(cur.costChange) / (cost > 0.0 ? cost : 1.0), o.functionTolerance);
                s.iterations.push_back(cur);
                break;
            }
            // gradNorm changes only on an accepted step, so testing it after a rejection would
            // tell nothing new.
            if (success && gradNorm <= o.gradientTolerance) {
                s.terminationType = TerminationType::Convergence;
                s.message = format("Gradient tolerance reached. Gradient max norm: %e <= %e", gradNorm,
                                   o.gradientTolerance);
                s.iterations.push_back(cur);
                break;
            }
            if (radius < o.minTrustRegionRadius) {
                s.terminationType = TerminationType::Convergence;
                s.message = format("Minimum trust region radius reached. Trust region radius: %e <= %e",
                                   radius, o.minTrustRegionRadius);
                s.iterations.push_back(cur);
                break;
            }
            // The stopping branches above push their record themselves, so the user's callback is
            // called only for iterations after which the solve would go on.
            if (!callback(cur)) break;
        }
        s.minimizerTimeInSeconds = seconds_since(tm);
    }
};

}  // namespace

// Throws std::invalid_argument for bad options; numerical trouble ends up in the summary instead.
// A null summary is allowed and only means that the results are kept in a local one and dropped.
void solve(SolverOptions const& options, Problem& problem, SolverSummary* summary) {
    Clock::time_point t0 = Clock::now();
    check_options(options);
    SolverSummary local;
    SolverSummary& s = summary ? *summary : local;
    // Clears what an earlier solve left, which matters for the counters and times that are added
    // to. check_options runs before this, so an option it refuses leaves the caller's summary
    // untouched.
    s = SolverSummary();
    s.trustRegionStrategy = options.trustRegionStrategy;
    s.linearSolverType = options.linearSolverType;
    if (options.trustRegionStrategy == TrustRegionStrategy::Dogleg &&
        (options.linearSolverType == LinearSolverType::Cgnr ||
         options.linearSolverType == LinearSolverType::Lsqr ||
         options.linearSolverType == LinearSolverType::IterativeSchur))
        throw std::invalid_argument(
            "solve: the dogleg needs a factorising linear solver (DenseQr, "
            "DenseNormalCholesky, SparseNormalCholesky, DenseSchur or SparseSchur)");
    detail::ProblemImpl& p = detail::problem_impl(problem);
    s.numParameterBlocks = problem.numParameterBlocks();
    s.numParameters = problem.numParameters();
    s.numResidualBlocks = problem.numResidualBlocks();
    s.numResiduals = problem.numResiduals();
    Minimizer mz(options, p, s);
    // t0 has no initial value of its own and must be set before run. Taking it from the start of
    // solve makes the time limit and the preprocessor time include building the layout.
    mz.t0 = t0;
    s.numEffectiveParameters = mz.L.numCols;
    mz.run();
    s.totalTimeInSeconds = seconds_since(t0);
}

const char* toString(TrustRegionStrategy s) {
    // Any value other than Dogleg is reported as LevenbergMarquardt.
    return s == TrustRegionStrategy::Dogleg ? "Dogleg" : "LevenbergMarquardt";
}
const char* toString(LinearSolverType t) {
    switch (t) {
        case LinearSolverType::DenseQr: return "DenseQr";
        case LinearSolverType::DenseNormalCholesky: return "DenseNormalCholesky";
        case LinearSolverType::SparseNormalCholesky: return "SparseNormalCholesky";
        case LinearSolverType::Cgnr: return "Cgnr";
        case LinearSolverType::Lsqr: return "Lsqr";
        case LinearSolverType::DenseSchur: return "DenseSchur";
        case LinearSolverType::SparseSchur: return "SparseSchur";
        case LinearSolverType::IterativeSchur: return "IterativeSchur";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new enumerator is not handled.
    return "unknown";
}
const char* toString(TerminationType t) {
    switch (t) {
        case TerminationType::Convergence: return "Convergence";
        case TerminationType::NoConvergence: return "NoConvergence";
        case TerminationType::Failure: return "Failure";
        case TerminationType::UserStopped: return "UserStopped";
    }
    return "unknown";
}

// After a failure the result still counts as usable if the initial cost was finite, because the
// caller's blocks then hold the start or the last accepted point. A failure at the initial point
// leaves NaN and gives false.
bool SolverSummary::isSolutionUsable() const {
    return terminationType != TerminationType::Failure || std::isfinite(initialCost);
}

std::string SolverSummary::briefReport() const {
    char buf[512];
    // The first record is the initial point, not a step, so 12 records mean 11 iterations; an
    // empty list gives 0 and not -1.
    int its = iterations.empty() ? 0 : static_cast<int>(iterations.size()) - 1;
    // A long message is cut at the buffer's end, which leaves 511 characters for the whole report.
    std::snprintf(buf, sizeof buf, "%s, %s: cost %.6e -> %.6e, %d iterations, %s: %s",
                  toString(trustRegionStrategy), toString(linearSolverType), initialCost, finalCost, its,
                  toString(terminationType), message.c_str());
    return buf;
}

std::string SolverSummary::fullReport() const {
    std::string out;
    char buf[512];
    // Formats one line into the shared buffer and appends it. The limit of 511 characters applies
    // to each line, not to the report. The arguments must match the conversions in fmt, as with
    // printf.
    auto line = [&](const char* fmt, auto... args) {
        std::snprintf(buf, sizeof buf, fmt, args...);
        out += buf;
        out += '\n';
    };
    line("Solver summary");
    line("  parameter blocks      %d", numParameterBlocks);
    line("  parameters            %d", numParameters);
    line("  effective parameters  %d", numEffectiveParameters);
    line("  residual blocks       %d", numResidualBlocks);
    line("  residuals             %d", numResiduals);
    line("  trust region strategy %s", toString(trustRegionStrategy));
    line("  linear solver         %s", toString(linearSolverType));
    // Seventeen significant digits are enough to read back the same double, so costs from two runs
    // can be compared exactly.
    line("  initial cost          %.17g", initialCost);
    line("  final cost            %.17g", finalCost);
    line("  change                %.17g", initialCost - finalCost);
    line("  successful steps      %d", numSuccessfulSteps);
    line("  unsuccessful steps    %d", numUnsuccessfulSteps);
    line("  invalid steps         %d", numInvalidSteps);
    line("  preprocessor time     %.6f s", preprocessorTimeInSeconds);
    line("  residual evaluation   %.6f s", residualEvaluationTimeInSeconds);
    line("  linear solver         %.6f s", linearSolverTimeInSeconds);
    line("  minimizer             %.6f s", minimizerTimeInSeconds);
    line("  total                 %.6f s", totalTimeInSeconds);
    line("  termination           %s: %s", toString(terminationType), message.c_str());
    return out;
}

}  // namespace vexo
