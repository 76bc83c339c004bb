// Private dense kernels: loops over raw row-major arrays, no allocation
// except where a function says so.  The Matrix members check their operands,
// make the result and call these.
//
// Names in src/ (see README.md): internal functions snake_case, in
// vexo::detail when shared between sources, in an unnamed namespace when
// not; constants kCamelCase; types CamelCase; macros VEXO_UPPER_CASE.
#ifndef VEXO_DENSE_H
#define VEXO_DENSE_H

namespace vexo {
namespace detail {

// x[k] = v, k = 0..len-1.
void fill(long len, double* x, double v);
// x[k] = x[k] + y[k] (respectively - y[k]), k ascending; y may be x.
void add_in_place(long len, double* x, const double* y);
void subtract_in_place(long len, double* x, const double* y);
// x[k] = x[k] * s.
void scale_in_place(long len, double* x, double s);
// y[k] = x[k] * s.
void scale(long len, const double* x, double s, double* y);
// z[k] = x[k] - y[k].
void subtract(long len, const double* x, const double* y, double* z);
// sum of x[k] * y[k], summed from 0.0 with k ascending.
double dot(long len, const double* x, const double* y);

// T (n x m) = A^T for A m x n.  transpose() picks a path at run time,
// streams large results past the caches and splits large ones across threads
// (threads.h); the AVX2 path may only be called when cpu_has(Isa::avx2).
// stream asks for the streaming stores, taken where m is a multiple of 8 and
// t is 64-byte aligned; the bits are the same either way.
void transpose(int m, int n, const double* a, double* t);
void transpose_portable(int m, int n, const double* a, double* t, bool stream);
void transpose_avx2(int m, int n, const double* a, double* t, bool stream);
// The rows x cols block of A (m x n, row stride n) at (r0, c0) into B.
void copy_block(const double* a, int n, int r0, int c0, int rows, int cols, double* b);
// b[0, count) = a[0, count); large copies on several threads.
void copy_elements(long count, const double* a, double* b);
// Column j of A (m x n) into x (m doubles).
void copy_column(const double* a, int m, int n, int j, double* x);
// R (m x n, row-major) := rows 0..k-1 of the upper trapezoid of T (m x n,
// column-major, leading dimension m), zero elsewhere.
void upper_from_column_major(const double* t, int m, int n, int k, double* r);
// T (column-major, leading dimension ld >= m, ncols >= n columns) := A (m x n,
// row-major), zero in the rows and columns A does not fill.
void to_column_major_padded(const double* a, int m, int n, int ld, int ncols, double* t);

// Highest order det_laplace() takes: its memo holds 2^n doubles (32 MiB at 22).
constexpr int kLaplaceMaxOrder = 22;
// det A (n x n, 1 <= n <= kLaplaceMaxOrder) with the bits of the recursive
// first-row Laplace expansion.  Allocates its memo.
double det_laplace(const double* a, int n);
// det A by LU with partial pivoting, for orders beyond the memo.  Allocates
// a working copy.
double det_lu(const double* a, int n);

}  // namespace detail
}  // namespace vexo

#endif
