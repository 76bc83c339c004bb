/// @file
/// Exponential and logarithm maps of rotations, SO(3), and rigid transforms,
/// SE(3), with their Jacobians.
///
/// Conventions:
///  - Rotations are active, right-handed and act on column vectors, as in the
///    rest of the library; a rigid transform [R t; 0 0 0 1] maps p to R p + t.
///  - hat(w) is the cross-product matrix, hat(w) p = w ^ p; vee inverts it.
///  - A rotation vector r has the axis as direction and the angle (radians) as
///    length: so3Exp(r) = exp(hat(r)) turns by |r| about r.  so3Log returns the
///    angle in [0, pi]; at exactly pi both r and -r are the rotation and either
///    may come back.
///  - A twist is (rho, phi), translation part first:
///    se3Exp(rho, phi) = exp([hat(phi) rho; 0 0]) = [so3Exp(phi) J(phi) rho; 0 0 0 1].
///  - Jacobians are left ones, for perturbations applied on the left:
///    so3Exp(r + d) = so3Exp(J(r) d) so3Exp(r) + O(|d|^2), with
///    J(r) = sum_k hat(r)^k / (k+1)!.  The right Jacobian is J(-r) = J(r)^T.
///  - Near angle 0 the coefficients come from their Taylor series, truncated
///    where the next term is below half an ulp, so full precision holds as the
///    angle goes to 0 (r = 0 gives the identities exactly).
///  - All are inline, a few dozen flops each, and use no state: any of them
///    may be called from any number of threads at once.
///  - Input range: so3Exp takes every finite r.  The Jacobians, se3Exp and
///    se3Log form |r|^2 and 1/|r|^2 directly, so they hold their accuracy for
///    |r| up to about 1e150; beyond it the results lose digits, then (past
///    about 1.3e154, where |r|^2 overflows) become NaN.  so3Log takes every
///    matrix with entries in [-1, 1], which every rotation has.
///  - Inputs are not validated (the caller's contract): a matrix that is not
///    a rotation gives a meaningless logarithm, and NaNs propagate to the
///    results.
///
/// Usage, the SE(3) geodesic between two poses (from examples/pose_interpolation.cpp):
/// \snippet pose_interpolation.cpp lie-usage
#ifndef VEXO_LIE_H
#define VEXO_LIE_H

#include <cmath>
#include <limits>

#include <vexo/mat.h>
#include <vexo/vec.h>

namespace vexo {

/// A twist xi = (rho, phi) of se(3), translation part first: the rigid
/// motion se3Exp(xi) turns by the rotation vector phi and translates by
/// J(phi) rho.
struct Twist {
    Vec3<double> rho;  ///< Translation part.
    Vec3<double> phi;  ///< Rotation part, a rotation vector (radians).
};

/// The cross-product matrix [0 -w.z w.y; w.z 0 -w.x; -w.y w.x 0], so that
/// hat(w) p = w x p.
inline Mat3x3 hat(Vec3<double> const& w) {
    Mat3x3 K;
    double* k = K.data;
    k[0] = 0.0;
    k[1] = -w.z;
    k[2] = w.y;
    k[3] = w.z;
    k[4] = 0.0;
    k[5] = -w.x;
    k[6] = -w.y;
    k[7] = w.x;
    k[8] = 0.0;
    return K;
}

/// (W(2,1), W(0,2), W(1,0)): the vector of a cross-product matrix, so
/// vee(hat(w)) = w.  The diagonal and the upper-right mirror elements are not
/// read, so a W that is not skew-symmetric is not detected.
inline Vec3<double> vee(Mat3x3 const& W) { return Vec3<double>(W.data[7], W.data[2], W.data[3]); }

namespace detail {

// With u = theta^2: a = sin(theta)/theta, b = (1 - cos(theta))/theta^2.  The
// half-angle forms keep b free of the cancellation in 1 - cos.
inline void lie_so3_coefficients(double u, double& a, double& b) {
    if (u < 1e-8) {
        // Next terms u^3/5040 and u^3/40320: below 1e-24.
        a = 1.0 - u / 6.0 + u * u / 120.0;
        b = 0.5 - u / 24.0 + u * u / 720.0;
    } else {
        double h = 0.5 * std::sqrt(u);
        double inv = 1.0 / h;  // formed first: the division overlaps the sine and cosine
        double sh = std::sin(h) * inv;
        a = sh * std::cos(h);
        b = 0.5 * (sh * sh);
    }
}

// c = (theta - sin(theta))/theta^3 = (1 - a)/u.  Below theta = 1 the series
// (its terms alternate and fall below 2e-20 by the ninth); above it 1 - a
// loses at most a factor 6.3 to cancellation.
inline double lie_so3_coefficient_c(double u, double a) {
    if (u < 1.0) {
        return 1.0 / 6 +
               u * (-1.0 / 120 +
                    u * (1.0 / 5040 +
                         u * (-1.0 / 362880 +
                              u * (1.0 / 39916800 +
                                   u * (-1.0 / 6227020800 +
                                        u * (1.0 / 1307674368000 + u * (-1.0 / 355687428096000 +
                                                                        u * (1.0 / 121645100408832000))))))));
    }
    return (1.0 - a) / u;
}

// d = (1 - (theta/2) cot(theta/2))/theta^2, the coefficient of hat(r)^2 in the
// inverse Jacobian.  Below theta = 0.5 the series sum_k c_k u^(k-1)/4^k with
// c_k = 4^k |B_2k|/(2k)! (its terms fall by (theta/2pi)^2); above it the
// closed form cancels at most a factor 48.
inline double lie_so3_coefficient_d(double u) {
    if (u < 0.25) {
        return 1.0 / 12 +
               u * (1.0 / 720 +
                    u * (1.0 / 30240 +
                         u * (1.0 / 1209600 +
                              u * (1.0 / 47900160 +
                                   u * (5.284190138687493e-10 +
                                        u * (1.3382536530684679e-11 +
                                             u * (3.3896802963225827e-13 + u * 8.586062056277845e-15)))))));
    }
    double h = 0.5 * std::sqrt(u);
    return (1.0 - h * std::cos(h) / std::sin(h)) / u;
}

inline double sq3(Vec3<double> const& r) { return (r.x * r.x + r.y * r.y) + r.z * r.z; }

// I a0 + hat(r) b1 + r r^T c, written out: a0 + c r_i^2 on the diagonal.
inline Mat3x3 lie_so3_combine(Vec3<double> const& r, double a0, double b1, double c) {
    double x = r.x, y = r.y, z = r.z;
    Mat3x3 M;
    double* m = M.data;
    m[0] = a0 + c * (x * x);
    m[1] = c * (x * y) - b1 * z;
    m[2] = c * (x * z) + b1 * y;
    m[3] = c * (x * y) + b1 * z;
    m[4] = a0 + c * (y * y);
    m[5] = c * (y * z) - b1 * x;
    m[6] = c * (x * z) - b1 * y;
    m[7] = c * (y * z) + b1 * x;
    m[8] = a0 + c * (z * z);
    return M;
}

// exp(hat(r)) = I + a hat(r) + b hat(r)^2 with hat(r)^2 = r r^T - u I; the
// diagonal 1 - b (sum of the other two squares) has no cancellation.
inline Mat3x3 lie_so3_exp_from(Vec3<double> const& r, double a, double b) {
    double x = r.x, y = r.y, z = r.z;
    Mat3x3 R;
    double* m = R.data;
    m[0] = 1.0 - b * (y * y + z * z);
    m[1] = b * (x * y) - a * z;
    m[2] = b * (x * z) + a * y;
    m[3] = b * (x * y) + a * z;
    m[4] = 1.0 - b * (x * x + z * z);
    m[5] = b * (y * z) - a * x;
    m[6] = b * (x * z) - a * y;
    m[7] = b * (y * z) + a * x;
    m[8] = 1.0 - b * (x * x + y * y);
    return R;
}

}  // namespace detail

/// exp(hat(r)) = I + (sin t / t) hat(r) + ((1 - cos t) / t^2) hat(r)^2,
/// t = |r| (Rodrigues' formula): the rotation by |r| about r.  The second
/// coefficient comes from the half angle, 2 sin^2(t/2) / t^2, free of the
/// cancellation in 1 - cos t; below t = 1e-4 both come from their Taylor
/// series, and r = 0 gives I exactly.  Orthogonal to rounding for every
/// finite r: above |r| = 1e150, where (1 - cos t)/t^2 nears the subnormals
/// and |r|^2 the overflow, the formula is taken in the unit axis n = r/|r|,
/// I + sin t hat(n) + (1 - cos t) hat(n)^2, with both coefficients from the
/// half angle.
inline Mat3x3 so3Exp(Vec3<double> const& r) {
    double u = detail::sq3(r), a, b;
    if (u > 1e300) {
        Vec3<double> n;
        double h = detail::half_length_and_axis(r, n);
        double sh = std::sin(h), ch = std::cos(h);
        return detail::lie_so3_exp_from(n, 2 * (sh * ch), 2 * (sh * sh));
    }
    detail::lie_so3_coefficients(u, a, b);
    return detail::lie_so3_exp_from(r, a, b);
}

/// The rotation vector r of R, so3Exp(r) = R, angle |r| in [0, pi].  Through
/// the quaternion of R scaled by 4 times its largest component (no square
/// root, no division), then angle = 2 atan2(|v|, w): accurate near 0, where
/// the sine is small, and near pi, where the cosine is.  The component is
/// chosen by Shepperd's rule (S. W. Shepperd, "Quaternion from rotation
/// matrix", J. Guidance and Control 1(3), 1978, 223-224): trace R against
/// each diagonal entry compares w^2 with x^2, y^2, z^2, and the largest of the
/// four wins (ties go to w, then to the earlier axis).  R = I gives 0 exactly.
/// Quaternion::fromMatrixRows chooses otherwise (the trace case while
/// 1 + trace R > 1e-6, ties to the later axis), a choice kept for its fixed
/// results; here the largest component is the divisor in all but name, and
/// the rule that picks it keeps every component to a few ulps.
/// R is not checked: a matrix that is not a rotation gives a meaningless
/// vector, a NaN gives NaNs.
inline Vec3<double> so3Log(Mat3x3 const& R) {
    const double* m = R.data;
    double tr = (m[0] + m[4]) + m[8];
    double w, x, y, z;
    if (tr >= m[0] && tr >= m[4] && tr >= m[8]) {
        w = 1.0 + tr;
        x = m[7] - m[5];
        y = m[2] - m[6];
        z = m[3] - m[1];
    } else if (m[0] >= m[4] && m[0] >= m[8]) {
        w = m[7] - m[5];
        x = (1.0 + m[0]) - (m[4] + m[8]);
        y = m[1] + m[3];
        z = m[2] + m[6];
    } else if (m[4] >= m[8]) {
        w = m[2] - m[6];
        x = m[1] + m[3];
        y = (1.0 + m[4]) - (m[0] + m[8]);
        z = m[5] + m[7];
    } else {
        w = m[3] - m[1];
        x = m[2] + m[6];
        y = m[5] + m[7];
        z = (1.0 + m[8]) - (m[0] + m[4]);
    }
    if (w < 0) {  // q and -q: keep the angle in [0, pi]
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    double n = std::sqrt((x * x + y * y) + z * z);
    double f;
    if (n < 1e-5 * w) {
        // 2 atan(n/w)/n = (2/w)(1 - t^2/3 + ...), t = n/w; next term below 2e-21.
        double t = n / w;
        f = (2.0 / w) * (1.0 - t * t / 3.0);
    } else {
        f = 2.0 * std::atan2(n, w) / n;
    }
    return Vec3<double>(x * f, y * f, z * f);
}

/// The left Jacobian of so3Exp, J(r) = sum_k hat(r)^k / (k+1)!
/// = I + b hat(r) + c hat(r)^2 with b = (1 - cos t)/t^2 and
/// c = (t - sin t)/t^3, t = |r|: so3Exp(r + d) = so3Exp(J(r) d) so3Exp(r)
/// + O(|d|^2).  c comes from its Taylor series below t = 1, where the closed
/// form cancels, and r = 0 gives I exactly.  J(r)^T = J(-r) is the right
/// Jacobian.
inline Mat3x3 so3LeftJacobian(Vec3<double> const& r) {
    double u = detail::sq3(r), a, b;
    detail::lie_so3_coefficients(u, a, b);
    // I + c (r r^T - u I) = (1 - c u) I + c r r^T, and 1 - c u = a.
    return detail::lie_so3_combine(r, a, b, detail::lie_so3_coefficient_c(u, a));
}

/// J(r)^-1 = I - hat(r)/2 + d hat(r)^2 with
/// d = (1 - (t/2) cot(t/2))/t^2, t = |r|; from its Taylor series below
/// t = 0.5, and r = 0 gives I exactly.  Singular at |r| = 2 pi (and at every
/// nonzero multiple of it), where the result is huge or infinite: not
/// checked.  Rotation vectors from so3Log (|r| <= pi) are always far from it.
inline Mat3x3 so3LeftJacobianInv(Vec3<double> const& r) {
    double u = detail::sq3(r), d = detail::lie_so3_coefficient_d(u);
    double x = r.x, y = r.y, z = r.z;
    Mat3x3 M = detail::lie_so3_combine(r, 0.0, -0.5, d);
    // The diagonal as 1 - d (sum of the other two squares), without cancellation.
    M.data[0] = 1.0 - d * (y * y + z * z);
    M.data[4] = 1.0 - d * (x * x + z * z);
    M.data[8] = 1.0 - d * (x * x + y * y);
    return M;
}

/// The 3x3 Jacobian d(so3Exp(r) p)/dr, column j the derivative by r_j:
/// -hat(so3Exp(r) p) J(r), J the left Jacobian: the exact derivative at
/// every r, not a small-angle approximation.
inline Mat3x3 so3RotatedPointJacobian(Vec3<double> const& r, Vec3<double> const& p) {
    double u = detail::sq3(r), a, b;
    detail::lie_so3_coefficients(u, a, b);
    Vec3<double> q = detail::lie_so3_exp_from(r, a, b) * p;
    return hat(-q) * detail::lie_so3_combine(r, a, b, detail::lie_so3_coefficient_c(u, a));
}

/// exp of the 4x4 twist matrix [hat(phi) rho; 0 0 0 0]:
/// [so3Exp(phi)  J(phi) rho; 0 0 0 1], J the left Jacobian.  xi = 0 gives
/// the identity exactly.
inline Mat4x4 se3Exp(Twist const& xi) {
    double u = detail::sq3(xi.phi), a, b;
    detail::lie_so3_coefficients(u, a, b);
    Mat3x3 J = detail::lie_so3_combine(xi.phi, a, b, detail::lie_so3_coefficient_c(u, a));
    return Mat4x4(J * xi.rho, detail::lie_so3_exp_from(xi.phi, a, b));
}

/// The twist of a rigid transform T = [R t; 0 0 0 1], the inverse of
/// se3Exp: phi = so3Log(R) (angle in [0, pi]), rho = J(phi)^-1 t.  The bottom
/// row is not read; R is not checked (see so3Log).
inline Twist se3Log(Mat4x4 const& T) {
    Twist xi;
    xi.phi = so3Log(T.rotation());
    xi.rho = so3LeftJacobianInv(xi.phi) * T.translation();
    return xi;
}

}  // namespace vexo

#endif
