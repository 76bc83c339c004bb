/* LSQR: sparse linear least squares by Golub-Kahan bidiagonalisation, driven
 * by a caller-supplied product.  C interface, usable from C99 and C++.
 *
 * Product callback: vec_prod(mode, x, y, context)
 *   mode 0: y <- y + A*x   (x has cols elements, y has rows)
 *   mode 1: x <- x + A^T*y
 * The callback must add to its target, never overwrite it.
 *
 * lsqr overwrites in->b and returns in out->x the correction to the starting
 * guess in->x (with alloc_lsqr_mem the two x are one vector, cleared first,
 * so the result is the solution itself).
 *
 * All records and vectors come from malloc; every alloc_* function either
 * succeeds or prints a message to standard error and ends the process with
 * exit(-1).  Each alloc_* has a free_* of the same stem.
 *
 * Threads: lsqr keeps no state of its own; runs on distinct records may go
 * on in several threads at once when their callbacks allow it. */
#ifndef VEXO_LSQR_H
#define VEXO_LSQR_H

#include <stdio.h>

#define VEXO_LSQR_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DOUBLE_VECTOR {
    long count;
    double* data;
} DOUBLE_VECTOR;

typedef struct LONG_VECTOR {
    long count;
    long* data;
} LONG_VECTOR;

typedef struct LSQR_IN {
    long rows;
    long cols;
    double damp;
    double atol;
    double btol;
    double condlim;
    long iterlim;
    FILE* log;
    DOUBLE_VECTOR* b;
    DOUBLE_VECTOR* x;
} LSQR_IN;

typedef struct LSQR_OUT {
    long istop;
    long iter;
    double a_norm;
    double a_cond;
    double r_norm;
    double atr_norm;
    double x_norm;
    DOUBLE_VECTOR* x;
    DOUBLE_VECTOR* e;
} LSQR_OUT;

typedef struct LSQR_WRK {
    DOUBLE_VECTOR* v;
    DOUBLE_VECTOR* w;
} LSQR_WRK;

typedef struct LSQR_FNC {
    void (*vec_prod)(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context);
} LSQR_FNC;

VEXO_LSQR_API void lsqr(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context);

#if defined(__cplusplus) && __cplusplus >= 201103L
[[noreturn]]
#elif defined(__GNUC__)
__attribute__((noreturn))
#endif
VEXO_LSQR_API void
lsqr_error(char const* msg, int status);

VEXO_LSQR_API DOUBLE_VECTOR* alloc_dvec(long n);
VEXO_LSQR_API void free_dvec(DOUBLE_VECTOR* v);
VEXO_LSQR_API LONG_VECTOR* alloc_lvec(long n);
VEXO_LSQR_API void free_lvec(LONG_VECTOR* v);

VEXO_LSQR_API LSQR_IN* alloc_lsqr_in(long m, long n);
VEXO_LSQR_API LSQR_OUT* alloc_lsqr_out(long m, long n);
VEXO_LSQR_API LSQR_WRK* alloc_lsqr_wrk(long m, long n);
VEXO_LSQR_API LSQR_FNC* alloc_lsqr_fnc(void);
VEXO_LSQR_API void alloc_lsqr_mem(LSQR_IN** in, LSQR_OUT** out, LSQR_WRK** wrk, LSQR_FNC** fnc, long m,
                                  long n);

VEXO_LSQR_API void free_lsqr_in(LSQR_IN* in);
VEXO_LSQR_API void free_lsqr_out(LSQR_OUT* out);
VEXO_LSQR_API void free_lsqr_wrk(LSQR_WRK* wrk);
VEXO_LSQR_API void free_lsqr_fnc(LSQR_FNC* fnc);
VEXO_LSQR_API void free_lsqr_mem(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc);

VEXO_LSQR_API void dvec_scale(double s, DOUBLE_VECTOR* v);
VEXO_LSQR_API void dvec_copy(DOUBLE_VECTOR* src, DOUBLE_VECTOR* dst);
VEXO_LSQR_API double dvec_norm2(DOUBLE_VECTOR* v);

#ifdef __cplusplus
}
#endif

#endif
