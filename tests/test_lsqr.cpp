// LSQR C interface: records and vectors, progress log bytes, stopping codes,
// the Householder-built test problems with known solutions, and the fatal
// allocation failures.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <vexo/lsqr.h>

#include "sparse_lsqr.h"
#include "testing_util.h"

using namespace vexo_test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define LSQR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LSQR_TEST_ASAN 1
#endif
#endif

#ifndef LSQR_TEST_ASAN
// When positive, the malloc call that brings it to zero fails.
long malloc_countdown = 0;
#endif

}  // namespace

#ifndef LSQR_TEST_ASAN
// Interposes the library's malloc calls; the sanitizer owns malloc under ASan.
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) noexcept {
    if (malloc_countdown > 0 && --malloc_countdown == 0) return nullptr;
    return __libc_malloc(n);
}
#endif

namespace {

// Dense row-major operator with a record of the modes it was called with.
struct Dense {
    long m, n;
    std::vector<double> a;
    std::vector<long> modes;
    std::vector<DOUBLE_VECTOR*> xs;
};

void dense_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* ctx) {
    Dense* A = static_cast<Dense*>(ctx);
    A->modes.push_back(mode);
    A->xs.push_back(x);
    for (long i = 0; i < A->m; i++)
        for (long j = 0; j < A->n; j++) {
            double aij = A->a[i * A->n + j];
            if (mode == 0)
                y->data[i] += aij * x->data[j];
            else
                x->data[j] += aij * y->data[i];
        }
}

// SparseMatrix::lsqr's fixed settings, with a short iteration limit.
struct Settings : vexo::detail::LsqrSettings {
    Settings() : LsqrSettings(vexo::detail::lsqr_fixed_settings(0, 0)) { iterlim = 10; }
};

// Records from alloc_lsqr_mem around one problem; the log goes to memory.
struct LsqrRun {
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    char* buf = nullptr;
    size_t len = 0;

    LsqrRun(long m, long n, std::vector<double> const& b, Settings const& s, bool log = true) {
        alloc_lsqr_mem(&in, &out, &wrk, &fnc, m, n);
        vexo::detail::lsqr_prepare(in, fnc, m, n, s, b.data());
        in->log = log ? open_memstream(&buf, &len) : nullptr;
        // garbage in x0, e and the work space: the solver must clear them
        for (long j = 0; j < n; j++)
            in->x->data[j] = out->e->data[j] = wrk->v->data[j] = wrk->w->data[j] = 7.0;
        fnc->vec_prod = dense_prod;
    }
    ~LsqrRun() {
        if (in->log) fclose(in->log);
        free(buf);
        free_lsqr_mem(in, out, wrk, fnc);
    }
    void solve(Dense& A) { lsqr(in, out, wrk, fnc, &A); }
    std::string log() {
        fflush(in->log);
        return std::string(buf, len);
    }
    double x(long j) const { return out->x->data[j]; }
    double e(long j) const { return out->e->data[j]; }
};

Dense diag(std::vector<double> const& d) {
    long n = static_cast<long>(d.size());
    Dense A{n, n, std::vector<double>(n * n, 0.0), {}, {}};
    for (long i = 0; i < n; i++) A.a[i * n + i] = d[i];
    return A;
}

char const* const banner_identity =
    "  Least Squares Solution of A*x = b\n"
    "        The matrix A has       3 rows and       3 columns\n"
    "        The damping parameter is\tDAMP =   0.00e+00\n"
    "        ATOL =   1.00e-09\t\tCONDLIM =   1.00e+05\n"
    "        BTOL =   1.00e-09\t\tITERLIM =         10\n"
    "\n";

TEST(LsqrLog, OneIterationOnTheIdentity) {
    Dense A = diag({1, 1, 1});
    LsqrRun r(3, 3, {2, 0, 0}, Settings{});
    r.solve(A);
    std::string expect = std::string(banner_identity) +
                         "  ITER     || r ||    Compatible  ||A^T r|| / ||A|| ||r||  || A ||    cond( A )\n"
                         "\n"
                         "     0   2.00000e+00   1.00e+00 \t  5.00e-01 \t  0.00e+00    0.00e+00\n"
                         "     1   0.00000e+00   0.00e+00 \t  0.00e+00 \t  1.00e+00   1.00e+00\n"
                         "\n"
                         "\tISTOP =   1\t\t\tITER =         1\n"
                         "        || A ||_F =   1.00000e+00\tcond( A ) =   1.00000e+00\n"
                         "        || r ||_2 =   0.00000e+00\t|| A^T r ||_2 =   0.00000e+00\n"
                         "        || b ||_2 =   2.00000e+00\t|| x - x0 ||_2 =   2.00000e+00\n"
                         "\n"
                         "  The residual Ax - b is small enough, given ATOL and BTOL\n"
                         "\n";
    EXPECT_EQ(r.log(), expect);

    // exact after one step; e is zero because the residual is
    EXPECT_EQ(r.out->istop, 1);
    EXPECT_EQ(r.out->iter, 1);
    for (long j = 0; j < 3; j++) {
        EXPECT_EQ(r.x(j), j == 0 ? 2.0 : 0.0);
        EXPECT_EQ(r.e(j), 0.0);
    }
    EXPECT_EQ(r.out->r_norm, 0.0);
    EXPECT_EQ(r.out->a_norm, 1.0);
    EXPECT_EQ(r.out->a_cond, 1.0);
    EXPECT_EQ(r.out->x_norm, 2.0);
    // start: mode 0 on x0, mode 1; iteration 1: mode 0 only, since beta is 0
    EXPECT_EQ(A.modes, (std::vector<long>{0, 1, 0}));
    EXPECT_EQ(A.xs[0], r.in->x);
    EXPECT_EQ(A.xs[1], r.wrk->v);
    EXPECT_EQ(A.xs[2], r.wrk->v);
}

TEST(LsqrLog, ImmediateStopWhenBIsOrthogonalToTheRange) {
    Dense A = diag({1, 1, 0});
    LsqrRun r(3, 3, {0, 0, 3}, Settings{});
    r.solve(A);
    std::string expect = std::string(banner_identity) +
                         "\tISTOP =   0\t\t\tITER =         0\n"
                         "        || A ||_F =   0.00000e+00\tcond( A ) =   0.00000e+00\n"
                         "        || r ||_2 =   3.00000e+00\t|| A^T r ||_2 =   0.00000e+00\n"
                         "        || b ||_2 =   3.00000e+00\t|| x - x0 ||_2 =   0.00000e+00\n"
                         "\n"
                         "  The exact solution is x = x0\n"
                         "\n";
    EXPECT_EQ(r.log(), expect);
    EXPECT_EQ(r.out->istop, 0);
    EXPECT_EQ(r.out->iter, 0);
    EXPECT_EQ(r.out->r_norm, 3.0);
    for (long j = 0; j < 3; j++) {
        EXPECT_EQ(r.x(j), 0.0);
        EXPECT_EQ(r.e(j), 0.0);
    }
}

TEST(LsqrLog, BannerFieldsAndNoLogWhenNull) {
    Dense A = diag({1, 1});
    Settings s;
    s.damp = 0.5;
    s.atol = 1.25e-3;
    s.btol = 2.5e-7;
    s.condlim = 0;
    s.iterlim = 1234567;
    LsqrRun r(2, 2, {0, 0}, s);
    r.solve(A);
    std::string log = r.log();
    EXPECT_EQ(log.substr(0, log.find("\tISTOP")),
              "  Least Squares Solution of A*x = b\n"
              "        The matrix A has       2 rows and       2 columns\n"
              "        The damping parameter is\tDAMP =   5.00e-01\n"
              "        ATOL =   1.25e-03\t\tCONDLIM =   0.00e+00\n"
              "        BTOL =   2.50e-07\t\tITERLIM =    1234567\n"
              "\n");

    LsqrRun quiet(2, 2, {1, 1}, Settings{}, false);
    quiet.solve(A);
    EXPECT_EQ(quiet.out->istop, 1);
}

// Least-squares fit of a line to four points: x = (1.5, 1), residual norm 1.
Dense line_fit() { return Dense{4, 2, {1, 0, 1, 1, 1, 2, 1, 3}, {}, {}}; }

struct StopCase {
    char const* name;
    Dense A;
    std::vector<double> b;
    Settings s;
    long istop;
};

std::vector<StopCase> stop_cases() {
    Dense ill = diag({1, 1e-4, 1e-8});
    std::vector<double> ones3(3, 1.0);
    // nearly singular, found to push the condition estimate past 1/eps while
    // the residual and A^T r are still well above their limits
    Dense near{2, 2, {2, -1, 0, 0x1p-51}, {}, {}};
    std::vector<double> bn = {-3, -1};
    Dense wide = diag({1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<double> bw = {1, -2, 3, -4, 5, -6, 7, -8};
    Settings exact;  // only machine precision may stop
    exact.atol = exact.btol = 0;
    exact.condlim = 1e300;
    exact.iterlim = 100;
    Settings cond0 = exact;
    cond0.condlim = 0;
    Settings cond10;
    cond10.iterlim = 100;
    cond10.condlim = 10;
    Settings one;
    one.iterlim = 1;
    Settings zero;
    zero.iterlim = 0;
    return {
        {"zero_rhs", diag({1, 1, 1}), {0, 0, 0}, Settings{}, 0},
        {"compatible", diag({1, 1, 1}), {2, 0, 0}, Settings{}, 1},
        {"least_squares", line_fit(), {1, 3, 4, 4}, Settings{}, 2},
        {"condlim", ill, ones3, cond10, 3},
        {"condlim_zero_is_eps", near, bn, cond0, 3},
        {"compatible_zero_tolerances", diag({1, 1, 1}), {2, 0, 0}, exact, 1},  // 0 <= 0
        {"compatible_eps", wide, bw, exact, 4},
        {"least_squares_eps", line_fit(), {1, 3, 4, 4}, exact, 5},
        {"cond_eps", near, bn, exact, 6},
        {"iterlim_one", wide, bw, one, 7},
        {"iterlim_zero_allows_one", wide, bw, zero, 7},
    };
}

TEST(LsqrStop, CodesAndTheirMessages) {
    static char const* const msg[8] = {"The exact solution is x = x0",
                                       "The residual Ax - b is small enough, given ATOL and BTOL",
                                       "The least squares error is small enough, given ATOL",
                                       "The estimated condition number has exceeded CONLIM",
                                       "The residual Ax - b is small enough, given machine precision",
                                       "The least squares error is small enough, given machine precision",
                                       "The estimated condition number has exceeded machine precision",
                                       "The iteration limit has been reached"};
    for (StopCase& c : stop_cases()) {
        SCOPED_TRACE(c.name);
        LsqrRun r(c.A.m, c.A.n, c.b, c.s);
        r.solve(c.A);
        EXPECT_EQ(r.out->istop, c.istop);
        if (c.s.iterlim <= 1) {
            EXPECT_EQ(r.out->iter, 1);
        }
        std::string log = r.log(), tail = std::string("  ") + msg[c.istop] + "\n\n";
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
        // banner 6 lines; then header 2, one line per iteration from 0, report 6, message 2
        long lines = 0;
        for (char ch : log) lines += ch == '\n';
        EXPECT_EQ(lines, r.out->iter == 0 ? 6 + 5 + 2 : 6 + 2 + 1 + r.out->iter + 6 + 2);
        // one product of each mode per iteration, plus the two at the start
        if (r.out->iter > 0) {
            ASSERT_GE(c.A.modes.size(), 2u);
            EXPECT_EQ(c.A.modes[0], 0);
            EXPECT_EQ(c.A.modes[1], 1);
            long zeros = 0;
            for (size_t k = 2; k < c.A.modes.size(); k++) {
                zeros += c.A.modes[k] == 0;
                if (c.A.modes[k] == 1) {
                    EXPECT_EQ(c.A.modes[k - 1], 0);
                }
            }
            EXPECT_EQ(zeros, r.out->iter);
        }
    }
}

// NaN estimates meet no stopping test, so only the limit ends the run: a NaN
// residual must not pass for a small one.
TEST(LsqrStop, NanEstimatesRunToTheLimit) {
    const double nan = std::nan("");
    struct Case {
        char const* name;
        Dense A;
        std::vector<double> b;
    } cases[] = {
        {"nan_in_A", diag({1, nan, 1}), {1, 1, 1}},
        {"nan_in_b", diag({1, 2, 3}), {1, nan, 1}},
    };
    Settings s;
    s.iterlim = 5;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LsqrRun r(3, 3, c.b, s, false);
        r.solve(c.A);
        EXPECT_EQ(r.out->istop, 7);
        EXPECT_EQ(r.out->iter, 5);
    }
}

// x0 is honoured through r0 = b - A x0, and the correction alone is returned.
TEST(LsqrStart, SeparateStartingGuessGivesTheCorrection) {
    Dense A = line_fit();
    LsqrRun r(4, 2, {1, 3, 4, 4}, Settings{}, false);
    DOUBLE_VECTOR* x = alloc_dvec(2);
    x->data[0] = x->data[1] = -3.0;
    r.out->x = x;
    r.in->x->data[0] = 0.5;
    r.in->x->data[1] = 2.0;
    r.solve(A);
    EXPECT_NEAR(x->data[0], 1.5 - 0.5, 64 * eps);
    EXPECT_NEAR(x->data[1], 1.0 - 2.0, 64 * eps);
    EXPECT_EQ(r.in->x->data[0], 0.5);  // x0 is read, not changed
    EXPECT_NEAR(r.out->r_norm, 1.0, 64 * eps);
    r.out->x = r.in->x;
    free_dvec(x);
}

// The standard errors divide the residual by sqrt(m) when damped, by
// sqrt(m - n) when overdetermined, by 1 otherwise.
TEST(LsqrStart, StandardErrorDivisor) {
    struct {
        Dense A;
        std::vector<double> b;
        double damp, pre, t;
    } cases[] = {
        // one column (1,0,0), damp 1: rho^2 = 2, so the sum is 1/2
        {Dense{3, 1, {1, 0, 0}, {}, {}}, {1, 1, 1}, 1.0, 0.5, 3.0},
        // same column undamped: the sum is 1/sigma^2 = 1
        {Dense{3, 1, {1, 0, 0}, {}, {}}, {1, 1, 1}, 0.0, 1.0, 2.0},
        // square, rank one, inconsistent: rho^2 = 2
        {Dense{2, 2, {1, 0, 1, 0}, {}, {}}, {2, 0}, 0.0, 0.5, 1.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.A.m << "x" << c.A.n << " damp " << c.damp);
        Settings s;
        s.damp = c.damp;
        LsqrRun r(c.A.m, c.A.n, c.b, s, false);
        r.solve(c.A);
        EXPECT_EQ(r.out->iter, 1);
        EXPECT_GT(r.out->r_norm, 0.5);
        EXPECT_NEAR(r.e(0), std::sqrt(c.pre) * r.out->r_norm / std::sqrt(c.t), 8 * eps);
    }
}

// The recurrence exactly as written, order of operations included: the
// expected bits come from an independent step-by-step transcription, over
// twelve iterations that only the limit ends.
TEST(LsqrRecurrence, BitForBitWithAndWithoutDamping) {
    const long m = 40, n = 15;
    Dense A{m, n, std::vector<double>(m * n), {}, {}};
    for (long i = 0; i < m; i++)
        for (long j = 0; j < n; j++)
            A.a[i * n + j] = ((i * 7 + j * 3) % 11 - 5) / 3.0 + (i == j ? 2.5 : 0) + 0.01 * i * j;
    std::vector<double> b(m);
    for (long i = 0; i < m; i++) b[i] = double(i % 3) - 0.7 * i;
    struct {
        double damp;
        double norms[5];  // a_norm, a_cond, r_norm, atr_norm, x_norm
        double x[15], e[15];
    } cases[] = {
        {0.0,
         {0x1.1aff4acb37fd3p+6, 0x1.75a5619a5ed39p+5, 0x1.2001322a84a78p+3, 0x1.7bce93ef6df47p-12,
          0x1.2ed7f17db68ddp+1},
         {-0x1.b76649b44f96ep-5, 0x1.054a9f5edad48p-1, 0x1.32bd1503eee8dp-1, -0x1.2b34068048e5ap-4,
          -0x1.237e9eb309550p-1, -0x1.7f3a0100a2a8fp-2, -0x1.b85da4ce6fdf3p-2, -0x1.ce366fba3b4f4p-2,
          -0x1.37338b9da02e3p-2, -0x1.66fd0eb278b6fp-1, -0x1.2fbb2ee0472a2p-1, -0x1.155f5dc86c494p-1,
          -0x1.2d825fe5847f7p+0, -0x1.16c92512fa75cp+0, -0x1.1f4f79fd306e4p-1},
         {0x1.b6a0dbac8741fp-3, 0x1.970df5a21f967p-2, 0x1.a57b8a04e6f95p-2, 0x1.5b67c934fe8ffp-3,
          0x1.4a8c01cf4911ep-2, 0x1.08a80f8adba2fp-2, 0x1.479928dfff22ap-2, 0x1.759ee4a71d6e7p-2,
          0x1.65d05d1faa925p-2, 0x1.597a0f9943c79p-2, 0x1.afe21a956b5b9p-3, 0x1.e17861ffed7fcp-3,
          0x1.555c2a44fe708p-2, 0x1.64a05b467b7ccp-2, 0x1.817f7824dd059p-3}},
        {0.3,
         {0x1.1b071b859817dp+6, 0x1.743667fd63396p+5, 0x1.20e57e17954a4p+3, 0x1.6d413b529eb11p-12,
          0x1.2e03728277572p+1},
         {-0x1.af5636caec8b0p-5, 0x1.019f29e750a2ap-1, 0x1.2ebe64cd9af9cp-1, -0x1.267cc24f8215fp-4,
          -0x1.238fb4a1cf38dp-1, -0x1.808a8555efe0ap-2, -0x1.b902bf8516a7ap-2, -0x1.cf53dbe5c037cp-2,
          -0x1.39602eeb9a5f5p-2, -0x1.671bffa97fb9fp-1, -0x1.304e2e9a6267ap-1, -0x1.16dc2e929973ap-1,
          -0x1.2bfaa0c7a9966p+0, -0x1.156b0354846b3p+0, -0x1.20b6636fdaef5p-1},
         {0x1.5afc8cdf5a1b2p-3, 0x1.40cdb347fdc66p-2, 0x1.4c3fbfcfbaf89p-2, 0x1.12bc426cd6478p-3,
          0x1.057d9dcdbe07fp-2, 0x1.a2f52ccb4094fp-3, 0x1.0336b386c1d5ep-2, 0x1.27810759d0cf4p-2,
          0x1.1b02d5c1315f0p-2, 0x1.113ca7a9c3771p-2, 0x1.55d8c6dd12086p-3, 0x1.7c72a5b87997fp-3,
          0x1.0d157ae0cd400p-2, 0x1.192f040437b1ep-2, 0x1.304e9ea49456ap-3}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.damp);
        Settings s;
        s.damp = c.damp;
        s.atol = s.btol = 0;
        s.condlim = 1e8;
        s.iterlim = 12;
        LsqrRun r(m, n, b, s, false);
        r.solve(A);
        EXPECT_EQ(r.out->istop, 7);
        EXPECT_EQ(r.out->iter, 12);
        double got[5] = {r.out->a_norm, r.out->a_cond, r.out->r_norm, r.out->atr_norm, r.out->x_norm};
        for (int k = 0; k < 5; k++) EXPECT_EQ(got[k], c.norms[k]) << k;
        for (long j = 0; j < n; j++) {
            EXPECT_EQ(r.x(j), c.x[j]) << j;
            EXPECT_EQ(r.e(j), c.e[j]) << j;
        }
    }
}

TEST(LsqrVectors, NormScaleCopyAndSharing) {
    DOUBLE_VECTOR* v = alloc_dvec(3);
    ASSERT_EQ(v->count, 3);
    v->data[0] = 3, v->data[1] = 4, v->data[2] = 0;
    EXPECT_EQ(dvec_norm2(v), 5.0);
    dvec_scale(-1.0, v);
    EXPECT_EQ(v->data[0], -3.0);
    EXPECT_EQ(v->data[1], -4.0);
    EXPECT_TRUE(std::signbit(v->data[2]));

    // copy reads src's count; dst's extra element and count stay
    DOUBLE_VECTOR* d = alloc_dvec(4);
    d->data[2] = d->data[3] = 9;
    v->count = 2;
    dvec_copy(v, d);
    EXPECT_EQ(d->data[0], -3.0);
    EXPECT_EQ(d->data[1], -4.0);
    EXPECT_EQ(d->data[2], 9.0);
    EXPECT_EQ(d->count, 4);
    EXPECT_EQ(dvec_norm2(v), 5.0);

    DOUBLE_VECTOR* z = alloc_dvec(0);
    EXPECT_EQ(z->count, 0);
    EXPECT_NE(z->data, nullptr);
    EXPECT_EQ(dvec_norm2(z), 0.0);
    z->count = -1;
    EXPECT_EQ(dvec_norm2(z), 0.0);
    z->count = 0;
    LONG_VECTOR* l = alloc_lvec(5);
    EXPECT_EQ(l->count, 5);
    l->data[4] = 1;
    free_lvec(l);
    free_dvec(z);
    free_dvec(d);
    free_dvec(v);

    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &out, &wrk, &fnc, 5, 3);
    EXPECT_EQ(in->b->count, 5);
    EXPECT_EQ(in->x->count, 3);
    EXPECT_EQ(out->e->count, 3);
    EXPECT_EQ(wrk->v->count, 3);
    EXPECT_EQ(wrk->w->count, 3);
    in->x->data[0] = 42;
    EXPECT_EQ(out->x->data[0], 42.0);
    free_lsqr_mem(in, out, wrk, fnc);  // every block once (checked under ASan)
}

// Test problems A = Y D Z with Householder reflectors Y, Z and a chosen
// diagonal D of singular values, applied without forming A.
struct Householder {
    long m, n;
    std::vector<double> y, z, d, s, t;  // s (m) and t (n) are scratch
    double yy = 0, zz = 0;

    // dup 0: singular values spread geometrically from 1 down to 1/cond;
    // else the integers 1, 2, ... each repeated dup times, raised to the
    // power cond (so the condition number is (n/dup)^cond).
    Householder(long m_, long n_, double cond, long dup = 0) : m(m_), n(n_), y(m), z(n), d(n), s(m), t(n) {
        for (long i = 0; i < m; i++) yy += (y[i] = std::sin(4 * M_PI * (i + 1) / (m + 1)) + 0.25) * y[i];
        for (long j = 0; j < n; j++) zz += (z[j] = std::cos(4 * M_PI * (j + 1) / (n + 1)) + 0.25) * z[j];
        for (long j = 0; j < n; j++)
            d[j] = dup > 0 ? std::pow(double(j / dup + 1), cond) : std::pow(cond, -double(j) / double(n - 1));
    }
    // v <- (I - 2 h h^T / h^T h) v
    static void reflect(std::vector<double> const& h, double hh, double* v) {
        double p = 0;
        for (size_t i = 0; i < h.size(); i++) p += h[i] * v[i];
        p = 2 * p / hh;
        for (size_t i = 0; i < h.size(); i++) v[i] -= p * h[i];
    }
    // out += A in (mode 0) or out += A^T in (mode 1); Y and Z are symmetric
    void apply(long mode, double const* in, double* out) {
        if (mode == 0) {
            for (long j = 0; j < n; j++) t[j] = in[j];
            reflect(z, zz, t.data());
            for (long i = 0; i < m; i++) s[i] = i < n ? d[i] * t[i] : 0.0;
            reflect(y, yy, s.data());
            for (long i = 0; i < m; i++) out[i] += s[i];
        } else {
            for (long i = 0; i < m; i++) s[i] = in[i];
            reflect(y, yy, s.data());
            for (long j = 0; j < n; j++) t[j] = d[j] * s[j];
            reflect(z, zz, t.data());
            for (long j = 0; j < n; j++) out[j] += t[j];
        }
    }
};

void householder_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* ctx) {
    Householder* P = static_cast<Householder*>(ctx);
    if (mode == 0)
        P->apply(0, x->data, y->data);
    else
        P->apply(1, y->data, x->data);
}

TEST(LsqrHouseholder, ReachesTheKnownSolution) {
    struct {
        long m, n;
        double cond, damp, rnorm;
        long dup;
    } cases[] = {
        {10, 10, 10, 0, 0, 0},
        {20, 10, 10, 0, 1, 0},
        {40, 20, 1e2, 0, 0, 0},
        {40, 20, 1e2, 0, 1, 0},
        {100, 50, 1e3, 0, 0, 0},
        {100, 50, 1e3, 0, 10, 0},
        {80, 80, 1e4, 0, 0, 0},
        {200, 100, 1e4, 0, 1, 0},
        {20, 10, 10, 0.1, 1, 0},
        {100, 50, 1e3, 0.01, 1, 0},
        {80, 80, 1e4, 1e-3, 0, 0},
        {200, 100, 1e4, 0.5, 1, 0},
        // the smallest shapes, and repeated singular values (1..10)^4
        {1, 1, 1, 0, 0, 1},
        {2, 1, 1, 0, 1, 1},
        {40, 40, 4, 0, 0, 4},
        {40, 40, 4, 0.01, 0, 4},
        {80, 40, 4, 0, 1, 4},
        {80, 40, 4, 0.01, 1, 4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " cond " << c.cond << " dup " << c.dup
                                        << " damp " << c.damp << " residual " << c.rnorm);
        Householder P(c.m, c.n, c.cond, c.dup);
        // x* = (n, n-1, ..., 1); b = A x* + Y (0; r) with Y (0; r) in null(A^T)
        std::vector<double> xs(c.n), b(c.m, 0.0), r(c.m, 0.0);
        for (long j = 0; j < c.n; j++) xs[j] = double(c.n - j);
        P.apply(0, xs.data(), b.data());
        for (long i = c.n; i < c.m; i++) r[i] = c.rnorm * (i % 3 == 0 ? 1.0 : -0.5);
        Householder::reflect(P.y, P.yy, r.data());
        for (long i = 0; i < c.m; i++) b[i] += r[i];

        // damped solution: Z diag(d / (d^2 + damp^2)) (Y b)[0, n)
        std::vector<double> ref(c.n), yb = b;
        Householder::reflect(P.y, P.yy, yb.data());
        for (long j = 0; j < c.n; j++) ref[j] = P.d[j] / (P.d[j] * P.d[j] + c.damp * c.damp) * yb[j];
        Householder::reflect(P.z, P.zz, ref.data());
        if (c.damp == 0) {
            const double kappa =
                *std::max_element(P.d.begin(), P.d.end()) / *std::min_element(P.d.begin(), P.d.end());
            for (long j = 0; j < c.n; j++) EXPECT_NEAR(ref[j], xs[j], 1e-9 * kappa);
        }

        Settings s;
        s.damp = c.damp;
        s.atol = s.btol = 64 * eps;
        s.condlim = 1e12;
        // lost orthogonality makes cond 1e4 take some 25 n steps, not n
        s.iterlim = 100 * c.n;
        LsqrRun run(c.m, c.n, b, s, false);
        run.fnc->vec_prod = householder_prod;
        lsqr(run.in, run.out, run.wrk, run.fnc, &P);

        double err = 0, nref = 0;
        for (long j = 0; j < c.n; j++) {
            err += (run.x(j) - ref[j]) * (run.x(j) - ref[j]);
            nref += ref[j] * ref[j];
        }
        EXPECT_LE(std::sqrt(err) / (1 + std::sqrt(nref)), 1e-5)
            << "istop " << run.out->istop << " iter " << run.out->iter;
        EXPECT_NE(run.out->istop, 7);
        EXPECT_NE(run.out->istop, 3);
    }
}

#ifndef LSQR_TEST_ASAN
// Runs f in a child with its standard error captured; returns the child's
// wait status and what it wrote.
std::pair<int, std::string> in_child(std::function<void()> const& f) {
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 2);
        close(p[1]);
        f();
        _exit(0);
    }
    close(p[1]);
    std::string err;
    char buf[256];
    ssize_t k;
    while ((k = read(p[0], buf, sizeof buf)) > 0) err.append(buf, size_t(k));
    close(p[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    return {status, err};
}
#endif

TEST(LsqrAlloc, EachFailureReportsAndExits) {
#ifdef LSQR_TEST_ASAN
    GTEST_SKIP() << "malloc cannot be interposed under AddressSanitizer";
#else
    // alloc_lsqr_mem makes 14 blocks: in, b, b data, x, x data, out, e, e data,
    // wrk, v, v data, w, w data, fnc
    struct {
        bool lvec;
        long nth;
        char const* msg;
    } cases[] = {
        {false, 1, "lsqr: input structure allocation failure in function alloc_lsqr_in()"},
        {false, 2, "lsqr: vector allocation failure in function alloc_dvec()"},
        {false, 3, "lsqr: element allocation failure in function alloc_dvec()"},
        {false, 5, "lsqr: element allocation failure in function alloc_dvec()"},
        {false, 6, "lsqr: output structure allocation failure in function alloc_lsqr_out()"},
        {false, 8, "lsqr: element allocation failure in function alloc_dvec()"},
        {false, 9, "lsqr: work structure allocation failure in function alloc_lsqr_wrk()"},
        {false, 12, "lsqr: vector allocation failure in function alloc_dvec()"},
        {false, 14, "lsqr: function structure allocation failure in function alloc_lsqr_fnc()"},
        {false, 15, nullptr},
        {true, 1, "lsqr: vector allocation failure in function alloc_lvec()"},
        {true, 2, "lsqr: element allocation failure in function alloc_lvec()"},
        {true, 3, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lvec ? "alloc_lvec" : "alloc_lsqr_mem") << " call " << c.nth);
        auto res = in_child([&] {
            LSQR_IN* in;
            LSQR_OUT* out;
            LSQR_WRK* wrk;
            LSQR_FNC* fnc;
            malloc_countdown = c.nth;
            if (c.lvec)
                alloc_lvec(4);
            else
                alloc_lsqr_mem(&in, &out, &wrk, &fnc, 6, 4);
        });
        ASSERT_TRUE(WIFEXITED(res.first));
        EXPECT_EQ(WEXITSTATUS(res.first), c.msg ? 255 : 0);
        EXPECT_EQ(res.second, c.msg ? std::string("\t") + c.msg + "\n" : std::string());
    }
    // a null answer to a zero-byte request is a failure too
    auto res = in_child([] {
        malloc_countdown = 2;
        alloc_dvec(0);
    });
    EXPECT_EQ(WEXITSTATUS(res.first), 255);
    EXPECT_EQ(res.second, "\tlsqr: element allocation failure in function alloc_dvec()\n");
#endif
}

TEST(LsqrAlloc, ErrorWritesTabMessageNewlineAndExitsWithStatus) {
    EXPECT_EXIT(lsqr_error("boom", 3), testing::ExitedWithCode(3), "^\tboom\n$");
    EXPECT_EXIT(lsqr_error("minus one", -1), testing::ExitedWithCode(255), "^\tminus one\n$");
}

}  // namespace
