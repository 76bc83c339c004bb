/* LSQR: damped sparse least squares by Golub-Kahan bidiagonalisation, with
 * its records, vectors and allocation functions.
 *
 * C. C. Paige and M. A. Saunders, LSQR: An algorithm for sparse linear
 * equations and sparse least squares, ACM Trans. Math. Softw. 8(1):43-71,
 * 1982; and Algorithm 583. LSQR: Sparse linear equations and least squares
 * problems, ACM Trans. Math. Softw. 8(2):195-209, 1982.  The comments in
 * lsqr() name the steps of the algorithm in section 4.1 of the first paper,
 * its norm estimates (section 5) and its stopping rules S1-S3 (section 6). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vexo/lsqr.h>

#include "lsqr_hook.h"

/* machine epsilon of double, 2^-52 */
#define VEXO_LSQR_EPS 2.220446049250313e-16

/* termination messages, indexed by istop; 8 only through lsqr_hooked */
static char const kLsqrMsg[9][80] = {"The exact solution is x = x0",
                                     "The residual Ax - b is small enough, given ATOL and BTOL",
                                     "The least squares error is small enough, given ATOL",
                                     "The estimated condition number has exceeded CONLIM",
                                     "The residual Ax - b is small enough, given machine precision",
                                     "The least squares error is small enough, given machine precision",
                                     "The estimated condition number has exceeded machine precision",
                                     "The iteration limit has been reached",
                                     "The run was stopped by the caller"};

#define VEXO_LSQR_REPORT                                   \
    "\tISTOP = %3li\t\t\tITER = %9li\n"                    \
    "        || A ||_F = %13.5e\tcond( A ) = %13.5e\n"     \
    "        || r ||_2 = %13.5e\t|| A^T r ||_2 = %13.5e\n" \
    "        || b ||_2 = %13.5e\t|| x - x0 ||_2 = %13.5e\n\n"

const char* lsqr_message(long istop) { return istop >= 0 && istop <= 8 ? kLsqrMsg[istop] : ""; }

/* print msg on standard error and end the process with status */
void lsqr_error(char const* msg, int status) {
    fprintf(stderr, "\t%s\n", msg);
    exit(status);
}

/* vector of n doubles, elements uninitialised */
DOUBLE_VECTOR* alloc_dvec(long n) {
    DOUBLE_VECTOR* v = (DOUBLE_VECTOR*)malloc(sizeof(DOUBLE_VECTOR));
    if (!v) lsqr_error("lsqr: vector allocation failure in function alloc_dvec()", -1);
    v->data = (double*)malloc((size_t)n * sizeof(double));
    if (!v->data) lsqr_error("lsqr: element allocation failure in function alloc_dvec()", -1);
    v->count = n;
    return v;
}

/* release a vector of doubles */
void free_dvec(DOUBLE_VECTOR* v) {
    free(v->data);
    free(v);
}

/* vector of n longs, elements uninitialised */
LONG_VECTOR* alloc_lvec(long n) {
    LONG_VECTOR* v = (LONG_VECTOR*)malloc(sizeof(LONG_VECTOR));
    if (!v) lsqr_error("lsqr: vector allocation failure in function alloc_lvec()", -1);
    v->data = (long*)malloc((size_t)n * sizeof(long));
    if (!v->data) lsqr_error("lsqr: element allocation failure in function alloc_lvec()", -1);
    v->count = n;
    return v;
}

/* release a vector of longs */
void free_lvec(LONG_VECTOR* v) {
    free(v->data);
    free(v);
}

/* input record with b of m and x of n elements; scalars unset */
LSQR_IN* alloc_lsqr_in(long m, long n) {
    LSQR_IN* in = (LSQR_IN*)malloc(sizeof(LSQR_IN));
    if (!in) lsqr_error("lsqr: input structure allocation failure in function alloc_lsqr_in()", -1);
    in->b = alloc_dvec(m);
    in->x = alloc_dvec(n);
    return in;
}

/* output record with e of n elements; x unset */
LSQR_OUT* alloc_lsqr_out(long m, long n) {
    LSQR_OUT* out = (LSQR_OUT*)malloc(sizeof(LSQR_OUT));
    (void)m;
    if (!out) lsqr_error("lsqr: output structure allocation failure in function alloc_lsqr_out()", -1);
    out->e = alloc_dvec(n);
    return out;
}

/* work record with v and w of n elements */
LSQR_WRK* alloc_lsqr_wrk(long m, long n) {
    LSQR_WRK* wrk = (LSQR_WRK*)malloc(sizeof(LSQR_WRK));
    (void)m;
    if (!wrk) lsqr_error("lsqr: work structure allocation failure in function alloc_lsqr_wrk()", -1);
    wrk->v = alloc_dvec(n);
    wrk->w = alloc_dvec(n);
    return wrk;
}

/* callback record; vec_prod unset */
LSQR_FNC* alloc_lsqr_fnc(void) {
    LSQR_FNC* fnc = (LSQR_FNC*)malloc(sizeof(LSQR_FNC));
    if (!fnc) lsqr_error("lsqr: function structure allocation failure in function alloc_lsqr_fnc()", -1);
    return fnc;
}

/* all four records; the output's x is the input's x */
void alloc_lsqr_mem(LSQR_IN** in, LSQR_OUT** out, LSQR_WRK** wrk, LSQR_FNC** fnc, long m, long n) {
    *in = alloc_lsqr_in(m, n);
    *out = alloc_lsqr_out(m, n);
    (*out)->x = (*in)->x;
    *wrk = alloc_lsqr_wrk(m, n);
    *fnc = alloc_lsqr_fnc();
}

/* release the input record with b and x */
void free_lsqr_in(LSQR_IN* in) {
    free_dvec(in->b);
    free_dvec(in->x);
    free(in);
}

/* release the output record with e; x belongs to the input record */
void free_lsqr_out(LSQR_OUT* out) {
    free_dvec(out->e);
    free(out);
}

/* release the work record with v and w */
void free_lsqr_wrk(LSQR_WRK* wrk) {
    free_dvec(wrk->v);
    free_dvec(wrk->w);
    free(wrk);
}

/* release the callback record */
void free_lsqr_fnc(LSQR_FNC* fnc) { free(fnc); }

/* release the four records of alloc_lsqr_mem */
void free_lsqr_mem(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc) {
    free_lsqr_in(in);
    free_lsqr_out(out);
    free_lsqr_wrk(wrk);
    free_lsqr_fnc(fnc);
}

/* v <- s*v */
void dvec_scale(double s, DOUBLE_VECTOR* v) {
    long i, n = v->count;
    double* d = v->data;
    for (i = 0; i < n; i++) d[i] *= s;
}

/* dst <- src, over src's count */
void dvec_copy(DOUBLE_VECTOR* src, DOUBLE_VECTOR* dst) {
    long i, n = src->count;
    double const* s = src->data;
    double* d = dst->data;
    for (i = 0; i < n; i++) d[i] = s[i];
}

/* Euclidean norm, unscaled, summed in index order */
double dvec_norm2(DOUBLE_VECTOR* v) {
    long i, n = v->count;
    double const* d = v->data;
    double s = 0.0;
    for (i = 0; i < n; i++) s += d[i] * d[i];
    return sqrt(s);
}

/* the log's opening lines: the problem and the settings */
static void lsqr_banner(FILE* log, LSQR_IN const* in) {
    fprintf(log,
            "  Least Squares Solution of A*x = b\n"
            "        The matrix A has %7li rows and %7li columns\n"
            "        The damping parameter is\tDAMP = %10.2e\n"
            "        ATOL = %10.2e\t\tCONDLIM = %10.2e\n"
            "        BTOL = %10.2e\t\tITERLIM = %10li\n\n",
            in->rows, in->cols, in->damp, in->atol, in->condlim, in->btol, in->iterlim);
}

/* the log's closing lines: the final estimates and the meaning of istop,
 * after a blank line when the iteration lines precede them */
static void lsqr_report(FILE* log, int after_iterations, long istop, long iter, double a_norm, double a_cond,
                        double r_norm, double atr_norm, double bnorm, double x_norm) {
    if (after_iterations) fputc('\n', log);
    fprintf(log, VEXO_LSQR_REPORT, istop, iter, a_norm, a_cond, r_norm, atr_norm, bnorm, x_norm);
    fprintf(log, "  %s\n\n", kLsqrMsg[istop]);
}

/* The stopping rules of section 6: S1 (test1, a small residual: a compatible
 * system), S2 (test2, a small A^T r relative to ||A|| ||r||: a least-squares
 * solution) and S3 (test3 = 1/cond(A) against 1/CONLIM).  Codes 1-3 are
 * S1-S3 with the caller's ATOL, BTOL and CONLIM; codes 4-6 are the same three
 * rules at machine precision (ATOL = BTOL = eps, CONLIM = 1/eps), which stop
 * a run whose tolerances are below what the arithmetic can reach.  Later
 * tests overwrite earlier ones: the lowest code met wins, and 7 (the
 * iteration limit) only when nothing else holds. */
static long lsqr_stop_code(long iter, LSQR_IN const* in, double ctol, double test1, double test2,
                           double test3, double rtol, double rtol_eps) {
    long istop = 0;
    if (iter >= in->iterlim) istop = 7;
    if (test3 <= VEXO_LSQR_EPS) istop = 6;
    if (test2 <= VEXO_LSQR_EPS) istop = 5;
    if (test1 <= rtol_eps) istop = 4;
    if (test3 <= ctol) istop = 3;
    if (test2 <= in->atol) istop = 2;
    if (test1 <= rtol) istop = 1;
    return istop;
}

/* min ||(A x - b; damp x)|| over the correction to in->x, into out */
/* step 1, initialisation: beta_1 u_1 = b - A x0, alpha_1 v_1 = A^T u_1,
 * w_1 = v_1 (phibar_1 = beta_1 and rhobar_1 = alpha_1 are set by the caller);
 * u_1 overwrites in->b, v_1 and w_1 go to wrk */
static void lsqr_start(LSQR_IN* in, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context, double* alpha_out,
                       double* beta_out) {
    DOUBLE_VECTOR *u = in->b, *vv = wrk->v;
    double alpha = 0.0, beta;
    dvec_scale(-1.0, u);
    fnc->vec_prod(0, in->x, u, context);
    dvec_scale(-1.0, u);
    beta = dvec_norm2(u);
    /* beta = 0: x0 solves A x = b exactly, nothing to normalise */
    if (beta > 0.0) {
        dvec_scale(1.0 / beta, u);
        fnc->vec_prod(1, vv, u, context);
        alpha = dvec_norm2(vv);
        /* alpha = 0: r0 is orthogonal to the range, the stop below takes it */
        if (alpha > 0.0) {
            dvec_scale(1.0 / alpha, vv);
            dvec_copy(vv, wrk->w);
        }
    }
    *alpha_out = alpha;
    *beta_out = beta;
}

/* the standard errors from the sums in out->e and the final residual: the
 * residual variance over the degrees of freedom left, where damping stacks n
 * rows on A, leaving (m + n) - n = m; a square or wide undamped system has
 * none left and uses 1 rather than divide by zero */
static void lsqr_std_errors(long m, long n, double dampsq, LSQR_OUT* out) {
    long i;
    double t, s, *e = out->e->data;
    if (dampsq > 0.0)
        t = (double)m;
    else
        t = m > n ? (double)(m - n) : 1.0;
    s = out->r_norm / sqrt(t);
    for (i = 0; i < n; i++) e[i] = sqrt(e[i]) * s;
}

void lsqr(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context) {
    lsqr_hooked(in, out, wrk, fnc, context, NULL, NULL);
}

void lsqr_hooked(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context, lsqr_hook hook,
                 void* hook_context) {
    long i, m = in->rows, n = in->cols;
    FILE* log = in->log;
    double damp = in->damp, dampsq = damp * damp;
    DOUBLE_VECTOR *u = in->b, *vv = wrk->v;
    double *v = wrk->v->data, *w = wrk->w->data, *x = out->x->data, *e = out->e->data;
    double alpha, beta, bnorm, rhobar, phibar, bbnorm, ddnorm, xxnorm, res2, z, cs2, sn2, ctol;
    double test1, test2, test3, rtol, rtol_eps;

    if (log) lsqr_banner(log, in);

    out->istop = 0;
    out->iter = 0;
    out->a_norm = 0.0;
    out->a_cond = 0.0;
    out->x_norm = 0.0;
    for (i = 0; i < n; i++) v[i] = w[i] = e[i] = x[i] = 0.0;

    /* condlim <= 0 means no limit, so only machine precision can stop it */
    ctol = in->condlim > 0.0 ? 1.0 / in->condlim : VEXO_LSQR_EPS;

    lsqr_start(in, wrk, fnc, context, &alpha, &beta);
    out->atr_norm = beta * alpha;
    out->r_norm = beta;
    bnorm = beta;

    /* A^T r0 = 0: x0 already solves the problem */
    if (out->atr_norm == 0.0) {
        if (log) lsqr_report(log, 0, 0L, 0L, 0.0, 0.0, beta, 0.0, beta, 0.0);
        return;
    }
    if (log) {
        fprintf(log, "  ITER     || r ||    Compatible  ||A^T r|| / ||A|| ||r||  || A ||    cond( A )\n\n");
        fprintf(log, "%6li %13.5e %10.2e \t%10.2e \t%10.2e  %10.2e\n", out->iter, out->r_norm, 1.0,
                alpha / beta, out->a_norm, out->a_cond);
    }

    /* the rest of step 1: phibar_1 = beta_1, rhobar_1 = alpha_1 */
    rhobar = alpha;
    phibar = beta;
    bbnorm = ddnorm = xxnorm = res2 = z = sn2 = 0.0;
    cs2 = -1.0;
    /* step 2: repeat steps 3 to 6 until a stopping rule holds */
    while (out->istop == 0) {
        double s1, rhobar1, cs1, sn1, psi, phibar1, rho, cs, sn, theta, phi, tau, t1, t2, t3;
        double delta, gambar, rhs, zbar, gamma;
        out->iter++;

        /* step 3, the bidiagonalisation: beta_{i+1} u_{i+1} = A v_i - alpha_i u_i,
         * alpha_{i+1} v_{i+1} = A^T u_{i+1} - beta_{i+1} v_i */
        dvec_scale(-alpha, u);
        fnc->vec_prod(0, vv, u, context);
        beta = dvec_norm2(u);
        bbnorm = ((alpha * alpha + beta * beta) + dampsq) + bbnorm;
        /* beta = 0: the Krylov space is exhausted; u, v and alpha stay and
         * the rotations below finish the solution in this step */
        if (beta > 0.0) {
            dvec_scale(1.0 / beta, u);
            dvec_scale(-beta, vv);
            fnc->vec_prod(1, vv, u, context);
            alpha = dvec_norm2(vv);
            /* alpha = 0 makes atr_norm 0, so test2 ends the run */
            if (alpha > 0.0) dvec_scale(1.0 / alpha, vv);
        }

        /* step 4, the next orthogonal transformation: a rotation eliminating
         * damp (the damped problem), then one eliminating beta_{i+1}: rho_i,
         * c_i, s_i, theta_{i+1}, rhobar_{i+1}, phi_i, phibar_{i+1} */
        s1 = rhobar * rhobar + dampsq;
        rhobar1 = sqrt(s1);
        cs1 = rhobar / rhobar1;
        sn1 = damp / rhobar1;
        psi = sn1 * phibar;
        phibar1 = cs1 * phibar;
        rho = sqrt(s1 + beta * beta);
        cs = rhobar1 / rho;
        sn = beta / rho;
        theta = sn * alpha;
        rhobar = -cs * alpha;
        phi = cs * phibar1;
        phibar = sn * phibar1;
        tau = sn * phi;

        /* step 5, x_i = x_{i-1} + (phi_i / rho_i) w_i and
         * w_{i+1} = v_{i+1} - (theta_{i+1} / rho_i) w_i, with the sums for the
         * standard errors and ||D||_F, D = [w_1 / rho_1 .. w_i / rho_i] */
        t1 = phi / rho;
        t2 = theta / rho;
        t3 = 1.0 / rho;
        for (i = 0; i < n; i++) {
            double wi = w[i], d = t3 * wi; /* (w t3)^2 is the same product */
            x[i] = t1 * wi + x[i];
            e[i] = d * d + e[i];
            ddnorm = d * d + ddnorm;
            w[i] = v[i] - wi * t2;
        }

        /* section 5's estimates: ||x|| through a second rotation on the
         * lower bidiagonal, ||A||_F from the bidiagonal's entries, cond(A) =
         * ||A|| ||D||, ||r|| and ||A^T r|| from the rotations */
        delta = sn2 * rho;
        gambar = -cs2 * rho;
        rhs = phi - z * delta;
        zbar = rhs / gambar;
        out->x_norm = sqrt(zbar * zbar + xxnorm);
        gamma = sqrt(gambar * gambar + theta * theta);
        cs2 = gambar / gamma;
        sn2 = theta / gamma;
        z = rhs / gamma;
        xxnorm = z * z + xxnorm;

        out->a_norm = sqrt(bbnorm);
        out->a_cond = sqrt(bbnorm) * sqrt(ddnorm);
        res2 = psi * psi + res2;
        out->r_norm = sqrt(phibar * phibar + res2);
        out->atr_norm = fabs(tau) * alpha;

        test1 = out->r_norm / bnorm;
        /* a zero residual leaves nothing to make smaller; a NaN one must
         * stay NaN so that it meets no test */
        test2 = out->r_norm == 0.0 ? 0.0 : out->atr_norm / (out->r_norm * out->a_norm);
        test3 = 1.0 / out->a_cond;
        rtol = (out->a_norm * in->atol * out->x_norm) / bnorm + in->btol;
        rtol_eps = (out->a_norm * VEXO_LSQR_EPS * out->x_norm) / bnorm + VEXO_LSQR_EPS;

        /* step 6, the stopping rules */
        out->istop = lsqr_stop_code(out->iter, in, ctol, test1, test2, test3, rtol, rtol_eps);

        if (log)
            fprintf(log, "%6li %13.5e %10.2e \t%10.2e \t%10.2e %10.2e\n", out->iter, out->r_norm, test1,
                    test2, out->a_norm, out->a_cond);
        /* the hook sees every iteration; it can end only a run not yet ending */
        if (hook && hook(hook_context, out) && out->istop == 0) out->istop = 8;
    }

    lsqr_std_errors(m, n, dampsq, out);

    if (log)
        lsqr_report(log, 1, out->istop, out->iter, out->a_norm, out->a_cond, out->r_norm, out->atr_norm,
                    bnorm, out->x_norm);
}
