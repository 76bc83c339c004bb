// Mat3x3 and Mat4x4: inverses, products in their fixed order, rigid inverse,
// axis-angle, printing.
#include <vexo/mat.h>
#include <vexo/quaternion.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <sstream>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Mat4x4;
using vexo::Quaternion;
using vexo::Vec3;
using vexo::Vec4;

using namespace vexo_test;

namespace {

// Values are stored row by row, so value k lands at row k / 3, column k % 3. The count is not
// checked: pass exactly nine.
Mat3x3 mat3(std::initializer_list<double> rows) {
    Mat3x3 m;
    int k = 0;
    for (double v : rows) m.data[k++] = v;
    return m;
}

// Same row-major filling for a 4x4, so value 7 becomes row 1, column 3. Pass exactly sixteen
// values.
Mat4x4 mat4(std::initializer_list<double> rows) {
    Mat4x4 m;
    int k = 0;
    for (double v : rows) m.data[k++] = v;
    return m;
}

// The tolerance is absolute and applied to each element. A reported index k means row k / 4,
// column k % 4; a NaN on either side fails.
void expectNear4(Mat4x4 const& a, Mat4x4 const& b, double tol) {
    for (int k = 0; k < 16; k++) EXPECT_NEAR(a.data[k], b.data[k], tol) << "element " << k;
}

TEST(Mat3x3, ElementAccess) {
    Mat3x3 m = Mat3x3::eye();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(m.get(i, j), i == j ? 1.0 : 0.0);
    // Pins the row-major layout through raw storage: (1, 2) is element 3 * 1 + 2 = 5.
    m(1, 2) = 7;
    EXPECT_EQ(m.data[5], 7.0);
    m(2, 0) = -4;
    EXPECT_EQ(m.get(2, 0), -4.0);
}

TEST(Mat3x3, InverseCases) {
    struct Case {
        Mat3x3 a, inv;
        // Absolute bound per element. Zero demands equal values, though +0 and -0 still match; the
        // last case scales its bound by 24, the largest magnitude in its inverse.
        double tol;
    } cases[] = {
        {Mat3x3::eye(), Mat3x3::eye(), 0},
        {mat3({0, 1, 0, 1, 0, 0, 0, 0, 1}), mat3({0, 1, 0, 1, 0, 0, 0, 0, 1}), 0},  // one row exchange
        {mat3({2, 0, 0, 0, 4, 0, 0, 0, 0.5}), mat3({0.5, 0, 0, 0, 0.25, 0, 0, 0, 2}), 0},
        // First pivot is row 2 (magnitude 5).
        {mat3({1, 2, 3, 0, 1, 4, 5, 6, 0}), mat3({-24, 18, 5, 20, -15, -4, -5, 4, 1}), 64 * 24 * eps},
    };
    for (auto const& c : cases) {
        // Taken before the call, so the loop can also show that inverse() leaves its operand
        // unchanged.
        Mat3x3 copy = c.a;
        Mat3x3 r = c.a.inverse();
        for (int k = 0; k < 9; k++) {
            EXPECT_NEAR(r.data[k], c.inv.data[k], c.tol) << k;
            EXPECT_EQ(c.a.data[k], copy.data[k]);
        }
    }
    // A singular matrix is not reported as an error. The test asks only that at least one element
    // comes out infinite or NaN, not which one.
    Mat3x3 z = mat3({0, 0, 0, 0, 0, 0, 0, 0, 0}).inverse();
    bool nonFinite = false;
    for (double v : z.data) nonFinite = nonFinite || !std::isfinite(v);
    EXPECT_TRUE(nonFinite);
}

TEST(Mat3x3, PrintFormats) {
    // Both print calls below go into one capture, so the expected text is the two matrices back to
    // back.
    testing::internal::CaptureStdout();
    Mat3x3::eye().print("R");
    Mat3x3 m = Mat3x3::eye();
    m(0, 0) = -0.5;
    m.print("M");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "R=[\n1.00000 0.00000 0.00000 \n0.00000 1.00000 0.00000 \n0.00000 0.00000 1.00000 \n]\n"
              "M=[\n-0.50000 0.00000 0.00000 \n0.00000 1.00000 0.00000 \n0.00000 0.00000 1.00000 \n]\n");
    // The stream operator differs from print(): no name or brackets, and the stream's default
    // number format, so -0.5 rather than -0.50000.
    std::ostringstream os;
    os << m;
    EXPECT_EQ(os.str(), "-0.5 0 0 \n0 1 0 \n0 0 1 \n");
}

TEST(Mat4x4, IdentityAndShape) {
    Mat4x4 I = Mat4x4::eye();
    EXPECT_EQ(I * Vec4<double>(1, 2, 3, 1), Vec4<double>(1, 2, 3, 1));
    // Not symmetric, so a transpose that left elements in place would show: the 5 at (0, 3) has to
    // arrive at (3, 0).
    Mat4x4 m = mat4({1, 2, 3, 5, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6});
    Mat4x4 t = m.transpose();
    EXPECT_EQ(t.get(3, 0), 5.0);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(t.get(i, j), m.get(j, i));
    // Clearing first means to_eye() has to write the ones itself; it cannot pass on leftovers of
    // the old contents.
    m.zero();
    for (double v : m.data) EXPECT_EQ(v, 0.0);
    m.to_eye();
    for (int k = 0; k < 16; k++) EXPECT_EQ(m.data[k], I.data[k]);
    m(1, 3) = 9;
    EXPECT_EQ(m.data[7], 9.0);
    EXPECT_EQ(m.get(1, 3), 9.0);
    // Both inverses must give the identity exactly, with no tolerance. EXPECT_EQ treats -0 and +0
    // as equal, so the sign of a zero is not tested here.
    for (int k = 0; k < 16; k++) EXPECT_EQ(I.inverse().data[k], I.data[k]);
    for (int k = 0; k < 16; k++) EXPECT_EQ(I.eucInv().data[k], I.data[k]);
}

TEST(Mat4x4, ProductsKeepTheirOrderOfOperations) {
    // Row-times-vector is ((a0 x + a1 y) + a2 z) + a3 w: left to right, the 1
    // is absorbed by 1e16 and only the last one survives.
    Mat4x4 a = Mat4x4::eye();
    a(0, 0) = 1e16;
    a(0, 1) = 1;
    a(0, 2) = -1e16;
    a(0, 3) = 1;
    Vec4<double> ones(1, 1, 1, 1);
    EXPECT_EQ((a * ones).x, 1.0);
    EXPECT_EQ((a * ones).y, 1.0);

    // Matrix product: the same order, each element summed from +0.0, so a
    // sum of -0 products is +0.
    Mat4x4 b = Mat4x4::eye();
    // Column 0 of b holds the same four numbers as the row above, and row 0 of the left factor is
    // all ones, so element (0, 0) adds them from top to bottom: 1e16 + 1 stays 1e16, minus 1e16 is
    // 0, plus 1 is 1.
    b(0, 0) = 1e16;
    b(1, 0) = 1;
    b(2, 0) = -1e16;
    b(3, 0) = 1;
    Mat4x4 row = Mat4x4::eye();
    for (int k = 0; k < 4; k++) row(0, k) = 1;
    EXPECT_EQ((row * b).get(0, 0), 1.0);
    Mat4x4 neg = Mat4x4::eye(), zero;
    neg(0, 0) = -1;
    zero.zero();
    Mat4x4 p = neg * zero;
    EXPECT_FALSE(std::signbit(p.get(0, 0)));

    // Against a plain triple loop on general values.
    Mat4x4 x, y;
    for (int k = 0; k < 16; k++) {
        x.data[k] = std::sin(1.0 + k);
        y.data[k] = std::cos(0.5 * k) / 3;
    }
    Mat4x4 xy = x * y;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            // The comparison is exact, so the product has to group its additions as this loop
            // does. Another grouping could change the last bits.
            double s = 0.0;
            for (int k = 0; k < 4; k++) s = s + x.get(i, k) * y.get(k, j);
            EXPECT_EQ(xy.get(i, j), s);
        }
    Mat4x4 sq = x;
    // Here the argument is also the destination. The product must not overwrite elements it has
    // yet to read, or the result would differ from x * x, which goes to a separate matrix.
    sq.mult_right(sq);
    Mat4x4 xx = x * x;
    for (int k = 0; k < 16; k++) EXPECT_EQ(sq.data[k], xx.data[k]);
    Mat4x4 sum = x + y * 2.0;
    for (int k = 0; k < 16; k++) EXPECT_EQ(sum.data[k], x.data[k] + y.data[k] * 2.0);
}

TEST(Mat4x4, FromTranslationAndQuaternion) {
    Mat4x4 T(Vec3<double>(1, 2, 3), Quaternion(1, Vec3<double>(0, 0, 0)));
    Mat4x4 expect = Mat4x4::eye();
    expect(0, 3) = 1;
    expect(1, 3) = 2;
    expect(2, 3) = 3;
    for (int k = 0; k < 16; k++) EXPECT_EQ(T.data[k], expect.data[k]);
    // With w = 1 the translation column is added, so the origin moves to (1, 2, 3). With w = 0 on
    // the next line it is multiplied away, and a direction stays as it was.
    EXPECT_EQ(T * Vec4<double>(0, 0, 0, 1), Vec4<double>(1, 2, 3, 1));
    EXPECT_EQ(T * Vec4<double>(1, 0, 0, 0), Vec4<double>(1, 0, 0, 0));

    // Rotation first, then translation: the block is the quaternion's matrix.
    Quaternion q = unit_quaternion(0.8, -0.3, 0.5, 0.1);
    Mat4x4 U(Vec3<double>(-1, 4, 0.5), q);
    Mat3x3 R;
    // getMatrix() fills its argument; R is then the reference for the upper left block.
    q.getMatrix(R);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(U.get(i, j), R.get(i, j));
    EXPECT_EQ(U.get(3, 0), 0.0);
    EXPECT_EQ(U.get(3, 3), 1.0);
}

TEST(Mat4x4, RigidAndGeneralInverses) {
    Mat4x4 I = Mat4x4::eye();
    for (auto const& q : {unit_quaternion(0.8, -0.3, 0.5, 0.1), unit_quaternion(0.01, 1, -2, 0.5),
                          unit_quaternion(-0.2, 0, 0, 1)}) {
        Mat4x4 T(Vec3<double>(3, -7, 0.25), q);
        // The rigid inverse is checked from both sides, the general one from the left. The results
        // are rounded, hence the tolerance instead of equality.
        expectNear4(T.eucInv() * T, I, 32 * eps);
        expectNear4(T * T.eucInv(), I, 32 * eps);
        expectNear4(T.inverse() * T, I, 32 * eps);
    }
    // The bottom row is not read.
    Mat4x4 T(Vec3<double>(3, -7, 0.25), unit_quaternion(0.8, -0.3, 0.5, 0.1));
    // Differs from T in the bottom row alone. If eucInv() used the NaN in its arithmetic, it would
    // spread into the result and break the comparison.
    Mat4x4 odd = T;
    odd(3, 0) = 5;
    odd(3, 1) = -6;
    odd(3, 2) = std::numeric_limits<double>::quiet_NaN();
    odd(3, 3) = 8;
    Mat4x4 a = T.eucInv(), b = odd.eucInv();
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(a.data[k], b.data[k]) << k;
        // Needed besides EXPECT_EQ, which cannot tell -0 from +0.
        EXPECT_EQ(std::signbit(a.data[k]), std::signbit(b.data[k])) << k;
    }
    // The bottom row of the result is written as constants, not carried over from the 5 and 8 in
    // the input.
    EXPECT_EQ(b.get(3, 0), 0.0);
    EXPECT_EQ(b.get(3, 3), 1.0);

    // A row exchange at the first column; the inverse of a swap is itself.
    Mat4x4 P = mat4({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    Mat4x4 Pi = P.inverse();
    for (int k = 0; k < 16; k++) EXPECT_EQ(Pi.data[k], P.data[k]);
    Mat4x4 z;
    // All pivots are zero. As with the 3x3, the outcome is a non-finite element and not an error.
    z.zero();
    bool nonFinite = false;
    for (double v : z.inverse().data) nonFinite = nonFinite || !std::isfinite(v);
    EXPECT_TRUE(nonFinite);
}

TEST(Mat4x4, AngleAxisMatchesQuaternion) {
    const double h = 1.5707963267948966;
    Mat4x4 A = Mat4x4::angleAxis(Vec3<double>(0, 0, 1), h);
    // A quarter turn about z takes the x axis to the y axis, so column 0 is (0, 1, 0). The cosine
    // of h is tiny but not exactly zero in double, so a small tolerance is needed.
    expectNear4(A, mat4({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 2 * eps);
    // A quaternion carries half the rotation angle, while angleAxis() takes the whole one.
    Mat4x4 Q(Vec3<double>(0, 0, 0), Quaternion(std::cos(h / 2), Vec3<double>(0, 0, std::sin(h / 2))));
    expectNear4(A, Q, 4 * eps);
    // A general unit axis against the quaternion of the same rotation.
    Vec3<double> axis(0.36, -0.48, 0.8);
    for (double t : {-2.0, 0.3, 3.1}) {
        Mat4x4 B = Mat4x4::angleAxis(axis, t);
        double s = std::sin(t / 2);
        Mat4x4 C(Vec3<double>(0, 0, 0),
                 Quaternion(std::cos(t / 2), Vec3<double>(axis.x * s, axis.y * s, axis.z * s)));
        expectNear4(B, C, 8 * eps);
    }
}

TEST(Mat4x4, PrintFormats) {
    testing::internal::CaptureStdout();
    Mat4x4::eye().print("T");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "T=[\n1.00000 0.00000 0.00000 0.00000 \n0.00000 1.00000 0.00000 0.00000 \n"
              "0.00000 0.00000 1.00000 0.00000 \n0.00000 0.00000 0.00000 1.00000 \n]\n");
    std::ostringstream os;
    Mat4x4 m = Mat4x4::eye();
    // An off-diagonal value shows that the stream writes rows: 2.5 ends the first line instead of
    // starting the last.
    m(0, 3) = 2.5;
    os << m;
    EXPECT_EQ(os.str(), "1 0 0 2.5 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n");
}

}  // namespace

namespace {

Mat3x3 general3(double phase) {
    Mat3x3 m;
    // The factor 1 + k lets the magnitudes grow to at most 9, and the phase gives callers
    // different matrices from the same formula.
    for (int k = 0; k < 9; k++) m.data[k] = std::sin(phase + 1.7 * k) * (1 + k);
    return m;
}

TEST(Mat3x3, ProductsTransposeAndIdentity) {
    Mat3x3 a = general3(0.3), b = general3(1.1);
    Mat3x3 ab = a * b;
    Mat3x3 at = a.transpose();
    Vec3<double> p(0.7, -1.3, 2.9);
    Vec3<double> ap = a * p;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        for (int j = 0; j < 3; j++) {
            // Exact equality with the grouping spelled out: the first two products are added, then
            // the third.
            EXPECT_EQ(ab.get(i, j),
                      (a.get(i, 0) * b.get(0, j) + a.get(i, 1) * b.get(1, j)) + a.get(i, 2) * b.get(2, j));
            EXPECT_EQ(at.get(i, j), a.get(j, i));
        }
        EXPECT_EQ(ap[i], (a.get(i, 0) * p.x + a.get(i, 1) * p.y) + a.get(i, 2) * p.z);
    }
    // Left to right: 1e16 absorbs the 1, then cancels.
    Mat3x3 c = mat3({1e16, 1, -1e16, 0, 0, 0, 0, 0, 0});
    // There is no fourth term here to bring a 1 back, so the answer is 0. Cancelling the large
    // terms first would have given 1.
    EXPECT_EQ((c * Vec3<double>(1, 1, 1)).x, 0.0);
    Mat3x3 I = Mat3x3::eye();
    Mat3x3 ia = I * a, ai = a * I;
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(ia.data[k], a.data[k]);
        EXPECT_EQ(ai.data[k], a.data[k]);
    }
    EXPECT_EQ(I * p, p);
    // The same as the 4x4 product on embedded blocks.
    Mat4x4 A(Vec3<double>(0, 0, 0), a), B(Vec3<double>(0, 0, 0), b);
    Mat3x3 AB = (A * B).rotation();
    for (int k = 0; k < 9; k++) EXPECT_NEAR(AB.data[k], ab.data[k], 4 * eps * 50);
    // The const copy makes the call below use element access on a const object; (2, 1) is element
    // 3 * 2 + 1 = 7.
    const Mat3x3 ca = a;
    EXPECT_EQ(ca(2, 1), a.data[7]);
}

TEST(Mat4x4, PointsBlocksAndComposition) {
    Quaternion q = unit_quaternion(0.9, 0.2, -0.3, 0.1);
    Vec3<double> t(1, -2, 0.5);
    Mat4x4 T(t, q);
    Mat3x3 R;
    q.getMatrix(R);
    // Built from (t, R) it is the same transform; the blocks read back.
    Mat4x4 U(t, R);
    for (int k = 0; k < 16; k++) EXPECT_EQ(U.data[k], T.data[k]) << "element " << k;
    Mat3x3 Rb = T.rotation();
    for (int k = 0; k < 9; k++) EXPECT_EQ(Rb.data[k], R.data[k]);
    EXPECT_EQ(T.translation(), t);
    // The setters start from the identity and each must touch its own block only: setTranslation()
    // runs last and may not disturb the rotation, and the bottom row has to stay (0, 0, 0, 1).
    Mat4x4 V = Mat4x4::eye();
    V.setRotation(R);
    V.setTranslation(t);
    for (int k = 0; k < 16; k++) EXPECT_EQ(V.data[k], T.data[k]);

    // A point is the vector with w = 1, bit for bit; the bottom row is not read.
    const Vec3<double> pts[] = {Vec3<double>(0, 0, 0), Vec3<double>(0.3, 0.7, -1),
                                Vec3<double>(1e16, 1, -1e16)};
    // Shares its upper three rows with T. Reading the 5 or dividing by a w built from the 8 would
    // make W * p differ from the T product.
    Mat4x4 W = T;
    W(3, 0) = 5;
    W(3, 3) = 8;
    for (auto const& p : pts) {
        SCOPED_TRACE(std::string(p));
        Vec4<double> h = T * Vec4<double>(p.x, p.y, p.z, 1);
        Vec3<double> r = W * p;
        EXPECT_EQ(r, Vec3<double>(h.x, h.y, h.z));
    }
    // Composition: (T1 T2) p = T1 (T2 p), to rounding.
    Mat4x4 T2(Vec3<double>(0.3, 0.1, -4), unit_quaternion(0.2, 0.9, 0.1, -0.4));
    Vec3<double> p(0.3, 0.7, -1);
    // The two sides round in different orders, so they agree within a tolerance and not bit for
    // bit.
    Vec3<double> a = (T * T2) * p, b = T * (T2 * p);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(a[i], b[i], 16 * eps) << i;
}

}  // namespace

// One name for the overload, so that EXPECT_PRED2 prints both values.
static bool same_double_bits(double a, double b) { return same_bits(a, b); }

TEST(SmallInverses, TiedPivotGoesToTheFirstRow) {
    // Rows 0 and 1 tie for the first pivot (7 and -7).  The first row's
    // elimination gives these bits; taking row 1 instead changes 7 of the 9
    // elements of the 3x3 inverse and 12 of the 16 of the 4x4 one in the
    // last places.
    Mat3x3 a = mat3({7, 0.6, 3, -7, 1.1, 1.1, 0.3, 0.3, 0.6});
    const double a_inv[9] = {-0.1458885941644564, -0.23872679045092848, 1.1671087533156508,
                             -2.0026525198938998, -1.458885941644563,   12.687886825817865,
                             1.0742705570291784,  0.84880636604774573,  -5.2608311229000915};
    Mat3x3 r = a.inverse();
    // Compared by bits because the two pivot choices are both valid and differ only in the last
    // places; a tolerance would accept either. The 17 digits in the table are enough to identify a
    // double.
    for (int k = 0; k < 9; k++) EXPECT_PRED2(same_double_bits, r.data[k], a_inv[k]) << "3x3 element " << k;

    // Column 0 is 7, -7, 0.6, -0.2, so rows 0 and 1 tie again. A search that moved on at equal
    // magnitude would pick row 1.
    Mat4x4 b = mat4({7, 0.6, 3, 2.5, -7, 1.1, 0.3, 0.3, 0.6, 0.7, 2.5, 0.6, -0.2, 1.1, 1.1, 0.1});
    const double b_inv[16] = {
        0.03154253154253156,  -0.12449851735566021,  -0.097389383103668847, 0.16926856212570501,
        0.11497761497761494,  0.018533054247340086,  -0.70062212919355771,  1.2736932379789518,
        -0.15160765160765166, -0.081327402755974221, 0.72155357869643577,   -0.29514797371940221,
        0.46601546601546606,  0.44174079888365603,   -0.42502471073899645,  -0.42546078260363979};
    Mat4x4 s = b.inverse();
    for (int k = 0; k < 16; k++) EXPECT_PRED2(same_double_bits, s.data[k], b_inv[k]) << "4x4 element " << k;
}

namespace vexo_test {
// Reads a row-major 4x4 from a and writes sixteen doubles to b. The signature has to match
// EucInvPath.
void eucInvAvx(const double* a, double* b);
// Multiplies the 4x4 at a by the four doubles at p and writes four to q, as MulPath requires.
void mulVec4Avx(const double* a, const double* p, double* q);
}  // namespace vexo_test

namespace {

// Transforms whose elements include signed zeros, infinities, NaN, huge,
// tiny and subnormal values, and general ones.
std::vector<Mat4x4> awkwardTransforms() {
    // Exactly twelve entries, matching the bound of 12 in the selection below; change both
    // together.
    const double special[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::nan(""),
                              1e300,
                              -1e-300,
                              4.9e-324,
                              0.1,
                              -0.7};
    std::vector<Mat4x4> v;
    for (int c = 0; c < 64; c++) {
        Mat4x4 m;
        for (int k = 0; k < 16; k++) {
            // Unsigned multiplication wraps and the top four bits give 0 to 15: below 12 picks a
            // special value, the rest a sine. Element 0 hashes to 0 and becomes 0.0, element 1
            // gives 9 and becomes 4.9e-324, element 3 gives 13 and becomes sin(4) * 3. No random
            // state is involved, so a failing transform number can be reproduced.
            unsigned h = unsigned(c * 16 + k) * 2654435761u;
            m.data[k] = (h >> 28) < 12 ? special[h >> 28] : std::sin(1.0 + c * 16 + k) * 3;
        }
        v.push_back(m);
    }
    // Sums of -0 products: the + 0.0 makes them +0 before the negation.
    Mat4x4 z = Mat4x4::eye();
    // For row 0 the products are 1 * -0, 0 * -0 and 0 * -0, which sum to -0. Adding 0.0 makes +0
    // and the negation gives -0; leaving the addition out would give +0.
    z(0, 3) = z(1, 3) = z(2, 3) = -0.0;
    v.push_back(z);
    // Reaches the same -0 sum another way, with the negative zero in the rotation block and a
    // translation of 1.
    z(0, 0) = -0.0;
    z(0, 3) = 1;
    v.push_back(z);
    return v;
}

// The specified scalar sums: [R^T, -(((R_0i tx + R_1i ty) + R_2i tz) + 0)].
void eucInvScalar(const double* a, double* b) {
    for (int i = 0; i < 3; i++) {
        // Row i of the result is column i of the input block, the transpose.
        for (int j = 0; j < 3; j++) b[4 * i + j] = a[4 * j + i];
        // a[i], a[4 + i] and a[8 + i] form column i of the rotation; a[3], a[7] and a[11] are the
        // translation. Grouping and the added 0.0 are part of the expected bits, so do not
        // simplify them.
        b[4 * i + 3] = -(((a[i] * a[3] + a[4 + i] * a[7]) + a[8 + i] * a[11]) + 0.0);
    }
    // Constants: a[12] to a[15] are never read.
    b[12] = b[13] = b[14] = 0.0;
    b[15] = 1.0;
}

void mulVec4Scalar(const double* a, const double* p, double* q) {
    // All four rows count, the bottom one included, and p[3] is used as given. Unlike the inverse
    // there is no added 0.0, so four -0 products stay -0.
    for (int i = 0; i < 4; i++)
        q[i] = ((a[4 * i] * p[0] + a[4 * i + 1] * p[1]) + a[4 * i + 2] * p[2]) + a[4 * i + 3] * p[3];
}

// Bit for bit, except that any NaN matches any NaN: which operand's NaN an
// operation passes on is the compiler's choice of operand order, not fixed
// by the source.
bool sameValueBits(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

// Plain pointer signatures let one check drive every path, whether it works on raw arrays or on
// the matrix class.
typedef void (*EucInvPath)(const double*, double*);
typedef void (*MulPath)(const double*, const double*, double*);

// Runs both operations of a path over all the awkward transforms and compares each output with the
// scalar reference above.
void expectScalarBits(EucInvPath inv, MulPath mul) {
    auto ms = awkwardTransforms();
    for (size_t c = 0; c < ms.size(); c++) {
        SCOPED_TRACE("transform " + std::to_string(c));
        double got[16], want[16];
        inv(ms[c].data, got);
        eucInvScalar(ms[c].data, want);
        for (int k = 0; k < 16; k++)
            EXPECT_TRUE(sameValueBits(got[k], want[k]))
                << "element " << k << ": " << got[k] << " vs " << want[k];
        // The vector is the first row of the next transform, wrapping to the first one at the end,
        // so special values meet special values in the products too.
        const double* p = ms[(c + 1) % ms.size()].data;
        double q[4], r[4];
        mul(ms[c].data, p, q);
        mulVec4Scalar(ms[c].data, p, r);
        for (int k = 0; k < 4; k++)
            EXPECT_TRUE(sameValueBits(q[k], r[k])) << "component " << k << ": " << q[k] << " vs " << r[k];
    }
}

// Adapts the class method to EucInvPath. Copying bytes in and out keeps signed zeros and
// subnormals exactly as they were.
void eucInvHere(const double* a, double* b) {
    Mat4x4 m;
    std::memcpy(m.data, a, sizeof m.data);
    Mat4x4 r = m.eucInv();
    std::memcpy(b, r.data, sizeof r.data);
}
// The same adapter for the product. It writes sizeof r.data bytes, so q must have room for a whole
// vector.
void mulVec4Here(const double* a, const double* p, double* q) {
    Mat4x4 m;
    std::memcpy(m.data, a, sizeof m.data);
    Vec4<double> r = m * Vec4<double>(p[0], p[1], p[2], p[3]);
    std::memcpy(q, r.data, sizeof r.data);
}

// The path this file is built for (SSE2 on x86-64, or the scalar loop).
TEST(Mat4x4VectorPaths, BuildPathKeepsTheScalarBits) { expectScalarBits(eucInvHere, mulVec4Here); }

TEST(Mat4x4VectorPaths, AvxPathKeepsTheScalarBits) {
#if defined(__x86_64__)
    // Checked at run time, before any AVX code is called: executing such instructions on a CPU
    // without them would kill the test program instead of skipping the test.
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "Mat4x4 AVX path not run: this CPU has no AVX";
    expectScalarBits(vexo_test::eucInvAvx, vexo_test::mulVec4Avx);
#else
    // On other architectures the preprocessor drops the CPU check and the calls to the AVX
    // functions, so this branch needs neither.
    GTEST_SKIP() << "the Mat4x4 AVX path exists on x86-64 only";
#endif
}

}  // namespace
