/* LSQR: damped sparse least squares by Golub-Kahan bidiagonalisation, with
 * its records, vectors and allocation functions.
 *
 * C. C. Paige and M. A. Saunders, LSQR: An algorithm for sparse linear
 * equations and sparse least squares, ACM Trans. Math. Softw. 8(1):43-71,
 * 1982; and Algorithm 583. LSQR: Sparse linear equations and least squares
 * problems, ACM Trans. Math. Softw. 8(2):195-209, 1982.  The comments
 * below name the steps of the algorithm in section 4.1 of the first paper,
 * its norm estimates (section 5) and its stopping rules S1-S3 (section 6). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vexo/lsqr.h>

#include "lsqr_hook.h"
#include "lsqr_step.h"

#define VEXO_LSQR_REPORT                                   \
    "\tISTOP = %3li\t\t\tITER = %9li\n"                    \
    "        || A ||_F = %13.5e\tcond( A ) = %13.5e\n"     \
    "        || r ||_2 = %13.5e\t|| A^T r ||_2 = %13.5e\n" \
    "        || b ||_2 = %13.5e\t|| x - x0 ||_2 = %13.5e\n\n"

const char* lsqr_message(long istop) { return lsqr_stop_text(istop); }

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
    fprintf(log, "  %s\n\n", lsqr_stop_text(istop));
}

void lsqr_begin(LSQR_IN const* in, LSQR_OUT* out, LSQR_WRK* wrk, LsqrState* s) {
    long i, n = in->cols;
    double *v = wrk->v->data, *w = wrk->w->data, *x = out->x->data, *e = out->e->data;
    out->istop = 0;
    out->iter = 0;
    out->a_norm = 0.0;
    out->a_cond = 0.0;
    out->x_norm = 0.0;
    for (i = 0; i < n; i++) v[i] = w[i] = e[i] = x[i] = 0.0;
    s->damp = in->damp;
    s->dampsq = in->damp * in->damp;
    /* condlim <= 0 means no limit, so only machine precision can stop it */
    s->ctol = in->condlim > 0.0 ? 1.0 / in->condlim : VEXO_LSQR_EPS;
}

int lsqr_start(LsqrState* s, DOUBLE_VECTOR* x0, DOUBLE_VECTOR* u, LSQR_WRK* wrk, LsqrProduct prod,
               void* context, LSQR_OUT* out) {
    DOUBLE_VECTOR* vv = wrk->v;
    double alpha = 0.0, beta;
    dvec_scale(-1.0, u);
    prod(0, x0, u, context);
    dvec_scale(-1.0, u);
    beta = dvec_norm2(u);
    /* beta = 0: x0 solves A x = b exactly, nothing to normalise */
    if (beta > 0.0) {
        dvec_scale(1.0 / beta, u);
        prod(1, vv, u, context);
        alpha = dvec_norm2(vv);
        /* alpha = 0: r0 is orthogonal to the range, nothing to iterate */
        if (alpha > 0.0) {
            dvec_scale(1.0 / alpha, vv);
            dvec_copy(vv, wrk->w);
        }
    }
    return lsqr_start_scalars(s, beta, alpha, out);
}

int lsqr_start_scalars(LsqrState* s, double beta, double alpha, LSQR_OUT* out) {
    out->atr_norm = beta * alpha;
    out->r_norm = beta;
    s->bnorm = beta;
    s->alpha = s->rhobar = alpha;
    s->phibar = beta;
    s->bbnorm = s->ddnorm = s->xxnorm = s->res2 = s->z = s->sn2 = 0.0;
    s->cs2 = -1.0;
    s->t1 = s->t2 = s->t3 = 0.0;
    return out->atr_norm == 0.0;
}

void lsqr_rotate_beta(LsqrState* s, double beta) {
    double s1, rhobar1, cs1, sn1, phibar1, damp = s->damp, dampsq = s->dampsq;
    s->bbnorm = ((s->alpha * s->alpha + beta * beta) + dampsq) + s->bbnorm;

    /* step 4, the next orthogonal transformation: a rotation eliminating
     * damp (the damped problem), then one eliminating beta_{i+1}: rho_i,
     * c_i, s_i, phi_i, phibar_{i+1}; theta_{i+1} and rhobar_{i+1} wait for
     * alpha_{i+1} */
    s1 = s->rhobar * s->rhobar + dampsq;
    rhobar1 = sqrt(s1);
    cs1 = s->rhobar / rhobar1;
    sn1 = damp / rhobar1;
    s->psi = sn1 * s->phibar;
    phibar1 = cs1 * s->phibar;
    s->rho = sqrt(s1 + beta * beta);
    s->cs = rhobar1 / s->rho;
    s->sn = beta / s->rho;
    s->phi = s->cs * phibar1;
    s->phibar = s->sn * phibar1;
    s->tau = s->sn * s->phi;

    /* step 5's coefficients: x_i = x_{i-1} + (phi_i / rho_i) w_i and D's
     * column w_i / rho_i for the standard errors and ||D||_F */
    s->t1 = s->phi / s->rho;
    s->t3 = 1.0 / s->rho;
}

void lsqr_rotate_alpha(LsqrState* s, double alpha, LSQR_OUT* out) {
    double theta, delta, gambar, rhs, zbar, gamma, rho = s->rho;
    s->alpha = alpha;
    theta = s->sn * alpha;
    s->rhobar = -s->cs * alpha;
    /* w_{i+1} = v_{i+1} - (theta_{i+1} / rho_i) w_i */
    s->t2 = theta / rho;

    /* section 5's estimates: ||x|| through a second rotation on the lower
     * bidiagonal, ||A||_F from the bidiagonal's entries, ||r|| and ||A^T r||
     * from the rotations */
    delta = s->sn2 * rho;
    gambar = -s->cs2 * rho;
    rhs = s->phi - s->z * delta;
    zbar = rhs / gambar;
    out->x_norm = sqrt(zbar * zbar + s->xxnorm);
    gamma = sqrt(gambar * gambar + theta * theta);
    s->cs2 = gambar / gamma;
    s->sn2 = theta / gamma;
    s->z = rhs / gamma;
    s->xxnorm = s->z * s->z + s->xxnorm;

    out->a_norm = sqrt(s->bbnorm);
    s->res2 = s->psi * s->psi + s->res2;
    out->r_norm = sqrt(s->phibar * s->phibar + s->res2);
    out->atr_norm = fabs(s->tau) * alpha;
}

void lsqr_rotate(LsqrState* s, double beta, double alpha, LSQR_OUT* out) {
    lsqr_rotate_beta(s, beta);
    lsqr_rotate_alpha(s, alpha, out);
}

long lsqr_test(LsqrState const* s, LSQR_IN const* in, LSQR_OUT* out, LsqrTests* tests) {
    LsqrTests t;
    out->a_cond = sqrt(s->bbnorm) * sqrt(s->ddnorm);
    t = lsqr_tests(in->atol, in->btol, s->bnorm, out->r_norm, out->atr_norm, out->a_norm, out->a_cond,
                   out->x_norm);
    if (tests) *tests = t;
    return lsqr_stop_code(&t, out->iter, in->iterlim, in->atol, s->ctol);
}

/* the residual variance over the degrees of freedom left, where damping
 * stacks n rows on A, leaving (m + n) - n = m; a square or wide undamped
 * system has none left and uses 1 rather than divide by zero */
void lsqr_std_errors(LsqrState const* s, long m, long n, LSQR_OUT* out) {
    long i;
    double t, sd, *e = out->e->data;
    if (s->dampsq > 0.0)
        t = (double)m;
    else
        t = m > n ? (double)(m - n) : 1.0;
    sd = out->r_norm / sqrt(t);
    for (i = 0; i < n; i++) e[i] = sqrt(e[i]) * sd;
}

/* step 3, the bidiagonalisation: beta_{i+1} u_{i+1} = A v_i - alpha_i u_i,
 * alpha_{i+1} v_{i+1} = A^T u_{i+1} - beta_{i+1} v_i, then steps 4 and 5 */
static void lsqr_iterate(LsqrState* s, LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc,
                         void* context) {
    long i, n = in->cols;
    DOUBLE_VECTOR *u = in->b, *vv = wrk->v;
    double *v = wrk->v->data, *w = wrk->w->data, *x = out->x->data, *e = out->e->data;
    double t1, t2, t3, dd, alpha = s->alpha, beta;
    dvec_scale(-alpha, u);
    fnc->vec_prod(0, vv, u, context);
    beta = dvec_norm2(u);
    /* beta = 0: the Krylov space is exhausted; u, v and alpha stay and the
     * rotations finish the solution in this step */
    if (beta > 0.0) {
        dvec_scale(1.0 / beta, u);
        dvec_scale(-beta, vv);
        fnc->vec_prod(1, vv, u, context);
        alpha = dvec_norm2(vv);
        /* alpha = 0 makes atr_norm 0, so test2 ends the run */
        if (alpha > 0.0) dvec_scale(1.0 / alpha, vv);
    }
    lsqr_rotate(s, beta, alpha, out);

    /* step 5, with the sums for the standard errors and ||D||_F */
    t1 = s->t1;
    t2 = s->t2;
    t3 = s->t3;
    dd = s->ddnorm;
    for (i = 0; i < n; i++) {
        double wi = w[i], d = t3 * wi; /* (w t3)^2 is the same product */
        x[i] = t1 * wi + x[i];
        e[i] = d * d + e[i];
        dd = d * d + dd;
        w[i] = v[i] - wi * t2;
    }
    s->ddnorm = dd;
}

void lsqr(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context) {
    lsqr_hooked(in, out, wrk, fnc, context, NULL, NULL);
}

/* min ||(A x - b; damp x)|| over the correction to in->x, into out */
void lsqr_hooked(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context, lsqr_hook hook,
                 void* hook_context) {
    FILE* log = in->log;
    LsqrState s;
    LsqrTests t;

    if (log) lsqr_banner(log, in);
    lsqr_begin(in, out, wrk, &s);
    /* A^T r0 = 0: x0 already solves the problem */
    if (lsqr_start(&s, in->x, in->b, wrk, fnc->vec_prod, context, out)) {
        if (log) lsqr_report(log, 0, 0L, 0L, 0.0, 0.0, s.bnorm, 0.0, s.bnorm, 0.0);
        return;
    }
    if (log) {
        fprintf(log, "  ITER     || r ||    Compatible  ||A^T r|| / ||A|| ||r||  || A ||    cond( A )\n\n");
        fprintf(log, "%6li %13.5e %10.2e \t%10.2e \t%10.2e  %10.2e\n", out->iter, out->r_norm, 1.0,
                s.alpha / s.bnorm, out->a_norm, out->a_cond);
    }

    /* step 2: repeat steps 3 to 6 until a stopping rule holds */
    while (out->istop == 0) {
        out->iter++;
        lsqr_iterate(&s, in, out, wrk, fnc, context);
        out->istop = lsqr_test(&s, in, out, &t);
        if (log)
            fprintf(log, "%6li %13.5e %10.2e \t%10.2e \t%10.2e %10.2e\n", out->iter, out->r_norm, t.test1,
                    t.test2, out->a_norm, out->a_cond);
        /* the hook sees every iteration; it can end only a run not yet ending */
        if (hook && hook(hook_context, out) && out->istop == 0) out->istop = 8;
    }

    lsqr_std_errors(&s, in->rows, in->cols, out);
    if (log)
        lsqr_report(log, 1, out->istop, out->iter, out->a_norm, out->a_cond, out->r_norm, out->atr_norm,
                    s.bnorm, out->x_norm);
}
