/* Plain C99 client of the LSQR interface: a small dense overdetermined
 * problem with a known least-squares solution. */
#include <math.h>
#include <stdio.h>

#include <vexo/lsqr.h>

#define M 4
#define N 2

/* A is M x N, row-major */
typedef struct {
    double a[M][N];
} dense;

/* mode 0: y += A x; mode 1: x += A^T y */
static void prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
    dense const* A = (dense const*)context;
    long i, j;
    for (i = 0; i < M; i++)
        for (j = 0; j < N; j++) {
            if (mode == 0)
                y->data[i] += A->a[i][j] * x->data[j];
            else
                x->data[j] += A->a[i][j] * y->data[i];
        }
}

int main(void) {
    /* fit of c0 + c1 t to (t, y) = (0,1) (1,3) (2,4) (3,4): c = (1.5, 1) */
    dense A = {{{1, 0}, {1, 1}, {1, 2}, {1, 3}}};
    double const b[M] = {1, 3, 4, 4}, xs[N] = {1.5, 1.0};
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    long i;
    int fail = 0;

    alloc_lsqr_mem(&in, &out, &wrk, &fnc, M, N);
    in->rows = M;
    in->cols = N;
    in->damp = 0.0;
    in->atol = 1e-12;
    in->btol = 1e-12;
    in->condlim = 1e8;
    in->iterlim = 100;
    in->log = NULL;
    for (i = 0; i < M; i++) in->b->data[i] = b[i];
    for (i = 0; i < N; i++) in->x->data[i] = 0.0;
    fnc->vec_prod = prod;

    lsqr(in, out, wrk, fnc, &A);

    /* two columns: two steps in exact arithmetic, tolerance of 1e3 eps */
    for (i = 0; i < N; i++)
        if (fabs(out->x->data[i] - xs[i]) > 1e3 * 2.220446049250313e-16) fail = 1;
    /* residual (-0.5, 0.5, 0.5, -0.5) has norm 1 */
    if (fabs(out->r_norm - 1.0) > 1e3 * 2.220446049250313e-16) fail = 1;
    if (out->istop < 1 || out->istop > 2 || out->iter > 3) fail = 1;
    if (fail)
        fprintf(stderr, "istop %ld iter %ld x = (%.17g, %.17g) r_norm %.17g\n", out->istop, out->iter,
                out->x->data[0], out->x->data[1], out->r_norm);

    free_lsqr_mem(in, out, wrk, fnc);
    return fail;
}
