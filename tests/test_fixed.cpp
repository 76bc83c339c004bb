// Fixed-size matrices: products against the plain scalar order (and the
// wider instruction sets against the baseline), factorisations and their
// failures, conversions, Eigen views, and the generic scalar path.
#include <vexo/eigen.h>
#include <vexo/fixed.h>
#include <vexo/jet.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixed_wide_paths.h"
#include "testing_util.h"

using vexo::FixedMatrix;
using vexo_test::eps;
using vexo_test::kNaN;

namespace {

// The smallest scalar the templates accept: a double behind a class, so the
// generic (not the double) code runs and is compared with it bit for bit.
struct Plain {
    double v;
    Plain() : v(0) {}
    // Explicit, so generic code that mixes a bare double into arithmetic on the scalar type does
    // not compile for Plain; it has to build the scalar first.
    explicit Plain(double x) : v(x) {}
};
// Each operator performs one double operation on v, which is what lets the generic results match
// the double ones in their bits. No <, ==, += or unary minus is defined, so a template
// instantiated with Plain that needs one of them stops compiling.
Plain operator+(Plain a, Plain b) { return Plain(a.v + b.v); }
Plain operator-(Plain a, Plain b) { return Plain(a.v - b.v); }
Plain operator*(Plain a, Plain b) { return Plain(a.v * b.v); }
Plain operator/(Plain a, Plain b) { return Plain(a.v / b.v); }
bool operator>(Plain a, Plain b) { return a.v > b.v; }
// Like abs below, this is found by argument-dependent lookup, so the templates must call sqrt and
// abs unqualified for a class scalar.
Plain sqrt(Plain a) { return Plain(std::sqrt(a.v)); }
Plain abs(Plain a) { return Plain(std::fabs(a.v)); }

// The same seed gives the same matrix within one standard library. The mapping done by
// uniform_real_distribution is left to the implementation, so tests compute their reference values
// from the matrix instead of storing constants.
template <int R, int C>
FixedMatrix<double, R, C> random_fixed(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    FixedMatrix<double, R, C> a;
    for (double& x : a.data) x = u(gen);
    return a;
}
// Copies in storage order, element k to element k, so both matrices hold the same values at the
// same (i, j).
template <int R, int C>
FixedMatrix<Plain, R, C> to_plain(FixedMatrix<double, R, C> const& a) {
    FixedMatrix<Plain, R, C> p;
    for (int k = 0; k < R * C; k++) p.data[k] = Plain(a.data[k]);
    return p;
}
// J^T J is symmetric with no negative eigenvalue, but may be close to singular. Adding 0.1 to the
// diagonal lifts each eigenvalue by 0.1, which keeps the smallest away from zero and lets the
// callers use tight tolerances.
template <int N>
FixedMatrix<double, N, N> random_spd(unsigned seed) {
    FixedMatrix<double, N, N> J = random_fixed<N, N>(seed);
    FixedMatrix<double, N, N> A = J.transpose() * J;
    for (int i = 0; i < N; i++) A(i, i) += 0.1;
    return A;
}

// Every element of a and b the same bits.
template <class A, class B>
void expect_same_bits(A const& a, B const& b, int n) {
    // memcmp is stricter than == here: it tells -0 from +0, and it accepts a NaN that has the same
    // bits on both sides. Both arrays need at least n elements of double size.
    for (int k = 0; k < n; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::memcmp(&a[k], &b[k], sizeof(double)), 0) << a[k] << " vs " << b[k];
    }
}

// The product through the double path and through the generic one.
template <int R, int C, int K>
void check_product(unsigned seed) {
    SCOPED_TRACE(testing::Message() << R << "x" << C << " by " << C << "x" << K);
    auto A = random_fixed<R, C>(seed);
    auto B = random_fixed<C, K>(seed + 1);
    FixedMatrix<double, R, K> P = A * B;
    FixedMatrix<Plain, R, K> Q = to_plain(A) * to_plain(B);
    // The results are unwrapped first, because expect_same_bits reads and prints plain doubles.
    double plain[R * K];
    for (int k = 0; k < R * K; k++) plain[k] = Q.data[k].v;
    expect_same_bits(P.data, plain, R * K);
    // And against Eigen, to rounding.
    Eigen::Matrix<double, R, K> E = vexo::eigenMap(A) * vexo::eigenMap(B);
    // Eigen may add the terms in another order, so equal bits cannot be asked for. Elements lie in
    // [-1, 1] and the inner size is at most 9 in the calls below, so a few eps of absolute error
    // is enough.
    for (int i = 0; i < R; i++)
        for (int j = 0; j < K; j++) EXPECT_NEAR(P(i, j), E(i, j), 16 * eps);
}

// The shapes mix square, wide, tall and single-element operands. The column counts of the right
// factor are 1, 2, 3, 5, 6, 8 and 9, so rows that fill a vector of 4 or 8 doubles and rows that
// leave a remainder both occur.
TEST(FixedProduct, SameBitsAsTheScalarOrder) {
    check_product<6, 6, 1>(1);
    check_product<6, 6, 2>(2);
    check_product<6, 6, 3>(3);
    check_product<6, 6, 6>(4);
    check_product<6, 6, 9>(5);
    check_product<9, 9, 9>(6);
    check_product<5, 7, 5>(7);
    check_product<7, 3, 1>(8);
    check_product<1, 9, 8>(9);
    check_product<2, 9, 6>(10);
    check_product<3, 3, 3>(11);
    check_product<1, 1, 1>(12);
}

// A sum of -0 terms stays -0 (the first term is not added to a +0), and a
// NaN reaches every element of its row.
TEST(FixedProduct, SignedZeroAndNaN) {
    // P(0,0) = -0 * 1 + -0 * 0 = -0 + -0 = -0, while a sum begun at +0 would give +0. P(1,0) = 1 *
    // 1 + NaN * 0 is NaN, so a product may not skip a term because one factor is zero.
    vexo::Mat2x2 A = {-0.0, -0.0, 1.0, kNaN};
    vexo::Mat2x2 B = {1.0, 0.0, 0.0, 1.0};
    vexo::Mat2x2 P = A * B;
    EXPECT_TRUE(std::signbit(P(0, 0)));
    EXPECT_TRUE(std::isnan(P(1, 0)));
    EXPECT_TRUE(std::isnan(P(1, 1)));
}

// The AVX and AVX-512 builds exist on x86-64 only; elsewhere the baseline is
// the one path.
#if defined(__x86_64__)
TEST(FixedProduct, WiderInstructionSetsGiveTheBaselineBits) {
    const int ks[] = {1, 2, 3, 6, 9};
    // Asked at run time, because executing an instruction the processor lacks would kill the whole
    // test program. AVX-512 has its own flag, so a machine with AVX alone still runs the AVX half.
    bool avx = __builtin_cpu_supports("avx"), avx512 = __builtin_cpu_supports("avx512f");
    if (!avx) GTEST_SKIP() << "no AVX on this machine";
    for (int k : ks) {
        SCOPED_TRACE(k);
        auto A = random_fixed<6, 6>(20);
        auto B = random_fixed<6, 9>(21);
        // Sized for the widest case, 6 x 9 = 54. For a smaller k the first 6 k elements are the
        // ones filled and compared.
        double ref[54], got[54];
        // The baseline product of A by the first 6 k elements of B as 6 x k.
        auto run_base = [&](double* r) {
            // The column count is a template argument, so a run-time k needs one branch per width.
            // The elements are taken in storage order, which is not the first k columns of B: for
            // k = 2, element 2 is B(0, 2) but becomes b(1, 0).
            switch (k) {
                case 1: {
                    FixedMatrix<double, 6, 1> b;
                    for (int i = 0; i < 6; i++) b.data[i] = B.data[i];
                    auto P = A * b;
                    for (int i = 0; i < 6; i++) r[i] = P.data[i];
                } break;
                case 2: {
                    FixedMatrix<double, 6, 2> b;
                    for (int i = 0; i < 12; i++) b.data[i] = B.data[i];
                    auto P = A * b;
                    for (int i = 0; i < 12; i++) r[i] = P.data[i];
                } break;
                case 3: {
                    FixedMatrix<double, 6, 3> b;
                    for (int i = 0; i < 18; i++) b.data[i] = B.data[i];
                    auto P = A * b;
                    for (int i = 0; i < 18; i++) r[i] = P.data[i];
                } break;
                case 6: {
                    FixedMatrix<double, 6, 6> b;
                    for (int i = 0; i < 36; i++) b.data[i] = B.data[i];
                    auto P = A * b;
                    for (int i = 0; i < 36; i++) r[i] = P.data[i];
                } break;
                // Reached for k = 9 alone, where B already has the right shape. A new width in ks
                // needs its own case above, or it would land here and compare the wrong product.
                default: {
                    auto P = A * B;
                    for (int i = 0; i < 54; i++) r[i] = P.data[i];
                }
            }
        };
        run_base(ref);
        // ASSERT and not EXPECT: after a false return, got must not be compared, since it may hold
        // nothing or the product of the previous k.
        ASSERT_TRUE(vexo_test::fixed_product_avx(A.data, B.data, got, k));
        expect_same_bits(ref, got, 6 * k);
        if (avx512) {
            ASSERT_TRUE(vexo_test::fixed_product_avx512(A.data, B.data, got, k));
            expect_same_bits(ref, got, 6 * k);
        }
    }
    // Odd sizes leave a remainder in both directions. The 5 x 7 by 7 x 5 product has 25 elements,
    // hence the size of r5.
    auto A9 = random_fixed<9, 9>(30), B9 = random_fixed<9, 9>(31);
    auto A5 = random_fixed<5, 7>(32);
    auto B5 = random_fixed<7, 5>(33);
    auto P9 = A9 * B9;
    auto P5 = A5 * B5;
    double r9[81], r5[25];
    vexo_test::fixed_product_odd_avx(A9.data, B9.data, r9, A5.data, B5.data, r5);
    expect_same_bits(P9.data, r9, 81);
    expect_same_bits(P5.data, r5, 25);
    if (avx512) {
        vexo_test::fixed_product_odd_avx512(A9.data, B9.data, r9, A5.data, B5.data, r5);
        expect_same_bits(P9.data, r9, 81);
        expect_same_bits(P5.data, r5, 25);
    }
}
#endif

TEST(FixedMatrix, ElementwiseBlocksAndNorms) {
    vexo::Vec6 v = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(v[5], 6.0);
    // 1 + 4 + 9 + 16 + 25 + 36 = 91. The values in this test are small integers or halves of even
    // ones, which double holds exactly, so comparing with EXPECT_EQ is sound.
    EXPECT_EQ(v.squaredNorm(), 91.0);
    EXPECT_EQ(v.norm(), std::sqrt(91.0));
    vexo::Vec6 w = v * 2.0 - v;
    EXPECT_EQ(w, v);
    w += v;
    EXPECT_EQ(w, 2.0 * v);
    w /= 2.0;
    EXPECT_EQ(w, v);
    EXPECT_EQ(-(-v), v);
    auto top = v.block<3, 1>(3, 0);
    EXPECT_EQ(top[0], 4.0);
    vexo::Mat3x6 M = vexo::Mat3x6::zeros();
    // The identity fills rows 0 to 2 and columns 3 to 5, so M(r, c) is 1 exactly where c = r + 3.
    // The checks below look for those ones at (2, 5), (1, 4) and (0, 3).
    M.setBlock(0, 3, vexo::Mat3::eye());
    EXPECT_EQ(M(2, 5), 1.0);
    EXPECT_EQ(M(2, 4), 0.0);
    EXPECT_EQ(M.transpose()(5, 2), 1.0);
    EXPECT_EQ(M.row(1)(0, 4), 1.0);
    EXPECT_EQ(M.col(3)[0], 1.0);
    EXPECT_EQ(vexo::Mat2x9::eye()(1, 1), 1.0);
    EXPECT_EQ(vexo::Mat2x9::eye()(1, 2), 0.0);
    vexo::Vec3x1 a = {1, 0, 0}, b = {0, 1, 0};
    EXPECT_EQ(vexo::cross(a, b), (vexo::Vec3x1{0, 0, 1}));
    // hat(a) is the matrix whose product with b is the cross product a x b; with the two unit
    // vectors both sides are (0, 0, 1).
    EXPECT_EQ(vexo::hat(a) * b, vexo::cross(a, b));
    EXPECT_NE(a, b);
}

// Residual of A x = b relative to |A| |x|, in eps.
template <int N>
double residual(FixedMatrix<double, N, N> const& A, vexo::FixedVector<double, N> const& x,
                vexo::FixedVector<double, N> const& b) {
    vexo::FixedVector<double, N> r = A * x - b;
    double na = 0, nx = 0, nr = 0;
    for (int i = 0; i < N; i++) {
        double row = 0;
        for (int j = 0; j < N; j++) row += std::fabs(A(i, j));
        na = std::max(na, row);
        nx = std::max(nx, std::fabs(x[i]));
        nr = std::max(nr, std::fabs(r[i]));
    }
    // na is the largest absolute row sum of A and nx the largest |x[i]|. A backward stable solver
    // keeps this quotient at a modest multiple of N however badly A is conditioned, which is why
    // callers bound it by 8 N or 16 N. x must not be zero, as its size divides.
    return nr / (na * nx) / eps;
}

template <int N>
void check_solves(unsigned seed) {
    SCOPED_TRACE(N);
    FixedMatrix<double, N, N> A = random_spd<N>(seed);
    auto b = random_fixed<N, 1>(seed + 7);
    // Cholesky: L L^T = A, the upper triangle untouched, a small residual.
    FixedMatrix<double, N, N> L = A;
    // A marker in the triangle Cholesky should neither read nor write. For N = 1 that element is
    // the diagonal itself, hence the guard.
    if (N > 1) L(0, N - 1) = 123.0;
    ASSERT_TRUE(vexo::choleskyInPlace(L));
    if (N > 1) {
        EXPECT_EQ(L(0, N - 1), 123.0);
    }
    // The lower triangle is copied out because L still carries the marker above its diagonal,
    // which would spoil the product L L^T.
    FixedMatrix<double, N, N> Lo = FixedMatrix<double, N, N>::zeros();
    for (int i = 0; i < N; i++)
        for (int j = 0; j <= i; j++) Lo(i, j) = L(i, j);
    FixedMatrix<double, N, N> D = Lo * Lo.transpose() - A;
    for (double d : D.data) EXPECT_LE(std::fabs(d), 16 * eps * 10);
    // The solves overwrite the right-hand side with the solution, so each one gets its own copy
    // while b stays intact for the residual.
    auto x = b;
    vexo::choleskySolveInPlace(L, x);
    EXPECT_LT(residual(A, x, b), 8.0 * N);
    // LDL^T
    FixedMatrix<double, N, N> F = A;
    ASSERT_TRUE(vexo::ldltInPlace(F));
    auto y = b;
    vexo::ldltSolveInPlace(F, y);
    EXPECT_LT(residual(A, y, b), 8.0 * N);
    // LU of a general matrix
    auto G = random_fixed<N, N>(seed + 3);
    // G is kept beside its factors for the residual and the inverse. perm records the row
    // exchanges and has to reach luSolveInPlace together with U.
    FixedMatrix<double, N, N> U = G;
    int perm[N];
    ASSERT_TRUE(vexo::luInPlace(U, perm));
    auto z = b;
    vexo::luSolveInPlace(U, perm, z);
    EXPECT_LT(residual(G, z, b), 16.0 * N);
    // Inverses
    FixedMatrix<double, N, N> Gi = G, Ai = A;
    ASSERT_TRUE(vexo::inverseInPlace(Gi));
    ASSERT_TRUE(vexo::inverseSpdInPlace(Ai));
    FixedMatrix<double, N, N> I1 = Gi * G, I2 = Ai * A;
    Eigen::Matrix<double, N, N> cond = vexo::eigenMap(G).inverse();
    // The condition number of G in the Frobenius norm. The error of a computed inverse grows with
    // it and a random G may be nearly singular, so the tolerance on Gi * G scales with kappa. A
    // has its shifted diagonal and makes do with a fixed bound.
    double kappa = vexo::eigenMap(G).norm() * cond.norm();
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            EXPECT_NEAR(I1(i, j), i == j ? 1.0 : 0.0, 8 * N * kappa * eps);
            EXPECT_NEAR(I2(i, j), i == j ? 1.0 : 0.0, 1e-12);
        }
    // The generic path: the same bits.
    auto Lp = to_plain(A);
    ASSERT_TRUE(vexo::choleskyInPlace(Lp));
    auto xp = to_plain(b);
    vexo::choleskySolveInPlace(Lp, xp);
    for (int i = 0; i < N; i++) EXPECT_EQ(xp[i].v, x[i]);
    auto Up = to_plain(G);
    int pp[N];
    ASSERT_TRUE(vexo::luInPlace(Up, pp));
    auto zp = to_plain(b);
    vexo::luSolveInPlace(Up, pp, zp);
    for (int i = 0; i < N; i++) EXPECT_EQ(zp[i].v, z[i]);
}

TEST(FixedSolve, CholeskyLdltLuAndInverses) {
    check_solves<1>(40);
    check_solves<2>(41);
    check_solves<3>(42);
    check_solves<6>(43);
    check_solves<9>(44);
}

// Several right-hand sides at once give the bits of one at a time.
TEST(FixedSolve, ManyRightHandSides) {
    auto A = random_spd<6>(50);
    auto B = random_fixed<6, 4>(51);
    // L is factored once and used for the block solve and then for four single ones, so the solve
    // must leave the factor as it was.
    auto L = A;
    ASSERT_TRUE(vexo::choleskyInPlace(L));
    auto X = B;
    vexo::choleskySolveInPlace(L, X);
    for (int c = 0; c < 4; c++) {
        auto x = B.col(c);
        vexo::choleskySolveInPlace(L, x);
        for (int i = 0; i < 6; i++) EXPECT_EQ(x[i], X(i, c));
    }
}

TEST(FixedSolve, LuPivotsOnTheLargestEntry) {
    // Without pivoting the 1e-20 pivot would wipe out the second row.
    vexo::Mat2x2 A = {1e-20, 1.0, 1.0, 1.0};
    int perm[2];
    vexo::Mat2x2 F = A;
    ASSERT_TRUE(vexo::luInPlace(F, perm));
    // Row 0 of the factors comes from row 1 of A.
    EXPECT_EQ(perm[0], 1);
    FixedMatrix<double, 2, 1> b = {1.0, 2.0};
    vexo::luSolveInPlace(F, perm, b);
    EXPECT_NEAR(b[0], 1.0, 2 * eps);
    EXPECT_NEAR(b[1], 1.0, 2 * eps);
}

// The pivot tests, on both sides: a positive pivot however small passes,
// zero, negative and NaN fail.
TEST(FixedSolve, FailedPivotsReturnFalse) {
    struct Case {
        double d;
        // The expected return values. chol also serves inverseSpdInPlace and lu also serves
        // inverseInPlace, since each inverse is expected to fail on the same pivots.
        bool chol, ldlt, lu;
    };
    // A negative pivot fails Cholesky alone, which needs its square root; LDL^T and LU divide by
    // it and accept -1e-300 as well as -1. Zero and NaN fail in all of them.
    const Case cases[] = {
        {1e-300, true, true, true}, {0.0, false, false, false},  {-1e-300, false, true, true},
        {-1.0, false, true, true},  {kNaN, false, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.d);
        // diag(1, d, 1): the second pivot is d.
        vexo::Mat3 A = vexo::Mat3::eye();
        A(1, 1) = c.d;
        vexo::Mat3 F = A;
        EXPECT_EQ(vexo::choleskyInPlace(F), c.chol);
        // Each routine overwrites its argument, even when it fails, so F is reset from A before
        // the next call.
        F = A;
        EXPECT_EQ(vexo::ldltInPlace(F), c.ldlt);
        F = A;
        int perm[3];
        EXPECT_EQ(vexo::luInPlace(F, perm), c.lu);
        F = A;
        EXPECT_EQ(vexo::inverseInPlace(F), c.lu);
        F = A;
        EXPECT_EQ(vexo::inverseSpdInPlace(F), c.chol);
    }
    // Singular after elimination: rows 0 and 2 equal.
    vexo::Mat3 S = {1, 2, 3, 4, 5, 6, 1, 2, 3};
    int perm[3];
    EXPECT_FALSE(vexo::luInPlace(S, perm));
    // Indefinite: Cholesky fails at the second pivot, LDL^T gives D = (1, -3).
    vexo::Mat2x2 Q = {1, 2, 2, 1};
    vexo::Mat2x2 Qc = Q;
    EXPECT_FALSE(vexo::choleskyInPlace(Qc));
    ASSERT_TRUE(vexo::ldltInPlace(Q));
    // D sits on the diagonal and the unit lower factor below it: L(1,0) = 2 / 1 = 2 and D(1) = 1 -
    // 2 * 1 * 2 = -3.
    EXPECT_EQ(Q(1, 1), -3.0);
    EXPECT_EQ(Q(1, 0), 2.0);
}

TEST(FixedConversions, SmallTypesMatrixAndEigen) {
    vexo::Vec3<double> v(1, 2, 3);
    vexo::Vec3x1 f = vexo::toFixed(v);
    EXPECT_EQ(vexo::toVec3(f), v);
    EXPECT_EQ(vexo::toVec3(f.transpose()), v);
    vexo::Vec4<float> v4(1, 2, 3, 4);
    EXPECT_EQ(vexo::toVec4(vexo::toFixed(v4)), v4);
    vexo::Vec2<double> v2(5, 6);
    EXPECT_EQ(vexo::toVec2(vexo::toFixed(v2)), v2);
    vexo::Mat3x3 R = vexo::Mat3x3::eye();
    // A single off-diagonal value makes the matrix unsymmetric, so a conversion that swapped rows
    // and columns would put the 7 at (1, 0) and fail.
    R(0, 1) = 7;
    vexo::Mat3 Rf = vexo::toFixed(R);
    EXPECT_EQ(Rf(0, 1), 7.0);
    vexo::Mat3x3 back = vexo::toMat3x3(Rf);
    for (int k = 0; k < 9; k++) EXPECT_EQ(back.data[k], R.data[k]);
    vexo::Mat4x4 T = vexo::Mat4x4::eye();
    T(2, 3) = 5;
    EXPECT_EQ(vexo::toMat4x4(vexo::toFixed(T)).get(2, 3), 5.0);
    // Products agree with the specified types' bits (both sum k ascending).
    auto A = random_fixed<3, 3>(60);
    auto p = random_fixed<3, 1>(61);
    vexo::Vec3<double> q = vexo::toMat3x3(A) * vexo::toVec3(p);
    EXPECT_EQ(vexo::toFixed(q), A * p);

    vexo::Matrix M = vexo::toMatrix(A);
    EXPECT_EQ(M.m, 3);
    EXPECT_EQ(M.get(2, 1), A(2, 1));
    // A Matrix carries its size at run time, so the fixed size has to be given as template
    // arguments and is checked when converting. The extra parentheses keep the macro from
    // splitting at the comma in <3, 3>.
    EXPECT_EQ((vexo::toFixed<3, 3>(M)), A);
    try {
        vexo::toFixed<3, 2>(M);
        FAIL() << "no throw";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "toFixed: Matrix is 3x3, expected 3x2");
    }

    // Eigen views share the elements.
    vexo::Mat2x6 J = vexo::Mat2x6::zeros();
    vexo::eigenMap(J)(1, 4) = 2.5;
    EXPECT_EQ(J(1, 4), 2.5);
    vexo::Vec6 w = {1, 2, 3, 4, 5, 6};
    // Eigen refuses a row-major column vector and a column-major row vector at compile time, so
    // the view has to choose the storage order by shape. This column and the 1 x 3 row below
    // instantiate both cases.
    auto ew = vexo::eigenMap(w);
    EXPECT_EQ(ew.rows(), 6);
    EXPECT_EQ(ew(3), 4.0);
    // The cast picks the overload for const matrices.
    EXPECT_EQ(vexo::eigenMap(static_cast<vexo::Vec6 const&>(w)).sum(), 21.0);
    FixedMatrix<double, 1, 3> row = {1, 2, 3};
    EXPECT_EQ(vexo::eigenMap(row)(0, 2), 3.0);
}

// Dual numbers through the solves: the derivative of x = A^-1 b by b is
// A^-1, by a_00 it is -A^-1 e_0 x_0.
TEST(FixedSolve, DualNumbersDifferentiateTheSolves) {
    // Seven derivative slots: 0 to 5 for the elements of b and 6 for a_00. J(x, i) has derivative
    // 1 in slot i, and J(x) is a constant.
    typedef vexo::Jet<double, 7> J;
    auto A = random_spd<6>(70);
    auto b = random_fixed<6, 1>(71);
    FixedMatrix<J, 6, 6> Aj;
    for (int k = 0; k < 36; k++) Aj.data[k] = J(A.data[k]);
    // A diagonal element is varied so that A stays symmetric, which Cholesky and LDL^T depend on
    // as they work from one triangle.
    Aj.data[0] = J(A.data[0], 6);
    vexo::FixedVector<J, 6> bj;
    for (int i = 0; i < 6; i++) bj[i] = J(b[i], i);
    auto Ai = A;
    ASSERT_TRUE(vexo::inverseSpdInPlace(Ai));
    auto x = Ai * b;
    for (int method = 0; method < 3; method++) {
        SCOPED_TRACE(method);
        auto F = Aj;
        auto y = bj;
        if (method == 0) {
            ASSERT_TRUE(vexo::choleskyInPlace(F));
            vexo::choleskySolveInPlace(F, y);
        } else if (method == 1) {
            ASSERT_TRUE(vexo::ldltInPlace(F));
            vexo::ldltSolveInPlace(F, y);
        } else {
            int perm[6];
            ASSERT_TRUE(vexo::luInPlace(F, perm));
            vexo::luSolveInPlace(F, perm, y);
        }
        for (int i = 0; i < 6; i++) {
            EXPECT_NEAR(y[i].a, x[i], 1e-12);
            for (int j = 0; j < 6; j++) EXPECT_NEAR(y[i].v[j], Ai(i, j), 1e-12);
            // Differentiating A x = b with b held gives dA x + A dx = 0. With dA = e_0 e_0^T this
            // is dx = -A^-1 e_0 x_0, whose element i is -Ai(i, 0) * x[0].
            EXPECT_NEAR(y[i].v[6], -Ai(i, 0) * x[0], 1e-12);
        }
    }
}

TEST(FixedMatrix, FloatScalar) {
    FixedMatrix<float, 2, 2> A = {1, 2, 3, 4};
    FixedMatrix<float, 2, 2> B = A * A;
    EXPECT_EQ(B(1, 1), 22.0f);
    FixedMatrix<float, 2, 1> b = {5, 6};
    int perm[2];
    // B had to be formed before this line, as the factors replace A. The solution is (-4, 4.5): -4
    // + 2 * 4.5 = 5 and 3 * -4 + 4 * 4.5 = 6.
    ASSERT_TRUE(vexo::luInPlace(A, perm));
    vexo::luSolveInPlace(A, perm, b);
    EXPECT_NEAR(b[0], -4.0f, 1e-5f);
    EXPECT_NEAR(b[1], 4.5f, 1e-5f);
    FixedMatrix<float, 2, 2> C = B * 0.5f;
    EXPECT_EQ(C(0, 0), 3.5f);
}

}  // namespace
