// Quaternion (s, v) = (w, (x, y, z)), scalar part first.
//
// Conventions (shared by Vec4, Mat4x4 and the Matrix rotation conversions):
//  - Rotations are active, right-handed and act on column vectors: p' = R p.
//    Rz(t) has rows (cos t, -sin t, 0), (sin t, cos t, 0), (0, 0, 1).
//  - Hamilton's product, so the matrix of a product is the product of the
//    matrices; q and -q are the same rotation.
//  - A rotation vector r has the axis as direction and the angle (radians) as
//    length; its quaternion is (cos(|r|/2), sin(|r|/2) r/|r|).
//  - Unit length is not an invariant: only normalize() and fromMatrixRows
//    establish it, and the matrix conversions do not normalise first.
#ifndef VEXO_QUATERNION_H
#define VEXO_QUATERNION_H

#include <algorithm>
#include <cmath>
#include <iosfwd>

#include <vexo/export.h>
#include <vexo/mat.h>
#include <vexo/vec.h>

namespace vexo {

class VEXO_API Quaternion {
public:
    double s;
    Vec3<double> v;

    Quaternion(double s_, Vec3<double> const& v_) : s(s_), v(v_) {}

    double len() const { return std::sqrt(s * s + v.dot(v)); }
    // Unguarded: division by zero gives IEEE infinities and NaNs.
    void operator/=(double d) {
        s /= d;
        v /= d;
    }
    // Leaves a length within 1e-13 of one alone (repeated normalisation then
    // changes no bits); returns the length before scaling.
    double normalize() {
        double l = len();
        if (std::fabs(l - 1.0) > 1e-13) *this /= l;
        return l;
    }

    // Rotation matrix from the raw components (not normalised first).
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
    void getMatrixRows(Vec3<double>& r0, Vec3<double>& r1, Vec3<double>& r2) const {
        double w = s, x = v.x, y = v.y, z = v.z;
        r0 = Vec3<double>(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y));
        r1 = Vec3<double>(2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x));
        r2 = Vec3<double>(2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
    }

    // Unit quaternion of the rotation with rows r0, r1, r2.  The trace case is
    // taken while T = 4 w^2 > 1e-6, i.e. |w| > 5e-4, where dividing by 4w loses
    // at most ~1e-13 relative; below that the largest of 16x^2, 16y^2, 16z^2
    // gives the divisor.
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

    // Partial derivatives of q(r) with respect to r.x, r.y, r.z (not normalised).
    static Quaternion rod_dx(Vec3<double> const& r);
    static Quaternion rod_dy(Vec3<double> const& r);
    static Quaternion rod_dz(Vec3<double> const& r);

    // Euler angles for the axis indices order[0..2] (bytes 0, 1, 2 for x, y, z,
    // a permutation): q = q_k(angles[2]) q_j(angles[1]) q_i(angles[0]).  At the
    // singular middle angle (+-pi/2) angles[2] is 0 and angles[0] carries the
    // whole turn about the first axis.  Throws std::invalid_argument, writing
    // nothing, when order is not a permutation.  q is taken to be of unit length.
    void toEuler(char const* order, double* angles) const;

    // "[%f %f %f %f]" of w, x, y, z; no line break.
    void print(std::ostream& os) const;
};

VEXO_API std::ostream& operator<<(std::ostream& os, Quaternion const& q);

}  // namespace vexo

#endif
