// A program that defines C functions of the same names as the library's
// exported ones.  Its definitions come first in the symbol search, so a call
// the library made through the PLT would land here: the library must bind its
// own calls to its own definitions.  Linked against the shared object only.
#include <cstdio>

#include <vexo/lsqr.h>
#include <vexo/sparsematrix.h>

namespace {
int calls = 0;
}

extern "C" {
// Correct results, so that a library calling them would still finish.
double dvec_norm2(DOUBLE_VECTOR* v) {
    ++calls;
    double s = 0.0;
    for (long i = 0; i < v->count; i++) s += v->data[i] * v->data[i];
    return __builtin_sqrt(s);
}
void dvec_scale(double s, DOUBLE_VECTOR* v) {
    ++calls;
    for (long i = 0; i < v->count; i++) v->data[i] *= s;
}
void dvec_copy(DOUBLE_VECTOR* src, DOUBLE_VECTOR* dst) {
    ++calls;
    for (long i = 0; i < src->count; i++) dst->data[i] = src->data[i];
}
}

int main() {
    vexo::Matrix a = vexo::Matrix::zeros(3, 2);
    a(0, 0) = 1.0;
    a(1, 1) = 2.0;
    a(2, 0) = 1.0;
    a(2, 1) = 1.0;
    vexo::SparseMatrix s(a);
    vexo::Matrix b = vexo::Matrix::zeros(3, 1);
    b(0, 0) = 1.0;
    b(1, 0) = 2.0;
    b(2, 0) = 4.0;

    vexo::LsqrResult r = s.lsqr(b, vexo::LsqrOptions());
    int after_options = calls;
    vexo::Matrix b2 = b.copy();
    vexo::Matrix x = s.lsqr(b2);
    int after_legacy = calls - after_options;
    std::printf("lsqr(b, options): istop %d, %d calls here; lsqr(b): x0 %g, %d calls here\n", r.istop,
                after_options, x(0, 0), after_legacy);
    if (after_options != 0 || after_legacy != 0) {
        std::fprintf(stderr, "the library called this program's dvec_* functions\n");
        return 1;
    }
    return 0;
}
