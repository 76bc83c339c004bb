// The LSQR runner for SparseMatrix.
#include "sparse_lsqr.h"

#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

#include <algorithm>

namespace vexo {
namespace detail {

LsqrSettings lsqr_fixed_settings(long m, long n) {
    return LsqrSettings{0.0, 1e-9, 1e-9, 1e5, 4 * (m + n) + 200, nullptr};
}

void lsqr_run(SparseMatrix const& A, LsqrSettings const& s, const double* b, double* x, LsqrOutput* out,
              double* se) {
    const long m = A.m, n = A.n;
    LSQR_IN* in;
    LSQR_OUT* o;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &o, &wrk, &fnc, m, n);
    fnc->vec_prod = lsqr_vec_prod;
    in->rows = m;
    in->cols = n;
    in->damp = s.damp;
    in->atol = s.atol;
    in->btol = s.btol;
    in->condlim = s.condlim;
    in->iterlim = s.iterlim;
    in->log = s.log;
    std::copy(b, b + m, in->b->data);
    std::fill(in->x->data, in->x->data + n, 0.0);
    // The callback's context is not const, but the products only read A.
    ::lsqr(in, o, wrk, fnc, const_cast<SparseMatrix*>(&A));
    std::copy(o->x->data, o->x->data + n, x);
    if (se) std::copy(o->e->data, o->e->data + n, se);
    *out = LsqrOutput{o->istop, o->iter, o->a_norm, o->a_cond, o->r_norm, o->atr_norm, o->x_norm};
    free_lsqr_mem(in, o, wrk, fnc);
}

}  // namespace detail
}  // namespace vexo
