// The compressed-column kernels; the rule they follow is in sparse_kernels.h.
#include "sparse_kernels.h"

#include <vexo/sparsematrix.h>

#include <algorithm>

#include "threads.h"

namespace vexo {
namespace detail {

namespace {

// Products with this many stored entries and more are split across threads.
constexpr double kThreadedEntries = double(1 << 17);

// Rows [r0, r1) of y += A x: each thread walks every column, its rows found
// by bisection (rows are non-decreasing within a column), so each y[row]
// still receives its terms in column order.  Worth it only while the
// columns are long beside the thread count: at 50 entries a column the walks
// cost more than the split gains (bench_threads).
bool split_rows(long nnz, int n) {
    return worth_threads(static_cast<double>(nnz), kThreadedEntries) &&
           (small_blocks() || nnz >= 32L * num_threads() * n);
}

void gaxpy_rows(int n, const int* Ap, const int* Ai, const double* Ax, const double* x, double* y, int r0,
                int r1) {
    for (int j = 0; j < n; j++) {
        const int* first = std::lower_bound(Ai + Ap[j], Ai + Ap[j + 1], r0);
        const double xj = x[j];
        for (long p = first - Ai, end = Ap[j + 1]; p < end && Ai[p] < r1; p++) y[Ai[p]] += xj * Ax[p];
    }
}

// Rows [r0, r1) of C += A B (B and C nc wide), in the same order.
void spmm_rows(int n, const int* Ap, const int* Ai, const double* Ax, int nc, const double* B, double* C,
               int r0, int r1) {
    for (int j = 0; j < n; j++) {
        const double* bj = B + static_cast<long>(j) * nc;
        const int* first = std::lower_bound(Ai + Ap[j], Ai + Ap[j + 1], r0);
        for (long p = first - Ai, end = Ap[j + 1]; p < end && Ai[p] < r1; p++) {
            const double a = Ax[p];
            double* crow = C + static_cast<long>(Ai[p]) * nc;
            for (int c = 0; c < nc; c++) crow[c] += a * bj[c];
        }
    }
}

// Calls rows(r0, r1) over one block of rows per thread: each block walks
// every column, so more blocks than threads only cost more walks.
template <class Rows>
void by_row_blocks(int m, Rows const& rows) {
    const long per = threaded_grain(std::max(1L, (m + num_threads() - 1L) / num_threads()));
    parallel_for(0, m, per, [&](long lo, long hi) { rows(static_cast<int>(lo), static_cast<int>(hi)); });
}

}  // namespace

void gaxpy(SparseMatrix const& A, const double* x, double* y) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    if (m > 1 && split_rows(Ap[n], n)) {
        by_row_blocks(m, [=](int r0, int r1) { gaxpy_rows(n, Ap, Ai, Ax, x, y, r0, r1); });
        return;
    }
    for (int j = 0; j < n; j++) {
        const double xj = x[j];
        for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) y[Ai[p]] += xj * Ax[p];
    }
}

void spmm_add(SparseMatrix const& A, int nc, const double* B, double* C) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    if (m > 1 && nc > 0 && split_rows(static_cast<long>(Ap[n]) * nc, n)) {
        by_row_blocks(m, [=](int r0, int r1) { spmm_rows(n, Ap, Ai, Ax, nc, B, C, r0, r1); });
        return;
    }
    spmm_rows(n, Ap, Ai, Ax, nc, B, C, 0, m);
}

// Columns are independent: chunks of columns, each summed from 0.0.
template <bool Add>
void gatxpy(SparseMatrix const& A, const double* y, double* z) {
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    auto columns = [=](long j0, long j1) {
        for (long j = j0; j < j1; j++) {
            double s = 0.0;
            for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) s += Ax[p] * y[Ai[p]];
            if (Add)
                z[j] += s;
            else
                z[j] = s;
        }
    };
    if (n > 1 && worth_threads(static_cast<double>(Ap[n]), kThreadedEntries)) {
        const long per = threaded_grain(std::max(1L, (n + 4L * num_threads() - 1) / (4L * num_threads())));
        parallel_for(0, n, per, columns);
        return;
    }
    columns(0, n);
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
