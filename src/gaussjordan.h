// Private Gauss-Jordan inverse kernel.
#ifndef VEXO_GAUSSJORDAN_H
#define VEXO_GAUSSJORDAN_H

#include <cstddef>

namespace vexo {
namespace detail {

// Doubles of workspace gj_invert() needs for order n.
std::size_t gj_work_size(int n);

// X = W^-1 by Gauss-Jordan elimination with partial pivoting, with the bits
// of the plain elimination (pivot by pivot: first row of greatest magnitude,
// swap, scale by 1/pivot, subtract the pivot row times the multiplier from
// every other row).  W and X are n x n, row-major; X's contents on entry are
// not read; W is destroyed.  work holds gj_work_size(n) doubles.
void gj_invert(double* w, double* x, int n, double* work);

// X = A^-1 as gj_invert() gives it, A (n x n, row-major) left as it is,
// worked out in X itself: the workspace is kept by the calling thread for
// its next call while it is small.
void gj_inverse(const double* a, double* x, int n);

// One entry per instruction set, for tests and benchmarks; all give the same
// bits, and gj_invert() picks the widest the machine runs (cpu.h).
void gj_invert_portable(double* w, double* x, int n, double* work);
void gj_invert_avx2(double* w, double* x, int n, double* work);
void gj_invert_avx512(double* w, double* x, int n, double* work);

}  // namespace detail
}  // namespace vexo

#endif
