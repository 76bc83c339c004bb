// Robust losses: ρ(s), ρ'(s), ρ''(s).
#include <vexo/loss.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace vexo {

namespace {
// Each evaluate() fills rho with a loss's value, first derivative and second derivative at s.
// Constructors turn the scale a into constants once, after this check has thrown on a bad one, and
// evaluate() only reads them. ScaledLoss wraps another loss and multiplies its three results.
double checked_scale(double a, const char* what) {
    // Negating the comparison rejects NaN as well as zero and negatives.
    if (!(a > 0.0) || !std::isfinite(a))
        throw std::invalid_argument(std::string(what) + ": the scale must be positive and finite, not " +
                                    std::to_string(a));
    return a;
}
}  // namespace

LossFunction::~LossFunction() = default;

void TrivialLoss::evaluate(double s, double rho[3]) const {
    rho[0] = s;
    rho[1] = 1.0;
    rho[2] = 0.0;
}

HuberLoss::HuberLoss(double a) : a_(checked_scale(a, "HuberLoss")), b_(a * a) {}
void HuberLoss::evaluate(double s, double rho[3]) const {
    // Both branches give value b_ and slope 1 at s = b_. With a = 2 and s = 9, rho is 8, 2/3,
    // -1/27.
    if (s > b_) {
        double r = std::sqrt(s);
        rho[0] = 2.0 * a_ * r - b_;
        rho[1] = a_ / r;
        rho[2] = -rho[1] / (2.0 * s);
    } else {
        rho[0] = s;
        rho[1] = 1.0;
        rho[2] = 0.0;
    }
}

SoftLOneLoss::SoftLOneLoss(double a) : b_(checked_scale(a, "SoftLOneLoss") * a), c_(1.0 / (a * a)) {}
void SoftLOneLoss::evaluate(double s, double rho[3]) const {
    double t = 1.0 + s * c_;
    double r = std::sqrt(t);
    rho[0] = 2.0 * b_ * (r - 1.0);
    rho[1] = 1.0 / r;
    // Derivative of t^(-1/2), reusing rho[1]: a = 1, s = 3 gives t = 4 and -1/16.
    rho[2] = -(c_ * rho[1]) / (2.0 * t);
}

CauchyLoss::CauchyLoss(double a) : b_(checked_scale(a, "CauchyLoss") * a), c_(1.0 / (a * a)) {}
void CauchyLoss::evaluate(double s, double rho[3]) const {
    double t = 1.0 + s * c_;
    // log1p keeps the digits that forming 1 + s * c_ would round away for small s.
    rho[0] = b_ * std::log1p(s * c_);
    rho[1] = 1.0 / t;
    rho[2] = -c_ * (rho[1] * rho[1]);
}

ArctanLoss::ArctanLoss(double a) : a_(checked_scale(a, "ArctanLoss")), b_(1.0 / (a * a)) {}
void ArctanLoss::evaluate(double s, double rho[3]) const {
    double t = 1.0 + s * s * b_;
    // As a_ is positive, this is atan(s / a_), so the value stays below a_ * pi/2.
    rho[0] = a_ * std::atan2(s, a_);
    rho[1] = 1.0 / t;
    rho[2] = -2.0 * s * b_ * (rho[1] * rho[1]);
}

TukeyLoss::TukeyLoss(double a) : b_(checked_scale(a, "TukeyLoss") * a) {}
void TukeyLoss::evaluate(double s, double rho[3]) const {
    // At s = b_, u is 0, so value and both derivatives meet the constant branch.
    if (s <= b_) {
        double u = 1.0 - s / b_;
        double u2 = u * u;
        rho[0] = b_ / 3.0 * (1.0 - u2 * u);
        rho[1] = u2;
        rho[2] = -2.0 / b_ * u;
    } else {
        rho[0] = b_ / 3.0;
        rho[1] = 0.0;
        rho[2] = 0.0;
    }
}

ScaledLoss::ScaledLoss(std::shared_ptr<LossFunction const> rho, double k) : rho_(std::move(rho)), k_(k) {
    // Zero is allowed and cancels the term; NaN fails the comparison and throws.
    if (!(k >= 0.0) || !std::isfinite(k))
        throw std::invalid_argument("ScaledLoss: the weight must be finite and >= 0, not " +
                                    std::to_string(k));
}
void ScaledLoss::evaluate(double s, double rho[3]) const {
    // A null rho_ means the identity loss, leaving k_ * s.
    if (rho_) {
        rho_->evaluate(s, rho);
    } else {
        rho[0] = s;
        rho[1] = 1.0;
        rho[2] = 0.0;
    }
    rho[0] *= k_;
    rho[1] *= k_;
    rho[2] *= k_;
}

}  // namespace vexo
