// The LSQR runner for SparseMatrix.
//
// Without a log, the run is clsqr1's lsqr with the products written out on
// the compressed columns and the vector passes folded into them, so that the
// long vectors are swept fewer times per iteration.  Every element sees the
// operations of the C solver in the same order, so x, the standard errors and
// every norm keep their bits; the tests hold the two paths to that.  With a
// log the C solver itself runs, for its report.
#include "sparse_lsqr.h"

#include "finite.h"
#include "scratch.h"

#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace vexo {
namespace detail {

namespace {

// The solver's machine precision, as in clsqr1/lsqr.c.
constexpr double kLsqrEps = 2.220446049250313e-16;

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
            const double wi = w[i], d = t3 * wi;
            x[i] = t1 * wi + x[i];
            e[i] = d * d + e[i];
            dd = d * d + dd;
            w[i] = v[i] - wi * t2;
        }
        for (long k = i; k < n; k++) {
            const double wi = w[k], d = t3 * wi;
            x[k] = t1 * wi + x[k];
            e[k] = d * d + e[k];
            dd = d * d + dd;
            w[k] = v[k] - wi * t2;
        }
    }
    for (; i < m; i++) uu += u[i] * u[i];
    *ddnorm = dd;
    return uu;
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

void lsqr_fused(SparseMatrix const& A, LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk) {
    const long m = in->rows, n = in->cols;
    const double damp = in->damp, dampsq = damp * damp;
    double *u = in->b->data, *v = wrk->v->data, *w = wrk->w->data, *x = out->x->data, *e = out->e->data;
    double alpha, beta, bnorm, rhobar, phibar, bbnorm, ddnorm, xxnorm, res2, z, cs2, sn2, ctol;

    out->istop = 0;
    out->iter = 0;
    out->a_norm = 0.0;
    out->a_cond = 0.0;
    out->x_norm = 0.0;
    for (long i = 0; i < n; i++) v[i] = w[i] = e[i] = x[i] = 0.0;
    ctol = in->condlim > 0.0 ? 1.0 / in->condlim : kLsqrEps;

    // u = b - A x0 with x0 = x = 0, beta u = that, alpha v = A^T u: the C
    // solver's vector operations, once.  Adding 0 A(i,j) (a zero of A's sign)
    // leaves every u[i] but a zero as it is when A is finite, so then the
    // product is skipped.
    dvec_scale(-1.0, in->b);
    if (!(nonzero(u, m) && all_finite(A.values, (size_t)A.col_start[n]))) A.lsqr_vec_prod_add(0, x, u);
    dvec_scale(-1.0, in->b);
    beta = dvec_norm2(in->b);
    alpha = 0.0;
    if (beta > 0.0) {
        dvec_scale(1.0 / beta, in->b);
        A.lsqr_vec_prod_add(1, v, u);
        alpha = dvec_norm2(wrk->v);
        if (alpha > 0.0) {
            dvec_scale(1.0 / alpha, wrk->v);
            dvec_copy(wrk->v, wrk->w);
        }
    }
    out->atr_norm = beta * alpha;
    out->r_norm = beta;
    bnorm = beta;
    if (out->atr_norm == 0.0) return;

    rhobar = alpha;
    phibar = beta;
    bbnorm = ddnorm = xxnorm = res2 = z = sn2 = 0.0;
    cs2 = -1.0;
    // Scalings owed to u (1/beta) and v (1/alpha), applied in the next pass
    // that sweeps them; the previous step's x/w/e update, done in the pass
    // that sums u's squares.
    double us = 1.0, vs = 1.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    bool us_owed = false, vs_owed = false, update_owed = false;
    for (;;) {
        // beta u = A v - alpha u for the next step, before the current one
        // has been tested: a last, unused product when the tests stop the
        // run.  At the iteration limit they surely do, so then only the
        // update runs (w, left unscaled, is not read again).
        const bool last = update_owed && out->iter >= in->iterlim;
        double uu = 0.0;
        if (last) {
            update_and_norm_u(0, n, u, v, w, x, e, t1, t2, t3, &ddnorm, true);
        } else {
            bidiag_u(A, us, us_owed, alpha, vs, vs_owed, u, v);
            vs_owed = false;
            uu = update_and_norm_u(m, n, u, v, w, x, e, t1, t2, t3, &ddnorm, update_owed);
        }
        if (update_owed) {
            // The tests of the step just completed.
            out->a_cond = std::sqrt(bbnorm) * std::sqrt(ddnorm);
            const double test1 = out->r_norm / bnorm;
            const double test2 = out->r_norm == 0.0 ? 0.0 : out->atr_norm / (out->r_norm * out->a_norm);
            const double test3 = 1.0 / out->a_cond;
            const double rtol = (out->a_norm * in->atol * out->x_norm) / bnorm + in->btol;
            const double rtol_eps = (out->a_norm * kLsqrEps * out->x_norm) / bnorm + kLsqrEps;
            if (out->iter >= in->iterlim) out->istop = 7;
            if (test3 <= kLsqrEps) out->istop = 6;
            if (test2 <= kLsqrEps) out->istop = 5;
            if (test1 <= rtol_eps) out->istop = 4;
            if (test3 <= ctol) out->istop = 3;
            if (test2 <= in->atol) out->istop = 2;
            if (test1 <= rtol) out->istop = 1;
            if (out->istop != 0) break;
        }
        out->iter++;

        // alpha v = A^T u - beta v
        beta = std::sqrt(uu);
        bbnorm = ((alpha * alpha + beta * beta) + dampsq) + bbnorm;
        us_owed = false;
        if (beta > 0.0) {
            us = 1.0 / beta;
            us_owed = true;
            alpha = std::sqrt(bidiag_v(A, us, beta, u, v));
            if (alpha > 0.0) {
                vs = 1.0 / alpha;
                vs_owed = true;
            }
        }

        // rotation eliminating damp, then rotation eliminating beta
        const double s1 = rhobar * rhobar + dampsq;
        const double rhobar1 = std::sqrt(s1);
        const double cs1 = rhobar / rhobar1;
        const double sn1 = damp / rhobar1;
        const double psi = sn1 * phibar;
        const double phibar1 = cs1 * phibar;
        const double rho = std::sqrt(s1 + beta * beta);
        const double cs = rhobar1 / rho;
        const double sn = beta / rho;
        const double theta = sn * alpha;
        rhobar = -cs * alpha;
        const double phi = cs * phibar1;
        phibar = sn * phibar1;
        const double tau = sn * phi;
        t1 = phi / rho;
        t2 = theta / rho;
        t3 = 1.0 / rho;
        update_owed = true;

        // ||x|| through a second rotation on the lower bidiagonal
        const double delta = sn2 * rho;
        const double gambar = -cs2 * rho;
        const double rhs = phi - z * delta;
        const double zbar = rhs / gambar;
        out->x_norm = std::sqrt(zbar * zbar + xxnorm);
        const double gamma = std::sqrt(gambar * gambar + theta * theta);
        cs2 = gambar / gamma;
        sn2 = theta / gamma;
        z = rhs / gamma;
        xxnorm = z * z + xxnorm;

        out->a_norm = std::sqrt(bbnorm);
        res2 = psi * psi + res2;
        out->r_norm = std::sqrt(phibar * phibar + res2);
        out->atr_norm = std::fabs(tau) * alpha;
    }

    const double t = dampsq > 0.0 ? (double)m : (m > n ? (double)(m - n) : 1.0);
    const double s = out->r_norm / std::sqrt(t);
    for (long i = 0; i < n; i++) e[i] = std::sqrt(e[i]) * s;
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

// Doubles of vectors a thread keeps for its next fused run (16 MiB: m + 4n
// up to about 2 million).  At m = 200,000 and n = 50,000 the page faults of
// fresh vectors took about 2 ms a run, 5% of a 40-step run.
constexpr std::size_t kKeptVectors = std::size_t(1) << 21;

// need doubles for a fused run: the kept block, or fresh when it would be
// too large to keep.  A failure ends the process, as the C solver's
// allocation does.
double* fused_vectors(std::size_t need, ScratchBlock& fresh) {
    static thread_local ScratchBlock kept;
    try {
        return (need <= kKeptVectors ? kept : fresh).get(need);
    } catch (std::bad_alloc const&) {
        lsqr_error("lsqr: element allocation failure in function alloc_dvec()", -1);
    }
}

}  // namespace

void lsqr_prepare(LSQR_IN* in, LSQR_FNC* fnc, long m, long n, LsqrSettings const& s, const double* b) {
    fnc->vec_prod = lsqr_vec_prod;
    set_problem(in, m, n, s);
    std::copy(b, b + m, in->b->data);
    std::fill(in->x->data, in->x->data + n, 0.0);
}

void lsqr_run(SparseMatrix const& A, LsqrSettings const& s, const double* b, double* x, LsqrOutput* out,
              double* se, const double* x0, lsqr_hook hook, void* hook_context) {
    const long m = A.m, n = A.n;
    if (!(s.log || x0 || hook)) {
        // The fused recurrence on u (a copy of b), v and w, writing x and the
        // standard errors in place.
        ScratchBlock fresh;
        const std::size_t M = (std::size_t)m, N = (std::size_t)n;
        double* u = fused_vectors(M + 3 * N, fresh);
        DOUBLE_VECTOR ub{m, u}, vv{n, u + M}, wv{n, u + M + N}, xv{n, x}, ev{n, se ? se : u + M + 2 * N};
        LSQR_IN in{};
        set_problem(&in, m, n, s);
        in.b = &ub;
        std::copy(b, b + m, u);
        LSQR_OUT o{};
        o.x = &xv;
        o.e = &ev;
        LSQR_WRK wrk{&vv, &wv};
        lsqr_fused(A, &in, &o, &wrk);
        *out = LsqrOutput{o.istop, o.iter, o.a_norm, o.a_cond, o.r_norm, o.atr_norm, o.x_norm};
        return;
    }
    // The fused recurrence starts from 0, writes no log and has no hook: the
    // C solver does those, with the same arithmetic.  It clears its output x
    // before it reads x0, so with a start the two are separate.
    LSQR_IN* in;
    LSQR_OUT* o;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &o, &wrk, &fnc, m, n);
    lsqr_prepare(in, fnc, m, n, s, b);
    DOUBLE_VECTOR* d = x0 ? alloc_dvec(n) : nullptr;
    if (d) {
        std::copy(x0, x0 + n, in->x->data);
        o->x = d;
    }
    // The callback's context is not const, but the products only read A.
    lsqr_hooked(in, o, wrk, fnc, const_cast<SparseMatrix*>(&A), hook, hook_context);
    if (d) {
        for (long i = 0; i < n; i++) x[i] = x0[i] + d->data[i];
        o->x = in->x;
        free_dvec(d);
    } else {
        std::copy(o->x->data, o->x->data + n, x);
    }
    if (se) std::copy(o->e->data, o->e->data + n, se);
    *out = LsqrOutput{o->istop, o->iter, o->a_norm, o->a_cond, o->r_norm, o->atr_norm, o->x_norm};
    free_lsqr_mem(in, o, wrk, fnc);
}

}  // namespace detail
}  // namespace vexo
