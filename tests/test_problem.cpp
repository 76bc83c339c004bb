// The problem: evaluation against hand-computed cost, gradient and Jacobian
// on curve-fitting, registration and pose-graph residuals through analytic,
// automatic and numeric derivatives; manifolds, losses and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/problem.h>

#include "testing_util.h"

namespace {

using vexo_test::eps;
using vexo_test::kNaN;

// r = y - exp(m x + c), parameters (m, c).
struct ExpResidual {
    double x, y;
    template <class T>
    bool operator()(T const* mc, T* r) const {
        using std::exp;
        // Leaving exp unqualified lets the derivative scalar bring its own overload, so the same
        // functor serves the automatic and the numeric cost.
        r[0] = y - exp(mc[0] * x + mc[1]);
        return true;
    }
};

// The same residual with its derivatives written by hand, as the third way to reach the values
// that the curve-fitting test expects.
struct ExpAnalytic : vexo::SizedCostFunction<1, 2> {
    double x, y;
    ExpAnalytic(double x_, double y_) : x(x_), y(y_) {}
    bool evaluate(double const* const* p, double* r, double** J) const override {
        double e = std::exp(p[0][0] * x + p[0][1]);
        r[0] = y - e;
        // J is null when only residuals are wanted, and a single entry may be null when that
        // block's derivatives are not, so both are tested before writing.
        if (J && J[0]) {
            // From r = y - e with e = exp(m x + c): dr/dm = -x e and dr/dc = -e.
            J[0][0] = -x * e;
            J[0][1] = -e;
        }
        return true;
    }
};

// Hamilton product of (w, x, y, z) quaternions for any scalar.
template <class T>
void qmul(T const* a, T const* b, T* c) {
    // The output is written while the inputs are still being read, so c must not be the same array
    // as a or b.
    c[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    c[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    c[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    c[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}
// R(q) p for a unit quaternion.
template <class T, class P>
void qrot(T const* q, P const* p, T* out) {
    // Embeds p as the quaternion (0, p) and forms q v q*, where c holds the conjugate. The
    // conjugate equals the inverse only at unit length; otherwise the result is also scaled by
    // |q|². T(p[i]) turns a plain double into a constant of the derivative scalar.
    T v[4] = {T(0), T(0), T(0), T(0)}, c[4] = {q[0], -q[1], -q[2], -q[3]}, t[4], s[4];
    for (int i = 0; i < 3; ++i) v[i + 1] = T(p[i]);
    qmul(q, v, t);
    qmul(t, c, s);
    // The real part s[0] is zero up to rounding and is dropped.
    for (int i = 0; i < 3; ++i) out[i] = s[i + 1];
}

// Point-to-point registration on an SE(3) block (t, q): r = R p + t - target.
struct PointResidual {
    // A point in the body frame and the place where the pose should carry it; both are constants
    // and get no derivatives.
    double p[3], target[3];
    template <class T>
    bool operator()(T const* pose, T* r) const {
        T rp[3];
        // The quaternion starts at pose + 3, after the three translation numbers.
        qrot(pose + 3, p, rp);
        for (int i = 0; i < 3; ++i) r[i] = rp[i] + pose[i] - target[i];
        return true;
    }
};

// Relative-pose residual of a pose graph: (R_iᵀ (t_j - t_i) - t_ij, 2 vec(q_ij⁻¹ q_i⁻¹ q_j)).
struct RelativePose {
    // The measured translation and rotation of the second pose as seen from the first.
    double tij[3], qij[4];
    template <class T>
    bool operator()(T const* a, T const* b, T* r) const {
        // The conjugate of a's quaternion stands in for its inverse, so the parameters must hold a
        // unit quaternion.
        T qai[4] = {a[3], -a[4], -a[5], -a[6]};
        T d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        T rd[3];
        qrot(qai, d, rd);
        for (int i = 0; i < 3; ++i) r[i] = rd[i] - tij[i];
        // qrel is the rotation from a to b, and qe is what remains of it after the measurement is
        // taken out; qe is the identity when they agree.
        T qrel[4], qe[4], qinv[4] = {T(qij[0]), T(-qij[1]), T(-qij[2]), T(-qij[3])};
        qmul(qai, b + 3, qrel);
        qmul(qinv, qrel, qe);
        // The vector part has length sin(θ/2) for an error angle θ, so doubling it gives about θ
        // for small errors. This also makes the rotation derivative at identity exactly one per
        // tangent unit.
        for (int i = 0; i < 3; ++i) r[3 + i] = 2.0 * qe[i + 1];
        return true;
    }
};

// Expands the compressed columns into a row-major array with entry (i, j) at i * n + j, the layout
// that the tests index. Entries are added and not assigned, so repeated entries for one position
// would sum.
std::vector<double> dense_jacobian(vexo::SparseMatrix const& S) {
    std::vector<double> d(static_cast<std::size_t>(S.m * S.n), 0.0);
    for (int j = 0; j < S.n; ++j)
        for (int k = S.col_start[j]; k < S.col_start[j + 1]; ++k)
            d[static_cast<std::size_t>(S.row_index[k] * S.n + j)] += S.values[k];
    return d;
}

// Chooses how a test's cost gets its Jacobian. The traces print the number, so 2 in a failure
// message means Numeric.
enum class Derivative { Analytic, Automatic, Numeric };

TEST(ProblemEvaluate, CurveFittingMatchesHandComputedValues) {
    // The first x is 0, so its derivative with respect to m is exactly zero, while the one with
    // respect to c is -exp(-0.25).
    double const xs[3] = {0.0, 1.0, 2.0}, ys[3] = {1.0, 2.0, 3.5};
    for (Derivative kind : {Derivative::Analytic, Derivative::Automatic, Derivative::Numeric}) {
        SCOPED_TRACE(static_cast<int>(kind));
        double mc[2] = {0.5, -0.25};
        vexo::Problem problem;
        for (int i = 0; i < 3; ++i) {
            std::shared_ptr<vexo::CostFunction> cost;
            if (kind == Derivative::Analytic) cost = std::make_shared<ExpAnalytic>(xs[i], ys[i]);
            if (kind == Derivative::Automatic)
                cost = std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(
                    ExpResidual{xs[i], ys[i]});
            if (kind == Derivative::Numeric)
                cost = std::make_shared<vexo::NumericDiffCostFunction<ExpResidual, 1, 2>>(
                    ExpResidual{xs[i], ys[i]});
            problem.addResidualBlock(cost, nullptr, mc);
        }
        double cost = 0;
        std::vector<double> r, g;
        // Starts empty; evaluate gives it its size, which the test checks before indexing the
        // dense copy.
        vexo::SparseMatrix J(0, 0, 1);
        ASSERT_TRUE(problem.evaluate(&cost, &r, &g, &J));
        double want_cost = 0, want_g[2] = {0, 0};
        // Difference quotients carry truncation and rounding error, so they get 1e-9, while the
        // other two kinds must agree to a few units of rounding.
        double tol = kind == Derivative::Numeric ? 1e-9 : 4 * eps;
        std::vector<double> Jd = dense_jacobian(J);
        ASSERT_EQ(J.m, 3);
        ASSERT_EQ(J.n, 2);
        // Accumulates the cost as half the sum of squares and the gradient as Jᵀr. For the first
        // point e = exp(-0.25), about 0.7788, so its residual is about 0.2212.
        for (int i = 0; i < 3; ++i) {
            double e = std::exp(0.5 * xs[i] - 0.25);
            double ri = ys[i] - e;
            want_cost += 0.5 * ri * ri;
            // The residual does not depend on how derivatives are formed, so its tolerance stays
            // tight for the numeric cost too.
            EXPECT_NEAR(r[static_cast<std::size_t>(i)], ri, 4 * eps);
            EXPECT_NEAR(Jd[static_cast<std::size_t>(2 * i)], -xs[i] * e, tol * 4);
            EXPECT_NEAR(Jd[static_cast<std::size_t>(2 * i + 1)], -e, tol * 4);
            want_g[0] += -xs[i] * e * ri;
            want_g[1] += -e * ri;
        }
        EXPECT_NEAR(cost, want_cost, 4 * eps);
        EXPECT_NEAR(g[0], want_g[0], tol * 8);
        EXPECT_NEAR(g[1], want_g[1], tol * 8);
    }
}

TEST(ProblemEvaluate, RegistrationJacobianOnSE3IsIdentityAndMinusHat) {
    // Pose: translation (1, 2, 3), rotation 90 degrees about z.
    double const h = std::sqrt(0.5);
    // The quaternion (h, 0, 0, h) has cosine and sine of 45 degrees, half the turn, and carries
    // the point (1, 0, 0) to (0, 1, 0).
    double pose[7] = {1, 2, 3, h, 0, 0, h};
    PointResidual f{{1, 0, 0}, {0.5, 3, 3}};
    for (Derivative kind : {Derivative::Automatic, Derivative::Numeric}) {
        SCOPED_TRACE(static_cast<int>(kind));
        vexo::Problem problem;
        std::shared_ptr<vexo::CostFunction> cost;
        if (kind == Derivative::Automatic)
            cost = std::make_shared<vexo::AutoDiffCostFunction<PointResidual, 3, 7>>(f);
        else
            cost = std::make_shared<vexo::NumericDiffCostFunction<PointResidual, 3, 7>>(f);
        // Registering the block with its manifold is what reduces the Jacobian from the 7 stored
        // numbers to 6 tangent columns.
        problem.addParameterBlock(pose, 7, std::make_shared<vexo::SE3Manifold>());
        problem.addResidualBlock(cost, nullptr, pose);
        double cost_value;
        std::vector<double> r;
        vexo::SparseMatrix J(0, 0, 1);
        ASSERT_TRUE(problem.evaluate(&cost_value, &r, nullptr, &J));
        // R p + t = (0, 1, 0) + (1, 2, 3) = (1, 3, 3); r = (0.5, 0, 0).
        double world[3] = {1, 3, 3};
        EXPECT_NEAR(r[0], 0.5, 8 * eps);
        EXPECT_NEAR(r[1], 0.0, 8 * eps);
        EXPECT_NEAR(r[2], 0.0, 8 * eps);
        // Half of 0.5² is 0.125.
        EXPECT_NEAR(cost_value, 0.125, 8 * eps);
        ASSERT_EQ(J.n, 6);
        std::vector<double> Jd = dense_jacobian(J);
        // d/dξ (exp(ξ) T applied to p) = [I, -hat(R p + t)].
        double want[3][6] = {{1, 0, 0, 0, world[2], -world[1]},
                             {0, 1, 0, -world[2], 0, world[0]},
                             {0, 0, 1, world[1], -world[0], 0}};
        double tol = kind == Derivative::Numeric ? 1e-9 : 16 * eps;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(Jd[static_cast<std::size_t>(i * 6 + j)], want[i][j], tol) << i << "," << j;
    }
}

TEST(ProblemEvaluate, PoseGraphEdgeAtIdentityHasJacobianMinusIAndI) {
    // Both poses and the measurement are the identity, so the residual vanishes and the Jacobian
    // can be written down by inspection.
    double a[7] = {0, 0, 0, 1, 0, 0, 0}, b[7] = {0, 0, 0, 1, 0, 0, 0};
    RelativePose f{{0, 0, 0}, {1, 0, 0, 0}};
    for (Derivative kind : {Derivative::Automatic, Derivative::Numeric}) {
        SCOPED_TRACE(static_cast<int>(kind));
        vexo::Problem problem;
        std::shared_ptr<vexo::CostFunction> cost;
        if (kind == Derivative::Automatic)
            cost = std::make_shared<vexo::AutoDiffCostFunction<RelativePose, 6, 7, 7>>(f);
        else
            cost = std::make_shared<vexo::NumericDiffCostFunction<RelativePose, 6, 7, 7>>(f);
        auto se3 = std::make_shared<vexo::SE3Manifold>();
        // The two blocks share one manifold object, as it holds no state of a particular pose
        // here.
        problem.addParameterBlock(a, 7, se3);
        problem.addParameterBlock(b, 7, se3);
        problem.addResidualBlock(cost, nullptr, a, b);
        vexo::SparseMatrix J(0, 0, 1);
        double c;
        ASSERT_TRUE(problem.evaluate(&c, nullptr, nullptr, &J));
        // Exact, because the residual terms are built from zeros and ones and no rounding takes
        // place.
        EXPECT_EQ(c, 0.0);
        std::vector<double> Jd = dense_jacobian(J);
        ASSERT_EQ(J.n, 12);
        double tol = kind == Derivative::Numeric ? 1e-9 : 4 * eps;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 12; ++j) {
                // Columns 0 to 5 belong to a and 6 to 11 to b. Moving a shifts the relative pose
                // one way and moving b the other, so row 2 has -1 in column 2 and 1 in column 8.
                double want = j == i ? -1.0 : (j == i + 6 ? 1.0 : 0.0);
                EXPECT_NEAR(Jd[static_cast<std::size_t>(i * 12 + j)], want, tol) << i << "," << j;
            }
        // Holding the first pose constant keeps its columns, zero.
        problem.setParameterBlockConstant(a);
        ASSERT_TRUE(problem.evaluate(&c, nullptr, nullptr, &J));
        Jd = dense_jacobian(J);
        // The column count does not shrink when a block is held, so the same indices still apply
        // after the second evaluation.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(Jd[static_cast<std::size_t>(i * 12 + i)], 0.0);
        // Index 6 is row 0, column 6: the free pose b keeps its derivative.
        EXPECT_NEAR(Jd[6], 1.0, tol);
    }
}

TEST(ProblemEvaluate, AutomaticAndNumericAgreeOnAGeneralPoseGraphEdge) {
    double a[7] = {0.3, -1, 2, 0.9, 0.1, -0.3, 0.2}, b[7] = {1, 0.5, -0.7, 0.4, 0.5, 0.6, -0.3};
    // Brings both quaternions to unit length in place, since the residual uses conjugates as
    // inverses.
    for (double* q : {a + 3, b + 3}) {
        double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int i = 0; i < 4; ++i) q[i] /= n;
    }
    // The last component completes a unit quaternion: 1 - 0.9604 - 0.02 = 0.0196, whose root is
    // 0.14.
    RelativePose f{{0.1, 0.2, 0.3}, {0.98, 0.1, -0.1, std::sqrt(1 - 0.98 * 0.98 - 0.02)}};
    vexo::AutoDiffCostFunction<RelativePose, 6, 7, 7> ad(f);
    vexo::SE3Manifold se3;
    // With the manifolds the comparison is made in the 6 tangent coordinates of each pose.
    vexo::GradientCheckResult res = vexo::checkGradients(ad, {a, b}, {&se3, &se3}, 1e-8);
    EXPECT_TRUE(res.ok) << res.message;
    // Without manifolds the 7 stored numbers are varied independently, which checks the automatic
    // derivatives before any projection.
    vexo::GradientCheckResult plain = vexo::checkGradients(ad, {a, b});
    EXPECT_TRUE(plain.ok) << plain.message;
    EXPECT_LT(plain.maxRelativeError, 1e-8);
}

// The tangent Jacobian is J_a P with each entry summed over the ambient
// coordinates in order, whichever loop (unrolled for 7 x 6 and 4 x 3, or
// general) forms it.
TEST(ProblemEvaluate, TangentJacobiansAreTheOrderedProductsBitForBit) {
    double const h = std::sqrt(0.5);
    double pose[7] = {1, 2, 3, 0.5 * h, 0.5, 0.5 * h, 0.5};
    double q[4] = {0.5, 0.5 * h, 0.5, 0.5 * h};
    double s[3] = {0.6, 0, 0.8};
    PointResidual f{{1, -2, 0.5}, {0.5, 3, 3}};
    struct Case {
        const char* name;
        std::shared_ptr<vexo::Manifold> m;
        double* x;
    } cases[] = {
        {"7 x 6", std::make_shared<vexo::SE3Manifold>(), pose},
        {"4 x 3", std::make_shared<vexo::QuaternionManifold>(), q},
        {"3 x 2", std::make_shared<vexo::SphereManifold>(3), s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The ambient size also selects the cost below: 7 for the point residual, 4 for Sin4 and 3
        // for Sq3.
        int const a = c.m->ambientSize(), t = c.m->tangentSize();
        // A point residual of the pose; small analytic residuals of the others.
        std::shared_ptr<vexo::CostFunction> cost;
        if (a == 7) cost = std::make_shared<vexo::AutoDiffCostFunction<PointResidual, 3, 7>>(f);
        // The Jacobian is 2 x 4 in row-major order: v[0] to v[3] belong to the first residual and
        // v[4] to v[7] to the second.
        struct Sin4 : vexo::SizedCostFunction<2, 4> {
            bool evaluate(double const* const* p, double* r, double** J) const override {
                r[0] = std::sin(p[0][0]) * p[0][1] + p[0][2] * p[0][3];
                r[1] = p[0][0] * p[0][0] - std::cos(p[0][3]);
                if (J && J[0]) {
                    double const v[8] = {std::cos(p[0][0]) * p[0][1],
                                         std::sin(p[0][0]),
                                         p[0][3],
                                         p[0][2],
                                         2 * p[0][0],
                                         0,
                                         0,
                                         std::sin(p[0][3])};
                    for (int k = 0; k < 8; ++k) J[0][k] = v[k];
                }
                return true;
            }
        };
        // A 2 x 3 Jacobian in the same row-major layout, with zeros where a residual does not use
        // a coordinate.
        struct Sq3 : vexo::SizedCostFunction<2, 3> {
            bool evaluate(double const* const* p, double* r, double** J) const override {
                r[0] = p[0][0] * p[0][1] + 0.3;
                r[1] = p[0][2] * p[0][2] - p[0][0];
                if (J && J[0]) {
                    double const v[6] = {p[0][1], p[0][0], 0, -1, 0, 2 * p[0][2]};
                    for (int k = 0; k < 6; ++k) J[0][k] = v[k];
                }
                return true;
            }
        };
        if (a == 4) cost = std::make_shared<Sin4>();
        if (a == 3) cost = std::make_shared<Sq3>();
        int const m = cost->numResiduals();
        vexo::Problem problem;
        // Attaches the manifold first, so that evaluate returns the projected Jacobian with t
        // columns.
        problem.addParameterBlock(c.x, a, c.m);
        problem.addResidualBlock(cost, nullptr, c.x);
        vexo::SparseMatrix J(0, 0, 1);
        double value;
        ASSERT_TRUE(problem.evaluate(&value, nullptr, nullptr, &J));
        std::vector<double> got = dense_jacobian(J);
        // Buffers for the two factors: ja is m x a and P is a x t. For the pose that is 3 x 7 and
        // 7 x 6.
        std::vector<double> r(static_cast<std::size_t>(m)), ja(static_cast<std::size_t>(m * a)),
            P(static_cast<std::size_t>(a * t));
        double const* params[1] = {c.x};
        double* jacs[1] = {ja.data()};
        // Fetches both factors directly at the same x that the problem used, so a difference can
        // only come from how they are multiplied.
        ASSERT_TRUE(cost->evaluate(params, r.data(), jacs));
        ASSERT_TRUE(c.m->plusJacobian(c.x, P.data()));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < t; ++j) {
                // Starts from the first product and adds the others in increasing k.
                // Floating-point addition is not associative, so another order could change the
                // last bit and fail the exact comparison.
                double want = ja[static_cast<std::size_t>(i * a)] * P[static_cast<std::size_t>(j)];
                for (int k = 1; k < a; ++k)
                    want += ja[static_cast<std::size_t>(i * a + k)] * P[static_cast<std::size_t>(k * t + j)];
                EXPECT_EQ(got[static_cast<std::size_t>(i * t + j)], want) << i << "," << j;
            }
    }
}

TEST(GradientChecker, NamesTheWorstEntryOfAWrongJacobian) {
    // At x = (3, 2) the true Jacobian is (2, 3; 1, 0). Three entries are right and the one in row
    // 0, column 1 is returned as 3 * 1.01 = 3.03.
    struct Wrong : vexo::SizedCostFunction<2, 2> {
        bool evaluate(double const* const* p, double* r, double** J) const override {
            r[0] = p[0][0] * p[0][1];
            r[1] = p[0][0];
            if (J && J[0]) {
                J[0][0] = p[0][1];
                J[0][1] = p[0][0] * 1.01;  // wrong by 1 %
                J[0][2] = 1.0;
                J[0][3] = 0.0;
            }
            return true;
        }
    } wrong;
    double x[2] = {3.0, 2.0};
    vexo::GradientCheckResult res = vexo::checkGradients(wrong, {x});
    EXPECT_FALSE(res.ok);
    // The result must point at the one bad entry by block, row and column, and carry both values
    // so that the message is useful.
    EXPECT_EQ(res.block, 0);
    EXPECT_EQ(res.residual, 0);
    EXPECT_EQ(res.column, 1);
    EXPECT_NEAR(res.analytic, 3.03, 1e-12);
    EXPECT_NEAR(res.numeric, 3.0, 1e-8);
    EXPECT_NE(res.message.find("residual 0, column 1"), std::string::npos) << res.message;
}

TEST(ProblemErrors, SizesAreCheckedWhenABlockIsAdded) {
    double x[4] = {0, 0, 0, 0}, y[3] = {0, 0, 0};
    vexo::Problem problem;
    problem.addParameterBlock(x, 4);
    auto cost = std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(ExpResidual{0, 0});
    // Uses try and catch because the text of the message is checked as well; FAIL covers the case
    // in which nothing is thrown.
    try {
        problem.addResidualBlock(cost, nullptr, x);
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(
            e.what(),
            "addResidualBlock: residual block 0: parameter block 0 has size 4, the cost function expects 2");
    }
    // The rejected call must leave no half-added residual block behind.
    EXPECT_EQ(problem.numResidualBlocks(), 0);
    EXPECT_THROW(problem.addParameterBlock(x, 3), std::invalid_argument);      // one array, two sizes
    EXPECT_THROW(problem.addParameterBlock(x + 1, 2), std::invalid_argument);  // overlaps x
    EXPECT_THROW(problem.addResidualBlock(cost, nullptr, std::vector<double*>{y, y}), std::invalid_argument);
    EXPECT_THROW(problem.addResidualBlock(nullptr, nullptr, y), std::invalid_argument);
    // The block has 4 numbers, which suits a quaternion; SE(3) stores 7 and is refused on the next
    // line.
    EXPECT_NO_THROW(problem.setManifold(x, std::make_shared<vexo::QuaternionManifold>()));
    EXPECT_THROW(problem.setManifold(x, std::make_shared<vexo::SE3Manifold>()), std::invalid_argument);
}

TEST(ProblemErrors, BoundsAreForEuclideanBlocksOnly) {
    double q[4] = {1, 0, 0, 0}, x[2] = {0, 0};
    vexo::Problem problem;
    problem.addParameterBlock(q, 4, std::make_shared<vexo::QuaternionManifold>());
    problem.addParameterBlock(x, 2);
    // A bound on a coordinate is refused for a block with a manifold, here the quaternion.
    EXPECT_THROW(problem.setParameterLowerBound(q, 0, -1.0), std::invalid_argument);
    // The block has size 2, so index 2 is one past its last coordinate.
    EXPECT_THROW(problem.setParameterUpperBound(x, 2, 1.0), std::invalid_argument);
    problem.setParameterUpperBound(x, 1, 1.0);
    EXPECT_EQ(problem.parameterUpperBound(x, 1), 1.0);
    // Setting the upper bound leaves the lower one unset, and an unset bound reads as infinite.
    EXPECT_EQ(problem.parameterLowerBound(x, 1), -std::numeric_limits<double>::infinity());
    // The refusal works in the other order too: a block that already has a bound takes no
    // manifold, even a Euclidean one.
    EXPECT_THROW(problem.setManifold(x, std::make_shared<vexo::EuclideanManifold>(2)), std::invalid_argument);
    // This array was never added, so looking it up by address must fail.
    double unknown[1];
    EXPECT_THROW(problem.setParameterBlockConstant(unknown), std::invalid_argument);
}

TEST(ProblemErrors, NonFiniteResidualOrJacobianIsAFailedEvaluation) {
    // Fails in one of two ways: a NaN residual with a finite Jacobian, or a finite residual with
    // an infinite Jacobian.
    struct Bad : vexo::SizedCostFunction<1, 1> {
        bool nanJacobian;
        explicit Bad(bool j) : nanJacobian(j) {}
        bool evaluate(double const* const* p, double* r, double** J) const override {
            r[0] = nanJacobian ? p[0][0] : kNaN;
            if (J && J[0]) J[0][0] = nanJacobian ? std::numeric_limits<double>::infinity() : 1.0;
            return true;
        }
    };
    for (bool j : {false, true}) {
        SCOPED_TRACE(j);
        double x[1] = {1.0};
        vexo::Problem problem;
        problem.addResidualBlock(std::make_shared<Bad>(j), nullptr, x);
        // A sum of squares cannot be negative, so -1 shows whether the failed call wrote to the
        // output.
        double cost = -1;
        std::vector<double> g;
        // The Jacobian is not requested, but the gradient needs it, so an infinite entry must
        // still fail the call.
        EXPECT_FALSE(problem.evaluate(&cost, nullptr, &g));
        EXPECT_EQ(cost, -1.0);  // nothing written
        EXPECT_TRUE(g.empty());
        EXPECT_EQ(problem.evaluate(&cost), j);  // the residual alone is finite when only J is bad
    }
}

struct Throws {
    template <class T>
    bool operator()(T const*, T*) const {
        // Instantiates for any scalar, so it throws whether residuals alone or derivatives are
        // being computed.
        throw std::runtime_error("functor failed");
    }
};

TEST(ProblemErrors, AThrowingCostFunctionPropagates) {
    double x[1] = {2.0};
    vexo::Problem problem;
    problem.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<Throws, 1, 1>>(Throws{}), nullptr,
                             x);
    double cost;
    // The exception must reach the caller with its type intact and not be turned into a false
    // return.
    EXPECT_THROW(problem.evaluate(&cost), std::runtime_error);
    EXPECT_EQ(x[0], 2.0);
}

TEST(ProblemBlocks, RemovingBlocksKeepsTheRest) {
    double a[2] = {0.1, 0.2}, b[2] = {0.3, 0.4};
    vexo::Problem problem;
    // One cost object serves three residual blocks; adding them also registers a and b as
    // parameter blocks.
    auto c1 = std::make_shared<vexo::AutoDiffCostFunction<ExpResidual, 1, 2>>(ExpResidual{1, 2});
    vexo::ResidualBlockId r1 = problem.addResidualBlock(c1, nullptr, a);
    problem.addResidualBlock(c1, nullptr, b);
    problem.addResidualBlock(c1, nullptr, a);
    EXPECT_EQ(problem.numResidualBlocks(), 3);
    problem.removeResidualBlock(r1);
    EXPECT_EQ(problem.numResidualBlocks(), 2);
    // An id is spent once its block is removed, so using it again is an error and must not hit
    // another block.
    EXPECT_THROW(problem.removeResidualBlock(r1), std::invalid_argument);
    // Takes the residual blocks that use a along with it: of the two left, the second one on a
    // goes and the one on b stays.
    problem.removeParameterBlock(a);
    EXPECT_EQ(problem.numResidualBlocks(), 1);
    EXPECT_EQ(problem.numParameterBlocks(), 1);
    EXPECT_FALSE(problem.hasParameterBlock(a));
    // The remaining block moves to the front of the list, so an index is not a lasting handle.
    EXPECT_EQ(problem.parameterBlocks()[0], b);
}

// Differences of plus through δ: d(x ⊞ δ)/dδ at 0.
void expect_plus_jacobian(vexo::Manifold const& M, std::vector<double> const& x, double tol) {
    // The Jacobian has one row per stored number and one column per tangent coordinate, in
    // row-major order.
    int a = M.ambientSize(), t = M.tangentSize();
    std::vector<double> J(static_cast<std::size_t>(a * t)), d(static_cast<std::size_t>(t), 0.0),
        yp(static_cast<std::size_t>(a)), ym(static_cast<std::size_t>(a));
    ASSERT_TRUE(M.plusJacobian(x.data(), J.data()));
    // A zero step must give back x. This also shows that x is a valid point of the manifold before
    // differences are taken around it.
    ASSERT_TRUE(M.plus(x.data(), d.data(), yp.data()));
    for (int i = 0; i < a; ++i)
        EXPECT_NEAR(yp[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 4 * eps);
    // A central difference has an error of order h² = 1e-10 and a rounding error of order eps / h,
    // about 2e-11; both stay under the 1e-9 that the caller allows for values of ordinary size.
    double const h = 1e-5;
    for (int j = 0; j < t; ++j) {
        d[static_cast<std::size_t>(j)] = h;
        M.plus(x.data(), d.data(), yp.data());
        d[static_cast<std::size_t>(j)] = -h;
        M.plus(x.data(), d.data(), ym.data());
        // Clears this coordinate so that the next column again varies a single one.
        d[static_cast<std::size_t>(j)] = 0;
        for (int i = 0; i < a; ++i)
            EXPECT_NEAR(J[static_cast<std::size_t>(i * t + j)],
                        (yp[static_cast<std::size_t>(i)] - ym[static_cast<std::size_t>(i)]) / (2 * h), tol)
                << "row " << i << " column " << j;
    }
}

TEST(Manifolds, PlusJacobiansMatchDifferences) {
    // Since 1 + 4 + 9 + 16 = 30, the vector (1, 2, 3, 4) times s has unit length, as the rotation
    // manifolds require.
    double const s = 1 / std::sqrt(30.0);
    struct Case {
        const char* name;
        std::shared_ptr<vexo::Manifold> m;
        // The starting point in that manifold's own storage order: the Eigen case lists w last, so
        // 1 * s moves to the end. The two spheres differ in the sign of the last coordinate, to
        // cover either sign.
        std::vector<double> x;
    } cases[] = {
        {"euclidean", std::make_shared<vexo::EuclideanManifold>(3), {1, -2, 3}},
        {"quaternion", std::make_shared<vexo::QuaternionManifold>(), {1 * s, 2 * s, 3 * s, 4 * s}},
        {"eigen quaternion", std::make_shared<vexo::EigenQuaternionManifold>(), {2 * s, 3 * s, 4 * s, 1 * s}},
        {"rotation vector", std::make_shared<vexo::RotationVectorManifold>(), {0.3, -0.5, 1.1}},
        {"se3", std::make_shared<vexo::SE3Manifold>(), {1, -2, 0.5, 1 * s, 2 * s, 3 * s, 4 * s}},
        {"sphere", std::make_shared<vexo::SphereManifold>(4), {0.5, -1, 2, -0.3}},
        {"sphere (last coordinate positive)", std::make_shared<vexo::SphereManifold>(3), {0.5, -1, 2}},
        {"subset", std::make_shared<vexo::SubsetManifold>(4, std::vector<int>{1, 3}), {1, 2, 3, 4}},
        {"product",
         std::make_shared<vexo::ProductManifold>(std::vector<std::shared_ptr<vexo::Manifold const>>{
             std::make_shared<vexo::QuaternionManifold>(), std::make_shared<vexo::EuclideanManifold>(2)}),
         {1 * s, 2 * s, 3 * s, 4 * s, 7, 8}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_plus_jacobian(*c.m, c.x, 1e-9);
    }
}

TEST(Manifolds, RotationsStayOrthogonalOverAThousandUpdates) {
    // A fixed seed gives the same thousand updates on each run with the same standard library.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    vexo::QuaternionManifold qm;
    vexo::SE3Manifold se3;
    vexo::SphereManifold sphere(3);
    // The sphere point starts with length 2, which the updates must keep. The scratch array has 7
    // places to fit the largest of the three, the pose.
    double q[4] = {1, 0, 0, 0}, T[7] = {0, 0, 0, 1, 0, 0, 0}, p[3] = {0, 0, 2}, next[7];
    for (int k = 0; k < 1000; ++k) {
        // All three share this step: the pose reads six numbers, the quaternion the first three
        // and the sphere the first two.
        double d[6] = {u(gen), u(gen), u(gen), u(gen), u(gen), u(gen)};
        // The new point goes to scratch and is copied back, so plus does not overwrite the input
        // it is reading.
        qm.plus(q, d, next);
        std::copy(next, next + 4, q);
        se3.plus(T, d, next);
        std::copy(next, next + 7, T);
        sphere.plus(p, d, next);
        std::copy(next, next + 3, p);
    }
    auto qnorm = [](double const* v) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    };
    // The bound does not grow with the number of steps, so the quaternion's length must not drift
    // as updates pile up.
    EXPECT_NEAR(qnorm(q), 1.0, 32 * eps);
    EXPECT_NEAR(qnorm(T + 3), 1.0, 32 * eps);
    // The sphere keeps |x| to rounding per step: a random walk of 1000 steps.
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0, 256 * eps);
    // The rotation matrix of q: RᵀR = I to a few ε.
    vexo::Quaternion Q(q[0], vexo::Vec3<double>(q[1], q[2], q[3]));
    vexo::Mat3x3 R;
    Q.getMatrix(R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // Entry (i, j) is the dot product of two columns: 1 for a column with itself and 0 for
            // different ones.
            for (int k = 0; k < 3; ++k) s += R.data[k * 3 + i] * R.data[k * 3 + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 64 * eps);
        }
}

TEST(Manifolds, BadConstructionThrows) {
    // These have no usable dimensions: a Euclidean block of size 0 and a sphere in one dimension,
    // whose tangent space would be empty.
    EXPECT_THROW(vexo::EuclideanManifold(0), std::invalid_argument);
    EXPECT_THROW(vexo::SphereManifold(1), std::invalid_argument);
    // Valid indices for size 3 are 0 to 2; the next line repeats an index, which is refused as
    // well.
    EXPECT_THROW(vexo::SubsetManifold(3, {3}), std::invalid_argument);
    EXPECT_THROW(vexo::SubsetManifold(3, {1, 1}), std::invalid_argument);
    EXPECT_THROW(vexo::ProductManifold({}), std::invalid_argument);
    double zero[3] = {0, 0, 0}, d[2] = {0.1, 0.2}, out[3];
    // The zero vector has no direction and so no tangent plane. That depends on the data and not
    // on the construction, so plus reports it by returning false.
    EXPECT_FALSE(vexo::SphereManifold(3).plus(zero, d, out));
}

TEST(Losses, DerivativesMatchDifferencesOnBothSidesOfTheScale) {
    auto huber = std::make_shared<vexo::HuberLoss>(2.0);
    struct Case {
        const char* name;
        std::shared_ptr<vexo::LossFunction> loss;
    } cases[] = {
        {"trivial", std::make_shared<vexo::TrivialLoss>()},
        {"huber", huber},
        {"soft l1", std::make_shared<vexo::SoftLOneLoss>(2.0)},
        {"cauchy", std::make_shared<vexo::CauchyLoss>(2.0)},
        {"arctan", std::make_shared<vexo::ArctanLoss>(2.0)},
        {"tukey", std::make_shared<vexo::TukeyLoss>(2.0)},
        {"scaled huber", std::make_shared<vexo::ScaledLoss>(huber, 3.0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        double rho0[3];
        c.loss->evaluate(0.0, rho0);
        EXPECT_EQ(rho0[0], 0.0);
        // Near zero a loss must act like plain least squares, with slope 1; the scaled one has its
        // factor 3 as slope.
        double k = std::string(c.name) == "scaled huber" ? 3.0 : 1.0;
        EXPECT_EQ(rho0[1], k);
        // The argument is the squared norm, so a scale of 2 changes regime at 4. The points 3.9
        // and 4.1 lie on either side, and with h = 1e-5 no difference reaches across the change.
        for (double s : {0.5, 3.9, 4.1, 10.0}) {  // a² = 4
            SCOPED_TRACE(s);
            double rho[3], rp[3], rm[3], h = 1e-5;
            c.loss->evaluate(s, rho);
            c.loss->evaluate(s + h, rp);
            c.loss->evaluate(s - h, rm);
            // The first derivative is checked against differences of the value, and the second
            // against differences of the first.
            EXPECT_NEAR(rho[1], (rp[0] - rm[0]) / (2 * h), 1e-8);
            EXPECT_NEAR(rho[2], (rp[1] - rm[1]) / (2 * h), 1e-8);
        }
    }
    double rho[3];
    // At s = 5, beyond a² = 4, Tukey's loss is flat: the value stays at a²/3 = 4/3 and the slope
    // is 0, so an outlier has no pull.
    vexo::TukeyLoss(2.0).evaluate(5.0, rho);
    EXPECT_EQ(rho[1], 0.0);
    EXPECT_NEAR(rho[0], 4.0 / 3.0, eps);
    EXPECT_THROW(vexo::HuberLoss(0.0), std::invalid_argument);
    // The braces are needed: with parentheses this statement would declare a variable named kNaN
    // instead of constructing a loss from it.
    EXPECT_THROW(vexo::CauchyLoss{kNaN}, std::invalid_argument);
    EXPECT_THROW(vexo::ScaledLoss(nullptr, -1.0), std::invalid_argument);
}

// The corrected block's Gauss-Newton model has the gradient ρ' Jᵀr and the
// Hessian Jᵀ(ρ' I + 2 ρ'' r rᵀ) J when ρ'' > 0, and the plain √ρ' scaling otherwise.
TEST(Losses, TriggsCorrectionGivesTheSecondOrderModel) {
    // Has a positive second derivative, unlike the robust losses, so it reaches the branch that
    // uses the second-order term.
    struct Quartic : vexo::LossFunction {  // ρ = s + s²/2: ρ'' > 0
        void evaluate(double s, double rho[3]) const override {
            rho[0] = s + 0.5 * s * s;
            rho[1] = 1.0 + s;
            rho[2] = 1.0;
        }
    };
    struct Linear2 : vexo::SizedCostFunction<2, 2> {  // r = A x - b
        bool evaluate(double const* const* p, double* r, double** J) const override {
            r[0] = 1.0 * p[0][0] + 2.0 * p[0][1] - 1.0;
            r[1] = -1.0 * p[0][0] + 0.5 * p[0][1] + 2.0;
            if (J && J[0]) {
                J[0][0] = 1.0;
                J[0][1] = 2.0;
                J[0][2] = -1.0;
                J[0][3] = 0.5;
            }
            return true;
        }
    };
    double const A[2][2] = {{1, 2}, {-1, 0.5}};
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        double x[2] = {0.7, -0.4};
        // The residual at x is (-1.1, 1.1), so s = 2.42. For Quartic this gives ρ = 5.3482 and ρ'
        // = 3.42.
        double r[2] = {0.7 - 0.8 - 1.0, -0.7 - 0.2 + 2.0};
        double s = r[0] * r[0] + r[1] * r[1];
        std::shared_ptr<vexo::LossFunction> loss;
        if (which == 0)
            loss = std::make_shared<Quartic>();
        else
            loss = std::make_shared<vexo::HuberLoss>(0.5);  // s > a²: ρ'' < 0
        // The expected values use the loss directly, while the problem has to reach them through
        // its corrected residual and Jacobian.
        double rho[3];
        loss->evaluate(s, rho);
        vexo::Problem problem;
        problem.addResidualBlock(std::make_shared<Linear2>(), loss, x);
        double cost;
        std::vector<double> g;
        vexo::SparseMatrix J(0, 0, 1);
        ASSERT_TRUE(problem.evaluate(&cost, nullptr, &g, &J));
        EXPECT_NEAR(cost, 0.5 * rho[0], 4 * eps);
        std::vector<double> Jt = dense_jacobian(J);
        for (int j = 0; j < 2; ++j) {
            // For Quartic and j = 0, Jᵀr is -1.1 - 1.1 = -2.2, so the gradient is 3.42 * -2.2 =
            // -7.524.
            double want = rho[1] * (A[0][j] * r[0] + A[1][j] * r[1]);
            EXPECT_NEAR(g[static_cast<std::size_t>(j)], want, 32 * eps * std::abs(want) + 1e-15);
        }
        // The rank-one term counts only for Quartic, where it is 2; Huber beyond its scale has ρ''
        // < 0 and uses the plain scaling.
        double c2 = which == 0 ? 2 * rho[2] : 0.0;
        for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q) {
                double got = 0, want = 0;
                // J comes back already corrected, so its plain product with itself must equal the
                // full second-order matrix.
                for (int k = 0; k < 2; ++k)
                    got += Jt[static_cast<std::size_t>(k * 2 + p)] * Jt[static_cast<std::size_t>(k * 2 + q)];
                // For Quartic, entry (0, 0) is 3.42 * 2 + 2 * (-2.2)² = 6.84 + 9.68 = 16.52.
                for (int k = 0; k < 2; ++k)
                    for (int l = 0; l < 2; ++l)
                        want += A[k][p] * ((k == l ? rho[1] : 0.0) + c2 * r[k] * r[l]) * A[l][q];
                EXPECT_NEAR(got, want, 64 * eps * std::abs(want)) << p << "," << q;
            }
    }
}

}  // namespace
