// DenseLU, DenseCholesky, DenseLDLT, DenseQR and Matrix::solve against Eigen's
// factorisations, their failure forms and the condition estimates.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <Eigen/Dense>
#include <cmath>
#include <stdexcept>
#include <string>

#include <vexo/factor.h>
#include <vexo/matrix.h>

#include "testing_util.h"

using vexo::DenseCholesky;
using vexo::DenseLDLT;
using vexo::DenseLU;
using vexo::DenseQR;
using vexo::Matrix;
using namespace vexo_test;
using ::testing::HasSubstr;

namespace {

// A^T A + n I: symmetric positive definite and well conditioned.
Matrix spd(int n, unsigned seed) {
    Matrix a = random_matrix(n, n, seed);
    Matrix s = a.transpose() * a;
    for (int i = 0; i < n; i++) s(i, i) += n;
    return s;
}

// Symmetric with eigenvalues of both signs.
Matrix indefinite(int n, unsigned seed) {
    Matrix s = spd(n, seed);
    for (int i = 0; i < n; i++) s(i, i) -= 1.5 * n;
    return s;
}

double rel_diff(Matrix const& x, Eigen::MatrixXd const& ref) {
    Eigen::MatrixXd d = to_eigen(x) - ref;
    return d.norm() / std::max(ref.norm(), 1e-300);
}

template <class F>
std::string what_of(F f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

// Every square factor against Eigen's, for one and several right-hand sides.
TEST(DenseFactor, SquareSolvesMatchEigen) {
    for (int n : {1, 2, 7, 40, 130}) {
        for (int k : {1, 3}) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", k = " + std::to_string(k));
            Matrix B = random_matrix(n, k, 7u * (unsigned)n + (unsigned)k);
            Eigen::MatrixXd b = to_eigen(B);

            Matrix G = random_matrix(n, n, (unsigned)n);
            for (int i = 0; i < n; i++) G(i, i) += 3.0;
            EXPECT_LT(rel_diff(DenseLU(G).solve(B), to_eigen(G).partialPivLu().solve(b)), 100 * n * eps);
            EXPECT_TRUE(same_bits(G.solve(B), DenseLU(G).solve(B)));

            Matrix S = spd(n, (unsigned)n + 1);
            EXPECT_LT(rel_diff(DenseCholesky(S).solve(B), to_eigen(S).llt().solve(b)), 100 * n * eps);

            Matrix T = indefinite(n, (unsigned)n + 2);
            Eigen::MatrixXd t = to_eigen(T);
            Eigen::MatrixXd ref = t.fullPivLu().solve(b);
            DenseLDLT ldlt(T);
            EXPECT_LT(rel_diff(ldlt.solve(B), ref), 1e4 * n * eps / std::max(ldlt.rcond(), 1e-3));
        }
    }
}

// Tall: least squares; wide: the minimum-norm solution.
TEST(DenseFactor, QrLeastSquaresAndMinimumNorm) {
    struct Shape {
        int m, n, k;
    };
    for (Shape s : {Shape{1, 1, 1}, Shape{9, 4, 1}, Shape{60, 25, 3}, Shape{4, 9, 1}, Shape{25, 60, 2},
                    Shape{12, 12, 2}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n) + ", k = " + std::to_string(s.k));
        Matrix A = random_matrix(s.m, s.n, (unsigned)(s.m * 100 + s.n));
        Matrix B = random_matrix(s.m, s.k, (unsigned)s.k);
        Eigen::MatrixXd ref = to_eigen(A).completeOrthogonalDecomposition().solve(to_eigen(B));
        DenseQR qr(A);
        EXPECT_EQ(qr.rows(), s.m);
        EXPECT_EQ(qr.cols(), s.n);
        Matrix X = qr.solve(B);
        ASSERT_EQ(X.m, s.n);
        ASSERT_EQ(X.n, s.k);
        EXPECT_LT(rel_diff(X, ref), 1e3 * eps / qr.rcond());
    }
}

// The upper triangle is what is read: garbage below it, NaN included, changes
// no bit.
TEST(DenseFactor, SymmetricFactorsReadTheUpperTriangle) {
    const int n = 6;
    Matrix S = spd(n, 3), T = indefinite(n, 4), B = random_matrix(n, 2, 5);
    Matrix S2 = S.copy(), T2 = T.copy();
    for (int i = 1; i < n; i++)
        for (int j = 0; j < i; j++) S2(i, j) = T2(i, j) = (i + j) % 2 ? kNaN : 1e30;
    EXPECT_TRUE(same_bits(DenseCholesky(S).solve(B), DenseCholesky(S2).solve(B)));
    EXPECT_TRUE(same_bits(DenseLDLT(T).solve(B), DenseLDLT(T2).solve(B)));
    EXPECT_TRUE(same_bits(DenseCholesky(S).rcond(), DenseCholesky(S2).rcond()));
}

// compute() again on the same shape gives the bits of a new object; a const
// or temporary matrix is accepted and later writes to it change nothing.
TEST(DenseFactor, RefactorIsAFreshFactor) {
    const int n = 8;
    Matrix S1 = spd(n, 10), S2 = spd(n, 11), B = random_matrix(n, 1, 12);
    const Matrix& c1 = S1;
    DenseCholesky chol(c1);
    DenseLU lu(S1);
    DenseLDLT ldlt(S1);
    DenseQR qr(S1);
    Matrix before = chol.solve(B);
    S1.setAll(0.0);  // the factors own copies
    EXPECT_TRUE(same_bits(chol.solve(B), before));
    chol.compute(S2);
    lu.compute(S2);
    ldlt.compute(S2);
    qr.compute(S2);
    EXPECT_TRUE(same_bits(chol.solve(B), DenseCholesky(S2).solve(B)));
    EXPECT_TRUE(same_bits(lu.solve(B), DenseLU(S2).solve(B)));
    EXPECT_TRUE(same_bits(ldlt.solve(B), DenseLDLT(S2).solve(B)));
    EXPECT_TRUE(same_bits(qr.solve(B), DenseQR(S2).solve(B)));
    // A different shape after a smaller one.
    Matrix A = random_matrix(30, 20, 13), b = random_matrix(30, 1, 14);
    qr.compute(A);
    EXPECT_TRUE(same_bits(qr.solve(b), DenseQR(A).solve(b)));
    EXPECT_TRUE(same_bits(DenseLU(Matrix::eye(3)).solve(Matrix::eye(3)), Matrix::eye(3)));
}

// rcond on both sides of a tiny pivot: diag(1, d) has rcond = d exactly, and
// the estimate is exact for a diagonal matrix.
TEST(DenseFactor, RcondFollowsTheSmallestPivot) {
    for (double d : {1.0, 1e-2, 1e-10, 1e-17}) {
        SCOPED_TRACE("d = " + std::to_string(d));
        Matrix D = make(2, 2, {1.0, 0.0, 0.0, d});
        EXPECT_DOUBLE_EQ(DenseLU(D).rcond(), d);
        EXPECT_DOUBLE_EQ(DenseCholesky(D).rcond(), d);
        EXPECT_DOUBLE_EQ(DenseLDLT(D).rcond(), d);
        EXPECT_DOUBLE_EQ(DenseQR(D).rcond(), d);
    }
    // A general matrix: within LAPACK's estimator factor of the true value.
    Matrix G = random_matrix(20, 20, 21);
    Eigen::MatrixXd g = to_eigen(G);
    double truth =
        1.0 / (g.cwiseAbs().colwise().sum().maxCoeff() * g.inverse().cwiseAbs().colwise().sum().maxCoeff());
    double est = DenseLU(G).rcond();
    EXPECT_GE(est, truth * (1 - 1e-12));
    EXPECT_LE(est, 10 * truth);
    EXPECT_EQ(DenseLU(Matrix(0, 0)).rcond(), 1.0);
}

TEST(DenseFactor, FailuresNameTheCallAndThePivot) {
    // Exactly singular, with exact elimination: column 2 is zero.
    Matrix sing = make(3, 3, {4, 0, 0, 1, 2, 0, 5, 2, 0});
    EXPECT_THROW(DenseLU{sing}, std::runtime_error);
    EXPECT_THAT(what_of([&] { DenseLU{sing}; }), HasSubstr("dgetrf: pivot 2 is exactly zero"));
    EXPECT_THAT(what_of([&] { sing.solve(Matrix::zeros(3, 1)); }), HasSubstr("singular"));

    // Positive definite up to column 1, not at column 2.
    Matrix npd = make(3, 3, {4, 1, 0, 1, 3, 0, 0, 0, -1e-300});
    EXPECT_THROW(DenseCholesky{npd}, std::runtime_error);
    EXPECT_EQ(what_of([&] { DenseCholesky{npd}; }), "dpotrf: not positive definite at column 2");
    // Just positive: factors.
    npd(2, 2) = 1e-300;
    EXPECT_NO_THROW(DenseCholesky{npd});

    EXPECT_EQ(what_of([&] { DenseLDLT{Matrix::zeros(2, 2)}; }),
              "dsytrf: D(0,0) is exactly zero: the matrix is singular");

    Matrix tall = random_matrix(5, 3, 30);
    for (int i = 0; i < 5; i++) tall(i, 1) = 0.0;
    EXPECT_EQ(what_of([&] { DenseQR{tall}; }),
              "dgeqrf: A is rank deficient: R(1,1) is exactly zero (column 1)");
    Matrix wide = tall.transpose();
    EXPECT_EQ(what_of([&] { DenseQR{wide}; }), "dgeqrf: A is rank deficient: R(1,1) is exactly zero (row 1)");
}

TEST(DenseFactor, WrongShapesNameBoth) {
    Matrix rect = random_matrix(3, 4, 40);
    EXPECT_THROW(DenseLU{rect}, std::invalid_argument);
    EXPECT_EQ(what_of([&] { DenseCholesky{rect}; }), "DenseCholesky: A is 3x4: needs a square matrix");
    EXPECT_EQ(what_of([&] { rect.solve(Matrix::zeros(3, 1)); }),
              "Matrix::solve: A is 3x4: needs a square matrix");
    DenseLU lu(Matrix::eye(3));
    EXPECT_EQ(what_of([&] { lu.solve(Matrix::zeros(2, 1)); }),
              "DenseLU::solve: B is 2x1, A is 3x3: B needs 3 rows");
    EXPECT_EQ(what_of([&] { DenseQR(rect).solve(Matrix::zeros(4, 2)); }),
              "DenseQR::solve: B is 4x2, A is 3x4: B needs 3 rows");
    EXPECT_EQ(what_of([&] { DenseLDLT().solve(Matrix::zeros(1, 1)); }),
              "DenseLDLT::solve: B is 1x1, A is 0x0: B needs 0 rows");
}

// Non-finite A never reaches LAPACK: NaN of the result's shape, NaN rcond.
TEST(DenseFactor, NonFiniteInputGivesNaN) {
    for (double bad : {kNaN, kInf}) {
        Matrix A = spd(4, 50);
        A(0, 3) = bad;
        Matrix B = random_matrix(4, 2, 51);
        for (Matrix X : {DenseLU(A).solve(B), DenseCholesky(A).solve(B), DenseLDLT(A).solve(B),
                         DenseQR(A).solve(B), A.solve(B)}) {
            ASSERT_EQ(X.m, 4);
            ASSERT_EQ(X.n, 2);
            for (int k = 0; k < 8; k++) EXPECT_TRUE(std::isnan(X[k]));
        }
        EXPECT_TRUE(std::isnan(DenseLU(A).rcond()));
        EXPECT_TRUE(std::isnan(DenseQR(A).rcond()));
    }
}

// Empty shapes: no LAPACK call, the empty or zero solutions.
TEST(DenseFactor, EmptyShapes) {
    EXPECT_EQ(DenseLU(Matrix(0, 0)).solve(Matrix(0, 3)).n, 3);
    Matrix X = DenseQR(Matrix(0, 4)).solve(Matrix(0, 2));
    ASSERT_EQ(X.m, 4);
    for (int k = 0; k < 8; k++) EXPECT_EQ(X[k], 0.0);
    EXPECT_EQ(DenseQR(Matrix(5, 0)).solve(Matrix::zeros(5, 1)).m, 0);
    EXPECT_EQ(DenseCholesky(Matrix::eye(3)).solve(Matrix(3, 0)).n, 0);
}
