// SO(3) and SE(3) maps against their defining series summed in long double,
// at angle 0, at small angles, on both sides of every series threshold, and
// at pi and just below it; the derivatives against central differences.
#include <vexo/lie.h>
#include <vexo/quaternion.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Mat3x3;
using vexo::Mat4x4;
using vexo::Twist;
using vexo::Vec3;
using vexo_test::eps;

namespace {

typedef long double LD;

// n x n row-major matrices in long double (11 more bits than double).
struct MatL {
    int n;
    std::vector<LD> a;
    explicit MatL(int n_) : n(n_), a(n_ * n_, 0.0L) {}
    LD& operator()(int i, int j) { return a[i * n + j]; }
    LD operator()(int i, int j) const { return a[i * n + j]; }
};

MatL mul(MatL const& x, MatL const& y) {
    MatL r(x.n);
    for (int i = 0; i < x.n; i++)
        for (int j = 0; j < x.n; j++)
            for (int k = 0; k < x.n; k++) r(i, j) += x(i, k) * y(k, j);
    return r;
}

// sum_k K^k / (k + shift)!: shift 0 is exp(K), shift 1 the left Jacobian.
// For |K| <= pi the terms fall below 1e-30 long before k = 60.
MatL series(MatL const& K, int shift) {
    MatL sum(K.n), term(K.n);
    LD f = 1;
    for (int k = 1; k <= shift; k++) f *= k;
    for (int i = 0; i < K.n; i++) term(i, i) = 1.0L / f;
    for (int k = 0; k < 60; k++) {
        for (int e = 0; e < K.n * K.n; e++) sum.a[e] += term.a[e];
        term = mul(term, K);
        for (LD& v : term.a) v /= (k + 1 + shift);
    }
    return sum;
}

MatL hatL(LD x, LD y, LD z) {
    MatL K(3);
    K(0, 1) = -z;
    K(0, 2) = y;
    K(1, 0) = z;
    K(1, 2) = -x;
    K(2, 0) = -y;
    K(2, 1) = x;
    return K;
}
MatL hatL(Vec3<double> const& r) { return hatL(r.x, r.y, r.z); }

MatL inverse3(MatL const& m) {
    MatL r(3);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r(i, j) = m(i1, j1) * m(i2, j2) - m(i1, j2) * m(i2, j1);
        }
    LD det = m(0, 0) * r(0, 0) + m(0, 1) * r(1, 0) + m(0, 2) * r(2, 0);
    for (LD& v : r.a) v /= det;
    return r;
}

Mat3x3 toDouble(MatL const& m) {
    Mat3x3 r;
    for (int k = 0; k < 9; k++) r.data[k] = double(m.a[k]);
    return r;
}

// Largest element-wise difference.
double maxDiff(double const* a, MatL const& b) {
    double d = 0;
    for (int k = 0; k < b.n * b.n; k++) d = std::max(d, double(std::fabs(a[k] - b.a[k])));
    return d;
}
double maxDiff(Vec3<double> const& a, Vec3<double> const& b) {
    return std::max(std::fabs(a.x - b.x), std::max(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

// The angles of the tables: 0, the small range, both sides of each series
// threshold (exp 1e-4, log's 2e-5, the inverse Jacobian 0.5, the Jacobian 1),
// general ones, and pi - 1e-4 ... pi - 1e-12 and pi itself.
using vexo_test::kPi;
const double kAngles[] = {0,          1e-300,     1e-12,      1e-10,       1e-8,        1e-6,
                          1.9e-5,     2.1e-5,     0.99e-4,    1.01e-4,     1e-3,        0.1,
                          0.499,      0.501,      0.999,      1.001,       2.0,         3.0,
                          kPi - 1e-4, kPi - 1e-6, kPi - 1e-8, kPi - 1e-10, kPi - 1e-12, kPi};

// Axes along the coordinates and ones that make each diagonal element the
// largest near pi (the three non-trace cases of the logarithm).
std::vector<Vec3<double>> axes() {
    std::vector<Vec3<double>> v = {Vec3<double>(1, 0, 0),          Vec3<double>(0, 1, 0),
                                   Vec3<double>(0, 0, 1),          Vec3<double>(1, 0.2, 0.1),
                                   Vec3<double>(0.1, 1, 0.2),      Vec3<double>(0.2, 0.1, 1),
                                   Vec3<double>(-0.6, 0.48, -0.64)};
    for (auto& a : v) a = a * (1.0 / a.len());
    return v;
}

struct Case {
    Vec3<double> r;
    std::string name;
};
std::vector<Case> cases() {
    std::vector<Case> c;
    for (auto const& a : axes())
        for (double t : kAngles) {
            std::ostringstream os;
            os.precision(17);
            os << "angle " << t << " axis " << a;
            c.push_back({a * t, os.str()});
        }
    return c;
}

TEST(Hat, CrossProductMatrixAndVee) {
    Vec3<double> w(0.3, -1.2, 2.5), p(-0.7, 0.4, 1.1);
    Mat3x3 K = vexo::hat(w);
    EXPECT_EQ(K * p, w ^ p);
    EXPECT_EQ(vexo::vee(K), w);
    EXPECT_EQ(K.transpose() * p, (-w) ^ p);
}

TEST(So3Exp, MatchesTheSeries) {
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        Mat3x3 R = vexo::so3Exp(c.r);
        MatL ref = series(hatL(c.r), 0);
        // The coefficient b carries the rounding of sin, a division and a
        // square, and meets squares summing to 2 on the diagonal near pi.
        EXPECT_LE(maxDiff(R.data, ref), 4 * eps);
    }
    Mat3x3 I = vexo::so3Exp(Vec3<double>(0, 0, 0)), E = Mat3x3::eye();
    for (int k = 0; k < 9; k++) EXPECT_EQ(I.data[k], E.data[k]);
}

TEST(So3Exp, MatchesEigenAngleAxis) {
    for (auto const& a : axes())
        for (double t : {0.3, 1.0, 2.0, 3.0}) {
            SCOPED_TRACE(t);
            Mat3x3 R = vexo::so3Exp(a * t);
            Eigen::Matrix3d E = Eigen::AngleAxisd(t, Eigen::Vector3d(a.x, a.y, a.z)).toRotationMatrix();
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) EXPECT_NEAR(R.get(i, j), E(i, j), 4 * eps);
            Eigen::AngleAxisd back(E);
            Vec3<double> r = vexo::so3Log(R);
            Eigen::Vector3d e = back.angle() * back.axis();
            EXPECT_LE(maxDiff(r, Vec3<double>(e.x(), e.y(), e.z())), 8 * eps);
        }
}

TEST(So3Log, InvertsTheSeries) {
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        // The rotation rounded to double: the logarithm is then accurate to a
        // few eps of |r| at every angle (the antisymmetric part carries sin,
        // the diagonal cases cos).
        Vec3<double> r = vexo::so3Log(toDouble(series(hatL(c.r), 0)));
        double t = c.r.len();
        if (t == kPi) {
            // Either of the two opposite vectors.
            EXPECT_NEAR(r.len(), kPi, 4 * eps);
            EXPECT_LE(std::min(maxDiff(r, c.r), maxDiff(r, -c.r)), 8 * eps);
        } else {
            EXPECT_LE(maxDiff(r, c.r), 8 * eps * t);
        }
        // Against this library's own exp as well.
        Vec3<double> rr = vexo::so3Log(vexo::so3Exp(c.r));
        if (t < kPi) {
            EXPECT_LE(maxDiff(rr, c.r), 8 * eps * t);
        }
    }
}

TEST(So3Log, ExactCases) {
    struct {
        const char* name;
        Mat3x3 R;
        Vec3<double> r;
    } exact[] = {
        {"identity", Mat3x3::eye(), Vec3<double>(0, 0, 0)},
        {"half turn x", Mat3x3(), Vec3<double>(kPi, 0, 0)},
        {"half turn y", Mat3x3(), Vec3<double>(0, kPi, 0)},
        {"half turn z", Mat3x3(), Vec3<double>(0, 0, kPi)},
    };
    for (int k = 1; k < 4; k++) {
        exact[k].R = Mat3x3::eye();
        for (int i = 0; i < 3; i++)
            if (i != k - 1) exact[k].R(i, i) = -1;
    }
    for (auto const& e : exact) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(vexo::so3Log(e.R), e.r);
    }
    // q and -q: a rotation past pi comes back as the shorter one.
    Vec3<double> z(0, 0, 1);
    Vec3<double> r = vexo::so3Log(vexo::so3Exp(z * 4.0));
    EXPECT_LE(maxDiff(r, z * (4.0 - 2 * kPi)), 8 * eps);
}

TEST(So3Jacobian, LeftJacobianAndInverseMatchTheSeries) {
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        MatL J = series(hatL(c.r), 1);
        // Elements of magnitude <= 1 (<= 2 for the inverse near pi).
        EXPECT_LE(maxDiff(vexo::so3LeftJacobian(c.r).data, J), 2 * eps);
        EXPECT_LE(maxDiff(vexo::so3LeftJacobianInv(c.r).data, inverse3(J)), 4 * eps);
    }
    // The defining property: exp(r + d) = exp(J d) exp(r) to second order.
    Vec3<double> r(0.4, -1.1, 0.7), d(1e-7, -3e-7, 2e-7);
    Mat3x3 lhs = vexo::so3Exp(r + d), rhs = vexo::so3Exp(vexo::so3LeftJacobian(r) * d) * vexo::so3Exp(r);
    for (int k = 0; k < 9; k++) EXPECT_NEAR(lhs.data[k], rhs.data[k], 1e-13) << k;
    // The right Jacobian is J(-r) = J(r)^T.
    Mat3x3 Jm = vexo::so3LeftJacobian(-r), Jt = vexo::so3LeftJacobian(r).transpose();
    for (int k = 0; k < 9; k++) EXPECT_NEAR(Jm.data[k], Jt.data[k], 2 * eps) << k;
}

// Central differences in long double, extrapolated twice (h, h/2, h/4 with
// h = 1e-3): truncation O(h^6) and rounding 1e-19/h, both well below eps.
TEST(So3Jacobian, RotatedPointMatchesCentralDifferences) {
    const Vec3<double> p(0.8, -0.3, 0.5);
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        Mat3x3 D = vexo::so3RotatedPointJacobian(c.r, p);
        MatL ref(3);
        for (int j = 0; j < 3; j++) {
            auto diff = [&](LD h) {
                LD rp[3] = {c.r.x, c.r.y, c.r.z}, rm[3] = {c.r.x, c.r.y, c.r.z};
                rp[j] += h;
                rm[j] -= h;
                MatL A = series(hatL(rp[0], rp[1], rp[2]), 0), B = series(hatL(rm[0], rm[1], rm[2]), 0);
                std::vector<LD> d(3);
                LD pv[3] = {p.x, p.y, p.z};
                for (int i = 0; i < 3; i++)
                    for (int k = 0; k < 3; k++) d[i] += (A(i, k) - B(i, k)) * pv[k] / (2 * h);
                return d;
            };
            LD h = 1e-3L;
            auto d1 = diff(h), d2 = diff(h / 2), d4 = diff(h / 4);
            for (int i = 0; i < 3; i++) {
                LD r1 = (4 * d2[i] - d1[i]) / 3, r2 = (4 * d4[i] - d2[i]) / 3;
                ref(i, j) = (16 * r2 - r1) / 15;
            }
        }
        // R p (4 eps) and J (2 eps) meet in sums of two products whose terms
        // reach 2 near pi.
        EXPECT_LE(maxDiff(D.data, ref), 16 * eps);
    }
}

MatL twistMatrix(Twist const& xi) {
    MatL X(4);
    MatL K = hatL(xi.phi);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) X(i, j) = K(i, j);
        X(i, 3) = xi.rho[i];
    }
    return X;
}

TEST(Se3, ExpAndLogMatchTheSeries) {
    const Vec3<double> rho(0.5, -2.0, 1.25);
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        Twist xi{rho, c.r};
        MatL ref = series(twistMatrix(xi), 0);
        Mat4x4 T = vexo::se3Exp(xi);
        // The translation J rho: elements up to |rho| ~ 2.4.
        EXPECT_LE(maxDiff(T.data, ref), 8 * eps);
        Mat4x4 Tr;
        for (int k = 0; k < 16; k++) Tr.data[k] = double(ref.a[k]);
        Twist back = vexo::se3Log(Tr);
        double t = c.r.len();
        if (t == kPi) {
            // Both phi and -phi are the rotation; rho follows phi's sign.
            bool flipped = maxDiff(back.phi, c.r) > maxDiff(back.phi, -c.r);
            Twist other{vexo::so3LeftJacobianInv(-c.r) * (vexo::so3LeftJacobian(c.r) * rho), -c.r};
            Twist const& want = flipped ? other : xi;
            EXPECT_LE(maxDiff(back.phi, want.phi), 8 * eps);
            EXPECT_LE(maxDiff(back.rho, want.rho), 64 * eps);
        } else {
            EXPECT_LE(maxDiff(back.phi, c.r), 8 * eps * t);
            // rho = J^-1 t: the translation's rounding and phi's error, each
            // amplified by |J^-1| <= 2 near pi.
            EXPECT_LE(maxDiff(back.rho, rho), 16 * eps);
        }
    }
    Mat4x4 I = vexo::se3Exp(Twist{Vec3<double>(0, 0, 0), Vec3<double>(0, 0, 0)}), E = Mat4x4::eye();
    for (int k = 0; k < 16; k++) EXPECT_EQ(I.data[k], E.data[k]);
}

}  // namespace

// so3Exp stays orthogonal on both sides of |r| = 1e150, where it turns to
// the unit axis, up to where |r|^2 overflows and beyond; there it agrees
// with the matrix of Quaternion::exp, which takes the same axis and half
// angle.
TEST(So3Exp, OrthogonalForEveryFiniteLength) {
    const double kMax = std::numeric_limits<double>::max();
    for (double t : {1e100, 0.5e150, 0.6e150, 1e153, 1.3e154, 1.35e154, 1e200, kMax})
        for (auto const& r :
             {Vec3<double>(t, 0, 0), Vec3<double>(t, -t, t), Vec3<double>(-t * 0.5, t * 0.25, t),
              Vec3<double>(t * 0.7, t * 0.3, -t * 0.1)}) {
            SCOPED_TRACE(::testing::Message() << "r " << std::string(r));
            Mat3x3 R = vexo::so3Exp(r);
            Mat3x3 E = R * R.transpose();
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) EXPECT_NEAR(E.get(i, j), i == j ? 1.0 : 0.0, 4 * eps);
            // The axis is fixed.
            Vec3<double> n(r.x / t, r.y / t, r.z / t);
            EXPECT_LE(maxDiff(R * n, n), 4 * eps * n.len());
            if (t >= 1e153) {
                Mat3x3 Q;
                vexo::Quaternion::exp(r).getMatrix(Q);
                for (int k = 0; k < 9; k++) EXPECT_NEAR(R.data[k], Q.data[k], 4 * eps);
            }
        }
}
