// The LSQR runner for SparseMatrix.
//
// Without a log, the run is clsqr1's lsqr with the products written out (A v
// on a copy of A by rows, A^T u on the compressed columns) and the vector
// passes folded into them, so that each step streams A once per product and
// the long vectors once.  Every element sees the
// operations of the C solver in the same order, so x, the standard errors and
// every norm keep their bits; the tests hold the two paths to that.  With a
// log the C solver itself runs, for its report.
#include "sparse_lsqr.h"

#include "finite.h"
#include "lsqr_step.h"
#include "scratch.h"
#include "storage.h"
#include "threads.h"

#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <new>
#include <thread>

namespace vexo {
namespace detail {

namespace {

// ---------------------------------------------------------------------------
// The two products of a step, with the step's vector passes folded in
// ---------------------------------------------------------------------------
// A u = A v - alpha u pass on the columns scatters into u, whose rows are
// final only at the end, so u's in-order sum of squares would need a pass of
// its own, and so would its scaling.  On a copy of A by rows each u[i] is
// made whole in one visit, in index order: the owed scaling first, then its
// terms in column and storage order (the copy keeps that order), then its
// square into the sum.  A^T u runs on the columns, which come in index order,
// so the last step's update of x, w and e rides along with it.

// A by rows: row i's entries are Rp[i] .. Rp[i+1]-1, in (column, storage)
// order of A, with their columns in Rj and values in Rx.
struct RowCopy {
    const int* Rp;
    const int* Rj;
    const double* Rx;
};

// Doubles the copy takes (Rx, then Rj and Rp as ints) for m rows and nnz
// entries.
std::size_t row_copy_doubles(long m, long nnz) {
    const auto M = static_cast<std::size_t>(m), Z = static_cast<std::size_t>(nnz);
    return Z + (Z + M + 2) / 2;
}

// Doubles of the fused run's vectors (u, v, w, e).
std::size_t fused_doubles(long m, long n) {
    return static_cast<std::size_t>(m) + 3 * static_cast<std::size_t>(n);
}

std::atomic<bool> g_row_copy{true}, g_row_copy_always{false};

// Whether the copy pays: when the k-th rows of neighbouring columns mostly
// lie close together (grids, bands, meshes numbered in order), the copy is
// made in a few sequential streams and its rows read in order.  On scattered
// rows its making writes at random, several steps' worth, and the products
// on it gain little.
bool rows_advance_together(SparseMatrix const& A) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    constexpr int kNear = 64;
    long near = 0, total = 0;
    for (int j = 1; j < n; j++) {
        const int a = Ap[j - 1], b = Ap[j], c = std::min(b - a, Ap[j + 1] - b);
        for (int k = 0; k < c; k++) near += std::abs(Ai[b + k] - Ai[a + k]) <= kNear;
        total += c;
    }
    return 2 * near >= total;
}

// The copy of A into the row_copy_doubles at w.  A stable counting sort by
// row, so each row's entries keep A's column and storage order whatever the
// order of rows within a column.
RowCopy make_row_copy(SparseMatrix const& A, double* w) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const long nnz = Ap[n];
    double* Rx = w;
    int* Rj = reinterpret_cast<int*>(w + nnz);
    int* Rp = Rj + nnz;
    std::fill(Rp, Rp + m + 1, 0);
    for (long p = Ap[0]; p < nnz; p++) Rp[Ai[p] + 1]++;
    for (int i = 0; i < m; i++) Rp[i + 1] += Rp[i];
    // Rp[i] walks row i's slots and ends at row i+1's start.
    // Scattered rows make this loop wait on its random writes: the slots a
    // few entries ahead are asked for early (their counters further ahead).
    constexpr long kAhead = 16;
    for (int j = 0; j < n; j++)
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
            if (p + 2 * kAhead < nnz) __builtin_prefetch(Rp + Ai[p + 2 * kAhead], 1);
            if (p + kAhead < nnz) {
                const int a = Rp[Ai[p + kAhead]];
                __builtin_prefetch(Rj + a, 1);
                __builtin_prefetch(Rx + a, 1);
            }
            const int q = Rp[Ai[p]]++;
            Rj[q] = j;
            Rx[q] = Ax[p];
        }
    for (int i = m; i > 0; i--) Rp[i] = Rp[i - 1];
    Rp[0] = 0;
    return RowCopy{Rp, Rj, Rx};
}

// What w holds: itself, or its last update is owed (w = v - w t2), or it is
// v (v scaled, when that is owed).
enum WState { kWStored, kWUpdate, kWFromV };

// The scalings a pass owes: u's 1/beta, v's 1/alpha, w's last update.
struct Owed {
    double us = 1.0, vs = 1.0, t2 = 0.0;
    bool u = false, v = false;
    WState w = kWStored;
};

// Threads: each pass below splits its rows or columns across the library's
// threads (threads.h) when A is large; every element keeps its operations.
// The in-order sums of squares, which fix the bits, are serial: one thread
// takes them chunk after chunk as the chunks are done, beside the others'
// products instead of after them all.  The kernels take Sum = false for the
// split chunks.

// Products with this many stored entries and more are split.
constexpr double kThreadedEntries = double(1 << 17);

bool split(SparseMatrix const& A) {
    return worth_threads(static_cast<double>(A.col_start[A.n]), kThreadedEntries);
}

constexpr long kMaxChunks = 512;

// f(lo, hi) over [0, count) in chunks on the library's threads, and sum(lo,
// hi) over the same chunks in order, each as soon as it is done.  Chunks are
// claimed in order from one counter; the thread taking the sums claims and
// makes the next one itself whenever its turn comes before anyone has taken
// it, so it waits only on chunks that a running thread is making, whatever
// threads the pool lends (none, under another caller's load).
template <class F, class S>
void split_and_sum(long count, F const& f, S const& sum) {
    if (count <= 0) return;
    const long t = num_threads();
    long chunks = std::min(kMaxChunks, small_blocks() ? count : 8 * t);
    const long per = (count + chunks - 1) / chunks;
    chunks = (count + per - 1) / per;
    std::atomic<long> next{0};
    std::atomic<int> done[kMaxChunks];
    for (long c = 0; c < chunks; c++) done[c].store(0, std::memory_order_relaxed);
    auto make = [&](long c) {
        f(c * per, std::min(count, c * per + per));
        done[c].store(1, std::memory_order_release);
    };
    parallel_for(0, t, 1, [&](long lo, long hi) {
        for (long k = lo; k < hi; k++) {
            if (k > 0) {
                for (long c; (c = next.fetch_add(1, std::memory_order_acq_rel)) < chunks;) make(c);
                continue;
            }
            for (long c = 0; c < chunks; c++) {
                while (next.load(std::memory_order_acquire) <= c) {
                    const long d = next.fetch_add(1, std::memory_order_acq_rel);
                    if (d < chunks) make(d);
                }
                while (done[c].load(std::memory_order_acquire) == 0) std::this_thread::yield();
                sum(c * per, std::min(count, c * per + per));
            }
        }
    });
}

// The start's r0 = b - A x0 on the copy, as the C solver forms it: u[i] =
// -b[i], += x0[j] A(i,j) term by term, then negated, for rows [r0, r1).
// Returns the sum of the squares in index order (Sum).
template <bool Sum>
double rows_start(RowCopy const& R, long r0, long r1, const double* b, const double* x0, double* u) {
    const int *Rp = R.Rp, *Rj = R.Rj;
    const double* Rx = R.Rx;
    double uu = 0.0;
    for (long i = r0; i < r1; i++) {
        double ui = -b[i];
        for (int p = Rp[i], end = Rp[i + 1]; p < end; p++) ui += x0[Rj[p]] * Rx[p];
        ui = -ui;
        u[i] = ui;
        if (Sum) uu += ui * ui;
    }
    return uu;
}

// The start's v = 0 + A^T (u us) (v cleared, then each column's sum added)
// for columns [j0, j1); returns its sum of squares in index order (Sum).
template <bool Sum>
double columns_start(SparseMatrix const& A, long j0, long j1, double us, const double* u, double* v) {
    const int *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    double ss = 0.0;
    for (long j = j0; j < j1; j++) {
        double s = 0.0;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) s += Ax[p] * (u[Ai[p]] * us);
        const double vj = 0.0 + s;
        v[j] = vj;
        if (Sum) ss += vj * vj;
    }
    return ss;
}

// Rows [r0, r1) of u = A (v vs) - alpha (u us) on the copy: each u[i] is
// (u[i] us) (-alpha), or u[i] (-alpha) with nothing owed, then += (v[j] vs)
// A(i,j) term by term.  Returns the sum of the new rows' squares in index
// order, from 0 (Sum).
template <bool Sum, bool UsOwed, bool VsOwed>
double rows_u(RowCopy const& R, long r0, long r1, double us, double na, double vs, double* u,
              const double* v) {
    const int *Rp = R.Rp, *Rj = R.Rj;
    const double* Rx = R.Rx;
    double uu = 0.0;
    for (long i = r0; i < r1; i++) {
        double ui = UsOwed ? (u[i] * us) * na : u[i] * na;
        for (int p = Rp[i], end = Rp[i + 1]; p < end; p++) {
            const double vj = VsOwed ? v[Rj[p]] * vs : v[Rj[p]];
            ui += vj * Rx[p];
        }
        u[i] = ui;
        if (Sum) uu += ui * ui;
    }
    return uu;
}

template <bool Sum>
double rows_u(RowCopy const& R, long r0, long r1, Owed const& o, double alpha, double* u, const double* v) {
    const double na = -alpha;
    if (o.u)
        return o.v ? rows_u<Sum, true, true>(R, r0, r1, o.us, na, o.vs, u, v)
                   : rows_u<Sum, true, false>(R, r0, r1, o.us, na, o.vs, u, v);
    return o.v ? rows_u<Sum, false, true>(R, r0, r1, o.us, na, o.vs, u, v)
               : rows_u<Sum, false, false>(R, r0, r1, o.us, na, o.vs, u, v);
}

// The same on A's columns, without the copy: the scaling, the scatter, then
// the sum of squares, each a pass of its own.
double columns_u(SparseMatrix const& A, Owed const& o, double alpha, double* u, const double* v) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const double na = -alpha;
    if (o.u)
        for (int i = 0; i < m; i++) u[i] = (u[i] * o.us) * na;
    else
        for (int i = 0; i < m; i++) u[i] = u[i] * na;
    for (int j = 0; j < n; j++) {
        const double vj = o.v ? v[j] * o.vs : v[j];
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) u[Ai[p]] += vj * Ax[p];
    }
    double uu = 0.0;
    for (int i = 0; i < m; i++) uu += u[i] * u[i];
    return uu;
}

// Step 5's update at index j with the owed w: w = v - w t2 first when owed
// (v the scaled v[j]), then x += t1 w, e += (t3 w)^2 (e may be null) and
// (t3 w)^2 into dd.
struct Update {
    double t1, t2, t3;
    double* w;
    double* x;
    double* e;
};

template <bool Sum, WState W>
inline void update_at(Update const& U, long j, double vj, double& dd) {
    const double wj = W == kWUpdate ? vj - U.w[j] * U.t2 : W == kWFromV ? vj : U.w[j], d = U.t3 * wj;
    U.x[j] = U.t1 * wj + U.x[j];
    if (U.e) U.e[j] = d * d + U.e[j];
    if (Sum) dd = d * d + dd;
    U.w[j] = wj;
}

// Columns [j0, j1) of v = A^T (u us) - beta (v vs), each column summed from
// 0.0 and added to (v[j] vs) (-beta), with the update at j made on the way
// (before v[j] changes).  Product false: no product (beta = 0), v[j] = v[j]
// vs stored instead.  Returns the new v's sum of squares in index order from
// 0; the update's squares go into *dd (Sum).
template <bool Sum, bool Product, bool VsOwed, WState W>
double columns_v(SparseMatrix const& A, long j0, long j1, double us, double nb, double vs, const double* u,
                 double* v, Update const& U, double* dd) {
    const int *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    double ss = 0.0, d2 = Sum ? *dd : 0.0;
    for (long j = j0; j < j1; j++) {
        const double vj = VsOwed ? v[j] * vs : v[j];
        update_at<Sum, W>(U, j, vj, d2);
        if (Product) {
            double s = 0.0;
            for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) s += Ax[p] * (u[Ai[p]] * us);
            const double vn = vj * nb + s;
            v[j] = vn;
            if (Sum) ss += vn * vn;
        } else if (VsOwed) {
            v[j] = vj;
        }
    }
    if (Sum) *dd = d2;
    return ss;
}

template <bool Sum, bool Product, bool VsOwed>
double columns_v(SparseMatrix const& A, long j0, long j1, Owed const& o, double us, double nb,
                 const double* u, double* v, Update const& U, double* dd) {
    switch (o.w) {
        case kWUpdate: return columns_v<Sum, Product, VsOwed, kWUpdate>(A, j0, j1, us, nb, o.vs, u, v, U, dd);
        case kWFromV: return columns_v<Sum, Product, VsOwed, kWFromV>(A, j0, j1, us, nb, o.vs, u, v, U, dd);
        default: return columns_v<Sum, Product, VsOwed, kWStored>(A, j0, j1, us, nb, o.vs, u, v, U, dd);
    }
}

template <bool Sum, bool Product>
double columns_v(SparseMatrix const& A, long j0, long j1, Owed const& o, double us, double beta,
                 const double* u, double* v, Update const& U, double* dd) {
    const double nb = -beta;
    return o.v ? columns_v<Sum, Product, true>(A, j0, j1, o, us, nb, u, v, U, dd)
               : columns_v<Sum, Product, false>(A, j0, j1, o, us, nb, u, v, U, dd);
}

// The passes over the whole of u or v, split across threads when A is
// large, the sums then taken in index order after the split.

double start_u(SparseMatrix const& A, RowCopy const& R, const double* b, const double* x0, double* u) {
    const long m = A.m;
    if (!split(A)) return rows_start<true>(R, 0, m, b, x0, u);
    double uu = 0.0;
    split_and_sum(
        m, [&](long lo, long hi) { rows_start<false>(R, lo, hi, b, x0, u); },
        [&](long lo, long hi) {
            for (long i = lo; i < hi; i++) uu += u[i] * u[i];
        });
    return uu;
}

double start_v(SparseMatrix const& A, double us, const double* u, double* v) {
    const long n = A.n;
    if (!split(A)) return columns_start<true>(A, 0, n, us, u, v);
    double ss = 0.0;
    split_and_sum(
        n, [&](long lo, long hi) { columns_start<false>(A, lo, hi, us, u, v); },
        [&](long lo, long hi) {
            for (long j = lo; j < hi; j++) ss += v[j] * v[j];
        });
    return ss;
}

double next_u(SparseMatrix const& A, RowCopy const& R, Owed const& o, double alpha, double* u,
              const double* v) {
    const long m = A.m;
    if (!split(A)) return rows_u<true>(R, 0, m, o, alpha, u, v);
    double uu = 0.0;
    split_and_sum(
        m, [&](long lo, long hi) { rows_u<false>(R, lo, hi, o, alpha, u, v); },
        [&](long lo, long hi) {
            for (long i = lo; i < hi; i++) uu += u[i] * u[i];
        });
    return uu;
}

// The update's (t3 w)^2 are added into *dd and, with the product, v's
// squares summed, in index order, from what the chunks wrote.
template <bool Product>
double next_v(SparseMatrix const& A, Owed const& o, double us, double beta, const double* u, double* v,
              Update const& U, double* dd) {
    const long n = A.n;
    if (!split(A)) return columns_v<true, Product>(A, 0, n, o, us, beta, u, v, U, dd);
    double ss = 0.0, d2 = *dd;
    const double t3 = U.t3, *w = U.w;
    split_and_sum(
        n, [&](long lo, long hi) { columns_v<false, Product>(A, lo, hi, o, us, beta, u, v, U, nullptr); },
        [&](long lo, long hi) {
            for (long j = lo; j < hi; j++) {
                const double d = t3 * w[j];
                d2 = d * d + d2;
                if (Product) ss += v[j] * v[j];
            }
        });
    *dd = d2;
    return ss;
}

// True when no element is zero (of either sign).
bool nonzero(const double* u, long m) {
    bool zero = false;
    for (long i = 0; i < m; i++) zero |= u[i] == 0.0;
    return !zero;
}

// ---------------------------------------------------------------------------
// The recurrence: clsqr1's lsqr, step for step, on the records' vectors
// ---------------------------------------------------------------------------

// The start's product: clsqr1's, except that u = -b - A x0 with x0 = 0
// skips the product when it changes nothing.  Adding 0 A(i,j) (a zero of A's
// sign) leaves every u[i] but a zero as it is when A is finite.
struct StartProduct {
    SparseMatrix const* A;
    bool from_zero;  // x0 = 0
    static void call(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
        StartProduct const& c = *static_cast<StartProduct const*>(context);
        SparseMatrix const& A = *c.A;
        if (mode == 0 && c.from_zero && nonzero(y->data, y->count) &&
            all_finite(A.values, static_cast<std::size_t>(A.col_start[A.n])))
            return;
        A.lsqr_vec_prod_add(mode, x->data, y->data);
    }
};

// clsqr1's lsqr_hooked on the records' vectors, step for step with its
// helpers, the vector passes folded into the products.  rows: null, or
// row_copy_doubles for the copy by rows, made when the iterations start.
// x0: null (start from 0) or the start, apart from out->x, which receives
// the correction.  keep_e: whether the standard errors are wanted.
//
// The C solver's step i is A v_i, beta_{i+1}, A^T u_{i+1}, alpha_{i+1}, the
// rotations, then x += t1 w_i and w_{i+1} = v_{i+1} - t2 w_i.  Here the
// rotations' part that needs beta alone comes before A^T u, whose column
// loop makes x's and e's update of step i, and the w update moves to the
// next step's column loop, where w_i is read anyway.  So x and e are step
// i's when its tests run, with no pass of their own.
void lsqr_fused(SparseMatrix const& A, LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, double* rows,
                DOUBLE_VECTOR* x0, bool keep_e, lsqr_hook hook, void* hook_context) {
    LsqrState s;
    lsqr_begin(in, out, wrk, &s);
    double *u = in->b->data, *v = wrk->v->data;
    RowCopy R{};
    Owed o;
    if (rows) {
        // lsqr_start's u_1 and v_1 in two passes, their scalings owed.  v is
        // clear: it stands for x0 = 0.
        R = make_row_copy(A, rows);
        const double beta = std::sqrt(start_u(A, R, u, x0 ? x0->data : v, u));
        double alpha = 0.0;
        if (beta > 0.0) {
            o.us = 1.0 / beta;
            o.u = true;
            alpha = std::sqrt(start_v(A, o.us, u, v));
            if (alpha > 0.0) {
                o.vs = 1.0 / alpha;
                o.v = true;
                o.w = kWFromV;
            }
        }
        if (lsqr_start_scalars(&s, beta, alpha, out)) return;
    } else {
        StartProduct start{&A, x0 == nullptr};
        if (lsqr_start(&s, x0 ? x0 : out->x, in->b, wrk, StartProduct::call, &start, out)) return;
    }
    for (;;) {
        out->iter++;
        const double uu = rows ? next_u(A, R, o, s.alpha, u, v) : columns_u(A, o, s.alpha, u, v);
        o.u = false;
        const double beta = std::sqrt(uu);
        lsqr_rotate_beta(&s, beta);
        const Update U{s.t1, o.t2, s.t3, wrk->w->data, out->x->data, keep_e ? out->e->data : nullptr};
        double alpha = s.alpha;
        if (beta > 0.0) {
            const double us = 1.0 / beta;
            alpha = std::sqrt(next_v<true>(A, o, us, beta, u, v, U, &s.ddnorm));
            o.us = us;
            o.u = true;
            o.v = alpha > 0.0;
            if (o.v) o.vs = 1.0 / alpha;
        } else {
            // The Krylov space is exhausted: u, v and alpha stay.
            next_v<false>(A, o, 1.0, 0.0, u, v, U, &s.ddnorm);
            o.v = false;
        }
        lsqr_rotate_alpha(&s, alpha, out);
        o.t2 = s.t2;
        o.w = kWUpdate;
        out->istop = lsqr_test(&s, in, out, nullptr);
        if (hook && hook(hook_context, out) && out->istop == 0) out->istop = 8;
        if (out->istop != 0) break;
    }
    if (keep_e) lsqr_std_errors(&s, in->rows, in->cols, out);
}

}  // namespace

LsqrSettings lsqr_fixed_settings(long m, long n) {
    return LsqrSettings{0.0, 1e-9, 1e-9, 1e5, 4 * (m + n) + 200, nullptr};
}

namespace {

// The settings into a record for an m x n problem.
void set_problem(LSQR_IN* in, long m, long n, LsqrSettings const& s) {
    in->rows = m;
    in->cols = n;
    in->damp = s.damp;
    in->atol = s.atol;
    in->btol = s.btol;
    in->condlim = s.condlim;
    in->iterlim = s.iterlim;
    in->log = s.log;
}

// The doubles of one fused run: the thread's kept block while they are few
// and no run of this thread holds it (a callback may start another), else a
// block for the run, advised for huge pages when large (its first writes
// would otherwise fault it in 4 KiB at a time, a good part of a short run).
// Throws std::bad_alloc.
thread_local ScratchBlock t_kept;
thread_local bool t_kept_lent = false;

class FusedVectors {
public:
    FusedVectors() = default;
    FusedVectors(FusedVectors const&) = delete;
    FusedVectors& operator=(FusedVectors const&) = delete;
    ~FusedVectors() {
        if (lent_) t_kept_lent = false;
        if (fresh_) release_elements(fresh_, huge_);
    }
    double* get(std::size_t need) {
        if (!t_kept_lent && need <= kKeptDoubles) {
            double* p = t_kept.get(need);
            lent_ = t_kept_lent = true;
            return p;
        }
        if (fresh_) release_elements(fresh_, huge_);
        fresh_ = nullptr;
        fresh_ = allocate_elements(need, huge_);
        return fresh_;
    }

private:
    double* fresh_ = nullptr;
    bool huge_ = false;
    bool lent_ = false;
};

// The fused recurrence on u (a copy of b), v and w, writing x (the
// correction, with a start) and the standard errors in place.  The copy of A
// by rows goes in the same block; when that block cannot be had, the run
// goes on A's columns alone.
void run_fused(SparseMatrix const& A, LSQR_IN* in, const double* b, double* x, double* se, const double* x0,
               LSQR_OUT* o, lsqr_hook hook, void* hook_context) {
    const long m = in->rows, n = in->cols;
    const auto M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(n);
    const std::size_t vectors = fused_doubles(m, n);
    std::size_t rows =
        g_row_copy && m > 0 && A.col_start[n] > 0 && (g_row_copy_always || rows_advance_together(A))
            ? row_copy_doubles(m, A.col_start[n])
            : 0;
    FusedVectors block;
    double* u;
    try {
        u = block.get(vectors + rows);
    } catch (std::bad_alloc const&) {
        if (rows == 0) throw;
        rows = 0;
        u = block.get(vectors);
    }
    DOUBLE_VECTOR ub{m, u}, vv{n, u + M}, wv{n, u + M + N}, xv{n, x}, ev{n, se ? se : u + M + 2 * N};
    // The products only read the start.
    DOUBLE_VECTOR sv{n, const_cast<double*>(x0)};
    in->b = &ub;
    std::copy(b, b + m, u);
    o->x = &xv;
    o->e = &ev;
    LSQR_WRK wrk{&vv, &wv};
    lsqr_fused(A, in, o, &wrk, rows ? u + vectors : nullptr, x0 ? &sv : nullptr, se != nullptr, hook,
               hook_context);
}

}  // namespace

void lsqr_set_row_copy(int mode) {
    g_row_copy = mode != 0;
    g_row_copy_always = mode == 2;
}

void lsqr_prepare(LSQR_IN* in, LSQR_FNC* fnc, long m, long n, LsqrSettings const& s, const double* b) {
    fnc->vec_prod = lsqr_vec_prod;
    set_problem(in, m, n, s);
    std::copy(b, b + m, in->b->data);
    std::fill(in->x->data, in->x->data + n, 0.0);
}

void lsqr_run(SparseMatrix const& A, LsqrSettings const& s, const double* b, double* x, LsqrOutput* out,
              double* se, const double* x0, lsqr_hook hook, void* hook_context) {
    const long m = A.m, n = A.n;
    LSQR_IN in{};
    set_problem(&in, m, n, s);
    LSQR_OUT o{};
    if (!s.log) {
        run_fused(A, &in, b, x, se, x0, &o, hook, hook_context);
        if (x0)
            for (long i = 0; i < n; i++) x[i] = x0[i] + x[i];
        *out = LsqrOutput{o.istop, o.iter, o.a_norm, o.a_cond, o.r_norm, o.atr_norm, o.x_norm};
        return;
    }
    // The fused recurrence writes no log: the C solver does, with the same
    // arithmetic, on records over one block of the call's own: b (m
    // values), then x0, e, v, w and the correction d (n each).  The solver
    // clears its output x before it reads x0, so with a start the two are
    // separate.
    ScratchBlock fresh;
    const auto M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(n);
    double* p = fresh.get(M + 5 * N);
    DOUBLE_VECTOR ub{m, p}, xv{n, p + M}, ev{n, p + M + N}, vv{n, p + M + 2 * N}, wv{n, p + M + 3 * N},
        dv{n, p + M + 4 * N};
    in.b = &ub;
    in.x = &xv;
    std::copy(b, b + m, ub.data);
    if (x0) std::copy(x0, x0 + n, xv.data);
    o.x = x0 ? &dv : &xv;
    o.e = &ev;
    LSQR_WRK wrk{&vv, &wv};
    LSQR_FNC fnc{lsqr_vec_prod};
    // The callback's context is not const, but the products only read A.
    lsqr_hooked(&in, &o, &wrk, &fnc, const_cast<SparseMatrix*>(&A), hook, hook_context);
    if (x0)
        for (long i = 0; i < n; i++) x[i] = x0[i] + dv.data[i];
    else
        std::copy(xv.data, xv.data + n, x);
    if (se) std::copy(ev.data, ev.data + n, se);
    *out = LsqrOutput{o.istop, o.iter, o.a_norm, o.a_cond, o.r_norm, o.atr_norm, o.x_norm};
}

}  // namespace detail
}  // namespace vexo
