// Dense product C = A * B with the bits of the plain i-j-k loop.
//
// Every element of C owns one accumulator that starts at +0.0 and receives
// a[i][p] * b[p][j] for p = 0, 1, ..., k-1, one rounded multiply and one
// rounded add each.  Everything below only changes which elements are worked
// on together: SIMD lanes hold different j, register tiles hold different
// (i, j), and when k is split into panels an element's partial sum is stored
// in C and reloaded for the next panel, which continues the same sequence.
// No fused multiply-add is used: the vector code is separate * and +, and the
// whole library is built with -ffp-contract=off.
#include "matmul.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "scratch.h"
#include "simd.h"
#include "threads.h"

namespace vexo {
namespace detail {
namespace {

constexpr int kMr = 6;  // rows of a register tile, on every path

// Cache blocking for vectors of W doubles, kNv of them (kNr = kNv * W columns)
// across a register tile.  A kc x kNr sliver of packed B stays in L1 (L2 for
// 512-bit tiles) while the micro-kernel walks the mc x kc packed block of A
// in L2; the kc x nc packed panel of B lives in the core's share of L3.  The
// sizes come from the caches the machine reports (cpu.h); with Zen 3's 32 KiB,
// 512 KiB and 32 MiB per 8 cores they are 256, 96 and 2048 for 256-bit
// vectors.  They change no bits: every element's sum keeps its k order.
template <int W>
struct Blocking {
    static constexpr int kNv = 2;
};
// 6 x 32 tiles: 24 accumulators and 4 B vectors of the 32 zmm registers.
template <>
struct Blocking<8> {
    static constexpr int kNv = 4;
};

struct Blocks {
    int kc, mc, nc;
};

// The largest power of two at most x, at least lo and at most hi.
int pow2_within(long x, int lo, int hi) {
    int p = lo;
    while (p * 2L <= x && p * 2 <= hi) p *= 2;
    return p;
}

template <int W>
Blocks blocks_for(CacheSizes const& c) {
    constexpr int kNr = Blocking<W>::kNv * W;
    constexpr long kD = sizeof(double);
    // The sliver in half of L1; a 512-bit tile's, four times wider, in an
    // eighth of L2.
    const long sliver = W == 8 ? c.l2 / 8 : c.l1 / 2;
    const int kc = pow2_within(sliver / (kNr * kD), 32, 1024);
    // A's block in 3/8 of L2, B's panel in an eighth of L3.
    const long mc = std::max(1L, 3 * c.l2 / 8 / (kc * kD) / kMr) * kMr;
    const long nc = std::max(1L, c.l3 / 8 / (kc * kD) / kNr) * kNr;
    return {kc, static_cast<int>(std::min(mc, 1024L)), static_cast<int>(std::min(nc, 8192L))};
}

template <int W>
Blocks const& blocking() {
    static const Blocks kBlocks = blocks_for<W>(cache_sizes());
    return kBlocks;
}

constexpr int kKcInPlace = 32;

// Packing costs more than it saves below about 100^3 multiply-adds, when B
// is only a few columns wide or A a few columns deep, and for a single strip
// of rows while B fits in half of L3 (measured on Zen 3).
constexpr long kSmallWork = 1000000;
constexpr int kNarrowN = 24;
constexpr int kShallowK = 8;
long cached_b() {
    static const long kDoubles = cache_sizes().l3 / 2 / static_cast<long>(sizeof(double));
    return kDoubles;
}

// Products of this many multiply-adds and more are split across threads, in
// blocks of C (see gemm).  About 60 us on one core here.
constexpr double kThreadedWork = double(1 << 21);

// Per-thread packing buffers, kept for the next call.
struct Scratch {
    ScratchBlock a, b;
};
thread_local Scratch scratch;

// Packs rows [0, mc) x columns [0, kc) of A into kMr-row strips, column by
// column within a strip; rows past mc are zero (their results are dropped).
void pack_a(int mc, int kc, const double* A, long lda, double* out) {
    for (int i0 = 0; i0 < mc; i0 += kMr) {
        int mr = std::min(kMr, mc - i0);
        const double* a = A + i0 * lda;
        if (mr == kMr) {
            for (int p = 0; p < kc; p++) {
                for (int r = 0; r < kMr; r++) out[r] = a[r * lda + p];
                out += kMr;
            }
        } else {
            for (int p = 0; p < kc; p++) {
                for (int r = 0; r < mr; r++) out[r] = a[r * lda + p];
                for (int r = mr; r < kMr; r++) out[r] = 0.0;
                out += kMr;
            }
        }
    }
}

// Packs rows [0, kc) x columns [0, nc) of B into NR-column strips, row by row
// within a strip; columns past nc are zero.  B is read row by row, in
// address order, which matters when its rows are far apart.
template <int NR>
void pack_b(int kc, int nc, const double* B, long ldb, double* out) {
    const int full = nc / NR * NR;
    const long strip = static_cast<long>(kc) * NR;
    for (int p = 0; p < kc; p++) {
        const double* b = B + p * ldb;
        double* o = out + static_cast<long>(p) * NR;
        for (int j0 = 0; j0 < full; j0 += NR, o += strip)
            for (int c = 0; c < NR; c++) o[c] = b[j0 + c];
        if (full < nc) {
            for (int c = 0; c < nc - full; c++) o[c] = b[full + c];
            for (int c = nc - full; c < NR; c++) o[c] = 0.0;
        }
    }
}

// Adds the products of one packed A strip and one B strip (NV vectors wide,
// rows ldb apart: NV * W when packed) over kc steps into a kMr x NV*W tile of
// C (row stride ldc); with first set the tile starts from +0.0 instead of
// C's contents.
template <int W, int NV>
VEXO_INLINE void micro_kernel(int kc, const double* a, const double* b, long ldb, double* c, long ldc,
                              bool first) {
    typedef typename Vec<W>::Type V;
    V acc[kMr][to_size(NV)];
#pragma GCC unroll 8
    for (int r = 0; r < kMr; r++)
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) acc[r][v] = first ? V{} : *vat<W>(c + r * ldc + v * W);
    for (int p = 0; p < kc; p++, a += kMr, b += ldb) {
        V bv[to_size(NV)];
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) bv[v] = *vat<W>(b + v * W);
#pragma GCC unroll 8
        for (int r = 0; r < kMr; r++) {
            const double x = a[r];
#pragma GCC unroll 8
            for (int v = 0; v < NV; v++) acc[r][v] = acc[r][v] + x * bv[v];
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kMr; r++)
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) *vat<W>(c + r * ldc + v * W) = acc[r][v];
}

// A partial mr x nr tile of C: the full kernel runs on a copy.
template <int W, int NV>
VEXO_INLINE void edge_tile(int kc, const double* a, const double* b, long ldb, double* c, long ldc, int mr,
                           int nr, bool first) {
    constexpr int kNr = NV * W;
    alignas(64) double tile[to_size(kMr * kNr)];
    if (!first)
        for (int r = 0; r < mr; r++)
            for (int q = 0; q < nr; q++) tile[r * kNr + q] = c[r * ldc + q];
    micro_kernel<W, NV>(kc, a, b, ldb, tile, kNr, first);
    for (int r = 0; r < mr; r++)
        for (int q = 0; q < nr; q++) c[r * ldc + q] = tile[r * kNr + q];
}

// Prefetches the kMr x nr tile at tile + shift (elements).  The tile may lie
// past the end of C, which a prefetch does not mind; its address is
// therefore computed as an integer, not by pointer arithmetic.
inline void prefetch_tile(const double* tile, int shift, long ldc, int nr) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(tile) + to_size(shift) * sizeof(double);
    for (int r = 0; r < kMr; r++) {
        const std::uintptr_t row = base + static_cast<std::uintptr_t>(r * ldc) * sizeof(double);
        __builtin_prefetch(reinterpret_cast<const char*>(row), 0, 3);
        __builtin_prefetch(reinterpret_cast<const char*>(row + to_size(nr - 1) * sizeof(double)), 0, 3);
    }
}

// One panel: rows [0, mc) of C (row stride n) += the packed mc x kc block ap
// times the kc x nc block of B.  B is either packed whole in bp, or (pack_b
// false) read in place at Bp with row stride n, its last partial strip
// packed into bp.
template <int W>
VEXO_INLINE void gemm_panel(int mc, int nc, int kc, int n, const double* ap, const double* Bp, double* bp,
                            bool packed_b, double* C, bool first) {
    constexpr int kNv = Blocking<W>::kNv, kNr = kNv * W;
    for (int jr = 0; jr < nc; jr += kNr) {
        const int nr = std::min(kNr, nc - jr);
        const double* b = bp + static_cast<long>(jr) * kc;
        long ldb = kNr;
        if (!packed_b) {
            if (nr == kNr) {
                b = Bp + jr;
                ldb = n;
            } else {
                pack_b<kNr>(kc, nr, Bp + jr, n, bp);
                b = bp;
            }
        }
        for (int ir = 0; ir < mc; ir += kMr) {
            const int mr = std::min(kMr, mc - ir);
            const double* a = ap + static_cast<long>(ir) * kc;
            double* c = C + static_cast<long>(ir) * n + jr;
            // Partial sums from the previous panel are long out of cache;
            // fetch the next tile while this one computes.
            const bool last = ir + kMr >= mc;
            prefetch_tile(last ? c - static_cast<long>(ir) * n : c + static_cast<long>(kMr) * n,
                          last ? kNr : 0, n, kNr);
            if (mr == kMr && nr == kNr)
                micro_kernel<W, kNv>(kc, a, b, ldb, c, n, first);
            else
                edge_tile<W, kNv>(kc, a, b, ldb, c, n, mr, nr, first);
        }
    }
}

template <int W>
VEXO_INLINE void gemm_blocked(int m, int n, int ld, int k, const double* A, const double* B, double* C) {
    constexpr int kNr = Blocking<W>::kNv * W;
    const Blocks bk = blocking<W>();
    const int kcmax = std::min(k, bk.kc);
    const int ncmax = std::min((n + kNr - 1) / kNr * kNr, bk.nc);
    const int mcmax = std::min((m + kMr - 1) / kMr * kMr, bk.mc);
    // With a single strip of rows every element of B is used once, so B is
    // read in place, except for a last partial strip of columns.
    const bool packed_b = m > kMr;
    // Reading B in place walks kc rows at once; few enough for the
    // hardware prefetcher to follow.
    const int kstep = packed_b ? bk.kc : kKcInPlace;
    double* bp = scratch.b.get(to_size(kcmax) * to_size(packed_b ? ncmax : kNr));
    double* ap = scratch.a.get(to_size(kcmax) * to_size(mcmax));
    for (int jc = 0; jc < n; jc += bk.nc) {
        const int nc = std::min(bk.nc, n - jc);
        for (int pc = 0; pc < k; pc += kstep) {
            const int kc = std::min(kstep, k - pc);
            const double* Bp = B + static_cast<long>(pc) * ld + jc;
            if (packed_b) pack_b<kNr>(kc, nc, Bp, ld, bp);
            for (int ic = 0; ic < m; ic += bk.mc) {
                const int mc = std::min(bk.mc, m - ic);
                pack_a(mc, kc, A + static_cast<long>(ic) * k + pc, k, ap);
                gemm_panel<W>(mc, nc, kc, ld, ap, Bp, bp, packed_b, C + static_cast<long>(ic) * ld + jc,
                              pc == 0);
            }
        }
    }
}

// Direct path for small products: no packing and no buffers.  Register
// tiles of R rows by V vectors read A and B in place; the last columns go
// one vector of each narrower width, and a last odd one alone.

// Columns [j0, n) of rows [0, rows), one scalar accumulator each.
void direct_tail(int rows, int j0, int n, long ld, int k, const double* A, const double* B, double* C) {
    for (int r = 0; r < rows; r++) {
        const double* a = A + static_cast<long>(r) * k;
        for (int j = j0; j < n; j++) {
            double s = 0.0;
            const double* b = B + j;
            for (int p = 0; p < k; p++, b += ld) s = s + a[p] * *b;
            C[r * ld + j] = s;
        }
    }
}

template <int W, int R, int V>
VEXO_INLINE void direct_tile(long ld, int k, const double* A, const double* B, double* C) {
    typedef typename Vec<W>::Type Vd;
    Vd c[to_size(R)][to_size(V)];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) c[r][v] = Vd{};
    for (int p = 0; p < k; p++) {
        Vd b[to_size(V)];
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) b[v] = *vat<W>(B + p * ld + W * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            const double x = A[static_cast<long>(r) * k + p];
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) c[r][v] = c[r][v] + x * b[v];
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) *vat<W>(C + r * ld + W * v) = c[r][v];
}

// The tile of R = 1..kMr rows.
template <int W, int V>
VEXO_INLINE void direct_rows(int R, long ld, int k, const double* A, const double* B, double* C) {
    static_assert(kMr == 6, "one case per row count");
    switch (R) {
        case 1: direct_tile<W, 1, V>(ld, k, A, B, C); break;
        case 2: direct_tile<W, 2, V>(ld, k, A, B, C); break;
        case 3: direct_tile<W, 3, V>(ld, k, A, B, C); break;
        case 4: direct_tile<W, 4, V>(ld, k, A, B, C); break;
        case 5: direct_tile<W, 5, V>(ld, k, A, B, C); break;
        default: direct_tile<W, 6, V>(ld, k, A, B, C); break;
    }
}

// Fewer than 2W columns from j on: at most one vector of each width W, W/2,
// ..., 2.
template <int W>
VEXO_INLINE void direct_narrow(int R, int& j, int n, long ld, int k, const double* A, const double* B,
                               double* C) {
    if (j + W <= n) {
        direct_rows<W, 1>(R, ld, k, A, B + j, C + j);
        j += W;
    }
    if constexpr (W > 2) direct_narrow<W / 2>(R, j, n, ld, k, A, B, C);
}

template <int W>
VEXO_INLINE void gemm_direct(int m, int n, long ld, int k, const double* A, const double* B, double* C) {
    for (int i0 = 0; i0 < m; i0 += kMr) {
        const int R = std::min(kMr, m - i0);
        const double* a = A + static_cast<long>(i0) * k;
        double* c = C + i0 * ld;
        int j = 0;
        for (; j + 2 * W <= n; j += 2 * W) direct_rows<W, 2>(R, ld, k, a, B + j, c + j);
        direct_narrow<W>(R, j, n, ld, k, a, B, c);
        if (j < n) direct_tail(R, j, n, ld, k, a, B, c);
    }
}

// Empty products.  Returns true when done.
bool gemm_trivial(int m, int n, long ld, int k, double* C) {
    if (m <= 0 || n <= 0) return true;
    if (k <= 0) {
        for (int i = 0; i < m; i++) std::fill(C + i * ld, C + i * ld + n, 0.0);
        return true;
    }
    return false;
}

bool gemm_is_small(int m, int n, int k) {
    return static_cast<long>(m) * n * k < kSmallWork || n <= kNarrowN || k <= kShallowK ||
           (m <= kMr && static_cast<long>(k) * n <= cached_b());
}

template <int W>
// Columns [0, n) of rows of B and C ld apart (n <= ld): a block of columns of
// a wider product, with that product's bits.
VEXO_INLINE void gemm_isa(int m, int n, int ld, int k, const double* A, const double* B, double* C) {
    if (gemm_trivial(m, n, ld, k, C)) return;
    if (gemm_is_small(m, n, k))
        gemm_direct<W>(m, n, ld, k, A, B, C);
    else
        gemm_blocked<W>(m, n, ld, k, A, B, C);
}

// Blocks of a product, B and C rows ld apart, for the threads' chunks.
void gemm_block_portable(int m, int n, int ld, int k, const double* A, const double* B, double* C) {
    gemm_isa<2>(m, n, ld, k, A, B, C);
}
#if VEXO_X86_64
__attribute__((target("avx2"))) void gemm_block_avx2(int m, int n, int ld, int k, const double* A,
                                                     const double* B, double* C) {
    gemm_isa<4>(m, n, ld, k, A, B, C);
}
__attribute__((target("avx512f"))) void gemm_block_avx512(int m, int n, int ld, int k, const double* A,
                                                          const double* B, double* C) {
    gemm_isa<8>(m, n, ld, k, A, B, C);
}
#else
void gemm_block_avx2(int m, int n, int ld, int k, const double* A, const double* B, double* C) {
    gemm_isa<2>(m, n, ld, k, A, B, C);
}
void gemm_block_avx512(int m, int n, int ld, int k, const double* A, const double* B, double* C) {
    gemm_isa<2>(m, n, ld, k, A, B, C);
}
#endif

// Columns of C per unit of the threads' grid: a multiple of every register
// tile's width.
constexpr int kColumnUnit = 64;

}  // namespace

void gemm_portable(int m, int n, int k, const double* A, const double* B, double* C) {
    gemm_isa<2>(m, n, n, k, A, B, C);
}

#if VEXO_X86_64
__attribute__((target("avx2"))) void gemm_avx2(int m, int n, int k, const double* A, const double* B,
                                               double* C) {
    gemm_isa<4>(m, n, n, k, A, B, C);
}

__attribute__((target("avx512f"))) void gemm_avx512(int m, int n, int k, const double* A, const double* B,
                                                    double* C) {
    gemm_isa<8>(m, n, n, k, A, B, C);
}
#else
// Never chosen here (cpu_isa() is Isa::sse2); defined so that callers
// naming every path build on any architecture.
void gemm_avx2(int m, int n, int k, const double* A, const double* B, double* C) {
    gemm_portable(m, n, k, A, B, C);
}
void gemm_avx512(int m, int n, int k, const double* A, const double* B, double* C) {
    gemm_portable(m, n, k, A, B, C);
}
#endif

void gemm(int m, int n, int k, const double* A, const double* B, double* C) {
    void (*one)(int, int, int, int, const double*, const double*, double*) = gemm_block_portable;
    switch (cpu_isa()) {
        case Isa::avx512: one = gemm_block_avx512; break;
        case Isa::avx2: one = gemm_block_avx2; break;
        default: break;
    }
    // Elements of C are independent: a block's elements see the same sums
    // whichever thread computes them and whatever their neighbours.  A grid
    // of about four blocks per thread, as square as the counts allow: each
    // block packs its own rows of A and columns of B, and a thread slowed by
    // others on its core holds up only a few of them.
    const long strips = (m + kMr - 1) / kMr, units = (n + kColumnUnit - 1) / kColumnUnit;
    if (strips * units >= 2 && k > 0 && worth_threads(static_cast<double>(m) * n * k, kThreadedWork)) {
        const long want = 4L * num_threads();
        long cols = 1;
        while (cols * cols < want) cols++;
        cols = small_blocks() ? units : std::min(units, cols);
        const long rows = small_blocks() ? strips : std::min(strips, (want + cols - 1) / cols);
        parallel_for(0, rows * cols, 1, [=](long lo, long hi) {
            for (long t = lo; t < hi; t++) {
                const long r = t / cols, c = t % cols;
                const long i0 = strips * r / rows * kMr;
                const long i1 = std::min<long>(m, strips * (r + 1) / rows * kMr);
                const long j0 = units * c / cols * kColumnUnit,
                           j1 = std::min<long>(n, units * (c + 1) / cols * kColumnUnit);
                if (i0 < i1 && j0 < j1)
                    one(static_cast<int>(i1 - i0), static_cast<int>(j1 - j0), n, k, A + i0 * k, B + j0,
                        C + i0 * n + j0);
            }
        });
        return;
    }
    one(m, n, n, k, A, B, C);
}

}  // namespace detail
}  // namespace vexo
