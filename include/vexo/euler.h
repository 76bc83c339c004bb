/// @file
/// @brief Euler angles in all 24 conventions, written as sequences of axis
/// letters: "xyz" for turns about the fixed axes (extrinsic), "XYZ" for
/// turns about the moving ones (intrinsic), both directions, for Quaternion
/// and Mat3x3.
///
/// Conventions:
///  - A sequence is three letters, all lowercase (extrinsic) or all uppercase
///    (intrinsic), from x, y, z, no two neighbours equal: the six Tait-Bryan
///    orders ("xyz", "zyx", ...) and the six proper Euler orders ("zxz",
///    "xyx", ...), in each case.  Anything else throws
///    std::invalid_argument naming the sequence.
///  - Extrinsic "ijk" with angles (a, b, c): R = R_k(c) R_j(b) R_i(a), turns
///    about the fixed axes i, then j, then k (Quaternion::toEuler's
///    composition for the Tait-Bryan orders).  Intrinsic "IJK":
///    R = R_i(a) R_j(b) R_k(c), turns about the moving axes; "XYZ" is
///    Matrix::rot2xyz's composition, "ZXY" rot2zxy's.  Angles in radians,
///    rotations active on column vectors as in the rest of the library.
///  - The angles returned: the first and third in [-pi, pi], the middle one
///    in [-pi/2, pi/2] (Tait-Bryan) or [0, pi] (proper Euler): the ranges
///    and, away from gimbal lock, the angles of SciPy's
///    Rotation.as_euler (to a few eps; tested against SciPy 1.10).
///  - Gimbal lock (middle angle +-pi/2, or 0 or pi for proper orders, within
///    about 1e-15 relative in the quaternion's two half-angle pairs): only
///    the sum or the difference of the outer angles is defined; the third
///    angle is set to 0 and the first carries the turn, as SciPy does.  At,
///    near and away from lock the rotation rebuilt from the angles is the
///    input's to a few eps.
///  - The decomposition works on the quaternion and does not depend on its
///    length (a Mat3x3 goes through its quaternion scaled by Shepperd's
///    largest component, so3Log's, which keeps full accuracy near a half
///    turn, where Quaternion::fromMatrix divides by a small w); the
///    zero quaternion gives the lock triple with a first angle of 0.  NaN
///    input gives NaN angles.
///  - Stateless: any number of threads at once.
#ifndef VEXO_EULER_H
#define VEXO_EULER_H

#include <vexo/export.h>
#include <vexo/mat.h>
#include <vexo/quaternion.h>
#include <vexo/vec.h>

namespace vexo {

/// The angles (first, middle, third) of q in the convention seq (see the
/// file description); q need not be of unit length.  Throws
/// std::invalid_argument for a sequence that is not one of the 24.
VEXO_API Vec3<double> eulerFromQuaternion(Quaternion const& q, char const* seq);
/// The angles of R in the convention seq, through its quaternion by
/// Shepperd's rule (see the file description); R is not checked to be a
/// rotation.
VEXO_API Vec3<double> eulerFromMatrix(Mat3x3 const& R, char const* seq);
/// The unit quaternion of the angles in the convention seq: the product of
/// the three turns (cos(t/2), sin(t/2) e_axis), as Quaternion::fromEuler
/// forms it.  Throws std::invalid_argument for a bad sequence.
VEXO_API Quaternion eulerToQuaternion(char const* seq, Vec3<double> const& angles);
/// The rotation matrix of the angles in the convention seq, as the product
/// of the three elementary matrices (as eulerMatrix forms it).  Throws
/// std::invalid_argument for a bad sequence.
VEXO_API Mat3x3 eulerToMatrix(char const* seq, Vec3<double> const& angles);

}  // namespace vexo

#endif
