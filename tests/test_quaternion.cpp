// Quaternion: matrix conversions both ways (every branch of fromMatrixRows),
// rotation-vector derivatives against finite differences, Euler angles in all
// six orders and at their singular positions, normalisation and printing.
#include <vexo/quaternion.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Quaternion;
using vexo::Vec3;

using namespace vexo_test;

namespace {

// Independent references: Hamilton product and elementary rotations.
Quaternion mul(Quaternion const& a, Quaternion const& b) {
    double w1 = a.s, x1 = a.v.x, y1 = a.v.y, z1 = a.v.z;
    double w2 = b.s, x2 = b.v.x, y2 = b.v.y, z2 = b.v.z;
    return Quaternion(
        w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2,
        Vec3<double>(w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2, w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2,
                     w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2));
}

Quaternion axisQ(int axis, double t) {
    double c[3] = {0, 0, 0};
    c[axis] = std::sin(t / 2);
    return Quaternion(std::cos(t / 2), Vec3<double>(c[0], c[1], c[2]));
}

// q and -q are the same rotation: the distance to the nearer of the two.
double qdist(Quaternion const& a, Quaternion const& b) {
    double p = 0, m = 0;
    double da[4] = {a.s, a.v.x, a.v.y, a.v.z}, db[4] = {b.s, b.v.x, b.v.y, b.v.z};
    for (int i = 0; i < 4; i++) {
        p = std::max(p, std::fabs(da[i] - db[i]));
        m = std::max(m, std::fabs(da[i] + db[i]));
    }
    return std::min(p, m);
}

// A fixed spread of unit quaternions, both signs of w, near-axis ones included.
std::vector<Quaternion> sampleQuaternions() {
    std::vector<Quaternion> qs;
    for (int k = 0; k < 40; k++) {
        double t = 0.37 * k;
        qs.push_back(unit_quaternion(std::cos(1.3 * t), std::sin(2.1 * t + 0.2), std::cos(0.7 * t + 1),
                                     std::sin(t - 0.5)));
    }
    qs.push_back(unit_quaternion(1e-5, 1, 0.2, 0.1));
    qs.push_back(unit_quaternion(-1e-5, 0.1, 1, 0.2));
    qs.push_back(unit_quaternion(0, 0.2, 0.1, 1));
    return qs;
}

TEST(Quaternion, MatrixOfIdentityAndQuarterTurn) {
    Quaternion id(1, Vec3<double>(0, 0, 0));
    Mat3x3 R;
    id.getMatrix(R);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(R.get(i, j), i == j ? 1.0 : 0.0);
    Vec3<double> r0(9, 9, 9), r1(9, 9, 9), r2(9, 9, 9);
    id.getMatrixRows(r0, r1, r2);
    EXPECT_EQ(r0, Vec3<double>(1, 0, 0));
    EXPECT_EQ(r1, Vec3<double>(0, 1, 0));
    EXPECT_EQ(r2, Vec3<double>(0, 0, 1));
    Quaternion b = Quaternion::fromMatrixRows(r0, r1, r2);
    EXPECT_EQ(b.s, 1.0);
    EXPECT_EQ(b.v, Vec3<double>(0, 0, 0));

    Quaternion qz(std::cos(kPi / 4), Vec3<double>(0, 0, std::sin(kPi / 4)));
    qz.getMatrixRows(r0, r1, r2);
    double expect[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    Vec3<double>* rows[3] = {&r0, &r1, &r2};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR((*rows[i])[j], expect[i][j], 2 * eps);
}

TEST(Quaternion, MatrixRotatesLikeTheQuaternionProduct) {
    const double p[3] = {0.3, -1.7, 2.2};
    for (auto const& q : sampleQuaternions()) {
        Mat3x3 R;
        q.getMatrix(R);
        Vec3<double> r0(0, 0, 0), r1(0, 0, 0), r2(0, 0, 0);
        q.getMatrixRows(r0, r1, r2);
        Quaternion conj(q.s, Vec3<double>(-q.v.x, -q.v.y, -q.v.z));
        Quaternion qp = mul(mul(q, Quaternion(0, Vec3<double>(p[0], p[1], p[2]))), conj);
        double ref[3] = {qp.v.x, qp.v.y, qp.v.z};
        for (int i = 0; i < 3; i++) {
            double Rp = R.get(i, 0) * p[0] + R.get(i, 1) * p[1] + R.get(i, 2) * p[2];
            EXPECT_NEAR(Rp, ref[i], 32 * eps);
        }
        Vec3<double>* rows[3] = {&r0, &r1, &r2};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_EQ((*rows[i])[j], R.get(i, j));
    }
}

TEST(Quaternion, FromMatrixRowsEveryBranch) {
    // Half turn about x: T = 0, the first diagonal case.
    Quaternion hx =
        Quaternion::fromMatrixRows(Vec3<double>(1, 0, 0), Vec3<double>(0, -1, 0), Vec3<double>(0, 0, -1));
    EXPECT_EQ(hx.s, 0.0);
    EXPECT_EQ(hx.v, Vec3<double>(1, 0, 0));

    // pi - 0.0005 about axes dominated by x, y, z: |w| = 0.00025 < 5e-4, so
    // each diagonal case is taken and must keep the sign of w.
    const double t = kPi - 0.0005;
    Vec3<double> axes[3] = {Vec3<double>(1, 0.2, 0.1), Vec3<double>(0.1, 1, 0.2), Vec3<double>(0.2, 0.1, 1)};
    for (auto a : axes) {
        a.normalize();
        Quaternion q(std::cos(t / 2), Vec3<double>(a.x, a.y, a.z) * std::sin(t / 2));
        Vec3<double> r0(0, 0, 0), r1(0, 0, 0), r2(0, 0, 0);
        q.getMatrixRows(r0, r1, r2);
        ASSERT_LT(1 + ((r0.x + r1.y) + r2.z), 1e-6);
        Quaternion b = Quaternion::fromMatrixRows(r0, r1, r2);
        EXPECT_NEAR(b.s, q.s, 4 * eps);
        EXPECT_NEAR(b.s, 0.00025, 1e-9);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(b.v.data[i], q.v.data[i], 16 * eps);
    }

    // Round trip over the whole sample: q or -q, of unit length up to the
    // 1e-13 within which normalize() leaves a quaternion alone.
    for (auto const& q : sampleQuaternions()) {
        Vec3<double> r0(0, 0, 0), r1(0, 0, 0), r2(0, 0, 0);
        q.getMatrixRows(r0, r1, r2);
        Quaternion b = Quaternion::fromMatrixRows(r0, r1, r2);
        EXPECT_LT(qdist(b, q), 1e-13 + 16 * eps);
        EXPECT_NEAR(b.len(), 1.0, 1e-13 + 4 * eps);
    }
}

Quaternion rodQ(Vec3<double> const& r) {
    double th = r.len();
    double s = std::sin(th / 2) / th;
    return Quaternion(std::cos(th / 2), Vec3<double>(r.x * s, r.y * s, r.z * s));
}

TEST(Quaternion, RodDerivativesAtZeroAreTheLimit) {
    Quaternion (*d[3])(Vec3<double> const&) = {Quaternion::rod_dx, Quaternion::rod_dy, Quaternion::rod_dz};
    for (auto const& r : {Vec3<double>(0, 0, 0), Vec3<double>(1e-11, 0, 0), Vec3<double>(0, -3e-11, 5e-11)}) {
        for (int c = 0; c < 3; c++) {
            Quaternion q = d[c](r);
            EXPECT_EQ(q.s, 0.0);
            for (int i = 0; i < 3; i++) EXPECT_EQ(q.v.data[i], i == c ? 0.5 : 0.0);
        }
    }
    Quaternion q = Quaternion::rod_dx(Vec3<double>(1, 0, 0));
    EXPECT_NEAR(q.s, -std::sin(0.5) / 2, eps);
    EXPECT_NEAR(q.v.x, std::cos(0.5) / 2, eps);
    EXPECT_EQ(q.v.y, 0.0);
    EXPECT_EQ(q.v.z, 0.0);
}

TEST(Quaternion, RodDerivativesMatchCentralDifferences) {
    Quaternion (*d[3])(Vec3<double> const&) = {Quaternion::rod_dx, Quaternion::rod_dy, Quaternion::rod_dz};
    // Error of the difference ~ h^2 |q'''| + eps/h: h = 1e-5 gives ~1e-10.
    const double h = 1e-5;
    Vec3<double> rs[] = {Vec3<double>(1, 0, 0), Vec3<double>(0.3, -0.2, 0.5), Vec3<double>(-1.5, 2.0, 0.7),
                         Vec3<double>(0.01, 0.02, -0.015), Vec3<double>(0, 0, 3.1)};
    for (auto const& r : rs) {
        for (int c = 0; c < 3; c++) {
            Vec3<double> rp = r, rm = r;
            rp[c] += h;
            rm[c] -= h;
            Quaternion qp = rodQ(rp), qm = rodQ(rm), g = d[c](r);
            EXPECT_NEAR(g.s, (qp.s - qm.s) / (2 * h), 1e-9) << std::string(r) << " " << c;
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(g.v.data[i], (qp.v.data[i] - qm.v.data[i]) / (2 * h), 1e-9)
                    << std::string(r) << " " << c;
        }
    }
}

const char kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};

Quaternion fromEuler(char const* o, double const* a) {
    return mul(mul(axisQ(o[2], a[2]), axisQ(o[1], a[1])), axisQ(o[0], a[0]));
}

TEST(Quaternion, ToEulerExamples) {
    double a[3];
    Quaternion q1 = mul(mul(axisQ(2, 0.3), axisQ(1, 0.2)), axisQ(0, 0.1));
    q1.toEuler(kOrders[0], a);
    EXPECT_NEAR(a[0], 0.1, 4 * eps);
    EXPECT_NEAR(a[1], 0.2, 4 * eps);
    EXPECT_NEAR(a[2], 0.3, 4 * eps);
    Quaternion q2 = mul(mul(axisQ(0, 0.3), axisQ(1, 0.2)), axisQ(2, 0.1));
    q2.toEuler(kOrders[5], a);
    EXPECT_NEAR(a[0], 0.1, 4 * eps);
    EXPECT_NEAR(a[1], 0.2, 4 * eps);
    EXPECT_NEAR(a[2], 0.3, 4 * eps);
    for (auto const& o : kOrders) {
        Quaternion(1, Vec3<double>(0, 0, 0)).toEuler(o, a);
        EXPECT_EQ(a[0], 0.0);
        EXPECT_EQ(a[1], 0.0);
        EXPECT_EQ(a[2], 0.0);
    }
}

TEST(Quaternion, ToEulerRebuildsTheRotationInAllSixOrders) {
    for (auto const& o : kOrders) {
        for (auto const& q : sampleQuaternions()) {
            double a[3];
            q.toEuler(o, a);
            EXPECT_LE(std::fabs(a[0]), kPi);
            EXPECT_LE(std::fabs(a[1]), kHalfPi);
            EXPECT_LE(std::fabs(a[2]), kPi);
            EXPECT_LT(qdist(fromEuler(o, a), q), 1e-12) << int(o[0]) << int(o[1]) << int(o[2]);
        }
    }
}

TEST(Quaternion, ToEulerAtTheSingularMiddleAngle) {
    for (auto const& o : kOrders) {
        for (double mid : {kHalfPi, -kHalfPi}) {
            for (double alpha : {0.0, 0.4, -1.1, 2.8, -3.1}) {
                // (alpha, +-pi/2, 0) itself is returned.
                double in[3] = {alpha, mid, 0.0}, a[3] = {9, 9, 9};
                Quaternion q = fromEuler(o, in);
                q.toEuler(o, a);
                EXPECT_FALSE(std::isnan(a[0]) || std::isnan(a[1]));
                // The first angle comes from (w, q_i) alone and is exact to
                // rounding; asin of a sine a few ulps below 1 is ~sqrt(eps) off.
                EXPECT_NEAR(a[0], alpha, 4 * eps);
                EXPECT_NEAR(a[1], mid, 1e-7);
                EXPECT_EQ(a[2], 0.0);
                // With a third angle the rotation is still reproduced, now with
                // everything about the first axis.
                double in3[3] = {alpha, mid, 0.7};
                Quaternion r = fromEuler(o, in3);
                r.toEuler(o, a);
                EXPECT_EQ(a[2], 0.0);
                EXPECT_LT(qdist(fromEuler(o, a), r), 1e-7) << int(o[0]) << int(o[1]) << int(o[2]);
            }
        }
    }
    // Rounding puts this asin argument just past 1; the clamp keeps it finite.
    Quaternion q = mul(axisQ(1, kHalfPi), axisQ(0, 0.4));
    ASSERT_GT(2 * (q.s * q.v.y - q.v.x * q.v.z), 1.0);
    double a[3];
    q.toEuler(kOrders[0], a);
    EXPECT_EQ(a[1], kHalfPi);
    EXPECT_NEAR(a[0], 0.4, 1e-12);
    EXPECT_EQ(a[2], 0.0);
}

TEST(Quaternion, ToEulerRejectsNonPermutations) {
    const char bad[][3] = {{0, 0, 1}, {0, 1, 3}, {'x', 'y', 'z'}, {-1, 0, 1}, {2, 2, 2}, {1, 2, 1}};
    Quaternion q = unit_quaternion(0.8, -0.3, 0.5, 0.1);
    for (auto const& o : bad) {
        double a[3] = {7, 8, 9};
        EXPECT_THROW(q.toEuler(o, a), std::invalid_argument);
        EXPECT_EQ(a[0], 7.0);
        EXPECT_EQ(a[1], 8.0);
        EXPECT_EQ(a[2], 9.0);
    }
}

TEST(Quaternion, NormalizeAndLength) {
    Quaternion q(2, Vec3<double>(0, 0, 0));
    EXPECT_EQ(q.normalize(), 2.0);
    EXPECT_EQ(q.s, 1.0);
    Quaternion near1(1 + 1e-14, Vec3<double>(0, 0, 0));
    EXPECT_EQ(near1.normalize(), 1 + 1e-14);
    EXPECT_EQ(near1.s, 1 + 1e-14);
    Quaternion r(1, Vec3<double>(2, 2, 4));
    EXPECT_EQ(r.len(), 5.0);
    r.normalize();
    EXPECT_EQ(r.s, 0.2);
    EXPECT_EQ(r.v, Vec3<double>(0.4, 0.4, 0.8));
    Quaternion n(std::numeric_limits<double>::quiet_NaN(), Vec3<double>(1, 0, 0));
    EXPECT_TRUE(std::isnan(n.normalize()));
    EXPECT_EQ(n.v.x, 1.0);
    Quaternion z(0, Vec3<double>(0, 0, 0));
    z.normalize();
    EXPECT_TRUE(std::isnan(z.s) && std::isnan(z.v.x));
    Quaternion d(1, Vec3<double>(-1, 0, 2));
    d /= 0.0;
    EXPECT_TRUE(std::isinf(d.s) && std::isinf(d.v.x) && std::isnan(d.v.y));
}

TEST(Quaternion, Print) {
    std::ostringstream os;
    os << Quaternion(1, Vec3<double>(0, 0, 0));
    EXPECT_EQ(os.str(), "[1.000000 0.000000 0.000000 0.000000]");
    std::ostringstream os2;
    os2.precision(2);  // the printf format ignores the stream's state
    Quaternion(-0.5, Vec3<double>(1e6, 0.1234567, -2)).print(os2);
    EXPECT_EQ(os2.str(), "[-0.500000 1000000.000000 0.123457 -2.000000]");
}

}  // namespace
