/// @file
/// @brief Cost functions of nonlinear least squares: analytic, automatic and
/// numeric derivatives, and a gradient checker.
///
/// A cost function maps parameter blocks x0, x1, ... (arrays of doubles of
/// fixed sizes) to residuals r and, when asked, the Jacobian blocks
/// dr/dx_b, each numResiduals() x size_b, row-major.  Jacobians are with
/// respect to the stored (ambient) coordinates; the problem applies each
/// block's manifold.
///
/// Threads: the solver and Problem::evaluate may call evaluate() of one cost
/// function from several threads at once, each call with its own output
/// buffers, so an implementation must not modify shared state (the wrappers
/// here keep none beyond the const functor).  A cost that cannot allow this
/// (one that calls into an interpreter, or keeps state) marks itself with
/// setSerialEvaluation(): a problem holding it evaluates its residual blocks
/// one after another on the calling thread, in order.
#ifndef VEXO_COST_H
#define VEXO_COST_H

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vexo/export.h>
#include <vexo/jet.h>

namespace vexo {

class Manifold;

/// The interface of a residual's cost: numResiduals() residuals of the
/// parameter blocks whose sizes parameterBlockSizes() lists.
class VEXO_API CostFunction {
public:
    virtual ~CostFunction();
    /// Residuals computed.
    int numResiduals() const { return numResiduals_; }
    /// The sizes of the parameter blocks, in the order evaluate() takes them.
    std::vector<int> const& parameterBlockSizes() const { return blockSizes_; }

    /// Fills residuals[0..numResiduals()) at the parameter blocks
    /// parameters[0], parameters[1], ...; when jacobians is not null, each
    /// non-null jacobians[b] gets dr/dx_b, numResiduals() x size_b,
    /// row-major.  Returns false when the point is outside the function's
    /// domain (the solver rejects it).  Non-finite outputs count as false.
    /// May be called from several threads at once (see the file description).
    virtual bool evaluate(double const* const* parameters, double* residuals, double** jacobians) const = 0;
    /// Whether evaluate() must be called from one thread at a time (see setSerialEvaluation()).
    bool serialEvaluation() const { return serial_; }

protected:
    /// A cost of numResiduals residuals and the parameter blocks of the given
    /// sizes; std::invalid_argument when a count or size is < 1.
    CostFunction(int numResiduals, std::vector<int> blockSizes);
    /// When on, evaluate() is never called from two threads at once: the
    /// solver, Problem::evaluate and covariance() evaluate every residual
    /// block of a problem holding this cost on the calling thread, in
    /// residual-block order, whatever the thread count (the linear algebra
    /// still uses the library's threads).  Off by default; the bits do not
    /// depend on it.
    void setSerialEvaluation(bool on) { serial_ = on; }

private:
    int numResiduals_;
    std::vector<int> blockSizes_;
    bool serial_ = false;
};

/// A CostFunction of compile-time sizes, for analytic derivatives: derive
/// from it and implement evaluate().
template <int kNumResiduals, int... kBlockSizes>
class SizedCostFunction : public CostFunction {
    static_assert(kNumResiduals > 0 && sizeof...(kBlockSizes) > 0, "sizes must be given");

public:
    SizedCostFunction() : CostFunction(kNumResiduals, {kBlockSizes...}) {}
};

namespace detail {
template <int... Ns>
struct BlockLayout {
    static constexpr int kCount = static_cast<int>(sizeof...(Ns));
    static constexpr int kTotal = (Ns + ...);
    static constexpr int kSizes[sizeof...(Ns)] = {Ns...};
    // Offsets of each block in the concatenated parameter vector.
    static constexpr int offset(int b) {
        int o = 0;
        for (int i = 0; i < b; ++i) o += kSizes[i];
        return o;
    }
};
template <class F, class T, std::size_t... Is>
inline bool call_functor(F const& f, T const* const* x, T* r, std::index_sequence<Is...>) {
    return static_cast<bool>(f(x[Is]..., r));
}
inline bool all_finite(double const* v, int n) {
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = ok && std::isfinite(v[i]);
    return ok;
}
}  // namespace detail

/// Automatic derivatives: F is a functor with
/// `template <class T> bool operator()(T const* x0, T const* x1, ..., T* residuals) const`
/// for the blocks of sizes kBlockSizes, writing kNumResiduals residuals.
/// The Jacobian comes from one call with Jet<double, sum of sizes>, exact to
/// rounding; without Jacobians F is called with double.
template <class F, int kNumResiduals, int... kBlockSizes>
class AutoDiffCostFunction : public SizedCostFunction<kNumResiduals, kBlockSizes...> {
    using Layout = detail::BlockLayout<kBlockSizes...>;

public:
    /// Keeps a copy of the functor.
    explicit AutoDiffCostFunction(F functor) : functor_(std::move(functor)) {}
    /// The functor.
    F const& functor() const { return functor_; }

    /// Residuals and, when asked, the Jacobian blocks (see CostFunction::evaluate).
    bool evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        constexpr std::size_t kCount = sizeof...(kBlockSizes);
        if (!jacobians) {
            return detail::call_functor(functor_, parameters, residuals,
                                        std::make_index_sequence<kCount>()) &&
                   detail::all_finite(residuals, kNumResiduals);
        }
        using J = Jet<double, Layout::kTotal>;
        J x[Layout::kTotal];
        J r[static_cast<std::size_t>(kNumResiduals)];
        J const* blocks[kCount];
        for (int b = 0, o = 0; b < Layout::kCount; o += Layout::kSizes[b], ++b) {
            blocks[b] = x + o;
            for (int i = 0; i < Layout::kSizes[b]; ++i) x[o + i] = J(parameters[b][i], o + i);
        }
        if (!detail::call_functor(functor_, blocks, r, std::make_index_sequence<kCount>())) return false;
        bool ok = true;
        for (int k = 0; k < kNumResiduals; ++k) {
            residuals[k] = r[k].a;
            ok = ok && std::isfinite(r[k].a);
        }
        for (int b = 0, o = 0; b < Layout::kCount; o += Layout::kSizes[b], ++b) {
            double* jb = jacobians[b];
            if (!jb) continue;
            int const n = Layout::kSizes[b];
            for (int k = 0; k < kNumResiduals; ++k)
                for (int i = 0; i < n; ++i) {
                    double d = r[k].v[o + i];
                    jb[k * n + i] = d;
                    ok = ok && std::isfinite(d);
                }
        }
        return ok;
    }

private:
    F functor_;
};

/// How NumericDiffCostFunction differences.
enum class NumericDiffMethod {
    Central,  ///< (f(x + h) - f(x - h)) / 2h: error O(h²), 2 calls per coordinate
    Forward,  ///< (f(x + h) - f(x)) / h: error O(h), 1 call per coordinate
};

/// Settings of NumericDiffCostFunction.
struct NumericDiffOptions {
    /// Central (the default) or forward differences.
    NumericDiffMethod method = NumericDiffMethod::Central;
    /// h = relativeStep |x_i| (relativeStep when x_i = 0); 0 picks the step
    /// that balances truncation and rounding for a well-scaled function:
    /// ε^(1/3) ≈ 6e-6 central, ε^(1/2) ≈ 1.5e-8 forward.
    double relativeStep = 0.0;
};

/// Numeric derivatives of a functor F as for AutoDiffCostFunction, called
/// with double only.
///
/// Accuracy: with the default steps, for residuals whose third (central) or
/// second (forward) derivatives are of the size of the function, each
/// Jacobian entry carries an error of about 1e-10 (central) or 1e-8
/// (forward) times max(|r|, |x| |dr/dx|) near that point: fine to converge
/// on, short of automatic derivatives' full precision.  The step actually
/// taken is the representable (x + h) - (x - h), so rounding of x + h does
/// not enter the quotient.
template <class F, int kNumResiduals, int... kBlockSizes>
class NumericDiffCostFunction : public SizedCostFunction<kNumResiduals, kBlockSizes...> {
    using Layout = detail::BlockLayout<kBlockSizes...>;

public:
    /// Keeps a copy of the functor; std::invalid_argument for a negative or non-finite relativeStep.
    explicit NumericDiffCostFunction(F functor, NumericDiffOptions const& options = NumericDiffOptions())
        : functor_(std::move(functor)), options_(options) {
        if (!(options.relativeStep >= 0.0) || !std::isfinite(options.relativeStep))
            throw std::invalid_argument("NumericDiffCostFunction: relativeStep must be finite and >= 0");
        if (options_.relativeStep == 0.0)
            options_.relativeStep = options.method == NumericDiffMethod::Central ? 6.0554544523933395e-06
                                                                                 : 1.4901161193847656e-08;
    }
    /// The functor.
    F const& functor() const { return functor_; }

    /// Residuals and, when asked, the differenced Jacobian blocks.
    bool evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        constexpr std::size_t kCount = sizeof...(kBlockSizes);
        if (!detail::call_functor(functor_, parameters, residuals, std::make_index_sequence<kCount>()) ||
            !detail::all_finite(residuals, kNumResiduals))
            return false;
        if (!jacobians) return true;
        double x[Layout::kTotal];
        double const* blocks[kCount];
        for (int b = 0, o = 0; b < Layout::kCount; o += Layout::kSizes[b], ++b) {
            blocks[b] = x + o;
            for (int i = 0; i < Layout::kSizes[b]; ++i) x[o + i] = parameters[b][i];
        }
        double rp[static_cast<std::size_t>(kNumResiduals)];
        double rm[static_cast<std::size_t>(kNumResiduals)];
        bool const central = options_.method == NumericDiffMethod::Central;
        for (int b = 0, o = 0; b < Layout::kCount; o += Layout::kSizes[b], ++b) {
            double* jb = jacobians[b];
            if (!jb) continue;
            int const n = Layout::kSizes[b];
            for (int i = 0; i < n; ++i) {
                double const xi = x[o + i];
                double const h = xi == 0.0 ? options_.relativeStep : options_.relativeStep * std::abs(xi);
                double const hi = xi + h;
                double const lo = central ? xi - h : xi;
                x[o + i] = hi;
                bool ok = detail::call_functor(functor_, blocks, rp, std::make_index_sequence<kCount>());
                if (central && ok) {
                    x[o + i] = lo;
                    ok = detail::call_functor(functor_, blocks, rm, std::make_index_sequence<kCount>());
                }
                x[o + i] = xi;
                if (!ok) return false;
                double const* base = central ? rm : residuals;
                double const step = hi - lo;
                for (int k = 0; k < kNumResiduals; ++k) jb[k * n + i] = (rp[k] - base[k]) / step;
            }
            if (!detail::all_finite(jb, kNumResiduals * n)) return false;
        }
        return true;
    }

private:
    F functor_;
    NumericDiffOptions options_;
};

/// What checkGradients found: the entry of the cost's Jacobian that differs
/// most from central differences.
struct GradientCheckResult {
    /// Whether every entry agrees to the tolerance and the cost evaluated.
    bool ok = false;
    /// The worst |analytic - numeric| / max(1, |analytic|, |numeric|).
    double maxRelativeError = 0.0;
    int block = -1;         ///< its parameter block
    int residual = -1;      ///< its row
    int column = -1;        ///< its column within the block (tangent when manifolds are given)
    double analytic = 0.0;  ///< the cost's value there
    double numeric = 0.0;   ///< the differenced value there
    /// One line: "worst entry: block 1, residual 0, column 2: analytic
    /// 1.5, numeric 1.4999999 (relative error 6.7e-08)", or why the
    /// check could not be made.
    std::string message;
};

/// Compares cost's Jacobian at the given parameter blocks with central
/// differences (step 6e-6 relative) and reports the worst entry.  When
/// manifolds is not empty it holds one entry per block (null: Euclidean) and
/// the Jacobians compared are the tangent ones, J · d(x ⊞ δ)/dδ, differenced
/// through x ⊞ δ.  The result is ok when maxRelativeError <= relativeTolerance.
/// std::invalid_argument when the counts disagree with the cost.
VEXO_API GradientCheckResult checkGradients(CostFunction const& cost,
                                            std::vector<double const*> const& parameters,
                                            std::vector<Manifold const*> const& manifolds = {},
                                            double relativeTolerance = 1e-7);

}  // namespace vexo

#endif
