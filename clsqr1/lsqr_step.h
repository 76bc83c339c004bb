/* The steps of the LSQR recurrence, shared by lsqr_hooked and the library's
 * fused runner so that both make every step with the same operations, and
 * the stopping tests, shared with the MPI component too: a change to a rule
 * is made here once.  Internal, not part of the exported interface.  The
 * comments name the steps of section 4.1 of Paige and Saunders' paper (see
 * lsqr.c), its estimates (section 5) and stopping rules (section 6). */
#ifndef VEXO_LSQR_STEP_H
#define VEXO_LSQR_STEP_H

#include <vexo/lsqr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* machine epsilon of double, 2^-52: the tolerances of codes 4 to 6 */
#define VEXO_LSQR_EPS 2.220446049250313e-16

/* The quantities the stopping rules compare. */
typedef struct LsqrTests {
    double test1;    /* ||r|| / ||b||, S1 */
    double test2;    /* ||A^T r|| / (||A|| ||r||), S2 */
    double test3;    /* 1 / cond(A), S3 */
    double rtol;     /* S1's bound with ATOL and BTOL */
    double rtol_eps; /* S1's bound at machine precision */
} LsqrTests;

/* The tests from an iteration's estimates; bnorm is ||b - A x0||.  A zero
 * residual leaves nothing to make smaller (test2 = 0); a NaN one stays NaN
 * and meets no test.  A NaN a_cond (no estimate) leaves test3 NaN. */
static inline LsqrTests lsqr_tests(double atol, double btol, double bnorm, double r_norm, double atr_norm,
                                   double a_norm, double a_cond, double x_norm) {
    LsqrTests t;
    t.test1 = r_norm / bnorm;
    t.test2 = r_norm == 0.0 ? 0.0 : atr_norm / (r_norm * a_norm);
    t.test3 = 1.0 / a_cond;
    t.rtol = (a_norm * atol * x_norm) / bnorm + btol;
    t.rtol_eps = (a_norm * VEXO_LSQR_EPS * x_norm) / bnorm + VEXO_LSQR_EPS;
    return t;
}

/* Step 6, the stopping rules: S1 (test1, a small residual: a compatible
 * system), S2 (test2, a small A^T r relative to ||A|| ||r||: a least-squares
 * solution) and S3 (test3 = 1/cond(A) against ctol = 1/CONLIM).  Codes 1-3
 * are S1-S3 with the caller's ATOL, BTOL and CONLIM; codes 4-6 are the same
 * three rules at machine precision (ATOL = BTOL = eps, CONLIM = 1/eps), which
 * stop a run whose tolerances are below what the arithmetic can reach.  Later
 * tests overwrite earlier ones: the lowest code met wins, and 7 (the
 * iteration limit) only when nothing else holds.  0: the run goes on. */
static inline long lsqr_stop_code(LsqrTests const* t, long iter, long iterlim, double atol, double ctol) {
    long istop = 0;
    if (iter >= iterlim) istop = 7;
    if (t->test3 <= VEXO_LSQR_EPS) istop = 6;
    if (t->test2 <= VEXO_LSQR_EPS) istop = 5;
    if (t->test1 <= t->rtol_eps) istop = 4;
    if (t->test3 <= ctol) istop = 3;
    if (t->test2 <= atol) istop = 2;
    if (t->test1 <= t->rtol) istop = 1;
    return istop;
}

/* The text of a stop code, 0 to 8 (8 only through lsqr_hooked); "" for
 * others. */
static inline const char* lsqr_stop_text(long istop) {
    switch (istop) {
        case 0: return "The exact solution is x = x0";
        case 1: return "The residual Ax - b is small enough, given ATOL and BTOL";
        case 2: return "The least squares error is small enough, given ATOL";
        case 3: return "The estimated condition number has exceeded CONLIM";
        case 4: return "The residual Ax - b is small enough, given machine precision";
        case 5: return "The least squares error is small enough, given machine precision";
        case 6: return "The estimated condition number has exceeded machine precision";
        case 7: return "The iteration limit has been reached";
        case 8: return "The run was stopped by the caller";
        default: return "";
    }
}

/* The recurrence's scalars between steps. */
typedef struct LsqrState {
    double damp, dampsq;
    double ctol;   /* 1/CONLIM, or eps when CONLIM <= 0 (no limit) */
    double bnorm;  /* beta_1 = ||b - A x0|| */
    double alpha;  /* alpha_i, the last one found */
    double rhobar; /* rhobar_i */
    double phibar; /* phibar_i */
    /* the sums behind the estimates: ||A||_F^2, ||D||_F^2, ||x||^2 (less
     * the last term), the damped residual's part, and the second rotation */
    double bbnorm, ddnorm, xxnorm, res2, z, cs2, sn2;
    /* step 5's coefficients: x += t1 w, w = v - t2 w, D's column t3 w */
    double t1, t2, t3;
    /* step 4's quantities that lsqr_rotate_alpha finishes with */
    double rho, cs, sn, phi, psi, tau;
} LsqrState;

/* The product callback's type (LSQR_FNC::vec_prod). */
typedef void (*LsqrProduct)(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context);

/* Before step 1: out's scalars 0; out->x, out->e, wrk->v, wrk->w cleared (n
 * elements; out->x may be in->x, which is then cleared too); s's settings
 * from in. */
void lsqr_begin(LSQR_IN const* in, LSQR_OUT* out, LSQR_WRK* wrk, LsqrState* s);

/* Step 1: beta_1 u_1 = b - A x0 with u holding b, alpha_1 v_1 = A^T u_1,
 * w_1 = v_1, phibar_1 = beta_1, rhobar_1 = alpha_1, the sums 0; out's r_norm
 * and atr_norm.  Returns 1 when A^T r0 = 0 (x0 solves the problem: no
 * iteration), else 0. */
int lsqr_start(LsqrState* s, DOUBLE_VECTOR* x0, DOUBLE_VECTOR* u, LSQR_WRK* wrk, LsqrProduct prod,
               void* context, LSQR_OUT* out);

/* lsqr_start's scalars once beta_1 and alpha_1 (0 when beta_1 is not > 0)
 * are known, for a caller that forms u_1 and v_1 its own way; the same
 * return. */
int lsqr_start_scalars(LsqrState* s, double beta, double alpha, LSQR_OUT* out);

/* After step 3 found beta_{i+1} and alpha_{i+1} (alpha_i, when beta is 0):
 * ||A||_F's sum, step 4's rotations, step 5's coefficients in s, and
 * section 5's estimates of ||x||, ||A||, ||r|| and ||A^T r|| in out.  It is
 * lsqr_rotate_beta then lsqr_rotate_alpha. */
void lsqr_rotate(LsqrState* s, double beta, double alpha, LSQR_OUT* out);

/* The part of lsqr_rotate that beta_{i+1} alone decides: ||A||_F's sum, the
 * rotations' rho, c and s, phibar_{i+1}, and t1 and t3, so that x and D's
 * column can be updated while A^T u is still being formed. */
void lsqr_rotate_beta(LsqrState* s, double beta);

/* The rest, once alpha_{i+1} is known: rhobar_{i+1}, t2 and the estimates. */
void lsqr_rotate_alpha(LsqrState* s, double alpha, LSQR_OUT* out);

/* After step 5 added into s->ddnorm: cond(A) = ||A|| ||D|| into out, then
 * step 6's code for iteration out->iter.  tests, when not null, receives the
 * tests (for the log). */
long lsqr_test(LsqrState const* s, LSQR_IN const* in, LSQR_OUT* out, LsqrTests* tests);

/* After the last step: the standard errors from the sums in out->e (n
 * elements) and the final residual. */
void lsqr_std_errors(LsqrState const* s, long m, long n, LSQR_OUT* out);

#ifdef __cplusplus
}
#endif

#endif
