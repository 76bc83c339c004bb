// LSQR on a SparseMatrix with given settings, returning everything the solver
// reports.  SparseMatrix::lsqr is one fixed choice of settings; tests and
// benchmarks call the runner directly to see the stopping code and counts.
#ifndef VEXO_SPARSE_LSQR_H
#define VEXO_SPARSE_LSQR_H

#include <cstdio>

#include <vexo/lsqr.h>

#include "lsqr_hook.h"

namespace vexo {

class SparseMatrix;

namespace detail {

// The solver's inputs besides A and b (the fields of LSQR_IN).
struct LsqrSettings {
    double damp;
    double atol;
    double btol;
    double condlim;  // <= 0: no limit
    long iterlim;
    std::FILE* log;  // nullptr: silent
};

// The settings of SparseMatrix::lsqr for an m x n matrix.
LsqrSettings lsqr_fixed_settings(long m, long n);

// What the solver reports besides x (the scalars of LSQR_OUT).
struct LsqrOutput {
    long istop;  // 0..7, see clsqr1/lsqr.c
    long iter;
    double a_norm;
    double a_cond;
    double r_norm;
    double atr_norm;
    double x_norm;
};

// Test hook: whether lsqr_run's fused runner makes A's copy by rows: 1 when
// it pays (the default), 0 never (as when the copy cannot be allocated), 2
// always.  The bits are the same either way.
void lsqr_set_row_copy(int mode);

// Records from alloc_lsqr_mem for an m x n problem made ready for the C
// solver: the settings, b (m values), x0 = 0 and the SparseMatrix callback.
void lsqr_prepare(LSQR_IN* in, LSQR_FNC* fnc, long m, long n, LsqrSettings const& s, const double* b);

// x (n values) minimising ||(A x - b; damp x)|| from x = 0, b the first m
// values at b (not modified).  se, when not null, receives the n standard
// errors.  Throws std::bad_alloc, having freed what it took, when its
// vectors cannot be allocated.
// With x0 (n values) the solver works on the correction d from r0 = b - A x0
// and x = x0 + d; hook, when not null, is lsqr_hooked's.  Without a log the
// fused runner runs (a start and a hook included), with a log the C solver.
void lsqr_run(SparseMatrix const& A, LsqrSettings const& s, const double* b, double* x, LsqrOutput* out,
              double* se = nullptr, const double* x0 = nullptr, lsqr_hook hook = nullptr,
              void* hook_context = nullptr);

}  // namespace detail
}  // namespace vexo

#endif
