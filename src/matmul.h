// Private dense product kernel.
#ifndef VEXO_MATMUL_H
#define VEXO_MATMUL_H

namespace vexo {
namespace detail {

// C (m x n) = A (m x k) * B (k x n), all row-major and contiguous.  Every
// element is summed from 0.0 with k ascending, one multiply and one add per
// step, so the result has the bits of the plain i-j-k loop.  Large products
// are split by rows across the library's threads (threads.h), with the same bits.
void gemm(int m, int n, int k, const double* A, const double* B, double* C);

// One entry per instruction set, for tests and benchmarks; all give the same
// bits, and gemm() picks the widest the machine runs (cpu.h).  gemm_avx2 and
// gemm_avx512 may only be called when cpu_has(Isa::avx2) and
// cpu_has(Isa::avx512) hold.
void gemm_portable(int m, int n, int k, const double* A, const double* B, double* C);
void gemm_avx2(int m, int n, int k, const double* A, const double* B, double* C);
void gemm_avx512(int m, int n, int k, const double* A, const double* B, double* C);

}  // namespace detail
}  // namespace vexo

#endif
