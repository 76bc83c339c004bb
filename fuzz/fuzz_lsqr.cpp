// The C LSQR on small dense problems with values that break numerical code,
// zero and negative tolerances, condition limits and iteration limits: the
// run ends within its iteration limit with a documented stopping code.
#include <cmath>
#include <cstdio>
#include <utility>

#include <vexo/lsqr.h>

#include "fuzz_input.h"

using namespace vexo_fuzz;

namespace {

struct Dense {
    long m, n;
    double a[36];
};

// mode 0: y += A x; mode 1: x += A^T y.
void prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
    Dense const& A = *static_cast<Dense*>(context);
    for (long i = 0; i < A.m; i++)
        for (long j = 0; j < A.n; j++) {
            if (mode == 0)
                y->data[i] += A.a[i * A.n + j] * x->data[j];
            else
                x->data[j] += A.a[i * A.n + j] * y->data[i];
        }
}

FILE* sink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    sink = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    for (int run = 0; run < 8 && !in.done(); run++) {
        Dense A;
        A.m = in.range(0, 6);
        A.n = in.range(0, 6);
        for (long k = 0; k < A.m * A.n; k++) A.a[k] = in.value();
        LSQR_IN* lin;
        LSQR_OUT* out;
        LSQR_WRK* wrk;
        LSQR_FNC* fnc;
        alloc_lsqr_mem(&lin, &out, &wrk, &fnc, A.m, A.n);
        fnc->vec_prod = prod;
        lin->rows = A.m;
        lin->cols = A.n;
        lin->damp = in.value();
        lin->atol = in.value();
        lin->btol = in.value();
        lin->condlim = in.value();
        lin->iterlim = in.range(-2, 60);
        lin->log = in.flag() ? sink : nullptr;
        for (long i = 0; i < A.m; i++) lin->b->data[i] = in.value();
        // With alloc_lsqr_mem the starting guess is the output x: cleared
        // by the solver.  A non-zero guess only through a record of its own.
        for (long j = 0; j < A.n; j++) lin->x->data[j] = 0.0;
        DOUBLE_VECTOR* x0 = nullptr;
        if (in.flag()) {
            x0 = alloc_dvec(A.n);
            for (long j = 0; j < A.n; j++) x0->data[j] = in.value();
            std::swap(x0, lin->x);
        }
        lsqr(lin, out, wrk, fnc, &A);
        check(out->istop >= 0 && out->istop <= 7, "lsqr: stopping code out of range");
        const long limit = lin->iterlim > 0 ? lin->iterlim : 1;
        check(out->iter >= 0 && out->iter <= limit, "lsqr: ran past its iteration limit");
        (void)dvec_norm2(out->x);
        if (x0) {
            std::swap(x0, lin->x);
            free_dvec(x0);
        }
        free_lsqr_mem(lin, out, wrk, fnc);
    }
    return 0;
}
