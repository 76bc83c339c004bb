// linLeastSq (dgelss_, dgglse_) and the four lsqnonlin overloads (cminpack).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <vexo/matrix.h>

#include "testing_util.h"

using vexo::Matrix;
using namespace vexo_test;

namespace {

// Forward differences with the default step carry an error of order sqrt(eps).
const double fd_eps = std::sqrt(eps);

}  // namespace

// ---------------------------------------------------------------------------
// linLeastSq(A, b)

TEST(LinLeastSq, SmallCases) {
    struct Case {
        int m, n, nrhs;
        std::vector<double> A, b, x;
    };
    const Case cases[] = {
        {3, 1, 1, {1, 1, 1}, {1, 2, 3}, {2}},                       // mean of b
        {2, 2, 1, {2, 1, 1, 3}, {3, 5}, {0.8, 1.4}},                // square: exact solve
        {2, 2, 1, {1, 1, 1, 1}, {2, 2}, {1, 1}},                    // rank 1: minimum norm
        {3, 2, 2, {1, 0, 0, 1, 1, 1}, {1, 9, 2, 9, 3, 9}, {1, 2}},  // first column of b only
        {1, 2, 1, {1, 1}, {2}, {1, 1}},                             // underdetermined: minimum norm
        {2, 3, 1, {1, 0, 0, 0, 1, 0}, {4, 5}, {4, 5, 0}},
        // No right-hand side: nothing to solve, zero (LAPACK must not write past b).
        {3, 3, 0, {2, 1, 0, 1, 3, 1, 0, 1, 4}, {}, {0, 0, 0}},
        {4, 2, 0, {1, 0, 0, 1, 1, 1, 2, 1}, {}, {0, 0}},
        {1, 2, 0, {1, 1}, {}, {0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
        Matrix A = make(c.m, c.n, c.A), b = make(c.m, c.nrhs, c.b);
        Matrix A0 = A.copy(), b0 = b.copy();
        Matrix x = Matrix::linLeastSq(A, b);
        ASSERT_EQ(x.m, c.n);
        ASSERT_EQ(x.n, 1);
        for (int i = 0; i < c.n; i++) EXPECT_NEAR(x[i], c.x[i], 160 * eps);
        EXPECT_TRUE(unchanged(A, A0));
        EXPECT_TRUE(unchanged(b, b0));
    }
}

TEST(LinLeastSq, AgreesWithEigenOnRandomSystems) {
    // Over- and underdetermined: the minimum-norm least-squares solution is
    // the pseudo-inverse's, which complete orthogonal decomposition gives.
    struct Shape {
        int m, n;
    };
    for (Shape s : {Shape{30, 7}, Shape{7, 30}, Shape{12, 12}}) {
        Matrix A = random_matrix(s.m, s.n, s.m * 100 + s.n), b = random_matrix(s.m, 1, 7);
        Matrix x = Matrix::linLeastSq(A, b);
        Eigen::VectorXd ref = to_eigen(A).completeOrthogonalDecomposition().solve(to_eigen(b));
        for (int i = 0; i < s.n; i++) EXPECT_NEAR(x[i], ref(i), 1e3 * eps) << s.m << "x" << s.n << " i=" << i;
    }
}

// ---------------------------------------------------------------------------
// linLeastSq(A, b, C, d)

TEST(LinLeastSqConstrained, IdentityWithSumConstraint) {
    Matrix A = Matrix::eye(2), b = make(2, 1, {1, 3}), C = make(1, 2, {1, 1}), d = make(1, 1, {2});
    Matrix A0 = A.copy(), b0 = b.copy(), C0 = C.copy(), d0 = d.copy();
    Matrix x = Matrix::linLeastSq(A, b, C, d);
    ASSERT_EQ(x.m, 2);
    ASSERT_EQ(x.n, 1);
    EXPECT_NEAR(x[0], 0.0, 16 * eps);
    EXPECT_NEAR(x[1], 2.0, 16 * eps * 2);
    EXPECT_TRUE(unchanged(A, A0));
    EXPECT_TRUE(unchanged(b, b0));
    EXPECT_TRUE(unchanged(C, C0));
    EXPECT_TRUE(unchanged(d, d0));
}

TEST(LinLeastSqConstrained, NoConstraintsOrNoLeastSquaresRows) {
    // p = 0 and m = 0 satisfy p <= n <= m + p: neither leading dimension may
    // be handed to LAPACK as 0, or the call is rejected and x left unwritten.
    struct Case {
        int m, n, p;
        std::vector<double> A, b, C, d, x;
    };
    const Case cases[] = {
        {3, 2, 0, {1, 0, 0, 1, 1, 1}, {1, 2, 3}, {}, {}, {1, 2}},  // plain least squares
        {2, 2, 0, {2, 0, 0, 4}, {2, 2}, {}, {}, {1, 0.5}},
        {0, 2, 2, {}, {}, {1, 1, 0, 1}, {3, 1}, {2, 1}},  // constraints alone fix x
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + " p=" + std::to_string(c.p));
        Matrix A = make(c.m, c.n, c.A), b = make(c.m, 1, c.b), C = make(c.p, c.n, c.C), d = make(c.p, 1, c.d);
        Matrix x = Matrix::linLeastSq(A, b, C, d);
        ASSERT_EQ(x.m, c.n);
        for (int i = 0; i < c.n; i++) EXPECT_NEAR(x[i], c.x[i], 64 * eps);
    }
}

TEST(LinLeastSqConstrained, RandomAgainstKktSystem) {
    // min ||b - A x|| with C x = d solves [A'A C'; C 0] [x; l] = [A'b; d].
    int m = 10, n = 5, p = 2;
    Matrix A = random_matrix(m, n, 1), b = random_matrix(m, 1, 2), C = random_matrix(p, n, 3),
           d = random_matrix(p, 1, 4);
    Matrix x = Matrix::linLeastSq(A, b, C, d);
    Eigen::MatrixXd a = to_eigen(A), c = to_eigen(C);
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + p, n + p);
    K.topLeftCorner(n, n) = a.transpose() * a;
    K.topRightCorner(n, p) = c.transpose();
    K.bottomLeftCorner(p, n) = c;
    Eigen::VectorXd rhs(n + p);
    rhs << a.transpose() * to_eigen(b), to_eigen(d);
    Eigen::VectorXd ref = K.fullPivLu().solve(rhs);
    for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], ref(i), 1e3 * eps);
    Eigen::VectorXd cx = c * to_eigen(x);
    for (int i = 0; i < p; i++) EXPECT_NEAR(cx(i), d[i], 64 * eps);
}

// ---------------------------------------------------------------------------
// lsqnonlin: y = a + b t at t = 0..3, exact data y = 1 + 2 t.

namespace {

const double kT[] = {0, 1, 2, 3};
const double kY[] = {1, 3, 5, 7};

struct Calls {
    int count = 0;
    bool pointer_ok = true;
    int stop_at = 0;  // 1: ask the driver to stop at the first call
};

int fcn_der(void* p, int m, int, double const* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    Calls* c = static_cast<Calls*>(p);
    c->count++;
    if (c->stop_at) return -7;
    if (iflag == 0) return 0;
    for (int i = 0; i < m; i++) {
        if (iflag == 1) fvec[i] = x[0] + x[1] * kT[i] - kY[i];
        if (iflag == 2) fjac[i] = 1.0, fjac[i + ldfjac] = kT[i];
    }
    return 0;
}

int fcn_dif(void* p, int m, int, double const* x, double* fvec, int) {
    Calls* c = static_cast<Calls*>(p);
    c->count++;
    if (c->stop_at) return -7;
    for (int i = 0; i < m; i++) fvec[i] = x[0] + x[1] * kT[i] - kY[i];
    return 0;
}

// The reference-argument forms have no user pointer: state in a global.
Calls g_calls;

void fcn_der_ref(int const& m, int const&, double* x, double* fvec, double* fjac, int const& ldfjac,
                 int& iflag) {
    g_calls.count++;
    if (g_calls.stop_at) {
        iflag = -7;
        return;
    }
    for (int i = 0; i < m; i++) {
        if (iflag == 1) fvec[i] = x[0] + x[1] * kT[i] - kY[i];
        if (iflag == 2) fjac[i] = 1.0, fjac[i + ldfjac] = kT[i];
    }
}

void fcn_dif_ref(int const& m, int const&, double* x, double* fvec, int& iflag) {
    g_calls.count++;
    if (g_calls.stop_at) {
        iflag = -7;
        return;
    }
    for (int i = 0; i < m; i++) fvec[i] = x[0] + x[1] * kT[i] - kY[i];
}

// Runs overload `form` (0 lmder, 1 lmder_, 2 lmdif, 3 lmdif_).
int run(int form, Matrix& x, Matrix& fvec, Calls& calls, double* diag = nullptr, int maxfev = 400) {
    const double tol = 1e-12, factor = 100.0, epsfcn = 0.0;
    g_calls = calls;
    int info = 0;
    switch (form) {
        case 0:
            info = Matrix::lsqnonlin(fcn_der, &calls, x, fvec, tol, tol, 0.0, maxfev, diag, factor, 0);
            break;
        case 1: info = Matrix::lsqnonlin(fcn_der_ref, x, fvec, tol, tol, 0.0, maxfev, diag, factor, 0); break;
        case 2:
            info =
                Matrix::lsqnonlin(fcn_dif, &calls, x, fvec, tol, tol, 0.0, maxfev, epsfcn, diag, factor, 0);
            break;
        default:
            info = Matrix::lsqnonlin(fcn_dif_ref, x, fvec, tol, tol, 0.0, maxfev, epsfcn, diag, factor, 0);
    }
    if (form == 1 || form == 3) calls = g_calls;
    return info;
}

const char* const kForm[] = {"lmder", "lmder_", "lmdif", "lmdif_"};

}  // namespace

TEST(Lsqnonlin, LineFitConvergesInAllFormsAndShapes) {
    for (int form = 0; form < 4; form++) {
        for (bool row : {true, false}) {
            SCOPED_TRACE(std::string(kForm[form]) + (row ? " row" : " column"));
            Matrix x = row ? Matrix(1, 2) : Matrix(2, 1), fvec(2, 2);  // fvec's shape only sets m = 4
            x[0] = 0.0, x[1] = 0.0;
            Calls calls;
            int info = run(form, x, fvec, calls);
            EXPECT_GE(info, 1);
            EXPECT_LE(info, 4);
            double tol = form < 2 ? 64 * eps : 8 * fd_eps;
            EXPECT_NEAR(x[0], 1.0, tol);
            EXPECT_NEAR(x[1], 2.0, tol);
            for (int i = 0; i < 4; i++) EXPECT_NEAR(fvec[i], 0.0, tol * 10);
            EXPECT_GT(calls.count, 0);
        }
    }
}

TEST(Lsqnonlin, UserPointerArrivesInEveryCall) {
    struct Tagged {
        Calls calls;
        int tag = 0x5eed;
    } t;
    auto der = [](void* p, int m, int n, double const* x, double* f, double* j, int ld, int flag) {
        Tagged* q = static_cast<Tagged*>(p);
        if (q->tag != 0x5eed) q->calls.pointer_ok = false;
        return fcn_der(&q->calls, m, n, x, f, j, ld, flag);
    };
    auto dif = [](void* p, int m, int n, double const* x, double* f, int flag) {
        Tagged* q = static_cast<Tagged*>(p);
        if (q->tag != 0x5eed) q->calls.pointer_ok = false;
        return fcn_dif(&q->calls, m, n, x, f, flag);
    };
    Matrix x = Matrix::zeros(2, 1), fvec(4, 1);
    Matrix::lsqnonlin(+der, &t, x, fvec, 1e-12, 1e-12, 0.0, 400, nullptr, 100.0, 0);
    Matrix::lsqnonlin(+dif, &t, x, fvec, 1e-12, 1e-12, 0.0, 400, 0.0, nullptr, 100.0, 0);
    EXPECT_GT(t.calls.count, 2);
    EXPECT_TRUE(t.calls.pointer_ok);
}

TEST(Lsqnonlin, FewerResidualsThanParametersReturnsZeroAtOnce) {
    for (int form = 0; form < 4; form++) {
        SCOPED_TRACE(kForm[form]);
        Matrix x(3, 1), fvec(2, 1);
        x[0] = 0.5, x[1] = -1.5, x[2] = 2.5;
        Matrix x0 = x.copy();
        Calls calls;
        EXPECT_EQ(run(form, x, fvec, calls), 0);
        EXPECT_TRUE(unchanged(x, x0));
        EXPECT_EQ(calls.count, 0);
    }
}

TEST(Lsqnonlin, StopRequestAtFirstCallIsReturned) {
    for (int form = 0; form < 4; form++) {
        SCOPED_TRACE(kForm[form]);
        Matrix x = Matrix::zeros(2, 1), fvec(4, 1);
        Calls calls;
        calls.stop_at = 1;
        EXPECT_EQ(run(form, x, fvec, calls), -7);
        EXPECT_EQ(calls.count, 1);
    }
}

TEST(Lsqnonlin, CallersDiagIsUsedAndKept) {
    // mode 2 takes the caller's scaling as given: the array survives the call
    // (it is not released) and keeps the values the caller put there.
    for (int form = 0; form < 4; form++) {
        SCOPED_TRACE(kForm[form]);
        std::vector<double> diag = {1.0, 3.0};
        Matrix x = Matrix::zeros(1, 2), fvec(4, 1);
        Calls calls;
        int info = run(form, x, fvec, calls, diag.data());
        EXPECT_GE(info, 1);
        EXPECT_LE(info, 4);
        EXPECT_EQ(diag[0], 1.0);
        EXPECT_EQ(diag[1], 3.0);
        EXPECT_NEAR(x[1], 2.0, 8 * fd_eps);

        // A non-positive scale factor is improper input only when the
        // caller's array is really the scaling: the driver stops at once.
        std::vector<double> bad = {1.0, -1.0};
        Matrix x2 = Matrix::zeros(1, 2);
        Calls calls2;
        EXPECT_EQ(run(form, x2, fvec, calls2, bad.data()), 0);
        EXPECT_EQ(calls2.count, 0);
    }
}

TEST(Lsqnonlin, ExponentialFitFromNearbyStart) {
    // y = exp(a t) + b on exact data: LM from a nearby start reaches (0.3, -1).
    struct Data {
        double t[8], y[8];
    } data;
    for (int i = 0; i < 8; i++) data.t[i] = 0.5 * i, data.y[i] = std::exp(0.3 * data.t[i]) - 1.0;
    auto f = [](void* p, int m, int, double const* x, double* fv, double* fj, int ld, int flag) {
        Data* d = static_cast<Data*>(p);
        for (int i = 0; i < m; i++) {
            double e = std::exp(x[0] * d->t[i]);
            if (flag == 1) fv[i] = e + x[1] - d->y[i];
            if (flag == 2) fj[i] = d->t[i] * e, fj[i + ld] = 1.0;
        }
        return 0;
    };
    Matrix x(2, 1), fvec(8, 1);
    x[0] = 1.0, x[1] = 0.0;
    int info = Matrix::lsqnonlin(+f, &data, x, fvec, 1e-14, 1e-14, 0.0, 1000, nullptr, 100.0, 0);
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 4);
    EXPECT_NEAR(x[0], 0.3, 1e3 * eps);
    EXPECT_NEAR(x[1], -1.0, 1e3 * eps);
}

namespace {

// y = exp(a t) + b against data that no (a, b) fits: the residual stays
// away from zero, so the reduction test (ftol) and the step test (xtol) are
// met at different iterations.
double g_fit_t[8], g_fit_y[8];

void fit_residuals(int m, double const* x, double* fv) {
    for (int i = 0; i < m; i++) fv[i] = std::exp(x[0] * g_fit_t[i]) + x[1] - g_fit_y[i];
}
void fit_jacobian(int m, double const* x, double* fj, int ld) {
    for (int i = 0; i < m; i++) fj[i] = g_fit_t[i] * std::exp(x[0] * g_fit_t[i]), fj[i + ld] = 1.0;
}

int g_fit_calls;

int fit_der(void*, int m, int, double const* x, double* fv, double* fj, int ld, int flag) {
    g_fit_calls++;
    if (flag == 1) fit_residuals(m, x, fv);
    if (flag == 2) fit_jacobian(m, x, fj, ld);
    return 0;
}
void fit_der_ref(int const& m, int const&, double* x, double* fv, double* fj, int const& ld, int& flag) {
    fit_der(nullptr, m, 2, x, fv, fj, ld, flag);
}
int fit_dif(void*, int m, int, double const* x, double* fv, int) {
    g_fit_calls++;
    fit_residuals(m, x, fv);
    return 0;
}
void fit_dif_ref(int const& m, int const&, double* x, double* fv, int&) { fit_dif(nullptr, m, 2, x, fv, 0); }

int run_fit(int form, double ftol, double xtol, Matrix& x) {
    for (int i = 0; i < 8; i++)
        g_fit_t[i] = 0.5 * i, g_fit_y[i] = std::exp(0.3 * g_fit_t[i]) - 1.0 + (i % 2 ? 0.05 : -0.05);
    Matrix fvec(8, 1);
    x = Matrix(2, 1);
    x[0] = 1.0, x[1] = 0.0;
    g_fit_calls = 0;
    switch (form) {
        case 0: return Matrix::lsqnonlin(fit_der, nullptr, x, fvec, ftol, xtol, 0.0, 1000, nullptr, 100.0, 0);
        case 1: return Matrix::lsqnonlin(fit_der_ref, x, fvec, ftol, xtol, 0.0, 1000, nullptr, 100.0, 0);
        case 2:
            return Matrix::lsqnonlin(fit_dif, nullptr, x, fvec, ftol, xtol, 0.0, 1000, 0.0, nullptr, 100.0,
                                     0);
        default:
            return Matrix::lsqnonlin(fit_dif_ref, x, fvec, ftol, xtol, 0.0, 1000, 0.0, nullptr, 100.0, 0);
    }
}

}  // namespace

TEST(Lsqnonlin, FtolAndXtolReachTheirOwnTests) {
    // The loose tolerance decides which test ends the run: 1 for the
    // reduction of the sum of squares (ftol), 2 for the step (xtol).  Passing
    // either in the other's place gives the other code.
    struct Case {
        double ftol, xtol;
        int info;
    } const cases[] = {{1e-4, 1e-12, 1}, {1e-12, 1e-4, 2}};
    for (int form = 0; form < 4; form++) {
        SCOPED_TRACE(kForm[form]);
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << "ftol " << c.ftol << ", xtol " << c.xtol);
            Matrix x;
            EXPECT_EQ(run_fit(form, c.ftol, c.xtol, x), c.info);
            EXPECT_NEAR(x[0], 0.3, 0.05);
        }
    }
}
