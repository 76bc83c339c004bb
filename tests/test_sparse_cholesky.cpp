// SparseCholesky against dense Cholesky of the same matrix: the symmetric and
// the normal-equation forms, analysis once per pattern, the failure forms,
// and the BLAS thread bound around CHOLMOD.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <dlfcn.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/sparsefactor.h>

#include "blas_threads.h"
#include "threads.h"
#include "testing_util.h"

using vexo::Matrix;
using vexo::SparseCholesky;
using vexo::SparseMatrix;
using namespace vexo_test;
using ::testing::HasSubstr;
using Method = SparseCholesky::Method;

namespace {

// The dense form of S, duplicates added.
Eigen::MatrixXd dense(SparseMatrix const& S) {
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(S.m, S.n);
    for (int j = 0; j < S.n; j++)
        for (int k = S.col_start[j]; k < S.col_start[j + 1]; k++) d(S.row_index[k], j) += S.values[k];
    return d;
}

// J^T J + shift I for a random sparse J: SPD with a fill-producing pattern.
SparseMatrix spd(int n, double density, unsigned seed, double shift = 1.0) {
    SparseMatrix J = random_sparse(n + n / 2, n, density, seed);
    SparseMatrix S = J.normalMatrix();
    std::vector<int> ti, tj;
    std::vector<double> tx;
    for (int i = 0; i < n; i++) ti.push_back(i), tj.push_back(i), tx.push_back(shift);
    return S + SparseMatrix(n, n, n, ti.data(), tj.data(), tx.data());
}

double rel_diff(Matrix const& x, Eigen::MatrixXd const& ref) {
    return (to_eigen(x) - ref).norm() / std::max(ref.norm(), 1e-300);
}

std::string name(Method m) {
    return m == Method::automatic ? "automatic" : m == Method::simplicial ? "simplicial" : "supernodal";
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

const Method kMethods[] = {Method::automatic, Method::simplicial, Method::supernodal};

}  // namespace

TEST(SparseCholesky, SolvesMatchDenseCholesky) {
    for (Method method : kMethods)
        for (int n : {1, 12, 300}) {
            SCOPED_TRACE(name(method) + ", n = " + std::to_string(n));
            SparseMatrix A = spd(n, 8.0 / n, (unsigned)n);
            Matrix B = random_matrix(n, 3, 5);
            Eigen::MatrixXd ref = dense(A).llt().solve(to_eigen(B));
            SparseCholesky chol(A, method);
            EXPECT_EQ(chol.rows(), n);
            if (method != Method::automatic) {
                EXPECT_EQ(chol.supernodal(), method == Method::supernodal);
            }
            EXPECT_LT(rel_diff(chol.solve(B), ref), 1e3 * eps);
            // One column at a time: the same columns.
            Matrix x1 = chol.solve(B.getColumn(1));
            for (int i = 0; i < n; i++) EXPECT_NEAR(x1(i, 0), ref(i, 1), 1e3 * eps * ref.norm());
            EXPECT_GT(chol.factorNonzeros(), 0);
            EXPECT_GT(chol.rcond(), 0.0);
            EXPECT_LE(chol.rcond(), 1.0);
        }
}

// J^T J + lambda I and J^T J + diag(d) without forming them, against the
// dense normal matrix.
TEST(SparseCholesky, NormalEquations) {
    SparseMatrix J = random_sparse(80, 50, 0.08, 3);
    Eigen::MatrixXd j = dense(J), jtj = j.transpose() * j;
    Matrix g = random_matrix(50, 2, 4);
    Matrix d = random_matrix(50, 1, 6);
    for (int i = 0; i < 50; i++) d[i] = std::fabs(d[i]);
    Eigen::MatrixXd D = to_eigen_vector(d).asDiagonal();
    for (Method method : kMethods) {
        SCOPED_TRACE(name(method));
        SparseCholesky chol(method);
        for (double lambda : {0.0, 1e-3, 10.0}) {
            chol.computeNormal(J, lambda);
            Eigen::MatrixXd ref = (jtj + lambda * Eigen::MatrixXd::Identity(50, 50)).llt().solve(to_eigen(g));
            EXPECT_LT(rel_diff(chol.solve(g), ref), 1e4 * eps) << "lambda = " << lambda;
        }
        chol.computeNormal(J, d);
        EXPECT_LT(rel_diff(chol.solve(g), (jtj + D).llt().solve(to_eigen(g))), 1e4 * eps);
        EXPECT_EQ(chol.analyses(), 2);  // one per form
    }
}

// A Levenberg-Marquardt loop: new values, same pattern, one analysis; the
// refactor has the bits of a fresh factor.  A new pattern is analysed anew.
TEST(SparseCholesky, AnalysesOncePerPattern) {
    SparseMatrix J = random_sparse(120, 70, 0.05, 8);
    Matrix g = random_matrix(70, 1, 9);
    SparseCholesky chol(Method::simplicial);
    for (int it = 0; it < 5; it++) {
        for (int k = 0; k < J.nnz; k++) J.values[k] *= 1.0 + 0.01 * it;
        chol.computeNormal(J, 0.1 * it);
        SparseCholesky fresh(Method::simplicial);
        fresh.computeNormal(J, 0.1 * it);
        EXPECT_TRUE(same_bits(chol.solve(g), fresh.solve(g))) << "iteration " << it;
    }
    EXPECT_EQ(chol.analyses(), 1);

    SparseMatrix A = spd(40, 0.1, 10), A2 = spd(40, 0.1, 11);
    chol.compute(A);
    chol.compute(A);
    EXPECT_EQ(chol.analyses(), 2);
    chol.compute(A2);  // another pattern
    EXPECT_EQ(chol.analyses(), 3);
}

// Only the upper triangle is read; duplicates add up.
TEST(SparseCholesky, UpperTriangleAndDuplicates) {
    SparseMatrix A = spd(30, 0.15, 12);
    Matrix b = random_matrix(30, 1, 13);
    Eigen::MatrixXd ref = dense(A).llt().solve(to_eigen(b));
    // The same matrix from its upper triangle, with each diagonal entry split
    // into two duplicates and garbage below the diagonal.
    std::vector<int> ti, tj;
    std::vector<double> tx;
    for (int j = 0; j < A.n; j++)
        for (int k = A.col_start[j]; k < A.col_start[j + 1]; k++) {
            int i = A.row_index[k];
            double v = A.values[k];
            if (i < j) ti.push_back(i), tj.push_back(j), tx.push_back(v);
            if (i > j) ti.push_back(i), tj.push_back(j), tx.push_back(i % 2 ? kNaN : -1e30);
            if (i == j) {
                ti.push_back(i), tj.push_back(j), tx.push_back(0.25 * v);
                ti.push_back(i), tj.push_back(j), tx.push_back(0.75 * v);
            }
        }
    // The triplet constructor sums duplicates; build the split with columns.
    std::vector<std::vector<std::pair<int, double>>> cols(30);
    for (size_t k = 0; k < ti.size(); k++) cols[(size_t)tj[k]].push_back({ti[k], tx[k]});
    SparseMatrix U(30, cols);
    ASSERT_TRUE(U.hasDuplicates());
    EXPECT_LT(rel_diff(SparseCholesky(U).solve(b), ref), 1e3 * eps);
}

// Not positive definite: the column is the caller's, whatever CHOLMOD's
// ordering; a positive value on the other side of 0 factors.
TEST(SparseCholesky, NotPositiveDefiniteNamesTheCallersColumn) {
    for (Method method : kMethods)
        for (int bad : {0, 17, 39}) {
            SCOPED_TRACE(name(method) + ", column " + std::to_string(bad));
            // A tridiagonal with a dense last column, so that the ordering
            // moves columns around.
            std::vector<int> ti, tj;
            std::vector<double> tx;
            const int n = 40;
            for (int j = 0; j < n; j++) {
                ti.push_back(j), tj.push_back(j), tx.push_back(j == bad ? -1.0 : 4.0);
                if (j + 1 < n) ti.push_back(j), tj.push_back(j + 1), tx.push_back(-1.0);
                if (j + 1 < n) ti.push_back(j + 1), tj.push_back(j), tx.push_back(-1.0);
            }
            SparseMatrix A(n, n, (int)ti.size(), ti.data(), tj.data(), tx.data());
            SparseCholesky chol(method);
            EXPECT_EQ(what_of([&] { chol.compute(A); }),
                      "cholmod_factorize: not positive definite at column " + std::to_string(bad));
            EXPECT_THROW(chol.solve(Matrix::zeros(n, 1)), std::logic_error);
            // The failed column made just positive definite: factors.
            for (int k = 0; k < A.nnz; k++)
                if (A.values[k] == -1.0 && A.row_index[k] == bad && A.col_start[bad] <= k &&
                    k < A.col_start[bad + 1])
                    A.values[k] = 2.5;
            EXPECT_NO_THROW(chol.compute(A));
            EXPECT_EQ(chol.analyses(), 1);
            EXPECT_NO_THROW(chol.solve(Matrix::zeros(n, 1)));
        }
}

// J with a zero column: J^T J is singular there; any lambda > 0 mends it.
TEST(SparseCholesky, NormalEquationsOfARankDeficientJ) {
    for (Method method : kMethods) {
        SCOPED_TRACE(name(method));
        Matrix d = random_matrix(40, 25, 14);
        for (int i = 0; i < 40; i++) d(i, 7) = 0.0;
        SparseMatrix J(d);
        SparseCholesky chol(method);
        EXPECT_EQ(what_of([&] { chol.computeNormal(J, 0.0); }),
                  "cholmod_factorize: not positive definite at column 7");
        EXPECT_NO_THROW(chol.computeNormal(J, 1e-300));
        Matrix dd = Matrix::zeros(25, 1);
        EXPECT_THROW(chol.computeNormal(J, dd), std::runtime_error);
        dd[7] = 1e-300;
        EXPECT_NO_THROW(chol.computeNormal(J, dd));
    }
}

TEST(SparseCholesky, BadInput) {
    SparseMatrix rect = random_sparse(5, 4, 0.5, 20);
    SparseCholesky chol;
    EXPECT_EQ(what_of([&] { chol.compute(rect); }),
              "SparseCholesky::compute: A is 5x4: needs a square matrix");
    EXPECT_THROW(chol.solve(Matrix(0, 1)), std::logic_error);
    EXPECT_THAT(what_of([&] { chol.computeNormal(rect, -1.0); }), HasSubstr("needs lambda >= 0"));
    EXPECT_EQ(what_of([&] { chol.computeNormal(rect, Matrix::zeros(5, 1)); }),
              "SparseCholesky::computeNormal: d is 5x1, J is 5x4: d needs 4 values");
    Matrix neg = Matrix::zeros(4, 1);
    neg[2] = -1e-300;
    EXPECT_EQ(what_of([&] { chol.computeNormal(rect, neg); }),
              "SparseCholesky::computeNormal: d[2] is -1e-300: needs d >= 0");
    chol.computeNormal(rect, 1.0);
    EXPECT_EQ(what_of([&] { chol.solve(Matrix::zeros(5, 1)); }),
              "SparseCholesky::solve: B is 5x1, A is 4x4: B needs 4 rows");
    EXPECT_EQ(chol.solve(Matrix(4, 0)).n, 0);

    // Non-finite values: NaN solutions, CHOLMOD not called.
    for (double v : {kNaN, kInf}) {
        SparseMatrix A = spd(10, 0.3, 21);
        A.values[A.col_start[3]] = v;  // row <= 3 in column 3: read
        SparseCholesky c(A);
        Matrix x = c.solve(Matrix::zeros(10, 2));
        for (int k = 0; k < 20; k++) EXPECT_TRUE(std::isnan(x[k]));
        EXPECT_TRUE(std::isnan(c.rcond()));
    }
    SparseMatrix J = random_sparse(6, 4, 0.5, 22);
    SparseCholesky cn;
    cn.computeNormal(J, kInf);
    EXPECT_TRUE(std::isnan(cn.solve(Matrix::zeros(4, 1))[0]));

    // The empty matrix; a moved-from object is empty.
    SparseCholesky e(SparseMatrix(0, 0, 1));
    EXPECT_EQ(e.solve(Matrix(0, 3)).m, 0);
    SparseCholesky moved(std::move(e));
    EXPECT_EQ(moved.rows(), 0);
}

// The caller's BLAS thread count is bounded during the factorisation and
// restored after it: a supernodal factor has the bits it has on one thread.
TEST(SparseCholesky, BlasThreadsBoundedAndRestored) {
    typedef void (*Set)(int);
    void* sym = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    if (!sym) GTEST_SKIP() << "the BLAS has no thread function";
    Set set;
    std::memcpy(&set, &sym, sizeof set);
    SparseMatrix A = spd(400, 0.03, 30);
    Matrix b = random_matrix(400, 4, 31);
    set(1);
    SparseCholesky one(A, Method::supernodal);
    Matrix x1 = one.solve(b);
    set(4);
    SparseCholesky four(A, Method::supernodal);
    Matrix x4 = four.solve(b);
    EXPECT_EQ(vexo::detail::blas_threads(), 4);
    EXPECT_TRUE(same_bits(x1, x4));
    // CHOLMOD's OpenMP regions run on the calling thread alone meanwhile,
    // whatever the limit.
    typedef int (*Get)();
    void* levels_sym = dlsym(RTLD_DEFAULT, "omp_get_max_active_levels");
    if (levels_sym) {
        Get levels;
        std::memcpy(&levels, &levels_sym, sizeof levels);
        int before = levels();
        {
            vexo::detail::BlasThreadLimit limit;
            EXPECT_EQ(levels(), 0);
            EXPECT_EQ(vexo::detail::blas_threads(), 1);
        }
        EXPECT_EQ(levels(), before);
        {
            vexo::detail::BlasThreadLimit limit(3);
            EXPECT_EQ(levels(), 0);
        }
        EXPECT_EQ(levels(), before);
    }
    {
        vexo::detail::BlasThreadLimit limit(2);
        EXPECT_EQ(vexo::detail::blas_threads(), 2);
        vexo::detail::BlasThreadLimit inner(8);  // never raised
        EXPECT_EQ(vexo::detail::blas_threads(), 2);
    }
    EXPECT_EQ(vexo::detail::blas_threads(), 4);
    // The default limit is the library's thread setting (the kernel objects'
    // copy of it, which the limit here is compiled with).
    vexo::detail::set_num_threads(3);
    {
        vexo::detail::BlasThreadLimit limit;
        EXPECT_EQ(vexo::detail::blas_threads(), 3);
    }
    vexo::detail::set_num_threads(1);
    EXPECT_EQ(vexo::detail::blas_threads(), 4);
    set(1);
}
