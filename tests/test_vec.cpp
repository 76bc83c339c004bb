// Small vectors: arithmetic, guards, tie rules, text forms, and the float
// instantiations' precision rules to the last bit.
#include <vexo/vec.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Vec2;
using vexo::Vec3;
using vexo::Vec4;

using namespace vexo_test;

namespace {

// The fixture is empty and serves only to carry the type: each TYPED_TEST below runs once with
// TypeParam = float and once with double.
template <typename T>
class VecTyped : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(VecTyped, Precisions);

TYPED_TEST(VecTyped, LayoutIsContiguousComponents) {
    using T = TypeParam;
    // Exact sizes rule out padding and hidden members, which getData() relies on when it is used
    // as a plain array.
    static_assert(sizeof(Vec2<T>) == 2 * sizeof(T), "Vec2 holds two components only");
    static_assert(sizeof(Vec3<T>) == 3 * sizeof(T), "Vec3 holds three components only");
    static_assert(sizeof(Vec4<T>) == 4 * sizeof(T), "Vec4 holds four components only");
    static_assert(std::is_trivially_copyable<Vec2<T> >::value, "Vec2 copies member-wise");
    static_assert(std::is_trivially_copyable<Vec4<T> >::value, "Vec4 copies member-wise");
    // A std::vector of Vec3 is a contiguous run of triples.
    Vec3<T> a[2] = {Vec3<T>(1, 2, 3), Vec3<T>(4, 5, 6)};
    // Index 3 runs past the first vector's own components and lands on the x of the second, which
    // is 4.
    EXPECT_EQ(a[0].getData()[3], T(4));
    Vec4<T> v(7, 8, 9, 10);
    v[3] = T(11);
    EXPECT_EQ(v.w, T(11));
    EXPECT_EQ(v.getData(), &v.x);
    Vec2<T> p(7, 8);
    p[1] = T(9);
    EXPECT_EQ(p.y, T(9));
}

TYPED_TEST(VecTyped, Vec2GuardedDivisionAndNormalize) {
    using T = TypeParam;
    Vec2<T> v(3, 4);
    EXPECT_EQ(v.normalize(), 5.0);
    // The expected value is the double quotient rounded once to T, so the float run also checks
    // that the division is not done in float.
    EXPECT_EQ(v, Vec2<T>(T(3.0 / 5.0), T(4.0 / 5.0)));

    // The guard is |s| > 1e-15, strictly, in double.
    struct Case {
        // NaN belongs to the cases that do not divide, because any ordered comparison with it is
        // false. A refused division sets the vector to zero; it does not leave it as it was.
        double s;
        bool divides;
    } cases[] = {{0.0, false}, {1e-15, false}, {-1e-15, false}, {kNaN, false}, {2e-15, true}, {-2e-15, true}};
    for (auto const& c : cases) {
        Vec2<T> u(1, -2);
        u /= c.s;
        if (c.divides)
            EXPECT_EQ(u, Vec2<T>(T(1.0 / c.s), T(-2.0 / c.s))) << c.s;
        else
            EXPECT_TRUE(u.x == T(0) && u.y == T(0)) << c.s;
    }
    Vec2<T> tiny(T(1e-16), 0);
    // The length is below the guard, yet normalize still returns it and only the vector becomes
    // zero. The expected value squares in T and takes the root in double, as the method does.
    EXPECT_EQ(tiny.normalize(), std::sqrt(double(T(1e-16) * T(1e-16))));
    EXPECT_EQ(tiny, Vec2<T>(0, 0));
    Vec2<T> zero(0, 0);
    EXPECT_EQ(zero.normalize(), 0.0);
    EXPECT_EQ(zero, Vec2<T>(0, 0));

    // operator/ has no guard.
    Vec2<T> q = Vec2<T>(1, 0) / 0.0;
    // 1/0 gives infinity and 0/0 gives NaN, where /= above would have given zeros.
    EXPECT_EQ(q.x, T(kInf));
    EXPECT_TRUE(std::isnan(q.y));
}

// The other operand's component is taken only when it compares strictly smaller (min) or larger
// (max). On a tie or a NaN the comparison is false and this vector's component stays.
TYPED_TEST(VecTyped, MinMaxKeepThisOnTiesAndNaN) {
    using T = TypeParam;
    EXPECT_EQ(Vec2<T>(1, 5).min(Vec2<T>(2, 3)), Vec2<T>(1, 3));
    EXPECT_EQ(Vec2<T>(1, 5).max(Vec2<T>(2, 3)), Vec2<T>(2, 5));
    Vec2<T> m = Vec2<T>(T(kNaN), 1).max(Vec2<T>(2, 0));
    // Here the NaN is in this vector: it is kept too, so max does not filter NaN out.
    EXPECT_TRUE(std::isnan(m.x));
    EXPECT_EQ(m.y, T(1));
    EXPECT_EQ(Vec3<T>(1, 5, 2).min(Vec3<T>(2, 3, 2)), Vec3<T>(1, 3, 2));
    EXPECT_EQ(Vec3<T>(1, 5, 2).max(Vec3<T>(2, 3, 2)), Vec3<T>(2, 5, 2));
    // NaN in the other operand: this component is kept.
    Vec3<T> n = Vec3<T>(1, 2, 3).min(Vec3<T>(T(kNaN), 0, T(kNaN)));
    EXPECT_EQ(n, Vec3<T>(1, 0, 3));
    // Ties between +0 and -0 keep this vector's zero.
    Vec3<T> z = Vec3<T>(T(-0.0), 0, 0).max(Vec3<T>(0, 0, 0));
    // signbit is needed because +0 == -0 holds, so an equality check could not show which zero was
    // kept.
    EXPECT_TRUE(std::signbit(z.x));
    // Equality follows the floating-point rule for each component, so a vector holding a NaN is
    // not equal even to an identical one.
    EXPECT_FALSE(Vec3<T>(T(kNaN), 0, 0) == Vec3<T>(T(kNaN), 0, 0));
    EXPECT_FALSE(Vec4<T>(0, 0, 0, T(kNaN)) == Vec4<T>(0, 0, 0, T(kNaN)));
}

// The operands are small integers and halves, which float holds exactly, so == is a fair test in
// both precisions. Note that * between vectors works by component, while ^ is the cross product.
TYPED_TEST(VecTyped, Vec3Arithmetic) {
    using T = TypeParam;
    Vec3<T> a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a * b, Vec3<T>(4, 10, 18));
    EXPECT_EQ(a * 2.0, Vec3<T>(2, 4, 6));
    EXPECT_EQ(a + b, Vec3<T>(5, 7, 9));
    EXPECT_EQ(a - b, Vec3<T>(-3, -3, -3));
    EXPECT_EQ(a.dot(b), 32.0);
    EXPECT_EQ(Vec3<T>(1, 0, 0) ^ Vec3<T>(0, 1, 0), Vec3<T>(0, 0, 1));
    // Swapping the operands flips the sign, so this pair fixes the orientation of the cross
    // product.
    EXPECT_EQ(Vec3<T>(0, 1, 0) ^ Vec3<T>(1, 0, 0), Vec3<T>(0, 0, -1));
    Vec3<T> c = a.cross(b);
    // By hand: (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    EXPECT_EQ(c, Vec3<T>(-3, 6, -3));
    // cross returns a new vector and must leave its left operand alone.
    EXPECT_EQ(a, Vec3<T>(1, 2, 3));
    EXPECT_EQ(c.dot(a), 0.0);

    Vec3<T> u = a;
    u += b;
    EXPECT_EQ(u, Vec3<T>(5, 7, 9));
    u -= a;
    EXPECT_EQ(u, b);
    u *= 0.5;
    EXPECT_EQ(u, Vec3<T>(2, 2.5, 3));
    u /= 0.5;
    EXPECT_EQ(u, b);
    Vec3<T> d(1, 0, 0);
    // Unlike Vec2, Vec3 has no guard in /=: 1/0 gives infinity and 0/0 gives NaN.
    d /= 0.0;
    EXPECT_EQ(d.x, T(kInf));
    EXPECT_TRUE(std::isnan(d.y) && std::isnan(d.z));
}

TYPED_TEST(VecTyped, Vec3DotSumsXYThenZ) {
    // (x x' + y y') + z z' = 0 + 1e-20; either other order loses the 1e-20
    // to 1 - 1.
    using T = TypeParam;
    Vec3<T> a(T(1), T(-1), T(1e-20)), ones(T(1), T(1), T(1));
    EXPECT_EQ(a.dot(ones), double(T(1e-20)));
    // The products are the same with the operands swapped, so the order of summation must not
    // depend on which side holds the small term.
    EXPECT_EQ(ones.dot(a), double(T(1e-20)));
}

TYPED_TEST(VecTyped, Vec3Normalize) {
    using T = TypeParam;
    Vec3<T> v(0, 3, 4);
    EXPECT_EQ(v.normalize(), 5.0);
    EXPECT_EQ(v, Vec3<T>(0, T(3.0 / 5.0), T(4.0 / 5.0)));
    Vec3<T> e(1, 0, 0);
    EXPECT_EQ(e.normalize(), 1.0);
    EXPECT_EQ(e, Vec3<T>(1, 0, 0));
    Vec3<T> tiny(T(1e-15), 0, 0);
    // As with Vec2, a length too small to divide by is still returned while the vector is set to
    // zero.
    EXPECT_EQ(tiny.normalize(), std::sqrt(double(T(1e-15) * T(1e-15))));
    EXPECT_EQ(tiny, Vec3<T>(0, 0, 0));
    Vec3<T> zero(0, 0, 0);
    EXPECT_EQ(zero.normalize(), 0.0);
    EXPECT_EQ(zero, Vec3<T>(0, 0, 0));
    Vec3<T> nan(T(kNaN), 0, 0);
    EXPECT_TRUE(std::isnan(nan.normalize()));
    // A NaN length also takes the zeroing path: the caller sees the NaN in the return value only,
    // not in the components.
    EXPECT_EQ(nan, Vec3<T>(0, 0, 0));
}

TEST(Vec3, NormalizeLeavesNearUnitVectorBitForBit) {
    // Length 1 + 2 eps differs from 1 by far less than 1e-14: untouched.
    Vec3<double> v(1 + 2 * eps, 0, 0);
    // The square rounds to 1 + 4 eps and its root back to 1 + 2 eps, so the length comes out
    // exactly. Had the vector been divided by it, v.x would now be 1.
    EXPECT_EQ(v.normalize(), 1 + 2 * eps);
    EXPECT_EQ(v.x, 1 + 2 * eps);
    // 1 + 1e-13 is past the threshold and is scaled.
    Vec3<double> w(0, 1 + 1e-13, 0);
    w.normalize();
    EXPECT_EQ(w.y, 1.0);
}

// Vec3 separates its components with commas and Vec4 with spaces. The conversion writes six
// significant digits, so 1234567 becomes 1.23457e+06.
TEST(Vec3, TextForms) {
    EXPECT_EQ(std::string(Vec3<double>(1, 2.5, -3)), "[1,2.5,-3]");
    EXPECT_EQ(std::string(Vec3<double>(0.1, 1234567, 1e-7)), "[0.1,1.23457e+06,1e-07]");
    EXPECT_EQ(std::string(Vec3<float>(0.1f, 0, 0)), "[0.1,0,0]");
    EXPECT_EQ(std::string(Vec4<double>(1, 2.5, -3, 1)), "[1 2.5 -3 1]");
    // print follows the stream's state; the string conversion does not.
    std::ostringstream os;
    os.precision(3);
    os << std::fixed;
    Vec3<double>(1, 2, 3).print(os);
    Vec4<double>(0.5, 0, 0, 1).print(os);
    EXPECT_EQ(os.str(), "[1.000,2.000,3.000][0.500 0.000 0.000 1.000]");
    // float components are written as float: 0.1f is not 0.100000001490116.
    std::ostringstream of;
    of.precision(10);
    Vec3<float>(0.1f, 0, 0).print(of);
    EXPECT_EQ(of.str(), "[0.1000000015,0,0]");
}

// Where a rule says "in double, then rounded", the float result differs from
// the all-float computation for these inputs; each case asserts that first.
TEST(FloatPrecision, ScalarOperationsWidenToDouble) {
    const float x = 0.1f;
    const double s = 0.1;
    const float viaDouble = float(double(x) * s);
    ASSERT_NE(viaDouble, x * float(s));
    // Each operation is read through a different component (x, y, w, and z below), so one check
    // per type also covers a spread of positions.
    EXPECT_EQ((Vec2<float>(x, x) * s).x, viaDouble);
    EXPECT_EQ((Vec3<float>(x, x, x) * s).y, viaDouble);
    EXPECT_EQ((Vec4<float>(x, x, x, x) * s).w, viaDouble);
    Vec2<float> a(x, 0);
    a *= s;
    Vec3<float> b(0, x, 0);
    b *= s;
    Vec4<float> c(0, 0, x, 0);
    c *= s;
    EXPECT_EQ(a.x, viaDouble);
    EXPECT_EQ(b.y, viaDouble);
    EXPECT_EQ(c.z, viaDouble);

    const double d = 0.3;  // not a float: float(d) moves the quotient
    const float divDouble = float(double(x) / d);
    ASSERT_NE(divDouble, x / float(d));
    EXPECT_EQ((Vec2<float>(x, 0) / d).x, divDouble);
    EXPECT_EQ((Vec4<float>(x, 0, 0, 0) / d).x, divDouble);
    Vec3<float> e(x, 0, 0);
    // Vec3 is divided through /= here, while Vec2 and Vec4 above use operator/. All of them must
    // round the double quotient just once.
    e /= d;
    EXPECT_EQ(e.x, divDouble);
}

// This is the opposite rule to the scalar operations: products and sums stay in float, and only
// the finished sum is widened before the square root.
TEST(FloatPrecision, DotAndLenSumInFloat) {
    const float a = 0.1f, b = 0.2f, c = 0.3f, w = 0.4f;
    // The parentheses repeat the order x, y, then z, because another grouping could round to a
    // different last bit.
    const float f3 = (a * a + b * b) + c * c;
    ASSERT_NE(double(f3), (double(a) * a + double(b) * b) + double(c) * c);
    Vec3<float> v(a, b, c);
    EXPECT_EQ(v.dot(v), double(f3));
    EXPECT_EQ(v.len(), std::sqrt(double(f3)));
    const float f2 = a * a + b * b;
    EXPECT_EQ(Vec2<float>(a, b).dot(Vec2<float>(a, b)), double(f2));
    const float f4 = ((a * a + b * b) + c * c) + w * w;
    // The root can round two different sums to the same value, so the inputs are checked after the
    // square root and not before it.
    ASSERT_NE(std::sqrt(double(f4)),
              std::sqrt((((double(a) * a + double(b) * b) + double(c) * c) + double(w) * w)));
    EXPECT_EQ(Vec4<float>(a, b, c, w).len(), std::sqrt(double(f4)));
}

TEST(FloatPrecision, NormalizeDividesInDouble) {
    const float a = 0.1f, b = 0.2f, c = 0.3f;
    Vec3<float> v(a, b, c);
    // Both rules meet here: the squares are summed in float, then the root and the divisions are
    // done in double.
    const double l = std::sqrt(double((a * a + b * b) + c * c));
    // a / l promotes a to double because l is one; a / float(l) stays in float throughout.
    ASSERT_NE(float(a / l), a / float(l));
    EXPECT_EQ(v.normalize(), l);
    EXPECT_EQ(v, Vec3<float>(float(a / l), float(b / l), float(c / l)));
}

// Each rotation and derivative reads its components as double, combines them
// with the double sine and cosine, and rounds each new component once.
TEST(FloatPrecision, RotationsComputeInDouble) {
    const float x = 0.1f, y = 0.2f, z = 0.3f;
    const double t = 0.3, c = std::cos(t), s = std::sin(t), n = -s;
    // The same formulas in float: the inputs must tell the two apart.
    const float cf = float(c), sf = float(s), nf = float(n);
    // The member pointer lets one loop run all six operations. viaDouble rounds each component
    // once at the end, viaFloat rounds at every step.
    struct Case {
        const char* name;
        void (Vec4<float>::*op)(double);
        Vec4<float> viaDouble, viaFloat;
    } cases[] = {
        {"rotx", &Vec4<float>::rotx, Vec4<float>(x, float(y * c - z * s), float(y * s + z * c), 1),
         Vec4<float>(x, y * cf - z * sf, y * sf + z * cf, 1)},
        {"roty", &Vec4<float>::roty, Vec4<float>(float(x * c + z * s), y, float(-s * x + z * c), 1),
         Vec4<float>(x * cf + z * sf, y, -sf * x + z * cf, 1)},
        {"rotz", &Vec4<float>::rotz, Vec4<float>(float(x * c - y * s), float(x * s + y * c), z, 1),
         Vec4<float>(x * cf - y * sf, x * sf + y * cf, z, 1)},
        {"dx", &Vec4<float>::dx, Vec4<float>(0, float(y * n - z * c), float(y * c + z * n), 0),
         Vec4<float>(0, y * nf - z * cf, y * cf + z * nf, 0)},
        {"dy", &Vec4<float>::dy, Vec4<float>(float(x * n + z * c), 0, float(-c * x + z * n), 0),
         Vec4<float>(x * nf + z * cf, 0, -cf * x + z * nf, 0)},
        {"dz", &Vec4<float>::dz, Vec4<float>(float(x * n - y * c), float(x * c + y * n), 0, 0),
         Vec4<float>(x * nf - y * cf, x * cf + y * nf, 0, 0)},
    };
    for (auto const& k : cases) {
        ASSERT_FALSE(k.viaDouble == k.viaFloat) << k.name;
        // The input has w = 1, so the expected values also show that rotations keep w while
        // derivatives set it to 0.
        Vec4<float> v(x, y, z, 1);
        (v.*k.op)(t);
        EXPECT_EQ(v, k.viaDouble) << k.name;
    }
}

TYPED_TEST(VecTyped, Vec4Arithmetic) {
    using T = TypeParam;
    Vec4<T> a(1, 2, 3, 4), two(2, 2, 2, 2);
    EXPECT_EQ(a * two, Vec4<T>(2, 4, 6, 8));
    Vec4<T> b = a;
    b *= two;
    EXPECT_EQ(b, Vec4<T>(2, 4, 6, 8));
    EXPECT_EQ(a + two, Vec4<T>(3, 4, 5, 6));
    EXPECT_EQ(a - two, Vec4<T>(-1, 0, 1, 2));
    b -= a;
    EXPECT_EQ(b, a);
    b += a;
    b /= 2.0;
    EXPECT_EQ(b, a);
    // The cross product uses x, y and z only: the 5 and 7 in w have no effect and the result has w
    // = 0.
    EXPECT_EQ(Vec4<T>(1, 0, 0, 5) ^ Vec4<T>(0, 1, 0, 7), Vec4<T>(0, 0, 1, 0));
    EXPECT_EQ(a.cross(Vec4<T>(4, 5, 6, 9)), Vec4<T>(-3, 6, -3, 0));
    EXPECT_EQ(a, Vec4<T>(1, 2, 3, 4));

    // Length does include w: 1 + 4 + 4 + 16 = 25.
    EXPECT_EQ(Vec4<T>(1, 2, 2, 4).len(), 5.0);
    Vec4<T> n(0, 0, 3, 4);
    EXPECT_EQ(n.normalize(), 5.0);
    EXPECT_EQ(n, Vec4<T>(0, 0, T(3.0 / 5.0), T(4.0 / 5.0)));
    Vec4<T> z(0, 0, 0, 0);
    EXPECT_EQ(z.normalize(), 0.0);
    // Vec4's normalize has no guard. A zero vector returns length 0 and is then divided by it,
    // which leaves NaN in all four components, where Vec2 and Vec3 would give zeros.
    for (int i = 0; i < 4; i++) EXPECT_TRUE(std::isnan(z[i]));
}

// Independent reference: the rotation matrices of the right-handed convention.
void rotRef(int axis, double a, const double p[3], double out[3]) {
    double c = std::cos(a), s = std::sin(a);
    double R[3][3][3] = {{{1, 0, 0}, {0, c, -s}, {0, s, c}},
                         {{c, 0, s}, {0, 1, 0}, {-s, 0, c}},
                         {{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
    for (int i = 0; i < 3; i++) out[i] = R[axis][i][0] * p[0] + R[axis][i][1] * p[1] + R[axis][i][2] * p[2];
}

// Maps an axis number to the matching method so the tests can loop over the axes. An axis outside
// 0 to 2 leaves v unchanged.
void apply(Vec4<double>& v, int axis, double a, bool derivative) {
    if (derivative) {
        if (axis == 0) v.dx(a);
        if (axis == 1) v.dy(a);
        if (axis == 2) v.dz(a);
    } else {
        if (axis == 0) v.rotx(a);
        if (axis == 1) v.roty(a);
        if (axis == 2) v.rotz(a);
    }
}

TEST(Vec4, RotationsMatchTheRotationMatrices) {
    const double p[3] = {1, 2, 3};
    for (int axis = 0; axis < 3; axis++) {
        for (double a : {-2.5, -0.7, 0.0, 0.3, 1.5707963267948966, 3.0}) {
            Vec4<double> v(p[0], p[1], p[2], 7);
            apply(v, axis, a, false);
            double ref[3];
            rotRef(axis, a, p, ref);
            // A few eps are allowed because the two sides may round their sums differently; the
            // components left alone are checked exactly below.
            for (int i = 0; i < 3; i++) EXPECT_NEAR(v[i], ref[i], 8 * eps) << axis << " " << a;
            EXPECT_EQ(v.w, 7.0);
            EXPECT_EQ(v[axis], p[axis]);  // the rotation axis is untouched
        }
    }
    Vec4<double> q(1, 0, 0, 3);
    q.rotz(1.5707963267948966);
    // The double nearest pi/2 has a cosine of about 6.1e-17, not 0. The exact comparison shows
    // that the result is not snapped to zero.
    EXPECT_EQ(q, Vec4<double>(6.123233995736766e-17, 1, 0, 3));
    Vec4<double> id(1, 2, 3, 7);
    id.rotz(0);
    EXPECT_EQ(id, Vec4<double>(1, 2, 3, 7));
}

TEST(Vec4, SecondNamesAreBitIdentical) {
    for (double a : {0.1, -1.3, 2.9}) {
        Vec4<float> r1(0.1f, 0.2f, 0.3f, 1), r2 = r1;
        r1.roty(a);
        r2.rotatey(a);
        EXPECT_EQ(r1, r2);
        // The vectors are not reset between calls, so a difference in any step carries into the
        // final comparison.
        r1.rotx(a);
        r2.rotatex(a);
        r1.rotz(a);
        r2.rotatez(a);
        EXPECT_EQ(r1, r2);
    }
}

TEST(Vec4, DerivativesMatchCentralDifferences) {
    Vec4<double> v(1, 2, 3, 1);
    v.dx(0);
    // At angle 0 the cosine is 1 and the sine 0, so dx maps (y, z) = (2, 3) to (-z, y) = (-3, 2).
    // x and w do not depend on the angle, so their derivatives are 0.
    EXPECT_EQ(v, Vec4<double>(0, -3, 2, 0));
    Vec4<double> u(1, 2, 3, 1);
    u.dz(0);
    EXPECT_EQ(u, Vec4<double>(-2, 1, 0, 0));

    // Central difference error ~ h^2/6 |v| + eps/h: h = 1e-5 gives ~1e-10.
    const double h = 1e-5;
    for (int axis = 0; axis < 3; axis++) {
        for (double a : {-2.0, 0.0, 0.4, 1.1}) {
            // w starts at 5, not 0, so the check on d.w below proves that the derivative clears
            // it.
            Vec4<double> d(0.3, -1.2, 0.7, 5), plus = d, minus = d;
            apply(d, axis, a, true);
            apply(plus, axis, a + h, false);
            apply(minus, axis, a - h, false);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(d[i], (plus[i] - minus[i]) / (2 * h), 1e-9) << axis << " " << a;
            // These two are exact: w and the component along the axis are constant under the
            // rotation, so no rounding is involved.
            EXPECT_EQ(d.w, 0.0);
            EXPECT_EQ(d[axis], 0.0);
        }
    }
}

}  // namespace

namespace {

TYPED_TEST(VecTyped, NegationScalarFromTheLeftAndConstIndex) {
    using T = TypeParam;
    // Negation is exact and flips zeros; s * v is v * s bit for bit, float
    // included (the widened product is rounded once either way).
    Vec2<T> a(T(0.1), T(0));
    Vec3<T> b(T(0.1), T(-2), T(0));
    Vec4<T> c(T(0.1), T(-2), T(0), T(3));
    Vec2<T> na = -a;
    Vec3<T> nb = -b;
    Vec4<T> nc = -c;
    EXPECT_EQ(na.x, -a.x);
    // -0 == 0 holds, so only signbit can show that the zero was negated.
    EXPECT_TRUE(std::signbit(na.y));
    EXPECT_EQ(nb, Vec3<T>(-b.x, T(2), T(0)));
    EXPECT_TRUE(std::signbit(nb.z));
    EXPECT_EQ(nc, Vec4<T>(-c.x, T(2), T(0), T(-3)));
    EXPECT_TRUE(std::signbit(nc.z));
    const double s = 0.3;
    EXPECT_EQ(s * a, a * s);
    EXPECT_EQ(s * b, b * s);
    EXPECT_EQ(s * c, c * s);

    const Vec2<T> ca(T(7), T(8));
    const Vec3<T> cb(T(1), T(2), T(3));
    const Vec4<T> cc(T(4), T(5), T(6), T(7));
    EXPECT_EQ(ca[1], T(8));
    // Comparing addresses shows that the const index returns a reference into the vector and not a
    // copy.
    EXPECT_EQ(&cb[2], &cb.z);
    EXPECT_EQ(cc[3], T(7));
}

TEST(VecStream, OperatorWritesTheTextForms) {
    std::ostringstream os;
    // Chaining the three types works because each operator returns the stream. Nothing is written
    // between the vectors.
    os << Vec2<double>(1, 2.5) << Vec3<double>(1, 2.5, -3) << Vec4<double>(1, 2.5, -3, 1);
    EXPECT_EQ(os.str(), "[1,2.5][1,2.5,-3][1 2.5 -3 1]");
    // The stream's state applies, as for print.
    std::ostringstream of;
    of.precision(2);
    // The precision set before the first vector still holds for the last, so writing a vector does
    // not reset the stream's format.
    of << std::fixed << Vec2<float>(0.5f, 1) << Vec3<float>(0.1f, 0, 0) << Vec4<float>(0, 0, 0, 1);
    EXPECT_EQ(of.str(), "[0.50,1.00][0.10,0.00,0.00][0.00 0.00 0.00 1.00]");
}

}  // namespace
