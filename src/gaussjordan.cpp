// Gauss-Jordan inverse, blocked.
//
// Every element sees the same operations as in the plain elimination (swap,
// scale by 1/pivot, subtract pivot row times f, pivot by pivot).  Only their
// schedule changes: pivots are taken kPanel at a time on the panel columns,
// then applied to the rest in register tiles of a few rows by two vectors,
// each element loaded once per panel.  Columns of W left of the current pivot
// are never read again, so they are not updated; the panel, factored in a
// packed copy, keeps the multipliers f there instead.
#include "gaussjordan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "cpu.h"
#include "simd.h"

namespace vexo {
namespace detail {
namespace {

constexpr int kPanel = 64;  // pivots per panel
constexpr int kBlock = 64;  // columns per block: its pivot rows (32 KiB) stay in L1/L2
constexpr int kNv = 2;      // vectors across a register tile

// Rows of a register tile for vectors of W doubles.
template <int W>
struct Tile {
    static constexpr int kRows = 4;
};
// 8 x 16: 16 zmm accumulators.
template <>
struct Tile<8> {
    static constexpr int kRows = 8;
};

// Pivots i0..i0+b-1 on F, the panel columns of W packed N x b: pivot search,
// row swap, scaling of the columns right of the pivot and their elimination;
// the multiplier f of row r stays in its pivot column.  Row swaps go to piv,
// reciprocal pivots to s.
VEXO_INLINE void gj_panel(double* F, int N, int i0, int b, int* piv, double* s) {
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

// Pivot rows i0..i0+b-1 of the kNv * W columns at v: earlier pivots, then the
// scaling (the value P_j that every other row subtracts, kept in P[j]), then
// later pivots.  F[r*b + j] is the multiplier of row r at pivot i0+j.
template <int W>
VEXO_INLINE void gj_pivot_rows(double* v, int N, const double* F, int i0, int b, const double* s, double* P) {
    typedef typename Vec<W>::Type V;
    constexpr int kStrip = kNv * W;
    for (int j = 0; j < b; j++) {
        const double* q = v + (size_t)(i0 + j) * N;
        const double* fq = F + (size_t)(i0 + j) * b;
        V a[kNv];
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) a[u] = *vat<W>(q + u * W);
        for (int t = 0; t < j; t++)
#pragma GCC unroll 4
            for (int u = 0; u < kNv; u++) a[u] = a[u] - *vat<W>(P + kStrip * t + u * W) * fq[t];
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) *vat<W>(P + kStrip * j + u * W) = a[u] * s[j];
    }
    for (int j = 0; j < b; j++) {
        double* q = v + (size_t)(i0 + j) * N;
        const double* fq = F + (size_t)(i0 + j) * b;
        V a[kNv];
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) a[u] = *vat<W>(P + kStrip * j + u * W);
        for (int t = j + 1; t < b; t++)
#pragma GCC unroll 4
            for (int u = 0; u < kNv; u++) a[u] = a[u] - *vat<W>(P + kStrip * t + u * W) * fq[t];
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) *vat<W>(q + u * W) = a[u];
    }
}

// R rows from v0 (row stride N) of one strip: v(r,:) = v(r,:) - P_j f(r,j),
// j = 0..b-1 in order; f0 is the multiplier row of the first.
template <int W, int R>
VEXO_INLINE void gj_tile(double* v0, int N, const double* f0, int b, const double* pk) {
    typedef typename Vec<W>::Type V;
    constexpr int kStrip = kNv * W;
    V a[R][kNv];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) a[r][u] = *vat<W>(v0 + (size_t)r * N + u * W);
    for (int j = 0; j < b; j++) {
        V p[kNv];
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) p[u] = *vat<W>(pk + kStrip * j + u * W);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            const double g = f0[(size_t)r * b + j];
#pragma GCC unroll 4
            for (int u = 0; u < kNv; u++) a[r][u] = a[r][u] - p[u] * g;
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) *vat<W>(v0 + (size_t)r * N + u * W) = a[r][u];
}

// Non-pivot rows lo..hi-1 of the ns strips at v (pivot rows of strip k in
// P + k*kStrip*b).
template <int W>
VEXO_INLINE void gj_other_rows(double* v, int N, const double* F, int b, int lo, int hi, int ns,
                               const double* P) {
    constexpr int kStrip = kNv * W, kRows = Tile<W>::kRows;
    int r = lo;
    for (; r + kRows <= hi; r += kRows)
        for (int k = 0; k < ns; k++) {
            // The rows below are in L3 or memory, in pieces too short for the
            // hardware prefetcher: fetch the next tile while this one computes.
            if (r + 2 * kRows <= hi)
                for (int q = 0; q < kRows; q++) {
                    const char* next =
                        reinterpret_cast<const char*>(v + (size_t)(r + kRows + q) * N + kStrip * k);
                    _mm_prefetch(next, _MM_HINT_T0);
                    _mm_prefetch(next + sizeof(double) * (kStrip - 1), _MM_HINT_T0);
                }
            gj_tile<W, kRows>(v + (size_t)r * N + kStrip * k, N, F + (size_t)r * b, b,
                              P + (size_t)k * kStrip * b);
        }
    for (; r < hi; r++)
        for (int k = 0; k < ns; k++)
            gj_tile<W, 1>(v + (size_t)r * N + kStrip * k, N, F + (size_t)r * b, b,
                          P + (size_t)k * kStrip * b);
}

// Applies the panel's pivots i0..i0+b-1 to columns [c0, c1) of V (order N,
// rows already swapped): strips of kNv vectors of W, the columns left over in
// narrower strips, the last few one by one.  P holds kPanel x kBlock doubles.
template <int W>
VEXO_INLINE void gj_apply(double* V, int N, const double* F, int i0, int b, int c0, int c1, const double* s,
                          double* P) {
    constexpr int kStrip = kNv * W;
    int c = c0;
    while (c + kStrip <= c1) {
        int ns = std::min(kBlock, (c1 - c) / kStrip * kStrip) / kStrip;
        double* v = V + c;
        for (int k = 0; k < ns; k++)
            gj_pivot_rows<W>(v + kStrip * k, N, F, i0, b, s, P + (size_t)k * kStrip * b);
        gj_other_rows<W>(v, N, F, b, 0, i0, ns, P);
        gj_other_rows<W>(v, N, F, b, i0 + b, N, ns, P);
        c += ns * kStrip;
    }
    if constexpr (W > 2) {
        gj_apply<W / 2>(V, N, F, i0, b, c, c1, s, P);
    } else {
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
}

// work: F (N x kPanel), then P (kPanel x kBlock).
template <int W>
VEXO_INLINE void gj_invert_isa(double* w, double* x, int N, double* work) {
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
        gj_apply<W>(w, N, F, i0, b, e, N, s, P);
        gj_apply<W>(x, N, F, i0, b, 0, N, s, P);
    }
}

}  // namespace

std::size_t gj_work_size(int n) { return (size_t)n * kPanel + (size_t)kPanel * kBlock; }

void gj_invert_portable(double* w, double* x, int n, double* work) { gj_invert_isa<2>(w, x, n, work); }

__attribute__((target("avx2"))) void gj_invert_avx2(double* w, double* x, int n, double* work) {
    gj_invert_isa<4>(w, x, n, work);
}

__attribute__((target("avx512f"))) void gj_invert_avx512(double* w, double* x, int n, double* work) {
    gj_invert_isa<8>(w, x, n, work);
}

void gj_invert(double* w, double* x, int n, double* work) {
    switch (cpu_isa()) {
        case Isa::avx512: gj_invert_avx512(w, x, n, work); break;
        case Isa::avx2: gj_invert_avx2(w, x, n, work); break;
        default: gj_invert_portable(w, x, n, work); break;
    }
}

}  // namespace detail
}  // namespace vexo
