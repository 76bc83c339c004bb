// svd, svdLarge, eigSym, qr, det, inverse, Linverse against independent
// references: the input rebuilt from its factors, orthogonality, Eigen, and
// plain transcriptions of the determinant and Gauss-Jordan recursions.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "testing_util.h"

using vexo::Matrix;
using namespace vexo_test;

namespace {

// Runs the factorisations on seeded random and small hand-made matrices and judges them in three
// ways. Factors are multiplied back and tested for orthogonality, values are held against Eigen's
// solvers within bounds scaled by eps and the order, and determinants and inverses are also
// compared bit for bit with plain reference recursions. Rejected input is tested through what the
// call prints, returns or throws and through the state of its outputs. Printed text is caught with
// gtest's stream captures, which have to be collected before the same stream is captured again.
double max_abs(Eigen::MatrixXd const& e) { return e.size() ? e.cwiseAbs().maxCoeff() : 0.0; }

// The first-row expansion written out plainly: a new minor per level,
// recursion on every minor.
double laplace_reference(Matrix const& a) {
    int n = a.m;
    // The order must be at least 1: order 0 would miss this base case and ask for a minor of order
    // -1.
    if (n == 1) return a.get(0, 0);
    double sum = 0.0;
    int sign = 1;
    Matrix minor(n - 1, n - 1);
    for (int j = 0; j < n; j++) {
        // cc advances only when a column is kept, which closes the gap left by column j. For n = 3
        // and j = 1, columns 0 and 2 land in 0 and 1.
        for (int r = 1; r < n; r++)
            for (int c = 0, cc = 0; c < n; c++)
                if (c != j) minor(r - 1, cc++) = a.get(r, c);
        // For {1, 2, 3, 4} this adds 1 * 4 and then -2 * 3, giving -2. The order of the additions
        // and the start from 0.0 matter: another order may round differently, and starting from
        // the first term could leave -0.0, which a bitwise comparison tells from 0.0.
        sum = sum + (a.get(0, j) * sign) * laplace_reference(minor);
        sign = -sign;
    }
    return sum;
}

// Rebuild error and orthogonality of an SVD, relative to the input's size.
void check_svd(Matrix const& A, Matrix const& U, Matrix const& S, Matrix const& V) {
    int m = A.m, n = A.n, k = std::min(m, n);
    // The factors have to be the full square ones, not the thin ones. A failed ASSERT returns from
    // this helper only, so the caller carries on with its next check.
    ASSERT_EQ(U.m, m);
    ASSERT_EQ(U.n, m);
    ASSERT_EQ(S.m, k);
    ASSERT_EQ(S.n, 1);
    ASSERT_EQ(V.m, n);
    ASSERT_EQ(V.n, n);
    // D has the shape of A, so that the product of the full factors conforms. For a 3x2 input its
    // third row is zero and the last column of U drops out.
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(m, n);
    for (int i = 0; i < k; i++) D(i, i) = S.get(i);
    for (int i = 1; i < k; i++) EXPECT_GE(S.get(i - 1), S.get(i));
    Eigen::MatrixXd a = to_eigen(A), u = to_eigen(U), v = to_eigen(V);
    double tol = 64 * eps * std::max(m, n);
    // The max with 1.0 keeps the bound from shrinking below tol when the entries of A are small.
    EXPECT_LE(max_abs(u * D * v.transpose() - a), tol * std::max(1.0, max_abs(a)));
    EXPECT_LE(max_abs(u.transpose() * u - Eigen::MatrixXd::Identity(m, m)), tol);
    EXPECT_LE(max_abs(v.transpose() * v - Eigen::MatrixXd::Identity(n, n)), tol);
    // Singular values against an independent solver.
    Eigen::VectorXd ref = Eigen::JacobiSVD<Eigen::MatrixXd>(a).singularValues();
    // The error of each singular value is measured against the largest one, ref(0), because a
    // backward stable solver does not promise small values to their own relative accuracy.
    for (int i = 0; i < k; i++) EXPECT_NEAR(S.get(i), ref(i), tol * std::max(1.0, ref(0)));
}

}  // namespace

// ---------------------------------------------------------------------------
// svd and svdLarge

TEST(Svd, RebuildsInputWithOrthonormalFactors) {
    struct Shape {
        int m, n;
    };
    for (Shape s : {Shape{3, 2}, Shape{2, 3}, Shape{1, 1}, Shape{5, 5}, Shape{7, 4}, Shape{4, 9}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        // keep has to own its data: a handle sharing A's block would change along with A, and the
        // comparison at the end of the loop would prove nothing.
        Matrix A = random_matrix(s.m, s.n, 17u * s.m + s.n), keep = A.copy();
        Matrix U, S, V;
        A.svd(U, S, V);
        check_svd(A, U, S, V);
        Matrix U2, S2, V2;
        A.svdLarge(U2, S2, V2);
        check_svd(A, U2, S2, V2);
        for (int k = 0; k < A.m * A.n; k++) ASSERT_TRUE(same_bits(A[k], keep[k]));
    }
}

TEST(Svd, DiagonalGivesSortedValues) {
    // The larger value comes second on the diagonal, so the solver has to reorder and cannot just
    // copy the diagonal out.
    Matrix A = make(2, 2, {1, 0, 0, 3});
    Matrix U, S, V, U2, S2, V2;
    A.svd(U, S, V);
    A.svdLarge(U2, S2, V2);
    EXPECT_NEAR(S[0], 3.0, 4 * eps * 3);
    EXPECT_NEAR(S[1], 1.0, 4 * eps);
    EXPECT_NEAR(S2[0], 3.0, 4 * eps * 3);
    EXPECT_NEAR(S2[1], 1.0, 4 * eps);
}

TEST(Svd, OutputsArePointedToNewBlocks) {
    Matrix A = random_matrix(3, 3, 5);
    // U starts with a block that already has the right size. svd must still give it a new one, so
    // that oldU keeps its 7s and does not see the result.
    Matrix U(3, 3), S, V;
    U.setAll(7.0);
    Matrix oldU(U);
    A.svd(U, S, V);
    EXPECT_NE(U.data, oldU.data);
    EXPECT_EQ(oldU[0], 7.0);
}

TEST(Svd, LapackFailureIsReportedOnStderr) {
    // A 0 x 2 matrix has a leading dimension of 0, which LAPACK rejects (LDA
    // is argument 6 of dgesvd_ and 5 of dgesdd_); the outputs still come.
    Matrix A(0, 2), U, S, V;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    A.svd(U, S, V);
    // The first stderr capture is collected before the second starts, since gtest allows one per
    // stream at a time. The stdout capture spans both calls and its text is dropped.
    std::string err1 = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    A.svdLarge(U, S, V);
    std::string err2 = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // LAPACK reports a bad argument i as -i, hence -6 and -5. The message is searched for and not
    // compared whole, as LAPACK may print lines of its own.
    EXPECT_NE(err1.find("error in Lsvd (returned -6)\n"), std::string::npos) << err1;
    EXPECT_NE(err2.find("error in LsvdLarge (returned -5)\n"), std::string::npos) << err2;
    EXPECT_EQ(U.m, 0);
    EXPECT_EQ(S.m, 0);
    EXPECT_EQ(V.m, 2);
}

// ---------------------------------------------------------------------------
// eigSym

TEST(EigSym, TwoByTwo) {
    // The eigenvalues are 2 - 1 = 1 and 2 + 1 = 3, expected in ascending order.
    Matrix A = make(2, 2, {2, 1, 1, 2});
    Matrix V, E;
    A.eigSym(V, E, 0);
    ASSERT_EQ(E.m, 2);
    EXPECT_NEAR(E[0], 1.0, 8 * eps);
    EXPECT_NEAR(E[1], 3.0, 8 * eps * 3);
    // First column is +-(1, -1)/sqrt(2).
    EXPECT_NEAR(std::fabs(V(0, 0)), std::sqrt(0.5), 8 * eps);
    EXPECT_NEAR(V(0, 0), -V(1, 0), 8 * eps);
}

TEST(EigSym, RandomSymmetricAgainstEigenAndReadsUpperTriangleOnly) {
    int n = 9;
    Matrix A = random_matrix(n, n, 3);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++) A(i, j) = A(j, i);
    Matrix B = A.copy();
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++) B(i, j) = 100.0 + i;  // garbage below the diagonal
    Matrix V, E, V2, E2;
    A.eigSym(V, E, 0);
    // The third argument differs between the two calls too, 0 and 42, and the results must still
    // agree to the bit, so it may not influence them.
    B.eigSym(V2, E2, 42);
    ASSERT_EQ(V.m, n);
    ASSERT_EQ(V.n, n);
    for (int k = 0; k < n * n; k++) EXPECT_TRUE(same_bits(V[k], V2[k]));
    for (int k = 0; k < n; k++) EXPECT_TRUE(same_bits(E[k], E2[k]));
    Eigen::MatrixXd a = to_eigen(A), v = to_eigen(V);
    Eigen::VectorXd ref = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(a).eigenvalues();
    double tol = 64 * eps * n;
    for (int k = 0; k < n; k++) {
        EXPECT_NEAR(E[k], ref(k), tol);
        if (k) {
            EXPECT_LE(E[k - 1], E[k]);
        }
        // The residual of A v = E v holds for either sign of v, so no sign has to be aligned with
        // Eigen's vectors.
        EXPECT_LE(max_abs(a * v.col(k) - E[k] * v.col(k)), tol);
    }
    EXPECT_LE(max_abs(v.transpose() * v - Eigen::MatrixXd::Identity(n, n)), tol);
}

// Only the upper triangle with the diagonal is read: neither a NaN nor a huge
// finite fill below the diagonal changes a bit, while a NaN on or above it
// gives the NaN result.
TEST(EigSym, NonFiniteOrHugeFillBelowTheDiagonalIsNotRead) {
    const int n = 5;
    Matrix A = random_matrix(n, n, 7);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++) A(i, j) = A(j, i);
    Matrix V, E;
    A.eigSym(V, E, 0);
    // HUGE_VAL is infinity in IEEE arithmetic, so the fills cover NaN, a large finite value and an
    // infinity.
    for (double fill : {std::nan(""), 1e6, -HUGE_VAL}) {
        SCOPED_TRACE(fill);
        Matrix B = A.copy(), V2, E2;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < i; j++) B(i, j) = fill;
        B.eigSym(V2, E2, 0);
        for (int k = 0; k < n * n; k++) EXPECT_TRUE(same_bits(V[k], V2[k])) << k;
        for (int k = 0; k < n; k++) EXPECT_TRUE(same_bits(E[k], E2[k])) << k;
    }
    for (int p : {0, 1, n - 1, 2 * n + 2}) {  // (0,0), (0,1), (0,n-1), (2,2)
        SCOPED_TRACE(p);
        Matrix B = A.copy(), V2, E2;
        // The single index counts along the rows: with n = 5, 2 * n + 2 = 12 is row 2, column 2.
        B[p] = std::nan("");
        B.eigSym(V2, E2, 0);
        ASSERT_EQ(E2.m, n);
        for (int k = 0; k < n; k++) EXPECT_TRUE(std::isnan(E2[k])) << k;
    }
}

TEST(EigSym, NonSquareThrowsWithoutTouchingOutputs) {
    Matrix A = random_matrix(2, 3, 1), V, E;
    try {
        A.eigSym(V, E, 0);
        FAIL() << "no exception";
    } catch (Matrix::size_mismatch const& e) {
        EXPECT_STREQ(e.what(), "Dimension mismatch exception.");
    }
    // Both handles started empty. Null data afterwards shows that the shape is checked before any
    // output is allocated.
    EXPECT_EQ(V.data, nullptr);
    EXPECT_EQ(E.data, nullptr);
}

// ---------------------------------------------------------------------------
// qr

TEST(Qr, RebuildsInputWithOrthogonalQ) {
    struct Shape {
        int m, n;
    };
    for (Shape s :
         {Shape{3, 2}, Shape{2, 3}, Shape{1, 1}, Shape{6, 6}, Shape{40, 13}, Shape{13, 40}, Shape{70, 70}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        Matrix A = random_matrix(s.m, s.n, 31u * s.m + s.n), keep = A.copy();
        Matrix Q, R;
        ASSERT_EQ(A.qr(Q, R), 1);
        ASSERT_EQ(Q.m, s.m);
        ASSERT_EQ(Q.n, s.m);
        ASSERT_EQ(R.m, s.m);
        ASSERT_EQ(R.n, s.n);
        // The entries below the diagonal must be exact zeros, not rounding residue. The min stops
        // at the last column of a tall R: for 3x2, row 2 is checked in columns 0 and 1.
        for (int i = 0; i < s.m; i++)
            for (int j = 0; j < std::min(i, s.n); j++) EXPECT_EQ(R(i, j), 0.0);
        Eigen::MatrixXd a = to_eigen(A), q = to_eigen(Q), r = to_eigen(R);
        double tol = 32 * eps * std::max(s.m, s.n);
        EXPECT_LE(max_abs(q * r - a), tol);
        EXPECT_LE(max_abs(q.transpose() * q - Eigen::MatrixXd::Identity(s.m, s.m)), tol);
        for (int k = 0; k < A.m * A.n; k++) ASSERT_TRUE(same_bits(A[k], keep[k]));
    }
}

TEST(Qr, MatchesTheProductOfDenseReflectors) {
    // Householder QR is unique once the reflector convention is fixed: Q and R
    // against Eigen's, column signs aligned through R's diagonal.
    Matrix A = random_matrix(5, 3, 9);
    Matrix Q, R;
    ASSERT_EQ(A.qr(Q, R), 1);
    Eigen::HouseholderQR<Eigen::MatrixXd> ref(to_eigen(A));
    // householderQ() is a sequence of reflectors, and multiplying it by the identity expands it to
    // the dense 5x5 matrix.
    Eigen::MatrixXd qe = ref.householderQ() * Eigen::MatrixXd::Identity(5, 5);
    Eigen::MatrixXd q = to_eigen(Q);
    // matrixQR() packs R into the upper triangle and the reflectors below it, so the lower part
    // has to be masked off.
    Eigen::MatrixXd re = ref.matrixQR().triangularView<Eigen::Upper>();
    // Only the first 3 columns of Q are compared. The other two merely span the complement of A's
    // column space, and A does not determine them individually.
    for (int j = 0; j < 3; j++) {
        // Negating column j of Q together with row j of R leaves the product unchanged, so one
        // sign, taken from the diagonals, corrects both comparisons.
        double sgn = (re(j, j) * R(j, j) < 0) ? -1.0 : 1.0;
        EXPECT_LE((q.col(j) - sgn * qe.col(j)).cwiseAbs().maxCoeff(), 64 * eps);
        EXPECT_NEAR(R(j, j), sgn * re(j, j), 64 * eps);
    }
}

TEST(Qr, RejectedArgumentReportsAndLeavesOutputs) {
    // A 0 x 2 matrix has a leading dimension of 0, LAPACK's argument 4.
    Matrix A(0, 2), Q, R;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ok = A.qr(Q, R);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("argument 4 to dgeqr2 was bad\n"), std::string::npos) << out;
    // Unlike svd, which still shapes its outputs after a rejected call, qr returns 0 and leaves
    // both handles as they were.
    EXPECT_EQ(Q.data, nullptr);
    EXPECT_EQ(R.data, nullptr);
}

// ---------------------------------------------------------------------------
// det

TEST(Det, SmallCases) {
    // 1 * 4 - 2 * 3 involves only small integers, which doubles hold exactly, so no tolerance is
    // needed.
    EXPECT_EQ(make(2, 2, {1, 2, 3, 4}).det(), -2.0);
    EXPECT_EQ(make(1, 1, {-3.5}).det(), -3.5);
    // The empty matrix gives 0.0 here, not the 1 of the empty product convention.
    EXPECT_EQ(Matrix(0, 0).det(), 0.0);
    testing::internal::CaptureStdout();
    double d = random_matrix(2, 3, 1).det();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can you get det of non-square matrix\n");
    EXPECT_EQ(d, 0.0);
}

TEST(Det, BitIdenticalToPlainLaplaceExpansion) {
    // The reference recursion reaches n! base cases, 40320 at order 8, which is what limits the
    // orders tried here.
    for (int n = 1; n <= 8; n++) {
        for (unsigned seed = 0; seed < 3; seed++) {
            Matrix A = random_matrix(n, n, 100 * n + seed);
            // Integer and zero entries bring exact cancellations and signed zeros.
            if (seed == 1)
                for (int k = 0; k < n * n; k++) A[k] = std::floor(A[k] * 3);
            if (seed == 2)
                for (int k = 0; k < n * n; k += 3) A[k] = -0.0;
            double ref = laplace_reference(A), d = A.det();
            EXPECT_TRUE(same_bits(d, ref)) << "n=" << n << " seed=" << seed << ": " << d << " vs " << ref;
        }
    }
}

TEST(Det, LargeOrdersAgreeWithLu) {
    // 12 stays on the expansion, 30 goes to LU: both against Eigen's LU.
    for (int n : {12, 30}) {
        Matrix A = random_matrix(n, n, n);
        double ref = to_eigen(A).partialPivLu().determinant();
        // The bound is relative to the determinant itself, since its magnitude can vary widely
        // with the order.
        EXPECT_NEAR(A.det(), ref, 1e3 * n * eps * std::fabs(ref)) << n;
    }
    // An exactly singular large matrix.
    Matrix S = random_matrix(25, 25, 4);
    // Row 24 repeats row 3, so the rank is at most 24. The comparison is exact, and even a tiny
    // rounding residue would fail it.
    for (int j = 0; j < 25; j++) S(24, j) = S(3, j);
    EXPECT_EQ(S.det(), 0.0);
}

// ---------------------------------------------------------------------------
// inverse and Linverse

TEST(Inverse, KnownCases) {
    // The zero in the first pivot position forces a row exchange. A swap is its own inverse, so
    // the input doubles as the expected result.
    Matrix swap = make(2, 2, {0, 1, 1, 0});
    Matrix X = swap.inverse();
    for (int k = 0; k < 4; k++) EXPECT_EQ(X[k], swap[k]);
    Matrix Y = make(2, 2, {4, 7, 2, 6}).inverse();
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {6, -7, -2, 4} / 10.
    double ref[] = {0.6, -0.7, -0.2, 0.4};
    for (int k = 0; k < 4; k++) EXPECT_NEAR(Y[k], ref[k], 4 * eps);
    testing::internal::CaptureStdout();
    // The second row is twice the first, so whichever row leads, the second pivot cancels to
    // exactly 0 (4 - 2 * 2 or 2 - 0.5 * 4). inverse neither throws nor prints then, and a caller
    // learns of it only from non-finite entries.
    Matrix Z = make(2, 2, {1, 2, 2, 4}).inverse();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    bool nonfinite = false;
    for (int k = 0; k < 4; k++) nonfinite |= !std::isfinite(Z[k]);
    EXPECT_TRUE(nonfinite);
}

TEST(Inverse, NonSquareGivesEmptyHandleForBoth) {
    Matrix A = random_matrix(2, 3, 2);
    for (int which = 0; which < 2; which++) {
        testing::internal::CaptureStdout();
        Matrix X = which ? A.Linverse() : A.inverse();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "trying to invert non-square matrix\n");
        // The result is an empty handle that owns no block and has no reference count. The printed
        // line is the only other sign of the failure, as nothing is thrown.
        EXPECT_EQ(X.m, 0);
        EXPECT_EQ(X.n, 0);
        EXPECT_EQ(X.data, nullptr);
        EXPECT_EQ(X.refcount, nullptr);
    }
}

TEST(Inverse, BitIdenticalToPlainGaussJordan) {
    // Orders around the panel (64) and strip (8) widths, and a singular one.
    for (int n : {1, 2, 3, 7, 8, 9, 17, 63, 64, 65, 100, 131}) {
        Matrix A = random_matrix(n, n, 7u * n);
        Matrix X = A.inverse(), ref = gauss_jordan_reference(A);
        // Mismatches are counted so that a failure prints one line per order and not up to 17161
        // of them at n = 131.
        int diff = 0;
        for (int k = 0; k < n * n; k++) diff += !same_bits(X[k], ref[k]);
        EXPECT_EQ(diff, 0) << "n=" << n;
    }
    Matrix S = random_matrix(70, 70, 5);
    // Doubling is exact in binary floating point, so the two rows are dependent to the last bit.
    for (int j = 0; j < 70; j++) S(69, j) = S(2, j) * 2.0;
    Matrix X = S.inverse(), ref = gauss_jordan_reference(S);
    // NaNs match whatever their sign or payload, which same_bits would tell apart. Infinities
    // still have to agree in sign.
    for (int k = 0; k < 70 * 70; k++)
        ASSERT_TRUE(same_bits(X[k], ref[k]) || (std::isnan(X[k]) && std::isnan(ref[k])));
}

TEST(Inverse, AgreesWithLinverseAndLeavesInputUnchanged) {
    for (int n : {1, 5, 40, 97}) {
        Matrix A = random_matrix(n, n, 11u * n);
        for (int i = 0; i < n; i++) A(i, i) += n;  // diagonally dominant: well conditioned
        Matrix keep = A.copy();
        Matrix X = A.inverse(), L = A.Linverse();
        ASSERT_EQ(L.m, n);
        ASSERT_EQ(L.n, n);
        Eigen::MatrixXd x = to_eigen(X), l = to_eigen(L), a = to_eigen(A);
        // The inverse is judged by its distance from Linverse, and the next check then ties
        // Linverse to A through the product, so the two bounds together cover both routines.
        EXPECT_LE(max_abs(x - l), 16 * n * eps * max_abs(l)) << n;
        EXPECT_LE(max_abs(a * l - Eigen::MatrixXd::Identity(n, n)), 16 * n * eps * max_abs(a)) << n;
        for (int k = 0; k < n * n; k++) ASSERT_TRUE(same_bits(A[k], keep[k]));
    }
}

TEST(WorkspaceQuery, RejectedQueryLeavesASaneSize) {
    // On 0 x 0 LAPACK rejects the leading dimension 0 and never writes the
    // workspace size; the second call must still get a defined size.
    Matrix A(0, 0), V, E;
    // The captures only keep LAPACK's complaints out of the test log. Their text is dropped, and
    // what counts is that both calls return with outputs of the right shape.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    A.eigSym(V, E, 0);
    Matrix L = A.Linverse();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(V.m, 0);
    EXPECT_EQ(E.m, 0);
    EXPECT_EQ(E.n, 1);
    EXPECT_EQ(L.m, 0);
}
