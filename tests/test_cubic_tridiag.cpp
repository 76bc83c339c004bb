// Real roots of cubics; tridiagonal solves checked against dense LU.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <vexo/solvers.h>

#include "testing_util.h"

using vexo::Matrix;
using V3 = vexo::Vec3<double>;

using namespace vexo_test;

namespace {

// Coefficients of a x^3 + b x^2 + c x + d, the expected return value and the expected outputs.
// With three roots the outputs are the largest, the smallest, then the middle one, so roots 1, 2,
// 3 are listed as 3, 1, 2.
struct CubicCase {
    double a, b, c, d;
    int count;
    double r1, r2, r3;  // expected; NaN where the output must keep the caller's value
    double ulps;        // allowed error in units of eps (roots are of size <= 4)
};

}  // namespace

TEST(CubicRoots, CasesInTheirOrder) {
    const CubicCase cases[] = {
        {1, -6, 11, -6, 3, 3, 1, 2, 8},      // 1, 2, 3
        {2, -4, -22, 24, 3, 4, -3, 1, 8},    // -3, 1, 4
        {1, 0, -3, 2, 3, 1, -2, 1, 8},       // double root 1: h == 0 exactly
        {1, -3, 3, -1, 1, 1, 1, 1, 0},       // triple root: f, g, h all exactly 0
        {1, 0, 0, -8, 1, 2, kNaN, kNaN, 4},  // one real root
    };
    for (auto const& t : cases) {
        SCOPED_TRACE(testing::Message() << t.a << " " << t.b << " " << t.c << " " << t.d);
        // 7.25 is no root of any case, so an output still holding it was not written. An ulps of
        // 0, used for the triple root, asks for exact equality.
        const double keep = 7.25, tol = t.ulps * eps;
        double r1 = keep, r2 = keep, r3 = keep;
        ASSERT_EQ(t.count, vexo::cubic_roots(t.a, t.b, t.c, t.d, r1, r2, r3));
        EXPECT_NEAR(t.r1, r1, tol);
        // NaN in r2 stands for both outputs: x^3 - 8 returns 1, sets r1 to 2 and must leave r2 and
        // r3 at 7.25.
        if (std::isnan(t.r2)) {
            EXPECT_EQ(keep, r2);
            EXPECT_EQ(keep, r3);
        } else {
            EXPECT_NEAR(t.r2, r2, tol);
            EXPECT_NEAR(t.r3, r3, tol);
        }
    }
}

TEST(CubicRoots, NotACubicWritesNothing) {
    const double inputs[][4] = {{0, 1, 2, 3}, {kNaN, 1, 2, 3}, {1, kNaN, 2, 3}, {1, 2, 3, kNaN}};
    for (auto const& c : inputs) {
        // A return of 0 leaves the outputs as they were, so a caller must look at the count before
        // using the roots.
        double r1 = -1, r2 = -2, r3 = -3;
        EXPECT_EQ(0, vexo::cubic_roots(c[0], c[1], c[2], c[3], r1, r2, r3));
        EXPECT_EQ(-1, r1);
        EXPECT_EQ(-2, r2);
        EXPECT_EQ(-3, r3);
    }
}

TEST(CubicRoots, NegatedCoefficientsGiveTheSameBits) {
    double p[3], q[3];
    ASSERT_EQ(3, vexo::cubic_roots(1, -6, 11, -6, p[0], p[1], p[2]));
    ASSERT_EQ(3, vexo::cubic_roots(-1, 6, -11, 6, q[0], q[1], q[2]));
    // Bytes are compared, not values, so even a last-bit difference fails.
    EXPECT_EQ(0, std::memcmp(p, q, sizeof p));
}

TEST(CubicRoots, RandomSeparatedRootsComeOutOrdered) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int t = 0; t < 50; t++) {
        double z[3] = {u(gen), u(gen), u(gen)};
        std::sort(z, z + 3);
        if (z[1] - z[0] < 0.5 || z[2] - z[1] < 0.5) continue;  // keep the roots well conditioned
        // Both signs of the leading coefficient are tried. The arguments below expand a (x - z0)(x
        // - z1)(x - z2): a = 2 with roots 1, 2, 3 gives 2, -12, 22, -12.
        const double a = t % 2 ? 2.0 : -0.5;
        double r1, r2, r3;
        ASSERT_EQ(
            3, vexo::cubic_roots(a, -a * (z[0] + z[1] + z[2]), a * (z[0] * z[1] + z[1] * z[2] + z[0] * z[2]),
                                 -a * z[0] * z[1] * z[2], r1, r2, r3));
        // Root error ~ eps * (coefficient size) / |p'(root)|, here below 1e4 eps.
        const double tol = 1e4 * eps;
        // z is ascending while the outputs run largest, smallest, middle, hence the crossed
        // indices.
        EXPECT_NEAR(z[2], r1, tol);
        EXPECT_NEAR(z[0], r2, tol);
        EXPECT_NEAR(z[1], r3, tol);
    }
}

TEST(TriDiagSolve, SmallSystems) {
    Matrix one = vexo::triDiagSolve({V3(0, 4, 0)}, column({2}));
    ASSERT_EQ(1, one.m);
    ASSERT_EQ(1, one.n);
    EXPECT_EQ(0.5, one[0]);

    // Each V3 holds one row's entries below, on and above the diagonal, here [1 2 0; 3 4 5; 0 6
    // 7]. With x = (0, 0.5, 0) the products are 1, 2, 3.
    Matrix x = vexo::triDiagSolve({V3(0, 1, 2), V3(3, 4, 5), V3(6, 7, 0)}, column({1, 2, 3}));
    ASSERT_EQ(3, x.m);
    EXPECT_NEAR(0.0, x[0], 8 * eps);
    EXPECT_NEAR(0.5, x[1], 8 * eps);
    EXPECT_NEAR(0.0, x[2], 8 * eps);
}

TEST(TriDiagSolve, CornersOutsideTheMatrixAreNeverRead) {
    const Matrix b = column({4, 8, 8});
    Matrix x = vexo::triDiagSolve({V3(9, 2, 1), V3(1, 2, 1), V3(1, 2, 9)}, b);
    Matrix y = vexo::triDiagSolve({V3(kNaN, 2, 1), V3(1, 2, 1), V3(1, 2, kNaN)}, b);
    const double want[] = {1, 2, 3};
    for (int i = 0; i < 3; i++) EXPECT_NEAR(want[i], x[i], 16 * eps);
    // A NaN used in the arithmetic would spread into y, so equal bytes show that neither corner
    // took part.
    EXPECT_EQ(0, std::memcmp(x.data, y.data, 3 * sizeof(double)));
    EXPECT_EQ(8.0, b[2]);  // arguments unchanged
}

TEST(TriDiagSolve, ZeroPivotGivesNonFiniteWithoutError) {
    // [0 1; 1 2] is invertible, with solution (-1, 1), but its first pivot is 0. The call must
    // return with an infinity or NaN in x rather than throw, so callers have to check the result
    // themselves.
    Matrix x = vexo::triDiagSolve({V3(0, 0, 1), V3(1, 2, 1)}, column({1, 1}));
    EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));
}

TEST(TriDiagSolve, EmptySystemAndShortRightHandSide) {
    Matrix e = vexo::triDiagSolve({}, Matrix(0, 1));
    EXPECT_EQ(0, e.m);
    EXPECT_EQ(1, e.n);
    EXPECT_THROW(vexo::triDiagSolve({V3(0, 1, 0), V3(0, 1, 0)}, column({1})), std::invalid_argument);
    // b is read by linear index: a row of n values will do.
    Matrix row(1, 2);
    row[0] = 2;
    row[1] = 4;
    Matrix x = vexo::triDiagSolve({V3(0, 2, 0), V3(0, 4, 0)}, row);
    EXPECT_EQ(1.0, x[0]);
    EXPECT_EQ(1.0, x[1]);
}

TEST(TriDiagSolve, MatchesDenseLuOnDiagonallyDominantSystems) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 60;
    std::vector<V3> A(n);
    Eigen::MatrixXd T = Eigen::MatrixXd::Zero(n, n);
    Eigen::VectorXd rhs(n);
    Matrix b(n, 1);
    for (int i = 0; i < n; i++) {
        // The diagonal is at least 2 and the off-diagonals at most 1 in size, so elimination
        // without row exchanges keeps its pivots above 1. The two outer corners get random values
        // too, but T leaves them out.
        A[i] = V3(u(gen), 3 + u(gen), u(gen));
        if (i > 0) T(i, i - 1) = A[i].x;
        T(i, i) = A[i].y;
        if (i + 1 < n) T(i, i + 1) = A[i].z;
        rhs(i) = b[i] = u(gen);
    }
    Eigen::VectorXd ref = T.partialPivLu().solve(rhs);
    Matrix x = vexo::triDiagSolve(A, b);
    // Well conditioned (dominance >= 1): both within a few ulps per row.
    for (int i = 0; i < n; i++) EXPECT_NEAR(ref(i), x[i], 64 * eps);
}
