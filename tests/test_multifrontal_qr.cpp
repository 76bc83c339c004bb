// MultifrontalQR against CSSparseQR and dense references: least squares,
// minimum norm for m < n, rank, the failure forms.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <vexo/sparsefactor.h>

#include "testing_util.h"

using vexo::Matrix;
using vexo::MultifrontalQR;
using vexo::SparseMatrix;
using vexo::SparseQR;
using namespace vexo_test;

namespace {

double rel_diff(Matrix const& x, Matrix const& ref) {
    return (to_eigen(x) - to_eigen(ref)).norm() / std::max(to_eigen(ref).norm(), 1e-300);
}

}  // namespace

// The same solutions as the CXSparse QR, tall and wide (minimum norm).
TEST(MultifrontalQr, MatchesCSSparseQr) {
    struct Shape {
        int m, n;
        double density;
    };
    for (Shape s : {Shape{1, 1, 1.0}, Shape{200, 120, 0.03}, Shape{120, 120, 0.05}, Shape{60, 150, 0.05},
                    Shape{3000, 1000, 0.002}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        SparseMatrix A = random_sparse(s.m, s.n, s.density, (unsigned)s.m);
        Matrix b = random_matrix(s.m, 1, 3);
        std::unique_ptr<SparseQR> cs(A.getSparseQR()), mf(A.getMultifrontalQR());
        Matrix x = mf->solve(b);
        ASSERT_EQ(x.m, s.n);
        ASSERT_EQ(x.n, 1);
        EXPECT_LT(rel_diff(x, cs->solve(b)), 1e-10);
        EXPECT_EQ(static_cast<MultifrontalQR&>(*mf).rank(), std::min(s.m, s.n));
        // Several right-hand sides in turn from one factor.
        Matrix b2 = random_matrix(s.m, 1, 4);
        EXPECT_LT(rel_diff(mf->solve(b2), cs->solve(b2)), 1e-10);
    }
}

// The small cases with known answers: the least-squares line, the
// minimum-norm point, duplicates added up; A may go after construction.
TEST(MultifrontalQr, KnownSolutions) {
    std::unique_ptr<SparseQR> qr;
    {
        SparseMatrix line(make(3, 2, {1, 0, 1, 1, 1, 2}));
        qr.reset(line.getMultifrontalQR());
    }
    Matrix x = qr->solve(column({1, 2, 4}));
    EXPECT_NEAR(x[0], 5.0 / 6.0, 8 * eps);
    EXPECT_NEAR(x[1], 1.5, 8 * eps);

    Matrix y = MultifrontalQR(SparseMatrix(make(1, 2, {1, 1}))).solve(column({2}));
    EXPECT_NEAR(y[0], 1.0, 4 * eps);
    EXPECT_NEAR(y[1], 1.0, 4 * eps);

    // 2 = 0.5 + 1.5 at (0, 0), as duplicates.
    std::vector<std::vector<std::pair<int, double>>> cols = {{{0, 0.5}, {0, 1.5}}, {{1, 4.0}}};
    SparseMatrix D(2, cols);
    Matrix z = MultifrontalQR(D).solve(column({2, 2}));
    EXPECT_NEAR(z[0], 1.0, 4 * eps);
    EXPECT_NEAR(z[1], 0.5, 4 * eps);
}

// Below the rank tolerance a column counts as dependent; above it, not.
TEST(MultifrontalQr, RankOnBothSidesOfTheTolerance) {
    for (double scale : {0.0, 1e-30, 1e-6}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        Matrix d = random_matrix(30, 10, 5);
        for (int i = 0; i < 30; i++) d(i, 4) = scale * d(i, 4);
        MultifrontalQR qr{SparseMatrix(d)};
        EXPECT_EQ(qr.rank(), scale > 1e-20 ? 10 : 9);
        Matrix x = qr.solve(random_matrix(30, 1, 6));
        for (int k = 0; k < 10; k++) EXPECT_TRUE(std::isfinite(x[k]));
    }
}

TEST(MultifrontalQr, BadInput) {
    SparseMatrix A = random_sparse(6, 4, 0.5, 7);
    MultifrontalQR qr(A);
    EXPECT_THROW(qr.solve(Matrix::zeros(5, 1)), vexo::precondition_error);
    // Six values in another shape are accepted.
    EXPECT_EQ(qr.solve(Matrix::zeros(2, 3)).m, 4);
    Matrix nan = Matrix::zeros(6, 1);
    nan[3] = kNaN;
    EXPECT_TRUE(std::isnan(qr.solve(nan)[0]));
    SparseMatrix B = A;
    B.values[0] = kInf;
    Matrix x = MultifrontalQR(B).solve(Matrix::zeros(6, 1));
    for (int k = 0; k < 4; k++) EXPECT_TRUE(std::isnan(x[k]));
    // No rows: x = 0; no columns: 0 x 1.
    Matrix x0 = MultifrontalQR(SparseMatrix(0, 3, 1)).solve(Matrix(0, 1));
    ASSERT_EQ(x0.m, 3);
    for (int k = 0; k < 3; k++) EXPECT_EQ(x0[k], 0.0);
    EXPECT_EQ(MultifrontalQR(SparseMatrix(3, 0, 1)).solve(Matrix::zeros(3, 1)).m, 0);
}
