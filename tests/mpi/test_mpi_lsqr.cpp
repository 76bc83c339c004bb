// The MPI component against the single-process C lsqr, at whatever rank count
// mpirun gives.  Every rank runs every test; the collective calls come before
// any check, so a failed check on one rank cannot leave the others waiting.
#include <vexo/mpi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing_util.h"

using vexo::DistributedLsqrOptions;
using vexo::DistributedLsqrResult;
using vexo::DistributedProblem;
using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

int rank_() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

int size_() {
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

// Relative max-norm distance.
double rel_diff(Matrix const& a, Matrix const& b) {
    double d = 0.0, s = 0.0;
    for (int i = 0; i < a.m * a.n; i++) {
        d = std::max(d, std::fabs(a.data[i] - b.data[i]));
        s = std::max(s, std::fabs(b.data[i]));
    }
    return s > 0 ? d / s : d;
}

Matrix rows_of(Matrix const& b, int r0, int r1) {
    Matrix s(r1 - r0, 1);
    for (int i = r0; i < r1; i++) s.data[i - r0] = b.data[i];
    return s;
}

// How the rows of an m-row problem are dealt out to the ranks.
enum class Split { even, first_empty, last_has_all };

void my_rows(int m, Split split, int& r0, int& r1) {
    const int rank = rank_(), size = size_();
    if (split == Split::last_has_all) {
        r0 = rank == size - 1 ? 0 : m;
        r1 = m;
        if (rank < size - 1) r0 = r1 = 0;
        return;
    }
    const int first = split == Split::first_empty && size > 1 ? 1 : 0, parts = size - first;
    const int k = rank - first;
    r0 = k < 0 ? 0 : (int)((long)m * k / parts);
    r1 = k < 0 ? 0 : (int)((long)m * (k + 1) / parts);
}

const char* split_name(Split s) {
    return s == Split::even ? "even" : s == Split::first_empty ? "rank 0 empty" : "last rank holds all";
}

// The distributed solve and the C lsqr agree on x, the stopping test, the
// iteration count and the norm estimates.
void expect_same_as_one_process(SparseMatrix& A, Matrix const& b, Split split, double tol, long iterlim) {
    SCOPED_TRACE(split_name(split));
    int r0, r1;
    my_rows(A.m, split, r0, r1);
    DistributedProblem P(vexo_test::row_block(A, r0, r1), rows_of(b, r0, r1));
    DistributedLsqrOptions opt;
    opt.atol = opt.btol = tol;
    opt.iterationLimit = iterlim;
    DistributedLsqrResult res = P.lsqr(opt);
    Matrix x = P.gather(res.x, -1);

    vexo_test::CLsqrRun ref = vexo_test::c_lsqr(A, b, tol, tol, iterlim);
    EXPECT_EQ(P.rows(), A.m);
    EXPECT_EQ(P.cols(), A.n);
    EXPECT_EQ(P.rowEnd() - P.rowBegin(), r1 - r0);
    EXPECT_LE(rel_diff(x, ref.x), 1e-9);
    EXPECT_EQ(res.istop, ref.istop);
    EXPECT_LE(std::abs(res.iterations - ref.iter), 3) << "C lsqr: " << ref.iter;
    // Near a consistent problem's end ||r|| is mostly rounding.
    double bnorm = 0.0;
    for (int i = 0; i < b.m; i++) bnorm += b.data[i] * b.data[i];
    EXPECT_NEAR(res.rNorm, ref.r_norm, 1e-8 * ref.r_norm + 1e-13 * std::sqrt(bnorm));
    EXPECT_NEAR(res.aNorm, ref.a_norm, 1e-8 * ref.a_norm);
    EXPECT_LE(res.atrNorm, 10 * ref.atr_norm + 1e-12 * ref.a_norm * ref.r_norm);
}

struct Case {
    const char* name;
    double tol;
    long iterlim;  // 0: the default
};

}  // namespace

// The 2-D smoothing problem, inconsistent (||r|| > 0): stops on ||A^T r||.
TEST(DistributedLsqr, SmoothingMatchesOneProcess) {
    vexo_test::SmoothingBlock G = vexo_test::smoothing_block(20, 2.0, 0, 20);
    for (Case c : {Case{"tol 1e-9", 1e-9, 0}, Case{"tol 1e-12", 1e-12, 0}, Case{"3 iterations", 1e-12, 3}}) {
        SCOPED_TRACE(c.name);
        for (Split s : {Split::even, Split::first_empty, Split::last_has_all})
            expect_same_as_one_process(G.A, G.b, s, c.tol,
                                       c.iterlim > 0 ? c.iterlim : 4 * (G.A.m + G.A.n) + 200);
    }
}

// A random rectangular problem, and a consistent one (b = A x*): stops on ||r||.
TEST(DistributedLsqr, RandomSparseMatchesOneProcess) {
    SparseMatrix A = vexo_test::random_sparse(150, 60, 0.06, 7);
    Matrix b = vexo_test::random_matrix(150, 1, 8);
    Matrix xs = vexo_test::random_matrix(60, 1, 9), bc(150, 1);
    A.matprod(0, xs.data, bc.data);
    for (Case c : {Case{"tol 1e-9", 1e-9, 0}, Case{"tol 1e-12", 1e-12, 0}, Case{"5 iterations", 1e-12, 5}}) {
        SCOPED_TRACE(c.name);
        const long lim = c.iterlim > 0 ? c.iterlim : 4 * (A.m + A.n) + 200;
        expect_same_as_one_process(A, b, Split::even, c.tol, lim);
        expect_same_as_one_process(A, bc, Split::even, c.tol, lim);
        expect_same_as_one_process(A, bc, Split::last_has_all, c.tol, lim);
    }
}

// The fixed-setting SparseMatrix::lsqr gives the same x on this problem.
TEST(DistributedLsqr, MatchesSparseMatrixLsqr) {
    vexo_test::SmoothingBlock G = vexo_test::smoothing_block(16, 2.0, 0, 16);
    int r0, r1;
    my_rows(G.A.m, Split::even, r0, r1);
    DistributedProblem P(vexo_test::row_block(G.A, r0, r1), rows_of(G.b, r0, r1));
    Matrix x = P.gather(P.lsqr().x, 0);
    if (rank_() == 0) {
        Matrix ref = G.A.lsqr(G.b);
        EXPECT_LE(rel_diff(x, ref), 1e-9);
    } else {
        EXPECT_EQ(x.data, nullptr);
    }
}

// Each rank builds its own grid rows; the starting x is honoured and the
// answer does not depend on it.
TEST(DistributedLsqr, BlocksBuiltPerRankAndStartingX) {
    const int N = 18, size = size_(), rank = rank_();
    const int g0 = N * rank / size, g1 = N * (rank + 1) / size;
    vexo_test::SmoothingBlock mine = vexo_test::smoothing_block(N, 1.5, g0, g1);
    DistributedProblem P(mine.A, mine.b);
    DistributedLsqrOptions opt;
    opt.atol = opt.btol = 1e-12;
    DistributedLsqrResult cold = P.lsqr(opt);
    opt.x0 = Matrix(P.colEnd() - P.colBegin(), 1);
    for (int j = 0; j < opt.x0.m; j++) opt.x0.data[j] = std::cos(0.1 * (P.colBegin() + j));
    DistributedLsqrResult warm = P.lsqr(opt);
    // Starting at the answer: nothing left to do.
    opt.x0 = cold.x;
    opt.atol = opt.btol = 1e-6;
    DistributedLsqrResult done = P.lsqr(opt);
    Matrix xc = P.gather(cold.x, -1), xw = P.gather(warm.x, -1);

    vexo_test::SmoothingBlock G = vexo_test::smoothing_block(N, 1.5, 0, N);
    vexo_test::CLsqrRun ref = vexo_test::c_lsqr(G.A, G.b, 1e-12, 1e-12, 4 * (G.A.m + G.A.n) + 200);
    EXPECT_EQ(P.rows(), G.A.m);
    EXPECT_LE(rel_diff(xc, ref.x), 1e-9);
    EXPECT_LE(rel_diff(xw, ref.x), 1e-9);
    EXPECT_GT(warm.iterations, 0);
    EXPECT_LE(done.iterations, 1);
    EXPECT_LE(rel_diff(done.x, cold.x), 1e-9);
}

// b = 0: x = 0 at once, as the C lsqr's immediate stop.
TEST(DistributedLsqr, ZeroRightHandSide) {
    SparseMatrix A = vexo_test::random_sparse(40, 20, 0.1, 3);
    Matrix z = Matrix::zeros(40, 1);
    int r0, r1;
    my_rows(A.m, Split::even, r0, r1);
    DistributedProblem P(vexo_test::row_block(A, r0, r1), rows_of(z, r0, r1));
    DistributedLsqrResult res = P.lsqr();
    EXPECT_EQ(res.istop, 0);
    EXPECT_EQ(res.iterations, 0);
    EXPECT_EQ(res.rNorm, 0.0);
    EXPECT_EQ(res.petscReasonName, "CONVERGED_ATOL");
    EXPECT_STREQ(res.reason, "The exact solution is x = x0");
    for (int j = 0; j < res.x.m; j++) EXPECT_EQ(res.x.data[j], 0.0);
}

// A NaN or infinity in b or A is never reported as converged: no iteration,
// istop 7 as SparseMatrix::lsqr, PETSc's NANORINF, NaN norms and a NaN x on
// every rank.
TEST(DistributedLsqr, NonFiniteInputIsNotConverged) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* name;
        int row;  // of b, or -1 for an entry of A
        double value;
    } cases[] = {{"NaN in b", 7, nan}, {"inf in b", 7, inf}, {"-inf in b", 0, -inf}, {"NaN in A", -1, nan}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix A = vexo_test::random_sparse(40, 20, 0.2, 5);
        Matrix b = Matrix::zeros(40, 1);
        b.setAll(1.0);
        if (c.row >= 0)
            b.data[c.row] = c.value;
        else
            A.values[A.col_start[3]] = c.value;
        int r0, r1;
        my_rows(A.m, Split::even, r0, r1);
        DistributedProblem P(vexo_test::row_block(A, r0, r1), rows_of(b, r0, r1));
        DistributedLsqrResult res = P.lsqr();
        EXPECT_EQ(res.petscReasonName, "DIVERGED_NANORINF");
        EXPECT_EQ(res.istop, 7);
        EXPECT_EQ(res.iterations, 0);
        EXPECT_TRUE(std::isnan(res.rNorm));
        for (int j = 0; j < res.x.m; j++) EXPECT_TRUE(std::isnan(res.x.data[j])) << "x[" << j << "]";
    }
}

// The callback runs on rank 0 only, once per iteration, and sees the final
// estimates last; the limit stops the run with PETSc's DIVERGED_ITS.
TEST(DistributedLsqr, CallbackAndIterationLimit) {
    vexo_test::SmoothingBlock G = vexo_test::smoothing_block(12, 2.0, 0, 12);
    int r0, r1;
    my_rows(G.A.m, Split::even, r0, r1);
    DistributedProblem P(vexo_test::row_block(G.A, r0, r1), rows_of(G.b, r0, r1));
    std::vector<vexo::LsqrProgress> seen;
    DistributedLsqrOptions opt;
    opt.atol = opt.btol = 1e-14;
    opt.iterationLimit = 4;
    opt.callback = [&](vexo::LsqrProgress const& p) {
        seen.push_back(p);
        return true;
    };
    DistributedLsqrResult res = P.lsqr(opt);
    EXPECT_EQ(res.istop, 7);
    EXPECT_STREQ(res.reason, "The iteration limit has been reached");
    EXPECT_EQ(res.iterations, 4);
    EXPECT_EQ(res.petscReasonName, "DIVERGED_ITS");
    EXPECT_LT(res.petscReason, 0);
    if (rank_() == 0) {
        ASSERT_EQ(seen.size(), 4u);
        for (int k = 0; k < 4; k++) EXPECT_EQ(seen[k].iteration, k + 1);
        for (int k = 0; k < 3; k++) EXPECT_EQ(seen[k].istop, 0);
        EXPECT_EQ(seen.back().istop, 7);
        EXPECT_EQ(seen.back().rNorm, res.rNorm);
        EXPECT_EQ(seen.back().atrNorm, res.atrNorm);
        EXPECT_EQ(seen.back().xNorm, res.xNorm);
        EXPECT_TRUE(std::isnan(seen.back().aCond));
        EXPECT_LT(seen.back().rNorm, seen.front().rNorm);
    } else {
        EXPECT_TRUE(seen.empty());
    }
}

// Returning false on rank 0 stops every rank at that iteration with istop 8;
// at the iteration where the run ends anyway, the run's own code stays.
// Every rank then goes on to the next collective call.
TEST(DistributedLsqr, CallbackStopsEveryRankAtTheSameIteration) {
    vexo_test::SmoothingBlock G = vexo_test::smoothing_block(12, 2.0, 0, 12);
    int r0, r1;
    my_rows(G.A.m, Split::even, r0, r1);
    DistributedProblem P(vexo_test::row_block(G.A, r0, r1), rows_of(G.b, r0, r1));
    DistributedLsqrOptions opt;
    opt.atol = opt.btol = 1e-14;
    // Ranks but 0 give a callback that would stop at once: it is not called.
    opt.callback = [](vexo::LsqrProgress const& p) { return rank_() != 0 || p.iteration < 3; };
    DistributedLsqrResult res = P.lsqr(opt);
    EXPECT_EQ(res.istop, 8);
    EXPECT_STREQ(res.reason, "The run was stopped by the caller");
    EXPECT_EQ(res.iterations, 3);
    EXPECT_EQ(res.petscReasonName, "CONVERGED_ITS");
    opt.iterationLimit = 3;
    DistributedLsqrResult atLimit = P.lsqr(opt);
    EXPECT_EQ(atLimit.istop, 7);
    EXPECT_EQ(atLimit.iterations, 3);
    Matrix x = P.gather(res.x, -1);
    EXPECT_EQ(x.m, G.A.n);
}

// An exception from rank 0's callback ends the run at that iteration on
// every rank, and every rank throws the same distributed_callback_error;
// rank 0 keeps the callback's own exception.
TEST(DistributedLsqr, CallbackExceptionThrowsOnEveryRank) {
    vexo_test::SmoothingBlock G = vexo_test::smoothing_block(12, 2.0, 0, 12);
    int r0, r1;
    my_rows(G.A.m, Split::even, r0, r1);
    DistributedProblem P(vexo_test::row_block(G.A, r0, r1), rows_of(G.b, r0, r1));
    DistributedLsqrOptions opt;
    opt.atol = opt.btol = 1e-14;
    opt.callback = [](vexo::LsqrProgress const& p) {
        if (p.iteration == 2) throw std::domain_error("enough");
        return true;
    };
    std::string what;
    long at = 0;
    std::exception_ptr original;
    try {
        P.lsqr(opt);
    } catch (vexo::distributed_callback_error const& e) {
        what = e.what();
        at = e.iteration();
        original = e.original();
    }
    EXPECT_EQ(what, "vexo::DistributedProblem::lsqr: the callback threw at iteration 2: enough");
    EXPECT_EQ(at, 2);
    if (rank_() == 0) {
        ASSERT_TRUE(original != nullptr);
        EXPECT_THROW(std::rethrow_exception(original), std::domain_error);
    } else {
        EXPECT_TRUE(original == nullptr);
    }
    // Nobody is left inside the solve.
    Matrix x = P.gather(Matrix::zeros(P.colEnd() - P.colBegin(), 1), -1);
    EXPECT_EQ(x.m, G.A.n);
}

// The run stops at the first iteration where a rule holds, with atol and
// btol each in its own place: ||r|| <= btol ||b|| + atol ||A|| ||x|| (1) on a
// consistent problem, ||A^T r|| <= atol ||A|| ||r|| (2) on an inconsistent
// one, with tolerances far apart so that trading them moves the stop.
TEST(DistributedLsqr, StopsAtTheFirstIterationARuleHolds) {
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
        int r0, r1;
        my_rows(A.m, Split::even, r0, r1);
        DistributedProblem P(vexo_test::row_block(A, r0, r1), rows_of(*c.b, r0, r1));
        std::vector<vexo::LsqrProgress> seen;
        DistributedLsqrOptions opt;
        opt.atol = c.atol;
        opt.btol = c.btol;
        opt.callback = [&](vexo::LsqrProgress const& p) {
            seen.push_back(p);
            return true;
        };
        DistributedLsqrResult res = P.lsqr(opt);
        EXPECT_EQ(res.istop, c.istop);
        if (rank_() != 0) continue;
        double bnorm = 0.0;
        for (int i = 0; i < c.b->m; i++) bnorm += c.b->data[i] * c.b->data[i];
        bnorm = std::sqrt(bnorm);
        // The first iteration meeting rule 1 or 2 with these tolerances.
        long first = 0;
        for (vexo::LsqrProgress const& p : seen) {
            const bool r1ok = p.rNorm / bnorm <= (p.aNorm * c.atol * p.xNorm) / bnorm + c.btol;
            const bool r2ok = p.atrNorm / (p.rNorm * p.aNorm) <= c.atol;
            if (r1ok || r2ok) {
                first = p.iteration;
                break;
            }
        }
        EXPECT_GT(first, 1);
        EXPECT_EQ(res.iterations, first);
    }
}

// One rank's faulty piece: every rank throws, each naming the faulty rank.
TEST(DistributedLsqr, MismatchedPiecesFailOnEveryRank) {
    const int size = size_(), rank = rank_(), bad = size - 1;
    SparseMatrix A = vexo_test::random_sparse(24, 10, 0.2, 5);
    Matrix b = vexo_test::random_matrix(24, 1, 6);
    int r0, r1;
    my_rows(A.m, Split::even, r0, r1);
    struct Fault {
        const char* name;
        const char* text;  // expected in the message
    };
    for (Fault f :
         {Fault{"b one short", "rank"}, Fault{"other column count", "disagree on the global column count"},
          Fault{"row index out of the block", "rank"}, Fault{"bad column share", "column shares"}}) {
        SCOPED_TRACE(f.name);
        if (size == 1 && std::string(f.name) == "other column count") continue;
        SparseMatrix blk = vexo_test::row_block(A, r0, r1);
        Matrix bb = rows_of(b, r0, r1);
        int cols = -1;
        const std::string which = f.name;
        if (which == "bad column share") cols = rank == 0 ? 11 : 0;
        if (rank == bad) {
            if (which == "b one short") bb = Matrix(r1 - r0 - 1, 1);
            if (which == "other column count")
                blk = vexo_test::row_block(vexo_test::random_sparse(24, 11, 0.2, 5), r0, r1);
            if (which == "row index out of the block" && blk.nnz > 0) blk.row_index[0] = blk.m;
        }
        std::string msg;
        try {
            DistributedProblem P(blk, bb, MPI_COMM_WORLD, cols);
        } catch (vexo::distributed_mismatch const& e) {
            msg = e.what();
        }
        EXPECT_NE(msg.find(f.text), std::string::npos) << msg;
        if (std::string(f.text) == "rank") {
            EXPECT_NE(msg.find("rank " + std::to_string(bad) + ":"), std::string::npos) << msg;
        }
    }
    // A starting x of the wrong length, on one rank.
    DistributedProblem P(vexo_test::row_block(A, r0, r1), rows_of(b, r0, r1));
    DistributedLsqrOptions opt;
    opt.x0 = Matrix(P.colEnd() - P.colBegin() + (rank == bad ? 1 : 0), 1);
    for (int j = 0; j < opt.x0.m; j++) opt.x0.data[j] = 0.0;
    EXPECT_THROW(P.lsqr(opt), vexo::distributed_mismatch);
    // A starting x everywhere but on one rank.
    if (size > 1) {
        opt.x0 = rank == bad ? Matrix() : Matrix::zeros(P.colEnd() - P.colBegin(), 1);
        EXPECT_THROW(P.lsqr(opt), vexo::distributed_mismatch);
    }
}

// A bad or differing setting on one rank: every rank throws the same
// distributed_mismatch naming the rank, the field and the values, and all of
// them reach the next collective call.  The same for gather()'s root.
TEST(DistributedLsqr, BadOrDifferingSettingsFailOnEveryRank) {
    const int size = size_(), rank = rank_(), last = size - 1;
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    SparseMatrix A = vexo_test::random_sparse(24, 10, 0.2, 5);
    Matrix b = vexo_test::random_matrix(24, 1, 6);
    int r0, r1;
    my_rows(A.m, Split::even, r0, r1);
    DistributedProblem P(vexo_test::row_block(A, r0, r1), rows_of(b, r0, r1));
    struct Fault {
        const char* name;
        int where;     // the rank at fault; -1: every rank
        bool differs;  // a valid value other than rank 0's: needs two ranks
        double atol, btol;
        long limit;
        const char* text;
    } faults[] = {
        {"NaN atol on the last rank", last, false, nan, 1e-9, 0, "atol = nan (must be finite and >= 0)"},
        {"infinite btol on the last rank", last, false, 1e-9, inf, 0, "btol = inf (must be finite and >= 0)"},
        {"negative atol on rank 0", 0, false, -1.0, 1e-9, 0, "rank 0: atol = -1 (must be finite and >= 0)"},
        {"-0 btol everywhere is fine", -1, false, 1e-9, -0.0, 0, ""},
        {"atol differs", last, true, 1e-6, 1e-9, 0,
         "atol = 9.9999999999999995e-07, rank 0's is 1.0000000000000001e-09"},
        {"iteration limit differs", last, true, 1e-9, 1e-9, 5, "iterationLimit = 5, rank 0's is 0"},
    };
    for (Fault const& f : faults) {
        SCOPED_TRACE(f.name);
        if (f.differs && size == 1) continue;
        DistributedLsqrOptions opt;
        if (rank == f.where || f.where < 0) {
            opt.atol = f.atol;
            opt.btol = f.btol;
            opt.iterationLimit = f.limit;
        }
        std::string msg;
        try {
            P.lsqr(opt);
        } catch (vexo::distributed_mismatch const& e) {
            msg = e.what();
        }
        // The same text everywhere (its length, compared across ranks).
        int len = (int)msg.size(), lo = 0, hi = 0;
        MPI_Allreduce(&len, &lo, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        MPI_Allreduce(&len, &hi, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        EXPECT_EQ(lo, hi);
        if (*f.text == 0) {
            EXPECT_EQ(msg, "");
            continue;
        }
        EXPECT_NE(msg.find("rank " + std::to_string(f.where) + ": "), std::string::npos) << msg;
        EXPECT_NE(msg.find(f.text), std::string::npos) << msg;
    }
    // gather() to roots that differ between ranks, or past the size.
    const Matrix mine = Matrix::zeros(P.colEnd() - P.colBegin(), 1);
    for (int root : {rank == last ? -1 : 0, rank == last ? size : 0}) {
        SCOPED_TRACE(root);
        if (size == 1 && root == -1) continue;
        std::string msg;
        try {
            P.gather(mine, root);
        } catch (vexo::distributed_mismatch const& e) {
            msg = e.what();
        }
        EXPECT_NE(msg, "");
    }
    Matrix x = P.gather(mine, -2);
    EXPECT_EQ(x.m, A.n);
}

// Failures seen on a rank other than 0, prefixed with the rank.
class RankFailures : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(::testing::TestPartResult const& r) override {
        if (r.failed())
            std::fprintf(stderr, "[rank %d] %s:%d: %s\n", rank_(), r.file_name() ? r.file_name() : "?",
                         r.line_number(), r.message());
    }
};

int main(int argc, char** argv) {
    // MPI started by the caller: the component initialises only PETSc, which
    // then ends inside MPI_Finalize below.
    MPI_Init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (rank_() != 0) {
        // Only rank 0 prints the progress; the others report failures alone.
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new RankFailures);
    }
    int failed = RUN_ALL_TESTS();
    int any = 0;
    MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (rank_() != 0 && failed) std::fprintf(stderr, "rank %d: tests failed\n", rank_());
    MPI_Finalize();
    return any;
}
