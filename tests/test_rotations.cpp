// Rotation conversions on Matrix: rotation vectors both ways (through pi),
// Euler angles for Rx Ry Rz and Rz Rx Ry both ways, at, beside and away from
// lock (SciPy's degenerate cases included), and the shapes they refuse.
#include <vexo/matrix.h>
#include <vexo/lie.h>
#include <vexo/quaternion.h>

#include <array>
#include <cmath>
#include <random>
#include <limits>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Matrix;
using vexo::Quaternion;
using vexo::Vec3;

using namespace vexo_test;

namespace {

// Builds the right-handed turn by t about axis 0, 1 or 2 (x, y, z) straight from cos and sin, so
// the expected matrices do not depend on the conversions under test. Another axis number would
// index past the table.
Matrix rot(int axis, double t) {
    double c = std::cos(t), s = std::sin(t);
    double R[3][9] = {
        {1, 0, 0, 0, c, -s, 0, s, c}, {c, 0, s, 0, 1, 0, -s, 0, c}, {c, -s, 0, s, c, 0, 0, 0, 1}};
    Matrix m(3, 3);
    // The table and the single index of Matrix both run row by row: for axis 1, k = 2 holds s,
    // which is element (0,2), the one the lock tests look at.
    for (int k = 0; k < 9; k++) m[k] = R[axis][k];
    return m;
}
Matrix Rx(double t) { return rot(0, t); }
Matrix Ry(double t) { return rot(1, t); }
Matrix Rz(double t) { return rot(2, t); }

// The shape checks come first because the loop indexes b by a's size. A failed ASSERT leaves only
// this helper, so the calling test goes on. With tol 0 the elements must compare equal.
void expectNear(Matrix const& a, Matrix const& b, double tol) {
    ASSERT_EQ(a.m, b.m);
    ASSERT_EQ(a.n, b.n);
    for (int k = 0; k < a.m * a.n; k++) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

// Matrix of a rotation vector through its quaternion: an independent formula.
Matrix viaQuaternion(double x, double y, double z) {
    // The quaternion's vector part is the unit axis times sin(th/2), hence the factor
    // sin(th/2)/th. For th = pi it is 1/pi; for th = 0 it would be 0/0, so its limit 0.5 is used.
    double th = std::sqrt(x * x + y * y + z * z), s = th > 0 ? std::sin(th / 2) / th : 0.5;
    Mat3x3 R;
    Quaternion(std::cos(th / 2), Vec3<double>(x * s, y * s, z * s)).getMatrix(R);
    Matrix m(3, 3);
    for (int k = 0; k < 9; k++) m[k] = R.data[k];
    return m;
}

// Rotation vectors of every size up to pi, on a spread of directions.
std::vector<Matrix> sampleRods() {
    std::vector<Matrix> rs;
    // Twelve lengths on nine directions give 108 vectors. Pi itself is left out: there r and -r
    // are the same rotation, so a round trip cannot tell which of them went in.
    double lens[] = {1e-9, 1e-3,       0.5,        1.5,        2.5,        3.0,
                     3.1,  kPi - 1e-3, kPi - 1e-4, kPi - 1e-6, kPi - 1e-9, kPi - 1e-12};
    for (int k = 0; k < 9; k++) {
        Vec3<double> a(std::sin(1.7 * k + 0.3), std::cos(2.3 * k), std::sin(0.9 * k - 1));
        if (k == 7) a = Vec3<double>(0, 0, -1);
        if (k == 8) a = Vec3<double>(1, 1e-3, 0);
        // Normalizing after the replacements for 7 and 8 makes l the length of the vector, and so
        // the angle of the rotation.
        a.normalize();
        for (double l : lens) rs.push_back(column({a.x * l, a.y * l, a.z * l}));
    }
    return rs;
}

TEST(Rod2Matrix, KnownMatrices) {
    expectNear(column({0, 0, kHalfPi}).rod2matrix(), Rz(kHalfPi), 2 * eps);
    // Even 1e-15 must give the exact identity, though its true matrix has off-diagonal terms of up
    // to 1e-15. The samples of length 1e-9 further down are held to 16 eps, about 4e-15, so there
    // such terms may not be dropped.
    for (auto const& r : {column({0, 0, 0}), column({1e-15, 0, 0})}) {
        Matrix R = r.rod2matrix();
        for (int k = 0; k < 9; k++) EXPECT_EQ(R[k], k % 4 == 0 ? 1.0 : 0.0);
    }
    for (auto const& r : sampleRods()) expectNear(r.rod2matrix(), viaQuaternion(r[0], r[1], r[2]), 16 * eps);
}

TEST(Rod2Matrix, ShapesReadOnlyColumnZero) {
    Matrix wide(4, 2);
    wide.setAll(99);
    wide(0, 0) = 0.3;
    wide(1, 0) = -0.2;
    wide(2, 0) = 0.9;
    expectNear(wide.rod2matrix(), column({0.3, -0.2, 0.9}).rod2matrix(), 0);
    // Too few rows or no column: nothing to read, a silent 0x0 result.
    testing::internal::CaptureStdout();
    // The 1x3 matrix has three elements but only one row: what counts is the number of rows and
    // columns, not of elements.
    for (auto const& small : {Matrix(2, 1), Matrix(0, 0), Matrix(3, 0), Matrix(1, 3)}) {
        Matrix R = small.rod2matrix();
        EXPECT_EQ(R.m, 0);
        EXPECT_EQ(R.n, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Matrix2Rod, RoundTripsUpToPi) {
    // Below s = 1e-4 the axis comes from the symmetric part; the worst case
    // elsewhere is ~eps/s = 2e-12, far inside 1e-9.
    for (auto const& r : sampleRods()) {
        // At pi - 1e-12 the sine is still 1e-12, far above rounding near 2e-16, so the sign of the
        // axis can be recovered. Returning -r there would miss r by about 2 pi in length.
        Matrix back = r.rod2matrix().matrix2rod();
        expectNear(back, r, 1e-9);
    }
    // Exactly pi: r or -r.
    Vec3<double> axes[] = {Vec3<double>(1, 0, 0), Vec3<double>(0, 1, 0), Vec3<double>(0, 0, 1),
                           Vec3<double>(0.36, -0.48, 0.8), Vec3<double>(-0.6, 0, 0.8)};
    for (auto const& a : axes) {
        Matrix r = column({a.x * kPi, a.y * kPi, a.z * kPi});
        Matrix back = r.rod2matrix().matrix2rod();
        // dp and dm are the largest errors against r and -r taken as whole vectors, so mixed signs
        // fail: for the axis (0.36, -0.48, 0.8), a result with +0.48 has dp = 0.96 pi and dm = 1.6
        // pi.
        double dp = 0, dm = 0;
        for (int k = 0; k < 3; k++) {
            // Needed besides the bound below: std::max(dp, NaN) returns dp, so a NaN element would
            // leave both maxima untouched and go unnoticed.
            EXPECT_TRUE(std::isfinite(back[k]));
            dp = std::max(dp, std::fabs(back[k] - r[k]));
            dm = std::max(dm, std::fabs(back[k] + r[k]));
        }
        EXPECT_LT(std::min(dp, dm), 1e-9) << std::string(a);
    }
}

TEST(Matrix2Rod, IdentityAndWrongShape) {
    Matrix z = Matrix::eye(3).matrix2rod();
    ASSERT_EQ(z.m, 3);
    ASSERT_EQ(z.n, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(z[k], 0.0);
    // Both calls run under one capture, so the exact text compared afterwards shows that
    // matrix2rod prints its line and rot2xyz prints nothing.
    testing::internal::CaptureStdout();
    Matrix bad = Matrix::eye(2).matrix2rod();
    Matrix silent = Matrix::eye(4).rot2xyz();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error in matrix2rod\n");
    EXPECT_EQ(bad.m, 0);
    EXPECT_EQ(bad.n, 0);
    EXPECT_EQ(silent.m, 0);
    EXPECT_EQ(silent.n, 0);
}

TEST(Rot2xyz, RegularAndSingular) {
    expectNear((Rx(0.1) * Ry(0.2) * Rz(0.3)).rot2xyz(), column({0.1, 0.2, 0.3}), 4 * eps);
    Matrix id = Matrix::eye(3).rot2xyz();
    for (int k = 0; k < 3; k++) EXPECT_EQ(id[k], 0.0);

    // Element (0,2) is exactly +-1: the turn about z goes into a.
    Matrix up = Rx(0.4) * Ry(kHalfPi) * Rz(0.1);
    ASSERT_EQ(up(0, 2), 1.0);
    // At a middle angle of pi/2 the matrix depends only on the sum of the outer angles, 0.4 + 0.1
    // = 0.5. The convention is to return it as the first angle and 0 as the last.
    expectNear(up.rot2xyz(), column({0.5, kHalfPi, 0}), 4 * eps);
    Matrix down = Rx(0.4) * Ry(-kHalfPi) * Rz(0.1);
    ASSERT_EQ(down(0, 2), -1.0);
    Matrix a = down.rot2xyz();
    // At -pi/2 the outer turns work against each other, so their difference is what remains: 0.4 -
    // 0.1 = 0.3.
    expectNear(a, column({0.3, -kHalfPi, 0}), 4 * eps);
    expectNear(Rx(a[0]) * Ry(a[1]) * Rz(a[2]), down, 4 * eps);

    // Rounding past 1 is clamped onto the singular branch instead of NaN.
    Matrix past = up.copy();
    past(0, 2) = 1.0000000000000002;
    Matrix p = past.rot2xyz();
    // On this branch elements (1,0) and (1,1) are the sine and cosine of the combined outer turn,
    // which atan2 turns back into one angle.
    EXPECT_EQ(p[0], std::atan2(past(1, 0), past(1, 1)));
    EXPECT_EQ(p[1], kHalfPi);
    EXPECT_EQ(p[2], 0.0);
}

TEST(Rot2xyz, RebuildsSampleRotations) {
    for (auto const& r : sampleRods()) {
        Matrix R = r.rod2matrix();
        Matrix a = R.rot2xyz();
        expectNear(Rx(a[0]) * Ry(a[1]) * Rz(a[2]), R, 64 * eps);
    }
}

TEST(Rot2zxy, RegularAndSingular) {
    expectNear((Rz(0.3) * Rx(0.1) * Ry(0.2)).rot2zxy(), column({0.3, 0.1, 0.2}), 4 * eps);
    Matrix id = Matrix::eye(3).rot2zxy();
    for (int k = 0; k < 3; k++) EXPECT_EQ(id[k], 0.0);
    // Rx(pi/2): R(2,2) ~ 6e-17, R(2,0) = 0, the singular case.
    expectNear(Rx(kHalfPi).rot2zxy(), column({0, kHalfPi, 0}), 0);
    // Ry(pi/2): R(2,0) = -1, the regular case.
    expectNear(Ry(kHalfPi).rot2zxy(), column({0, 0, kHalfPi}), 2 * eps);
    // Singular with a turn about z as well: rebuilt exactly enough.
    Matrix s = Rz(0.7) * Rx(kHalfPi) * Ry(0.2);
    Matrix g = s.rot2zxy();
    expectNear(Rz(g[0]) * Rx(g[1]) * Ry(g[2]), s, 8 * eps);
}

TEST(Rot2zxy, RebuildsSampleRotationsAndReadsTheTopLeftBlock) {
    for (auto const& r : sampleRods()) {
        Matrix R = r.rod2matrix();
        Matrix g = R.rot2zxy();
        expectNear(Rz(g[0]) * Rx(g[1]) * Ry(g[2]), R, 64 * eps);
    }
    // Five columns give a different stride from a 3x3: index 3 is element (0,3), a 7, and not
    // (1,0). Code that takes the first nine elements in a row would fail here.
    Matrix big(4, 5);
    big.setAll(7);
    Matrix R = Rz(0.3) * Rx(0.1) * Ry(0.2);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) big(i, j) = R(i, j);
    expectNear(big.rot2zxy(), R.rot2zxy(), 0);
    testing::internal::CaptureStdout();
    for (auto const& small : {Matrix(2, 3), Matrix(3, 2), Matrix(0, 0)}) {
        Matrix r = small.rot2zxy();
        EXPECT_EQ(r.m, 0);
        EXPECT_EQ(r.n, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// Euler angles at and around gimbal lock: the rotation rebuilt from the angles
// is the input's to 1e-14 in every element.

// Both sides of lock by {0, 1e-12, 1e-9, 1e-7, 1e-5}, and both sides of the
// band in which the whole turn goes into the first angle (cos of the middle
// angle at most 1e-15); at 3e-14 a band a hundred times wider would show.
const double kLockOffsets[] = {0,      5e-16, -5e-16, 2e-15, -2e-15, 3e-14, -3e-14, 1e-12,
                               -1e-12, 1e-9,  -1e-9,  1e-7,  -1e-7,  1e-5,  -1e-5};

TEST(Rot2xyz, RebuildsAtAndAroundLock) {
    for (double mid : {kHalfPi, -kHalfPi}) {
        // mid + d can pass pi/2 while the returned middle angle may not, and the same rotation
        // then has other angles, such as (alpha + pi, pi - b, gamma + pi) for a middle angle b. So
        // rotations and ranges are compared, not the input angles.
        for (double d : kLockOffsets) {
            for (double alpha : {0.4, -2.9, 3.1}) {
                for (double gamma : {0.0, 0.7, -1.3}) {
                    Matrix R = Rx(alpha) * Ry(mid + d) * Rz(gamma);
                    Matrix a = R.rot2xyz();
                    SCOPED_TRACE(::testing::Message()
                                 << "mid " << mid << " + " << d << ", alpha " << alpha << ", gamma " << gamma
                                 << " -> " << a[0] << " " << a[1] << " " << a[2]);
                    // The combined turn has to be wrapped: at mid = pi/2 and d = 0, alpha 3.1 and
                    // gamma 0.7 add up to 3.8, which must come back as 3.8 - 2 pi, about -2.48.
                    EXPECT_LE(std::fabs(a[0]), kPi);
                    EXPECT_LE(std::fabs(a[1]), kHalfPi);
                    EXPECT_LE(std::fabs(a[2]), kPi);
                    EXPECT_LE(max_abs_diff(Rx(a[0]) * Ry(a[1]) * Rz(a[2]), R), 1e-14);
                    if (d == 0) {
                        EXPECT_EQ(a[1], mid);
                        EXPECT_EQ(a[2], 0.0);
                    }
                }
            }
        }
    }
}

TEST(Rot2zxy, RebuildsAtAndAroundLock) {
    for (double mid : {kHalfPi, -kHalfPi}) {
        for (double d : kLockOffsets) {
            // In this order the matrix at lock depends on gamma + beta for mid = pi/2 and on gamma
            // - beta for -pi/2. With -2.9 and -1.3 that is -4.2, wrapped to about 2.08, or -1.6.
            for (double gamma : {0.4, -2.9, 3.1}) {
                for (double beta : {0.0, 0.7, -1.3}) {
                    Matrix R = Rz(gamma) * Rx(mid + d) * Ry(beta);
                    Matrix g = R.rot2zxy();
                    SCOPED_TRACE(::testing::Message()
                                 << "mid " << mid << " + " << d << ", gamma " << gamma << ", beta " << beta
                                 << " -> " << g[0] << " " << g[1] << " " << g[2]);
                    EXPECT_LE(std::fabs(g[0]), kPi);
                    EXPECT_LE(std::fabs(g[1]), kHalfPi);
                    EXPECT_LE(std::fabs(g[2]), kPi);
                    EXPECT_LE(max_abs_diff(Rz(g[0]) * Rx(g[1]) * Ry(g[2]), R), 1e-14);
                    if (d == 0) {
                        EXPECT_NEAR(g[1], mid, 2 * eps);
                        EXPECT_EQ(g[2], 0.0);
                    }
                }
            }
        }
    }
}

// SciPy 1.10 from_euler(order, angles).as_matrix() for its degenerate cases;
// its upper-case orders turn about the moving axes: "XYZ" is Rx Ry Rz.
struct SciPyMatrix {
    // The letters name the axes in product order and the angles follow the same order. The test
    // reads only the first letter, to choose between the two conversions.
    const char* order;
    double angles[3];
    double R[9];
};
// Both orders get the same five angle triples, each with a middle angle of pi/2 or -pi/2. The
// matrices are listed row by row and keep their rounding noise, for example 1.7e-16 in place of 0
// and 0.9999999999999998 in place of 1.
const SciPyMatrix kSciPyMatrices[] = {
    {"XYZ",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {1.6653345369377348e-16, 0.0, 0.9999999999999998, 0.9848077530122078, 0.1736481776669303,
      -1.6653345369377348e-16, -0.1736481776669303, 0.9848077530122079, 5.551115123125783e-17}},
    {"XYZ",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {1.6653345369377348e-16, -5.551115123125783e-17, -0.9999999999999999, -0.25881904510252074,
      0.9659258262890682, -5.551115123125783e-17, 0.9659258262890681, 0.25881904510252074,
      1.6653345369377348e-16}},
    {"XYZ",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {1.1102230246251565e-16, -5.551115123125783e-17, 1.0, 0.8660254037844386, 0.5, -5.551115123125783e-17,
      -0.5, 0.8660254037844386, 1.6653345369377348e-16}},
    {"XYZ",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {1.6653345369377348e-16, -4.163336342344337e-17, -0.9999999999999998, -0.17364817766693041,
      0.9848077530122079, -6.938893903907228e-17, 0.9848077530122079, 0.17364817766693041,
      1.6653345369377348e-16}},
    {"XYZ",
     {0.7, -1.5707963267948966, -0.4},
     {1.6653345369377348e-16, 5.551115123125783e-17, -0.9999999999999999, -0.8912073600614352,
      0.4535961214255773, -5.551115123125783e-17, 0.45359612142557737, 0.8912073600614352,
      1.6653345369377348e-16}},
    {"ZXY",
     {0.7853981633974483, 1.5707963267948966, 0.6108652381980153},
     {0.1736481776669303, -1.6653345369377348e-16, 0.9848077530122078, 0.9848077530122079,
      5.551115123125783e-17, -0.1736481776669303, 0.0, 0.9999999999999998, 1.6653345369377348e-16}},
    {"ZXY",
     {0.6108652381980153, -1.5707963267948966, 0.3490658503988659},
     {0.9659258262890682, -5.551115123125783e-17, -0.25881904510252074, 0.25881904510252074,
      1.6653345369377348e-16, 0.9659258262890681, -5.551115123125783e-17, -0.9999999999999999,
      1.6653345369377348e-16}},
    {"ZXY",
     {0.6108652381980153, 1.5707963267948966, 0.4363323129985824},
     {0.5, -5.551115123125783e-17, 0.8660254037844386, 0.8660254037844386, 1.1102230246251565e-16, -0.5,
      -5.551115123125783e-17, 1.0, 1.6653345369377348e-16}},
    {"ZXY",
     {0.4363323129985824, -1.5707963267948966, 0.2617993877991494},
     {0.9848077530122079, -6.938893903907228e-17, -0.17364817766693041, 0.17364817766693041,
      1.6653345369377348e-16, 0.9848077530122079, -4.163336342344337e-17, -0.9999999999999998,
      1.6653345369377348e-16}},
    {"ZXY",
     {0.7, -1.5707963267948966, -0.4},
     {0.4535961214255773, -5.551115123125783e-17, -0.8912073600614352, 0.8912073600614352,
      1.6653345369377348e-16, 0.45359612142557737, 5.551115123125783e-17, -0.9999999999999999,
      1.6653345369377348e-16}},
};

TEST(EulerMatrix, SciPyDegenerateCases) {
    for (auto const& c : kSciPyMatrices) {
        Matrix R(3, 3);
        for (int k = 0; k < 9; k++) R[k] = c.R[k];
        bool xyz = c.order[0] == 'X';
        Matrix a = xyz ? R.rot2xyz() : R.rot2zxy();
        SCOPED_TRACE(::testing::Message() << c.order << " " << c.angles[0] << " " << c.angles[1] << " "
                                          << c.angles[2] << " -> " << a[0] << " " << a[1] << " " << a[2]);
        Matrix back = xyz ? Rx(a[0]) * Ry(a[1]) * Rz(a[2]) : Rz(a[0]) * Rx(a[1]) * Ry(a[2]);
        Matrix theirs = xyz ? Rx(c.angles[0]) * Ry(c.angles[1]) * Rz(c.angles[2])
                            : Rz(c.angles[0]) * Rx(c.angles[1]) * Ry(c.angles[2]);
        EXPECT_LE(max_abs_diff(back, R), 1e-14);
        EXPECT_LE(max_abs_diff(back, theirs), 1e-14);
        // asin(0.9999999999999998) falls about 2e-8 short of pi/2, so asin alone cannot meet this
        // bound. Lock has to be recognised in spite of the noise in the matrix.
        EXPECT_NEAR(a[1], c.angles[1], 2 * eps);
        EXPECT_EQ(a[2], 0.0);
    }
}

TEST(Rot2xyz, AwayFromLockTheAnglesAreUnchanged) {
    // The first formulas: b = asin(R02), a and c from atan2 of one row or
    // column each.
    int compared = 0;
    for (auto const& r : sampleRods()) {
        Matrix R = r.rod2matrix();
        // Close to lock asin magnifies rounding and cos b tends to 0. Up to 0.9, cos b stays above
        // 0.43 and the slope of asin below 2.3, so a tolerance of a few eps is fair.
        if (std::fabs(R(0, 2)) > 0.9) continue;
        compared++;
        Matrix a = R.rot2xyz();
        // R(1,2) and R(2,2) are -sin a cos b and cos a cos b. Since cos b is positive here, it
        // cancels inside atan2; the last angle works the same way along row 0.
        double f[3] = {std::atan2(-R(1, 2), R(2, 2)), std::asin(R(0, 2)), std::atan2(-R(0, 1), R(0, 0))};
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(a[c], f[c], 8 * eps * std::max(1.0, std::fabs(f[c])))
                << std::string(Vec3<double>(r[0], r[1], r[2])) << " angle " << c;
    }
    // Keeps the test from passing with nearly everything skipped: more than 50 of the 108 samples
    // must get past the filter.
    EXPECT_GT(compared, 50);
}

TEST(EulerMatrix, Xyz2rotAndZxy2rotInvertRot2xyzAndRot2zxy) {
    std::mt19937 gen(29);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The third case puts the outer angles 1e-12 from the jump of atan2 at pi and -pi, where a
    // larger error in the wrong direction would change the sign and miss by 2 pi.
    std::vector<std::array<double, 3>> cases = {{0, 0, 0},
                                                {0.1, 0.2, 0.3},
                                                {kPi - 1e-12, 0.5, -kPi + 1e-12},
                                                {1e-12, -1e-12, 1e-4},
                                                {-3.0, 1.4, 3.0}};
    // The middle angle stays 0.05 short of lock, so the three angles are unique and can be
    // compared directly. The braces fix the order of the draws from left to right.
    for (int n = 0; n < 60; n++) cases.push_back({kPi * u(gen), (kHalfPi - 0.05) * u(gen), kPi * u(gen)});
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        Matrix ang = column({c[0], c[1], c[2]});
        Matrix R = ang.xyz2rot(), G = ang.zxy2rot();
        ASSERT_EQ(R.m, 3);
        ASSERT_EQ(R.n, 3);
        EXPECT_LE(max_abs_diff(R, Rx(c[0]) * Ry(c[1]) * Rz(c[2])), 4 * eps);
        EXPECT_LE(max_abs_diff(G, Rz(c[0]) * Rx(c[1]) * Ry(c[2])), 4 * eps);
        expectNear(R.rot2xyz(), ang, 16 * eps);
        expectNear(G.rot2zxy(), ang, 16 * eps);
    }
    // Rows 0 to 2 of column 0 are read; less than that gives 0x0.
    Matrix wide(4, 2);
    wide.setAll(9);
    wide(0, 0) = 0.1;
    wide(1, 0) = 0.2;
    wide(2, 0) = 0.3;
    // The last row and the second column still hold 9, so a stray read would change the result.
    EXPECT_TRUE(same_bits(wide.xyz2rot(), column({0.1, 0.2, 0.3}).xyz2rot()));
    EXPECT_TRUE(same_bits(wide.zxy2rot(), column({0.1, 0.2, 0.3}).zxy2rot()));
    for (auto const& small : {Matrix(2, 1), Matrix(0, 0), Matrix(3, 0), Matrix(1, 3)}) {
        EXPECT_EQ(small.xyz2rot().m, 0);
        EXPECT_EQ(small.zxy2rot().n, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// NaN input.  A NaN in an element a conversion reads makes NaN every angle
// that depends on it: no threshold test lets it pass for lock or for a small
// angle.  Each row: the element set to NaN and which outputs must be NaN
// (the others keep their value).

namespace {

struct NanCase {
    int element;  // row-major index into R
    bool nan[3];  // which of the three outputs are NaN
};

void expectNanPattern(Matrix const& R, Matrix (Matrix::*conv)() const, std::vector<NanCase> const& cases) {
    Matrix clean = (R.*conv)();
    for (auto const& c : cases) {
        Matrix P = R.copy();
        P[c.element] = std::numeric_limits<double>::quiet_NaN();
        Matrix a = (P.*conv)();
        ASSERT_EQ(a.m, 3);
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(::testing::Message() << "NaN at " << c.element << ", output " << k << " = " << a[k]);
            if (c.nan[k])
                EXPECT_TRUE(std::isnan(a[k]));
            else
                EXPECT_TRUE(same_bits(a[k], clean[k]));
        }
    }
}

}  // namespace

TEST(NanInput, Rot2xyzInGeneralPositionAndAtLock) {
    // (a, b, c): c and cos b come from row 0; a from rows 1 and 2 turned by c.
    Matrix R = Rx(0.4) * Ry(0.3) * Rz(0.2);
    expectNanPattern(R, &Matrix::rot2xyz,
                     {{0, {true, true, true}},
                      {1, {true, true, true}},
                      {3, {true, false, false}},
                      {4, {true, false, false}},
                      {5, {false, false, false}},
                      {6, {true, false, false}},
                      {7, {true, false, false}},
                      {8, {false, false, false}}});
    // At lock a NaN R00 or R01 makes cos b NaN, which must not read as lock.
    Matrix L = Rx(0.4) * Ry(kHalfPi) * Rz(0.1);
    ASSERT_EQ(L(0, 2), 1.0);
    expectNanPattern(L, &Matrix::rot2xyz,
                     {{0, {true, true, true}},
                      {1, {true, true, true}},
                      {3, {true, false, false}},
                      {4, {true, false, false}},
                      {6, {false, false, false}},
                      {8, {false, false, false}}});
    // A NaN R02 gives (atan2(R10, R11), NaN, 0), for both positions.
    for (Matrix const& M : {R, L}) {
        Matrix P = M.copy();
        P(0, 2) = std::numeric_limits<double>::quiet_NaN();
        Matrix a = P.rot2xyz();
        EXPECT_EQ(a[0], std::atan2(P(1, 0), P(1, 1)));
        EXPECT_TRUE(std::isnan(a[1])) << a[1];
        EXPECT_EQ(a[2], 0.0);
    }
}

TEST(NanInput, Rot2zxyInGeneralPositionAndAtLock) {
    // (g, a, b): b from R20, R22; a from R21 and b; g from rows 0 and 1 and b.
    Matrix R = Rz(0.3) * Rx(0.1) * Ry(0.2);
    expectNanPattern(R, &Matrix::rot2zxy,
                     {{6, {true, true, true}},
                      {8, {true, true, true}},
                      {7, {false, true, false}},
                      {0, {true, false, false}},
                      {2, {true, false, false}},
                      {3, {true, false, false}},
                      {5, {true, false, false}},
                      {1, {false, false, false}},
                      {4, {false, false, false}}});
    // At lock (R20 = 0, R22 ~ 6e-17) a NaN in either must not read as lock.
    Matrix L = Rx(kHalfPi);
    expectNanPattern(L, &Matrix::rot2zxy,
                     {{6, {true, true, true}},
                      {8, {true, true, true}},
                      {7, {false, true, false}},
                      {0, {true, false, false}},
                      {3, {true, false, false}}});
}

TEST(NanInput, RotationVectorsBothWays) {
    // matrix2rod reads all nine elements: in general position, beside the
    // identity and beside a half turn (its symmetric-part branch).
    for (double t : {1.0, 1e-9, kPi - 1e-6}) {
        Matrix R = column({0.48 * t, 0.6 * t, -0.64 * t}).rod2matrix();
        std::vector<NanCase> cases;
        for (int e = 0; e < 9; e++) cases.push_back({e, {true, true, true}});
        SCOPED_TRACE(t);
        expectNanPattern(R, &Matrix::matrix2rod, cases);
    }
    for (int k = 0; k < 3; k++) {
        Matrix r = column({0.1, 0.2, 0.3});
        r[k] = std::numeric_limits<double>::quiet_NaN();
        Matrix R = r.rod2matrix();
        for (int e = 0; e < 9; e++) EXPECT_TRUE(std::isnan(R[e])) << k << " " << e;
    }
}

TEST(NanInput, QuaternionAndLieMaps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Quaternion q = Quaternion::exp(Vec3<double>(0.3, -0.2, 0.5));
    Quaternion lock(0.5, Vec3<double>(0.5, 0.5, 0.5));
    for (int c = 0; c < 4; c++)
        for (Quaternion const& base : {q, lock, Quaternion()}) {
            Quaternion p = base;
            (c == 0 ? p.s : p.v.data[c - 1]) = nan;
            SCOPED_TRACE(::testing::Message() << "component " << c << " of " << base);
            for (char i = 0; i < 3; i++) {
                const char order[3] = {i, char((i + 1) % 3), char((i + 2) % 3)};
                double a[3];
                p.toEuler(order, a);
                for (double x : a) EXPECT_TRUE(std::isnan(x)) << x;
            }
            Vec3<double> r = p.log();
            for (double x : r.data) EXPECT_TRUE(std::isnan(x)) << x;
        }
    for (int c = 0; c < 3; c++)
        for (double len : {0.0, 1e-6, 1.0, 1e300}) {
            Vec3<double> r(len, len, len);
            r.data[c] = nan;
            SCOPED_TRACE(::testing::Message() << "r " << std::string(r));
            Quaternion e = Quaternion::exp(r);
            EXPECT_TRUE(std::isnan(e.s) && std::isnan(e.v.x) && std::isnan(e.v.y) && std::isnan(e.v.z));
            Mat3x3 R = vexo::so3Exp(r);
            for (double x : R.data) EXPECT_TRUE(std::isnan(x)) << x;
            // An axis with a NaN has no direction: the vector part is NaN.
            Quaternion aa = Quaternion::fromAxisAngle(r, 0.5);
            EXPECT_TRUE(std::isnan(aa.v.x) && std::isnan(aa.v.y) && std::isnan(aa.v.z));
        }
    for (Mat3x3 const& base : {Mat3x3::eye(), vexo::so3Exp(Vec3<double>(0.3, -0.2, 0.5)),
                               vexo::so3Exp(Vec3<double>(0, 0, kPi - 1e-7))})
        for (int e = 0; e < 9; e++) {
            Mat3x3 R = base;
            R.data[e] = nan;
            Vec3<double> r = vexo::so3Log(R);
            for (double x : r.data) EXPECT_TRUE(std::isnan(x)) << e;
        }
}

// rot2xyz against toEuler order (2, 1, 0), reversed: the same angles to
// about eps/|cos b| away from lock; at lock each puts the turn into its own
// first angle.
TEST(Rot2xyz, AgreesWithReversedToEulerAndSplitsDifferentlyAtLock) {
    const char order[3] = {2, 1, 0};
    for (double b : {0.0, 0.3, -1.2, 1.5, kHalfPi - 1e-6, -kHalfPi + 1e-9})
        for (double a : {0.4, -2.9})
            for (double c : {0.7, -1.3, 3.0}) {
                double in[3] = {c, b, a}, e[3];
                Quaternion q = Quaternion::fromEuler(order, in);
                Mat3x3 R3;
                q.getMatrix(R3);
                Matrix R(3, 3);
                for (int k = 0; k < 9; k++) R[k] = R3.data[k];
                Matrix x = R.rot2xyz();
                q.toEuler(order, e);
                SCOPED_TRACE(::testing::Message() << "a " << a << " b " << b << " c " << c);
                double tol = 16 * eps / std::cos(b);
                EXPECT_NEAR(x[0], e[2], tol);
                EXPECT_NEAR(x[1], e[1], 16 * eps);
                EXPECT_NEAR(x[2], e[0], tol);
            }
    for (double b : {kHalfPi, -kHalfPi}) {
        Matrix R = Rx(0.4) * Ry(b) * Rz(0.1);
        Matrix x = R.rot2xyz();
        Quaternion q = Quaternion::fromMatrixRows(Vec3<double>(R(0, 0), R(0, 1), R(0, 2)),
                                                  Vec3<double>(R(1, 0), R(1, 1), R(1, 2)),
                                                  Vec3<double>(R(2, 0), R(2, 1), R(2, 2)));
        double e[3];
        q.toEuler(order, e);
        const double sum = b > 0 ? 0.5 : 0.3;  // a + c, or a - c below
        EXPECT_NEAR(x[0], sum, 4 * eps);
        EXPECT_EQ(x[2], 0.0);
        EXPECT_EQ(e[2], 0.0);
        EXPECT_NEAR(e[0], b > 0 ? sum : -sum, 4 * eps);
        EXPECT_EQ(x[1], b);
        EXPECT_EQ(e[1], b);
    }
}
