// The compressed-column kernels; the rule they follow is in sparse_kernels.h.
#include "sparse_kernels.h"

#include <vexo/sparsematrix.h>

#include <algorithm>

namespace vexo {
namespace detail {

void gaxpy(SparseMatrix const& A, const double* x, double* y) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    for (int j = 0; j < n; j++) {
        const double xj = x[j];
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) y[Ai[p]] += xj * Ax[p];
    }
}

template <bool Add>
void gatxpy(SparseMatrix const& A, const double* y, double* z) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    for (int j = 0; j < n; j++) {
        double s = 0.0;
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) s += Ax[p] * y[Ai[p]];
        if (Add)
            z[j] += s;
        else
            z[j] = s;
    }
}

template void gatxpy<false>(SparseMatrix const& A, const double* y, double* z);
template void gatxpy<true>(SparseMatrix const& A, const double* y, double* z);

bool has_duplicates(SparseMatrix const& A) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    for (int j = 0; j < n; j++)
        for (int p = Ap[j] + 1; p < Ap[j + 1]; p++)
            if (Ai[p] == Ai[p - 1]) return true;
    return false;
}

int sum_duplicates(SparseMatrix const& A, int* Cp, int* Ci, double* Cx) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    int nz = 0;
    for (int j = 0; j < n; j++) {
        Cp[j] = nz;
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            if (p > Ap[j] && Ai[p] == Ai[p - 1])
                Cx[nz - 1] += Ax[p];
            else {
                Ci[nz] = Ai[p];
                Cx[nz++] = Ax[p];
            }
        }
    }
    Cp[n] = nz;
    return nz;
}

void csc_transpose(SparseMatrix const& A, int* Cp, int* Ci, double* Cx, int* w) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const int nz = Ap[n];
    std::fill(w, w + m, 0);
    for (int p = 0; p < nz; p++) w[Ai[p]]++;
    Cp[0] = 0;
    for (int i = 0; i < m; i++) {
        Cp[i + 1] = Cp[i] + w[i];
        w[i] = Cp[i];
    }
    for (int j = 0; j < n; j++)
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            const int q = w[Ai[p]]++;
            Ci[q] = j;
            Cx[q] = Ax[p];
        }
}

void sort_rows(int* Ci, int c) {
    if (c > 32) {
        std::sort(Ci, Ci + c);
        return;
    }
    for (int a = 1; a < c; a++) {
        const int v = Ci[a];
        int b = a;
        for (; b > 0 && Ci[b - 1] > v; b--) Ci[b] = Ci[b - 1];
        Ci[b] = v;
    }
}

bool equal_neighbours(const int* Ai, int nz) {
    int eq = 0;
    for (int p = 1; p < nz; p++) eq |= Ai[p] == Ai[p - 1];
    return eq != 0;
}

}  // namespace detail
}  // namespace vexo
