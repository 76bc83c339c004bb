// linLeastSqPcg against the dense normal equations and Eigen's
// LeastSquaresConjugateGradient; its stopping rule on both sides, the
// preconditioners, the failure forms; eye, diagonal, transposeTimes and
// umfsolve on const operands.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/sparsematrix.h>

#include "testing_util.h"

using vexo::Matrix;
using vexo::PcgOptions;
using vexo::PcgResult;
using vexo::SparseMatrix;
using namespace vexo_test;
using Pre = PcgOptions::Preconditioner;

namespace {

Eigen::MatrixXd dense(SparseMatrix const& S) {
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(S.m, S.n);
    for (int j = 0; j < S.n; j++)
        for (int k = S.col_start[j]; k < S.col_start[j + 1]; k++) d(S.row_index[k], j) += S.values[k];
    return d;
}

// ||A^T (b - A x) - damp^2 x|| computed afresh.
double normal_residual(SparseMatrix const& A, Matrix const& b, Matrix const& x, double damp) {
    Eigen::MatrixXd a = dense(A);
    Eigen::VectorXd r = to_eigen_vector(b) - a * to_eigen_vector(x);
    return (a.transpose() * r - damp * damp * to_eigen_vector(x)).norm();
}

std::string name(Pre p) { return p == Pre::none ? "none" : p == Pre::jacobi ? "jacobi" : "blockJacobi"; }

}  // namespace

// Converged runs give the normal equations' solution, for every
// preconditioner, with and without damping.
TEST(SparsePcg, SolvesTheNormalEquations) {
    SparseMatrix A = random_sparse(150, 60, 0.05, 1);
    for (int k = 0; k < A.nnz; k++) A.values[k] *= 1.0 + (A.row_index[k] % 7);  // uneven column scales
    Matrix b = random_matrix(150, 1, 2);
    Eigen::MatrixXd a = dense(A);
    for (Pre pre : {Pre::none, Pre::jacobi, Pre::blockJacobi})
        for (double damp : {0.0, 0.5}) {
            SCOPED_TRACE(name(pre) + ", damp " + std::to_string(damp));
            PcgOptions o;
            o.tolerance = 1e-13;
            o.damp = damp;
            o.preconditioner = pre;
            o.blockSizes = std::vector<int>(10, 6);
            PcgResult r = A.linLeastSqPcg(b, o);
            EXPECT_EQ(r.istop, 2) << r.reason;
            Eigen::MatrixXd g = a.transpose() * a + damp * damp * Eigen::MatrixXd::Identity(60, 60);
            Eigen::VectorXd ref = g.llt().solve(a.transpose() * to_eigen_vector(b));
            EXPECT_LT((to_eigen_vector(r.x) - ref).norm(), 1e-10 * ref.norm());
            EXPECT_NEAR(r.xNorm, ref.norm(), 1e-10 * ref.norm());
            double rn =
                std::sqrt((to_eigen_vector(b) - a * ref).squaredNorm() + damp * damp * ref.squaredNorm());
            EXPECT_NEAR(r.rNorm, rn, 1e-10 * rn);
        }
}

// The rule ||A^T r|| <= tol ||A^T b||: met at the last iteration, not at any
// earlier one; the recurrence's norm agrees with the explicit one.
TEST(SparsePcg, StopsAtTheFirstIterationWithinTheTolerance) {
    SmoothingBlock P = smoothing_block(30, 2.0, 0, 30);
    Eigen::VectorXd atb = dense(P.A).transpose() * to_eigen_vector(P.b);
    for (double tol : {1e-3, 1e-6, 1e-9}) {
        SCOPED_TRACE("tolerance " + std::to_string(tol));
        PcgOptions o;
        o.tolerance = tol;
        std::vector<double> seen;
        o.callback = [&](vexo::PcgProgress const& pr) {
            seen.push_back(pr.atrNorm);
            return true;
        };
        PcgResult r = P.A.linLeastSqPcg(P.b, o);
        ASSERT_EQ(r.istop, 2);
        EXPECT_LE(r.atrNorm, tol * atb.norm());
        // The callback runs after each iteration that does not stop the run.
        ASSERT_EQ((long)seen.size(), r.iterations - 1);
        for (double v : seen) EXPECT_GT(v, tol * atb.norm());
        EXPECT_NEAR(normal_residual(P.A, P.b, r.x, 0.0), r.atrNorm, 1e-3 * tol * atb.norm() + 1e-12);
    }
}

// Against Eigen's LeastSquaresConjugateGradient (its diagonal preconditioner)
// at the same tolerance: no more iterations, the same solution.  Eigen's
// count leaves out the iteration that meets the tolerance (its loop stops
// before counting it), so its products number iterations() + 1.
TEST(SparsePcg, NoMoreIterationsThanEigen) {
    SmoothingBlock P = smoothing_block(40, 3.0, 0, 40);
    Eigen::SparseMatrix<double> e = Eigen::Map<const Eigen::SparseMatrix<double>>(
        P.A.m, P.A.n, P.A.nnz, P.A.col_start, P.A.row_index, P.A.values);
    Eigen::LeastSquaresConjugateGradient<Eigen::SparseMatrix<double>> lscg;
    lscg.setTolerance(1e-8);
    lscg.compute(e);
    Eigen::VectorXd xe = lscg.solve(to_eigen_vector(P.b));
    PcgOptions o;
    o.tolerance = 1e-8;
    PcgResult r = P.A.linLeastSqPcg(P.b, o);
    EXPECT_EQ(r.istop, 2);
    EXPECT_LE(r.iterations, lscg.iterations() + 1);
    EXPECT_LT((to_eigen_vector(r.x) - xe).norm(), 1e-6 * xe.norm());
}

// Blocks that hold the whole of A^T A make M exact: one iteration.
TEST(SparsePcg, ExactBlocksConvergeInOneIteration) {
    // Three independent groups of 4 unknowns, each with its own rows.
    std::vector<int> ti, tj;
    std::vector<double> tx;
    Matrix v = random_matrix(84, 1, 11);
    for (int g = 0; g < 3; g++)
        for (int i = 0; i < 7; i++)
            for (int j = 0; j < 4; j++) {
                ti.push_back(7 * g + i), tj.push_back(4 * g + j), tx.push_back(v[(int)tx.size()]);
            }
    SparseMatrix A(21, 12, (int)ti.size(), ti.data(), tj.data(), tx.data());
    Matrix b = random_matrix(21, 1, 3);
    PcgOptions o;
    o.tolerance = 1e-12;
    o.preconditioner = Pre::blockJacobi;
    o.blockSizes = {4, 4, 4};
    EXPECT_EQ(A.linLeastSqPcg(b, o).iterations, 1);
    o.preconditioner = Pre::jacobi;
    EXPECT_GT(A.linLeastSqPcg(b, o).iterations, 1);
}

TEST(SparsePcg, StopCodesAndBadInput) {
    SparseMatrix A = random_sparse(40, 20, 0.1, 4);
    Matrix b = random_matrix(40, 1, 5);
    PcgOptions o;
    o.iterationLimit = 3;
    o.tolerance = 1e-15;
    PcgResult r = A.linLeastSqPcg(b, o);
    EXPECT_EQ(r.istop, 7);
    EXPECT_EQ(r.iterations, 3);
    EXPECT_STREQ(r.reason, "The iteration limit has been reached");

    o.iterationLimit = 0;
    int calls = 0;
    o.callback = [&](vexo::PcgProgress const& pr) { return ++calls < 2 && pr.iteration > 0; };
    r = A.linLeastSqPcg(b, o);
    EXPECT_EQ(r.istop, 8);
    EXPECT_EQ(r.iterations, 2);
    o.callback = nullptr;

    // Started at the solution, or with nothing to fit.
    o.tolerance = 1e-14;
    Matrix x = A.linLeastSqPcg(b, o).x;
    Matrix ax = A * x;
    o.x0 = x;
    EXPECT_LE(A.linLeastSqPcg(b, o).iterations, 1);
    o.x0 = Matrix();
    PcgResult z = A.linLeastSqPcg(Matrix::zeros(40, 1), o);
    EXPECT_EQ(z.istop, 0);
    EXPECT_EQ(z.iterations, 0);
    EXPECT_EQ(z.xNorm, 0.0);

    // Non-finite input: no iteration, NaN.
    Matrix nb = b.copy();
    nb[7] = kNaN;
    r = A.linLeastSqPcg(nb, o);
    EXPECT_EQ(r.istop, 10);
    EXPECT_TRUE(std::isnan(r.x[0]) && std::isnan(r.rNorm));

    EXPECT_THROW(A.linLeastSqPcg(Matrix::zeros(40, 2), o), std::invalid_argument);
    o.x0 = Matrix::zeros(19, 1);
    EXPECT_THROW(A.linLeastSqPcg(b, o), std::invalid_argument);
    o.x0 = Matrix();
    o.preconditioner = Pre::blockJacobi;
    o.blockSizes = {10, 9};
    EXPECT_THROW(A.linLeastSqPcg(b, o), std::invalid_argument);
    o.blockSizes = {10, 0, 10};
    EXPECT_THROW(A.linLeastSqPcg(b, o), std::invalid_argument);
}

// Duplicates add up: the bits of the summed matrix; a zero column (a block
// that is not positive definite) still converges.
TEST(SparsePcg, DuplicatesAndZeroColumns) {
    SparseMatrix A = random_sparse(30, 12, 60, 6);  // with duplicates
    ASSERT_TRUE(A.hasDuplicates());
    SparseMatrix S = A;
    S.sumDuplicates();
    Matrix b = random_matrix(30, 1, 7);
    PcgOptions o;
    o.preconditioner = Pre::blockJacobi;
    o.blockSizes = {5, 7};
    EXPECT_TRUE(same_bits(A.linLeastSqPcg(b, o).x, S.linLeastSqPcg(b, o).x));

    Matrix d = random_matrix(30, 12, 8);
    for (int i = 0; i < 30; i++) d(i, 3) = 0.0;
    SparseMatrix Z(d);
    o.tolerance = 1e-10;
    o.blockSizes = {6, 6};
    PcgResult r = Z.linLeastSqPcg(b, o);
    EXPECT_EQ(r.istop, 2);
    EXPECT_EQ(r.x[3], 0.0);
}

TEST(SparseFactories, EyeDiagonalTransposeTimesConstUmfsolve) {
    SparseMatrix I = SparseMatrix::eye(4);
    EXPECT_EQ(I.nnz, 4);
    EXPECT_TRUE(dense(I).isIdentity(0.0));
    EXPECT_EQ(SparseMatrix::eye(0).nnz, 0);
    EXPECT_THROW(SparseMatrix::eye(-1), std::invalid_argument);
    SparseMatrix D = SparseMatrix::diagonal(column({2, 0, -3}));
    EXPECT_EQ(D.nnz, 3);  // the zero is stored: the pattern is fixed
    EXPECT_EQ(dense(D)(2, 2), -3.0);
    EXPECT_EQ(dense(D)(1, 1), 0.0);

    SparseMatrix A = random_sparse(9, 5, 0.4, 9);
    Matrix b = random_matrix(9, 1, 10);
    Matrix atb = A.transposeTimes(b);
    Matrix ref(5, 1);
    A.matprod(1, b.data, ref.data);
    EXPECT_TRUE(same_bits(atb, ref));
    EXPECT_THROW(A.transposeTimes(Matrix::zeros(8, 1)), std::invalid_argument);

    const SparseMatrix M = SparseMatrix::eye(3) * 2.0;
    Matrix x = SparseMatrix::umfsolve(M, column({2, 4, 6}));
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[2], 3.0);
    EXPECT_EQ(SparseMatrix::umfsolve(SparseMatrix::diagonal(column({4})), column({2}))[0], 0.5);
}
