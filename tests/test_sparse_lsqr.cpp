// SparseMatrix::lsqr and the lsqr_vec_prod callback.
#include <vexo/error.h>
#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

#include "sparse_lsqr.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "testing_util.h"

using vexo::Matrix;
using vexo::SparseMatrix;

using namespace vexo_test;

namespace {

std::vector<double> elems(Matrix const& M) { return std::vector<double>(M.data, M.data + M.m * M.n); }

// Random pattern inserted in random order, with duplicates, empty rows and
// columns, and values over many magnitudes so that the order of additions
// shows in the last bits.
SparseMatrix awkward(int m, int n, int count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> ri(0, m - 2), ci(0, n - 2);
    std::uniform_real_distribution<double> vd(-1.0, 1.0), ed(-6.0, 6.0);
    SparseMatrix A(m, n, 0);
    for (int k = 0; k < count; k++) {
        int i = ri(gen), j = ci(gen);
        double a = vd(gen) * std::exp2(ed(gen));
        A.insert_no_check(i, j, a);
        if (k % 7 == 0) A.insert_no_check(i, j, -0.5 * a);  // duplicate
    }
    return A;  // row m-1 and column n-1 stay empty
}

// As awkward, built through the column lists (quick at any size).
SparseMatrix awkwardLarge(int m, int n, int count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> ri(0, m - 2), ci(0, n - 2);
    std::uniform_real_distribution<double> vd(-1.0, 1.0), ed(-6.0, 6.0);
    std::vector<std::vector<std::pair<int, double>>> cols((size_t)n);
    for (int k = 0; k < count; k++) {
        const int i = ri(gen), j = ci(gen);
        const double a = vd(gen) * std::exp2(ed(gen));
        cols[(size_t)j].push_back({i, a});
        if (k % 7 == 0) cols[(size_t)j].push_back({i, -0.5 * a});  // duplicate
    }
    return SparseMatrix(m, cols);
}

// The C solver run with settings s through the public compressed-column
// callback; returns x and fills the output record and, when asked, the
// standard errors.
std::vector<double> referenceRun(SparseMatrix& A, Matrix const& b, vexo::detail::LsqrSettings const& s,
                                 vexo::detail::LsqrOutput* rec, std::vector<double>* se = nullptr) {
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &out, &wrk, &fnc, A.m, A.n);
    vexo::detail::lsqr_prepare(in, fnc, A.m, A.n, s, b.data);
    lsqr(in, out, wrk, fnc, &A);
    std::vector<double> x(out->x->data, out->x->data + A.n);
    *rec = {out->istop, out->iter, out->a_norm, out->a_cond, out->r_norm, out->atr_norm, out->x_norm};
    if (se) se->assign(out->e->data, out->e->data + A.n);
    free_lsqr_mem(in, out, wrk, fnc);
    return x;
}

// The same bits, or both NaN: which operand's NaN an operation keeps is the
// compiler's choice of operand order.
bool sameValues(const double* a, const double* b, size_t count) {
    for (size_t k = 0; k < count; k++)
        if (!(same_bits(a[k], b[k]) || (std::isnan(a[k]) && std::isnan(b[k])))) return false;
    return true;
}

bool sameRecord(vexo::detail::LsqrOutput const& a, vexo::detail::LsqrOutput const& b) {
    return a.istop == b.istop && a.iter == b.iter && sameValues(&a.a_norm, &b.a_norm, 5);
}

}  // namespace

TEST(SparseLsqr, SmallProblems) {
    // Overdetermined: the normal equations give x = (1/3, 1/3).
    SparseMatrix A(make(3, 2, {1, 0, 0, 1, 1, 1}));
    Matrix b = column({1, 1, 0});
    Matrix x = A.lsqr(b, 0.0, 0);
    ASSERT_EQ(x.m, 2);
    ASSERT_EQ(x.n, 1);
    EXPECT_NEAR(x.data[0], 1.0 / 3, 1e-9);
    EXPECT_NEAR(x.data[1], 1.0 / 3, 1e-9);
    EXPECT_EQ(elems(b), (std::vector<double>{1, 1, 0}));

    // Square nonsingular, b = A (1, 2, 3).
    SparseMatrix S(make(3, 3, {4, 1, 0, 1, 3, -1, 0, -1, 2}));
    Matrix c = column({6, 4, 4});
    Matrix y = S.lsqr(c, 0.0, 0);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(y.data[i], i + 1.0, 1e-9);
}

TEST(SparseLsqr, ZeroAndEmptyRightHandSides) {
    SparseMatrix A = awkward(12, 7, 30, 5);
    Matrix z = Matrix::zeros(12, 1);
    EXPECT_EQ(elems(A.lsqr(z)), std::vector<double>(7, 0.0));

    // b orthogonal to the range of A: only the empty last row is hit.
    Matrix e = Matrix::zeros(12, 1);
    e.data[11] = 3.0;
    EXPECT_EQ(elems(A.lsqr(e)), std::vector<double>(7, 0.0));

    // No rows: nothing is read from b, the result is zero.
    SparseMatrix W(0, 4, 0);
    Matrix none;
    Matrix x = W.lsqr(none);
    EXPECT_EQ(x.m, 4);
    EXPECT_EQ(elems(x), std::vector<double>(4, 0.0));
}

TEST(SparseLsqr, RightHandSideMustCoverTheRows) {
    SparseMatrix A = awkward(5, 4, 10, 6);
    Matrix shortRows(4, 1), wideRows(6, 1), noColumns(5, 0), empty;
    for (Matrix* b : {&shortRows, &wideRows, &noColumns, &empty}) {
        SCOPED_TRACE(testing::Message() << "b is " << b->m << "x" << b->n);
        const int blocks = Matrix::acount;
        try {
            A.lsqr(*b);
            ADD_FAILURE() << "no precondition_error for a " << b->m << "x" << b->n << " b";
        } catch (vexo::precondition_error const& err) {
            EXPECT_STREQ(err.expression(), "m==b.m");
            EXPECT_STREQ(err.function(), "lsqr");
            EXPECT_STREQ(err.file(), "sparsematrix");
        }
        EXPECT_EQ(Matrix::acount, blocks);
    }
}

TEST(SparseLsqr, MultiColumnRightHandSideUsesFirstStoredValues) {
    // Row-major storage: the first m values of a 3x2 b are b(0,0), b(0,1), b(1,0).
    SparseMatrix I(make(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    Matrix b(3, 2);
    for (int k = 0; k < 6; k++) b.data[k] = k + 1.0;
    Matrix x = I.lsqr(b);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(x.data[i], i + 1.0, 1e-12);
}

TEST(SparseLsqr, FixedSettings) {
    // The settings the header documents for SparseMatrix::lsqr.
    const vexo::detail::LsqrSettings s = vexo::detail::lsqr_fixed_settings(60, 25);
    EXPECT_EQ(s.damp, 0.0);
    EXPECT_EQ(s.atol, 1e-9);
    EXPECT_EQ(s.btol, 1e-9);
    EXPECT_EQ(s.condlim, 1e5);
    EXPECT_EQ(s.iterlim, 4 * (60 + 25) + 200);
    EXPECT_EQ(s.log, nullptr);
}

TEST(SparseLsqr, MatchesExplicitSolverRun) {
    // Bit for bit the solver run with the fixed settings through the public
    // callback, on tall, wide and square shapes: x and the whole record.
    struct Case {
        int m, n, count;
    } cases[] = {{60, 25, 150}, {25, 60, 150}, {40, 40, 90}};
    std::mt19937 gen(9);
    std::normal_distribution<double> nd;
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n);
        SparseMatrix A = awkward(c.m, c.n, c.count, (unsigned)c.m * 31 + c.n);
        Matrix b(c.m, 1);
        for (int i = 0; i < c.m; i++) b.data[i] = nd(gen);
        const vexo::detail::LsqrSettings s = vexo::detail::lsqr_fixed_settings(c.m, c.n);
        vexo::detail::LsqrOutput ref, run;
        std::vector<double> xref = referenceRun(A, b, s, &ref), xrun((size_t)c.n);
        vexo::detail::lsqr_run(A, s, b.data, xrun.data(), &run);
        EXPECT_GT(run.iter, 3);
        EXPECT_TRUE(sameRecord(run, ref)) << run.istop << " " << run.iter;
        EXPECT_EQ(xrun, xref);
        Matrix x = A.lsqr(b, 1.0, 5);
        Matrix x2 = A.lsqr(b, -7.0, 99);  // trailing arguments are not read
        ASSERT_EQ(x.m, c.n);
        EXPECT_EQ(std::memcmp(x.data, xref.data(), sizeof(double) * c.n), 0);
        EXPECT_EQ(std::memcmp(x.data, x2.data, sizeof(double) * c.n), 0);
    }
}

TEST(SparseLsqr, FusedRunMatchesTheCSolverBitForBit) {
    // Without a log the runner sweeps its vectors inside the products; x, the
    // standard errors and the whole record must still be the C solver's,
    // through every way a run can end.
    using vexo::detail::LsqrSettings;
    const double nan = kNaN, inf = kInf;
    struct Case {
        const char* name;
        int m, n, count;
        LsqrSettings s;
        // 0 none, 1 NaN in A, 2 inf in b, 3 b = 0, 4 A = I, 5 b = A 1 with a
        // strong diagonal, 6 signed zeros in b and A, 7 inf in A
        int poison;
    } cases[] = {
        {"tall", 60, 25, 150, {0.0, 1e-9, 1e-9, 1e5, 500, nullptr}, 0},
        {"wide", 25, 60, 150, {0.0, 1e-9, 1e-9, 1e5, 500, nullptr}, 0},
        {"square", 40, 40, 90, {0.0, 1e-12, 1e-12, 0.0, 500, nullptr}, 0},
        {"damped", 50, 30, 120, {0.5, 1e-10, 1e-10, 1e8, 500, nullptr}, 0},
        {"iteration limit 1", 50, 30, 120, {0.0, 1e-9, 1e-9, 1e5, 1, nullptr}, 0},
        {"iteration limit 4", 50, 30, 120, {0.0, 1e-9, 1e-9, 1e5, 4, nullptr}, 0},
        {"iteration limit 0", 50, 30, 120, {0.0, 1e-9, 1e-9, 1e5, 0, nullptr}, 0},
        {"condition limit", 50, 30, 120, {0.0, 1e-14, 1e-14, 3.0, 500, nullptr}, 0},
        {"loose atol", 50, 30, 120, {0.0, 1e-2, 1e-12, 1e8, 500, nullptr}, 0},
        {"machine precision", 50, 30, 120, {0.0, 0.0, 0.0, 0.0, 500, nullptr}, 0},
        {"NaN entry", 30, 20, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 1},
        {"inf in b", 30, 20, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 2},
        {"zero b", 30, 20, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 3},
        {"signed zeros in b and A", 30, 20, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 6},
        {"inf entry", 30, 20, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 7},
        {"Krylov space exhausted", 12, 12, 0, {0.0, 0.0, 0.0, 0.0, 50, nullptr}, 4},
        {"compatible", 30, 30, 60, {0.0, 1e-9, 1e-9, 1e8, 500, nullptr}, 5},
        {"compatible at machine precision", 30, 30, 60, {0.0, 0.0, 0.0, 0.0, 500, nullptr}, 5},
        {"no rows", 0, 5, 0, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 0},
        {"no columns", 6, 0, 0, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 0},
        // The runner keeps its vectors per thread up to 2^21 doubles (m + 3n,
        // and the copy by rows when it makes one); above that it allocates for
        // the run.
        {"vectors just kept", (1 << 21) - 3 * 4, 4, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 0},
        {"vectors too large to keep", (1 << 21) - 3 * 4 + 1, 4, 60, {0.0, 1e-9, 1e-9, 1e5, 50, nullptr}, 0},
    };
    std::mt19937 gen(21);
    std::normal_distribution<double> nd;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix A =
            c.count > 0 ? awkward(c.m, c.n, c.count, (unsigned)(c.m * 7 + c.n)) : SparseMatrix(c.m, c.n, 1);
        if (c.poison == 4 || c.poison == 5)
            for (int j = 0; j < c.n; j++) A.insert_no_check(j, j, c.poison == 4 ? 1.0 : 8.0);
        if (c.poison == 1) A.values[A.nnz / 2] = nan;
        if (c.poison == 7) A.values[A.nnz / 3] = -inf;
        if (c.poison == 6)
            for (int p = 0; p < A.nnz; p += 3) A.values[p] = p % 2 ? 0.0 : -0.0;
        Matrix b(c.m, 1);
        for (int i = 0; i < c.m; i++) b.data[i] = c.poison == 3 ? 0.0 : nd(gen);
        if (c.poison == 2) b.data[c.m / 3] = inf;
        if (c.poison == 6)
            for (int i = 0; i < c.m; i += 4) b.data[i] = i % 8 ? 0.0 : -0.0;
        if (c.poison == 5) {
            std::vector<double> ones((size_t)c.n, 1.0);
            A.matprod(0, ones.data(), b.data);
        }
        vexo::detail::LsqrOutput ref;
        std::vector<double> seref;
        std::vector<double> xref = referenceRun(A, b, c.s, &ref, &seref);
        for (bool rows : {true, false}) {
            SCOPED_TRACE(rows ? "row copy" : "columns");
            vexo::detail::lsqr_set_row_copy(rows ? 2 : 0);
            vexo::detail::LsqrOutput run;
            std::vector<double> serun((size_t)c.n), xrun((size_t)c.n);
            vexo::detail::lsqr_run(A, c.s, b.data, xrun.data(), &run, serun.data());
            vexo::detail::lsqr_set_row_copy(1);
            EXPECT_TRUE(sameRecord(run, ref))
                << "istop " << run.istop << " vs " << ref.istop << ", iter " << run.iter << " vs " << ref.iter
                << ", r_norm " << run.r_norm << " vs " << ref.r_norm;
            EXPECT_TRUE(sameValues(xrun.data(), xref.data(), (size_t)c.n));
            EXPECT_TRUE(sameValues(serun.data(), seref.data(), (size_t)c.n));
        }
    }
}

TEST(SparseLsqr, RunsWithAndWithoutTheRowCopyMatchTheCSolverBitForBit) {
    // The runner forms A v on a copy of A by rows, or on the columns when the
    // copy cannot be had; either way, with or without standard errors, the
    // bits are the C solver's: on columns whose rows are out of order, with
    // a full row, empty rows, a NaN entry and damping.
    using vexo::detail::LsqrSettings;
    const LsqrSettings plain{0.0, 1e-9, 1e-9, 1e8, 60, nullptr};
    struct Case {
        const char* name;
        int m, n, count;
        LsqrSettings s;
        int shape;  // 0 as made, 1 a column's rows out of order, 2 a full row, 3 NaN entry
    } cases[] = {
        {"tall", 9000, 300, 3000, plain, 0},
        {"wide", 300, 700, 3000, plain, 0},
        {"damped, tall", 20000, 2000, 20000, {0.3, 1e-10, 1e-10, 1e8, 60, nullptr}, 0},
        {"iteration limit 3", 20000, 2000, 20000, {0.0, 1e-9, 1e-9, 1e8, 3, nullptr}, 0},
        {"rows out of order in a column", 9000, 300, 3000, plain, 1},
        {"a full row", 9000, 300, 3000, plain, 2},
        {"NaN entry", 9000, 300, 3000, plain, 3},
        {"mostly empty rows", 9000, 300, 900, plain, 0},
    };
    std::mt19937 gen(5);
    std::normal_distribution<double> nd;
    for (auto const& c : cases) {
        SparseMatrix A = awkwardLarge(c.m, c.n, c.count, (unsigned)c.m + c.n);
        if (c.shape == 1) {
            // Swap the first and last entries of each column with several.
            for (int j = 0; j < c.n; j++) {
                const int p = A.col_start[j], q = A.col_start[j + 1] - 1;
                if (q > p) {
                    std::swap(A.row_index[p], A.row_index[q]);
                    std::swap(A.values[p], A.values[q]);
                }
            }
        }
        if (c.shape == 2)
            for (int j = 0; j < c.n; j++) A.insert_no_check(4097, j, 0.25 + j);
        if (c.shape == 3) A.values[A.nnz / 2] = kNaN;
        Matrix b(c.m, 1);
        for (int i = 0; i < c.m; i++) b.data[i] = nd(gen);
        vexo::detail::LsqrOutput ref;
        std::vector<double> seref;
        std::vector<double> xref = referenceRun(A, b, c.s, &ref, &seref);
        for (int rows = 0; rows < 2; rows++)
            for (int errors = 0; errors < 2; errors++) {
                SCOPED_TRACE(testing::Message() << c.name << (rows ? ", row copy" : ", columns")
                                                << (errors ? ", standard errors" : ""));
                vexo::detail::lsqr_set_row_copy(rows ? 2 : 0);
                vexo::detail::LsqrOutput run;
                std::vector<double> serun((size_t)c.n), xrun((size_t)c.n);
                vexo::detail::lsqr_run(A, c.s, b.data, xrun.data(), &run, errors ? serun.data() : nullptr);
                vexo::detail::lsqr_set_row_copy(1);
                EXPECT_GT(run.iter, 2);
                EXPECT_TRUE(sameRecord(run, ref))
                    << "istop " << run.istop << " vs " << ref.istop << ", iter " << run.iter << " vs "
                    << ref.iter << ", r_norm " << run.r_norm << " vs " << ref.r_norm;
                EXPECT_TRUE(sameValues(xrun.data(), xref.data(), (size_t)c.n));
                if (errors) {
                    EXPECT_TRUE(sameValues(serun.data(), seref.data(), (size_t)c.n));
                }
            }
    }
}

// What a hook saw: every iteration's scalars; it asks to stop after stopAt
// iterations (0: never).
struct HookLog {
    long stopAt = 0;
    std::vector<vexo::detail::LsqrOutput> seen;
    static int call(void* self, LSQR_OUT const* o) {
        HookLog* h = static_cast<HookLog*>(self);
        h->seen.push_back({o->istop, o->iter, o->a_norm, o->a_cond, o->r_norm, o->atr_norm, o->x_norm});
        return h->stopAt > 0 && o->iter >= h->stopAt;
    }
};

TEST(SparseLsqr, FusedRunWithAStartOrAHookMatchesTheCSolverBitForBit) {
    // A start or a hook keeps the fused runner (a log alone takes the C
    // solver): x, the standard errors, the record and what the hook sees are
    // the C solver's bits, through a stop by the hook and runs nested in a
    // callback.
    using vexo::detail::LsqrSettings;
    const LsqrSettings plain{0.0, 1e-12, 1e-12, 1e8, 500, nullptr};
    struct Case {
        const char* name;
        int m, n, count;
        LsqrSettings s;
        bool start;
        long stopAt;  // -1: no hook
    } cases[] = {
        {"start", 60, 25, 150, plain, true, -1},
        {"start, damped", 50, 30, 120, {0.5, 1e-10, 1e-10, 1e8, 500, nullptr}, true, -1},
        {"start, iteration limit 3", 50, 30, 120, {0.0, 1e-9, 1e-9, 1e5, 3, nullptr}, true, -1},
        {"hook", 60, 25, 150, plain, false, 0},
        {"hook stopping at 4", 60, 25, 150, plain, false, 4},
        {"hook and start, wide", 25, 60, 150, plain, true, 0},
        {"start and hook, tall", 9000, 300, 3000, {0.0, 1e-9, 1e-9, 1e8, 40, nullptr}, true, 6},
    };
    std::mt19937 gen(8);
    std::normal_distribution<double> nd;
    FILE* devnull = std::fopen("/dev/null", "w");
    ASSERT_NE(devnull, nullptr);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix A = c.m > 1000 ? awkwardLarge(c.m, c.n, c.count, 11) : awkward(c.m, c.n, c.count, 11);
        Matrix b(c.m, 1);
        for (int i = 0; i < c.m; i++) b.data[i] = nd(gen);
        std::vector<double> x0((size_t)c.n);
        for (double& v : x0) v = nd(gen);
        LsqrSettings logged = c.s;
        logged.log = devnull;
        vexo::detail::LsqrOutput ref, run;
        std::vector<double> xref((size_t)c.n), seref((size_t)c.n), xrun((size_t)c.n), serun((size_t)c.n);
        HookLog href, hrun;
        href.stopAt = hrun.stopAt = c.stopAt;
        const bool hooked = c.stopAt >= 0;
        vexo::detail::lsqr_run(A, logged, b.data, xref.data(), &ref, seref.data(),
                               c.start ? x0.data() : nullptr, hooked ? HookLog::call : nullptr, &href);
        vexo::detail::lsqr_run(A, c.s, b.data, xrun.data(), &run, serun.data(), c.start ? x0.data() : nullptr,
                               hooked ? HookLog::call : nullptr, &hrun);
        EXPECT_GT(run.iter, 2);
        if (c.stopAt > 0) {
            EXPECT_EQ(run.istop, 8);
        }
        EXPECT_TRUE(sameRecord(run, ref))
            << "istop " << run.istop << " vs " << ref.istop << ", iter " << run.iter << " vs " << ref.iter
            << ", r_norm " << run.r_norm << " vs " << ref.r_norm;
        EXPECT_TRUE(sameValues(xrun.data(), xref.data(), (size_t)c.n));
        EXPECT_TRUE(sameValues(serun.data(), seref.data(), (size_t)c.n));
        ASSERT_EQ(hrun.seen.size(), href.seen.size());
        for (size_t k = 0; k < hrun.seen.size(); k++)
            EXPECT_TRUE(sameRecord(hrun.seen[k], href.seen[k])) << k;
    }

    // A callback that runs LSQR on this thread while the outer fused run
    // holds the thread's kept vectors.
    SparseMatrix A = awkward(60, 25, 150, 11), small = awkward(30, 12, 70, 3);
    Matrix b(60, 1), bs(30, 1);
    for (int i = 0; i < 60; i++) b.data[i] = nd(gen);
    for (int i = 0; i < 30; i++) bs.data[i] = nd(gen);
    vexo::LsqrOptions o;
    o.atol = o.btol = 1e-12;
    o.standardErrors = true;
    o.callback = [&](vexo::LsqrProgress const&) {
        vexo::LsqrOptions inner;
        inner.standardErrors = true;
        small.lsqr(bs, inner);
        return true;
    };
    vexo::LsqrResult nested = A.lsqr(b, o);
    o.log = devnull;
    vexo::LsqrResult ref = A.lsqr(b, o);
    EXPECT_GT(nested.iterations, 2);
    EXPECT_EQ(nested.iterations, ref.iterations);
    EXPECT_TRUE(sameValues(nested.x.data, ref.x.data, 25));
    EXPECT_TRUE(sameValues(nested.standardErrors.data, ref.standardErrors.data, 25));
    std::fclose(devnull);
}

TEST(SparseLsqr, AgreesWithDenseLeastSquares) {
    // A well-conditioned tall problem: LSQR with atol = btol = 1e-9 must meet
    // the dense QR solution far below the stopping tolerance's effect on x.
    const int m = 80, n = 30;
    std::mt19937 gen(3);
    std::normal_distribution<double> nd;
    std::uniform_real_distribution<double> ud;
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(m, n);
    for (int j = 0; j < n; j++) D(j, j) = 4.0;  // keeps the columns independent
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++)
            if (ud(gen) < 0.15) D(i, j) += nd(gen);
    Matrix M(m, n);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) M(i, j) = D(i, j);
    SparseMatrix A(M);
    Eigen::VectorXd be(m);
    for (int i = 0; i < m; i++) be[i] = nd(gen);
    Matrix b(m, 1);
    for (int i = 0; i < m; i++) b.data[i] = be[i];
    Eigen::VectorXd xe = D.colPivHouseholderQr().solve(be);
    Matrix x = A.lsqr(b);
    Eigen::Map<Eigen::VectorXd> xv(x.data, n);
    EXPECT_LE((xv - xe).norm(), 1e-8 * xe.norm());
}

TEST(SparseLsqr, CallbackForwardsToKernel) {
    SparseMatrix A = awkward(6, 5, 14, 8);
    DOUBLE_VECTOR* x = alloc_dvec(5);
    DOUBLE_VECTOR* y = alloc_dvec(6);
    std::vector<double> xs(5), ys(6);
    for (int j = 0; j < 5; j++) x->data[j] = xs[j] = 0.25 * j - 1.0;
    for (int i = 0; i < 6; i++) y->data[i] = ys[i] = 1.0 + i;
    for (long mode : {0L, 1L, 0L, 2L}) {
        vexo::lsqr_vec_prod(mode, x, y, &A);
        A.lsqr_vec_prod_add(mode, xs.data(), ys.data());
        EXPECT_EQ(std::memcmp(x->data, xs.data(), sizeof(double) * 5), 0) << mode;
        EXPECT_EQ(std::memcmp(y->data, ys.data(), sizeof(double) * 6), 0) << mode;
    }
    free_dvec(x);
    free_dvec(y);
}
