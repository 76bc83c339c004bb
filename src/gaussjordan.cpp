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
// applied by several threads (orders from about 180 on).
constexpr double kThreadedWork = double(1 << 21);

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
void gj_pending(double* z, double* u, const double* F, int N, int i0, int b, const double* s) {
    double pz[kPanel];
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

// One panel of pivots i0..i0+b-1 once factored: its multipliers (F, and
// packed for the tiles in Fp: rows [0, i0), then from Fq rows [i0+b, N)),
// swaps and reciprocal pivots, and the pending columns after its swaps.
// Two of them alternate, so that the next panel is factored while the
// threads still apply this one.
struct GjPanel {
    double *F, *Fp, *Fq, *z, *u;
    int i0, b;
    int piv[kPanel];
    double s[kPanel];
};

// What every panel shares: M, the factoring's buffers, the permutation.
struct GjShared {
    double* M;
    int N;
    double *Sb, *Q;
    int* perm;
};

// Factors panel p (its columns in p.F) after panel `prev` (nullptr for the
// first): the pending columns through prev's pivots, then p's swaps on them
// and on perm, then the packed multipliers.
template <int W>
VEXO_INLINE void gj_prepare(GjShared const& g, GjPanel& p, GjPanel const* prev) {
    const int N = g.N, e = p.i0 + p.b;
    if (prev) {
        std::memcpy(p.z, prev->z, sizeof(double) * to_size(N));
        std::memcpy(p.u, prev->u, sizeof(double) * to_size(N));
        gj_pending(p.z, p.u, prev->F, N, prev->i0, prev->b, prev->s);
    } else {
        for (int r = 0; r < N; r++) p.z[r] = 0.0, p.u[r] = 1.0, g.perm[r] = r;
    }
    gj_panel<W>(p.F, N, p.i0, p.b, p.piv, p.s, g.Sb, g.Q);
    for (int j = 0; j < p.b; j++) {
        const int i = p.i0 + j, q = p.piv[j];
        std::swap(p.z[i], p.z[q]);
        std::swap(p.u[i], p.u[q]);
        std::swap(g.perm[i], g.perm[q]);
    }
    p.Fq = gj_pack(p.F, p.b, 0, p.i0, p.Fp);
    gj_pack(p.F, p.b, e, N, p.Fq);
}

// One panel's application to M, in blocks of kBlock columns: those of W
// right of it first, then those of X from column 0 (the last one the
// columns entering where the panel was).  Each block takes the panel's row
// swaps on its own columns first.  The first block, when it is the whole
// next panel, goes into next->F, and next is then factored by the same
// thread while the others apply the rest.  Every path gives the same bits:
// columns do not share operations.
struct GjStep {
    GjShared const* g;
    GjPanel const* p;
    GjPanel* next;  // set when the first block is the next panel
    long nw;        // blocks of W; those of X follow
};

// Blocks [lo, hi), with a P of the running thread's own (kept, not on the
// stack: a caller's thread may have a small one).
thread_local ScratchBlock chunk_p;

template <int W>
VEXO_INLINE void gj_apply_blocks(GjStep const& st, long lo, long hi) {
    double* P = chunk_p.get(static_cast<std::size_t>(kPanel) * kBlock);
    GjShared const& g = *st.g;
    GjPanel const& p = *st.p;
    const int N = g.N, e = p.i0 + p.b;
    double* M = g.M;
    for (long t = lo; t < hi; t++) {
        const bool in_w = t < st.nw;
        const int c0 = in_w ? e + static_cast<int>(t) * kBlock : static_cast<int>(t - st.nw) * kBlock;
        const int c1 = std::min(in_w ? N : e, c0 + kBlock);
        if (c0 == p.i0) {
            // The columns whose 1 the panel's rows hold enter M here.
            for (int r = 0; r < N; r++)
                for (int c = c0; c < c1; c++) M[ix(r) * N + c] = p.z[r];
            for (int j = 0; j < p.b; j++) M[ix(p.i0 + j) * N + p.i0 + j] = p.u[p.i0 + j];
        } else {
            for (int j = 0; j < p.b; j++) {
                const int i = p.i0 + j, q = p.piv[j];
                if (q != i) std::swap_ranges(M + ix(i) * N + c0, M + ix(i) * N + c1, M + ix(q) * N + c0);
            }
        }
        double* D = in_w && t == 0 && st.next ? st.next->F : nullptr;
        gj_apply<W>(M, N, p.F, p.Fp, p.Fq, p.i0, p.b, c0, c1, p.s, P, D);
        if (D) gj_prepare<W>(g, *st.next, &p);
    }
}

// The chunks run outside the caller's target attribute: each width has an
// entry of its own compiled for its instruction set.
void gj_blocks_portable(GjStep const& st, long lo, long hi) { gj_apply_blocks<2>(st, lo, hi); }
#if VEXO_X86_64
__attribute__((target("avx2"))) void gj_blocks_avx2(GjStep const& st, long lo, long hi) {
    gj_apply_blocks<4>(st, lo, hi);
}
__attribute__((target("avx512f"))) void gj_blocks_avx512(GjStep const& st, long lo, long hi) {
    gj_apply_blocks<8>(st, lo, hi);
}
#else
void gj_blocks_avx2(GjStep const& st, long lo, long hi) { gj_apply_blocks<2>(st, lo, hi); }
void gj_blocks_avx512(GjStep const& st, long lo, long hi) { gj_apply_blocks<2>(st, lo, hi); }
#endif

// In place: M (order N, row-major) holds W on entry and the inverse's columns
// on return, column i being that of X's column perm[i].  Column i of W is dead
// once pivot i is taken, and X's column perm[i] is a pending one (gj_pending)
// until then: it takes W's place, so that each pivot updates N columns, not
// the 3N/2 of W and X side by side.
//
// work: two panels' F (2 x N x kPanel) and packed multipliers (2 x (N + 2
// kRows) x kPanel), the factoring's Sb (kSub x N) and Q (kSub x kPanel), then
// two panels' z and u (4 x N).
template <int W>
VEXO_INLINE void gj_invert_isa(double* M, int N, double* work, int* perm) {
    if (N <= 0) return;
    GjPanel panels[2];
    double* at = work;
    for (GjPanel& p : panels) {
        p.F = at;
        p.Fp = p.F + ix(N) * kPanel;
        at = p.Fp + (ix(N) + 2 * kRows) * kPanel;
    }
    double* Sb = at;
    double* Q = Sb + ix(kSub) * N;
    at = Q + ix(kSub) * kPanel;
    for (GjPanel& p : panels) {
        p.z = at;
        p.u = p.z + N;
        at = p.u + N;
    }
    const GjShared g{M, N, Sb, Q, perm};
    void (*run)(GjStep const&, long, long) = W == 8   ? gj_blocks_avx512
                                             : W == 4 ? gj_blocks_avx2
                                                      : gj_blocks_portable;
    // The panel columns, packed: they are dead in M from here on.
    auto load = [&](GjPanel& p, int i0) {
        p.i0 = i0;
        p.b = std::min(kPanel, N - i0);
        for (int r = 0; r < N; r++)
            std::memcpy(p.F + ix(r) * p.b, M + ix(r) * N + i0, sizeof(double) * to_size(p.b));
    };
    int k = 0;
    load(panels[0], 0);
    gj_prepare<W>(g, panels[0], nullptr);
    for (;;) {
        GjPanel& p = panels[k];
        GjPanel& n = panels[1 - k];
        const int e = p.i0 + p.b;
        const bool ahead = N - e >= kPanel;
        if (ahead) n.i0 = e, n.b = kPanel;
        const long nw = (N - e + kBlock - 1) / kBlock, nx = (e + kBlock - 1) / kBlock;
        const GjStep st{&g, &p, ahead ? &n : nullptr, nw};
        if (worth_threads(static_cast<double>(N) * N * p.b, kThreadedWork))
            parallel_for(0, nw + nx, 1, [&st, run](long lo, long hi) { run(st, lo, hi); });
        else
            run(st, 0, nw + nx);
        if (e == N) break;
        if (!ahead) {
            load(n, e);
            gj_prepare<W>(g, n, &p);
        }
        k = 1 - k;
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
    return (to_size(n) * 4 + 4 * kRows) * kPanel + to_size(kSub) * to_size(n + kPanel) + 4 * to_size(n);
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
// row of the workspace: only the workspace (about 270 n doubles) is kept for
// the next call, up to orders of about 7,700.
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
