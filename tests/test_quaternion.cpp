// Quaternion: matrix conversions both ways (every branch of fromMatrixRows),
// rotation-vector derivatives against finite differences and series, Euler
// angles both ways in all six orders at, beside and away from lock (SciPy's
// degenerate cases included), normalisation and printing; the algebra
// (product, inverse, rotation of points, exp, log, slerp) against Eigen and
// extended-precision references.
#include <vexo/quaternion.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include <sstream>
#include <stdexcept>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Quaternion;
using vexo::Vec3;

using namespace vexo_test;

namespace {

// Independent references: Hamilton product and elementary rotations.
Quaternion mul(Quaternion const& a, Quaternion const& b) {
    // The scalar part is w1 w2 minus the dot product, the vector part w1 v2 + w2 v1 plus the cross
    // product v1 x v2. The order of the factors matters: (0,1,0,0) times (0,0,1,0) gives
    // (0,0,0,1), swapped it gives (0,0,0,-1). Written out here so that the checks do not lean on
    // the class's own operator*.
    double w1 = a.s, x1 = a.v.x, y1 = a.v.y, z1 = a.v.z;
    double w2 = b.s, x2 = b.v.x, y2 = b.v.y, z2 = b.v.z;
    return Quaternion(
        w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2,
        Vec3<double>(w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2, w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2,
                     w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2));
}

// A turn by t about coordinate axis 0, 1 or 2, built from the half angle: axis 2 with t = pi/2
// gives (0.7071, 0, 0, 0.7071). The axis indexes a three-element array directly, so callers must
// keep it in 0..2.
Quaternion axisQ(int axis, double t) {
    double c[3] = {0, 0, 0};
    c[axis] = std::sin(t / 2);
    return Quaternion(std::cos(t / 2), Vec3<double>(c[0], c[1], c[2]));
}

// q and -q are the same rotation: the distance to the nearer of the two.
double qdist(Quaternion const& a, Quaternion const& b) {
    // p collects the largest component difference to b, m the largest to -b. For a = (1,0,0,0) and
    // b = (-1,0,0,0) p is 2 and m is 0, so the distance is 0.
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
    // The components come from sines and cosines at unrelated rates, so the set is the same on
    // each run without a random generator.
    std::vector<Quaternion> qs;
    for (int k = 0; k < 40; k++) {
        double t = 0.37 * k;
        qs.push_back(unit_quaternion(std::cos(1.3 * t), std::sin(2.1 * t + 0.2), std::cos(0.7 * t + 1),
                                     std::sin(t - 0.5)));
    }
    // Three turns close to or at a half turn, dominated by x, y and z in turn. With w this small
    // the trace of the matrix is almost -1, which sends fromMatrixRows to its diagonal cases
    // rather than the one that divides by w.
    qs.push_back(unit_quaternion(1e-5, 1, 0.2, 0.1));
    qs.push_back(unit_quaternion(-1e-5, 0.1, 1, 0.2));
    qs.push_back(unit_quaternion(0, 0.2, 0.1, 1));
    return qs;
}

// The identity is compared exactly, since its matrix needs only products and sums of 0 and 1. The
// quarter turn gets a rounding tolerance, because the cosine and sine of pi/4 are themselves
// rounded.
TEST(Quaternion, MatrixOfIdentityAndQuarterTurn) {
    Quaternion id(1, Vec3<double>(0, 0, 0));
    Mat3x3 R;
    id.getMatrix(R);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(R.get(i, j), i == j ? 1.0 : 0.0);
    // Filled with 9 so that an element getMatrixRows fails to write shows up in the comparisons.
    Vec3<double> r0(9, 9, 9), r1(9, 9, 9), r2(9, 9, 9);
    id.getMatrixRows(r0, r1, r2);
    EXPECT_EQ(r0, Vec3<double>(1, 0, 0));
    EXPECT_EQ(r1, Vec3<double>(0, 1, 0));
    EXPECT_EQ(r2, Vec3<double>(0, 0, 1));
    Quaternion b = Quaternion::fromMatrixRows(r0, r1, r2);
    EXPECT_EQ(b.s, 1.0);
    EXPECT_EQ(b.v, Vec3<double>(0, 0, 0));

    // Half of a quarter turn is pi/4, hence the arguments. The expected matrix takes x to y: its
    // first column is (0, 1, 0).
    Quaternion qz(std::cos(kPi / 4), Vec3<double>(0, 0, std::sin(kPi / 4)));
    qz.getMatrixRows(r0, r1, r2);
    double expect[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    Vec3<double>* rows[3] = {&r0, &r1, &r2};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR((*rows[i])[j], expect[i][j], 2 * eps);
}

// Rotates one point in two ways, by the matrix and by q p q*, and requires agreement to rounding.
// A transposed matrix, which is the opposite rotation, would fail here although it is just as
// orthogonal.
TEST(Quaternion, MatrixRotatesLikeTheQuaternionProduct) {
    const double p[3] = {0.3, -1.7, 2.2};
    for (auto const& q : sampleQuaternions()) {
        Mat3x3 R;
        q.getMatrix(R);
        Vec3<double> r0(0, 0, 0), r1(0, 0, 0), r2(0, 0, 0);
        q.getMatrixRows(r0, r1, r2);
        // For a unit quaternion the conjugate is the inverse, so no division by the squared length
        // is needed.
        Quaternion conj(q.s, Vec3<double>(-q.v.x, -q.v.y, -q.v.z));
        // The point enters as a quaternion with zero scalar part. The vector part of the product
        // is the rotated point.
        Quaternion qp = mul(mul(q, Quaternion(0, Vec3<double>(p[0], p[1], p[2]))), conj);
        double ref[3] = {qp.v.x, qp.v.y, qp.v.z};
        for (int i = 0; i < 3; i++) {
            double Rp = R.get(i, 0) * p[0] + R.get(i, 1) * p[1] + R.get(i, 2) * p[2];
            EXPECT_NEAR(Rp, ref[i], 32 * eps);
        }
        Vec3<double>* rows[3] = {&r0, &r1, &r2};
        // No tolerance: getMatrix and getMatrixRows must give equal elements, so a change to the
        // arithmetic of one has to be made in the other too.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_EQ((*rows[i])[j], R.get(i, j));
    }
}

TEST(Quaternion, FromMatrixRowsEveryBranch) {
    // Half turn about x: T = 0, the first diagonal case.
    Quaternion hx =
        Quaternion::fromMatrixRows(Vec3<double>(1, 0, 0), Vec3<double>(0, -1, 0), Vec3<double>(0, 0, -1));
    // The matrix diag(1, -1, -1) has trace -1, so 1 + T is 0 and w must come out as exactly 0. The
    // vector part could be +x or -x for the same rotation; the positive one is pinned down.
    EXPECT_EQ(hx.s, 0.0);
    EXPECT_EQ(hx.v, Vec3<double>(1, 0, 0));

    // pi - 0.0005 about axes dominated by x, y, z: |w| = 0.00025 < 5e-4, so
    // each diagonal case is taken and must keep the sign of w.
    const double t = kPi - 0.0005;
    Vec3<double> axes[3] = {Vec3<double>(1, 0.2, 0.1), Vec3<double>(0.1, 1, 0.2), Vec3<double>(0.2, 0.1, 1)};
    // The loop takes each axis by value, so normalising it leaves the array as it was. The axis
    // has to be of unit length for the quaternion built from it to be one.
    for (auto a : axes) {
        a.normalize();
        Quaternion q(std::cos(t / 2), Vec3<double>(a.x, a.y, a.z) * std::sin(t / 2));
        Vec3<double> r0(0, 0, 0), r1(0, 0, 0), r2(0, 0, 0);
        q.getMatrixRows(r0, r1, r2);
        // Guards the purpose of the test: 1 + T equals 4 w^2, here 4 * 0.00025^2 = 2.5e-7. Were it
        // larger than 1e-6, the checks below could pass through the ordinary branch and prove
        // nothing about the diagonal ones.
        ASSERT_LT(1 + ((r0.x + r1.y) + r2.z), 1e-6);
        Quaternion b = Quaternion::fromMatrixRows(r0, r1, r2);
        // Compared directly and not through qdist, because a flipped sign would be hidden there.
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

// Quaternion of a rotation vector, whose direction is the axis and whose length is the angle. It
// divides by the length, so r must not be zero; the vectors and step sizes used with it stay well
// away from that.
Quaternion rodQ(Vec3<double> const& r) {
    double th = r.len();
    double s = std::sin(th / 2) / th;
    return Quaternion(std::cos(th / 2), Vec3<double>(r.x * s, r.y * s, r.z * s));
}

TEST(Quaternion, RodDerivativesAtZeroAreTheLimit) {
    // Indexed by component, so one loop can check the derivatives with respect to x, y and z.
    Quaternion (*d[3])(Vec3<double> const&) = {Quaternion::rod_dx, Quaternion::rod_dy, Quaternion::rod_dz};
    // The lengths are 0, 1e-11 and about 5.8e-11, all below the 1e-10 at which the small-angle
    // branch ends.
    for (auto const& r : {Vec3<double>(0, 0, 0), Vec3<double>(1e-11, 0, 0), Vec3<double>(0, -3e-11, 5e-11)}) {
        for (int c = 0; c < 3; c++) {
            Quaternion q = d[c](r);
            // Near zero q is (1, r/2) to first order, so the scalar part has derivative 0 and
            // component c has derivative 1/2 in its own direction. The branch returns these
            // constants, hence the exact comparison.
            EXPECT_EQ(q.s, 0.0);
            for (int i = 0; i < 3; i++) EXPECT_EQ(q.v.data[i], i == c ? 0.5 : 0.0);
        }
    }
    // Along x the quaternion is (cos(x/2), sin(x/2), 0, 0), whose derivative at x = 1 is
    // (-sin(0.5)/2, cos(0.5)/2, 0, 0). The zero y and z of r make the last two components exact.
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
            // Only component c moves, by h to each side. Taking both sides cancels the
            // second-order term of the error, which a one-sided difference would keep.
            Vec3<double> rp = r, rm = r;
            rp[c] += h;
            rm[c] -= h;
            Quaternion qp = rodQ(rp), qm = rodQ(rm), g = d[c](r);
            // The bound 1e-9 is about ten times the estimated error of the difference quotient
            // itself, so it tests the formula and not the last digits of the derivative.
            EXPECT_NEAR(g.s, (qp.s - qm.s) / (2 * h), 1e-9) << std::string(r) << " " << c;
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(g.v.data[i], (qp.v.data[i] - qm.v.data[i]) / (2 * h), 1e-9)
                    << std::string(r) << " " << c;
        }
    }
}

TEST(Quaternion, RodDerivativesOnBothSidesOfTheSmallAngleBranch) {
    Quaternion (*d[3])(Vec3<double> const&) = {Quaternion::rod_dx, Quaternion::rod_dy, Quaternion::rod_dz};
    // dq/dr_c = (-r_c f/2, f e_c + r_c g r) with f = sin(t/2)/t and
    // g = f'(t)/t, by their series in extended precision (exact to far below
    // rounding for t <= 1e-6).
    Vec3<double> dirs[] = {Vec3<double>(1, 0, 0), Vec3<double>(0.36, -0.48, 0.8),
                           Vec3<double>(-0.6, 0.64, 0.48)};
    for (auto const& dir : dirs) {
        // The values crowd around 1e-10, where the branch switches, and then climb by decades.
        // Just above the switch a closed formula that subtracts nearly equal terms would lose its
        // digits.
        for (double t : {5e-11, 1e-10, 1.00001e-10, 3e-10, 1e-9, 1e-8, 1e-7, 1e-6}) {
            Vec3<double> r = dir * t;
            // Measured from r rather than taken from t, because multiplying the direction by t
            // rounds and a t of exactly 1e-10 may land on either side of the threshold.
            double th = std::sqrt((r.x * r.x + r.y * r.y) + r.z * r.z);
            for (int c = 0; c < 3; c++) {
                SCOPED_TRACE(::testing::Message() << "r " << std::string(r) << " |r| " << th << " d/dr" << c);
                Quaternion g = d[c](r);
                // Negated so that a length equal to the threshold counts as small.
                if (!(th > 1e-10)) {
                    // The limit at r = 0, as specified for the branch.
                    EXPECT_EQ(g.s, 0.0);
                    for (int i = 0; i < 3; i++) EXPECT_EQ(g.v.data[i], i == c ? 0.5 : 0.0);
                    continue;
                }
                // The components are widened before they are squared, so the reference belongs to
                // the rounded r that was passed in and not to the ideal dir * t.
                long double rl[3] = {r.x, r.y, r.z};
                long double t2 = rl[0] * rl[0] + rl[1] * rl[1] + rl[2] * rl[2];
                // sin(t/2)/t is 1/2 - t^2/48 + ..., and its derivative divided by t is -1/24 +
                // t^2/960 - .... The first dropped term of f is t^4/3840, below 1e-27 at t = 1e-6.
                long double f = 0.5L - t2 / 48, gg = -1.0L / 24 + t2 / 960;
                double dw = double(-rl[c] * f / 2);
                // The scalar part is tiny, at most about 2.5e-7 here, so its tolerance is
                // relative; an absolute one would accept a result with few correct digits. Where
                // r[c] is 0 the tolerance is 0 too and the result must be exactly 0.
                EXPECT_NEAR(g.s, dw, 4 * eps * std::fabs(dw));
                for (int i = 0; i < 3; i++)
                    EXPECT_NEAR(g.v.data[i], double((i == c ? f : 0.0L) + rl[c] * gg * rl[i]), 4 * eps);
            }
        }
    }
}

// Axis indices in the order in which the turns are applied. The first three are the cyclic orders,
// the last three the reversed ones; the signs in the Euler formulas differ between the two groups.
const char kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};

// The turn about o[0] is applied first and so stands rightmost in the product. The axes stay fixed
// in space and do not turn with the body.
Quaternion fromEuler(char const* o, double const* a) {
    return mul(mul(axisQ(o[2], a[2]), axisQ(o[1], a[1])), axisQ(o[0], a[0]));
}

TEST(Quaternion, ToEulerExamples) {
    double a[3];
    // Order x, y, z by hand: 0.1 about x first, then 0.2 about y, then 0.3 about z.
    Quaternion q1 = mul(mul(axisQ(2, 0.3), axisQ(1, 0.2)), axisQ(0, 0.1));
    q1.toEuler(kOrders[0], a);
    EXPECT_NEAR(a[0], 0.1, 4 * eps);
    EXPECT_NEAR(a[1], 0.2, 4 * eps);
    EXPECT_NEAR(a[2], 0.3, 4 * eps);
    // The reversed order {2, 1, 0}: the first returned angle now belongs to z. The results follow
    // the order of the turns, not the axes.
    Quaternion q2 = mul(mul(axisQ(0, 0.3), axisQ(1, 0.2)), axisQ(2, 0.1));
    q2.toEuler(kOrders[5], a);
    EXPECT_NEAR(a[0], 0.1, 4 * eps);
    EXPECT_NEAR(a[1], 0.2, 4 * eps);
    EXPECT_NEAR(a[2], 0.3, 4 * eps);
    for (auto const& o : kOrders) {
        // Exact zeros are expected in each order, so the identity does not pick up rounding noise.
        Quaternion(1, Vec3<double>(0, 0, 0)).toEuler(o, a);
        EXPECT_EQ(a[0], 0.0);
        EXPECT_EQ(a[1], 0.0);
        EXPECT_EQ(a[2], 0.0);
    }
}

TEST(Quaternion, ToEulerRebuildsTheRotationInAllSixOrders) {
    for (auto const& o : kOrders) {
        // The sample is made of quaternions, not of known angle triples, so the test asks for the
        // ranges of the angles and for the rotation they rebuild.
        for (auto const& q : sampleQuaternions()) {
            double a[3];
            q.toEuler(o, a);
            EXPECT_LE(std::fabs(a[0]), kPi);
            EXPECT_LE(std::fabs(a[1]), kHalfPi);
            EXPECT_LE(std::fabs(a[2]), kPi);
            // The indices are cast to int because streaming a char of 0 to 2 would print a control
            // character.
            EXPECT_LT(qdist(fromEuler(o, a), q), 1e-12) << int(o[0]) << int(o[1]) << int(o[2]);
        }
    }
}

// At a middle angle of +-pi/2 the first and third turns act about the same line, so only their sum
// or difference is determined. toEuler settles this by returning 0 for the third angle.
TEST(Quaternion, ToEulerAtTheSingularMiddleAngle) {
    for (auto const& o : kOrders) {
        for (double mid : {kHalfPi, -kHalfPi}) {
            for (double alpha : {0.0, 0.4, -1.1, 2.8, -3.1}) {
                // (alpha, +-pi/2, 0) itself is returned.
                double in[3] = {alpha, mid, 0.0}, a[3] = {9, 9, 9};
                Quaternion q = fromEuler(o, in);
                q.toEuler(o, a);
                // The middle sine can round to just above 1 in size, and asin of that is NaN
                // unless it is clamped.
                EXPECT_FALSE(std::isnan(a[0]) || std::isnan(a[1]));
                // The first angle comes from (w, q_i) alone and is exact to
                // rounding; asin of a sine a few ulps below 1 is ~sqrt(eps) off.
                EXPECT_NEAR(a[0], alpha, 4 * eps);
                EXPECT_NEAR(a[1], mid, 1e-7);
                EXPECT_EQ(a[2], 0.0);
                // With a third angle the rotation is still reproduced, now with
                // everything about the first axis.
                double in3[3] = {alpha, mid, 0.7};
                // For the order x, y, z at +pi/2 the result depends on alpha - gamma: 0.4 and 0.7
                // come back as -0.3 and 0. At -pi/2 it is the sum, 1.1. In the reversed orders sum
                // and difference change places.
                Quaternion r = fromEuler(o, in3);
                r.toEuler(o, a);
                EXPECT_EQ(a[2], 0.0);
                EXPECT_LT(qdist(fromEuler(o, a), r), 1e-7) << int(o[0]) << int(o[1]) << int(o[2]);
            }
        }
    }
    // Rounding puts this asin argument just past 1; the clamp keeps it finite.
    Quaternion q = mul(axisQ(1, kHalfPi), axisQ(0, 0.4));
    // Makes sure the example still exceeds 1 after rounding. If it did not, the checks below would
    // pass without reaching the clamp.
    ASSERT_GT(2 * (q.s * q.v.y - q.v.x * q.v.z), 1.0);
    double a[3];
    q.toEuler(kOrders[0], a);
    // A clamped argument of exactly 1 gives exactly the double nearest to pi/2.
    EXPECT_EQ(a[1], kHalfPi);
    EXPECT_NEAR(a[0], 0.4, 1e-12);
    EXPECT_EQ(a[2], 0.0);
}

TEST(Quaternion, ToEulerRejectsNonPermutations) {
    // Covers a repeated axis, an index past 2, letters instead of indices, and a char of -1, which
    // is negative or 255 depending on whether char is signed on the platform.
    const char bad[][3] = {{0, 0, 1}, {0, 1, 3}, {'x', 'y', 'z'}, {char(-1), 0, 1}, {2, 2, 2}, {1, 2, 1}};
    Quaternion q = unit_quaternion(0.8, -0.3, 0.5, 0.1);
    for (auto const& o : bad) {
        // Sentinel values: the order has to be checked before anything is written, so that a
        // rejected call leaves the caller's array as it was.
        double a[3] = {7, 8, 9};
        EXPECT_THROW(q.toEuler(o, a), std::invalid_argument);
        EXPECT_EQ(a[0], 7.0);
        EXPECT_EQ(a[1], 8.0);
        EXPECT_EQ(a[2], 9.0);
    }
}

// normalize returns the length from before the division, and that return value is checked apart
// from the stored components.
TEST(Quaternion, NormalizeAndLength) {
    Quaternion q(2, Vec3<double>(0, 0, 0));
    EXPECT_EQ(q.normalize(), 2.0);
    EXPECT_EQ(q.s, 1.0);
    // Off by 1e-14, inside the 1e-13 band, so the components stay untouched while the true length
    // is still returned. Skipping the division keeps repeated calls from shifting the last bits.
    Quaternion near1(1 + 1e-14, Vec3<double>(0, 0, 0));
    EXPECT_EQ(near1.normalize(), 1 + 1e-14);
    EXPECT_EQ(near1.s, 1 + 1e-14);
    // The squares are 1 + 4 + 4 + 16 = 25, so the length is exactly 5 and the quotients can be
    // compared without a tolerance.
    Quaternion r(1, Vec3<double>(2, 2, 4));
    EXPECT_EQ(r.len(), 5.0);
    r.normalize();
    EXPECT_EQ(r.s, 0.2);
    EXPECT_EQ(r.v, Vec3<double>(0.4, 0.4, 0.8));
    // A NaN length is returned as it is, and the components that were finite keep their values:
    // v.x is still 1.
    Quaternion n(std::numeric_limits<double>::quiet_NaN(), Vec3<double>(1, 0, 0));
    EXPECT_TRUE(std::isnan(n.normalize()));
    EXPECT_EQ(n.v.x, 1.0);
    // A zero quaternion has no direction, and 0/0 makes its components NaN. Callers that may hold
    // one have to test for it themselves.
    Quaternion z(0, Vec3<double>(0, 0, 0));
    z.normalize();
    EXPECT_TRUE(std::isnan(z.s) && std::isnan(z.v.x));
    Quaternion d(1, Vec3<double>(-1, 0, 2));
    // Division follows plain IEEE rules in each component: 1/0 and -1/0 are infinite, 0/0 is NaN,
    // and nothing is thrown.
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
    // Scalar first, six decimals, no exponent even for 1e6; 0.1234567 is rounded to 0.123457.
    EXPECT_EQ(os2.str(), "[-0.500000 1000000.000000 0.123457 -2.000000]");
}

// ---------------------------------------------------------------------------
// Algebra: product, conjugate, inverse, rotation of points, exp/log, slerp.

Eigen::Quaterniond toEigen(Quaternion const& q) { return Eigen::Quaterniond(q.s, q.v.x, q.v.y, q.v.z); }

// Every component in bits.
::testing::AssertionResult sameBits(Quaternion const& a, Eigen::Quaterniond const& e) {
    // Both are laid out as w, x, y, z first, because Eigen stores the scalar last. Comparing the
    // bytes tells +0 from -0, which == would not.
    double da[4] = {a.s, a.v.x, a.v.y, a.v.z}, de[4] = {e.w(), e.x(), e.y(), e.z()};
    if (std::memcmp(da, de, sizeof da) == 0) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (int i = 0; i < 4; i++) r << std::hexfloat << da[i] << " vs Eigen " << de[i] << "; ";
    return r;
}

// Returns the matrix by value so that it can be used inside larger expressions.
Mat3x3 matOf(Quaternion const& q) {
    Mat3x3 R;
    q.getMatrix(R);
    return R;
}
// Plain row by column product. As with the quaternions, the right factor acts first on a point.
Mat3x3 matmul(Mat3x3 const& a, Mat3x3 const& b) {
    Mat3x3 c;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            c(i, j) = a.get(i, 0) * b.get(0, j) + a.get(i, 1) * b.get(1, j) + a.get(i, 2) * b.get(2, j);
    return c;
}

// Random quaternions: unit ones, a few scaled by 2 or 1/3, and -q of each.
std::vector<Quaternion> randomQuaternions(unsigned seed, bool unit) {
    // A fixed seed, so a failure comes back when the test is run again.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Quaternion> qs;
    for (int k = 0; k < 50; k++) {
        Quaternion q = unit_quaternion(u(gen), u(gen), u(gen), u(gen));
        // Of the 50 draws, ten are doubled and ten are divided by 3, which gives lengths of about
        // 2 and 1/3. With unit set, both steps are skipped.
        if (!unit && k % 5 == 0) q = Quaternion(q.s * 2, q.v * 2.0);
        if (!unit && k % 5 == 1) q = Quaternion(q.s / 3, q.v * (1.0 / 3));
        qs.push_back(q);
        // Each quaternion is followed by its negative, so a loop over neighbours meets the pair
        // (q, -q) at even positions and two unrelated rotations at odd ones.
        qs.push_back(-q);
    }
    return qs;
}

TEST(QuaternionAlgebra, DefaultIsTheIdentity) {
    Quaternion q;
    EXPECT_EQ(q.s, 1.0);
    EXPECT_EQ(q.v, Vec3<double>(0, 0, 0));
    Quaternion p = unit_quaternion(0.3, -0.2, 0.9, 0.1);
    // Multiplying by (1, 0, 0, 0) on either side must not change a single bit of p.
    EXPECT_TRUE(sameBits(p * q, toEigen(p)));
    EXPECT_TRUE(sameBits(q * p, toEigen(p)));
}

TEST(QuaternionAlgebra, ProductIsEigensAndMultipliesMatrices) {
    auto qs = randomQuaternions(7, false);
    for (size_t k = 0; k + 1 < qs.size(); k++) {
        SCOPED_TRACE(::testing::Message() << "pair " << k << ": " << qs[k] << " * " << qs[k + 1]);
        Quaternion a = qs[k], b = qs[k + 1], c = a * b;
        // Equality in bits ties operator* to Eigen's order of summation: regrouping the four
        // products of a component may change its last bit and fail here, though the result is no
        // less accurate.
        EXPECT_TRUE(sameBits(c, toEigen(a) * toEigen(b)));
        // The rounding error grows with the size of the products, so the bound is scaled by both
        // lengths.
        EXPECT_LT(qdist(c, mul(a, b)), 4 * eps * a.len() * b.len());
        // |a|^2 |b|^2 scales both sides of the matrix identity only for unit
        // quaternions; use those.
        Quaternion au = a, bu = b;
        au.normalize();
        bu.normalize();
        // Composition runs the same way for both forms: the matrix of a * b is the matrix of a
        // times the matrix of b.
        EXPECT_LT(max_abs_diff(matOf(au * bu), matmul(matOf(au), matOf(bu))), 8 * eps);
    }
}

TEST(QuaternionAlgebra, ConjugateAndInverse) {
    // Scaled quaternions are included because the inverse of a unit one is just its conjugate;
    // only other lengths show whether the squared length is divided out.
    for (auto const& q : randomQuaternions(11, false)) {
        SCOPED_TRACE(::testing::Message() << q);
        Quaternion c = q.conjugate();
        EXPECT_EQ(c.s, q.s);
        EXPECT_EQ(c.v, Vec3<double>(-q.v.x, -q.v.y, -q.v.z));
        Quaternion inv = q.inverse();
        Eigen::Quaterniond e = toEigen(q).inverse();
        // The inverse has length 1/|q|, and the tolerance is scaled alike: for |q| = 2 the
        // components are at most 0.5, for |q| = 1/3 they reach 3.
        EXPECT_TRUE(Quaternion(e.w(), Vec3<double>(e.x(), e.y(), e.z())).isApprox(inv, 2 * eps / q.len()));
        EXPECT_TRUE((q * inv).isApprox(Quaternion(), 4 * eps));
        EXPECT_TRUE((inv * q).isApprox(Quaternion(), 4 * eps));
        // Product rule: (a b)^* = b^* a^*.
        Quaternion b = unit_quaternion(0.1, 0.7, -0.3, 0.2);
        // Tolerance 0 asks for equal components. Conjugation only flips signs, so both sides are
        // made of the same products.
        EXPECT_TRUE((q * b).conjugate().isApprox(b.conjugate() * q.conjugate(), 0));
    }
    // The squared length is 0 and the division 0/0 gives NaN; no exception is raised.
    Quaternion z = Quaternion(0, Vec3<double>(0, 0, 0)).inverse();
    EXPECT_TRUE(std::isnan(z.s) && std::isnan(z.v.x));
}

// Each component is moved alone, so leaving one out of the comparison would be noticed.
TEST(QuaternionAlgebra, IsApproxOnBothSidesOfTheTolerance) {
    Quaternion q = unit_quaternion(0.5, 0.5, -0.5, 0.5);
    const double tol = 1e-12;
    for (int c = 0; c < 4; c++) {
        SCOPED_TRACE(::testing::Message() << "component " << c);
        double in[4] = {q.s, q.v.x, q.v.y, q.v.z}, out[4] = {q.s, q.v.x, q.v.y, q.v.z};
        // 0.9 and 1.1 times the tolerance rather than the tolerance itself: adding it to 0.5
        // rounds, and the outcome exactly at the limit would hang on that rounding.
        in[c] += 0.9 * tol;
        out[c] -= 1.1 * tol;
        EXPECT_TRUE(q.isApprox(Quaternion(in[0], Vec3<double>(in[1], in[2], in[3])), tol));
        EXPECT_FALSE(q.isApprox(Quaternion(out[0], Vec3<double>(out[1], out[2], out[3])), tol));
        // A NaN must never count as close, not even for a huge tolerance. The comparison therefore
        // has to be one that fails when unordered; testing for a difference greater than tol and
        // returning true otherwise would accept it.
        out[c] = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE(q.isApprox(Quaternion(out[0], Vec3<double>(out[1], out[2], out[3])), 1e300));
    }
    EXPECT_TRUE(q.isApprox(q, 0));
    // isApprox compares components, not rotations. Each differs by 1.0 between q and -q, which is
    // more than 0.5; qdist is the one that treats the two as equal.
    EXPECT_FALSE(q.isApprox(-q, 0.5));
}

TEST(QuaternionAlgebra, RotateIsEigensAndTheMatrixProduct) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    auto qs = randomQuaternions(5, true);
    // The identity and two half turns, where w is 0 and the terms with w drop out.
    qs.push_back(Quaternion());
    qs.push_back(Quaternion(0, Vec3<double>(1, 0, 0)));  // half turns
    qs.push_back(Quaternion(0, Vec3<double>(0.6, 0, -0.8)));
    for (auto const& q : qs) {
        Vec3<double> p(u(gen), u(gen), u(gen));
        SCOPED_TRACE(::testing::Message() << q << " p " << std::string(p));
        Vec3<double> r = q.rotate(p), m = q * p;
        Eigen::Vector3d e = toEigen(q) * Eigen::Vector3d(p.x, p.y, p.z);
        // The named method and the operator on a point must give equal results.
        EXPECT_TRUE(r == m);
        EXPECT_TRUE(r.x == e.x() && r.y == e.y() && r.z == e.z()) << std::string(r);
        Mat3x3 R = matOf(q);
        // The elements of a rotation matrix are at most 1 in size, so the sum of the |p|
        // components bounds each row's sum and with it the rounding error.
        double scale = std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(r.data[i], R.get(i, 0) * p.x + R.get(i, 1) * p.y + R.get(i, 2) * p.z,
                        8 * eps * scale);
        // q and -q rotate alike.
        Vec3<double> n = (-q).rotate(p);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(n.data[i], r.data[i], 8 * eps * scale);
    }
}

// Reference quaternion of a rotation vector in extended precision.
Quaternion expRef(Vec3<double> const& r) {
    // k is sin(t/2)/t, with its limit 1/2 at t = 0. A vector of length pi along x has k = 1/pi and
    // gives (0, 1, 0, 0) up to rounding.
    long double x = r.x, y = r.y, z = r.z, t = std::sqrt(x * x + y * y + z * z);
    long double k = t > 0 ? std::sin(t / 2) / t : 0.5L;
    return Quaternion(double(std::cos(t / 2)), Vec3<double>(double(x * k), double(y * k), double(z * k)));
}

// Angles on both sides of the series branch (1e-4) and up to pi and past it.
const double kAngles[] = {0,          1e-300,     1e-160,      1e-12,       1e-10, 1e-8, 1e-6,
                          9.9e-5,     1e-4,       1.01e-4,     1e-3,        0.5,   2.0,  kPi - 1e-4,
                          kPi - 1e-6, kPi - 1e-8, kPi - 1e-10, kPi - 1e-12, kPi,   3.5,  6.0};

// Three coordinate axes, one of them negative, and two oblique ones whose squares add up to 1,
// such as 0.1296 + 0.2304 + 0.64.
std::vector<Vec3<double>> unitAxes() {
    std::vector<Vec3<double>> a = {Vec3<double>(1, 0, 0), Vec3<double>(0, -1, 0), Vec3<double>(0, 0, 1),
                                   Vec3<double>(0.36, -0.48, 0.8), Vec3<double>(-0.6, 0.64, 0.48)};
    return a;
}

TEST(QuaternionAlgebra, ExpAgainstExtendedPrecisionAndAxisAngle) {
    for (auto const& a : unitAxes()) {
        for (double t : kAngles) {
            SCOPED_TRACE(::testing::Message() << "axis " << std::string(a) << " angle " << t);
            Vec3<double> r = a * t;
            Quaternion q = Quaternion::exp(r), ref = expRef(r);
            EXPECT_NEAR(q.s, ref.s, eps);
            // Relative to t in the vector part: it is sin(t/2) ~ t/2 for small
            // t, and t itself is rounded once.
            double vs = std::max(t, 1e-300);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(q.v.data[i], ref.v.data[i], 2 * eps * vs);
            EXPECT_NEAR(q.len(), 1.0, 2 * eps);
            // The axis is passed with length 3 on purpose: fromAxisAngle has to normalise it, and
            // the angle must come from the second argument alone.
            Quaternion aa = Quaternion::fromAxisAngle(a * 3.0, t);
            EXPECT_TRUE(aa.isApprox(ref, 2 * eps));
            // Eigen expects a unit axis here, so it gets the unscaled one.
            Eigen::Quaterniond e(Eigen::AngleAxisd(t, Eigen::Vector3d(a.x, a.y, a.z)));
            EXPECT_TRUE(aa.isApprox(Quaternion(e.w(), Vec3<double>(e.x(), e.y(), e.z())), 2 * eps));
        }
    }
    // The series keeps r/2 exact where |r|^2 underflows.
    Quaternion tiny = Quaternion::exp(Vec3<double>(3e-200, -1e-200, 0));
    EXPECT_EQ(tiny.s, 1.0);
    EXPECT_EQ(tiny.v, Vec3<double>(1.5e-200, -0.5e-200, 0));
    // A zero axis has no direction, so the identity is returned whatever the angle.
    EXPECT_TRUE(Quaternion::fromAxisAngle(Vec3<double>(0, 0, 0), 1.0).isApprox(Quaternion(), 0));
}

// Reference rotation vector of q in extended precision, angle in [0, pi].
Vec3<double> logRef(Quaternion const& q) {
    long double w = q.s, x = q.v.x, y = q.v.y, z = q.v.z;
    // Flipping to w >= 0 picks the one of q and -q whose angle is at most pi.
    if (w < 0) w = -w, x = -x, y = -y, z = -z;
    long double n = std::sqrt(x * x + y * y + z * z);
    // atan2(n, w) is the half angle for a q of any length, since a common factor cancels in k
    // times x. For (0, 1, 0, 0) it is pi/2, so k = pi and the result is (pi, 0, 0). With n = 0 the
    // limit 2/w is used, so q itself must not be zero.
    long double k = n > 0 ? 2 * std::atan2(n, w) / n : 2 / w;
    return Vec3<double>(double(x * k), double(y * k), double(z * k));
}

TEST(QuaternionAlgebra, LogInvertsExpUpToPi) {
    for (auto const& a : unitAxes()) {
        for (double t : kAngles) {
            // exp of an angle past pi is the same rotation as a shorter turn the other way, so log
            // cannot give r back. kPi itself is still compared.
            if (t > kPi) continue;
            SCOPED_TRACE(::testing::Message() << "axis " << std::string(a) << " angle " << t);
            Vec3<double> r = a * t;
            Quaternion q = Quaternion::exp(r);
            Vec3<double> back = q.log(), ref = logRef(q);
            double scale = std::max(t, 1e-300);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(back.data[i], ref.data[i], 2 * eps * scale);
                // Twice the tolerance of the line before, because this difference also contains
                // the rounding of exp.
                EXPECT_NEAR(back.data[i], r.data[i], 4 * eps * scale);
            }
            // -q is the same rotation; a scaled q too.
            EXPECT_TRUE((-q).log() == back);
            Vec3<double> scaled = Quaternion(q.s * 3, q.v * 3.0).log();
            for (int i = 0; i < 3; i++) EXPECT_NEAR(scaled.data[i], back.data[i], 2 * eps * scale);
        }
    }
    // A half turn: the angle is pi exactly, whatever the sign of q.
    for (auto const& a : unitAxes()) {
        for (double sg : {1.0, -1.0}) {
            // With w = 0 both signs are equally good, so the direction is left open and only the
            // length is checked.
            Vec3<double> r = Quaternion(0.0, a * sg).log();
            EXPECT_EQ(r.len(), kPi) << std::string(a);
        }
    }
    // Past pi the logarithm turns the other way round.
    Vec3<double> past = Quaternion::exp(Vec3<double>(0, 0, 3.5)).log();
    // A turn of 3.5 about z is the same as one of 3.5 - 2 pi, about -2.783.
    EXPECT_NEAR(past.z, 3.5 - 2 * kPi, 4 * eps);
    EXPECT_EQ(Quaternion().log(), Vec3<double>(0, 0, 0));
}

// Slerp from the definition in extended precision: q0 (q0^-1 q1)^t.
Quaternion slerpRef(Quaternion const& q0, Quaternion const& q1, double t) {
    long double a[4] = {q0.s, q0.v.x, q0.v.y, q0.v.z}, b[4] = {q1.s, q1.v.x, q1.v.y, q1.v.z};
    long double d = 0, dm = 0, dp = 0;
    // The sign of the dot product tells which of q1 and -q1 lies nearer to q0. After the flip the
    // angle between the two is at most pi/2, so sin(th) is zero only when th is.
    for (int i = 0; i < 4; i++) d += a[i] * b[i];
    if (d < 0)
        for (auto& x : b) x = -x;
    for (int i = 0; i < 4; i++) {
        dm += (b[i] - a[i]) * (b[i] - a[i]);
        dp += (b[i] + a[i]) * (b[i] + a[i]);
    }
    // For unit inputs |b - a| = 2 sin(th/2) and |b + a| = 2 cos(th/2). This keeps its digits for
    // small angles, where acos of the dot product loses them: 1 - cos(1e-10) is only 5e-21.
    long double th = 2 * std::atan2(std::sqrt(dm), std::sqrt(dp));
    // The weights tend to 1 - t and t as the angle goes to 0. At t = 0.5 the two are equal, and
    // the result lies halfway.
    long double k0 = th > 0 ? std::sin((1 - t) * th) / std::sin(th) : 1 - t;
    long double k1 = th > 0 ? std::sin(t * th) / std::sin(th) : t;
    double r[4];
    for (int i = 0; i < 4; i++) r[i] = double(k0 * a[i] + k1 * b[i]);
    return Quaternion(r[0], Vec3<double>(r[1], r[2], r[3]));
}

TEST(QuaternionAlgebra, SlerpAlongTheShorterArc) {
    Quaternion q0 = unit_quaternion(0.3, -0.5, 0.7, 0.2);
    Vec3<double> axis(0.48, 0.6, -0.64);
    // Separations on both sides of the linear branch (1e-8), to a half turn
    // in 4-space (a full turn of rotation is never the shorter arc).
    for (double sep : {0.0, 1e-14, 1e-10, 9e-9, 1.1e-8, 1e-6, 1e-4, 0.1, 1.0, 3.0, kPi - 1e-6}) {
        // The extra turn stands on the right, so the axis is taken in the frame of q0. The angle
        // between the two in 4-space is half of sep; below pi the dot product stays positive and
        // the shorter arc is unambiguous.
        Quaternion q1 = q0 * Quaternion::fromAxisAngle(axis, sep);
        for (double sg : {1.0, -1.0}) {
            Quaternion b = q1;
            // The negated end point is the same rotation, and slerp has to reach it by the same
            // arc instead of going the long way round.
            if (sg < 0) b = -q1;
            for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
                SCOPED_TRACE(::testing::Message() << "separation " << sep << " sign " << sg << " t " << t);
                Quaternion s = Quaternion::slerp(q0, b, t);
                EXPECT_TRUE(s.isApprox(slerpRef(q0, b, t), 4 * eps)) << s << " vs " << slerpRef(q0, b, t);
                EXPECT_NEAR(s.len(), 1.0, 4 * eps);
                // The rotation reached is q0 turned by t sep about the axis.
                EXPECT_LT(qdist(s, q0 * Quaternion::fromAxisAngle(axis, t * sep)), 4 * eps);
            }
        }
    }
    // The ends exactly as given, up to the sign of the shorter arc.
    Quaternion q1 = unit_quaternion(-0.4, 0.1, 0.8, -0.3);
    EXPECT_TRUE(Quaternion::slerp(q0, q1, 0).isApprox(q0, 2 * eps));
    // At t = 1 the result is whichever of q1 and -q1 lies nearer to q0. Before normalisation the
    // dot product is -0.12 - 0.05 + 0.56 - 0.06 = 0.33, so here it is q1.
    EXPECT_TRUE(Quaternion::slerp(q0, q1, 1).isApprox(q0.dot(q1) < 0 ? -q1 : q1, 2 * eps));
    // Against Eigen on random pairs.
    auto qs = randomQuaternions(13, true);
    for (size_t k = 0; k + 1 < qs.size(); k++) {
        // Even positions pair q with -q, the same rotation, so nothing should move; odd ones are
        // unrelated rotations. Eigen takes its angle from acos, hence a looser bound than against
        // slerpRef.
        Eigen::Quaterniond e = toEigen(qs[k]).slerp(0.3, toEigen(qs[k + 1]));
        EXPECT_TRUE(Quaternion::slerp(qs[k], qs[k + 1], 0.3)
                        .isApprox(Quaternion(e.w(), Vec3<double>(e.x(), e.y(), e.z())), 1e-13))
            << "pair " << k;
    }
}

// ---------------------------------------------------------------------------
// Euler angles at and around gimbal lock: the rotation rebuilt from the angles
// is the input's to 1e-14 in every element, in all six orders.

Mat3x3 axisR(int axis, double t) {
    // p and q are the two axes after the given one in cyclic order, which puts the signs right for
    // all three. For axis 1 they are 2 and 0, so -sin lands in R(2, 0) and +sin in R(0, 2).
    Mat3x3 R = Mat3x3::eye();
    int p = (axis + 1) % 3, q = (axis + 2) % 3;
    double c = std::cos(t), s = std::sin(t);
    R(p, p) = c;
    R(p, q) = -s;
    R(q, p) = s;
    R(q, q) = c;
    return R;
}
// R_k(a2) R_j(a1) R_i(a0) from elementary matrices.
Mat3x3 eulerR(char const* o, double const* a) {
    return matmul(matmul(axisR(o[2], a[2]), axisR(o[1], a[1])), axisR(o[0], a[0]));
}
// Normalised first because a length of 1 + 9e-14 enters the matrix squared, an error of about
// 1.8e-13 that would swamp the bound of 1e-14.
Mat3x3 unitMat(Quaternion const& q) { return matOf(unit_quaternion(q.s, q.v.x, q.v.y, q.v.z)); }

// Maps 0, 1, 2 to x, y, z, so {2, 0, 1} reads "zxy". Used for messages only.
std::string orderName(char const* o) { return {char('x' + o[0]), char('x' + o[1]), char('x' + o[2])}; }

// Both sides of lock by {0, 1e-12, 1e-9, 1e-7, 1e-5}, and both sides of the
// band in which the split (alpha, +-pi/2, 0) is returned (M <= 1e-15 P, that
// is |b -+ pi/2| below about 2e-15); at 3e-14 a band a hundred times wider
// would show.
const double kLockOffsets[] = {0,      1e-15, -1e-15, 4e-15, -4e-15, 3e-14, -3e-14, 1e-12,
                               -1e-12, 1e-9,  -1e-9,  1e-7,  -1e-7,  1e-5,  -1e-5};

// Goes through 6480 combinations of order, side, offset, outer angles and scale. Only the rotation
// is compared, since close to lock the split between the first and third angle is poorly
// determined.
TEST(QuaternionEuler, RebuildsTheRotationAtAndAroundLock) {
    for (auto const& o : kOrders) {
        for (double mid : {kHalfPi, -kHalfPi}) {
            for (double d : kLockOffsets) {
                for (double alpha : {0.4, -2.9, 3.1}) {
                    for (double gamma : {0.0, 0.7, -1.3}) {
                        // An offset may push the middle angle past +-pi/2. toEuler must then
                        // answer with an equivalent triple inside its range, the outer angles
                        // shifted by pi, and not with the one put in.
                        double in[3] = {alpha, mid + d, gamma};
                        Quaternion q0 = fromEuler(o, in);
                        // q and -q; lengths 1 -+ 9e-14, which normalize() leaves alone.
                        for (double scale : {1.0, -1.0, 1 + 9e-14, -(1 - 9e-14)}) {
                            Quaternion q(q0.s * scale, q0.v * scale);
                            double a[3];
                            q.toEuler(o, a);
                            // std::to_string prints six decimals, which would show each offset
                            // below 5e-7 as 0, so it is written in units of 1e-15.
                            std::string name = orderName(o) + " mid " + std::to_string(mid) + " + " +
                                               std::to_string(d * 1e15) + "e-15, alpha " +
                                               std::to_string(alpha) + ", gamma " + std::to_string(gamma) +
                                               ", scale " + std::to_string(scale);
                            EXPECT_LE(std::fabs(a[0]), kPi) << name;
                            EXPECT_LE(std::fabs(a[1]), kHalfPi) << name;
                            EXPECT_LE(std::fabs(a[2]), kPi) << name;
                            EXPECT_LE(max_abs_diff(eulerR(o, a), unitMat(q)), 1e-14) << name;
                        }
                    }
                }
            }
        }
    }
}

TEST(QuaternionEuler, AtLockTheFirstAngleTakesTheWholeTurnWrapped) {
    for (auto const& o : kOrders) {
        for (double mid : {kHalfPi, -kHalfPi}) {
            // Near +-pi the doubled half angle of -q leaves [-pi, pi] unless
            // wrapped.
            for (double alpha : {0.4, -1.1, 2.8, 3.1, -3.1, kPi - 1e-9}) {
                double in[3] = {alpha, mid, 0.0};
                for (double sg : {1.0, -1.0}) {
                    Quaternion q = fromEuler(o, in);
                    // Negating q moves the half angle by pi and the doubled one by 2 pi. For alpha
                    // = 2.8 the half angle 1.4 becomes -1.742, doubled -3.483; adding 2 pi brings
                    // back 2.8.
                    if (sg < 0) q = -q;
                    double a[3] = {9, 9, 9};
                    q.toEuler(o, a);
                    SCOPED_TRACE(::testing::Message()
                                 << orderName(o) << " mid " << mid << " alpha " << alpha << " sign " << sg);
                    EXPECT_NEAR(a[0], alpha, 8 * eps);
                    // Exact: in the lock band the middle angle is set to +-pi/2 and not computed
                    // through a rounded sine.
                    EXPECT_EQ(a[1], mid);
                    EXPECT_EQ(a[2], 0.0);
                }
            }
        }
    }
}

// SciPy 1.10 from_euler(order, angles).as_quat() for its degenerate cases (its
// lower-case orders are turns about the fixed axes, as here), scalar first.
struct SciPyQuat {
    // Letters in the order in which the turns are applied, one for each entry of angles.
    const char* order;
    // In radians, in the order of the letters; the middle one is +-pi/2 in each case.
    double angles[3];
    // w, x, y, z.
    double q[4];
};
// Five angle triples for each of the six orders. Within the cyclic orders the same numbers return
// with x, y and z rotated, and likewise within the reversed ones.
const SciPyQuat kSciPyQuats[] = {
    {"xyz",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.7044160264027587, 0.06162841671621938, 0.7044160264027586, -0.0616284167162193}},
    {"xyz",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.62721137512625, 0.3265055756219769, -0.6272113751262499, 0.32650557562197685}},
    {"xyz",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.7044160264027587, 0.06162841671621941, 0.7044160264027586, -0.06162841671621935}},
    {"xyz",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.6644630243886748, 0.24184476264797528, -0.6644630243886747, 0.24184476264797525}},
    {"xyz",
     {0.7, -1.5707963267948966, -0.4},
     {0.6991667342497079, 0.10566871683993564, -0.6991667342497078, 0.10566871683993559}},
    {"yzx",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.7044160264027587, -0.0616284167162193, 0.06162841671621938, 0.7044160264027586}},
    {"yzx",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.62721137512625, 0.32650557562197685, 0.3265055756219769, -0.6272113751262499}},
    {"yzx",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.7044160264027587, -0.06162841671621935, 0.06162841671621941, 0.7044160264027586}},
    {"yzx",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.6644630243886748, 0.24184476264797525, 0.24184476264797528, -0.6644630243886747}},
    {"yzx",
     {0.7, -1.5707963267948966, -0.4},
     {0.6991667342497079, 0.10566871683993559, 0.10566871683993564, -0.6991667342497078}},
    {"zxy",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.7044160264027587, 0.7044160264027586, -0.0616284167162193, 0.06162841671621938}},
    {"zxy",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.62721137512625, -0.6272113751262499, 0.32650557562197685, 0.3265055756219769}},
    {"zxy",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.7044160264027587, 0.7044160264027586, -0.06162841671621935, 0.06162841671621941}},
    {"zxy",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.6644630243886748, -0.6644630243886747, 0.24184476264797525, 0.24184476264797528}},
    {"zxy",
     {0.7, -1.5707963267948966, -0.4},
     {0.6991667342497079, -0.6991667342497078, 0.10566871683993559, 0.10566871683993564}},
    {"xzy",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.5416752204197018, 0.45451947767204365, 0.4545194776720436, 0.5416752204197017}},
    {"xzy",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.7010573846499779, 0.09229595564125728, -0.09229595564125724, -0.7010573846499778}},
    {"xzy",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.6123724356957946, 0.35355339059327373, 0.35355339059327373, 0.6123724356957945}},
    {"xzy",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.7044160264027587, 0.061628416716219395, -0.06162841671621935, -0.7044160264027586}},
    {"xzy",
     {0.7, -1.5707963267948966, -0.4},
     {0.6028258706760969, 0.36959568401647447, -0.36959568401647447, -0.6028258706760968}},
    {"yxz",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.5416752204197018, 0.5416752204197017, 0.45451947767204365, 0.4545194776720436}},
    {"yxz",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.7010573846499779, -0.7010573846499778, 0.09229595564125728, -0.09229595564125724}},
    {"yxz",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.6123724356957946, 0.6123724356957945, 0.35355339059327373, 0.35355339059327373}},
    {"yxz",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.7044160264027587, -0.7044160264027586, 0.061628416716219395, -0.06162841671621935}},
    {"yxz",
     {0.7, -1.5707963267948966, -0.4},
     {0.6028258706760969, -0.6028258706760968, 0.36959568401647447, -0.36959568401647447}},
    {"zyx",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.5416752204197018, 0.4545194776720436, 0.5416752204197017, 0.45451947767204365}},
    {"zyx",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.7010573846499779, -0.09229595564125724, -0.7010573846499778, 0.09229595564125728}},
    {"zyx",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.6123724356957946, 0.35355339059327373, 0.6123724356957945, 0.35355339059327373}},
    {"zyx",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.7044160264027587, -0.06162841671621935, -0.7044160264027586, 0.061628416716219395}},
    {"zyx",
     {0.7, -1.5707963267948966, -0.4},
     {0.6028258706760969, -0.36959568401647447, -0.6028258706760968, 0.36959568401647447}},
};

TEST(QuaternionEuler, SciPyDegenerateCases) {
    for (auto const& c : kSciPyQuats) {
        // Turns the letters into the indices 0 to 2 that toEuler takes.
        const char o[3] = {char(c.order[0] - 'x'), char(c.order[1] - 'x'), char(c.order[2] - 'x')};
        Quaternion q(c.q[0], Vec3<double>(c.q[1], c.q[2], c.q[3]));
        double a[3];
        q.toEuler(o, a);
        SCOPED_TRACE(::testing::Message() << c.order << " " << c.angles[0] << " " << c.angles[1] << " "
                                          << c.angles[2] << " -> " << a[0] << " " << a[1] << " " << a[2]);
        EXPECT_EQ(a[1], c.angles[1]);
        // The third angle is given up, so the first differs from the table. In the first case it
        // is 0.7854 - 0.6109 = 0.1745, twice atan2(0.0616, 0.7044).
        EXPECT_EQ(a[2], 0.0);
        EXPECT_LE(max_abs_diff(eulerR(o, a), unitMat(q)), 1e-14);
        // The triple differs from the tabulated one but must describe the same rotation. This also
        // checks that the table's angles and quaternion follow the same convention as eulerR.
        EXPECT_LE(max_abs_diff(eulerR(o, a), eulerR(o, c.angles)), 1e-14);
    }
}

// The angles as the first formulas gave them (asin of the middle sine, atan2
// of matrix entries): away from lock they must not move beyond a few ulps.
void firstToEuler(Quaternion const& qu, char const* o, double* a) {
    int i = o[0], j = o[1], k = o[2];
    double q[3] = {qu.v.x, qu.v.y, qu.v.z}, w = qu.s;
    // -1 for the cyclic orders, +1 for the reversed ones. For x, y, z the middle sine becomes 2 (w
    // y - x z).
    double sg = (k + 1) % 3 == j ? 1.0 : -1.0;
    // The cosine terms use 1 - 2 (...), which holds only for a unit quaternion.
    a[0] = std::atan2(2 * (w * q[i] - sg * q[j] * q[k]), 1 - 2 * (q[i] * q[i] + q[j] * q[j]));
    a[1] = std::asin(2 * (w * q[j] + sg * q[i] * q[k]));
    a[2] = std::atan2(2 * (w * q[k] - sg * q[i] * q[j]), 1 - 2 * (q[j] * q[j] + q[k] * q[k]));
}

TEST(QuaternionEuler, AwayFromLockTheAnglesAreUnchanged) {
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int compared = 0;
    for (int n = 0; n < 400; n++) {
        Quaternion q = unit_quaternion(u(gen), u(gen), u(gen), u(gen));
        for (auto const& o : kOrders) {
            double a[3], f[3];
            q.toEuler(o, a);
            firstToEuler(q, o, f);
            // Near lock asin magnifies the rounding of its argument and both atan2 arguments
            // shrink, so there the reference itself is no longer good to a few ulps.
            if (std::fabs(f[1]) > 1.2) continue;  // cos b < 0.36
            compared++;
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(a[c], f[c], 8 * eps * std::max(1.0, std::fabs(f[c])))
                    << orderName(o) << " " << q << " angle " << c;
        }
    }
    // Out of 400 * 6 = 2400 candidates. Keeps the test from passing with nearly all of them
    // filtered out.
    EXPECT_GT(compared, 1000);
}

// ---------------------------------------------------------------------------
// Euler angles to a rotation, the inverse of toEuler.

TEST(QuaternionEuler, FromEulerAndEulerMatrixInvertToEuler) {
    std::mt19937 gen(23);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::array<double, 3>> cases = {
        {0, 0, 0},        {0.1, 0.2, 0.3},  {kPi - 1e-12, 0.5, -kPi + 1e-12}, {1e-12, -1e-12, 1e-4},
        {-3.0, 1.4, 3.0}, {2.0, -1.5, -0.2}};
    // The middle angle stays 0.05 short of +-pi/2. Inside that range the triple of a rotation is
    // unique, so it can be compared angle by angle below.
    for (int n = 0; n < 60; n++) cases.push_back({kPi * u(gen), (kHalfPi - 0.05) * u(gen), kPi * u(gen)});
    for (auto const& o : kOrders) {
        for (auto const& c : cases) {
            SCOPED_TRACE(::testing::Message() << orderName(o) << " " << c[0] << " " << c[1] << " " << c[2]);
            Quaternion q = Quaternion::fromEuler(o, c.data());
            // The unqualified fromEuler is the reference product defined above. isApprox makes the
            // sign agree too, not just the rotation.
            EXPECT_TRUE(q.isApprox(fromEuler(o, c.data()), 4 * eps)) << q;
            EXPECT_NEAR(q.len(), 1.0, 4 * eps);
            Mat3x3 R = vexo::eulerMatrix(o, c.data());
            EXPECT_LE(max_abs_diff(R, eulerR(o, c.data())), 4 * eps);
            EXPECT_LE(max_abs_diff(R, matOf(q)), 8 * eps);
            double a[3];
            q.toEuler(o, a);
            for (int k = 0; k < 3; k++) EXPECT_NEAR(a[k], c[k], 16 * eps) << "angle " << k;
        }
    }
    // Past the middle angle's range the rotation, not the triple, comes back.
    for (auto const& o : kOrders) {
        // The middle angle 2.0 lies beyond pi/2. The same rotation has the middle angle pi - 2.0 =
        // 1.1416 with both outer angles shifted by pi, about (-2.842, 1.142, 2.542).
        double c[3] = {0.3, 2.0, -0.6}, a[3];
        Quaternion q = Quaternion::fromEuler(o, c);
        q.toEuler(o, a);
        EXPECT_LE(max_abs_diff(vexo::eulerMatrix(o, a), vexo::eulerMatrix(o, c)), 8 * eps) << orderName(o);
    }
}

TEST(QuaternionEuler, FromEulerAndEulerMatrixRejectNonPermutations) {
    const char bad[][3] = {{0, 0, 1}, {0, 1, 3}, {'x', 'y', 'z'}, {char(-1), 0, 1}};
    // Ordinary finite angles, so the order is the only possible reason for the exception.
    double a[3] = {0.1, 0.2, 0.3};
    for (auto const& o : bad) {
        EXPECT_THROW(Quaternion::fromEuler(o, a), std::invalid_argument);
        EXPECT_THROW(vexo::eulerMatrix(o, a), std::invalid_argument);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The whole double range

namespace {

const double kMax = std::numeric_limits<double>::max();

// Multiplies by 2^e. This is exact as long as no component overflows or becomes subnormal, so a
// difference in the results then comes from the function under test and not from the scaling.
Quaternion scaled(Quaternion const& q, int e) {
    return Quaternion(std::ldexp(q.s, e),
                      Vec3<double>(std::ldexp(q.v.x, e), std::ldexp(q.v.y, e), std::ldexp(q.v.z, e)));
}

// Overload for vectors. It returns a plain bool, so unlike the quaternion version a failure does
// not list the values.
bool sameBits(Vec3<double> const& a, Vec3<double> const& b) {
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

}  // namespace

// exp stays of unit length on both sides of |r| = 1e150, where it turns to
// the scaled axis, and where |r|^2 overflows; along an axis the half angle
// is then r/2 exactly, so the bits are known.
TEST(QuaternionRange, ExpOnBothSidesOfTheSquaredLengthOverflow) {
    // The first two values bracket the switch at 1e150, the next two the square root of the
    // largest double, about 1.34e154. For (t, -t, t) at kMax even the length itself, 1.73 t, is
    // beyond the range.
    for (double t : {0.9e150, 1.1e150, 1.3e154, 1.35e154, 1e200, 1e308, kMax}) {
        for (auto const& r : {Vec3<double>(t, 0, 0), Vec3<double>(0, -t, 0), Vec3<double>(t, -t, t),
                              Vec3<double>(t, t * 0.25, -t * 0.5)}) {
            SCOPED_TRACE(::testing::Message() << "r " << std::string(r));
            Quaternion q = Quaternion::exp(r);
            EXPECT_NEAR(q.len(), 1.0, 2 * eps);
            // The vector part is parallel to r.
            double big = std::max(std::max(std::fabs(r.x), std::fabs(r.y)), std::fabs(r.z));
            // Divided by its largest component, so the cross product below works with numbers of
            // at most 1 and cannot overflow. For parallel vectors it is zero.
            Vec3<double> n(r.x / big, r.y / big, r.z / big);
            EXPECT_LE((q.v ^ n).len(), 4 * eps);
        }
        SCOPED_TRACE(t);
        Quaternion qx = Quaternion::exp(Vec3<double>(t, 0, 0));
        if (t > 1e150) {  // the scaled path
            // Halving a double of this size is exact, so both sides take the cosine and sine of
            // the same argument and can be compared without a tolerance.
            EXPECT_EQ(qx.s, std::cos(t / 2));
            EXPECT_EQ(qx.v.x, std::sin(t / 2));
        }
        EXPECT_EQ(qx.v.y, 0.0);
    }
}

// log is scale-free: outside [2^-450, 2^450] q is rescaled by a power of two
// first, which gives the bits of the unit q; inside, the bits are those of
// the scaled components to rounding.
TEST(QuaternionRange, LogIsIndependentOfTheLength) {
    for (auto const& q : sampleQuaternions()) {
        Vec3<double> ref = q.log();
        // The exponents start one step outside the band, where q is rescaled first and must give
        // the bits of the unscaled logarithm.
        for (int e : {-1000, -600, -451, 451, 600, 1000}) {
            SCOPED_TRACE(::testing::Message() << "2^" << e << " q = " << q);
            EXPECT_TRUE(sameBits(scaled(q, e).log(), ref));
        }
        // One step inside the band the scaled components are used as they are, so only agreement
        // to rounding is asked for.
        for (int e : {-449, 449}) {
            SCOPED_TRACE(::testing::Message() << "2^" << e << " q = " << q);
            Vec3<double> r = scaled(q, e).log();
            for (int i = 0; i < 3; i++) EXPECT_NEAR(r.data[i], ref.data[i], 4 * eps);
        }
    }
    // The smallest positive double. Its square is 0, so a length computed without rescaling would
    // vanish.
    const double dmin = std::numeric_limits<double>::denorm_min();
    struct Case {
        // The input, with components at the ends of the range.
        Quaternion q;
        // The expected rotation vector.
        Vec3<double> r;
    };
    // For four equal components the vector part is sqrt(3) times the scalar, so the half angle is
    // atan(sqrt(3)). The angle 2 pi/3 is spread over three equal components of about 1.2092 each.
    const double third = 2 * std::atan(std::sqrt(3.0)) / std::sqrt(3.0);
    for (auto const& c :
         {Case{Quaternion(1e200, Vec3<double>(1e200, 0, 0)), Vec3<double>(kHalfPi, 0, 0)},
          Case{Quaternion(1e-200, Vec3<double>(0, 1e-200, 0)), Vec3<double>(0, kHalfPi, 0)},
          Case{Quaternion(dmin, Vec3<double>(0, 0, dmin)), Vec3<double>(0, 0, kHalfPi)},
          Case{Quaternion(3 * dmin, Vec3<double>(4 * dmin, 0, 0)),
               Vec3<double>(2 * std::atan(4.0 / 3.0), 0, 0)},
          Case{Quaternion(kMax, Vec3<double>(kMax, kMax, kMax)), Vec3<double>(third, third, third)},
          Case{Quaternion(0, Vec3<double>(-kMax, 0, 0)), Vec3<double>(-kPi, 0, 0)},
          Case{Quaternion(-kMax, Vec3<double>(0, 0, 1e-300)), Vec3<double>(0, 0, -2e-300 / kMax)}}) {
        SCOPED_TRACE(::testing::Message() << "q = " << c.q);
        Vec3<double> r = c.q.log();
        // The tolerance is relative, so a component expected to be 0 must be exactly 0. This holds
        // for the last case as well, where 2e-300 / kMax underflows to zero.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(r.data[i], c.r.data[i], 4 * eps * std::fabs(c.r.data[i]));
    }
}

// toEuler's angles depend on the direction of q alone for |q| from 2^-450
// to 2^511: a power-of-two scaling there changes no bit.  Past 2^511 the
// squared lengths overflow and the result is no longer q's.
TEST(QuaternionRange, ToEulerIsIndependentOfTheLengthWithinItsRange) {
    std::vector<Quaternion> qs = sampleQuaternions();
    qs.push_back(unit_quaternion(0.5, 0.5, 0.5 + 1e-9, 0.5));  // beside lock
    // With four equal components the middle sine is 1 for the three reversed orders. In the cyclic
    // ones the same q has the middle sine 0, so it is far from lock there.
    qs.push_back(unit_quaternion(0.5, 0.5, 0.5, 0.5));         // at lock
    for (auto const& q : qs)
        for (auto const& o : kOrders) {
            double ref[3], a[3];
            q.toEuler(o, ref);
            // Both ends are tried, with 510 just short of the upper limit, so the squared lengths
            // stay finite.
            for (int e : {-450, -200, 200, 510}) {
                SCOPED_TRACE(::testing::Message() << "2^" << e << " q = " << q << " order " << int(o[0])
                                                  << int(o[1]) << int(o[2]));
                scaled(q, e).toEuler(o, a);
                for (int i = 0; i < 3; i++) EXPECT_TRUE(same_bits(a[i], ref[i])) << a[i] << " vs " << ref[i];
            }
        }
    // Already of unit length: 0.49 + 0.01 + 0.49 + 0.01 = 1. For x, y, z the middle sine is 0.96,
    // an angle of about 1.287.
    Quaternion q = unit_quaternion(0.7, 0.1, 0.7, 0.1);
    double ref[3], a[3];
    q.toEuler(kOrders[0], ref);
    scaled(q, 512).toEuler(kOrders[0], a);
    // Pins down where the range ends: 2^512 squared is 2^1024, past the largest double, and the
    // middle angle is visibly off. If toEuler is changed to rescale its input, this expectation
    // has to change with it.
    EXPECT_GT(std::fabs(a[1] - ref[1]), 0.1);
}
