// Gauss-Jordan inverse, blocked.
//
// Every element sees the same operations as in the plain elimination (swap,
// scale by 1/pivot, subtract pivot row times f, pivot by pivot).  Only their
// schedule changes: pivots are taken kPanel at a time on the panel columns,
// then applied to the rest in 4 x 8 register tiles, each element loaded once
// per panel.  Columns of W left of the current pivot are never read again, so
// they are not updated; the panel, factored in a packed copy, keeps the
// multipliers f there instead.
#include "gaussjordan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpu.h"

namespace vexo {
namespace detail {
namespace {

constexpr int kPanel = 64;  // pivots per panel
constexpr int kStrip = 8;   // columns per register tile: two 4-double vectors
constexpr int kBlock = 64;  // columns per block: its pivot rows (32 KiB) stay in L1/L2

typedef double v4d __attribute__((vector_size(32)));
// The same vector read from and written to any double address.
typedef double v4du __attribute__((vector_size(32), aligned(8), may_alias));
#define load4(p) (*(const v4du*)(p))
#define store4(p, v) (*(v4du*)(p) = (v))

// Pivots i0..i0+b-1 on F, the panel columns of W packed N x b: pivot search,
// row swap, scaling of the columns right of the pivot and their elimination;
// the multiplier f of row r stays in its pivot column.  Row swaps go to piv,
// reciprocal pivots to s.
__attribute__((always_inline)) inline void gj_panel(double* F, int N, int i0, int b, int* piv, double* s) {
    for (int j = 0; j < b; j++) {
        int i = i0 + j, p = i;
        double best = 0.0;
        for (int r = i; r < N; r++) {
            double v = std::fabs(F[(size_t)r * b + j]);
            if (v > best) p = r, best = v;
        }
        piv[j] = p;
        if (p != i) std::swap_ranges(F + (size_t)i * b, F + (size_t)i * b + b, F + (size_t)p * b);
        double* __restrict fi = F + (size_t)i * b;
        double si = 1.0 / fi[j];
        s[j] = si;
        for (int c = j + 1; c < b; c++) fi[c] = fi[c] * si;
        for (int r = 0; r < N; r++) {
            if (r == i) continue;
            double* __restrict fr = F + (size_t)r * b;
            double f = fr[j];
            for (int c = j + 1; c < b; c++) fr[c] = fr[c] - fi[c] * f;
        }
    }
}

// Pivot rows i0..i0+b-1 of the 8 columns at v: earlier pivots, then the
// scaling (the value P_j that every other row subtracts, kept in P[j]), then
// later pivots.  F[r*b + j] is the multiplier of row r at pivot i0+j.
__attribute__((always_inline)) inline void gj_pivot_rows(double* v, int N, const double* F, int i0, int b,
                                                         const double* s, double* P) {
    for (int j = 0; j < b; j++) {
        const double* q = v + (size_t)(i0 + j) * N;
        const double* fq = F + (size_t)(i0 + j) * b;
        v4d a0 = load4(q), a1 = load4(q + 4);
        for (int t = 0; t < j; t++)
            a0 = a0 - load4(P + 8 * t) * fq[t], a1 = a1 - load4(P + 8 * t + 4) * fq[t];
        a0 = a0 * s[j], a1 = a1 * s[j];
        store4(P + 8 * j, a0), store4(P + 8 * j + 4, a1);
    }
    for (int j = 0; j < b; j++) {
        double* q = v + (size_t)(i0 + j) * N;
        const double* fq = F + (size_t)(i0 + j) * b;
        v4d a0 = load4(P + 8 * j), a1 = load4(P + 8 * j + 4);
        for (int t = j + 1; t < b; t++)
            a0 = a0 - load4(P + 8 * t) * fq[t], a1 = a1 - load4(P + 8 * t + 4) * fq[t];
        store4(q, a0), store4(q + 4, a1);
    }
}

// Non-pivot rows lo..hi-1 of the ns 8-column tiles at v (pivot rows of tile k
// in P + k*8*b): v(r,:) = v(r,:) - P_j f(r,j), j = 0..b-1 in order.
__attribute__((always_inline)) inline void gj_other_rows(double* v, int N, const double* F, int b, int lo,
                                                         int hi, int ns, const double* P) {
    int r = lo;
    for (; r + 4 <= hi; r += 4) {
        const double* f0 = F + (size_t)r * b;
        for (int k = 0; k < ns; k++) {
            double* v0 = v + (size_t)r * N + 8 * k;
            const double* pk = P + (size_t)k * 8 * b;
            v4d a00 = load4(v0), a01 = load4(v0 + 4);
            v4d a10 = load4(v0 + N), a11 = load4(v0 + N + 4);
            v4d a20 = load4(v0 + 2 * N), a21 = load4(v0 + 2 * N + 4);
            v4d a30 = load4(v0 + 3 * N), a31 = load4(v0 + 3 * N + 4);
            for (int j = 0; j < b; j++) {
                v4d p0 = load4(pk + 8 * j), p1 = load4(pk + 8 * j + 4);
                double g0 = f0[j], g1 = f0[b + j], g2 = f0[2 * b + j], g3 = f0[3 * b + j];
                a00 = a00 - p0 * g0, a01 = a01 - p1 * g0;
                a10 = a10 - p0 * g1, a11 = a11 - p1 * g1;
                a20 = a20 - p0 * g2, a21 = a21 - p1 * g2;
                a30 = a30 - p0 * g3, a31 = a31 - p1 * g3;
            }
            store4(v0, a00), store4(v0 + 4, a01);
            store4(v0 + N, a10), store4(v0 + N + 4, a11);
            store4(v0 + 2 * N, a20), store4(v0 + 2 * N + 4, a21);
            store4(v0 + 3 * N, a30), store4(v0 + 3 * N + 4, a31);
        }
    }
    for (; r < hi; r++) {
        const double* f0 = F + (size_t)r * b;
        for (int k = 0; k < ns; k++) {
            double* v0 = v + (size_t)r * N + 8 * k;
            const double* pk = P + (size_t)k * 8 * b;
            v4d a0 = load4(v0), a1 = load4(v0 + 4);
            for (int j = 0; j < b; j++)
                a0 = a0 - load4(pk + 8 * j) * f0[j], a1 = a1 - load4(pk + 8 * j + 4) * f0[j];
            store4(v0, a0), store4(v0 + 4, a1);
        }
    }
}

// Applies the panel's pivots i0..i0+b-1 to columns [c0, c1) of V (order N,
// rows already swapped).  P holds kPanel x kBlock doubles.
__attribute__((always_inline)) inline void gj_apply(double* V, int N, const double* F, int i0, int b, int c0,
                                                    int c1, const double* s, double* P) {
    int c = c0;
    for (; c + kStrip <= c1;) {
        int ns = std::min(kBlock, (c1 - c) / kStrip * kStrip) / kStrip;
        double* v = V + c;
        for (int k = 0; k < ns; k++) gj_pivot_rows(v + 8 * k, N, F, i0, b, s, P + (size_t)k * 8 * b);
        gj_other_rows(v, N, F, b, 0, i0, ns, P);
        gj_other_rows(v, N, F, b, i0 + b, N, ns, P);
        c += ns * kStrip;
    }
    // Remaining columns one by one, pivot by pivot.
    for (; c < c1; c++) {
        for (int j = 0; j < b; j++) {
            int i = i0 + j;
            double* vi = V + (size_t)i * N + c;
            *vi = *vi * s[j];
            for (int r = 0; r < N; r++)
                if (r != i) V[(size_t)r * N + c] = V[(size_t)r * N + c] - *vi * F[(size_t)r * b + j];
        }
    }
}

// X = W^-1, W destroyed.  work: F (N x kPanel), then P (kPanel x kBlock).
__attribute__((always_inline)) inline void gj_invert_isa(double* w, double* x, int N, double* work) {
    double* F = work;
    double* P = work + (size_t)N * kPanel;
    int piv[kPanel];
    double s[kPanel];
    for (int i0 = 0; i0 < N; i0 += kPanel) {
        int b = std::min(kPanel, N - i0), e = i0 + b;
        // The panel columns, packed: they are dead in W from here on.
        for (int r = 0; r < N; r++)
            std::memcpy(F + (size_t)r * b, w + (size_t)r * N + i0, sizeof(double) * b);
        gj_panel(F, N, i0, b, piv, s);
        // The panel's row swaps, in order, on the rest of W and all of X.
        for (int j = 0; j < b; j++) {
            int i = i0 + j, p = piv[j];
            if (p == i) continue;
            std::swap_ranges(w + (size_t)i * N + e, w + (size_t)i * N + N, w + (size_t)p * N + e);
            std::swap_ranges(x + (size_t)i * N, x + (size_t)i * N + N, x + (size_t)p * N);
        }
        gj_apply(w, N, F, i0, b, e, N, s, P);
        gj_apply(x, N, F, i0, b, 0, N, s, P);
    }
}

#undef load4
#undef store4

}  // namespace

std::size_t gj_work_size(int n) { return (size_t)n * kPanel + (size_t)kPanel * kBlock; }

void gj_invert_portable(double* w, double* x, int n, double* work) { gj_invert_isa(w, x, n, work); }

__attribute__((target("avx2"))) void gj_invert_avx2(double* w, double* x, int n, double* work) {
    gj_invert_isa(w, x, n, work);
}

void gj_invert(double* w, double* x, int n, double* work) {
    if (cpu_has(Isa::avx2))
        gj_invert_avx2(w, x, n, work);
    else
        gj_invert_portable(w, x, n, work);
}

}  // namespace detail
}  // namespace vexo
