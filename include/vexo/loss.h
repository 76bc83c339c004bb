/// @file
/// @brief Robust losses for nonlinear least squares.
///
/// A residual block with residuals r contributes ½ ρ(s), s = |r|², to the
/// cost in place of ½ s.  A loss gives ρ(s), ρ'(s) and ρ''(s); the solver
/// rescales the block's residuals and Jacobian so that the Gauss-Newton model
/// of the rescaled block matches the second-order model of ½ ρ (B. Triggs,
/// P. McLauchlan, R. Hartley, A. Fitzgibbon, Bundle adjustment: a modern
/// synthesis, 2000, section 4.3): with α the smaller root of
/// ½α² - α - (ρ''/ρ') s = 0, r̃ = √ρ' r / (1 - α) and
/// J̃ = √ρ' (I - α r rᵀ / s) J, when ρ'' > 0 and s > 0; otherwise (the
/// robust losses, where ρ'' <= 0 would make the correction indefinite)
/// r̃ = √ρ' r and J̃ = √ρ' J.
///
/// The scale a > 0 of each loss is the residual norm where it leaves the
/// quadratic: every loss here has ρ(s) ≈ s, ρ'(0) = 1 for small s.  All are
/// stateless after construction and may be used by any number of threads.
#ifndef VEXO_LOSS_H
#define VEXO_LOSS_H

#include <memory>

#include <vexo/export.h>

namespace vexo {

/// The interface of a loss ρ.
class VEXO_API LossFunction {
public:
    virtual ~LossFunction();
    /// rho[0] = ρ(s), rho[1] = ρ'(s), rho[2] = ρ''(s) for s = |r|² >= 0.
    virtual void evaluate(double s, double rho[3]) const = 0;
};

/// ρ(s) = s: plain least squares (what a null loss means).
class VEXO_API TrivialLoss : public LossFunction {
public:
    void evaluate(double s, double rho[3]) const override;  ///< (s, 1, 0)
};

/// Huber: ρ(s) = s for s <= a², 2 a √s - a² beyond.
class VEXO_API HuberLoss : public LossFunction {
public:
    /// std::invalid_argument unless a > 0 and finite.
    explicit HuberLoss(double a);
    void evaluate(double s, double rho[3]) const override;  ///< ρ, ρ', ρ''

private:
    double a_, b_;  // a, a^2
};

/// Soft L1: ρ(s) = 2 a² (√(1 + s/a²) - 1).
class VEXO_API SoftLOneLoss : public LossFunction {
public:
    /// std::invalid_argument unless a > 0 and finite.
    explicit SoftLOneLoss(double a);
    void evaluate(double s, double rho[3]) const override;  ///< ρ, ρ', ρ''

private:
    double b_, c_;  // a^2, 1/a^2
};

/// Cauchy: ρ(s) = a² log(1 + s/a²).
class VEXO_API CauchyLoss : public LossFunction {
public:
    /// std::invalid_argument unless a > 0 and finite.
    explicit CauchyLoss(double a);
    void evaluate(double s, double rho[3]) const override;  ///< ρ, ρ', ρ''

private:
    double b_, c_;  // a^2, 1/a^2
};

/// Arctan: ρ(s) = a atan(s/a); bounded by a π/2.
class VEXO_API ArctanLoss : public LossFunction {
public:
    /// std::invalid_argument unless a > 0 and finite.
    explicit ArctanLoss(double a);
    void evaluate(double s, double rho[3]) const override;  ///< ρ, ρ', ρ''

private:
    double a_, b_;  // a, 1/a^2
};

/// Tukey's biweight: ρ(s) = a²/3 (1 - (1 - s/a²)³) for s <= a², a²/3 beyond
/// (there ρ' = ρ'' = 0: the residual no longer pulls).
class VEXO_API TukeyLoss : public LossFunction {
public:
    /// std::invalid_argument unless a > 0 and finite.
    explicit TukeyLoss(double a);
    void evaluate(double s, double rho[3]) const override;  ///< ρ, ρ', ρ''

private:
    double b_;  // a^2
};

/// k ρ(s) for a loss ρ (a null one: k s) and a weight k >= 0.
class VEXO_API ScaledLoss : public LossFunction {
public:
    /// Shares rho; std::invalid_argument unless k >= 0 and finite.
    ScaledLoss(std::shared_ptr<LossFunction const> rho, double k);
    void evaluate(double s, double rho[3]) const override;  ///< k ρ, k ρ', k ρ''

private:
    std::shared_ptr<LossFunction const> rho_;
    double k_;
};

}  // namespace vexo

#endif
