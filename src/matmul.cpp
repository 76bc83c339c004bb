#include "matmul.h"

namespace vexo {
namespace detail {

// Plain i-j-k loop; the reference order of operations.
void gemm_portable(int m, int n, int k, const double* A, const double* B, double* C) {
    for (int i = 0; i < m; i++) {
        const double* a = A + (long)i * k;
        double* c = C + (long)i * n;
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int p = 0; p < k; p++) sum = sum + a[p] * B[(long)p * n + j];
            c[j] = sum;
        }
    }
}

void gemm_avx2(int m, int n, int k, const double* A, const double* B, double* C) {
    gemm_portable(m, n, k, A, B, C);
}

bool gemm_avx2_available() { return false; }

void gemm(int m, int n, int k, const double* A, const double* B, double* C) {
    if (gemm_avx2_available())
        gemm_avx2(m, n, k, A, B, C);
    else
        gemm_portable(m, n, k, A, B, C);
}

}  // namespace detail
}  // namespace vexo
