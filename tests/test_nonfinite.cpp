// Non-finite input, empty shapes and singular input to the members that hand
// their operands to LAPACK: bounded time, no finite result from NaN or an
// infinity, nothing printed by LAPACK itself, documented lines and shapes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

#include "testing_util.h"

using vexo::Matrix;
using namespace vexo_test;

namespace {

// True for a matrix without elements, so callers check the shape next to it.
bool all_nan(Matrix const& a) {
    for (int k = 0; k < a.m * a.n; k++)
        if (!std::isnan(a[k])) return false;
    return true;
}

bool all_finite(Matrix const& a) {
    for (int k = 0; k < a.m * a.n; k++)
        if (!std::isfinite(a[k])) return false;
    return true;
}

// Standard output and standard error of f.
struct Printed {
    std::string out, err;
};
// Runs f with both streams redirected and returns what it wrote. The captures end only in the
// lines after the call, so f is expected to return normally; results leave f through variables
// captured by reference.
Printed printed(std::function<void()> const& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Printed p;
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

// The 3x3 zero matrix with A(0,0) = v and A(0,1) = 1: with v = NaN, dgesvd_
// and dgelss_ never return.
Matrix poisoned(double v) {
    Matrix a = Matrix::zeros(3, 3);
    a(0, 0) = v;
    a(0, 1) = 1.0;
    return a;
}

}  // namespace

TEST(NonFinite, DenseFactorisationsGiveNaNInTheirShapes) {
    for (double v : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(v);
        Matrix A = poisoned(v), U, S, V, E, Q, R;
        Printed p = printed([&] { A.svd(U, S, V); });
        // The number reads like a LAPACK info value, -i for argument i. In the argument list of
        // dgesvd the matrix is the fifth, and in that of dgesdd the fourth, which fits the two
        // lines expected here and for svdLarge.
        EXPECT_EQ(p.err, "error in Lsvd (returned -5)\n");
        EXPECT_EQ(p.out, "");
        EXPECT_TRUE(U.m == 3 && U.n == 3 && S.m == 3 && S.n == 1 && V.m == 3 && V.n == 3);
        EXPECT_TRUE(all_nan(U) && all_nan(S) && all_nan(V));

        p = printed([&] { A.svdLarge(U, S, V); });
        EXPECT_EQ(p.err, "error in LsvdLarge (returned -4)\n");
        EXPECT_TRUE(U.m == 3 && S.m == 3 && V.m == 3);
        EXPECT_TRUE(all_nan(U) && all_nan(S) && all_nan(V));

        p = printed([&] { A.eigSym(V, E, 0); });
        EXPECT_EQ(p.out + p.err, "");
        EXPECT_TRUE(V.m == 3 && V.n == 3 && E.m == 3 && E.n == 1);
        EXPECT_TRUE(all_nan(V) && all_nan(E));

        // Starts at 1 so that the 0 expected below must have been assigned. Unlike the
        // decompositions above, qr reports the refusal by its return value and leaves Q without
        // storage instead of filling it with NaN.
        int ok = 1;
        p = printed([&] { ok = A.qr(Q, R); });
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(p.out, "argument 3 to dgeqr2 was bad\n");
        EXPECT_EQ(Q.data, nullptr);

        Matrix L = A.Linverse();
        EXPECT_TRUE(L.m == 3 && L.n == 3 && all_nan(L));
    }
}

TEST(NonFinite, LargeFiniteValuesStillReachLapack) {
    // The other side of the test: DBL_MAX and denormals are finite.
    for (double v : {DBL_MAX, -DBL_MAX, 4.9e-324, 1e300}) {
        SCOPED_TRACE(v);
        Matrix A = poisoned(v), U, S, V;
        Printed p = printed([&] { A.svd(U, S, V); });
        EXPECT_EQ(p.err, "");
        EXPECT_TRUE(all_finite(S));
        // The element 1 at (0, 1) keeps the largest singular value above zero even when v is the
        // denormal, where it is about 1; for DBL_MAX it is about DBL_MAX and still finite.
        EXPECT_GT(S[0], 0.0);
    }
}

TEST(NonFinite, LeastSquaresGiveNaN) {
    for (double v : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(v);
        Matrix A = poisoned(v), b = make(3, 1, {1, 2, 3});
        // The bad value visits each operand in turn: first A, then the right-hand side with a
        // finite A, then the constraint's right-hand side d, and last A again with a finite
        // constraint.
        Matrix x = Matrix::linLeastSq(A, b);
        EXPECT_TRUE(x.m == 3 && x.n == 1 && all_nan(x));
        Matrix Af = Matrix::eye(3), bn = make(3, 1, {1, v, 3});
        x = Matrix::linLeastSq(Af, bn);
        EXPECT_TRUE(x.m == 3 && all_nan(x));

        Matrix C = make(1, 3, {1, 1, 1}), d = make(1, 1, {v});
        x = Matrix::linLeastSq(Af, b, C, d);
        EXPECT_TRUE(x.m == 3 && x.n == 1 && all_nan(x));
        Matrix d1 = make(1, 1, {1});
        x = Matrix::linLeastSq(A, b, C, d1);
        EXPECT_TRUE(x.m == 3 && all_nan(x));
    }
}

TEST(Linverse, SingularGivesNonFiniteElements) {
    // Three ways of being singular: dependent rows, all zeros, and a single zero on the diagonal.
    for (auto const& e : std::vector<std::vector<double> >{{1, 2, 2, 4}, {0, 0, 0, 0}, {1, 0, 0, 0}}) {
        Matrix A = make(2, 2, e);
        Matrix L = A.Linverse(), G = A.inverse();
        ASSERT_TRUE(L.m == 2 && L.n == 2);
        for (int k = 0; k < 4; k++) {
            EXPECT_FALSE(std::isfinite(L[k]))
                << k << " of " << e[0] << "," << e[1] << "," << e[2] << "," << e[3];
        }
        // Linverse must make each element non-finite, whereas for inverse one such element is
        // enough.
        EXPECT_FALSE(all_finite(G));
    }
    // Nearly singular but not exactly: an inverse, however large.
    Matrix A = make(2, 2, {1, 2, 2, 4 + 4 * eps});
    Matrix L = A.Linverse();
    EXPECT_TRUE(all_finite(L));
    EXPECT_NEAR(L(0, 0) * 1 + L(0, 1) * 2, 1.0, 1e-3);
}

TEST(EmptyShapes, LapackPrintsNothingAndDocumentedLinesStay) {
    struct Case {
        int m, n;
        const char *svd_err, *svdl_err, *qr_out;
        int qr_ok;
    };
    // In the argument list of dgesvd, 6 is the leading dimension of A and 11 that of V^T; dgesdd
    // has them at 5 and 10. Without rows the first is the one at fault, also for 0x0 where both
    // are empty; without columns the second is. qr succeeds on 3x0 and fails on both shapes with
    // no rows.
    const Case cases[] = {
        {0, 0, "error in Lsvd (returned -6)\n", "error in LsvdLarge (returned -5)\n",
         "argument 4 to dgeqr2 was bad\n", 0},
        {0, 3, "error in Lsvd (returned -6)\n", "error in LsvdLarge (returned -5)\n",
         "argument 4 to dgeqr2 was bad\n", 0},
        {3, 0, "error in Lsvd (returned -11)\n", "error in LsvdLarge (returned -10)\n", "", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
        Matrix A(c.m, c.n), U, S, V, Q, R;
        Printed p = printed([&] { A.svd(U, S, V); });
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, c.svd_err);
        EXPECT_TRUE(U.m == c.m && U.n == c.m && S.m == 0 && S.n == 1 && V.m == c.n && V.n == c.n);
        // With no singular values there is nothing to rotate, and U and V are identities of their
        // full size: for 0x3, U is 0x0 and V is the 3x3 identity.
        EXPECT_TRUE(unchanged(U, Matrix::eye(c.m)) && unchanged(V, Matrix::eye(c.n)));
        p = printed([&] { A.svdLarge(U, S, V); });
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, c.svdl_err);
        EXPECT_TRUE(U.m == c.m && S.m == 0 && V.m == c.n);
        int ok = -1;
        p = printed([&] { ok = A.qr(Q, R); });
        EXPECT_EQ(p.out, c.qr_out);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(ok, c.qr_ok);
        if (ok) {
            EXPECT_TRUE(Q.m == c.m && R.m == c.m && R.n == c.n);
        }
        Matrix b = Matrix::zeros(c.m, 1), x;
        p = printed([&] { x = Matrix::linLeastSq(A, b); });
        EXPECT_EQ(p.out + p.err, "");
        // Without equations any x fits, and the one expected is the zero vector with one row per
        // column of A: three zeros for 0x3, none for 3x0.
        EXPECT_TRUE(x.m == c.n && x.n == 1 && unchanged(x, Matrix::zeros(c.n, 1)));
    }
    Matrix Z(0, 0), V, E, L;
    Printed p = printed([&] {
        Z.eigSym(V, E, 0);
        L = Z.Linverse();
    });
    EXPECT_EQ(p.out + p.err, "");
    EXPECT_TRUE(V.m == 0 && V.n == 0 && E.m == 0 && E.n == 1 && L.m == 0 && L.n == 0);
}

TEST(LinLeastSq, RightHandSideOfWrongHeightThrowsNamingBothShapes) {
    Matrix A = Matrix::eye(3, 2);
    for (int rows : {2, 4, 0}) {
        Matrix b = Matrix::zeros(rows, 1);
        try {
            Matrix::linLeastSq(A, b);
            ADD_FAILURE() << rows << " rows accepted";
        } catch (std::invalid_argument const& e) {
            std::string w = e.what();
            // For two rows the text must contain both "2x1" and "3x2".
            EXPECT_NE(w.find(std::to_string(rows) + "x1"), std::string::npos) << w;
            EXPECT_NE(w.find("3x2"), std::string::npos) << w;
        }
    }
    // Constrained: b, d and C against A and C; p <= n <= m + p.
    struct Case {
        int am, an, bm, cm, cn, dm;
    };
    // Each row breaks one rule and keeps the others: b has 2 rows against 3 in A; d has 2 against
    // 1 in C; C has 3 columns against 2 in A; p = 3 exceeds n = 2; and n = 3 exceeds m + p = 2.
    const Case bad[] = {
        {3, 2, 2, 1, 2, 1}, {3, 2, 3, 1, 2, 2}, {3, 2, 3, 1, 3, 1}, {3, 2, 3, 3, 2, 3}, {1, 3, 1, 1, 3, 1}};
    for (Case const& c : bad) {
        SCOPED_TRACE(std::to_string(c.am) + "x" + std::to_string(c.an) + " b" + std::to_string(c.bm) + " C" +
                     std::to_string(c.cm) + "x" + std::to_string(c.cn) + " d" + std::to_string(c.dm));
        Matrix A2 = Matrix::zeros(c.am, c.an), b = Matrix::zeros(c.bm, 1), C = Matrix::zeros(c.cm, c.cn),
               d = Matrix::zeros(c.dm, 1);
        EXPECT_THROW(Matrix::linLeastSq(A2, b, C, d), std::invalid_argument);
    }
}

TEST(NonFinite, SparseSolversGiveNaN) {
    // diag(v, 2, 4): without the test the decoupled rows 1 and 2 would come
    // out finite from a NaN in row 0.
    using vexo::SparseMatrix;
    for (double v : {kNaN, kInf, -kInf}) {
        for (int where = 0; where < 2; where++) {
            SCOPED_TRACE(std::to_string(v) + (where ? " in b" : " in A"));
            SparseMatrix A(3, 3, 3);
            A.insert_no_check(0, 0, where ? 1.0 : v);
            A.insert_no_check(1, 1, 2.0);
            A.insert_no_check(2, 2, 4.0);
            Matrix b = make(3, 1, {where ? v : 1.0, 2, 4});
            Matrix x = A.lsqr(b);
            EXPECT_TRUE(x.m == 3 && x.n == 1 && all_nan(x)) << "lsqr";
            x = A.linLeastSqQr(b, 0, 0);
            EXPECT_TRUE(x.m == 3 && all_nan(x)) << "linLeastSqQr";
            // The caller owns the factorisation that getSparseQR returns, so it goes straight into
            // a unique_ptr.
            std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
            x = qr->solve(b);
            EXPECT_TRUE(x.m == 3 && all_nan(x)) << "SparseQR::solve";
            x = SparseMatrix::umfsolve(A, b);
            EXPECT_TRUE(x.m == 3 && all_nan(x)) << "umfsolve";
            // svd takes no right-hand side, so it is run only when the bad value sits in A.
            if (where == 0) {
                double sigma = 0;
                for (int smallest : {0, 1}) {
                    Printed p = printed([&] { x = A.svd(sigma, smallest); });
                    EXPECT_TRUE(std::isnan(sigma) && x.m == 3 && x.n == 1 && all_nan(x)) << smallest;
                }
            }
        }
    }
    // The same system finite: the solvers still solve it.
    SparseMatrix A(3, 3, 3);
    // Large but finite, even when squared (1e300). Each right-hand element equals its diagonal
    // element, so the solution is (1, 1, 1).
    A.insert_no_check(0, 0, 1e150);
    A.insert_no_check(1, 1, 2.0);
    A.insert_no_check(2, 2, 4.0);
    Matrix b = make(3, 1, {1e150, 2, 4});
    Matrix x = SparseMatrix::umfsolve(A, b);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], 1.0, 4 * eps) << i;
    x = A.linLeastSqQr(b, 0, 0);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], 1.0, 4 * eps) << i;
}

namespace {

// Counts calls of both residual functions, the reference forms included since they forward here.
// It shows whether a solver got as far as evaluating anything.
int lm_calls = 0;

// Residuals x - (1, 2): the minimum is x = (1, 2).
int lm_der(void*, int, int, double const* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    lm_calls++;
    if (iflag == 1) fvec[0] = x[0] - 1, fvec[1] = x[1] - 2;
    // The Jacobian is the identity, stored by columns ldfjac apart: the diagonal sits at 0 and
    // ldfjac + 1.
    if (iflag == 2) fjac[0] = 1, fjac[1] = 0, fjac[ldfjac] = 0, fjac[ldfjac + 1] = 1;
    return 0;
}
int lm_dif(void*, int, int, double const* x, double* fvec, int) {
    lm_calls++;
    fvec[0] = x[0] - 1, fvec[1] = x[1] - 2;
    return 0;
}
void lm_der_ref(int const&, int const&, double* x, double* fvec, double* fjac, int const& ldfjac,
                int& iflag) {
    lm_der(nullptr, 2, 2, x, fvec, fjac, ldfjac, iflag);
}
void lm_dif_ref(int const&, int const&, double* x, double* fvec, int&) { lm_dif(nullptr, 2, 2, x, fvec, 0); }

}  // namespace

TEST(NonFinite, LsqnonlinRefusesANonFiniteStartOrScale) {
    // Runs the four overloads one after another on the same x, which is updated in place. With a
    // finite start only the first begins from the caller's x; the others start from the result
    // before them.
    auto all_forms = [](Matrix& x, double* diag) {
        std::vector<int> info;
        Matrix fvec = Matrix::zeros(2, 1);
        info.push_back(Matrix::lsqnonlin(lm_der, nullptr, x, fvec, 1e-12, 1e-12, 0, 100, diag, 100, 0));
        info.push_back(Matrix::lsqnonlin(lm_der_ref, x, fvec, 1e-12, 1e-12, 0, 100, diag, 100, 0));
        info.push_back(Matrix::lsqnonlin(lm_dif, nullptr, x, fvec, 1e-12, 1e-12, 0, 100, 0, diag, 100, 0));
        info.push_back(Matrix::lsqnonlin(lm_dif_ref, x, fvec, 1e-12, 1e-12, 0, 100, 0, diag, 100, 0));
        return info;
    };
    double ones[2] = {1, 1};
    for (double v : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(v);
        lm_calls = 0;
        Matrix x = make(2, 1, {v, 0});
        for (int info : all_forms(x, nullptr)) EXPECT_EQ(info, 0);
        Matrix y = make(2, 1, {0, 0});
        double diag[2] = {1, v};
        for (int info : all_forms(y, diag)) EXPECT_EQ(info, 0);
        // The refusal has to come before the first evaluation, in all eight calls made for this v.
        EXPECT_EQ(lm_calls, 0);
        EXPECT_TRUE(unchanged(y, Matrix::zeros(2, 1)));
    }
    // Finite start, with and without a scale: solved.
    for (double* diag : {(double*)nullptr, ones}) {
        Matrix x = make(2, 1, {1e300, -1e-300});
        // In MINPACK's numbering 1 to 4 mean that a convergence test was met and 0 that the input
        // was improper.
        for (int info : all_forms(x, diag)) EXPECT_TRUE(info >= 1 && info <= 4) << info;
        EXPECT_NEAR(x[0], 1.0, 1e-6);
        EXPECT_NEAR(x[1], 2.0, 1e-6);
    }
}
