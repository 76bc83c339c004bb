/** @file
 * LSQR: sparse linear least squares by Golub-Kahan bidiagonalisation, driven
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

/** Marks the exported C functions (the library is built with hidden visibility). */
#define VEXO_LSQR_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/** A length-prefixed vector of doubles: two malloc blocks, the record and its elements. */
typedef struct DOUBLE_VECTOR {
    long count;   /**< number of elements */
    double* data; /**< the `count` elements */
} DOUBLE_VECTOR;

/** The twin of DOUBLE_VECTOR with long elements; lsqr itself does not use it. */
typedef struct LONG_VECTOR {
    long count; /**< number of elements */
    long* data; /**< the `count` elements */
} LONG_VECTOR;

/** The problem: min over x of || [A; damp I] x - [b; 0] ||.  Made by alloc_lsqr_in; the caller
 *  sets every scalar field before calling lsqr. */
typedef struct LSQR_IN {
    long rows;   /**< m, the rows of A */
    long cols;   /**< n, the columns of A */
    double damp; /**< damping parameter (0: plain least squares) */
    double atol; /**< relative accuracy of A's entries; stopping tolerance (codes 1, 2) */
    double btol; /**< relative accuracy of b; stopping tolerance (code 1) */
    double
        condlim;  /**< stop when the condition estimate exceeds this (code 3); <= 0: machine precision only */
    long iterlim; /**< iteration limit (code 7); a limit <= 0 still allows one iteration */
    FILE* log;    /**< progress log (banner, one line per iteration, report), or NULL for none */
    DOUBLE_VECTOR* b; /**< right-hand side, m elements; overwritten by the run (it holds u) */
    DOUBLE_VECTOR* x; /**< starting guess x0, n elements */
} LSQR_IN;

/** The results, filled by lsqr.  Made by alloc_lsqr_out (which leaves `x` unset) or alloc_lsqr_mem
 *  (which points `x` at the input record's x). */
typedef struct LSQR_OUT {
    /** Why the run stopped (Paige and Saunders' codes; 4-6 are 1-3 with the tolerances at machine
     *  precision): 0 x = x0 is exact (A^T b = 0 or b = 0); 1 ||r|| small given atol and btol (a
     *  compatible system); 2 ||A^T r|| small given atol (least squares); 3 condition estimate above
     *  condlim; 4 as 1 at machine precision; 5 as 2 at machine precision; 6 condition estimate
     *  above 1/eps; 7 the iteration limit.  A NaN estimate meets no test but the limit. */
    long istop;
    long iter;        /**< iterations performed */
    double a_norm;    /**< estimate of the Frobenius norm of [A; damp I] */
    double a_cond;    /**< estimate of the condition number of [A; damp I] */
    double r_norm;    /**< estimate of the norm of the damped residual */
    double atr_norm;  /**< estimate of ||A^T r|| (damped) */
    double x_norm;    /**< estimate of ||x - x0|| (the norm of the computed correction) */
    DOUBLE_VECTOR* x; /**< the correction to x0 (the solution when x0 = 0), n elements */
    DOUBLE_VECTOR* e; /**< standard error estimates of x's components, n elements */
} LSQR_OUT;

/** The solver's work space (alloc_lsqr_wrk). */
typedef struct LSQR_WRK {
    DOUBLE_VECTOR* v; /**< bidiagonalisation vector, n elements */
    DOUBLE_VECTOR* w; /**< search direction, n elements */
} LSQR_WRK;

/** The product callback (alloc_lsqr_fnc; the caller sets the field). */
typedef struct LSQR_FNC {
    /** mode 0: y <- y + A x; mode 1: x <- x + A^T y.  Must add to its target, never overwrite it;
     *  `context` is lsqr's argument, passed through. */
    void (*vec_prod)(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context);
} LSQR_FNC;

/** Solves min || [A; damp I] x - [b; 0] || by LSQR (C. C. Paige and M. A. Saunders, "LSQR: An
 *  algorithm for sparse linear equations and sparse least squares", ACM TOMS 8(1):43-71, 1982, and
 *  "Algorithm 583", ACM TOMS 8(2):195-209), with A known only through fnc->vec_prod.  Per iteration
 *  one product with A and one with A^T, O(m + n) vector work, no allocation.  The records must be
 *  made for the same m and n; nothing is checked (the caller's contract), non-finite products are
 *  not detected.  Writes the banner, every iteration and the final report to in->log when set. */
VEXO_LSQR_API void lsqr(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context);

/** Writes "\t<msg>\n" to standard error and ends the process with exit(status). */
#if defined(__cplusplus) && __cplusplus >= 201103L
[[noreturn]]
#elif defined(__GNUC__)
__attribute__((noreturn))
#endif
VEXO_LSQR_API void
lsqr_error(char const* msg, int status);

/** A vector of n uninitialised doubles.  Never NULL: a failed allocation prints
 *  "lsqr: vector (or element) allocation failure in function alloc_dvec()" and exits(-1). */
VEXO_LSQR_API DOUBLE_VECTOR* alloc_dvec(long n);
/** Releases the elements, then the record. */
VEXO_LSQR_API void free_dvec(DOUBLE_VECTOR* v);
/** As alloc_dvec, with n long elements. */
VEXO_LSQR_API LONG_VECTOR* alloc_lvec(long n);
/** Releases the elements, then the record. */
VEXO_LSQR_API void free_lvec(LONG_VECTOR* v);

/** An input record with b (m) and x (n); scalar fields unset.  Exits(-1) on allocation failure. */
VEXO_LSQR_API LSQR_IN* alloc_lsqr_in(long m, long n);
/** An output record with e (n); everything else unset.  Exits(-1) on allocation failure. */
VEXO_LSQR_API LSQR_OUT* alloc_lsqr_out(long m, long n);
/** A work record with v and w (n each).  Exits(-1) on allocation failure. */
VEXO_LSQR_API LSQR_WRK* alloc_lsqr_wrk(long m, long n);
/** A callback record, vec_prod unset.  Exits(-1) on allocation failure. */
VEXO_LSQR_API LSQR_FNC* alloc_lsqr_fnc(void);
/** All four records; (*out)->x is (*in)->x, so lsqr clears it and the result is the solution. */
VEXO_LSQR_API void alloc_lsqr_mem(LSQR_IN** in, LSQR_OUT** out, LSQR_WRK** wrk, LSQR_FNC** fnc, long m,
                                  long n);

/** Releases b, x and the record. */
VEXO_LSQR_API void free_lsqr_in(LSQR_IN* in);
/** Releases e and the record, not x (alloc_lsqr_mem shares it with the input record). */
VEXO_LSQR_API void free_lsqr_out(LSQR_OUT* out);
/** Releases v, w and the record. */
VEXO_LSQR_API void free_lsqr_wrk(LSQR_WRK* wrk);
/** Releases the record. */
VEXO_LSQR_API void free_lsqr_fnc(LSQR_FNC* fnc);
/** free_lsqr_in, free_lsqr_out, free_lsqr_wrk, free_lsqr_fnc, each block once. */
VEXO_LSQR_API void free_lsqr_mem(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc);

/** v <- s v, elements 0 .. count-1. */
VEXO_LSQR_API void dvec_scale(double s, DOUBLE_VECTOR* v);
/** dst[0 .. src->count-1] <- src; dst->count is neither read nor changed. */
VEXO_LSQR_API void dvec_copy(DOUBLE_VECTOR* src, DOUBLE_VECTOR* dst);
/** sqrt of the sum of squares, summed in index order from 0 without scaling; 0 when count <= 0. */
VEXO_LSQR_API double dvec_norm2(DOUBLE_VECTOR* v);

#ifdef __cplusplus
}
#endif

#endif
