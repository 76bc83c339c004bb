/// @file
/// @brief SO3<T>: a rotation as a value over any scalar, with its Jacobians.
///
/// Conventions (those of <vexo/lie.h>, which this header builds on):
///  - Storage: the 3x3 rotation matrix R (FixedMatrix<T, 3, 3>).  A matrix
///    keeps exp and log the bits of so3Exp and so3Log, acts on a point in
///    nine multiplications, and gives the Jacobians from R directly; it costs
///    nine numbers against a quaternion's four.  Products of many rotations
///    drift from orthogonality by a few eps per product; renormalise with
///    fromQuaternion(toQuaternion()) when that matters.
///  - The tangent vector is a rotation vector (radians), a FixedVector<T, 3>;
///    exp(r) = so3Exp(r), log() = so3Log(R) with the angle in [0, pi].
///  - Perturbations: left, X (+) d = exp(d) X, or right, X (+) d = X exp(d).
///    A Jacobian of a map into the group is the J with
///    f(X (+) d) = f(X) (+) J d + O(|d|^2), the same side on both; into a
///    vector space, f(X (+) d) = f(X) + J d + O(|d|^2).  Every Jacobian comes
///    in both sides (the table in the guide's estimation chapter).
///  - T is double, float or a dual number (<vexo/jet.h>).  For double, exp,
///    log and the Jacobians of exp are so3Exp, so3Log, so3LeftJacobian and
///    so3LeftJacobianInv of lie.h (their bits); other scalars run the same
///    formulas written over T, with the same branch points, except that
///    so3Exp's path for |r| > 1e150 (through the unit axis) is not
///    reproduced: there the square of r overflows and other scalars get NaN.
///    The small-angle branch of log avoids the square root of 0, whose
///    derivative a dual number cannot carry.
///  - Inline, stateless, allocation-free: any number of threads at once.
///    Being inline, the code takes the caller's contraction setting: under
///    -ffp-contract=off (the library's own) the bits are the same on every
///    machine, those of the lie.h maps included.
///    Inputs are not checked: a matrix that is not a rotation gives
///    meaningless results, NaN propagates.
#ifndef VEXO_SO3_H
#define VEXO_SO3_H

#include <cmath>
#include <type_traits>

#include <vexo/fixed.h>
#include <vexo/lie.h>
#include <vexo/mat.h>
#include <vexo/quaternion.h>
#include <vexo/vec.h>

namespace vexo {

namespace detail {

/// @cond
// lie.h's coefficient functions written over T, operation for operation (so
// T = double gives their bits).
template <class T>
inline T lie_c(double c) {
    return T(c);
}

template <class T>
inline void so3_coefficients(T const& u, T& a, T& b) {
    using std::cos;
    using std::sin;
    using std::sqrt;
    if (u < lie_c<T>(1e-8)) {
        a = lie_c<T>(1.0) - u / lie_c<T>(6.0) + u * u / lie_c<T>(120.0);
        b = lie_c<T>(0.5) - u / lie_c<T>(24.0) + u * u / lie_c<T>(720.0);
    } else {
        T h = lie_c<T>(0.5) * sqrt(u);
        T inv = lie_c<T>(1.0) / h;
        T sh = sin(h) * inv;
        a = sh * cos(h);
        b = lie_c<T>(0.5) * (sh * sh);
    }
}

template <class T>
inline T so3_coefficient_c(T const& u, T const& a) {
    if (u < lie_c<T>(1.0)) {
        return lie_c<T>(1.0 / 6) +
               u * (lie_c<T>(-1.0 / 120) +
                    u * (lie_c<T>(1.0 / 5040) +
                         u * (lie_c<T>(-1.0 / 362880) +
                              u * (lie_c<T>(1.0 / 39916800) +
                                   u * (lie_c<T>(-1.0 / 6227020800) +
                                        u * (lie_c<T>(1.0 / 1307674368000) +
                                             u * (lie_c<T>(-1.0 / 355687428096000) +
                                                  u * lie_c<T>(1.0 / 121645100408832000))))))));
    }
    return (lie_c<T>(1.0) - a) / u;
}

template <class T>
inline T so3_coefficient_d(T const& u) {
    using std::cos;
    using std::sin;
    using std::sqrt;
    if (u < lie_c<T>(0.25)) {
        return lie_c<T>(1.0 / 12) +
               u * (lie_c<T>(1.0 / 720) +
                    u * (lie_c<T>(1.0 / 30240) +
                         u * (lie_c<T>(1.0 / 1209600) +
                              u * (lie_c<T>(1.0 / 47900160) +
                                   u * (lie_c<T>(5.284190138687493e-10) +
                                        u * (lie_c<T>(1.3382536530684679e-11) +
                                             u * (lie_c<T>(3.3896802963225827e-13) +
                                                  u * lie_c<T>(8.586062056277845e-15))))))));
    }
    T h = lie_c<T>(0.5) * sqrt(u);
    return (lie_c<T>(1.0) - h * cos(h) / sin(h)) / u;
}

template <class T>
inline T so3_sq(FixedVector<T, 3> const& r) {
    return (r.data[0] * r.data[0] + r.data[1] * r.data[1]) + r.data[2] * r.data[2];
}

// I a0 + hat(r) b1 + r r^T c.
template <class T>
inline FixedMatrix<T, 3, 3> so3_combine(FixedVector<T, 3> const& r, T const& a0, T const& b1, T const& c) {
    T const x = r.data[0], y = r.data[1], z = r.data[2];
    return FixedMatrix<T, 3, 3>{{a0 + c * (x * x), c * (x * y) - b1 * z, c * (x * z) + b1 * y,
                                 c * (x * y) + b1 * z, a0 + c * (y * y), c * (y * z) - b1 * x,
                                 c * (x * z) - b1 * y, c * (y * z) + b1 * x, a0 + c * (z * z)}};
}

template <class T>
inline FixedMatrix<T, 3, 3> so3_exp_from(FixedVector<T, 3> const& r, T const& a, T const& b) {
    T const x = r.data[0], y = r.data[1], z = r.data[2];
    T const one = lie_c<T>(1.0);
    return FixedMatrix<T, 3, 3>{{one - b * (y * y + z * z), b * (x * y) - a * z, b * (x * z) + a * y,
                                 b * (x * y) + a * z, one - b * (x * x + z * z), b * (y * z) - a * x,
                                 b * (x * z) - a * y, b * (y * z) + a * x, one - b * (x * x + y * y)}};
}

template <class T>
inline FixedMatrix<T, 3, 3> so3_exp(FixedVector<T, 3> const& r) {
    T a, b;
    so3_coefficients(so3_sq(r), a, b);
    return so3_exp_from(r, a, b);
}

template <class T>
inline FixedMatrix<T, 3, 3> so3_left_jacobian(FixedVector<T, 3> const& r) {
    T u = so3_sq(r), a, b;
    so3_coefficients(u, a, b);
    return so3_combine(r, a, b, so3_coefficient_c(u, a));
}

template <class T>
inline FixedMatrix<T, 3, 3> so3_left_jacobian_inv(FixedVector<T, 3> const& r) {
    T u = so3_sq(r), d = so3_coefficient_d(u);
    T const x = r.data[0], y = r.data[1], z = r.data[2];
    FixedMatrix<T, 3, 3> M = so3_combine(r, lie_c<T>(0.0), lie_c<T>(-0.5), d);
    M.data[0] = lie_c<T>(1.0) - d * (y * y + z * z);
    M.data[4] = lie_c<T>(1.0) - d * (x * x + z * z);
    M.data[8] = lie_c<T>(1.0) - d * (x * x + y * y);
    return M;
}

// so3Log over T; the small-angle branch takes t^2 = |v|^2 / w^2 without the
// square root (the same value to rounding).
template <class T>
inline FixedVector<T, 3> so3_log(FixedMatrix<T, 3, 3> const& R) {
    using std::atan2;
    using std::sqrt;
    T const* m = R.data;
    T tr = (m[0] + m[4]) + m[8];
    T const one = lie_c<T>(1.0);
    T w, x, y, z;
    if (tr >= m[0] && tr >= m[4] && tr >= m[8]) {
        w = one + tr;
        x = m[7] - m[5];
        y = m[2] - m[6];
        z = m[3] - m[1];
    } else if (m[0] >= m[4] && m[0] >= m[8]) {
        w = m[7] - m[5];
        x = (one + m[0]) - (m[4] + m[8]);
        y = m[1] + m[3];
        z = m[2] + m[6];
    } else if (m[4] >= m[8]) {
        w = m[2] - m[6];
        x = m[1] + m[3];
        y = (one + m[4]) - (m[0] + m[8]);
        z = m[5] + m[7];
    } else {
        w = m[3] - m[1];
        x = m[2] + m[6];
        y = m[5] + m[7];
        z = (one + m[8]) - (m[0] + m[4]);
    }
    if (w < lie_c<T>(0.0)) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    T n2 = (x * x + y * y) + z * z;
    T f;
    if (n2 < lie_c<T>(1e-10) * (w * w)) {
        T t2 = n2 / (w * w);
        f = (lie_c<T>(2.0) / w) * (one - t2 / lie_c<T>(3.0));
    } else {
        T n = sqrt(n2);
        f = lie_c<T>(2.0) * atan2(n, w) / n;
    }
    return FixedVector<T, 3>{{x * f, y * f, z * f}};
}

inline FixedVector<double, 3> lie_fixed(Vec3<double> const& v) {
    return FixedVector<double, 3>{{v.x, v.y, v.z}};
}
inline Vec3<double> lie_vec(FixedVector<double, 3> const& v) {
    return Vec3<double>(v.data[0], v.data[1], v.data[2]);
}
/// @endcond

}  // namespace detail

/// A rotation of 3-D space over the scalar T, stored as its matrix R (see the
/// file description for the conventions).
///
/// Usage:
/// \code
/// vexo::SO3d R = vexo::SO3d::exp({{0.1, -0.2, 0.3}});  // rotation vector, angle its length
/// vexo::Vec3<double> p = R * vexo::Vec3<double>(1, 0, 0);
/// vexo::SO3d back = R.inverse() * R;                 // the identity, to rounding
/// auto r = R.log();                                  // {0.1, -0.2, 0.3} again
/// \endcode
template <class T>
class SO3 {
public:
    /// The tangent vector: a rotation vector (radians).
    typedef FixedVector<T, 3> Tangent;
    /// A point or direction of 3-D space.
    typedef FixedVector<T, 3> Point;
    /// A 3x3 matrix over T: R, adjoints and Jacobians.
    typedef FixedMatrix<T, 3, 3> Jacobian;

    /// The identity.
    SO3() : R_(Jacobian::eye()) {}

    /// The rotation whose matrix is R; R is not checked.
    static SO3 fromMatrix(Jacobian const& R) {
        SO3 g;
        g.R_ = R;
        return g;
    }
    /// fromMatrix of a Mat3x3 (double only).
    static SO3 fromMat3x3(Mat3x3 const& R) { return fromMatrix(toFixed(R)); }
    /// The rotation of q, getMatrix's matrix (double only; q is not
    /// normalised first).
    static SO3 fromQuaternion(Quaternion const& q) {
        Mat3x3 R;
        q.getMatrix(R);
        return fromMat3x3(R);
    }
    /// exp(hat(r)): so3Exp's rotation (its bits for double).  r = 0 gives the
    /// identity exactly.
    static SO3 exp(Tangent const& r) {
        if constexpr (std::is_same<T, double>::value)
            return fromMat3x3(so3Exp(detail::lie_vec(r)));
        else
            return fromMatrix(detail::so3_exp(r));
    }

    /// The rotation vector, angle in [0, pi]: so3Log's (its bits for double).
    Tangent log() const {
        if constexpr (std::is_same<T, double>::value)
            return detail::lie_fixed(so3Log(vexo::toMat3x3(R_)));
        else
            return detail::so3_log(R_);
    }
    /// The matrix R.
    Jacobian const& matrix() const { return R_; }
    /// R as a Mat3x3 (double only).
    Mat3x3 toMat3x3() const { return vexo::toMat3x3(R_); }
    /// The unit quaternion of R: Quaternion::fromMatrixRows of its rows
    /// (double only).
    Quaternion toQuaternion() const { return Quaternion::fromMatrix(toMat3x3()); }

    /// Composition: (this b) p = this (b p), R = R_this R_b.
    SO3 operator*(SO3 const& b) const { return fromMatrix(R_ * b.R_); }
    /// R p.
    Point operator*(Point const& p) const { return R_ * p; }
    /// R p for a Vec3.
    Vec3<T> operator*(Vec3<T> const& p) const {
        return toVec3(R_ * FixedVector<T, 3>{{p.data[0], p.data[1], p.data[2]}});
    }
    /// The inverse, R^T (exact).
    SO3 inverse() const { return fromMatrix(R_.transpose()); }
    /// The adjoint Ad(X), exp(Ad(X) d) = X exp(d) X^-1: R itself.
    Jacobian adjoint() const { return R_; }
    /// hat(r), the adjoint of the Lie algebra: ad(a) b = a x b.
    static Jacobian ad(Tangent const& r) { return hat(r); }
    /// The geodesic from a (t = 0) to b (t = 1): a exp(t log(a^-1 b)); t
    /// outside [0, 1] extrapolates.  At a half turn between them log picks
    /// one of the two arcs.
    static SO3 interpolate(SO3 const& a, SO3 const& b, T const& t) {
        return a * exp((a.inverse() * b).log() * t);
    }

    /// @name Jacobians (the file description states the convention).
    /// @{

    /// The left Jacobian of exp: exp(r + d) = exp(Jl(r) d) exp(r); for double
    /// so3LeftJacobian's bits.
    static Jacobian leftJacobian(Tangent const& r) {
        if constexpr (std::is_same<T, double>::value)
            return toFixed(so3LeftJacobian(detail::lie_vec(r)));
        else
            return detail::so3_left_jacobian(r);
    }
    /// Jl(r)^-1 (so3LeftJacobianInv); singular at |r| = 2 pi, not checked.
    static Jacobian leftJacobianInverse(Tangent const& r) {
        if constexpr (std::is_same<T, double>::value)
            return toFixed(so3LeftJacobianInv(detail::lie_vec(r)));
        else
            return detail::so3_left_jacobian_inv(r);
    }
    /// The right Jacobian of exp, exp(r + d) = exp(r) exp(Jr(r) d):
    /// Jl(-r) = Jl(r)^T.
    static Jacobian rightJacobian(Tangent const& r) { return leftJacobian(-r); }
    /// Jr(r)^-1 = Jl(-r)^-1.
    static Jacobian rightJacobianInverse(Tangent const& r) { return leftJacobianInverse(-r); }
    /// d(X p)/dd, left: -hat(R p).
    Jacobian actionJacobianLeft(Point const& p) const { return -hat(R_ * p); }
    /// d(X p)/dd, right: -R hat(p).
    Jacobian actionJacobianRight(Point const& p) const { return -(R_ * hat(p)); }
    /// d(X p)/dp: R.
    Jacobian actionJacobianPoint() const { return R_; }
    /// d(X^-1)/dd, left: -Ad(X^-1) = -R^T.
    Jacobian inverseJacobianLeft() const { return -R_.transpose(); }
    /// d(X^-1)/dd, right: -Ad(X) = -R.
    Jacobian inverseJacobianRight() const { return -R_; }
    /// d(a b)/dd_a and d(a b)/dd_b, left: I and Ad(a).
    static void composeJacobiansLeft(SO3 const& a, SO3 const&, Jacobian& da, Jacobian& db) {
        da = Jacobian::eye();
        db = a.adjoint();
    }
    /// d(a b)/dd_a and d(a b)/dd_b, right: Ad(b^-1) and I.
    static void composeJacobiansRight(SO3 const&, SO3 const& b, Jacobian& da, Jacobian& db) {
        da = b.inverse().adjoint();
        db = Jacobian::eye();
    }
    /// d log(X)/dd, left: Jl(log X)^-1.
    Jacobian logJacobianLeft() const { return leftJacobianInverse(log()); }
    /// d log(X)/dd, right: Jr(log X)^-1.
    Jacobian logJacobianRight() const { return rightJacobianInverse(log()); }
    /// @}

private:
    Jacobian R_;
};

/// SO3 in double.
typedef SO3<double> SO3d;

}  // namespace vexo

#endif
