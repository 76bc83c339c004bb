// The LSQR runner for SparseMatrix.
//
// Without a log, the run is clsqr1's lsqr with the products written out on
// the compressed columns and the vector passes folded into them, so that the
// long vectors are swept fewer times per iteration.  Every element sees the
// operations of the C solver in the same order, so x, the standard errors and
// every norm keep their bits; the tests hold the two paths to that.  With a
// log the C solver itself runs, for its report.
#include "sparse_lsqr.h"

#include "cpu.h"
#include "finite.h"
#include "lsqr_step.h"
#include "scratch.h"

#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

namespace vexo {
namespace detail {

namespace {

// ---------------------------------------------------------------------------
// Vector passes fused with the products
// ---------------------------------------------------------------------------

// u = A v - alpha u, with the scalings still owed by u and v applied on the
// way: each u[i] = (u[i] us) (-alpha) first (us = 1: none owed), then
// += v[j] A(i,j) in column and storage order, with v[j] = v[j] vs stored as it
// is read when vs_owed.
void bidiag_u(SparseMatrix const& A, double us, bool us_owed, double alpha, double vs, bool vs_owed,
              double* u, double* v) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const double na = -alpha;
    if (us_owed)
        for (int i = 0; i < m; i++) u[i] = (u[i] * us) * na;
    else
        for (int i = 0; i < m; i++) u[i] = u[i] * na;
    for (int j = 0; j < n; j++) {
        double vj = v[j];
        if (vs_owed) v[j] = vj = vj * vs;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) u[Ai[p]] += vj * Ax[p];
    }
}

// v = A^T (u us) - beta v, each column summed from 0.0 and added to
// v[j] (-beta); returns the sum of squares of the new v in index order.
double bidiag_v(SparseMatrix const& A, double us, double beta, const double* u, double* v) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const double nb = -beta;
    double ss = 0.0;
    for (int j = 0; j < n; j++) {
        double s = 0.0;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) s += Ax[p] * (u[Ai[p]] * us);
        const double vj = v[j] * nb + s;
        v[j] = vj;
        ss += vj * vj;
    }
    return ss;
}

// At index k: x += t1 w, e += (t3 w)^2, dd += (t3 w)^2, w = v - t2 w.
inline void update_at(long k, const double* v, double* w, double* x, double* e, double t1, double t2,
                      double t3, double& dd) {
    const double wk = w[k], d = t3 * wk;
    x[k] = t1 * wk + x[k];
    e[k] = d * d + e[k];
    dd = d * d + dd;
    w[k] = v[k] - wk * t2;
}

// The update of x, e and w with the step's t1, t2, t3, adding (t3 w)^2 into
// *ddnorm; interleaved with the sum of squares of u (m values), returned.
// The two sums are independent chains, so each hides the other's latency.
double update_and_norm_u(long m, long n, const double* u, const double* v, double* w, double* x, double* e,
                         double t1, double t2, double t3, double* ddnorm, bool update) {
    double uu = 0.0, dd = *ddnorm;
    long i = 0;
    if (update) {
        const long both = std::min(m, n);
        for (; i < both; i++) {
            uu += u[i] * u[i];
            update_at(i, v, w, x, e, t1, t2, t3, dd);
        }
        for (long k = i; k < n; k++) update_at(k, v, w, x, e, t1, t2, t3, dd);
    }
    for (; i < m; i++) uu += u[i] * u[i];
    *ddnorm = dd;
    return uu;
}

// ---------------------------------------------------------------------------
// The same passes on a row-blocked copy of A
// ---------------------------------------------------------------------------
// A's entries regrouped by blocks of 2^kBlockBits rows, in column and storage
// order inside each block, each held as its value and (column << kBlockBits |
// row within the block).  Each u[i] still receives its terms in column and
// storage order; each column's terms come in block order, which is storage
// order when no column's rows step back to an earlier block.  A block of u
// stays in L1 while its entries are applied, and its rows are final once it
// is done, so the sum of their squares runs beside the next block's entries
// instead of after them all.

constexpr int kBlockBits = 12;

struct RowBlocks {
    long nb;       // blocks, ceil(m / 2^kBlockBits)
    int* Bp;       // block b's entries are Bp[b] .. Bp[b+1]-1
    uint32_t* Ci;  // column << kBlockBits | row - block start
    double* Cx;    // values
    double* t;     // n partial sums of A^T u, 0 between passes
};

long block_count(long m) { return (m + (1L << kBlockBits) - 1) >> kBlockBits; }

// Doubles the copy takes (t, Cx, Ci, Bp) for an m x n matrix of nnz entries.
std::size_t blocked_doubles(long m, long n, long nnz) {
    const auto N = static_cast<std::size_t>(n), Z = static_cast<std::size_t>(nnz);
    return N + Z + (Z + 1) / 2 + (static_cast<std::size_t>(block_count(m)) + 2) / 2;
}

// Doubles of the fused run's vectors (u, v, w, e).
std::size_t fused_doubles(long m, long n) {
    return static_cast<std::size_t>(m) + 3 * static_cast<std::size_t>(n);
}

// blocked_doubles for A when the copy applies and pays, else 0.  It pays
// with u larger than L2 (else the plain passes find it there) and v and the
// sums t within 2/5 of it (each block's entries sweep them, and from about
// half of L2 the sweeps cost more than the blocks save).  It applies with
// columns that fit the packed index, entries, room beside the vectors in the
// kept block, and no column whose rows step back to an earlier block.
std::size_t row_blocks_size(SparseMatrix const& A) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const long l2 = l2_cache_bytes();
    if (8L * m <= l2 || 8L * n * 5 > l2 * 2 || long{n} >= (1L << (32 - kBlockBits)) || !Ap || Ap[n] == 0)
        return 0;
    const std::size_t size = blocked_doubles(m, n, Ap[n]);
    if (fused_doubles(m, n) + size > kKeptDoubles) return 0;
    for (int j = 0; j < n; j++) {
        int prev = 0;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
            const int b = Ai[p] >> kBlockBits;
            if (b < prev) return 0;
            prev = b;
        }
    }
    return size;
}

// The copy of A in the blocked_doubles at w, t cleared.
RowBlocks make_row_blocks(SparseMatrix const& A, double* w) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const long nnz = Ap[n], nb = block_count(A.m);
    const uint32_t low = (1u << kBlockBits) - 1;
    double* t = w;
    double* Cx = w + n;
    uint32_t* Ci = reinterpret_cast<uint32_t*>(w + n + nnz);
    int* Bp = reinterpret_cast<int*>(w + n + nnz + (nnz + 1) / 2);
    std::fill(t, t + n, 0.0);
    std::fill(Bp, Bp + nb + 1, 0);
    for (long p = Ap[0]; p < nnz; p++) Bp[(Ai[p] >> kBlockBits) + 1]++;
    for (long b = 0; b < nb; b++) Bp[b + 1] += Bp[b];
    // Bp[b] walks block b's slots and ends at block b+1's start.
    for (int j = 0; j < n; j++)
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
            const int q = Bp[Ai[p] >> kBlockBits]++;
            Ci[q] = static_cast<uint32_t>(j) << kBlockBits | (static_cast<uint32_t>(Ai[p]) & low);
            Cx[q] = Ax[p];
        }
    for (long b = nb; b > 0; b--) Bp[b] = Bp[b - 1];
    Bp[0] = 0;
    return RowBlocks{nb, Bp, Ci, Cx, t};
}

// bidiag_u and then update_and_norm_u, on the blocks: v's owed scaling
// first, then per block its rows' scaling and its entries, with the squares
// of the rows before it summed in between and a share of the update after.
double bidiag_u_blocked(RowBlocks const& B, long m, long n, double us, bool us_owed, double alpha, double vs,
                        bool vs_owed, double* u, double* v, double* w, double* x, double* e, double t1,
                        double t2, double t3, double* ddnorm, bool update) {
    const int* Bp = B.Bp;
    const uint32_t* Ci = B.Ci;
    const double* Cx = B.Cx;
    const uint32_t low = (1u << kBlockBits) - 1;
    const long nb = B.nb, share = update ? (n + nb - 1) / nb : 0;
    const double na = -alpha;
    if (vs_owed)
        for (long j = 0; j < n; j++) v[j] = v[j] * vs;
    double uu = 0.0, dd = *ddnorm;
    long sq = 0, k = 0;  // the next row to square, the next index to update
    for (long b = 0; b < nb; b++) {
        const long r0 = b << kBlockBits, r1 = std::min(m, r0 + (1L << kBlockBits));
        if (us_owed)
            for (long i = r0; i < r1; i++) u[i] = (u[i] * us) * na;
        else
            for (long i = r0; i < r1; i++) u[i] = u[i] * na;
        double* ub = u + r0;
        long p = Bp[b];
        const long end = Bp[b + 1];
        for (; p + 1 < end; p += 2) {
            const uint32_t c0 = Ci[p], c1 = Ci[p + 1];
            ub[c0 & low] += v[c0 >> kBlockBits] * Cx[p];
            ub[c1 & low] += v[c1 >> kBlockBits] * Cx[p + 1];
            if (sq < r0) {
                uu += u[sq] * u[sq];
                sq++;
            }
        }
        if (p < end) ub[Ci[p] & low] += v[Ci[p] >> kBlockBits] * Cx[p];
        for (; sq < r0; sq++) uu += u[sq] * u[sq];
        for (const long stop = std::min(n, k + share); k < stop; k++)
            update_at(k, v, w, x, e, t1, t2, t3, dd);
    }
    for (; sq < m; sq++) uu += u[sq] * u[sq];
    *ddnorm = dd;
    return uu;
}

// bidiag_v on the blocks: t[j] collects column j's terms, then v[j] =
// v[j] (-beta) + t[j] and t[j] returns to 0; returns the sum of squares of
// the new v in index order.
double bidiag_v_blocked(RowBlocks const& B, long n, double us, double beta, const double* u, double* v) {
    const int* Bp = B.Bp;
    const uint32_t* Ci = B.Ci;
    const double* Cx = B.Cx;
    double* t = B.t;
    const uint32_t low = (1u << kBlockBits) - 1;
    const double nb = -beta;
    for (long b = 0; b < B.nb; b++) {
        const double* ub = u + (b << kBlockBits);
        for (long p = Bp[b], end = Bp[b + 1]; p < end; p++) {
            const uint32_t c = Ci[p];
            t[c >> kBlockBits] += Cx[p] * (ub[c & low] * us);
        }
    }
    double ss = 0.0;
    for (long j = 0; j < n; j++) {
        const double vj = v[j] * nb + t[j];
        t[j] = 0.0;
        v[j] = vj;
        ss += vj * vj;
    }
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

// The pass computing beta u = A v - alpha u for the next step, with the
// scalings owed to u and v and the previous step's update of x, w and e
// folded in; returns the sum of squares of the new u.
struct FusedPass {
    SparseMatrix const& A;
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    RowBlocks const* blocks;  // null: the plain passes
    // Scalings owed to u (1/beta) and v (1/alpha), applied in the next pass
    // that sweeps them; whether the previous step's x/w/e update is owed.
    double us = 1.0, vs = 1.0;
    bool us_owed = false, vs_owed = false, update_owed = false;

    double next_u(LsqrState* s) {
        const long m = in->rows, n = in->cols;
        double *u = in->b->data, *v = wrk->v->data, *w = wrk->w->data, *x = out->x->data, *e = out->e->data;
        // At the iteration limit the tests surely stop the run, so then only
        // the update runs (w, left unscaled, is not read again).
        if (update_owed && out->iter >= in->iterlim) {
            update_and_norm_u(0, n, u, v, w, x, e, s->t1, s->t2, s->t3, &s->ddnorm, true);
            return 0.0;
        }
        double uu;
        if (blocks)
            uu = bidiag_u_blocked(*blocks, m, n, us, us_owed, s->alpha, vs, vs_owed, u, v, w, x, e, s->t1,
                                  s->t2, s->t3, &s->ddnorm, update_owed);
        else {
            bidiag_u(A, us, us_owed, s->alpha, vs, vs_owed, u, v);
            uu = update_and_norm_u(m, n, u, v, w, x, e, s->t1, s->t2, s->t3, &s->ddnorm, update_owed);
        }
        vs_owed = false;
        return uu;
    }

    // alpha v = A^T u - beta v, with u's scaling 1/beta owed; returns alpha
    // (the previous one when beta is 0).
    double next_v(LsqrState const* s, double beta) {
        const long n = in->cols;
        double *u = in->b->data, *v = wrk->v->data;
        us_owed = false;
        if (!(beta > 0.0)) return s->alpha;
        us = 1.0 / beta;
        us_owed = true;
        const double alpha =
            std::sqrt(blocks ? bidiag_v_blocked(*blocks, n, us, beta, u, v) : bidiag_v(A, us, beta, u, v));
        if (alpha > 0.0) {
            vs = 1.0 / alpha;
            vs_owed = true;
        }
        return alpha;
    }
};

// clsqr1's lsqr_hooked on the records' vectors, step for step with its
// helpers, the vector passes fused.  blocks: null, or blocked_doubles for the
// row-blocked copy, made when the iterations start.  x0: null (start from 0)
// or the start, apart from out->x, which receives the correction.
void lsqr_fused(SparseMatrix const& A, LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, double* blocks,
                DOUBLE_VECTOR* x0, lsqr_hook hook, void* hook_context) {
    LsqrState s;
    lsqr_begin(in, out, wrk, &s);
    StartProduct start{&A, x0 == nullptr};
    if (lsqr_start(&s, x0 ? x0 : out->x, in->b, wrk, StartProduct::call, &start, out)) return;
    RowBlocks B{};
    if (blocks) B = make_row_blocks(A, blocks);
    FusedPass pass{A, in, out, wrk, blocks ? &B : nullptr};
    for (;;) {
        // beta u = A v - alpha u for the next step, before the current one
        // has been tested: a last, unused product when the tests stop the run.
        const double uu = pass.next_u(&s);
        if (pass.update_owed) {
            // x is that step's now, as the hook may want it.
            out->istop = lsqr_test(&s, in, out, nullptr);
            if (hook && hook(hook_context, out) && out->istop == 0) out->istop = 8;
            if (out->istop != 0) break;
        }
        out->iter++;
        const double beta = std::sqrt(uu);
        lsqr_rotate(&s, beta, pass.next_v(&s, beta), out);
        pass.update_owed = true;
    }
    lsqr_std_errors(&s, in->rows, in->cols, out);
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
// block for the run.  Throws std::bad_alloc.
thread_local ScratchBlock t_kept;
thread_local bool t_kept_lent = false;

class FusedVectors {
public:
    FusedVectors() = default;
    FusedVectors(FusedVectors const&) = delete;
    FusedVectors& operator=(FusedVectors const&) = delete;
    ~FusedVectors() {
        if (lent_) t_kept_lent = false;
    }
    double* get(std::size_t need) {
        if (t_kept_lent) return fresh_.get(need);
        double* p = kept_or_fresh(t_kept, fresh_, need);
        lent_ = t_kept_lent = need <= kKeptDoubles;
        return p;
    }

private:
    ScratchBlock fresh_;
    bool lent_ = false;
};

// The fused recurrence on u (a copy of b), v and w, writing x (the
// correction, with a start) and the standard errors in place.
void run_fused(SparseMatrix const& A, LSQR_IN* in, const double* b, double* x, double* se, const double* x0,
               LSQR_OUT* o, lsqr_hook hook, void* hook_context) {
    const long m = in->rows, n = in->cols;
    const auto M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(n);
    const std::size_t blocks = row_blocks_size(A);
    FusedVectors block;
    double* u = block.get(fused_doubles(m, n) + blocks);
    DOUBLE_VECTOR ub{m, u}, vv{n, u + M}, wv{n, u + M + N}, xv{n, x}, ev{n, se ? se : u + M + 2 * N};
    // The products only read the start.
    DOUBLE_VECTOR sv{n, const_cast<double*>(x0)};
    in->b = &ub;
    std::copy(b, b + m, u);
    o->x = &xv;
    o->e = &ev;
    LSQR_WRK wrk{&vv, &wv};
    lsqr_fused(A, in, o, &wrk, blocks ? u + fused_doubles(m, n) : nullptr, x0 ? &sv : nullptr, hook,
               hook_context);
}

}  // namespace

bool lsqr_row_blocked(SparseMatrix const& A) { return row_blocks_size(A) != 0; }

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
