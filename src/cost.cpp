// The cost-function base and the gradient checker.
#include <vexo/cost.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <vexo/manifold.h>

namespace vexo {

// Validates the shape of a cost function and checks its analytic Jacobians against central
// differences. The checker evaluates the cost once at the given point, maps each Jacobian block
// into tangent coordinates, then perturbs one coordinate at a time on a private copy of the
// parameters. It keeps the worst entry found and compares that with the tolerance at the end.
// Calls with mismatched sizes throw, while a failed evaluation is reported through the result's
// message.
CostFunction::CostFunction(int numResiduals, std::vector<int> blockSizes)
    : numResiduals_(numResiduals), blockSizes_(std::move(blockSizes)) {
    if (numResiduals < 1)
        throw std::invalid_argument("CostFunction: " + std::to_string(numResiduals) +
                                    " residuals; at least 1");
    // The checks read the member, since the argument has already been moved from.
    if (blockSizes_.empty()) throw std::invalid_argument("CostFunction: no parameter blocks");
    for (std::size_t b = 0; b < blockSizes_.size(); ++b)
        if (blockSizes_[b] < 1)
            throw std::invalid_argument("CostFunction: parameter block " + std::to_string(b) + " has size " +
                                        std::to_string(blockSizes_[b]) + "; at least 1");
}

CostFunction::~CostFunction() = default;

GradientCheckResult checkGradients(CostFunction const& cost, std::vector<double const*> const& parameters,
                                   std::vector<Manifold const*> const& manifolds, double relativeTolerance) {
    std::vector<int> const& sizes = cost.parameterBlockSizes();
    std::size_t const nb = sizes.size();
    if (parameters.size() != nb)
        throw std::invalid_argument("checkGradients: " + std::to_string(parameters.size()) +
                                    " parameter blocks given, the cost function expects " +
                                    std::to_string(nb));
    // An empty list means no manifolds at all; a null entry means that this one block is perturbed
    // in its plain coordinates.
    if (!manifolds.empty() && manifolds.size() != nb)
        throw std::invalid_argument("checkGradients: " + std::to_string(manifolds.size()) +
                                    " manifolds given for " + std::to_string(nb) + " parameter blocks");
    for (std::size_t b = 0; b < manifolds.size(); ++b)
        if (manifolds[b] && manifolds[b]->ambientSize() != sizes[b])
            throw std::invalid_argument("checkGradients: the manifold of block " + std::to_string(b) +
                                        " has ambient size " + std::to_string(manifolds[b]->ambientSize()) +
                                        ", the block " + std::to_string(sizes[b]));
    GradientCheckResult res;
    std::size_t const m = static_cast<std::size_t>(cost.numResiduals());
    std::vector<std::vector<double> > x(nb), jac(nb);
    std::vector<double const*> ptr(nb);
    std::vector<double*> jptr(nb);
    for (std::size_t b = 0; b < nb; ++b) {
        // Working on copies leaves the caller's values alone. ptr keeps addresses into x, so each
        // x[b] must keep its length and storage; later assignments to it come from the equally
        // long x0.
        x[b].assign(parameters[b], parameters[b] + sizes[b]);
        jac[b].resize(m * static_cast<std::size_t>(sizes[b]));
        ptr[b] = x[b].data();
        jptr[b] = jac[b].data();
    }
    std::vector<double> r(m), rp(m), rm(m);
    if (!cost.evaluate(ptr.data(), r.data(), jptr.data())) {
        res.message = "the cost function failed at the given point";
        return res;
    }
    for (std::size_t b = 0; b < nb; ++b) {
        std::size_t const a = static_cast<std::size_t>(sizes[b]);
        Manifold const* M = manifolds.empty() ? nullptr : manifolds[b];
        std::size_t const t = M ? static_cast<std::size_t>(M->tangentSize()) : a;
        // The cost's Jacobian in the tangent coordinates: J P.
        std::vector<double> P(a * t, 0.0), analytic(m * t, 0.0);
        if (M) {
            if (!M->plusJacobian(x[b].data(), P.data())) {
                res.message = "the manifold's Jacobian failed at block " + std::to_string(b);
                return res;
            }
        } else {
            // Without a manifold P is the identity, so the product below reproduces the cost's
            // Jacobian and both cases share one path.
            for (std::size_t i = 0; i < a; ++i) P[i * t + i] = 1.0;
        }
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t c = 0; c < t; ++c) {
                double s = 0.0;
                for (std::size_t q = 0; q < a; ++q) s += jac[b][k * a + q] * P[q * t + c];
                analytic[k * t + c] = s;
            }
        std::vector<double> const x0 = x[b];
        std::vector<double> delta(t, 0.0);
        for (std::size_t c = 0; c < t; ++c) {
            // The step grows with the coordinate's size so that it is not lost in rounding: at
            // x0[c] = 100 it is about 6.06e-4. On a manifold the perturbation starts from a zero
            // delta, so no scaling applies.
            double const h = 6.0554544523933395e-06 * std::max(1.0, std::abs(M ? 0.0 : x0[c]));
            bool ok = true;
            for (int side = 0; side < 2 && ok; ++side) {
                delta[c] = side == 0 ? h : -h;
                if (M) {
                    // Each side starts from x0, because x[b] is the output and still holds the
                    // previous side's point.
                    ok = M->plus(x0.data(), delta.data(), x[b].data());
                } else {
                    x[b] = x0;
                    x[b][c] += delta[c];
                }
                ok = ok && cost.evaluate(ptr.data(), side == 0 ? rp.data() : rm.data(), nullptr);
            }
            delta[c] = 0.0;
            // Restored before the next column, which must differ from the base point in its own
            // coordinate only.
            x[b] = x0;
            if (!ok) {
                res.message = "the cost function failed near the point, block " + std::to_string(b);
                return res;
            }
            // Without a manifold the divisor is the distance between the two rounded points
            // actually evaluated, which can differ slightly from 2h.
            double const step = M ? 2 * h : (x0[c] + h) - (x0[c] - h);
            for (std::size_t k = 0; k < m; ++k) {
                double numeric = (rp[k] - rm[k]) / step;
                double an = analytic[k * t + c];
                // The floor of 1 in the denominator makes the error absolute for small entries:
                // 0.001 against 0.002 gives 0.001, while 200 against 201 gives about 0.005.
                double err =
                    std::abs(an - numeric) / std::max(1.0, std::max(std::abs(an), std::abs(numeric)));
                // Written as a negation so that a NaN error also counts as worse. It is stored as
                // infinity, which no later finite error can displace and no finite tolerance
                // accepts.
                if (!(err <= res.maxRelativeError) || res.block < 0) {
                    if (res.block < 0 || !(err <= res.maxRelativeError)) {
                        res.maxRelativeError =
                            std::isnan(err) ? std::numeric_limits<double>::infinity() : err;
                        res.block = static_cast<int>(b);
                        res.residual = static_cast<int>(k);
                        res.column = static_cast<int>(c);
                        res.analytic = an;
                        res.numeric = numeric;
                    }
                }
            }
        }
    }
    res.ok = res.maxRelativeError <= relativeTolerance;
    char line[256];
    std::snprintf(
        line, sizeof line,
        "worst entry: block %d, residual %d, column %d: analytic %.17g, numeric %.17g (relative error %.3g)",
        res.block, res.residual, res.column, res.analytic, res.numeric, res.maxRelativeError);
    // The worst entry is described on success too, so a caller can see how close the check came to
    // the tolerance.
    res.message = line;
    return res;
}

}  // namespace vexo
