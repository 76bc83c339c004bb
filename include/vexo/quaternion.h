/// @file
/// Quaternion (s, v) = (w, (x, y, z)), scalar part first, and Euler-angle
/// rotation matrices.
///
/// Conventions (shared by Vec4, Mat4x4 and the Matrix rotation conversions):
///  - Rotations are active, right-handed and act on column vectors: p' = R p.
///    Rz(t) has rows (cos t, -sin t, 0), (sin t, cos t, 0), (0, 0, 1); Rx(t)
///    rows (1, 0, 0), (0, cos t, -sin t), (0, sin t, cos t); Ry(t) rows
///    (cos t, 0, sin t), (0, 1, 0), (-sin t, 0, cos t).
///  - Hamilton's product, so the matrix of a product is the product of the
///    matrices; q and -q are the same rotation.
///  - A rotation vector r has the axis as direction and the angle (radians) as
///    length; its quaternion is (cos(|r|/2), sin(|r|/2) r/|r|).
///  - Euler angles are given with an axis order of three bytes i, j, k (0, 1, 2
///    for x, y, z; numbers, not the letters): the rotation is
///    R = R_k(angles[2]) R_j(angles[1]) R_i(angles[0]), turns about the fixed
///    axes i, then j, then k.
///  - Unit length is not an invariant: only normalize() and fromMatrixRows
///    establish it (exp, fromAxisAngle, fromEuler, and slerp of unit inputs
///    give it to rounding), and the matrix conversions and rotate() do not
///    normalise first.
///  - Bad input: nothing is checked except the Euler order bytes (which throw
///    std::invalid_argument); anything else outside a function's domain gives
///    IEEE infinities and NaNs, as each function says.
///  - A plain value: distinct quaternions may be used from any number of
///    threads at once.
#ifndef VEXO_QUATERNION_H
#define VEXO_QUATERNION_H

#include <algorithm>
#include <cmath>
#include <iosfwd>
#include <limits>

#include <vexo/export.h>
#include <vexo/mat.h>
#include <vexo/vec.h>

namespace vexo {

/// A quaternion q = (w, v) = (s, (x, y, z)), the scalar part first, read as
/// the rotation R(q) of the conventions above.  Two plain fields, copied
/// member by member; every operation is inline or a few dozen flops.
///
/// Usage (from examples/rigid_transform.cpp):
/// \snippet rigid_transform.cpp quaternion-usage
class VEXO_API Quaternion {
public:
    double s;        ///< The scalar part w.
    Vec3<double> v;  ///< The vector part (x, y, z).

    /// The identity rotation (1, (0, 0, 0)).
    Quaternion() : s(1.0), v(0.0, 0.0, 0.0) {}
    /// (s_, v_) as given; not normalised.
    Quaternion(double s_, Vec3<double> const& v_) : s(s_), v(v_) {}

    /// Hamilton product: with a = (w1, v1) and b = (w2, v2),
    /// `a * b = (w1 w2 - v1.v2, w1 v2 + w2 v1 + v1 x v2)`.  getMatrix of a * b
    /// is the matrix of a times that of b, so a * b turns by b first.  The
    /// terms are summed in pairs, as two-lane SIMD forms them (and Eigen does
    /// on x86-64, to the same bits under -ffp-contract=off, as the library is
    /// built; a caller's build that allows contraction may fuse this inline
    /// code into multiply-adds).  Inputs need not be of unit length: the
    /// lengths multiply.
    Quaternion operator*(Quaternion const& b) const {
        double w1 = s, x1 = v.x, y1 = v.y, z1 = v.z;
        double w2 = b.s, x2 = b.v.x, y2 = b.v.y, z2 = b.v.z;
        return Quaternion(
            (w1 * w2 - y1 * y2) - (z1 * z2 + x1 * x2),
            Vec3<double>((w1 * x2 + y1 * z2) - (z1 * y2 - x1 * w2), (w1 * y2 + y1 * w2) + (z1 * x2 - x1 * z2),
                         (w1 * z2 - y1 * x2) + (z1 * w2 + x1 * y2)));
    }
    /// All four components negated, (-w, -v): the same rotation.
    Quaternion operator-() const { return Quaternion(-s, Vec3<double>(-v.x, -v.y, -v.z)); }
    /// (w, -v): for a unit q the inverse rotation, R(q)^T.
    Quaternion conjugate() const { return Quaternion(s, Vec3<double>(-v.x, -v.y, -v.z)); }
    /// conjugate() / |q|^2, so q * q.inverse() is the identity also for a
    /// quaternion that is not of unit length; the zero quaternion gives NaNs.
    Quaternion inverse() const {
        double n = s * s + ((v.x * v.x + v.y * v.y) + v.z * v.z);
        return Quaternion(s / n, Vec3<double>(-v.x / n, -v.y / n, -v.z / n));
    }
    /// w b.w + ((x b.x + y b.y) + z b.z): the cosine of half the angle between
    /// two unit quaternions, up to sign.
    double dot(Quaternion const& b) const { return s * b.s + ((v.x * b.v.x + v.y * b.v.y) + v.z * b.v.z); }
    /// True when every component differs from b's by at most tol (so -q is not
    /// close to q; a NaN anywhere gives false).  Not operator==, on purpose.
    bool isApprox(Quaternion const& b, double tol) const {
        return std::fabs(s - b.s) <= tol && std::fabs(v.x - b.v.x) <= tol && std::fabs(v.y - b.v.y) <= tol &&
               std::fabs(v.z - b.v.z) <= tol;
    }

    /// R(q) p for a unit q, as p + w u + v x u with u = 2 v x p (15
    /// multiplications against the matrix's 27; the order of operations is
    /// Eigen's).  For a q that is not of unit length this is not R(q/|q|) p
    /// (nor getMatrix's matrix times p); not checked.
    Vec3<double> rotate(Vec3<double> const& p) const {
        double x = v.x, y = v.y, z = v.z, px = p.x, py = p.y, pz = p.z;
        double ux = y * pz - z * py, uy = z * px - x * pz, uz = x * py - y * px;
        ux += ux;
        uy += uy;
        uz += uz;
        return Vec3<double>(px + s * ux + (y * uz - z * uy), py + s * uy + (z * ux - x * uz),
                            pz + s * uz + (x * uy - y * ux));
    }
    /// rotate(p): q * p is R(q) p for a unit q.
    Vec3<double> operator*(Vec3<double> const& p) const { return rotate(p); }

    /// The rotation by angle (radians) about axis, right-handed:
    /// (cos(angle/2), sin(angle/2) axis/|axis|).  The axis need not be of unit
    /// length; a zero axis gives the identity, an axis with a NaN a NaN vector
    /// part.  Unit length to rounding for axes whose squared length neither
    /// overflows nor underflows (components from about 1e-150 to 1e150).
    static Quaternion fromAxisAngle(Vec3<double> const& axis, double angle) {
        double l = std::sqrt((axis.x * axis.x + axis.y * axis.y) + axis.z * axis.z);
        if (l == 0) return Quaternion();
        double k = std::sin(angle / 2) / l;
        return Quaternion(std::cos(angle / 2), Vec3<double>(axis.x * k, axis.y * k, axis.z * k));
    }
    /// Exponential map: the quaternion (cos(t/2), sin(t/2) r/t) of rotation
    /// vector r, t = |r|, of unit length to rounding for every finite r.
    /// Below t = 1e-4 from the Taylor series, so r = 0 gives the identity
    /// exactly and tiny r keep full relative precision in the vector part.
    /// Above t = 1e150 (where t^2 nears the overflow) the axis and the half
    /// angle come from r scaled by its largest component, as in so3Exp.
    static Quaternion exp(Vec3<double> const& r) {
        double t2 = (r.x * r.x + r.y * r.y) + r.z * r.z;
        double c, k;  // cos(t/2), sin(t/2)/t
        if (t2 < 1e-8) {
            // t < 1e-4: the next terms, t^4/384 and t^4/3840, are below half
            // an ulp, and r * 0.5 stays exact where t2 underflows.
            c = 1 - t2 / 8;
            k = 0.5 - t2 / 48;
        } else if (t2 > 1e300) {
            Vec3<double> n;
            double h = detail::half_length_and_axis(r, n);
            double sh = std::sin(h);
            return Quaternion(std::cos(h), Vec3<double>(n.x * sh, n.y * sh, n.z * sh));
        } else {
            // 1/t first: the division then overlaps the sine and cosine.
            double t = std::sqrt(t2), inv = 1 / t;
            c = std::cos(t / 2);
            k = std::sin(t / 2) * inv;
        }
        return Quaternion(c, Vec3<double>(r.x * k, r.y * k, r.z * k));
    }
    /// Logarithm: the rotation vector r of the rotation, exp(r) = +-q/|q|,
    /// angle |r| = 2 atan2(|v|, |w|) in [0, pi] (q or -q, whichever has
    /// w >= 0).  Independent of |q| for every finite nonzero q: a q whose
    /// largest component lies outside [2^-450, 2^450] (about 3e-136 to
    /// 3e135) is first scaled by a power of two, which changes no digit, so
    /// the squares neither overflow nor lose digits to underflow.  A half
    /// turn (w = 0) gives the angle pi exactly; the zero quaternion gives
    /// NaNs (infinite components are outside the domain, not checked).
    Vec3<double> log() const {
        double w = s, x = v.x, y = v.y, z = v.z;
        double big = std::max(std::max(std::fabs(w), std::fabs(x)), std::max(std::fabs(y), std::fabs(z)));
        if ((big > 0x1p450 && big <= std::numeric_limits<double>::max()) || (big < 0x1p-450 && big > 0)) {
            int e;
            std::frexp(big, &e);
            w = std::ldexp(w, -e);
            x = std::ldexp(x, -e);
            y = std::ldexp(y, -e);
            z = std::ldexp(z, -e);
        }
        double n2 = (x * x + y * y) + z * z;
        double aw = std::fabs(w);
        double k;  // angle / |v|, angle = 2 atan2(|v|, |w|)
        if (n2 < 1e-8 * (aw * aw)) {
            // |v|/w < 1e-4: 2 atan(x)/x = 2 - 2x^2/3 + 2x^4/5 with the last
            // term below half an ulp; no 0/0 at the identity.
            k = (2 - (2.0 / 3.0) * (n2 / (aw * aw))) / aw;
        } else {
            double n = std::sqrt(n2), inv = 1 / n;
            k = 2 * std::atan2(n, aw) * inv;
        }
        if (w < 0) k = -k;
        return Vec3<double>(x * k, y * k, z * k);
    }
    /// Spherical interpolation of unit quaternions, q0 at t = 0, q1 (or -q1)
    /// at t = 1, along the shorter arc (q1 is replaced by -q1 when
    /// q0 . q1 < 0).  The angle th between them comes from the chord,
    /// th = 2 asin(|q1 - q0| / h) with h^2 = |q1 - q0|^2 + |q1 + q0|^2 (= 4
    /// for unit inputs), accurate also as they approach, where acos of the dot
    /// product loses half the digits; the weights are sin((1 - t) th)/sin th
    /// and sin(t th)/sin th (1 - t and t below th = 1e-8).  t is not checked:
    /// outside [0, 1] the same formula extrapolates along the arc.  Inputs
    /// that are not of unit length are not normalised and give a result of
    /// no particular length.
    static Quaternion slerp(Quaternion const& q0, Quaternion const& q1, double t) {
        double sg = q0.dot(q1) < 0 ? -1.0 : 1.0;
        double a[4] = {q0.s, q0.v.x, q0.v.y, q0.v.z};
        double b[4] = {sg * q1.s, sg * q1.v.x, sg * q1.v.y, sg * q1.v.z};
        double dm = 0, dp = 0;
        for (int i = 0; i < 4; i++) {
            dm += (b[i] - a[i]) * (b[i] - a[i]);
            dp += (b[i] + a[i]) * (b[i] + a[i]);
        }
        double h2 = dm + dp;
        // sin(th/2) and cos(th/2); th/2 <= pi/4 on the shorter arc, where asin
        // is well conditioned.
        double sh = std::sqrt(dm / h2), ch = std::sqrt(dp / h2);
        double th = 2 * std::asin(sh);
        double k0, k1;
        if (th < 1e-8) {
            // sin(t th)/sin th = t (1 + (1 - t^2) th^2/6 + ...): the correction
            // is below half an ulp for t in [0, 1].
            k0 = 1 - t;
            k1 = t;
        } else {
            // 1/sin th = 1/(2 sin(th/2) cos(th/2)), formed before the sines.
            double inv = 1 / (2 * (sh * ch));
            k0 = std::sin((1 - t) * th) * inv;
            k1 = std::sin(t * th) * inv;
        }
        return Quaternion(k0 * a[0] + k1 * b[0],
                          Vec3<double>(k0 * a[1] + k1 * b[1], k0 * a[2] + k1 * b[2], k0 * a[3] + k1 * b[3]));
    }

    /// |q| = sqrt(w^2 + v.v).
    double len() const { return std::sqrt(s * s + v.dot(v)); }
    /// Divides all four components by d.  Unguarded: division by zero gives
    /// IEEE infinities and NaNs.
    void operator/=(double d) {
        s /= d;
        v /= d;
    }
    /// Scales q to unit length, q / |q|.  Leaves a length within 1e-13 of one
    /// alone (repeated normalisation then changes no bits); returns the length
    /// before scaling.  The zero quaternion becomes NaNs (0/0); a NaN
    /// component returns NaN and leaves q unchanged.
    double normalize() {
        double l = len();
        if (std::fabs(l - 1.0) > 1e-13) *this /= l;
        return l;
    }

    /// The rotation matrix R(q), from the raw components (not normalised
    /// first), written into R:
    ///
    ///     [ 1 - 2(y^2 + z^2)   2(x y - w z)       2(x z + w y)     ]
    ///     [ 2(x y + w z)       1 - 2(x^2 + z^2)   2(y z - w x)     ]
    ///     [ 2(x z - w y)       2(y z + w x)       1 - 2(x^2 + y^2) ]
    ///
    /// For a q that is not of unit length the result is not a rotation (not
    /// even |q|^2 R(q/|q|)); not checked.
    void getMatrix(Mat3x3& R) const {
        double w = s, x = v.x, y = v.y, z = v.z;
        R(0, 0) = 1 - 2 * (y * y + z * z);
        R(0, 1) = 2 * (x * y - w * z);
        R(0, 2) = 2 * (x * z + w * y);
        R(1, 0) = 2 * (x * y + w * z);
        R(1, 1) = 1 - 2 * (x * x + z * z);
        R(1, 2) = 2 * (y * z - w * x);
        R(2, 0) = 2 * (x * z - w * y);
        R(2, 1) = 2 * (y * z + w * x);
        R(2, 2) = 1 - 2 * (x * x + y * y);
    }
    /// The same matrix as getMatrix, as its rows r0, r1, r2.
    void getMatrixRows(Vec3<double>& r0, Vec3<double>& r1, Vec3<double>& r2) const {
        double w = s, x = v.x, y = v.y, z = v.z;
        r0 = Vec3<double>(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y));
        r1 = Vec3<double>(2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x));
        r2 = Vec3<double>(2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
    }

    /// Unit quaternion of the rotation R with rows r0, r1, r2 (the inverse of
    /// getMatrixRows: for the rows of a unit q the result is q or -q to
    /// rounding).  The four cases are Shepperd's (S. W. Shepperd, "Quaternion
    /// from rotation matrix", J. Guidance and Control 1(3), 1978, 223-224):
    /// with T = 1 + trace R = 4 w^2 and X, Y, Z = 16x^2, 16y^2, 16z^2 formed
    /// from the diagonal, one component comes from a square root and the other
    /// three from the sums and differences of the off-diagonal pairs divided
    /// by it.  The choice among them differs from Shepperd's largest of the
    /// four: the trace case is taken while T > 1e-6, i.e. |w| > 5e-4, where
    /// dividing by 4w loses at most ~1e-13 relative; below that the largest
    /// diagonal entry picks the largest of 16x^2, 16y^2, 16z^2 as the divisor
    /// (ties pass to the later axis).  The sign: w >= 0 in the trace case,
    /// otherwise the chosen component is positive.  The result is normalize()d.
    /// so3Log (in lie.h) chooses by Shepperd's largest of the four, ties
    /// to the earlier one, because it divides by no root and a smaller
    /// divisor would cost it digits; this routine keeps its own choice so
    /// that its results stay the same bits.  Both give the same rotation to
    /// rounding.
    /// Rows that are not a rotation are not checked: they give some unit
    /// quaternion, or NaNs (a negative measure under the root, a zero
    /// divisor).
    static Quaternion fromMatrixRows(Vec3<double> const& r0, Vec3<double> const& r1, Vec3<double> const& r2) {
        double m00 = r0.x, m01 = r0.y, m02 = r0.z;
        double m10 = r1.x, m11 = r1.y, m12 = r1.z;
        double m20 = r2.x, m21 = r2.y, m22 = r2.z;
        double T = 1 + ((m00 + m11) + m22);
        double X = 4 * (((m00 + 1) - m11) - m22);
        double Y = 4 * (((1 - m00) + m11) - m22);
        double Z = 4 * (((1 - m00) - m11) + m22);
        double big = std::max(std::max(X, Y), std::max(T / 4, Z));
        double w, x, y, z;
        if (T > 1e-6 || T / 4 >= big) {
            w = std::sqrt(T) / 2;
            x = (m21 - m12) / (4 * w);
            y = (m02 - m20) / (4 * w);
            z = (m10 - m01) / (4 * w);
        } else if (m00 > m11 && m00 > m22) {
            double S = std::sqrt(X);
            x = S / 4;
            y = (m01 + m10) / S;
            z = (m02 + m20) / S;
            w = (m21 - m12) / S;
        } else if (m11 > m22) {
            double S = std::sqrt(Y);
            x = (m01 + m10) / S;
            y = S / 4;
            z = (m12 + m21) / S;
            w = (m02 - m20) / S;
        } else {
            double S = std::sqrt(Z);
            x = (m02 + m20) / S;
            y = (m12 + m21) / S;
            z = S / 4;
            w = (m10 - m01) / S;
        }
        Quaternion q(w, Vec3<double>(x, y, z));
        q.normalize();
        return q;
    }

    /// fromMatrixRows of the three rows of R: the same bits.
    static Quaternion fromMatrix(Mat3x3 const& R) {
        double const* m = R.data;
        return fromMatrixRows(Vec3<double>(m[0], m[1], m[2]), Vec3<double>(m[3], m[4], m[5]),
                              Vec3<double>(m[6], m[7], m[8]));
    }

    /// Partial derivative of q(r) = exp(r) = (cos(t/2), sin(t/2) r/t),
    /// t = |r|, with respect to r.x (not normalised): with u = r.x/t,
    /// (-sin(t/2) u/2, r ((cos(t/2)/2) t - sin(t/2)) u/t^2 + (sin(t/2)/t) e_x).
    /// For t <= 1e-10 (r = 0 and a NaN length included) the limit at r = 0,
    /// (0, e_x/2), is returned, which drops the scalar part's -r.x/4.
    static Quaternion rod_dx(Vec3<double> const& r);
    /// The same as rod_dx with respect to r.y; the limit is (0, e_y/2).
    static Quaternion rod_dy(Vec3<double> const& r);
    /// The same as rod_dx with respect to r.z; the limit is (0, e_z/2).
    static Quaternion rod_dz(Vec3<double> const& r);

    /// Euler angles for the axis indices i, j, k = order[0..2] (bytes 0, 1, 2
    /// for x, y, z, a permutation), written to angles[0..2]: q = q_k(angles[2])
    /// q_j(angles[1]) q_i(angles[0]), in matrices R = R_k(angles[2])
    /// R_j(angles[1]) R_i(angles[0]): turns about the fixed axes i, then j,
    /// then k.  That is the opposite composition to Matrix::rot2xyz
    /// (R = Rx(a) Ry(b) Rz(c) is order (2, 1, 0) with angles (c, b, a)).
    /// angles[0] and angles[2] lie in [-pi, pi], angles[1] in [-pi/2, pi/2].
    /// At the singular middle angle (within about 2e-15 of +-pi/2) angles[1]
    /// is +-pi/2 exactly, angles[2] is 0 and angles[0] carries the whole turn
    /// about the first axis.  The rotation rebuilt from the angles is q's to
    /// rounding everywhere.  For |q| from 2^-450 to 2^511 (about 3e-136 to
    /// 6.7e153) the result depends on the direction of q alone (a scaling by
    /// a power of two in that range changes no bit); below it the squared
    /// half-sums lose digits to underflow (the zero quaternion gives the lock
    /// triple (0, +-pi/2, 0), not NaN), above it they overflow and the angles
    /// are not q's.  A NaN component gives three NaNs.
    /// Throws std::invalid_argument ("toEuler: order must be a permutation of
    /// 0, 1, 2"), writing nothing, when order is not a permutation.
    void toEuler(char const* order, double* angles) const;
    /// The inverse of toEuler: q_k(angles[2]) q_j(angles[1]) q_i(angles[0]) for
    /// i, j, k = order[0..2], q_n(t) = (cos(t/2), sin(t/2) e_n), of unit length
    /// to rounding.  toEuler of the result gives the angles back (away from
    /// lock, and with the middle angle in [-pi/2, pi/2]).  Throws
    /// std::invalid_argument ("fromEuler: ...") when order is not a
    /// permutation of 0, 1, 2.
    static Quaternion fromEuler(char const* order, double const* angles);

    /// Writes the text printf's `[%f %f %f %f]` makes of w, x, y, z (six
    /// decimals; the stream's format flags are not used) to os; no line break.
    void print(std::ostream& os) const;
};

/// q.print(os); returns os.
VEXO_API std::ostream& operator<<(std::ostream& os, Quaternion const& q);

/// The rotation matrix R_k(angles[2]) R_j(angles[1]) R_i(angles[0]) for
/// i, j, k = order[0..2], the convention of Quaternion::toEuler, as the product
/// of the three elementary matrices (so it agrees with getMatrix of fromEuler
/// to rounding, not to the bit).  Throws std::invalid_argument
/// ("eulerMatrix: ...") when order is not a permutation of 0, 1, 2.
VEXO_API Mat3x3 eulerMatrix(char const* order, double const* angles);

}  // namespace vexo

#endif
