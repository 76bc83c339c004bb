// Gauss-Jordan inverse, blocked.
//
// Every element sees the same operations as in the plain elimination (swap,
// scale by 1/pivot, subtract pivot row times f, pivot by pivot).  Only their
// schedule changes: pivots are taken kPanel at a time on the panel columns,
// then applied to the rest in register tiles of a few rows by a few vectors,
// each element loaded once per panel.  Columns of W left of the current pivot
// are never read again, so they are not updated; the panel, factored in a
// packed copy, keeps the multipliers f there instead, and X's columns take
// their place in W (gj_invert_isa).
#include "gaussjordan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpu.h"
#include "scratch.h"
#include "simd.h"
#include "threads.h"

namespace vexo {
namespace detail {
namespace {

constexpr int kPanel = 64;  // pivots per panel
constexpr int kBlock = 64;  // columns whose pivot rows are made together: their
                            // P (32 KiB) stays in L1
constexpr int kRows = 6;    // rows of a register tile, on every path
constexpr int kSub = 8;     // pivots factored together inside a panel

// Offsets into the arrays, signed: pointer arithmetic on ints widened once.
constexpr std::ptrdiff_t ix(int i) { return i; }

// Vectors of W doubles across a register tile.
template <int W>
struct Tile {
    static constexpr int kNv = 2;
};
// 6 x 32: 24 zmm accumulators.
template <>
struct Tile<8> {
    static constexpr int kNv = 4;
};

// F(r, c:c+W) -= sum over t < kb of Q(t, c:c+W) f(r, t), t in order, for
// the R rows from r (multipliers f(r, t) at Sb[t*N + r]).
template <int W, int R>
VEXO_INLINE void gj_sub_tile(double* F, int b, int N, int r, int c, int kb, const double* Sb,
                             const double* Q) {
    typedef typename Vec<W>::Type V;
    V a[to_size(R)];
#pragma GCC unroll 8
    for (int q = 0; q < R; q++) a[q] = *vat<W>(F + ix(r + q) * b + c);
    for (int t = 0; t < kb; t++) {
        V p = *vat<W>(Q + ix(t) * kPanel + c);
#pragma GCC unroll 8
        for (int q = 0; q < R; q++) a[q] = a[q] - p * Sb[ix(t) * N + r + q];
    }
#pragma GCC unroll 8
    for (int q = 0; q < R; q++) *vat<W>(F + ix(r + q) * b + c) = a[q];
}

// Rows [lo, hi) of F, columns [c0, b): the kb pivots whose scaled rows are in
// Q, multipliers in Sb.
template <int W>
VEXO_INLINE void gj_sub_rows(double* F, int b, int N, int lo, int hi, int c0, int kb, const double* Sb,
                             const double* Q) {
    constexpr int kR = 8;
    int cv = c0 + (b - c0) / W * W;
    int r = lo;
    for (; r + kR <= hi; r += kR)
        for (int c = c0; c < cv; c += W) gj_sub_tile<W, kR>(F, b, N, r, c, kb, Sb, Q);
    for (; r < hi; r++)
        for (int c = c0; c < cv; c += W) gj_sub_tile<W, 1>(F, b, N, r, c, kb, Sb, Q);
    for (r = lo; r < hi; r++)
        for (int c = cv; c < b; c++) {
            double a = F[ix(r) * b + c];
            for (int t = 0; t < kb; t++) a = a - Q[ix(t) * kPanel + c] * Sb[ix(t) * N + r];
            F[ix(r) * b + c] = a;
        }
}

// Pivots i0..i0+b-1 on F, the panel columns of W packed N x b, kSub at a
// time: pivot search, row swap, scaling of the columns right of the pivot and
// their elimination; the multiplier f of row r stays in its pivot column.
// Each group of kSub columns is factored in Sb, column by column (kSub x N),
// so that a pivot's elimination runs down whole columns; its pivots then
// reach the columns right of it in one pass.  Row swaps go to piv, reciprocal
// pivots to s; Q holds kSub x kPanel doubles.
template <int W>
VEXO_INLINE void gj_panel(double* F, int N, int i0, int b, int* piv, double* s, double* Sb, double* Q) {
    for (int j0 = 0; j0 < b; j0 += kSub) {
        const int kb = std::min(kSub, b - j0), c0 = j0 + kb, k0 = i0 + j0;
        for (int r = 0; r < N; r++)
            for (int c = 0; c < kb; c++) Sb[ix(c) * N + r] = F[ix(r) * b + j0 + c];
        for (int jj = 0; jj < kb; jj++) {
            int j = j0 + jj, i = i0 + j, p = i;
            double* __restrict col = Sb + ix(jj) * N;
            double best = 0.0;
            for (int r = i; r < N; r++) {
                double v = std::fabs(col[r]);
                if (v > best) p = r, best = v;
            }
            piv[j] = p;
            if (p != i) {
                std::swap_ranges(F + ix(i) * b, F + ix(i) * b + b, F + ix(p) * b);
                for (int c = 0; c < kb; c++) std::swap(Sb[ix(c) * N + i], Sb[ix(c) * N + p]);
            }
            double si = 1.0 / col[i];
            s[j] = si;
            for (int c = jj + 1; c < kb; c++) {
                double* __restrict cc = Sb + ix(c) * N;
                const double pc = cc[i] * si;
                // Row i too, for whole vectors; its own value is put back.
                int r = 0;
                for (; r + W <= N; r += W) *vat<W>(cc + r) = *vat<W>(cc + r) - pc * *vat<W>(col + r);
                for (; r < N; r++) cc[r] = cc[r] - pc * col[r];
                cc[i] = pc;
            }
        }
        for (int r = 0; r < N; r++)
            for (int c = 0; c < kb; c++) F[ix(r) * b + j0 + c] = Sb[ix(c) * N + r];
        if (c0 == b) continue;
        // The group's pivot rows right of it: earlier pivots of the group,
        // the scaling (kept in Q), then later ones.
        for (int jj = 0; jj < kb; jj++) {
            const double* fr = F + ix(k0 + jj) * b;
            const double* f = Sb + k0 + jj;
            double* q = Q + ix(jj) * kPanel;
            for (int c = c0; c < b; c++) {
                double a = fr[c];
                for (int t = 0; t < jj; t++) a = a - Q[ix(t) * kPanel + c] * f[ix(t) * N];
                q[c] = a * s[j0 + jj];
            }
        }
        for (int jj = 0; jj < kb; jj++) {
            double* fr = F + ix(k0 + jj) * b;
            const double* f = Sb + k0 + jj;
            for (int c = c0; c < b; c++) {
                double a = Q[ix(jj) * kPanel + c];
                for (int t = jj + 1; t < kb; t++) a = a - Q[ix(t) * kPanel + c] * f[ix(t) * N];
                fr[c] = a;
            }
        }
        gj_sub_rows<W>(F, b, N, 0, k0, c0, kb, Sb, Q);
        gj_sub_rows<W>(F, b, N, k0 + kb, N, c0, kb, Sb, Q);
    }
}

// Multipliers of rows [lo, hi) into Fp, tile by tile of kRows rows, each
// tile's pivot j the kRows doubles at j * kRows: one broadcast per row and
// pivot from one pointer.  Returns the end of the packed tiles.
VEXO_INLINE double* gj_pack(const double* F, int b, int lo, int hi, double* Fp) {
    for (int r = lo; r < hi; r++) {
        const double* f = F + ix(r) * b;
        double* o = Fp + ix((r - lo) / kRows) * kRows * b + (r - lo) % kRows;
        for (int j = 0; j < b; j++) o[ix(j) * kRows] = f[j];
    }
    return Fp + ix((hi - lo + kRows - 1) / kRows) * kRows * b;
}

// Vector u (of NV across strips of kNv * W columns) of the pivot row j in P.
template <int W>
VEXO_INLINE double* pvec(double* P, int b, int u, int j) {
    constexpr int kNv = Tile<W>::kNv, kStrip = kNv * W;
    return P + ix(u / kNv) * kStrip * b + kStrip * j + (u % kNv) * W;
}

// Pivot rows i0..i0+b-1 of the NV vectors of W columns at v: earlier pivots,
// then the scaling (the value P_j that every other row subtracts, kept in P),
// then later pivots.  F[r*b + j] is the multiplier of row r at pivot i0+j.
// Each row needs the one before it, so the chains of all NV vectors run side
// by side.  The results go to d (row stride ldd).
template <int W, int NV>
VEXO_INLINE void gj_pivot_rows(const double* v, int N, double* d, int ldd, const double* F, int i0, int b,
                               const double* s, double* P) {
    typedef typename Vec<W>::Type V;
    for (int j = 0; j < b; j++) {
        const double* q = v + ix(i0 + j) * N;
        const double* fq = F + ix(i0 + j) * b;
        V a[to_size(NV)];
#pragma GCC unroll 8
        for (int u = 0; u < NV; u++) a[u] = *vat<W>(q + u * W);
        for (int t = 0; t < j; t++)
#pragma GCC unroll 8
            for (int u = 0; u < NV; u++) a[u] = a[u] - *vat<W>(pvec<W>(P, b, u, t)) * fq[t];
#pragma GCC unroll 8
        for (int u = 0; u < NV; u++) *vat<W>(pvec<W>(P, b, u, j)) = a[u] * s[j];
    }
    for (int j = 0; j < b; j++) {
        double* q = d + ix(i0 + j) * ldd;
        const double* fq = F + ix(i0 + j) * b;
        V a[to_size(NV)];
#pragma GCC unroll 8
        for (int u = 0; u < NV; u++) a[u] = *vat<W>(pvec<W>(P, b, u, j));
        for (int t = j + 1; t < b; t++)
#pragma GCC unroll 8
            for (int u = 0; u < NV; u++) a[u] = a[u] - *vat<W>(pvec<W>(P, b, u, t)) * fq[t];
#pragma GCC unroll 8
        for (int u = 0; u < NV; u++) *vat<W>(q + u * W) = a[u];
    }
}

// R rows from v0 (row stride N) of one strip: v(r,:) = v(r,:) - P_j f(r,j),
// j = 0..b-1 in order, stored from d0 (row stride ldd); fp is the tile's
// packed multipliers.
template <int W, int R>
VEXO_INLINE void gj_tile(const double* v0, int N, double* d0, int ldd, const double* fp, int b,
                         const double* pk) {
    typedef typename Vec<W>::Type V;
    constexpr int kNv = Tile<W>::kNv, kStrip = kNv * W;
    V a[to_size(R)][to_size(kNv)];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) a[r][u] = *vat<W>(v0 + ix(r) * N + u * W);
    for (int j = 0; j < b; j++, fp += kRows, pk += kStrip) {
        V p[to_size(kNv)];
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) p[u] = *vat<W>(pk + u * W);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            const double g = fp[r];
#pragma GCC unroll 4
            for (int u = 0; u < kNv; u++) a[r][u] = a[r][u] - p[u] * g;
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 4
        for (int u = 0; u < kNv; u++) *vat<W>(d0 + ix(r) * ldd + u * W) = a[r][u];
}

// The last rows of a range, fewer than kRows.
template <int W, int R>
VEXO_INLINE void gj_short_tile(int rows, const double* v0, int N, double* d0, int ldd, const double* fp,
                               int b, const double* pk) {
    if constexpr (R > 0) {
        if (rows == R)
            gj_tile<W, R>(v0, N, d0, ldd, fp, b, pk);
        else
            gj_short_tile<W, R - 1>(rows, v0, N, d0, ldd, fp, b, pk);
    }
}

// Non-pivot rows lo..hi-1 of the ns strips at v (pivot rows of strip k in
// P + k*kStrip*b, multipliers packed from Fp by gj_pack), stored from d.
template <int W>
VEXO_INLINE void gj_other_rows(const double* v, int N, double* d, int ldd, const double* Fp, int b, int lo,
                               int hi, int ns, const double* P) {
    constexpr int kStrip = Tile<W>::kNv * W;
    int r = lo;
    for (; r + kRows <= hi; r += kRows, Fp += ix(kRows) * b)
        for (int k = 0; k < ns; k++) {
            // The rows below are in L3 or memory, in pieces too short for the
            // hardware prefetcher: fetch the next tile while this one computes.
            if (r + 2 * kRows <= hi)
                for (int q = 0; q < kRows; q++) {
                    const char* next = reinterpret_cast<const char*>(v + ix(r + kRows + q) * N + kStrip * k);
                    for (int l = 0; l < kStrip; l += 8)
                        __builtin_prefetch(next + sizeof(double) * to_size(l), 0, 3);
                    __builtin_prefetch(next + sizeof(double) * (kStrip - 1), 0, 3);
                }
            gj_tile<W, kRows>(v + ix(r) * N + kStrip * k, N, d + ix(r) * ldd + kStrip * k, ldd, Fp, b,
                              P + ix(k) * kStrip * b);
        }
    if (r < hi)
        for (int k = 0; k < ns; k++)
            gj_short_tile<W, kRows - 1>(hi - r, v + ix(r) * N + kStrip * k, N, d + ix(r) * ldd + kStrip * k,
                                        ldd, Fp, b, P + ix(k) * kStrip * b);
}

// Applies the panel's pivots i0..i0+b-1 to columns [c0, c1) of V (order N,
// rows already swapped): strips of kNv vectors of W, the columns left over in
// narrower strips, the last few one by one.  Fp holds the multipliers of rows
// [0, i0) packed, then those of rows [i0+b, N) from Fq; P holds kPanel x kBlock
// doubles.  With D set, the first kBlock columns go there (N x kBlock) instead.
template <int W>
VEXO_INLINE void gj_apply(double* V, int N, const double* F, const double* Fp, const double* Fq, int i0,
                          int b, int c0, int c1, const double* s, double* P, double* D = nullptr) {
    constexpr int kNv = Tile<W>::kNv, kStrip = kNv * W, kGroup = 8;
    int c = c0;
    while (c + kStrip <= c1) {
        int ns = std::min(kBlock / kStrip, (c1 - c) / kStrip);
        const double* v = V + c;
        double* d = V + c;
        int ldd = N;
        if (D) d = D, ldd = kBlock, D = nullptr;
        int u = 0;
        for (; u + kGroup <= ns * kNv; u += kGroup)
            gj_pivot_rows<W, kGroup>(v + u * W, N, d + u * W, ldd, F, i0, b, s, P + ix(u / kNv) * kStrip * b);
        for (; u < ns * kNv; u += kNv)
            gj_pivot_rows<W, kNv>(v + u * W, N, d + u * W, ldd, F, i0, b, s, P + ix(u / kNv) * kStrip * b);
        gj_other_rows<W>(v, N, d, ldd, Fp, b, 0, i0, ns, P);
        gj_other_rows<W>(v, N, d, ldd, Fq, b, i0 + b, N, ns, P);
        c += ns * kStrip;
    }
    if constexpr (W > 2) {
        gj_apply<W / 2>(V, N, F, Fp, Fq, i0, b, c, c1, s, P);
    } else {
        for (; c < c1; c++) {
            for (int j = 0; j < b; j++) {
                int i = i0 + j;
                double* vi = V + ix(i) * N + c;
                *vi = *vi * s[j];
                for (int r = 0; r < N; r++)
                    if (r != i) V[ix(r) * N + c] = V[ix(r) * N + c] - *vi * F[ix(r) * b + j];
            }
        }
    }
}

// Panels whose application takes this many multiply-adds and more are
// applied by several threads (orders from about 130 on).
constexpr double kThreadedWork = double(1 << 21);

// One panel's application to all columns of M: those of W right of it (the
// first block into D when set) and those of X left of it, cut into blocks of
// kBlock columns where gj_apply's own loop cuts them.  Every path gives the
// same bits anyway; columns do not share operations.
struct GjBlocks {
    double* m;
    int N;
    const double *F, *Fp, *Fq;
    int i0, b, e;
    const double* s;
    double* D;
    long nw;  // blocks of W; those of X follow
};

// Blocks [lo, hi), with a P of the running thread's own (kept, not on the
// stack: a caller's thread may have a small one).
thread_local ScratchBlock chunk_p;

template <int W>
VEXO_INLINE void gj_apply_blocks(GjBlocks const& g, long lo, long hi) {
    double* P = chunk_p.get(static_cast<std::size_t>(kPanel) * kBlock);
    for (long t = lo; t < hi; t++) {
        const bool in_w = t < g.nw;
        const int c0 = in_w ? g.e + static_cast<int>(t) * kBlock : static_cast<int>(t - g.nw) * kBlock;
        const int c1 = std::min(in_w ? g.N : g.e, c0 + kBlock);
        gj_apply<W>(g.m, g.N, g.F, g.Fp, g.Fq, g.i0, g.b, c0, c1, g.s, P, in_w && t == 0 ? g.D : nullptr);
    }
}

// The chunks run outside the caller's target attribute: each width has an
// entry of its own compiled for its instruction set.
void gj_blocks_portable(GjBlocks const& g, long lo, long hi) { gj_apply_blocks<2>(g, lo, hi); }
#if VEXO_X86_64
__attribute__((target("avx2"))) void gj_blocks_avx2(GjBlocks const& g, long lo, long hi) {
    gj_apply_blocks<4>(g, lo, hi);
}
__attribute__((target("avx512f"))) void gj_blocks_avx512(GjBlocks const& g, long lo, long hi) {
    gj_apply_blocks<8>(g, lo, hi);
}
#else
void gj_blocks_avx2(GjBlocks const& g, long lo, long hi) { gj_apply_blocks<2>(g, lo, hi); }
void gj_blocks_avx512(GjBlocks const& g, long lo, long hi) { gj_apply_blocks<2>(g, lo, hi); }
#endif

template <int W>
VEXO_INLINE void gj_apply_threaded(double* m, int N, const double* F, const double* Fp, const double* Fq,
                                   int i0, int b, int e, const double* s, double* D) {
    const long nw = (N - e + kBlock - 1) / kBlock, nx = (e + kBlock - 1) / kBlock;
    const GjBlocks g{m, N, F, Fp, Fq, i0, b, e, s, D, nw};
    void (*run)(GjBlocks const&, long, long) = W == 8   ? gj_blocks_avx512
                                               : W == 4 ? gj_blocks_avx2
                                                        : gj_blocks_portable;
    parallel_for(0, nw + nx, 1, [&g, run](long lo, long hi) { run(g, lo, hi); });
}

// The first block of W right of a panel is the next panel: it is written
// straight into that panel's packed copy.
static_assert(kBlock == kPanel, "a block of W is a panel");

// The columns of X that no pivot has reached yet, as the plain elimination
// computes them: every such column holds z[r] in row r, except in the row
// holding its 1 (the row that started as row c for column c), where it holds
// u[r].  The values are +0 and 1 until a product overflows or an infinite
// multiplier meets them (then NaN), and a pivoted row's zero may be -0; the
// panel's pivots change them as they change any column, so that each column
// enters M, when its 1 reaches the pivot row, with the plain elimination's
// bits.  Rows are those of M after the panel's swaps.
void gj_pending(double* z, double* u, const double* F, int N, int i0, int b, const double* s, double* pz) {
    for (int j = 0; j < b; j++) {
        const double* f = F + ix(i0 + j) * b;
        double a = z[i0 + j];
        for (int t = 0; t < j; t++) a = a - pz[t] * f[t];
        pz[j] = a * s[j];
    }
    for (int j = 0; j < b; j++) {
        const double* f = F + ix(i0 + j) * b;
        double a = pz[j];
        for (int t = j + 1; t < b; t++) a = a - pz[t] * f[t];
        z[i0 + j] = a;
    }
    for (int r = 0; r < N; r++) {
        if (r == i0) r += b;
        if (r >= N) break;
        const double* f = F + ix(r) * b;
        double a = z[r], c = u[r];
        for (int t = 0; t < b; t++) a = a - pz[t] * f[t], c = c - pz[t] * f[t];
        z[r] = a;
        u[r] = c;
    }
}

// In place: M (order N, row-major) holds W on entry and the inverse's columns
// on return, column i being that of X's column perm[i].  Column i of W is dead
// once pivot i is taken, and X's column perm[i] is a pending one (gj_pending)
// until then: it takes W's place, so that each pivot updates N columns, not
// the 3N/2 of W and X side by side.
//
// work: F and the next panel's (2 x N x kPanel), P (kPanel x kBlock), the
// multipliers packed ((N + 2 kRows) x kPanel), the panel's Sb (kSub x N) and Q
// (kSub x kPanel), then z and u (N each).
template <int W>
VEXO_INLINE void gj_invert_isa(double* M, int N, double* work, int* perm) {
    double* F = work;
    double* Fn = F + ix(N) * kPanel;
    double* P = Fn + ix(N) * kPanel;
    double* Fp = P + ix(kPanel) * kBlock;
    double* Sb = Fp + (ix(N) + 2 * kRows) * kPanel;
    double* Q = Sb + ix(kSub) * N;
    double* z = Q + ix(kSub) * kPanel;
    double* u = z + N;
    for (int r = 0; r < N; r++) z[r] = 0.0, u[r] = 1.0, perm[r] = r;
    int piv[kPanel];
    double s[kPanel], pz[kPanel];
    bool packed = false;  // F already holds this panel
    for (int i0 = 0; i0 < N; i0 += kPanel) {
        int b = std::min(kPanel, N - i0), e = i0 + b;
        // The panel columns, packed: they are dead in M from here on.
        if (!packed)
            for (int r = 0; r < N; r++)
                std::memcpy(F + ix(r) * b, M + ix(r) * N + i0, sizeof(double) * to_size(b));
        gj_panel<W>(F, N, i0, b, piv, s, Sb, Q);
        // The panel's row swaps, in order, on the rest of M and the pending
        // columns.
        for (int j = 0; j < b; j++) {
            int i = i0 + j, p = piv[j];
            if (p == i) continue;
            std::swap_ranges(M + ix(i) * N, M + ix(i) * N + i0, M + ix(p) * N);
            std::swap_ranges(M + ix(i) * N + e, M + ix(i) * N + N, M + ix(p) * N + e);
            std::swap(z[i], z[p]);
            std::swap(u[i], u[p]);
            std::swap(perm[i], perm[p]);
        }
        // The columns whose 1 the panel's rows hold enter M where the panel was.
        for (int r = 0; r < N; r++)
            for (int j = 0; j < b; j++) M[ix(r) * N + i0 + j] = z[r];
        for (int j = 0; j < b; j++) M[ix(i0 + j) * N + i0 + j] = u[i0 + j];
        gj_pending(z, u, F, N, i0, b, s, pz);
        double* Fq = gj_pack(F, b, 0, i0, Fp);
        gj_pack(F, b, e, N, Fq);
        packed = N - e >= kPanel;
        if (worth_threads(static_cast<double>(N) * N * b, kThreadedWork))
            gj_apply_threaded<W>(M, N, F, Fp, Fq, i0, b, e, s, packed ? Fn : nullptr);
        else {
            gj_apply<W>(M, N, F, Fp, Fq, i0, b, e, N, s, P, packed ? Fn : nullptr);
            gj_apply<W>(M, N, F, Fp, Fq, i0, b, 0, e, s, P);
        }
        std::swap(F, Fn);
    }
}

// The entries per instruction set, in place; perm as gj_invert_isa's.
void gj_inplace_portable(double* m, int n, double* work, int* perm) { gj_invert_isa<2>(m, n, work, perm); }
#if VEXO_X86_64
__attribute__((target("avx2"))) void gj_inplace_avx2(double* m, int n, double* work, int* perm) {
    gj_invert_isa<4>(m, n, work, perm);
}
__attribute__((target("avx512f"))) void gj_inplace_avx512(double* m, int n, double* work, int* perm) {
    gj_invert_isa<8>(m, n, work, perm);
}
#else
// Never chosen here (cpu_isa() is Isa::sse2); defined so that callers
// naming every path build on any architecture.
void gj_inplace_avx2(double* m, int n, double* work, int* perm) { gj_invert_isa<2>(m, n, work, perm); }
void gj_inplace_avx512(double* m, int n, double* work, int* perm) { gj_invert_isa<2>(m, n, work, perm); }
#endif

using Inplace = void (*)(double*, int, double*, int*);

Inplace gj_inplace_for(Isa isa) {
    switch (isa) {
        case Isa::avx512: return gj_inplace_avx512;
        case Isa::avx2: return gj_inplace_avx2;
        default: return gj_inplace_portable;
    }
}

// The ints of perm after the doubles of gj_invert_isa's work.
std::size_t gj_core_size(int n) {
    return (to_size(n) * 3 + 2 * kRows) * kPanel + to_size(kPanel) * kBlock +
           to_size(kSub) * to_size(n + kPanel) + 2 * to_size(n);
}

int* gj_perm(double* work, int n) { return reinterpret_cast<int*>(work + gj_core_size(n)); }

// X = W^-1 through the in-place kernel: its columns put back in X's order.
void gj_invert_with(Inplace f, double* w, double* x, int n, double* work) {
    int* perm = gj_perm(work, n);
    f(w, n, work, perm);
    for (int r = 0; r < n; r++) {
        const double* m = w + ix(r) * n;
        double* o = x + ix(r) * n;
        for (int i = 0; i < n; i++) o[perm[i]] = m[i];
    }
}

}  // namespace

std::size_t gj_work_size(int n) { return gj_core_size(n) + (to_size(n) + 1) / 2; }

void gj_invert_portable(double* w, double* x, int n, double* work) {
    gj_invert_with(gj_inplace_portable, w, x, n, work);
}
void gj_invert_avx2(double* w, double* x, int n, double* work) {
    gj_invert_with(gj_inplace_avx2, w, x, n, work);
}
void gj_invert_avx512(double* w, double* x, int n, double* work) {
    gj_invert_with(gj_inplace_avx512, w, x, n, work);
}

void gj_invert(double* w, double* x, int n, double* work) {
    gj_invert_with(gj_inplace_for(cpu_isa()), w, x, n, work);
}

// In place in X, whose rows are put back in order one at a time through a
// row of the workspace: only the workspace (about 200 n doubles) is kept
// for the next call, up to orders of about 10,000.
void gj_inverse(const double* a, double* x, int n) {
    static thread_local ScratchBlock kept;
    ScratchBlock fresh;
    const std::size_t core = gj_work_size(n);
    double* work = kept_or_fresh(kept, fresh, core + to_size(n));
    if (n > 0) std::memcpy(x, a, sizeof(double) * to_size(n) * to_size(n));
    int* perm = gj_perm(work, n);
    gj_inplace_for(cpu_isa())(x, n, work, perm);
    double* row = work + core;
    for (int r = 0; r < n; r++) {
        double* o = x + ix(r) * n;
        std::memcpy(row, o, sizeof(double) * to_size(n));
        for (int i = 0; i < n; i++) o[perm[i]] = row[i];
    }
}

}  // namespace detail
}  // namespace vexo
