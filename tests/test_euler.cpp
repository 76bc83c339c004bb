// Euler angles in the 24 conventions against SciPy's, at and near gimbal
// lock, and the quaternion of a Mat3x3.
#include <vexo/euler.h>
#include <vexo/quaternion.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Quaternion;
using vexo::Vec3;
using vexo_test::eps;
using vexo_test::kPi;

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

bool proper(const char* seq) { return seq[0] == seq[2]; }

struct ScipyCase {
    const char* seq;
    double v[10];  // angles given, quaternion (w, x, y, z), SciPy's as_euler
};
const ScipyCase kScipy[] = {
#include "euler_scipy_cases.inc"
};

const char* const kSequences[] = {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "xyx", "xzx",
                                  "yxy", "yzy", "zxz", "zyz", "XYZ", "XZY", "YXZ", "YZX",
                                  "ZXY", "ZYX", "XYX", "XZX", "YXY", "YZY", "ZXZ", "ZYZ"};

// max |R(a) - R(b)| over the elements.
double matrix_distance(Mat3x3 const& a, Mat3x3 const& b) {
    double d = 0;
    for (int k = 0; k < 9; k++) d = std::max(d, std::fabs(a.data[k] - b.data[k]));
    return d;
}
Mat3x3 matrix_of(Quaternion const& q) {
    Mat3x3 R;
    q.getMatrix(R);
    return R;
}

TEST(Euler, AgreesWithScipyAwayFromLock) {
    int count = 0;
    for (ScipyCase const& c : kScipy) {
        SCOPED_TRACE(testing::Message() << c.seq << " " << c.v[0] << " " << c.v[1] << " " << c.v[2]);
        Vec3<double> given(c.v[0], c.v[1], c.v[2]);
        Quaternion qs(c.v[3], Vec3<double>(c.v[4], c.v[5], c.v[6]));
        // Both directions, through the quaternion and through the matrix.
        Quaternion q = vexo::eulerToQuaternion(c.seq, given);
        double sg = q.dot(qs) < 0 ? -1 : 1;
        EXPECT_TRUE(q.isApprox(Quaternion(sg * qs.s, qs.v * sg), 4 * eps)) << q << " vs " << qs;
        EXPECT_LE(matrix_distance(vexo::eulerToMatrix(c.seq, given), matrix_of(qs)), 8 * eps);
        Vec3<double> a = vexo::eulerFromQuaternion(qs, c.seq);
        Vec3<double> m = vexo::eulerFromMatrix(matrix_of(qs), c.seq);
        // The angles' condition grows as 1/s, s the sine of the middle angle's
        // distance from lock; SciPy's own error (from the matrix) is of that
        // size too.
        double s = proper(c.seq) ? std::sin(c.v[8]) : std::cos(c.v[8]);
        double tol = 16 * eps * (1 + 1 / s);
        for (int n = 0; n < 3; n++) {
            EXPECT_NEAR(a[n], c.v[7 + n], tol) << n;
            EXPECT_NEAR(m[n], c.v[7 + n], tol) << n;
        }
        count++;
    }
    EXPECT_EQ(count, 24 * 12);
}

// Lock at the middle angle +-pi/2 (Tait-Bryan), 0 and pi (proper), and
// beside it, on both sides of the 1e-15 threshold: the rebuilt rotation is
// the input's, the middle angle in range, and at lock the third angle 0.
TEST(Euler, RebuildsTheRotationAtAndNearLock) {
    const double offsets[] = {0.0, 1e-17, 1e-15, 1e-14, 1e-12, 1e-9, 1e-6, 1e-3};
    for (const char* seq : kSequences) {
        const double locks[2] = {proper(seq) ? 0.0 : vexo_test::kHalfPi,
                                 proper(seq) ? kPi : -vexo_test::kHalfPi};
        for (double lock : locks)
            for (double off : offsets)
                for (double sign : {1.0, -1.0}) {
                    double mid = lock + (lock > 0 ? -sign : sign) * off;
                    if (proper(seq) && lock == 0 && sign < 0) mid = off;  // stay in [0, pi]
                    Vec3<double> given(0.7, mid, -2.1);
                    SCOPED_TRACE(testing::Message() << seq << " middle " << mid);
                    Quaternion q = vexo::eulerToQuaternion(seq, given);
                    Vec3<double> a = vexo::eulerFromQuaternion(q, seq);
                    EXPECT_LE(matrix_distance(vexo::eulerToMatrix(seq, a), matrix_of(q)), 8 * eps);
                    Vec3<double> m = vexo::eulerFromMatrix(matrix_of(q), seq);
                    EXPECT_LE(matrix_distance(vexo::eulerToMatrix(seq, m), matrix_of(q)), 8 * eps);
                    for (int n = 0; n < 3; n += 2) EXPECT_LE(std::fabs(a[n]), kPi);
                    if (proper(seq)) {
                        EXPECT_GE(a[1], 0.0);
                        EXPECT_LE(a[1], kPi);
                    } else {
                        EXPECT_LE(std::fabs(a[1]), vexo_test::kHalfPi);
                    }
                    if (off == 0.0) {
                        EXPECT_EQ(a[1], lock);
                        EXPECT_EQ(a[2], 0.0);
                    }
                }
    }
}

// The Tait-Bryan extrinsic orders are toEuler's composition: the same
// rotation for the same angles, and away from lock the same angles.
TEST(Euler, ExtrinsicTaitBryanIsToEulersComposition) {
    for (const char* seq : {"xyz", "zyx", "yxz"}) {
        const char order[3] = {char(seq[0] - 'x'), char(seq[1] - 'x'), char(seq[2] - 'x')};
        const double t[3] = {0.4, -0.9, 2.5};
        Quaternion q = Quaternion::fromEuler(order, t);
        Quaternion p = vexo::eulerToQuaternion(seq, Vec3<double>(t[0], t[1], t[2]));
        EXPECT_TRUE(q.isApprox(p, 0.0)) << seq;
        double back[3];
        q.toEuler(order, back);
        Vec3<double> a = vexo::eulerFromQuaternion(q, seq);
        for (int n = 0; n < 3; n++) EXPECT_NEAR(a[n], back[n], 4 * eps);
    }
    // Intrinsic "XYZ" is Matrix::rot2xyz's composition Rx(a) Ry(b) Rz(c).
    Vec3<double> abc(0.3, -0.5, 1.1);
    vexo::Matrix col(3, 1);
    for (int n = 0; n < 3; n++) col[n] = abc[n];
    vexo::Matrix R = col.xyz2rot();
    Mat3x3 E = vexo::eulerToMatrix("XYZ", abc);
    for (int k = 0; k < 9; k++) EXPECT_NEAR(E.data[k], R[k], 4 * eps);
}

TEST(Euler, ScaleInvarianceNaNAndTheZeroQuaternion) {
    Quaternion q = vexo::eulerToQuaternion("ZYZ", Vec3<double>(0.3, 1.2, -0.4));
    Quaternion big(q.s * 1e6, q.v * 1e6);
    Vec3<double> a = vexo::eulerFromQuaternion(q, "ZYZ"), b = vexo::eulerFromQuaternion(big, "ZYZ");
    for (int n = 0; n < 3; n++) EXPECT_NEAR(a[n], b[n], 4 * eps);
    Vec3<double> z = vexo::eulerFromQuaternion(Quaternion(0, Vec3<double>(0, 0, 0)), "xyz");
    EXPECT_EQ(z, Vec3<double>(0, vexo_test::kHalfPi, 0));
    Vec3<double> n = vexo::eulerFromQuaternion(Quaternion(vexo_test::kNaN, Vec3<double>(0, 0, 0)), "zxz");
    EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z));
}

TEST(Euler, RejectsBadSequences) {
    for (const char* bad : {"xxy", "xyy", "xYz", "xy", "xyzx", "abc", "", "XXZ", "xy1"}) {
        SCOPED_TRACE(bad);
        try {
            vexo::eulerToMatrix(bad, Vec3<double>(0, 0, 0));
            ADD_FAILURE() << "no throw";
        } catch (std::invalid_argument const& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos)
                << e.what();
        }
        EXPECT_THROW(vexo::eulerFromQuaternion(Quaternion(), bad), std::invalid_argument);
        EXPECT_THROW(vexo::eulerFromMatrix(Mat3x3::eye(), bad), std::invalid_argument);
        EXPECT_THROW(vexo::eulerToQuaternion(bad, Vec3<double>(0, 0, 0)), std::invalid_argument);
    }
    EXPECT_THROW(vexo::eulerToMatrix(nullptr, Vec3<double>(0, 0, 0)), std::invalid_argument);
}

}  // namespace
