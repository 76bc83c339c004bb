// LSQR and CG with options and a full report.
#include <vexo/error.h>
#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing_util.h"

using vexo::LsqrOptions;
using vexo::LsqrResult;
using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

// tests/lsqr_scipy_cases.py's generator: 64-bit LCG, uniform in [-1, 1).
struct Lcg {
    uint64_t s;
    double next() {
        // Unsigned arithmetic wraps modulo 2^64, which supplies the generator's modulus. The state
        // advances before it is used, so the seed itself is never turned into an output.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Dropping 11 bits leaves 53, which a double holds exactly. Scaling gives [0, 1), then
        // [-1, 1): a shifted value of 2^52 becomes 0.5, then 1.0, then 0.0.
        return (double)(s >> 11) * 0x1p-53 * 2.0 - 1.0;
    }
};

struct Problem {
    SparseMatrix A;
    Matrix b;
};

Matrix column(std::vector<double> const& v) {
    Matrix c((int)v.size(), 1);
    for (size_t k = 0; k < v.size(); k++) c.data[k] = v[k];
    return c;
}

// SciPy's test_lsqr problem: G = I + 1 c^T (its vectors broadcast over the rows).
Problem rankOneUpdate(int n, uint64_t seed) {
    Lcg r{seed};
    std::vector<double> c((size_t)n, 0.0), g((size_t)n), p((size_t)n), q((size_t)n);
    // Five rounds add g[j]^2 + p[j] * q[j] to c. All of g is drawn first, then all of p, then all
    // of q. Interleaving the draws would give another matrix, and the expected iteration counts
    // belong to this one.
    for (int rep = 0; rep < 5; rep++) {
        for (double& v : g) v = r.next();
        for (int j = 0; j < n; j++) c[j] = c[j] + g[j] * g[j];
        for (double& v : p) v = r.next();
        for (double& v : q) v = r.next();
        for (int j = 0; j < n; j++) c[j] = c[j] + p[j] * q[j];
    }
    Matrix G(n, n);
    // Each row gets the same c added, and the diagonal gets 1 more. With c = (2, 5) the rows are
    // (3, 5) and (2, 6).
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) G.data[i * n + j] = (i == j ? 1.0 : 0.0) + c[j];
    // b continues the stream that produced c, so it depends on the number of draws made above.
    std::vector<double> b((size_t)n);
    for (double& v : b) v = r.next();
    return {SparseMatrix(G), column(b)};
}

// SciPy's lowerBidiagonalMatrix with x_true = (n, ..., 1), b = A x_true.
Problem lowerBidiagonal(int m, int n) {
    std::vector<int> ti, tj;
    std::vector<double> tx;
    // The diagonal holds 1, 2, 3 and so on. The three lists grow together because the constructor
    // takes a single entry count for all of them.
    for (int k = 0; k < std::min(m, n); k++) ti.push_back(k), tj.push_back(k), tx.push_back(k + 1.0);
    // Entry (k + 1, k) repeats the diagonal value k + 1. The bound m - 1 keeps row k + 1 inside
    // the matrix: 20x10 gets 10 of these entries, while 10x10 and 10x20 get 9.
    for (int k = 0; k < std::min(m - 1, n); k++) ti.push_back(k + 1), tj.push_back(k), tx.push_back(k + 1.0);
    SparseMatrix A(m, n, (int)tx.size(), ti.data(), tj.data(), tx.data());
    Matrix x(n, 1), b(m, 1);
    // x counts down from n to 1, so b is in the range of A by construction. For 10x10, b starts
    // with 1 * 10 = 10, then 1 * 10 + 2 * 9 = 28.
    for (int j = 0; j < n; j++) x.data[j] = n - j;
    A.matprod(0, x.data, b.data);
    return {A, b};
}

Problem identity(int n, std::vector<double> const& b) { return {SparseMatrix(Matrix::eye(n)), column(b)}; }

std::vector<double> unitBox(int n, uint64_t seed) {
    Lcg r{seed};
    std::vector<double> b((size_t)n);
    // Maps [-1, 1) to [0, 1) and shifts it up by 1e-5, so no entry of b is zero.
    for (double& v : b) v = 0.5 * (r.next() + 1.0) + 1e-5;
    return b;
}

}  // namespace

// SciPy's LSQR test problems with SciPy's defaults: the same stopping code
// after the same number of iterations.  Expected values from
// tests/lsqr_scipy_cases.py (SciPy 1.10.1).
TEST(LsqrOptions, StopsWithScipysCodeAfterScipysIterations) {
    struct Case {
        const char* name;
        int istop;
        long iterations;
        Problem problem;
        double damp;
    };
    // Undamped cases expect code 1 and damped ones code 2. The identity needs a single step
    // because the first search direction is b itself, which is already the solution up to scale.
    const Case cases[] = {
        {"rank-one update 35", 1, 3, rankOneUpdate(35, 1), 0.0},
        {"rank-one update 35, damp 1.5", 2, 3, rankOneUpdate(35, 1), 1.5},
        {"rank-one update 60", 1, 3, rankOneUpdate(60, 7), 0.0},
        {"gh-2466 1x2", 1, 1, {SparseMatrix(vexo_test::make(1, 2, {1.0, -1.0})), column({4.0})}, 0.0},
        {"row (1, 2), b = 3", 1, 1, {SparseMatrix(vexo_test::make(1, 2, {1.0, 2.0})), column({3.0})}, 0.0},
        {"identity 10, ones", 1, 1, identity(10, std::vector<double>(10, 1.0)), 0.0},
        {"identity 10, box", 1, 1, identity(10, unitBox(10, 3)), 0.0},
        {"bidiagonal 20x10", 1, 10, lowerBidiagonal(20, 10), 0.0},
        {"bidiagonal 10x10", 1, 10, lowerBidiagonal(10, 10), 0.0},
        {"bidiagonal 10x20", 1, 10, lowerBidiagonal(10, 20), 0.0},
        // Past n = 30 iterations the bidiagonalisation has lost orthogonality,
        // and the residual's path depends on how each norm rounds (SciPy's
        // are BLAS dnrm2): this run stops one iteration later, at 42.
        {"bidiagonal 40x30", 1, 41, lowerBidiagonal(40, 30), 0.0},
        {"bidiagonal 20x10, damp 0.1", 2, 11, lowerBidiagonal(20, 10), 0.1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LsqrOptions o;
        // Only damp is set; tolerances and limits stay at the LsqrOptions defaults, on which the
        // expected counts depend.
        o.damp = c.damp;
        LsqrResult r = c.problem.A.lsqr(c.problem.b, o);
        EXPECT_EQ(r.istop, c.istop) << r.reason;
        // The count must be exact while it does not exceed the number of columns. Two cases go
        // past it and may differ by one: 40x30 with 41 iterations, and the damped 20x10 with 11.
        if (c.problem.A.n >= c.iterations)
            EXPECT_EQ(r.iterations, c.iterations);
        else
            EXPECT_NEAR(r.iterations, c.iterations, 1);
    }
}

namespace {

std::vector<double> elems(Matrix const& x) { return std::vector<double>(x.data, x.data + (size_t)x.m * x.n); }

bool sameBits(std::vector<double> const& a, std::vector<double> const& b) {
    // Sizes are compared first so that memcmp stays within both vectors. Comparing bytes also
    // tells 0.0 from -0.0, which == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

TEST(LsqrOptions, ReportMatchesTheCSolverBitForBit) {
    Problem p = lowerBidiagonal(20, 10);
    for (double damp : {0.0, 0.25}) {
        SCOPED_TRACE(damp);
        LsqrOptions o;
        o.damp = damp;
        o.atol = 1e-9;
        o.btol = 1e-8;
        o.conlim = 1e6;
        o.iterationLimit = 15;
        o.standardErrors = true;
        LsqrResult r = p.A.lsqr(p.b, o);
        // The settings are passed a second time as plain arguments, so they must be kept equal to
        // the fields of o set above.
        vexo_test::CLsqrRecord ref = vexo_test::c_lsqr_record(p.A, p.b, damp, 1e-9, 1e-8, 1e6, 15);
        EXPECT_TRUE(sameBits(elems(r.x), ref.x));
        EXPECT_TRUE(sameBits(elems(r.standardErrors), ref.e));
        EXPECT_EQ(r.istop, ref.rec.istop);
        EXPECT_EQ(r.iterations, ref.rec.iter);
        EXPECT_TRUE(vexo_test::same_bits(r.rNorm, ref.rec.r_norm));
        EXPECT_TRUE(vexo_test::same_bits(r.atrNorm, ref.rec.atr_norm));
        EXPECT_TRUE(vexo_test::same_bits(r.aNorm, ref.rec.a_norm));
        EXPECT_TRUE(vexo_test::same_bits(r.aCond, ref.rec.a_cond));
        EXPECT_TRUE(vexo_test::same_bits(r.xNorm, ref.rec.x_norm));
    }
    // Without asking, no standard errors; the fixed member is the options member with its settings.
    Matrix b = p.b.copy();
    LsqrOptions fixed;
    fixed.atol = fixed.btol = 1e-9;
    fixed.conlim = 1e5;
    // Works out to 320, the limit lsqr_fixed_settings gives for a 20x10 matrix. These four values
    // must follow that function for the bit comparison below to hold.
    fixed.iterationLimit = 4 * (20 + 10) + 200;
    LsqrResult r = p.A.lsqr(p.b, fixed);
    EXPECT_EQ(r.standardErrors.m * r.standardErrors.n, 0);
    EXPECT_TRUE(sameBits(elems(r.x), elems(p.A.lsqr(b))));
}

TEST(LsqrOptions, IterationLimitDefaultsToTwiceTheColumns) {
    // Zero tolerances: only the limit (or machine precision) ends the run.
    Problem p = lowerBidiagonal(40, 30);
    LsqrOptions o;
    o.atol = o.btol = 0.0;
    o.conlim = 0.0;
    // Twice the 30 columns, written out as the reference for the runs below with a limit of zero
    // or less.
    o.iterationLimit = 60;
    LsqrResult twice = p.A.lsqr(p.b, o);
    for (long limit : {0L, -3L}) {
        SCOPED_TRACE(limit);
        o.iterationLimit = limit;
        LsqrResult r = p.A.lsqr(p.b, o);
        EXPECT_EQ(r.iterations, twice.iterations);
        EXPECT_TRUE(sameBits(elems(r.x), elems(twice.x)));
    }
    for (long limit : {1L, 5L}) {
        SCOPED_TRACE(limit);
        o.iterationLimit = limit;
        LsqrResult r = p.A.lsqr(p.b, o);
        EXPECT_EQ(r.istop, 7);
        EXPECT_EQ(r.iterations, limit);
        EXPECT_STREQ(r.reason, "The iteration limit has been reached");
    }
}

TEST(LsqrOptions, CallbackSeesEveryIterationAndCanStop) {
    Problem p = lowerBidiagonal(20, 10);
    std::vector<long> seen;
    LsqrOptions o;
    // Returning true lets the run go on. The vector records the iteration numbers, which must come
    // out as 1, 2, 3 and so on, one call per iteration.
    o.callback = [&](vexo::LsqrProgress const& g) {
        seen.push_back(g.iteration);
        EXPECT_GT(g.rNorm, 0.0);
        EXPECT_GT(g.aNorm, 0.0);
        return true;
    };
    LsqrResult all = p.A.lsqr(p.b, o);
    ASSERT_EQ((long)seen.size(), all.iterations);
    for (size_t k = 0; k < seen.size(); k++) EXPECT_EQ(seen[k], (long)k + 1);

    // Stopping after iteration 4 returns that iteration's x: the same bits as a limit of 4.
    for (long stopAt : {1L, 4L, 9L}) {
        SCOPED_TRACE(stopAt);
        // The first false comes on iteration stopAt itself: with 4, calls 1 to 3 continue and call
        // 4 stops. The values stay below the 10 iterations this problem needs, so the callback is
        // what ends the run.
        o.callback = [&](vexo::LsqrProgress const& g) { return g.iteration < stopAt; };
        LsqrResult r = p.A.lsqr(p.b, o);
        LsqrOptions limited;
        limited.iterationLimit = stopAt;
        LsqrResult ref = p.A.lsqr(p.b, limited);
        EXPECT_EQ(r.istop, 8);
        EXPECT_STREQ(r.reason, "The run was stopped by the caller");
        EXPECT_EQ(r.iterations, stopAt);
        EXPECT_TRUE(sameBits(elems(r.x), elems(ref.x)));
        EXPECT_TRUE(vexo_test::same_bits(r.rNorm, ref.rNorm));
    }
    // A stop asked for on the iteration that ends the run anyway keeps that run's code.
    o.callback = [&](vexo::LsqrProgress const& g) { return g.iteration < all.iterations; };
    EXPECT_EQ(p.A.lsqr(p.b, o).istop, all.istop);

    // An exception leaves lsqr, with nothing leaked (the sanitiser build checks).
    o.callback = [](vexo::LsqrProgress const& g) -> bool {
        // Iteration 3 comes well before the run would end by itself, so the throw is reached.
        if (g.iteration == 3) throw std::runtime_error("enough");
        return true;
    };
    EXPECT_THROW(p.A.lsqr(p.b, o), std::runtime_error);
}

TEST(LsqrOptions, StartingPointLogAndShapes) {
    Problem p = lowerBidiagonal(10, 10);
    Matrix truth(10, 1);
    // Repeats the x_true built inside lowerBidiagonal. The square matrix has a nonzero diagonal,
    // so this is the only solution.
    for (int j = 0; j < 10; j++) truth.data[j] = 10 - j;
    LsqrOptions o;
    o.atol = o.btol = 1e-12;
    // From a start near the solution: converges to it.
    o.x0 = truth.copy();
    for (int j = 0; j < 10; j++) o.x0.data[j] += 0.5;
    LsqrResult r = p.A.lsqr(p.b, o);
    EXPECT_EQ(r.istop, 1);
    for (int j = 0; j < 10; j++) EXPECT_NEAR(r.x.data[j], truth.data[j], 1e-9 * 10);
    EXPECT_EQ(o.x0.data[0], 10.5);  // the caller's start is not touched
    // From the exact solution: nothing to do, x = x0.
    o.x0 = truth.copy();
    // All values are small integers, so A x0 equals b without rounding and the starting residual
    // is exactly zero.
    r = p.A.lsqr(p.b, o);
    EXPECT_EQ(r.istop, 0);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_TRUE(sameBits(elems(r.x), elems(truth)));

    // The log goes to the caller's stream.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    LsqrOptions logged;
    logged.log = f;
    p.A.lsqr(p.b, logged);
    std::fflush(f);
    // The stream was last written to, so it has to be flushed or repositioned before it can be
    // read.
    std::rewind(f);
    // The expected line has 36 characters with its newline, so it fits along with the terminator;
    // a buffer too short would make fgets cut it.
    char head[40] = {0};
    ASSERT_NE(std::fgets(head, sizeof head, f), nullptr);
    EXPECT_STREQ(head, "  Least Squares Solution of A*x = b\n");
    std::fclose(f);

    LsqrOptions bad;
    bad.x0 = Matrix::zeros(9, 1);
    EXPECT_THROW(p.A.lsqr(p.b, bad), std::invalid_argument);
    // Ten values in a row are refused too: the start must have the shape n x 1, not just the right
    // number of elements.
    bad.x0 = Matrix::zeros(1, 10);
    EXPECT_THROW(p.A.lsqr(p.b, bad), std::invalid_argument);
    try {
        p.A.lsqr(Matrix::zeros(9, 1), LsqrOptions());
        ADD_FAILURE() << "no precondition_error";
    } catch (vexo::precondition_error const& e) {
        EXPECT_STREQ(e.expression(), "m==b.m");
    }
}

// Settings that are NaN, infinite or negative throw, naming the field, even
// before a NaN b would give its NaN result; the edge of each range runs.
TEST(LsqrOptions, InvalidSettingsThrowNamingTheField) {
    Problem p = lowerBidiagonal(20, 10);
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        const char* name;
        double atol, btol, damp, conlim;
        const char* text;  // "": valid
    } cases[] = {
        {"NaN atol", nan, 1e-6, 0, 1e8, "lsqr: atol is nan, not a finite value >= 0"},
        {"infinite atol", inf, 1e-6, 0, 1e8, "lsqr: atol is inf, not a finite value >= 0"},
        {"negative atol", -1e-300, 1e-6, 0, 1e8, "lsqr: atol is -1e-300, not a finite value >= 0"},
        {"NaN btol", 1e-6, nan, 0, 1e8, "lsqr: btol is nan"},
        {"-inf btol", 1e-6, -inf, 0, 1e8, "lsqr: btol is -inf"},
        {"NaN damp", 1e-6, 1e-6, nan, 1e8, "lsqr: damp is nan"},
        {"negative damp", 1e-6, 1e-6, -0.5, 1e8, "lsqr: damp is -0.5"},
        {"infinite damp", 1e-6, 1e-6, inf, 1e8, "lsqr: damp is inf"},
        {"NaN conlim", 1e-6, 1e-6, 0, nan, "lsqr: conlim is nan (<= 0 means no limit)"},
        {"zero tolerances and damping", 0.0, 0.0, 0.0, 1e8, ""},
        {"-0 tolerances and damping", -0.0, -0.0, -0.0, 1e8, ""},
        {"conlim -inf: no limit", 1e-6, 1e-6, 0, -inf, ""},
        {"conlim inf: no limit", 1e-6, 1e-6, 0, inf, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LsqrOptions o;
        o.atol = c.atol;
        o.btol = c.btol;
        o.damp = c.damp;
        o.conlim = c.conlim;
        if (*c.text == 0) {
            EXPECT_NO_THROW(p.A.lsqr(p.b, o));
            continue;
        }
        std::string msg;
        try {
            p.A.lsqr(p.b, o);
        } catch (std::invalid_argument const& e) {
            msg = e.what();
        }
        EXPECT_EQ(msg.rfind(c.text, 0), 0u) << msg;
        Matrix bnan = p.b;
        bnan.data[0] = nan;
        EXPECT_THROW(p.A.lsqr(bnan, o), std::invalid_argument);
    }
    // conlim <= 0 keeps meaning no limit: 0 and -1 give the same run.
    LsqrOptions a, b;
    a.conlim = 0.0;
    b.conlim = -1.0;
    a.atol = a.btol = b.atol = b.btol = 1e-14;
    LsqrResult ra = p.A.lsqr(p.b, a), rb = p.A.lsqr(p.b, b);
    EXPECT_EQ(ra.iterations, rb.iterations);
    EXPECT_TRUE(sameBits(elems(ra.x), elems(rb.x)));
}

// The run stops at the first iteration where a rule holds, with atol and
// btol each in its own place: ||r|| <= btol ||b|| + atol ||A|| ||x|| (1) on a
// consistent problem, ||A^T r|| <= atol ||A|| ||r|| (2) on an inconsistent
// one, with tolerances far apart so that trading them moves the stop.  The
// callback sees the fused run; the C solver's (with a log) stops alike.
TEST(LsqrOptions, StopsAtTheFirstIterationARuleHolds) {
    SparseMatrix A = vexo_test::random_sparse(150, 60, 0.06, 7);
    Matrix xs = vexo_test::random_matrix(60, 1, 9), bc(150, 1);
    A.matprod(0, xs.data, bc.data);
    Matrix bi = vexo_test::random_matrix(150, 1, 8);
    struct Case {
        const char* name;
        Matrix const* b;
        double atol, btol;
        int istop;
    } cases[] = {{"consistent, small btol", &bc, 1e-12, 1e-4, 1},
                 {"inconsistent, small atol", &bi, 1e-3, 1e-12, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vexo::LsqrProgress> seen;
        LsqrOptions o;
        o.atol = c.atol;
        o.btol = c.btol;
        o.iterationLimit = 1000;
        o.conlim = 0.0;
        std::FILE* devnull = std::fopen("/dev/null", "w");
        o.log = devnull;
        LsqrResult logged = A.lsqr(*c.b, o);
        o.log = nullptr;
        std::fclose(devnull);
        o.callback = [&](vexo::LsqrProgress const& g) {
            seen.push_back(g);
            return true;
        };
        LsqrResult r = A.lsqr(*c.b, o);
        EXPECT_EQ(r.istop, c.istop);
        double bnorm = 0.0;
        for (int i = 0; i < c.b->m; i++) bnorm += c.b->data[i] * c.b->data[i];
        bnorm = std::sqrt(bnorm);
        long first = 0;
        for (vexo::LsqrProgress const& g : seen) {
            const bool rule1 = g.rNorm / bnorm <= (g.aNorm * c.atol * g.xNorm) / bnorm + c.btol;
            const bool rule2 = g.atrNorm / (g.rNorm * g.aNorm) <= c.atol;
            if (rule1 || rule2) {
                first = g.iteration;
                break;
            }
        }
        EXPECT_GT(first, 1);
        EXPECT_EQ(r.iterations, first);
        EXPECT_EQ(logged.iterations, r.iterations);
        EXPECT_EQ(logged.istop, r.istop);
    }
}

TEST(CgOptions, SameIterationAsTheFixedMemberWithItsReport) {
    Problem p = lowerBidiagonal(20, 10);
    struct Case {
        double tol;
        int limit;
    };
    for (Case c : {Case{1e-9, 5}, Case{1e-9, 200}, Case{1e-3, 200}, Case{1e-12, 1}}) {
        SCOPED_TRACE(testing::Message() << "tol " << c.tol << ", limit " << c.limit);
        Matrix b = p.b.copy();
        testing::internal::CaptureStdout();
        Matrix fixed = p.A.linLeastSq(b, c.tol, c.limit);
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        vexo::CgResult r = p.A.linLeastSq(p.b, vexo::CgOptions{c.tol, c.limit});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the options member writes nothing
        EXPECT_TRUE(sameBits(elems(r.x), elems(fixed)));
        EXPECT_GE(r.iterations, 1);
        EXPECT_LE(r.iterations, c.limit);
        // The reported residual is ||A x - b||.
        std::vector<double> ax(20);
        p.A.matprod(0, r.x.data, ax.data());
        double rr = 0;
        for (int i = 0; i < 20; i++) rr += (ax[i] - p.b.data[i]) * (ax[i] - p.b.data[i]);
        EXPECT_NEAR(r.rNorm, std::sqrt(rr), 4 * vexo_test::eps * std::sqrt(rr));
    }
    // A limit of 5 is used up; a loose tolerance stops earlier than a tight one.
    EXPECT_EQ(p.A.linLeastSq(p.b, vexo::CgOptions{1e-15, 5}).iterations, 5);
    EXPECT_LT(p.A.linLeastSq(p.b, vexo::CgOptions{1e-1, 200}).iterations,
              p.A.linLeastSq(p.b, vexo::CgOptions{1e-12, 200}).iterations);
    EXPECT_THROW(p.A.linLeastSq(Matrix::zeros(20, 2), vexo::CgOptions()), std::invalid_argument);
    EXPECT_THROW(p.A.linLeastSq(Matrix::zeros(19, 1), vexo::CgOptions()), std::invalid_argument);
}

// The callback ends the run at the step it says, with the x the fixed member
// has after that many steps; one that never stops it changes no bit.
TEST(CgOptions, CallbackStopsTheRunAndChangesNoBits) {
    Problem p = lowerBidiagonal(20, 10);
    vexo::CgOptions plain{1e-12, 200};
    vexo::CgResult ref = p.A.linLeastSq(p.b, plain);
    ASSERT_GT(ref.iterations, 4);
    EXPECT_EQ(ref.istop, 11);
    EXPECT_STREQ(ref.reason, "The last step was shorter than the tolerance");

    std::vector<vexo::CgProgress> seen;
    vexo::CgOptions watched = plain;
    watched.callback = [&](vexo::CgProgress const& g) {
        seen.push_back(g);
        return true;
    };
    vexo::CgResult r = p.A.linLeastSq(p.b, watched);
    EXPECT_TRUE(sameBits(elems(r.x), elems(ref.x)));
    EXPECT_EQ(r.iterations, ref.iterations);
    EXPECT_EQ(r.istop, ref.istop);
    // Every step but the one that met the rule.
    ASSERT_EQ(seen.size(), static_cast<size_t>(ref.iterations - 1));
    for (size_t k = 0; k < seen.size(); k++) {
        EXPECT_EQ(seen[k].iteration, static_cast<long>(k + 1));
        EXPECT_GE(seen[k].stepNorm, plain.tolerance);
    }

    for (int stop : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "stopped after step " << stop);
        vexo::CgOptions o = plain;
        o.callback = [stop](vexo::CgProgress const& g) { return g.iteration < stop; };
        vexo::CgResult s = p.A.linLeastSq(p.b, o);
        EXPECT_EQ(s.istop, 8);
        EXPECT_STREQ(s.reason, "The run was stopped by the caller");
        EXPECT_EQ(s.iterations, stop);
        Matrix b = p.b.copy();
        testing::internal::CaptureStdout();
        Matrix fixed = p.A.linLeastSq(b, 1e-12, stop);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(sameBits(elems(s.x), elems(fixed)));
    }

    // The limit reached, with a callback that would stop at the last step:
    // the limit is reported, not the callback.
    vexo::CgOptions limited{1e-15, 5};
    limited.callback = [](vexo::CgProgress const& g) { return g.iteration < 5; };
    vexo::CgResult l = p.A.linLeastSq(p.b, limited);
    EXPECT_EQ(l.istop, 7);
    EXPECT_STREQ(l.reason, "The iteration limit has been reached");
    EXPECT_EQ(l.iterations, 5);

    vexo::CgOptions throwing = plain;
    throwing.callback = [](vexo::CgProgress const&) -> bool { throw std::runtime_error("stop"); };
    EXPECT_THROW(p.A.linLeastSq(p.b, throwing), std::runtime_error);
}
