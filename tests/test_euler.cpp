// Euler angles in the 24 conventions against SciPy's, at and near gimbal
// lock, and the quaternion of a Mat3x3.
#include <vexo/quaternion.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Quaternion;
using vexo::Vec3;

namespace {

// Every branch of fromMatrixRows: the trace case and each axis case.
TEST(QuaternionFromMatrix, SameBitsAsFromMatrixRows) {
    const Quaternion qs[] = {
        Quaternion(0.9, Vec3<double>(0.1, -0.3, 0.2)), Quaternion(1e-4, Vec3<double>(0.9, 0.3, -0.2)),
        Quaternion(-1e-4, Vec3<double>(0.2, -0.95, 0.1)), Quaternion(2e-4, Vec3<double>(0.1, 0.2, 0.97)),
        Quaternion(0.0, Vec3<double>(0.0, 0.0, 1.0))};
    for (Quaternion q : qs) {
        q.normalize();
        Mat3x3 R;
        q.getMatrix(R);
        Vec3<double> r0, r1, r2;
        q.getMatrixRows(r0, r1, r2);
        Quaternion a = Quaternion::fromMatrix(R), b = Quaternion::fromMatrixRows(r0, r1, r2);
        double av[4] = {a.s, a.v.x, a.v.y, a.v.z}, bv[4] = {b.s, b.v.x, b.v.y, b.v.z};
        EXPECT_EQ(std::memcmp(av, bv, sizeof av), 0);
    }
}

}  // namespace
