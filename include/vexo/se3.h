/// @file
/// @brief SE3<T>: a rigid motion as a value over any scalar, with its
/// Jacobians, and Twist arithmetic.
///
/// Conventions (those of <vexo/so3.h> and <vexo/lie.h>):
///  - Storage: the rotation as an SO3<T> (its matrix) and the translation t;
///    the transform maps p to R p + t.
///  - The tangent vector is a twist (rho, phi), translation part first, as a
///    FixedVector<T, 6> or (double) a Twist: exp(xi) = se3Exp(xi) =
///    [so3Exp(phi)  Jl(phi) rho; 0 1].
///  - Perturbations and Jacobians: left (exp(d) X) or right (X exp(d)), as in
///    <vexo/so3.h>; the 6x6 and 3x6 Jacobians order the twist's parts rho,
///    then phi.
///  - For double, exp and log are se3Exp and se3Log (their bits); other
///    scalars run the same formulas over T.
///  - Inline, stateless, allocation-free; inputs are not checked.  The bits
///    are the same on every machine under -ffp-contract=off, as for
///    <vexo/so3.h>.
#ifndef VEXO_SE3_H
#define VEXO_SE3_H

#include <cmath>
#include <cstddef>
#include <type_traits>

#include <vexo/fixed.h>
#include <vexo/lie.h>
#include <vexo/mat.h>
#include <vexo/quaternion.h>
#include <vexo/so3.h>
#include <vexo/vec.h>

namespace vexo {

/// @name Twist arithmetic, component by component.
/// @{

/// (a.rho + b.rho, a.phi + b.phi).
inline Twist operator+(Twist const& a, Twist const& b) { return Twist{a.rho + b.rho, a.phi + b.phi}; }
/// (a.rho - b.rho, a.phi - b.phi).
inline Twist operator-(Twist const& a, Twist const& b) { return Twist{a.rho - b.rho, a.phi - b.phi}; }
/// (-a.rho, -a.phi), exact.
inline Twist operator-(Twist const& a) { return Twist{-a.rho, -a.phi}; }
/// (a.rho s, a.phi s).
inline Twist operator*(Twist const& a, double s) { return Twist{a.rho * s, a.phi * s}; }
/// a * s.
inline Twist operator*(double s, Twist const& a) { return a * s; }
/// Exact comparison of all six components; a NaN makes it false.
inline bool operator==(Twist const& a, Twist const& b) { return a.rho == b.rho && a.phi == b.phi; }
/// (rho, phi) as a 6-vector, rho first.
inline Vec6 toVec6(Twist const& xi) {
    return Vec6{{xi.rho.x, xi.rho.y, xi.rho.z, xi.phi.x, xi.phi.y, xi.phi.z}};
}
/// The twist of a 6-vector (rho, phi), rho first.
inline Twist toTwist(Vec6 const& v) {
    return Twist{Vec3<double>(v.data[0], v.data[1], v.data[2]),
                 Vec3<double>(v.data[3], v.data[4], v.data[5])};
}
/// @}

namespace detail {

/// @cond
constexpr double lie_inv_factorial(int n) {
    double f = 1.0;
    for (int i = 2; i <= n; i++) f *= i;
    return 1.0 / f;
}

template <class T, std::size_t K>
inline T lie_horner(double const (&c)[K], T const& u) {
    T s = lie_c<T>(c[K - 1]);
    for (std::size_t k = K - 1; k-- > 0;) s = lie_c<T>(c[k]) + u * s;
    return s;
}

// The coefficients of the SE(3) Jacobian's Q block, with u = theta^2,
// a = sin(theta)/theta, b = (1 - cos(theta))/theta^2:
//   e = (theta^2/2 + cos(theta) - 1)/theta^4 = (1/2 - b)/u,
//   f = (2 theta - 3 sin(theta) + theta cos(theta))/(2 theta^5)
//     = (3 - 3a - b u)/(2 u^2).
// Below theta = 3 from their series (alternating, every term accounted
// for to below 1e-18 there); above it the closed forms cancel at most a
// factor 4.
template <class T>
inline void se3_coefficients(T const& u, T const& a, T const& b, T& e, T& f) {
    if (u < lie_c<T>(9.0)) {
        static constexpr double kESeries[] = {
            lie_inv_factorial(4),  -lie_inv_factorial(6),  lie_inv_factorial(8),  -lie_inv_factorial(10),
            lie_inv_factorial(12), -lie_inv_factorial(14), lie_inv_factorial(16), -lie_inv_factorial(18),
            lie_inv_factorial(20), -lie_inv_factorial(22), lie_inv_factorial(24), -lie_inv_factorial(26),
            lie_inv_factorial(28), -lie_inv_factorial(30)};
        static constexpr double kFSeries[] = {
            1 * lie_inv_factorial(5),    -2 * lie_inv_factorial(7),  3 * lie_inv_factorial(9),
            -4 * lie_inv_factorial(11),  5 * lie_inv_factorial(13),  -6 * lie_inv_factorial(15),
            7 * lie_inv_factorial(17),   -8 * lie_inv_factorial(19), 9 * lie_inv_factorial(21),
            -10 * lie_inv_factorial(23), 11 * lie_inv_factorial(25), -12 * lie_inv_factorial(27),
            13 * lie_inv_factorial(29),  -14 * lie_inv_factorial(31)};
        e = lie_horner(kESeries, u);
        f = lie_horner(kFSeries, u);
    } else {
        e = (lie_c<T>(0.5) - b) / u;
        f = (lie_c<T>(3.0) - lie_c<T>(3.0) * a - b * u) / (lie_c<T>(2.0) * (u * u));
    }
}

// Q(rho, phi) of the SE(3) left Jacobian [J Q; 0 J] (T. D. Barfoot,
// "State Estimation for Robotics", 2017, section 7.1.5):
//   Q = rho^/2 + c (P R + R P + P R P) + e (P P R + R P P - 3 P R P)
//       + f (P R P P + P P R P),   P = hat(phi), R = hat(rho).
template <class T>
inline FixedMatrix<T, 3, 3> se3_q(FixedVector<T, 3> const& rho, FixedVector<T, 3> const& phi, T const& u,
                                  T const& a, T const& b) {
    T e, f;
    se3_coefficients(u, a, b, e, f);
    T c = so3_coefficient_c(u, a);
    FixedMatrix<T, 3, 3> P = hat(phi), Rh = hat(rho);
    FixedMatrix<T, 3, 3> PR = P * Rh, RP = Rh * P;
    FixedMatrix<T, 3, 3> PRP = PR * P;
    FixedMatrix<T, 3, 3> PPR = P * PR, RPP = RP * P;
    FixedMatrix<T, 3, 3> PRPP = PRP * P, PPRP = P * PRP;
    FixedMatrix<T, 3, 3> Q;
    for (int k = 0; k < 9; k++)
        Q.data[k] = ((lie_c<T>(0.5) * Rh.data[k] + c * ((PR.data[k] + RP.data[k]) + PRP.data[k])) +
                     e * ((PPR.data[k] + RPP.data[k]) - lie_c<T>(3.0) * PRP.data[k])) +
                    f * (PRPP.data[k] + PPRP.data[k]);
    return Q;
}

template <class T>
inline FixedMatrix<T, 6, 6> se3_blocks(FixedMatrix<T, 3, 3> const& A, FixedMatrix<T, 3, 3> const& B,
                                       FixedMatrix<T, 3, 3> const& D) {
    FixedMatrix<T, 6, 6> M;
    M.setBlock(0, 0, A);
    M.setBlock(0, 3, B);
    M.setBlock(3, 0, FixedMatrix<T, 3, 3>::zeros());
    M.setBlock(3, 3, D);
    return M;
}
/// @endcond

}  // namespace detail

/// A rigid motion p -> R p + t of 3-D space over the scalar T (see the file
/// description for the conventions).
///
/// Usage: Gauss-Newton on the pose (from examples/gauss_newton_se3.cpp):
/// \snippet gauss_newton_se3.cpp se3-usage
template <class T>
class SE3 {
public:
    /// The tangent vector: a twist (rho, phi), translation part first.
    typedef FixedVector<T, 6> Tangent;
    /// A point of 3-D space.
    typedef FixedVector<T, 3> Point;
    /// A 6x6 matrix over T: adjoints and Jacobians between twists.
    typedef FixedMatrix<T, 6, 6> Jacobian;
    /// The 3x6 Jacobian of a transformed point by a twist.
    typedef FixedMatrix<T, 3, 6> ActionJacobian;

    /// The identity.
    SE3() : R_(), t_(Point::zeros()) {}
    /// p -> R p + t.
    SE3(SO3<T> const& R, Point const& t) : R_(R), t_(t) {}

    /// The motion of [R t; 0 0 0 1]; the bottom row is not read, R is not
    /// checked.
    static SE3 fromMatrix(FixedMatrix<T, 4, 4> const& M) {
        return SE3(SO3<T>::fromMatrix(M.template block<3, 3>(0, 0)), M.template block<3, 1>(0, 3));
    }
    /// fromMatrix of a Mat4x4 (double only).
    static SE3 fromMat4x4(Mat4x4 const& M) { return fromMatrix(toFixed(M)); }
    /// Rotation R(q) (getMatrix, q not normalised) and translation t (double
    /// only).
    static SE3 fromQuaternion(Quaternion const& q, Vec3<double> const& t) {
        return SE3(SO3<T>::fromQuaternion(q), toFixed(t));
    }
    /// exp of the twist: se3Exp's motion (its bits for double); 0 gives the
    /// identity exactly.
    static SE3 exp(Tangent const& xi) {
        if constexpr (std::is_same<T, double>::value) {
            return fromMat4x4(se3Exp(toTwist(xi)));
        } else {
            FixedVector<T, 3> rho = xi.template block<3, 1>(0, 0), phi = xi.template block<3, 1>(3, 0);
            T u = detail::so3_sq(phi), a, b;
            detail::so3_coefficients(u, a, b);
            FixedMatrix<T, 3, 3> J = detail::so3_combine(phi, a, b, detail::so3_coefficient_c(u, a));
            return SE3(SO3<T>::fromMatrix(detail::so3_exp_from(phi, a, b)), J * rho);
        }
    }
    /// exp of a Twist (double only).
    static SE3 exp(Twist const& xi) { return fromMat4x4(se3Exp(xi)); }

    /// The twist: phi = log of the rotation, rho = Jl(phi)^-1 t (se3Log's
    /// bits for double).
    Tangent log() const {
        if constexpr (std::is_same<T, double>::value) {
            return toVec6(se3Log(toMat4x4()));
        } else {
            FixedVector<T, 3> phi = R_.log();
            FixedVector<T, 3> rho = detail::so3_left_jacobian_inv(phi) * t_;
            Tangent xi;
            xi.setBlock(0, 0, rho);
            xi.setBlock(3, 0, phi);
            return xi;
        }
    }
    /// log() as a Twist (double only).
    Twist logTwist() const { return se3Log(toMat4x4()); }

    /// The rotation part.
    SO3<T> const& rotation() const { return R_; }
    /// The translation t.
    Point const& translation() const { return t_; }
    /// [R t; 0 0 0 1].
    FixedMatrix<T, 4, 4> matrix() const {
        FixedMatrix<T, 4, 4> M = FixedMatrix<T, 4, 4>::eye();
        M.setBlock(0, 0, R_.matrix());
        M.setBlock(0, 3, t_);
        return M;
    }
    /// matrix() as a Mat4x4 (double only).
    Mat4x4 toMat4x4() const { return vexo::toMat4x4(matrix()); }

    /// Composition: (this b) p = this (b p): R = R_this R_b,
    /// t = R_this t_b + t_this.
    SE3 operator*(SE3 const& b) const { return SE3(R_ * b.R_, R_ * b.t_ + t_); }
    /// R p + t.
    Point operator*(Point const& p) const { return R_ * p + t_; }
    /// R p + t for a Vec3.
    Vec3<T> operator*(Vec3<T> const& p) const {
        return toVec3(*this * FixedVector<T, 3>{{p.data[0], p.data[1], p.data[2]}});
    }
    /// The inverse [R^T  -R^T t; 0 1].
    SE3 inverse() const {
        SO3<T> Ri = R_.inverse();
        return SE3(Ri, -(Ri * t_));
    }
    /// The adjoint Ad(X) = [R  hat(t) R; 0  R], exp(Ad(X) d) = X exp(d) X^-1.
    Jacobian adjoint() const {
        FixedMatrix<T, 3, 3> const& R = R_.matrix();
        return detail::se3_blocks(R, hat(t_) * R, R);
    }
    /// The adjoint of the Lie algebra, ad(xi) = [hat(phi) hat(rho); 0 hat(phi)]:
    /// exp(ad(xi)) = Ad(exp(xi)).
    static Jacobian ad(Tangent const& xi) {
        FixedMatrix<T, 3, 3> P = hat(FixedVector<T, 3>(xi.template block<3, 1>(3, 0)));
        return detail::se3_blocks(P, hat(FixedVector<T, 3>(xi.template block<3, 1>(0, 0))), P);
    }
    /// The geodesic from a (t = 0) to b (t = 1): a exp(t log(a^-1 b)); the
    /// screw motion at constant twist.  t outside [0, 1] extrapolates.
    static SE3 interpolate(SE3 const& a, SE3 const& b, T const& t) {
        return a * exp((a.inverse() * b).log() * t);
    }

    /// @name Jacobians (the file description states the convention).
    /// @{

    /// The left Jacobian of exp, exp(xi + d) = exp(Jl(xi) d) exp(xi):
    /// [Jl(phi) Q; 0 Jl(phi)] with Barfoot's Q (see the guide).
    static Jacobian leftJacobian(Tangent const& xi) {
        FixedVector<T, 3> rho = xi.template block<3, 1>(0, 0), phi = xi.template block<3, 1>(3, 0);
        T u = detail::so3_sq(phi), a, b;
        detail::so3_coefficients(u, a, b);
        FixedMatrix<T, 3, 3> J = SO3<T>::leftJacobian(phi);
        return detail::se3_blocks(J, detail::se3_q(rho, phi, u, a, b), J);
    }
    /// Jl(xi)^-1 = [Ji  -Ji Q Ji; 0  Ji], Ji = Jl(phi)^-1; singular at
    /// |phi| = 2 pi, not checked.
    static Jacobian leftJacobianInverse(Tangent const& xi) {
        FixedVector<T, 3> rho = xi.template block<3, 1>(0, 0), phi = xi.template block<3, 1>(3, 0);
        T u = detail::so3_sq(phi), a, b;
        detail::so3_coefficients(u, a, b);
        FixedMatrix<T, 3, 3> Ji = SO3<T>::leftJacobianInverse(phi);
        FixedMatrix<T, 3, 3> Q = detail::se3_q(rho, phi, u, a, b);
        return detail::se3_blocks(Ji, -(Ji * Q * Ji), Ji);
    }
    /// The right Jacobian of exp, exp(xi + d) = exp(xi) exp(Jr(xi) d): Jl(-xi).
    static Jacobian rightJacobian(Tangent const& xi) { return leftJacobian(-xi); }
    /// Jr(xi)^-1 = Jl(-xi)^-1.
    static Jacobian rightJacobianInverse(Tangent const& xi) { return leftJacobianInverse(-xi); }
    /// d(X p)/dd, left: [I  -hat(X p)].
    ActionJacobian actionJacobianLeft(Point const& p) const {
        ActionJacobian J;
        J.setBlock(0, 0, FixedMatrix<T, 3, 3>::eye());
        J.setBlock(0, 3, -hat(*this * p));
        return J;
    }
    /// d(X p)/dd, right: [R  -R hat(p)].
    ActionJacobian actionJacobianRight(Point const& p) const {
        ActionJacobian J;
        J.setBlock(0, 0, R_.matrix());
        J.setBlock(0, 3, -(R_.matrix() * hat(p)));
        return J;
    }
    /// d(X p)/dp: R.
    FixedMatrix<T, 3, 3> actionJacobianPoint() const { return R_.matrix(); }
    /// d(X^-1)/dd, left: -Ad(X^-1).
    Jacobian inverseJacobianLeft() const { return -inverse().adjoint(); }
    /// d(X^-1)/dd, right: -Ad(X).
    Jacobian inverseJacobianRight() const { return -adjoint(); }
    /// d(a b)/dd_a and d(a b)/dd_b, left: I and Ad(a).
    static void composeJacobiansLeft(SE3 const& a, SE3 const&, Jacobian& da, Jacobian& db) {
        da = Jacobian::eye();
        db = a.adjoint();
    }
    /// d(a b)/dd_a and d(a b)/dd_b, right: Ad(b^-1) and I.
    static void composeJacobiansRight(SE3 const&, SE3 const& b, Jacobian& da, Jacobian& db) {
        da = b.inverse().adjoint();
        db = Jacobian::eye();
    }
    /// d log(X)/dd, left: Jl(log X)^-1.
    Jacobian logJacobianLeft() const { return leftJacobianInverse(log()); }
    /// d log(X)/dd, right: Jr(log X)^-1.
    Jacobian logJacobianRight() const { return rightJacobianInverse(log()); }
    /// @}

private:
    SO3<T> R_;
    Point t_;
};

/// SE3 in double.
typedef SE3<double> SE3d;

}  // namespace vexo

#endif
