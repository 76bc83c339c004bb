// Sparse QR, CG on the normal equations, Gauss-Seidel, sparse LU and the
// extreme singular values, checked against dense Eigen solutions.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vexo/diagnostics.h>
#include <vexo/error.h>
#include <vexo/sparsematrix.h>

#include "testing_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using vexo::Matrix;
using vexo::SparseMatrix;

using namespace vexo_test;

namespace {

// Random sparse m x n, about a quarter of the entries set; with `diag` the
// leading diagonal gets that much extra, for full rank and dominance.
Matrix randomSparseDense(std::mt19937& gen, int m, int n, double diag) {
    std::uniform_real_distribution<double> u(-1, 1);
    Matrix a = Matrix::zeros(m, n);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++)
            if (gen() % 4 == 0) a(i, j) = u(gen);
    for (int k = 0; k < std::min(m, n); k++) a(k, k) += diag;
    return a;
}
Matrix randomColumn(std::mt19937& gen, int m) {
    std::uniform_real_distribution<double> u(-1, 1);
    Matrix b(m, 1);
    for (int i = 0; i < m; i++) b[i] = u(gen);
    return b;
}

// A random problem from its own generator: D as above, b after it.
struct RandomProblem {
    Matrix D;
    SparseMatrix A;
    Matrix b;
    Eigen::MatrixXd E;  // D for the dense reference
    Eigen::VectorXd eb;
};
RandomProblem randomProblem(unsigned seed, int m, int n, double diag) {
    std::mt19937 gen(seed);
    Matrix D = randomSparseDense(gen, m, n, diag);
    Matrix b = randomColumn(gen, m);
    return RandomProblem{D, SparseMatrix(D), b, to_eigen(D), to_eigen_vector(b)};
}

double maxAbsDiff(Matrix const& x, Eigen::VectorXd const& ref) {
    double d = 0;
    for (int i = 0; i < x.m; i++) d = std::max(d, std::fabs(x[i] - ref(i)));
    return d;
}

template <class F>
void expectPrecondition(F&& f, const char* expression, const char* function) {
    CaptureStdout();
    try {
        f();
        ADD_FAILURE() << "no precondition_error for " << expression;
    } catch (vexo::precondition_error const& e) {
        EXPECT_STREQ(expression, e.expression());
        EXPECT_STREQ(function, e.function());
        EXPECT_STREQ("sparsematrix", e.file());
    }
    EXPECT_EQ("", GetCapturedStdout());  // rejected before anything is written
}

// The 3 x 2 design matrix of a line through (0, 1), (1, 2), (2, 4).
struct LineFit : testing::Test {
    SparseMatrix A{make(3, 2, {1, 0, 1, 1, 1, 2})};
    Matrix b = column({1, 2, 4});
};

}  // namespace

// ---------------------------------------------------------------- sparse QR

TEST_F(LineFit, QrBothWays) {
    Matrix x = A.linLeastSqQr(b, 0, 0);
    std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
    Matrix y = qr->solve(b);
    ASSERT_EQ(2, x.m);
    ASSERT_EQ(1, x.n);
    EXPECT_NEAR(5.0 / 6, x[0], 8 * eps);
    EXPECT_NEAR(1.5, x[1], 8 * eps);
    EXPECT_TRUE(same_bits(x, y));
}

TEST(SparseQr, RandomProblemsMatchDenseAndReuseTheFactor) {
    std::mt19937 gen(1);
    // Overdetermined, square and underdetermined (minimum norm).
    const int shapes[][2] = {{30, 12}, {15, 15}, {8, 20}};
    for (auto const& s : shapes) {
        const int m = s[0], n = s[1];
        SCOPED_TRACE(testing::Message() << m << "x" << n);
        Matrix D = randomSparseDense(gen, m, n, 3.0);
        SparseMatrix A(D);
        Eigen::MatrixXd E = to_eigen(D);
        std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
        for (int r = 0; r < 3; r++) {
            Matrix b = randomColumn(gen, m);
            Eigen::VectorXd ref = E.completeOrthogonalDecomposition().solve(to_eigen_vector(b));
            Matrix x = A.linLeastSqQr(b, 0, 0);
            // Condition numbers here stay near 10: a few hundred ulps at most.
            EXPECT_LT(maxAbsDiff(x, ref), 1e3 * eps);
            // The kept factor repeats cs_di_qrsol's steps exactly; for m < n
            // rows of work past m feed the reflectors, so a solve that kept
            // the previous one's work would drift from the second b on.
            EXPECT_TRUE(same_bits(x, qr->solve(b)));
        }
    }
}

TEST(SparseQr, UnderdeterminedGivesMinimumNorm) {
    SparseMatrix A(make(1, 2, {1, 1}));
    Matrix b = column({2});
    Matrix x = A.linLeastSqQr(b, 0, 0);
    std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
    Matrix y = qr->solve(b);
    ASSERT_EQ(2, y.m);
    for (Matrix const* r : {&x, &y}) {
        EXPECT_NEAR(1.0, (*r)[0], 4 * eps);
        EXPECT_NEAR(1.0, (*r)[1], 4 * eps);
    }
}

TEST(SparseQr, FactorOutlivesItsMatrix) {
    std::mt19937 gen(2);
    Matrix D = randomSparseDense(gen, 10, 6, 2.0);
    Matrix b = randomColumn(gen, 10);
    auto* A = new SparseMatrix(D);
    Matrix want = A->linLeastSqQr(b, 0, 0);
    std::unique_ptr<vexo::SparseQR> qr(A->getSparseQR());
    delete A;
    EXPECT_TRUE(same_bits(want, qr->solve(b)));
}

TEST(SparseQr, FactorWithFictitiousRowsSolvesLikeAFreshOne) {
    // Columns 0 and 1 share their only row: structural rank 2 < 3, so the
    // factor has fictitious rows beyond m.
    std::vector<std::vector<std::pair<int, double> > > cols = {
        {{0, 1.0}}, {{0, 2.0}}, {{1, 1.0}, {2, 3.0}, {3, 1.0}}};
    SparseMatrix A(4, cols);
    std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
    auto* cs = dynamic_cast<vexo::CSSparseQR*>(qr.get());
    ASSERT_NE(nullptr, cs);
    ASSERT_GT(cs->symbolic->m2, 4);
    Matrix b1 = column({1, 2, 3, 4}), b2 = column({-1, 5, 0.25, 2});
    qr->solve(b1);
    std::unique_ptr<vexo::SparseQR> fresh(A.getSparseQR());
    EXPECT_TRUE(same_bits(fresh->solve(b2), qr->solve(b2)));
}

TEST(SparseQr, FailedAnalysisThrowsAndLeaksNothing) {
    SparseMatrix A(make(2, 3, {1, 0, 2, 0, 3, 1}));
    cs_di_sparse h{A.capacity, A.m, A.n, A.col_start, A.row_index, A.values, 0};  // triplet form: refused
    EXPECT_THROW(vexo::CSSparseQR{h}, std::runtime_error);
    h.m = 3;
    h.n = 2;
    EXPECT_THROW(vexo::CSSparseQR{h}, std::runtime_error);
    // Compressed-column form with a negative dimension: refused before CXSparse.
    h.nz = -1;
    h.m = -1;
    EXPECT_THROW(vexo::CSSparseQR{h}, std::runtime_error);
}

TEST(SparseQr, ShortRightHandSide) {
    SparseMatrix A(make(3, 2, {1, 0, 1, 1, 1, 2}));
    std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
    Matrix b = column({1, 2});
    expectPrecondition([&] { A.linLeastSqQr(b, 0, 0); }, "b.m*b.n>=m", "linLeastSqQr");
    expectPrecondition([&] { qr->solve(b); }, "b.m*b.n>=matrix.m", "solve");
    // Three values in one row will do: b is read in storage order.
    Matrix row = make(1, 3, {1, 2, 4});
    EXPECT_TRUE(same_bits(A.linLeastSqQr(row, 0, 0), qr->solve(row)));
    EXPECT_NEAR(1.5, qr->solve(row)[1], 8 * eps);
}

// ------------------------------------------------------------ duplicates

TEST(SparseDuplicates, DirectSolversSeeTheirSum) {
    // (0,0) stored as 1 + 3 and (1,2) as 0.5 + 0.5 against the summed matrix.
    Matrix D = make(3, 3, {4, 1, 0, 0, 2, 1, 1, 0, 5});
    SparseMatrix S(D);
    std::vector<std::vector<std::pair<int, double> > > cols = {
        {{0, 1.0}, {0, 3.0}, {2, 1.0}}, {{0, 1.0}, {1, 2.0}}, {{1, 0.5}, {1, 0.5}, {2, 5.0}}};
    SparseMatrix T(3, cols);
    Matrix b = column({1, 2, 3});
    EXPECT_TRUE(same_bits(SparseMatrix::umfsolve(S, b), SparseMatrix::umfsolve(T, b)));
    EXPECT_TRUE(same_bits(S.linLeastSqQr(b, 0, 0), T.linLeastSqQr(b, 0, 0)));
    std::unique_ptr<vexo::SparseQR> qs(S.getSparseQR()), qt(T.getSparseQR());
    EXPECT_TRUE(same_bits(qs->solve(b), qt->solve(b)));
    CaptureStdout();
    Matrix gs = S.gaussSeidel(b, 1e-14, 200), gt = T.gaussSeidel(b, 1e-14, 200);
    GetCapturedStdout();
    // Off-diagonal duplicates are subtracted one by one: equal up to rounding.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(gs[i], gt[i], 8 * eps);
    // The matrix itself keeps its duplicates.
    EXPECT_EQ(8, T.nnz);
}

// ------------------------------------------------- CG on normal equations

TEST_F(LineFit, ConjugateGradientsFindTheLine) {
    CaptureStdout();
    Matrix x = A.linLeastSq(b, 1e-12, 50);
    EXPECT_EQ("this doesnt work as well as I had initially thought\n", GetCapturedStdout());
    // The line search stops within a step of size tol.
    EXPECT_NEAR(5.0 / 6, x[0], 1e5 * eps);
    EXPECT_NEAR(1.5, x[1], 1e5 * eps);
}

TEST_F(LineFit, ConjugateGradientsFirstStepIsSteepestDescent) {
    CaptureStdout();
    Matrix x = A.linLeastSq(b, 0.0, 1);
    Matrix z = A.linLeastSq(b, 1e-9, 0);
    // The line comes before the iterations, also when there are none.
    const std::string line = "this doesnt work as well as I had initially thought\n";
    EXPECT_EQ(line + line, GetCapturedStdout());
    // d = 2 A^T b = (14, 20), A d = (14, 34, 54), alpha = (A d . b)/(A d . A d).
    const double d[] = {14, 20}, Ad[] = {14, 34, 54};
    const double alpha =
        (Ad[0] * 1 + Ad[1] * 2 + Ad[2] * 4) / (Ad[0] * Ad[0] + Ad[1] * Ad[1] + Ad[2] * Ad[2]);
    EXPECT_NEAR(alpha * d[0], x[0], 8 * eps);
    EXPECT_NEAR(alpha * d[1], x[1], 8 * eps);
    EXPECT_EQ(0.0, z[0]);
    EXPECT_EQ(0.0, z[1]);
}

TEST(ConjugateGradients, DiagonalAndZeroRightHandSide) {
    SparseMatrix A(make(2, 2, {1, 0, 0, 2}));
    Matrix b = column({1, 1}), zero = column({0, 0});
    CaptureStdout();
    Matrix x = A.linLeastSq(b, 1e-9, 10);
    Matrix z = A.linLeastSq(zero, 1e-9, 10);
    GetCapturedStdout();
    EXPECT_NEAR(1.0, x[0], 16 * eps);
    EXPECT_NEAR(0.5, x[1], 16 * eps);
    EXPECT_EQ(0.0, z[0]);
    EXPECT_EQ(0.0, z[1]);
}

TEST(ConjugateGradients, RandomLeastSquaresMatchDense) {
    RandomProblem p = randomProblem(3, 40, 15, 2.0);
    Eigen::VectorXd ref = p.E.colPivHouseholderQr().solve(p.eb);
    CaptureStdout();
    Matrix x = p.A.linLeastSq(p.b, 1e-13, 500);
    GetCapturedStdout();
    // Stopped at a step below 1e-13; CG's residual drift on kappa^2 ~ 100 adds little.
    EXPECT_LT(maxAbsDiff(x, ref), 1e6 * eps);
}

TEST(ConjugateGradients, IteratesPinnedAcrossTheRestart) {
    // The method written out step by step: steepest descent first and
    // whenever the previous step's |r|^2 (rho) is below 1e-8, Fletcher-Reeves
    // otherwise.  The library's x after every iteration count must be these
    // bits, before, at and after the step where |r|^2 crosses 1e-8 (a rule on
    // the current |r|^2 restarts a step early).
    RandomProblem p = randomProblem(3, 40, 15, 2.0);
    SparseMatrix& A = p.A;
    Matrix& b = p.b;
    const int m = A.m, n = A.n, steps = 30;
    const double never = -1e300;  // a tolerance no step length is below
    std::vector<double> x(n, 0.0), ax(m), ad(m), atb(n), r(n), d(n);
    std::vector<std::vector<double> > want;
    std::vector<double> rrs;
    A.matprod(1, b.data, atb.data());
    double rho = 1.0;
    for (int k = 0; k < steps; k++) {
        A.matprod(0, x.data(), ax.data());
        A.matprod(1, ax.data(), r.data());
        double rr = 0.0;
        for (int i = 0; i < n; i++) r[i] = (r[i] - atb[i]) * 2.0;
        for (int i = 0; i < n; i++) rr = rr + r[i] * r[i];
        if (k == 0 || 1e-8 > rho)
            for (int i = 0; i < n; i++) d[i] = r[i] * -1.0;
        else
            for (int i = 0; i < n; i++) d[i] = d[i] * (rr / rho) - r[i];
        rho = rr;
        rrs.push_back(rr);
        A.matprod(0, d.data(), ad.data());
        double num = 0.0, den = 0.0;
        for (int i = 0; i < m; i++) num = num + ad[i] * (b[i] - ax[i]);
        for (int i = 0; i < m; i++) den = den + ad[i] * ad[i];
        const double alpha = num / (den > 1e-14 ? den : 1e-14);
        for (int i = 0; i < n; i++) x[i] = x[i] + d[i] * alpha;
        want.push_back(x);
    }
    // The crossing lies well inside the run.
    int cross = 0;
    while (cross < steps && rrs[(size_t)cross] >= 1e-8) cross++;
    ASSERT_GT(cross, 3);
    ASSERT_LT(cross, steps - 5);
    CaptureStdout();
    for (int k = 1; k <= steps; k++) {
        SCOPED_TRACE(testing::Message() << k << " iterations, |r|^2 below 1e-8 from iteration " << cross + 1);
        Matrix got = A.linLeastSq(b, never, k);
        EXPECT_EQ(std::memcmp(got.data, want[(size_t)k - 1].data(), sizeof(double) * n), 0);
    }
    GetCapturedStdout();
}

TEST(ConjugateGradients, RightHandSideShape) {
    SparseMatrix A(make(3, 2, {1, 0, 1, 1, 1, 2}));
    Matrix shortb = column({1, 2}), flat = Matrix(3, 0);
    expectPrecondition([&] { A.linLeastSq(shortb, 1e-9, 10); }, "b.m>=m", "linLeastSq");
    expectPrecondition([&] { A.linLeastSq(flat, 1e-9, 10); }, "b.m*b.n>=m", "linLeastSq");
    // Rows of b beyond m meet zero rows of A x and A d: they change nothing.
    Matrix b = column({1, 2, 4}), longb = column({1, 2, 4, 100, -7});
    Matrix two = make(3, 2, {1, 1, 2, 2, 4, 4});
    CaptureStdout();
    Matrix x = A.linLeastSq(b, 1e-12, 50), y = A.linLeastSq(longb, 1e-12, 50);
    EXPECT_THROW(A.linLeastSq(two, 1e-12, 50), Matrix::size_mismatch);
    GetCapturedStdout();
    EXPECT_TRUE(same_bits(x, y));
}

// ------------------------------------------------------------ Gauss-Seidel

TEST(GaussSeidel, SmallSystems) {
    SparseMatrix D(make(2, 2, {2, 0, 0, 4})), S(make(2, 2, {4, 1, 1, 3}));
    Matrix b1 = column({2, 8}), b2 = column({1, 2});
    CaptureStdout();
    Matrix zero = D.gaussSeidel(b1, 1e-9, 0);
    Matrix x = D.gaussSeidel(b1, 1e-9, 10);
    Matrix y = S.gaussSeidel(b2, 1e-14, 100);
    EXPECT_EQ("tot is 2/2\ntot is 2/2\ntot is 4/4\n", GetCapturedStdout());
    EXPECT_EQ(0.0, zero[0]);
    EXPECT_EQ(0.0, zero[1]);
    EXPECT_EQ(1.0, x[0]);
    EXPECT_EQ(2.0, x[1]);
    EXPECT_NEAR(1.0 / 11, y[0], 8 * eps);
    EXPECT_NEAR(7.0 / 11, y[1], 8 * eps);
}

TEST(GaussSeidel, MissingDiagonalAndEntryCount) {
    SparseMatrix E(1, 1, 1);
    Matrix one = column({1});
    SparseMatrix F(make(3, 3, {1, 0, 2, 0, 1, 0, 3, 0, 1}));
    Matrix b = column({1, 1, 1});
    CaptureStdout();
    Matrix x = E.gaussSeidel(one, 1e-9, 10);
    F.gaussSeidel(b, 1e-9, 0);
    EXPECT_EQ("tot is 0/0\ntot is 5/5\n", GetCapturedStdout());
    EXPECT_EQ(1.0 / 1e-5, x[0]);
}

TEST(GaussSeidel, RandomDominantSystemMatchesDense) {
    RandomProblem p = randomProblem(4, 50, 50, 8.0);
    Eigen::VectorXd ref = p.E.partialPivLu().solve(p.eb);
    CaptureStdout();
    Matrix x = p.A.gaussSeidel(p.b, 1e-15, 500);
    GetCapturedStdout();
    EXPECT_LT(maxAbsDiff(x, ref), 64 * eps);
}

TEST(GaussSeidel, Preconditions) {
    SparseMatrix R(make(2, 3, {1, 0, 2, 0, 3, 1}));
    SparseMatrix S(make(2, 2, {1, 0, 0, 1}));
    Matrix b = column({1, 2}), shortb = column({1});
    expectPrecondition([&] { R.gaussSeidel(b, 1e-9, 10); }, "m==n", "gaussSeidel");
    expectPrecondition([&] { S.gaussSeidel(shortb, 1e-9, 10); }, "b.m*b.n>=m", "gaussSeidel");
}

// ------------------------------------------------------------ sparse LU

TEST(Umfsolve, SmallSystemsAreNotTransposed) {
    SparseMatrix D(make(2, 2, {2, 0, 0, 4})), U(make(2, 2, {1, 2, 0, 1}));
    Matrix b1 = column({2, 8}), b2 = column({5, 2});
    Matrix x = SparseMatrix::umfsolve(D, b1), y = SparseMatrix::umfsolve(U, b2);
    EXPECT_EQ(1.0, x[0]);
    EXPECT_EQ(2.0, x[1]);
    EXPECT_NEAR(1.0, y[0], 4 * eps);
    EXPECT_NEAR(2.0, y[1], 4 * eps);
    // n x 1 whatever b's shape.
    Matrix row = make(1, 2, {5, 2});
    Matrix z = SparseMatrix::umfsolve(U, row);
    EXPECT_EQ(2, z.m);
    EXPECT_EQ(1, z.n);
    EXPECT_TRUE(same_bits(y, z));
}

TEST(Umfsolve, RandomSystemMatchesDense) {
    RandomProblem p = randomProblem(6, 40, 40, 1.0);
    Eigen::MatrixXd const& E = p.E;
    Eigen::VectorXd ref = E.partialPivLu().solve(p.eb);
    Matrix x = SparseMatrix::umfsolve(p.A, p.b);
    const double cond = E.norm() * E.inverse().norm();
    EXPECT_LT(maxAbsDiff(x, ref), 64 * eps * cond * ref.lpNorm<Eigen::Infinity>());
}

TEST(Umfsolve, FailuresAndSingularity) {
    SparseMatrix R(make(2, 3, {1, 0, 2, 0, 3, 1}));
    SparseMatrix S(make(2, 2, {1, 0, 0, 1}));
    Matrix b = column({1, 2}), shortb = column({1});
    expectPrecondition([&] { SparseMatrix::umfsolve(R, b); }, "A.m==A.n", "umfsolve");
    expectPrecondition([&] { SparseMatrix::umfsolve(S, shortb); }, "b.m*b.n>=A.n", "umfsolve");

    // A singular matrix is a warning: non-finite values, no exception.
    SparseMatrix Z(make(2, 2, {1, 1, 1, 1}));
    Matrix x = SparseMatrix::umfsolve(Z, b);
    EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));

    // UMFPACK refuses n = 0 with an error status, which is thrown too.
    SparseMatrix E(0, 0, 1);
    Matrix none(0, 1);
    EXPECT_THROW(SparseMatrix::umfsolve(E, none), std::runtime_error);

    // A row index beyond n is an invalid matrix: an error, named.  Written
    // into the arrays: insertion refuses such a row in a debug build.
    S.insert_no_check(1, 0, 1.0);
    ASSERT_EQ(S.row_index[1], 1);
    S.row_index[1] = 5;
    try {
        SparseMatrix::umfsolve(S, b);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("UMFPACK_ERROR_invalid_matrix")) << e.what();
    }
}

// ------------------------------------------------- extreme singular values

TEST(SparseSvd, DiagonalLargestAndSmallest) {
    SparseMatrix A(make(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2}));
    double big = 0, small = 0;
    CaptureStdout();
    Matrix v = A.svd(big, 0);
    EXPECT_EQ("deleted select\n", GetCapturedStdout());
    CaptureStdout();
    Matrix w = A.svd(small, 1);
    EXPECT_EQ("deleted select\nbiggest is 3.000000\ndeleted select\n", GetCapturedStdout());
    // ARPACK's tolerance 1e-12 on the Ritz values.
    const double tol = 1e5 * eps;
    EXPECT_NEAR(3.0, big, tol);
    EXPECT_NEAR(1.0, small, tol);
    ASSERT_EQ(3, v.m);
    ASSERT_EQ(1, v.n);
    EXPECT_NEAR(1.0, std::fabs(v[0]), tol);
    EXPECT_NEAR(1.0, std::fabs(w[1]), tol);
    EXPECT_NEAR(0.0, v[1], tol);
    EXPECT_NEAR(0.0, w[0], tol);
}

TEST(SparseSvd, RandomMatrixMatchesDenseSvd) {
    std::mt19937 gen(7);
    for (int n : {2, 3, 12}) {
        SCOPED_TRACE(n);
        Matrix D = randomSparseDense(gen, 25, n, 2.0);
        SparseMatrix A(D);
        Eigen::MatrixXd E = to_eigen(D);
        Eigen::JacobiSVD<Eigen::MatrixXd> ref(E, Eigen::ComputeThinV);
        const Eigen::VectorXd s = ref.singularValues();
        double big, small;
        CaptureStdout();
        Matrix v = A.svd(big, 0), w = A.svd(small, 1);
        GetCapturedStdout();
        const double smax = s(0), smin = s(n - 1);
        EXPECT_NEAR(smax, big, 1e5 * eps * smax);
        // c - lambda loses digits in proportion to (smax/smin)^2.
        EXPECT_NEAR(smin, small, 1e5 * eps * smax * smax / smin);
        // Unit right singular vectors: |A v| = sigma.
        Eigen::VectorXd ev = to_eigen_vector(v), ew = to_eigen_vector(w);
        EXPECT_NEAR(1.0, ev.norm(), 1e5 * eps);
        EXPECT_NEAR(1.0, ew.norm(), 1e5 * eps);
        EXPECT_NEAR(smax, (E * ev).norm(), 1e5 * eps * smax);
        EXPECT_NEAR(smin, (E * ew).norm(), 1e5 * eps * smax * smax / smin);
    }
}

TEST(SparseSvd, SmallestOfARankDeficientMatrixIsNotNaN) {
    // sigma_min = 0: c - lambda lands just above or just below 0 with the
    // solver's starting vector, which changes from run to run.  Below, the
    // square root must see 0, not the negative remainder.
    struct Case {
        int m, n;
        std::vector<double> a;
    } cases[] = {{2, 2, {1, 2, 2, 4}},
                 {2, 2, {-1, -2, 2, 4}},
                 {2, 3, {0, 2, 0, -1, 1, -2}},
                 {2, 3, {-3, 2, -6, -3, 0, -6}},
                 {2, 3, {0, 3, 0, 0, -1, 0}}};
    vexo::setDiagnostics(vexo::Diagnostics::none);
    int exact_zeros = 0;
    for (auto const& c : cases)
        for (int run = 0; run < 20; run++) {
            SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " case, run " << run);
            SparseMatrix A(make(c.m, c.n, c.a));
            double big, small;
            A.svd(big, 0);
            A.svd(small, 1);
            ASSERT_FALSE(std::isnan(small));
            // A remainder of a few hundred eps * c, c = 1.1 sigma_max^2.
            EXPECT_LE(small, std::sqrt(1e3 * eps * 1.1 * big * big));
            exact_zeros += small == 0.0;
        }
    vexo::setDiagnostics(vexo::Diagnostics::standard);
    // The inputs do reach below zero.
    EXPECT_GT(exact_zeros, 0);
}

TEST(SparseSvd, IndependentMatricesFromFourThreads) {
    // The eigen-solver keeps process-wide state between its calls; runs on
    // independent matrices from several threads must still each get their
    // own answer.  Its starting vector is its own choice: compare to rounding.
    struct Result {
        double big, small;
        Matrix v, w;
    };
    std::mt19937 gen(11);
    std::vector<SparseMatrix> As;
    for (int k = 0; k < 4; k++) As.emplace_back(randomSparseDense(gen, 30 + 5 * k, 6 + 3 * k, 2.0 + k));
    auto run = [](SparseMatrix& A) {
        Result r;
        r.v = A.svd(r.big, 0);
        r.w = A.svd(r.small, 1);
        return r;
    };
    vexo::setDiagnostics(vexo::Diagnostics::none);
    std::vector<Result> ref;
    for (auto& A : As) ref.push_back(run(A));
    const int rounds = 25;
    std::vector<std::vector<Result> > got(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; k++)
        threads.emplace_back([&, k] {
            for (int r = 0; r < rounds; r++) got[(size_t)k].push_back(run(As[(size_t)k]));
        });
    for (auto& t : threads) t.join();
    vexo::setDiagnostics(vexo::Diagnostics::standard);
    auto same_direction = [](Matrix const& a, Matrix const& b) {
        return std::fabs(std::fabs(to_eigen_vector(a).dot(to_eigen_vector(b))) - 1.0);
    };
    for (int k = 0; k < 4; k++)
        for (int r = 0; r < rounds; r++) {
            SCOPED_TRACE(testing::Message() << "matrix " << k << ", round " << r);
            Result const &g = got[(size_t)k][(size_t)r], &e = ref[(size_t)k];
            EXPECT_NEAR(g.big, e.big, 1e3 * eps * e.big);
            EXPECT_NEAR(g.small, e.small, 1e5 * eps * e.big);
            EXPECT_LT(same_direction(g.v, e.v), 1e5 * eps);
            EXPECT_LT(same_direction(g.w, e.w), 1e5 * eps);
        }
}

TEST(SparseSvd, DegenerateMatrices) {
    SparseMatrix C(make(2, 1, {3, 4}));
    double big, small;
    CaptureStdout();
    Matrix v = C.svd(big, 0);
    Matrix w = C.svd(small, 1);
    EXPECT_EQ("deleted select\ndeleted select\nbiggest is 5.000000\ndeleted select\n", GetCapturedStdout());
    EXPECT_EQ(5.0, big);
    EXPECT_NEAR(5.0, small, 8 * eps);
    EXPECT_EQ(1.0, std::fabs(v[0]));
    EXPECT_EQ(1.0, std::fabs(w[0]));

    // Two equal columns: sigma_min = 0, where c - lambda may round below zero.
    SparseMatrix R(make(3, 2, {1, 1, 2, 2, 3, 3}));
    CaptureStdout();
    R.svd(small, 1);
    GetCapturedStdout();
    EXPECT_FALSE(std::isnan(small));
    // The square root of a remainder of a few hundred eps * c, c = 1.1 * 28.
    EXPECT_LT(small, std::sqrt(1e3 * eps * 1.1 * 28));

    // The zero operator leaves ARPACK without a starting vector: the status
    // is written and the vector it never extracted reads NaN, not garbage.
    SparseMatrix Z(3, 3, 1);
    CaptureStdout();
    Matrix z = Z.svd(big, 0);
    EXPECT_EQ("info is -9,ido is 99\ndeleted select\n", GetCapturedStdout());
    EXPECT_EQ(0.0, big);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isnan(z[i])) << "element " << i;

    // No columns: no value, an empty vector, and no solver call or line.
    SparseMatrix E(3, 0, 1);
    for (int flag : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "smallest " << flag);
        double s = 0;
        CaptureStdout();
        Matrix e = E.svd(s, flag);
        EXPECT_EQ("", GetCapturedStdout());
        EXPECT_TRUE(std::isnan(s));
        EXPECT_EQ(0, e.m);
        EXPECT_EQ(1, e.n);
    }
}
