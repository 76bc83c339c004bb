// SO3 and SE3: the bits of the lie.h maps, the Jacobians against closed-form
// identities and central differences at angles from 0 to near pi, dual
// numbers through the templates, conversions, interpolation and twists.
#include <vexo/jet.h>
#include <vexo/se3.h>
#include <vexo/so3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::FixedMatrix;
using vexo::FixedVector;
using vexo::SE3d;
using vexo::SO3d;
using vexo_test::eps;
using vexo_test::kPi;

namespace {

// A double behind a class: SO3<Plain> and SE3<Plain> run the generic code,
// which must give the double code's bits.
struct Plain {
    // Public, so that from_plain can read the number back without a conversion operator, which
    // would let generic code slip into double arithmetic unnoticed.
    double v;
    // Needed because to_plain declares a matrix of Plain before it fills in the entries.
    Plain() : v(0) {}
    // Being explicit, it makes generic code write T(x) for its constants. Code that relies on a
    // silent conversion from double does not compile with Plain.
    explicit Plain(double x) : v(x) {}
};
// Each operator does exactly one double operation. Equal bits therefore mean that the generic code
// performs equivalent arithmetic to the double code, and a different order of operations can show
// up in the last bit.
Plain operator+(Plain a, Plain b) { return Plain(a.v + b.v); }
Plain operator-(Plain a, Plain b) { return Plain(a.v - b.v); }
Plain operator*(Plain a, Plain b) { return Plain(a.v * b.v); }
Plain operator/(Plain a, Plain b) { return Plain(a.v / b.v); }
Plain operator-(Plain a) { return Plain(-a.v); }
// Only these two comparisons exist. Generic code that uses another one, or a compound assignment
// such as += on the scalar, fails to compile with Plain.
bool operator<(Plain a, Plain b) { return a.v < b.v; }
bool operator>=(Plain a, Plain b) { return a.v >= b.v; }
// These functions are found through the argument's namespace, so generic code has to call sqrt,
// sin, cos and atan2 unqualified. A call written as std::sqrt would not accept a Plain.
Plain sqrt(Plain a) { return Plain(std::sqrt(a.v)); }
Plain sin(Plain a) { return Plain(std::sin(a.v)); }
Plain cos(Plain a) { return Plain(std::cos(a.v)); }
Plain atan2(Plain a, Plain b) { return Plain(std::atan2(a.v, b.v)); }

template <int R, int C>
FixedMatrix<Plain, R, C> to_plain(FixedMatrix<double, R, C> const& a) {
    FixedMatrix<Plain, R, C> p;
    // Copies by flat index, so the result does not depend on how rows and columns are laid out.
    for (int k = 0; k < R * C; k++) p.data[k] = Plain(a.data[k]);
    return p;
}
template <int R, int C>
FixedMatrix<double, R, C> from_plain(FixedMatrix<Plain, R, C> const& a) {
    FixedMatrix<double, R, C> p;
    for (int k = 0; k < R * C; k++) p.data[k] = a.data[k].v;
    return p;
}

template <int R, int C>
void expect_bits(FixedMatrix<double, R, C> const& a, FixedMatrix<double, R, C> const& b) {
    for (int k = 0; k < R * C; k++) {
        SCOPED_TRACE(k);
        // Comparing bytes is stricter than ==, as it tells 0.0 from -0.0, and it also accepts two
        // NaNs with the same bits.
        EXPECT_EQ(std::memcmp(&a.data[k], &b.data[k], sizeof(double)), 0) << a.data[k] << " vs " << b.data[k];
    }
}

// max |a - b| / max(1, max |b|).
template <int R, int C>
double rel_diff(FixedMatrix<double, R, C> const& a, FixedMatrix<double, R, C> const& b) {
    // Starting s at 1 makes the measure absolute while the entries of b are small, and relative to
    // the largest entry otherwise. With a largest entry of 4 and a worst difference of 8e-9 it
    // gives 2e-9.
    double d = 0, s = 1;
    for (int k = 0; k < R * C; k++) {
        d = std::max(d, std::fabs(a.data[k] - b.data[k]));
        s = std::max(s, std::fabs(b.data[k]));
    }
    return d / s;
}

// The magnitudes the issue names, each with a few directions.
const double kAngles[] = {0.0, 1e-12, 1e-8, 1e-4, 1.0, kPi - 1e-6};

FixedVector<double, 3> direction(unsigned seed) {
    // Seeding a new generator on every call makes the result depend on the seed alone, not on
    // which tests ran before.
    std::mt19937 gen(seed);
    std::normal_distribution<double> n;
    // Three independent normal draws favour no direction, so dividing by the norm gives a unit
    // vector spread evenly over the sphere. The braces fix the order of the draws.
    FixedVector<double, 3> d = {n(gen), n(gen), n(gen)};
    return d / d.norm();
}
FixedVector<double, 3> point(unsigned seed) {
    // The offset gives the generator another seed than direction(seed) uses, so a twist's
    // translation and its axis do not come from the same stream.
    std::mt19937 gen(seed + 1000);
    std::uniform_real_distribution<double> u(-2, 2);
    return FixedVector<double, 3>{u(gen), u(gen), u(gen)};
}
FixedVector<double, 6> twist(double angle, unsigned seed) {
    FixedVector<double, 6> xi;
    // Entries 0 to 2 are the translation part and entries 3 to 5 the rotation part, whose length
    // is the given angle. The translation does not shrink with the angle, so small angles still
    // come with a sizeable translation.
    xi.setBlock(0, 0, point(seed));
    xi.setBlock(3, 0, direction(seed) * angle);
    return xi;
}

// Central differences of f: R^N -> R^M at 0.
template <int M, int N, class F>
FixedMatrix<double, M, N> numeric(F const& f, double h) {
    FixedMatrix<double, M, N> J;
    for (int j = 0; j < N; j++) {
        // The vector starts from zero again for each column, so only coordinate j is moved and
        // column j holds the derivative by it alone.
        FixedVector<double, N> e = FixedVector<double, N>::zeros();
        e[j] = h;
        FixedVector<double, M> fp = f(e);
        e[j] = -h;
        FixedVector<double, M> fm = f(e);
        // The truncation error falls with h squared while the rounding error grows as 1/h. For
        // values near 1 and h = 1e-6 these are about 1e-12 and 1e-10, so a smaller step would make
        // the result worse.
        for (int i = 0; i < M; i++) J(i, j) = (fp[i] - fm[i]) / (2 * h);
    }
    return J;
}

// exp of a square matrix by scaling, a Taylor series in long double, and
// squaring: the independent reference for Ad(exp xi) = exp(ad xi).
template <int N>
FixedMatrix<double, N, N> expm(FixedMatrix<double, N, N> const& A) {
    // a is the scaled matrix, s the running sum and later the result, t the current series term,
    // and u a buffer for products.
    long double a[N][N], s[N][N], t[N][N], u[N][N];
    double norm = 0;
    for (double x : A.data) norm = std::max(norm, std::fabs(x));
    int sq = 0;
    // Halves the largest entry until it is at most 0.125 and counts the halvings. An entry of 2
    // goes through 1, 0.5 and 0.25 to 0.125, so sq is 4. A zero matrix needs none.
    while (norm > 0.125) {
        norm /= 2;
        sq++;
    }
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            // Scaling by a power of two changes only the exponent, so it adds no rounding error.
            a[i][j] = std::ldexp(static_cast<long double>(A(i, j)), -sq);
            // Both the sum and the current term start as the identity, which is the term of order
            // zero.
            s[i][j] = t[i][j] = (i == j);
        }
    // Each term comes from the one before as t * a / k, so no factorial is formed. With entries of
    // at most 0.125 and N up to 6, the terms after k = 29 are far below long double precision.
    for (int k = 1; k < 30; k++) {
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                long double c = 0;
                for (int m = 0; m < N; m++) c += t[i][m] * a[m][j];
                u[i][j] = c / k;
            }
        // The copy waits until the whole product is done, because every entry of u reads a full
        // row of the old t.
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                t[i][j] = u[i][j];
                s[i][j] += u[i][j];
            }
    }
    // Undoes the scaling, since exp(A) is exp(A / 2^sq) squared sq times. With sq = 4 the result
    // is the 16th power.
    for (int r = 0; r < sq; r++) {
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                long double c = 0;
                for (int m = 0; m < N; m++) c += s[i][m] * s[m][j];
                u[i][j] = c;
            }
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) s[i][j] = u[i][j];
    }
    FixedMatrix<double, N, N> r;
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) r(i, j) = static_cast<double>(s[i][j]);
    return r;
}

TEST(So3, ExpLogAndJacobiansKeepTheLieMapsBits) {
    // The angles reach both sides of the small-angle cases and end just short of a half turn,
    // where the logarithm is hardest to compute.
    for (double angle : {0.0, 1e-12, 1e-5, 0.3, 1.0, 3.0, kPi - 1e-6}) {
        for (unsigned s = 0; s < 4; s++) {
            SCOPED_TRACE(testing::Message() << angle << " " << s);
            FixedVector<double, 3> r = direction(s) * angle;
            vexo::Vec3<double> rv = vexo::toVec3(r);
            SO3d R = SO3d::exp(r);
            expect_bits(R.matrix(), vexo::toFixed(vexo::so3Exp(rv)));
            // Both sides take the logarithm of the computed rotation. Comparing with r itself
            // would not work bit for bit, as the way through the matrix rounds.
            expect_bits(R.log(), vexo::toFixed(vexo::so3Log(vexo::so3Exp(rv))));
            expect_bits(SO3d::leftJacobian(r), vexo::toFixed(vexo::so3LeftJacobian(rv)));
            expect_bits(SO3d::leftJacobianInverse(r), vexo::toFixed(vexo::so3LeftJacobianInv(rv)));
            // The generic code gives the same bits.
            vexo::SO3<Plain> P = vexo::SO3<Plain>::exp(to_plain(r));
            expect_bits(from_plain(P.matrix()), R.matrix());
            expect_bits(from_plain(vexo::SO3<Plain>::leftJacobian(to_plain(r))), SO3d::leftJacobian(r));
            expect_bits(from_plain(vexo::SO3<Plain>::leftJacobianInverse(to_plain(r))),
                        SO3d::leftJacobianInverse(r));
            // log's small-angle branch is written without a square root of 0
            // there: the same value to an ulp; the same bits elsewhere.
            if (angle > 1e-4)
                expect_bits(from_plain(P.log()), R.log());
            else
                EXPECT_LE(rel_diff(from_plain(P.log()), R.log()), 2 * eps * std::max(angle, 1e-300));
        }
    }
    // At zero the result has to be the identity without any rounding error, so no tolerance is
    // given.
    EXPECT_EQ(SO3d::exp(FixedVector<double, 3>::zeros()).matrix(), vexo::Mat3::eye());
}

TEST(Se3, ExpAndLogKeepTheLieMapsBits) {
    for (double angle : {0.0, 1e-12, 1e-5, 0.3, 1.0, 3.0, kPi - 1e-6}) {
        for (unsigned s = 0; s < 4; s++) {
            SCOPED_TRACE(testing::Message() << angle << " " << s);
            FixedVector<double, 6> xi = twist(angle, s);
            SE3d T = SE3d::exp(xi);
            // The free function works on a Twist and returns a Mat4x4, so the conversions on both
            // sides must also keep every bit.
            vexo::Mat4x4 M = vexo::se3Exp(vexo::toTwist(xi));
            expect_bits(T.matrix(), vexo::toFixed(M));
            expect_bits(T.log(), vexo::toVec6(vexo::se3Log(M)));
            // The overload that takes a Twist has to agree with the one that takes six numbers.
            expect_bits(SE3d::exp(vexo::toTwist(xi)).matrix(), T.matrix());
            vexo::SE3<Plain> P = vexo::SE3<Plain>::exp(to_plain(xi));
            expect_bits(from_plain(P.matrix()), T.matrix());
            // Small angles are left out because the generic logarithm takes a differently written
            // branch there, as in the SO3 test above.
            if (angle > 1e-4) expect_bits(from_plain(P.log()), T.log());
            // The logarithm loses accuracy towards a half turn, so the bound grows as the distance
            // to pi shrinks. It is about 20 eps at angle 0 and 452 eps at 3.0, and the floor of
            // 1e-3 caps it at 64000 eps.
            EXPECT_LE(rel_diff(T.log(), xi), 64 * eps / std::max(kPi - angle, 1e-3));
        }
    }
}

// Group differences: left log(Y X^-1), right log(X^-1 Y).
template <class G>
typename G::Tangent diff_left(G const& y, G const& x) {
    // This is the d for which exp(d) * x gives y, and it is zero when both are equal.
    return (y * x.inverse()).log();
}
template <class G>
typename G::Tangent diff_right(G const& y, G const& x) {
    // This is the d for which x * exp(d) gives y, so the step is measured in the frame of x.
    return (x.inverse() * y).log();
}

// Every Jacobian of group G against central differences with step h, to tol
// relative.
template <class G, int D>
void check_jacobians(G const& X, G const& Y, typename G::Tangent const& xi, FixedVector<double, 3> const& p,
                     double tol, double h) {
    typedef FixedVector<double, D> V;
    // The parameters are auto because the Jacobians have different shapes: D by D, 3 by D and 3 by
    // 3. The numeric one is passed second and so sets the scale in rel_diff.
    auto expect = [&](const char* what, auto const& J, auto const& Jn) {
        SCOPED_TRACE(what);
        EXPECT_LE(rel_diff(J, Jn), tol) << what;
    };
    // Here d is added to the coordinates xi, and only the result is compared as group elements.
    // The callers pass X = exp(xi), so this covers the same element as the checks on X below.
    expect("exp left", G::leftJacobian(xi),
           numeric<D, D>([&](V const& d) { return diff_left(G::exp(xi + d), G::exp(xi)); }, h));
    expect("exp right", G::rightJacobian(xi),
           numeric<D, D>([&](V const& d) { return diff_right(G::exp(xi + d), G::exp(xi)); }, h));
    // The step is applied after X, so it moves the point that X has already transformed. In the
    // right version below, it moves p before X acts.
    expect("action left", X.actionJacobianLeft(p),
           numeric<3, D>([&](V const& d) { return FixedVector<double, 3>(G::exp(d) * X * p); }, h));
    expect("action right", X.actionJacobianRight(p),
           numeric<3, D>([&](V const& d) { return FixedVector<double, 3>(X * G::exp(d) * p); }, h));
    // The step is added to the point, so there are three columns for either group. The Jacobian
    // takes no argument because the action is affine in p.
    expect("action point", X.actionJacobianPoint(),
           numeric<3, 3>([&](FixedVector<double, 3> const& d) { return FixedVector<double, 3>(X * (p + d)); },
                         h));
    // The inverse of exp(d) * X is X^-1 * exp(-d). Measured from the left, the change is -Ad(X^-1)
    // d, so both the sign and the adjoint of the inverse are checked.
    expect("inverse left", X.inverseJacobianLeft(),
           numeric<D, D>([&](V const& d) { return diff_left((G::exp(d) * X).inverse(), X.inverse()); }, h));
    // From the right, the inverse becomes exp(-d) * X^-1 and the change is -Ad(X) d, with the
    // adjoint of X itself.
    expect("inverse right", X.inverseJacobianRight(),
           numeric<D, D>([&](V const& d) { return diff_right((X * G::exp(d)).inverse(), X.inverse()); }, h));
    // One pair of matrices serves both conventions. The two left checks must therefore run before
    // composeJacobiansRight writes over them.
    typename G::Jacobian da, db;
    G::composeJacobiansLeft(X, Y, da, db);
    // A step to the left of X is also a step to the left of X * Y, so this Jacobian is the
    // identity. The step on Y has to pass X and picks up Ad(X).
    expect("compose left a", da,
           numeric<D, D>([&](V const& d) { return diff_left(G::exp(d) * X * Y, X * Y); }, h));
    expect("compose left b", db,
           numeric<D, D>([&](V const& d) { return diff_left(X * G::exp(d) * Y, X * Y); }, h));
    G::composeJacobiansRight(X, Y, da, db);
    // In the right convention the roles swap: the step on X has to pass Y and gives Ad(Y^-1),
    // while the step on Y gives the identity.
    expect("compose right a", da,
           numeric<D, D>([&](V const& d) { return diff_right(X * G::exp(d) * Y, X * Y); }, h));
    expect("compose right b", db,
           numeric<D, D>([&](V const& d) { return diff_right(X * Y * G::exp(d), X * Y); }, h));
    // The logarithm returns plain coordinates, so the differences are ordinary subtractions
    // without a group difference. That holds only while the step does not cross a half turn.
    expect("log left", X.logJacobianLeft(),
           numeric<D, D>([&](V const& d) { return (G::exp(d) * X).log(); }, h));
    expect("log right", X.logJacobianRight(),
           numeric<D, D>([&](V const& d) { return (X * G::exp(d)).log(); }, h));
}

TEST(So3, JacobiansAgainstIdentitiesAndDifferences) {
    for (double angle : kAngles) {
        for (unsigned s = 0; s < 3; s++) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " direction " << s);
            FixedVector<double, 3> r = direction(s) * angle;
            // Y is a second element with its own axis and a moderate angle. With X = Y, a mix-up
            // of the two in the compose Jacobians could go unnoticed.
            SO3d X = SO3d::exp(r), Y = SO3d::exp(direction(s + 10) * 0.7);
            vexo::Mat3 I = vexo::Mat3::eye();
            EXPECT_LE(rel_diff(SO3d::leftJacobian(r) * SO3d::leftJacobianInverse(r), I), 8 * eps);
            EXPECT_LE(rel_diff(SO3d::rightJacobian(r) * SO3d::rightJacobianInverse(r), I), 8 * eps);
            // Exact equality is asked for: the right Jacobian at r is the left one at -r, and
            // changing the sign of r transposes the matrix.
            EXPECT_EQ(SO3d::rightJacobian(r), SO3d::leftJacobian(r).transpose());
            EXPECT_LE(rel_diff(X.adjoint() * SO3d::rightJacobian(r), SO3d::leftJacobian(r)), 8 * eps);
            // Compares the adjoint with a matrix exponential that shares no code with the group
            // classes, so an error common to exp and adjoint would still show.
            EXPECT_LE(rel_diff(X.adjoint(), expm(SO3d::ad(r))), 8 * eps);
            // Near pi a step of h must not carry log across the half turn,
            // 1e-6 away.
            check_jacobians<SO3d, 3>(X, Y, r, point(s), 1e-7, angle > 3 ? 1e-7 : 1e-6);
        }
    }
}

TEST(Se3, JacobiansAgainstIdentitiesAndDifferences) {
    for (double angle : kAngles) {
        for (unsigned s = 0; s < 3; s++) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " twist " << s);
            // The rotation angle follows the list, while the translation has entries of up to 2.
            // The block that couples rotation and translation is therefore present even at angle
            // 0.
            FixedVector<double, 6> xi = twist(angle, s);
            SE3d X = SE3d::exp(xi), Y = SE3d::exp(twist(0.7, s + 10));
            vexo::Mat6x6 I = vexo::Mat6x6::eye();
            // The bounds here are four times those of the SO3 test, 32 eps instead of 8.
            EXPECT_LE(rel_diff(SE3d::leftJacobian(xi) * SE3d::leftJacobianInverse(xi), I), 32 * eps);
            EXPECT_LE(rel_diff(SE3d::rightJacobian(xi) * SE3d::rightJacobianInverse(xi), I), 32 * eps);
            EXPECT_LE(rel_diff(X.adjoint() * SE3d::rightJacobian(xi), SE3d::leftJacobian(xi)), 32 * eps);
            EXPECT_LE(rel_diff(X.adjoint(), expm(SE3d::ad(xi))), 32 * eps);
            // exp(xi) X^-1 is the identity, exactly for the identity.
            EXPECT_LE(rel_diff(X.adjoint() * X.inverse().adjoint(), I), 16 * eps);
            // The point passed is also the translation part of xi, because twist draws that part
            // with point(s) from the same seed.
            check_jacobians<SE3d, 6>(X, Y, xi, point(s), 1e-7, angle > 3 ? 1e-7 : 1e-6);
        }
    }
}

// The templates with dual numbers: the derivative of exp(r) p by r is
// -hat(exp(r) p) Jl(r), of exp(xi) p by xi [I -hat(exp(xi) p)] Jl(xi), and of
// log(exp(d) X) by d at 0 the left log Jacobian.
TEST(LieGroups, DualNumbersGiveTheJacobians) {
    typedef vexo::Jet<double, 3> J3;
    typedef vexo::Jet<double, 6> J6;
    // Angle 0 is included because a derivative taken through a square root at 0 is not finite,
    // although the value itself would look right.
    for (double angle : {0.0, 1e-8, 0.5, 3.0}) {
        SCOPED_TRACE(angle);
        FixedVector<double, 3> r = direction(7) * angle, p = point(7);
        FixedVector<J3, 3> rj, pj;
        for (int i = 0; i < 3; i++) {
            // Entry i carries the value r[i] and a derivative of 1 in slot i, so slot j of any
            // result is its derivative by r[j].
            rj[i] = J3(r[i], i);
            // The point is a constant here, so its derivative slots are zero and only r
            // contributes.
            pj[i] = J3(p[i]);
        }
        FixedVector<J3, 3> q = vexo::SO3<J3>::exp(rj) * pj;
        SO3d X = SO3d::exp(r);
        // By the chain rule, a small change d of r acts like the left step Jl(r) d on the
        // rotation, which the action Jacobian then carries over to the point.
        vexo::Mat3 expected = X.actionJacobianLeft(p) * SO3d::leftJacobian(r), got;
        for (int i = 0; i < 3; i++) {
            // The value part has to equal the double result exactly, so carrying derivatives along
            // must not change the arithmetic on the values.
            EXPECT_EQ(q[i].a, (X * p)[i]);
            for (int j = 0; j < 3; j++) got(i, j) = q[i].v[j];
        }
        EXPECT_LE(rel_diff(got, expected), 16 * eps);

        FixedVector<double, 6> xi = twist(angle, 7);
        FixedVector<J6, 6> xj;
        for (int i = 0; i < 6; i++) xj[i] = J6(xi[i], i);
        FixedVector<J6, 3> pj6;
        for (int i = 0; i < 3; i++) pj6[i] = J6(p[i]);
        FixedVector<J6, 3> q6 = vexo::SE3<J6>::exp(xj) * pj6;
        SE3d T = SE3d::exp(xi);
        vexo::Mat3x6 e6 = T.actionJacobianLeft(p) * SE3d::leftJacobian(xi), g6;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 6; j++) g6(i, j) = q6[i].v[j];
        EXPECT_LE(rel_diff(g6, e6), 64 * eps);

        // d log(exp(d) X)/dd at d = 0.
        FixedVector<J6, 6> d0;
        // The values are all zero and only the derivatives are set, so exp is differentiated
        // exactly at the identity.
        for (int i = 0; i < 6; i++) d0[i] = J6(0.0, i);
        FixedMatrix<J6, 4, 4> Mj;
        FixedMatrix<double, 4, 4> M = T.matrix();
        // The entries of X enter as constants, which leaves d0 as the only source of derivatives
        // in the product.
        for (int k = 0; k < 16; k++) Mj.data[k] = J6(M.data[k]);
        FixedVector<J6, 6> l = (vexo::SE3<J6>::exp(d0) * vexo::SE3<J6>::fromMatrix(Mj)).log();
        vexo::Mat6x6 gl;
        for (int i = 0; i < 6; i++)
            for (int j = 0; j < 6; j++) gl(i, j) = l[i].v[j];
        EXPECT_LE(rel_diff(gl, T.logJacobianLeft()), 1e-12);
    }
}

TEST(LieGroups, ConversionsInterpolationAndTwists) {
    FixedVector<double, 6> xi = twist(1.2, 3);
    SE3d T = SE3d::exp(xi);
    // Mat4x4, Quaternion, Mat3x3 and Twist round trips.
    vexo::Mat4x4 M = T.toMat4x4();
    // Changing the container involves no arithmetic, so this round trip has to keep every bit. The
    // way through a quaternion recomputes the matrix and gets a tolerance instead.
    expect_bits(SE3d::fromMat4x4(M).matrix(), T.matrix());
    vexo::Quaternion q = T.rotation().toQuaternion();
    vexo::Vec3<double> r0, r1, r2;
    q.getMatrixRows(r0, r1, r2);
    EXPECT_LE(rel_diff(SO3d::fromQuaternion(q).matrix(), T.rotation().matrix()), 4 * eps);
    SE3d Tq = SE3d::fromQuaternion(q, vexo::toVec3(T.translation()));
    EXPECT_LE(rel_diff(Tq.matrix(), T.matrix()), 4 * eps);
    vexo::Mat3x3 R3 = T.rotation().toMat3x3();
    expect_bits(SO3d::fromMat3x3(R3).matrix(), T.rotation().matrix());
    vexo::Twist tw = T.logTwist();
    expect_bits(vexo::toVec6(tw), T.log());
    // Checks the way back as well: splitting the six numbers into a Twist has to restore both
    // parts in the same order.
    EXPECT_EQ(vexo::toTwist(vexo::toVec6(tw)), tw);
    // The point actions agree with Mat4x4's and with the inverse.
    vexo::Vec3<double> p(0.3, -1, 2);
    vexo::Vec3<double> a = T * p, b = M * p;
    EXPECT_NEAR(a.x, b.x, 8 * eps);
    EXPECT_NEAR(a.y, b.y, 8 * eps);
    EXPECT_NEAR(a.z, b.z, 8 * eps);
    // The inverse is applied to the already rounded point a, so the errors of two transformations
    // add up and the bound is twice that of the checks above.
    vexo::Vec3<double> back = T.inverse() * a;
    EXPECT_NEAR(back.x, p.x, 16 * eps);
    EXPECT_LE(rel_diff((T * T.inverse()).matrix(), vexo::Mat4::eye()), 8 * eps);
    vexo::Vec3<double> rq = T.rotation() * p, rr = q * p;
    EXPECT_NEAR(rq.y, rr.y, 8 * eps);

    // Geodesics: the ends, and the midpoint half-way in both directions.
    SE3d A = SE3d::exp(twist(0.4, 5)), B = SE3d::exp(twist(2.0, 6));
    // At 0 the result has to be A bit for bit. At 1 it goes through a logarithm and an
    // exponential, so B is only reached up to rounding.
    expect_bits(SE3d::interpolate(A, B, 0.0).matrix(), A.matrix());
    EXPECT_LE(rel_diff(SE3d::interpolate(A, B, 1.0).matrix(), B.matrix()), 16 * eps);
    SE3d Mid = SE3d::interpolate(A, B, 0.5);
    // The twist from A to the midpoint has to equal the twist from the midpoint to B. Each is half
    // of log(A^-1 B), so this checks the direction of the path as well as its length.
    EXPECT_LE(rel_diff((A.inverse() * Mid).log(), (Mid.inverse() * B).log()), 16 * eps);
    SO3d Ra = A.rotation(), Rb = B.rotation();
    SO3d Rm = SO3d::interpolate(Ra, Rb, 0.5);
    vexo::Quaternion qs = vexo::Quaternion::slerp(Ra.toQuaternion(), Rb.toQuaternion(), 0.5);
    // The comparison uses matrices because q and -q stand for the same rotation, and a difference
    // in sign would not be an error.
    EXPECT_LE(rel_diff(Rm.matrix(), SO3d::fromQuaternion(qs).matrix()), 16 * eps);

    // Twist arithmetic.
    vexo::Twist u{vexo::Vec3<double>(1, 2, 3), vexo::Vec3<double>(4, 5, 6)};
    vexo::Twist v{vexo::Vec3<double>(0.5, 0.5, 0.5), vexo::Vec3<double>(-1, 0, 1)};
    // Adding the twists and adding their six numbers must agree exactly, which also checks that
    // the conversion keeps the linear and angular parts apart.
    EXPECT_EQ(vexo::toVec6(u + v), vexo::toVec6(u) + vexo::toVec6(v));
    EXPECT_EQ(vexo::toVec6(u - v), vexo::toVec6(u) - vexo::toVec6(v));
    EXPECT_EQ(-(-u), u);
    EXPECT_EQ(2.0 * u, u + u);
    // Halving these small numbers is exact in binary, so equality can be asked for without a
    // tolerance.
    EXPECT_EQ(u * 0.5 + u * 0.5, u);
    // The identity.
    EXPECT_EQ(SE3d().matrix(), vexo::Mat4::eye());
    // The logarithm of the identity has to be exactly zero, which takes the small-angle path with
    // no rotation at all.
    EXPECT_EQ(SE3d().log(), vexo::Vec6::zeros());
}

}  // namespace
