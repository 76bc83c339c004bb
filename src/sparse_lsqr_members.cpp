// SparseMatrix's LSQR members and the product callback of the C solver; the
// runner they call is sparse_lsqr.cpp.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/lsqr.h>
#include <vexo/matrix.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "finite.h"
#include "lsqr_hook.h"
#include "sparse_common.h"
#include "sparse_lsqr.h"

namespace vexo {

void lsqr_vec_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
    static_cast<SparseMatrix*>(context)->lsqr_vec_prod_add(mode, x->data, y->data);
}

// x minimising ||A x - b||, by LSQR with fixed settings.
Matrix SparseMatrix::lsqr(Matrix& b, double, int) {
    const detail::LsqrSettings s = detail::lsqr_fixed_settings(m, n);
    LsqrOptions o;
    o.damp = s.damp;
    o.atol = s.atol;
    o.btol = s.btol;
    o.conlim = s.condlim;
    o.iterationLimit = s.iterlim;
    o.log = s.log;
    return lsqr(b, o).x;
}

namespace {

// The callback behind lsqr_hooked: C frames sit between it and the caller,
// so an exception is parked here and rethrown once the solver is out.
struct LsqrCallback {
    std::function<bool(LsqrProgress const&)> const* callback;
    std::exception_ptr error;
    static int call(void* self, LSQR_OUT const* o) {
        LsqrCallback* c = static_cast<LsqrCallback*>(self);
        LsqrProgress p{o->iter,  static_cast<int>(o->istop), o->r_norm, o->atr_norm, o->a_norm, o->a_cond,
                       o->x_norm};
        try {
            return (*c->callback)(p) ? 0 : 1;
        } catch (...) {
            c->error = std::current_exception();
            return 1;
        }
    }
};

// A tolerance or damping that is NaN, infinite or negative would stop the
// run at once with a finite x, or never: the caller hears of it instead.
void check_nonnegative(const char* name, double v) {
    if (std::isfinite(v) && v >= 0.0) return;
    char text[96];
    std::snprintf(text, sizeof text, "lsqr: %s is %.17g, not a finite value >= 0", name, v);
    throw std::invalid_argument(text);
}

void check_options(LsqrOptions const& o) {
    check_nonnegative("atol", o.atol);
    check_nonnegative("btol", o.btol);
    check_nonnegative("damp", o.damp);
    if (std::isnan(o.conlim)) throw std::invalid_argument("lsqr: conlim is nan (<= 0 means no limit)");
}

}  // namespace

// x minimising ||(A x - b; damp x)|| from x0, by LSQR with the caller's settings.
LsqrResult SparseMatrix::lsqr(Matrix const& b, LsqrOptions const& o) const {
    if (m != b.m || (m > 0 && b.n < 1))
        throw precondition_error("m==b.m", "lsqr", "sparsematrix", "m = %d, b is %dx%d", m, b.m, b.n);
    const bool start = o.x0.data && static_cast<long>(o.x0.m) * o.x0.n > 0;
    if (start && (o.x0.m != n || o.x0.n != 1))
        throw std::invalid_argument("lsqr: x0 is " + std::to_string(o.x0.m) + "x" + std::to_string(o.x0.n) +
                                    ", not " + std::to_string(n) + "x1");
    check_options(o);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Such a run could end only at its limit: NaN at once instead.
    if (!detail::finite_values(*this) || !detail::all_finite(b.data, static_cast<size_t>(m)) ||
        (start && !detail::all_finite(o.x0.data, static_cast<size_t>(n))))
        return LsqrResult{detail::nan_column(n),
                          7,
                          lsqr_message(7),
                          0,
                          nan,
                          nan,
                          nan,
                          nan,
                          nan,
                          o.standardErrors ? detail::nan_column(n) : Matrix()};
    const detail::LsqrSettings s{
        o.damp, o.atol, o.btol, o.conlim, o.iterationLimit > 0 ? o.iterationLimit : 2L * n, o.log};
    LsqrResult r{Matrix(n, 1), 0, "", 0, 0, 0, 0, 0, 0, Matrix()};
    if (o.standardErrors) r.standardErrors = Matrix(n, 1);
    LsqrCallback cb{&o.callback, nullptr};
    detail::LsqrOutput out;
    detail::lsqr_run(*this, s, b.data, r.x.data, &out, o.standardErrors ? r.standardErrors.data : nullptr,
                     start ? o.x0.data : nullptr, o.callback ? LsqrCallback::call : nullptr, &cb);
    if (cb.error) std::rethrow_exception(cb.error);
    r.istop = static_cast<int>(out.istop);
    r.reason = lsqr_message(out.istop);
    r.iterations = out.iter;
    r.aNorm = out.a_norm;
    r.aCond = out.a_cond;
    r.rNorm = out.r_norm;
    r.atrNorm = out.atr_norm;
    r.xNorm = out.x_norm;
    return r;
}

}  // namespace vexo
