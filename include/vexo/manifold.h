/// @file
/// @brief Manifolds for parameter blocks of nonlinear least squares.
///
/// A parameter block with a manifold is stored in its ambient coordinates (a
/// quaternion's four numbers) and moved in its tangent space (three): the
/// solver steps by x ⊞ δ = plus(x, δ) and needs the ambient-by-tangent
/// Jacobian d plus(x, δ) / d δ at δ = 0, row-major.
///
/// The rotation manifolds perturb on the left, in the library's rotation
/// vector: R(x ⊞ δ) = exp(hat(δ)) R(x), so a tangent step of length t turns by
/// t radians.  All are stateless after construction and may be used by any
/// number of threads at once.
#ifndef VEXO_MANIFOLD_H
#define VEXO_MANIFOLD_H

#include <memory>
#include <vector>

#include <vexo/export.h>

namespace vexo {

/// The interface of a manifold of ambient size ambientSize() and tangent
/// size tangentSize() <= ambientSize().
///
/// Implementations must be safe to call from several threads at once.
class VEXO_API Manifold {
public:
    virtual ~Manifold();
    /// Numbers stored per point.
    virtual int ambientSize() const = 0;
    /// Degrees of freedom, the length of δ.
    virtual int tangentSize() const = 0;
    /// xPlusDelta = x ⊞ δ (ambientSize() numbers; may not alias x).  Returns
    /// false when the point cannot be formed; the solver then rejects the step.
    virtual bool plus(double const* x, double const* delta, double* xPlusDelta) const = 0;
    /// jacobian = d(x ⊞ δ)/dδ at δ = 0, ambientSize() x tangentSize(),
    /// row-major.  Returns false on failure.
    virtual bool plusJacobian(double const* x, double* jacobian) const = 0;
};

/// R^n with x ⊞ δ = x + δ.
class VEXO_API EuclideanManifold : public Manifold {
public:
    /// R^n; std::invalid_argument when n < 1.
    explicit EuclideanManifold(int n);
    int ambientSize() const override;                                                    ///< n
    int tangentSize() const override;                                                    ///< n
    bool plus(double const* x, double const* delta, double* xPlusDelta) const override;  ///< x + δ
    bool plusJacobian(double const* x, double* jacobian) const override;                 ///< the identity

private:
    int n_;
};

/// Unit quaternions (w, x, y, z), the library's order, as rotations:
/// x ⊞ δ = exp(δ) · x with exp(δ) = (cos(|δ|/2), sin(|δ|/2) δ/|δ|), Hamilton's
/// product.  Ambient 4, tangent 3.
class VEXO_API QuaternionManifold : public Manifold {
public:
    int ambientSize() const override;  ///< 4
    int tangentSize() const override;  ///< 3
    /// exp(δ) · x; x is not renormalised (the product of unit quaternions
    /// stays unit to rounding).
    bool plus(double const* x, double const* delta, double* xPlusDelta) const override;
    /// ½ [-x.v^T; x.w I - hat(x.v)] (rows w, x, y, z).
    bool plusJacobian(double const* x, double* jacobian) const override;
};

/// QuaternionManifold for quaternions stored (x, y, z, w), as Eigen lays them out.
class VEXO_API EigenQuaternionManifold : public Manifold {
public:
    int ambientSize() const override;                                                    ///< 4
    int tangentSize() const override;                                                    ///< 3
    bool plus(double const* x, double const* delta, double* xPlusDelta) const override;  ///< exp(δ) · x
    bool plusJacobian(double const* x, double* jacobian) const override;                 ///< rows x, y, z, w
};

/// SO(3) as a rotation vector r (radians): r ⊞ δ = log(exp(δ) exp(r)), ambient
/// and tangent 3.  The Jacobian is the inverse left Jacobian of SO(3) at r.
/// The angle of the result lies in [0, π].
class VEXO_API RotationVectorManifold : public Manifold {
public:
    int ambientSize() const override;  ///< 3
    int tangentSize() const override;  ///< 3
    bool plus(double const* x, double const* delta,
              double* xPlusDelta) const override;                         ///< log(exp(δ) exp(r))
    bool plusJacobian(double const* x, double* jacobian) const override;  ///< J_l(r)^-1
};

/// SE(3) stored as (t_x, t_y, t_z, q_w, q_x, q_y, q_z) (translation first, as
/// twists are), tangent the twist (ρ, φ): T ⊞ ξ = exp(ξ) · T, so
/// R' = exp(φ) R and t' = exp(φ) t + J_l(φ) ρ.  Ambient 7, tangent 6.
class VEXO_API SE3Manifold : public Manifold {
public:
    int ambientSize() const override;                                                    ///< 7
    int tangentSize() const override;                                                    ///< 6
    bool plus(double const* x, double const* delta, double* xPlusDelta) const override;  ///< exp(ξ) · T
    /// [I, -hat(t); 0, ½ (quaternion rows as QuaternionManifold)].
    bool plusJacobian(double const* x, double* jacobian) const override;
};

/// The sphere |x| = const in R^n (n >= 2), tangent n - 1: moves along great
/// circles, x ⊞ δ = |x| H (sin(|δ|) δ/|δ|, cos|δ|) with H the Householder
/// reflection taking e_n to x/|x|.  Keeps |x|; x = 0 fails.
class VEXO_API SphereManifold : public Manifold {
public:
    /// The sphere in R^n; std::invalid_argument when n < 2.
    explicit SphereManifold(int n);
    int ambientSize() const override;  ///< n
    int tangentSize() const override;  ///< n - 1
    bool plus(double const* x, double const* delta,
              double* xPlusDelta) const override;                         ///< along a great circle
    bool plusJacobian(double const* x, double* jacobian) const override;  ///< |x| H[:, 0..n-2]
private:
    int n_;
};

/// R^n with the coordinates in constantIndices held fixed: tangent
/// n - (number of them), δ fills the other coordinates in order.
class VEXO_API SubsetManifold : public Manifold {
public:
    /// std::invalid_argument when n < 1, an index lies outside [0, n) or
    /// appears twice.  All coordinates constant is allowed (tangent 0); the
    /// block then acts as a constant one.
    SubsetManifold(int n, std::vector<int> const& constantIndices);
    int ambientSize() const override;  ///< n
    int tangentSize() const override;  ///< n minus the constant ones
    bool plus(double const* x, double const* delta,
              double* xPlusDelta) const override;                         ///< x + δ on the free ones
    bool plusJacobian(double const* x, double* jacobian) const override;  ///< the selection matrix

private:
    int n_;
    std::vector<int> free_;  // the free coordinates, ascending
};

/// The product M1 x M2 x ...: the ambient coordinates and the tangent
/// coordinates of the factors follow one another; the Jacobian is block
/// diagonal.
class VEXO_API ProductManifold : public Manifold {
public:
    /// Shares the factors; std::invalid_argument when there are none or one is null.
    explicit ProductManifold(std::vector<std::shared_ptr<Manifold const> > factors);
    int ambientSize() const override;  ///< the sum of the factors'
    int tangentSize() const override;  ///< the sum of the factors'
    bool plus(double const* x, double const* delta, double* xPlusDelta) const override;  ///< factor by factor
    bool plusJacobian(double const* x, double* jacobian) const override;                 ///< block diagonal

private:
    std::vector<std::shared_ptr<Manifold const> > factors_;
    int ambient_;
    int tangent_;
};

}  // namespace vexo

#endif
