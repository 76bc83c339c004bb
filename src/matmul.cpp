// Dense product C = A * B with the bits of the plain i-j-k loop.
//
// Every element of C owns one accumulator that starts at +0.0 and receives
// a[i][p] * b[p][j] for p = 0, 1, ..., k-1, one rounded multiply and one
// rounded add each.  Everything below only changes which elements are worked
// on together: SIMD lanes hold different j, register tiles hold different
// (i, j), and when k is split into panels an element's partial sum is stored
// in C and reloaded for the next panel, which continues the same sequence.
// No fused multiply-add is used (the AVX2 code is not compiled for FMA, and
// the whole library is built with -ffp-contract=off).
#include "matmul.h"

#include "cpu.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vexo {
namespace detail {
namespace {

// Cache blocking.  A KC x NR sliver of packed B stays in L1 while the
// micro-kernel walks the MC x KC packed block of A, which stays in L2; the
// KC x NC packed panel of B lives in L3.
constexpr int MR = 6;  // rows of a register tile (both paths)
constexpr int KC = 256;
constexpr int KC_INPLACE = 32;
constexpr int MC = 96;    // multiple of MR
constexpr int NC = 2048;  // multiple of both NR

// Packing costs more than it saves below about 100^3 multiply-adds, when B
// is only a few columns wide or A a few columns deep, and for a single strip
// of rows while B fits in half of L3 (measured on Zen 3).
constexpr long SMALL_WORK = 1000000;
constexpr int NARROW_N = 24;
constexpr int SHALLOW_K = 8;
constexpr long CACHED_B = 1L << 21;

// Per-thread packing buffers, grown on demand and kept for the next call.
class Scratch {
public:
    ~Scratch() {
        std::free(a_);
        std::free(b_);
    }
    double* a(std::size_t n) { return grow(a_, acap_, n); }
    double* b(std::size_t n) { return grow(b_, bcap_, n); }

private:
    static double* grow(double*& p, std::size_t& cap, std::size_t n) {
        if (n > cap) {
            std::free(p);
            p = nullptr;
            cap = 0;
            void* q = nullptr;
            if (posix_memalign(&q, 64, n * sizeof(double)) != 0) throw std::bad_alloc();
            p = static_cast<double*>(q);
            cap = n;
        }
        return p;
    }
    double* a_ = nullptr;
    double* b_ = nullptr;
    std::size_t acap_ = 0, bcap_ = 0;
};

thread_local Scratch scratch;

// Packs rows [0, mc) x columns [0, kc) of A into MR-row strips, column by
// column within a strip; rows past mc are zero (their results are dropped).
void pack_a(int mc, int kc, const double* A, long lda, double* out) {
    for (int i0 = 0; i0 < mc; i0 += MR) {
        int mr = std::min(MR, mc - i0);
        const double* a = A + i0 * lda;
        if (mr == MR) {
            for (int p = 0; p < kc; p++) {
                for (int r = 0; r < MR; r++) out[r] = a[r * lda + p];
                out += MR;
            }
        } else {
            for (int p = 0; p < kc; p++) {
                for (int r = 0; r < mr; r++) out[r] = a[r * lda + p];
                for (int r = mr; r < MR; r++) out[r] = 0.0;
                out += MR;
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

// A micro-kernel adds the products of one packed A strip and one B strip
// (NR wide, rows ldb apart: NR when packed) over kc steps into an MR x NR
// tile of C (row stride ldc); with first set the tile starts from +0.0
// instead of C's contents.
using Kernel = void (*)(int kc, const double* a, const double* b, long ldb, double* c, long ldc, bool first);

// Prefetches the MR x nr tile at tile + shift (elements).  The tile may lie
// past the end of C, which a prefetch does not mind; its address is
// therefore computed as an integer, not by pointer arithmetic.
inline void prefetch_tile(const double* tile, int shift, long ldc, int nr) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(tile) + shift * sizeof(double);
    for (int r = 0; r < MR; r++) {
        const std::uintptr_t row = base + r * ldc * sizeof(double);
        _mm_prefetch(reinterpret_cast<const char*>(row), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(row + (nr - 1) * sizeof(double)), _MM_HINT_T0);
    }
}

template <int NR, Kernel K>
void gemm_blocked(int m, int n, int k, const double* A, const double* B, double* C) {
    const int kcmax = std::min(k, KC);
    const int ncmax = std::min((n + NR - 1) / NR * NR, NC);
    const int mcmax = std::min((m + MR - 1) / MR * MR, MC);
    // With a single strip of rows every element of B is used once, so B is
    // read in place, except for a last partial strip of columns.
    const bool pack_all_b = m > MR;
    // Reading B in place walks kc rows at once; few enough for the
    // hardware prefetcher to follow.
    const int kstep = pack_all_b ? KC : KC_INPLACE;
    double* bp = scratch.b(static_cast<std::size_t>(kcmax) * (pack_all_b ? ncmax : NR));
    double* ap = scratch.a(static_cast<std::size_t>(kcmax) * mcmax);
    alignas(64) double tile[MR * NR];

    for (int jc = 0; jc < n; jc += NC) {
        const int nc = std::min(NC, n - jc);
        for (int pc = 0; pc < k; pc += kstep) {
            const int kc = std::min(kstep, k - pc);
            const bool first = pc == 0;
            const double* Bp = B + static_cast<long>(pc) * n + jc;
            if (pack_all_b) pack_b<NR>(kc, nc, Bp, n, bp);
            for (int ic = 0; ic < m; ic += MC) {
                const int mc = std::min(MC, m - ic);
                pack_a(mc, kc, A + static_cast<long>(ic) * k + pc, k, ap);
                for (int jr = 0; jr < nc; jr += NR) {
                    const int nr = std::min(NR, nc - jr);
                    const double* b = bp + static_cast<long>(jr) * kc;
                    long ldb = NR;
                    if (!pack_all_b) {
                        if (nr == NR) {
                            b = Bp + jr;
                            ldb = n;
                        } else {
                            pack_b<NR>(kc, nr, Bp + jr, n, bp);
                            b = bp;
                        }
                    }
                    for (int ir = 0; ir < mc; ir += MR) {
                        const int mr = std::min(MR, mc - ir);
                        const double* a = ap + static_cast<long>(ir) * kc;
                        double* c = C + static_cast<long>(ic + ir) * n + jc + jr;
                        // Partial sums from the previous panel are long out of
                        // cache; fetch the next tile while this one computes.
                        prefetch_tile(
                            ir + MR < mc ? c + static_cast<long>(MR) * n : c - static_cast<long>(ir) * n,
                            ir + MR < mc ? 0 : NR, n, NR);
                        if (mr == MR && nr == NR) {
                            K(kc, a, b, ldb, c, n, first);
                            continue;
                        }
                        // Edge tile: run the full kernel on a copy.
                        if (!first)
                            for (int r = 0; r < mr; r++)
                                for (int q = 0; q < nr; q++)
                                    tile[r * NR + q] = c[static_cast<long>(r) * n + q];
                        K(kc, a, b, ldb, tile, NR, first);
                        for (int r = 0; r < mr; r++)
                            for (int q = 0; q < nr; q++) c[static_cast<long>(r) * n + q] = tile[r * NR + q];
                    }
                }
            }
        }
    }
}

// Direct path for small products: no packing and no buffers.  Register
// tiles of R rows by V vectors read A and B in place; the last columns go
// two at a time in SSE2 and a last odd one alone.

// Columns [j0, n) of rows [0, rows), one scalar accumulator each.
void direct_tail(int rows, int j0, int n, int k, const double* A, const double* B, double* C) {
    for (int r = 0; r < rows; r++) {
        const double* a = A + static_cast<long>(r) * k;
        for (int j = j0; j < n; j++) {
            double s = 0.0;
            const double* b = B + j;
            for (int p = 0; p < k; p++, b += n) s = s + a[p] * *b;
            C[static_cast<long>(r) * n + j] = s;
        }
    }
}

template <int R, int V>
void direct_sse2(int n, int k, const double* A, const double* B, double* C) {
    __m128d c[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) c[r][v] = _mm_setzero_pd();
    for (int p = 0; p < k; p++) {
        __m128d b[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) b[v] = _mm_loadu_pd(B + static_cast<long>(p) * n + 2 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            __m128d x = _mm_load1_pd(A + static_cast<long>(r) * k + p);
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) c[r][v] = _mm_add_pd(c[r][v], _mm_mul_pd(x, b[v]));
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) _mm_storeu_pd(C + static_cast<long>(r) * n + 2 * v, c[r][v]);
}

template <int R, int V>
__attribute__((target("avx2"))) void direct_avx2(int n, int k, const double* A, const double* B, double* C) {
    __m256d c[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) c[r][v] = _mm256_setzero_pd();
    for (int p = 0; p < k; p++) {
        __m256d b[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) b[v] = _mm256_loadu_pd(B + static_cast<long>(p) * n + 4 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            __m256d x = _mm256_broadcast_sd(A + static_cast<long>(r) * k + p);
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) c[r][v] = _mm256_add_pd(c[r][v], _mm256_mul_pd(x, b[v]));
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) _mm256_storeu_pd(C + static_cast<long>(r) * n + 4 * v, c[r][v]);
}

using DirectTile = void (*)(int n, int k, const double* A, const double* B, double* C);

// Tiles by row count (index R-1) and by vector count (index V-1).
template <template <int, int> class T>
struct DirectTable {
    static constexpr DirectTile tiles[MR][2] = {
        {T<1, 1>::f, T<1, 2>::f}, {T<2, 1>::f, T<2, 2>::f}, {T<3, 1>::f, T<3, 2>::f},
        {T<4, 1>::f, T<4, 2>::f}, {T<5, 1>::f, T<5, 2>::f}, {T<6, 1>::f, T<6, 2>::f},
    };
};
template <int R, int V>
struct SseTile {
    static constexpr DirectTile f = direct_sse2<R, V>;
};
template <int R, int V>
struct AvxTile {
    static constexpr DirectTile f = direct_avx2<R, V>;
};

// W is the width of one vector in doubles.
template <int W, template <int, int> class T>
void gemm_direct(int m, int n, int k, const double* A, const double* B, double* C) {
    for (int i0 = 0; i0 < m; i0 += MR) {
        const int R = std::min(MR, m - i0);
        const double* a = A + static_cast<long>(i0) * k;
        double* c = C + static_cast<long>(i0) * n;
        int j = 0;
        for (; j + 2 * W <= n; j += 2 * W) DirectTable<T>::tiles[R - 1][1](n, k, a, B + j, c + j);
        if (j + W <= n) {
            DirectTable<T>::tiles[R - 1][0](n, k, a, B + j, c + j);
            j += W;
        }
        for (; j + 2 <= n; j += 2) DirectTable<SseTile>::tiles[R - 1][0](n, k, a, B + j, c + j);
        if (j < n) direct_tail(R, j, n, k, a, B, c);
    }
}

// 6 x 4 SSE2 tile: 12 accumulators, two B vectors, one broadcast, one product.
void kernel_sse2(int kc, const double* a, const double* b, long ldb, double* c, long ldc, bool first) {
    __m128d c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
    if (first) {
        c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = _mm_setzero_pd();
    } else {
        c00 = _mm_loadu_pd(c + 0 * ldc), c01 = _mm_loadu_pd(c + 0 * ldc + 2);
        c10 = _mm_loadu_pd(c + 1 * ldc), c11 = _mm_loadu_pd(c + 1 * ldc + 2);
        c20 = _mm_loadu_pd(c + 2 * ldc), c21 = _mm_loadu_pd(c + 2 * ldc + 2);
        c30 = _mm_loadu_pd(c + 3 * ldc), c31 = _mm_loadu_pd(c + 3 * ldc + 2);
        c40 = _mm_loadu_pd(c + 4 * ldc), c41 = _mm_loadu_pd(c + 4 * ldc + 2);
        c50 = _mm_loadu_pd(c + 5 * ldc), c51 = _mm_loadu_pd(c + 5 * ldc + 2);
    }
    for (int p = 0; p < kc; p++, a += MR, b += ldb) {
        __m128d b0 = _mm_loadu_pd(b), b1 = _mm_loadu_pd(b + 2), x;
        x = _mm_load1_pd(a + 0);
        c00 = _mm_add_pd(c00, _mm_mul_pd(x, b0));
        c01 = _mm_add_pd(c01, _mm_mul_pd(x, b1));
        x = _mm_load1_pd(a + 1);
        c10 = _mm_add_pd(c10, _mm_mul_pd(x, b0));
        c11 = _mm_add_pd(c11, _mm_mul_pd(x, b1));
        x = _mm_load1_pd(a + 2);
        c20 = _mm_add_pd(c20, _mm_mul_pd(x, b0));
        c21 = _mm_add_pd(c21, _mm_mul_pd(x, b1));
        x = _mm_load1_pd(a + 3);
        c30 = _mm_add_pd(c30, _mm_mul_pd(x, b0));
        c31 = _mm_add_pd(c31, _mm_mul_pd(x, b1));
        x = _mm_load1_pd(a + 4);
        c40 = _mm_add_pd(c40, _mm_mul_pd(x, b0));
        c41 = _mm_add_pd(c41, _mm_mul_pd(x, b1));
        x = _mm_load1_pd(a + 5);
        c50 = _mm_add_pd(c50, _mm_mul_pd(x, b0));
        c51 = _mm_add_pd(c51, _mm_mul_pd(x, b1));
    }
    _mm_storeu_pd(c + 0 * ldc, c00), _mm_storeu_pd(c + 0 * ldc + 2, c01);
    _mm_storeu_pd(c + 1 * ldc, c10), _mm_storeu_pd(c + 1 * ldc + 2, c11);
    _mm_storeu_pd(c + 2 * ldc, c20), _mm_storeu_pd(c + 2 * ldc + 2, c21);
    _mm_storeu_pd(c + 3 * ldc, c30), _mm_storeu_pd(c + 3 * ldc + 2, c31);
    _mm_storeu_pd(c + 4 * ldc, c40), _mm_storeu_pd(c + 4 * ldc + 2, c41);
    _mm_storeu_pd(c + 5 * ldc, c50), _mm_storeu_pd(c + 5 * ldc + 2, c51);
}

// 6 x 8 AVX2 tile: the same schedule on 256-bit lanes.  Separate vmulpd and
// vaddpd; this function must never be compiled with FMA enabled.
__attribute__((target("avx2"))) void kernel_avx2(int kc, const double* a, const double* b, long ldb,
                                                 double* c, long ldc, bool first) {
    __m256d c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
    if (first) {
        c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = _mm256_setzero_pd();
    } else {
        c00 = _mm256_loadu_pd(c + 0 * ldc), c01 = _mm256_loadu_pd(c + 0 * ldc + 4);
        c10 = _mm256_loadu_pd(c + 1 * ldc), c11 = _mm256_loadu_pd(c + 1 * ldc + 4);
        c20 = _mm256_loadu_pd(c + 2 * ldc), c21 = _mm256_loadu_pd(c + 2 * ldc + 4);
        c30 = _mm256_loadu_pd(c + 3 * ldc), c31 = _mm256_loadu_pd(c + 3 * ldc + 4);
        c40 = _mm256_loadu_pd(c + 4 * ldc), c41 = _mm256_loadu_pd(c + 4 * ldc + 4);
        c50 = _mm256_loadu_pd(c + 5 * ldc), c51 = _mm256_loadu_pd(c + 5 * ldc + 4);
    }
    for (int p = 0; p < kc; p++, a += MR, b += ldb) {
        __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4), x;
        x = _mm256_broadcast_sd(a + 0);
        c00 = _mm256_add_pd(c00, _mm256_mul_pd(x, b0));
        c01 = _mm256_add_pd(c01, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 1);
        c10 = _mm256_add_pd(c10, _mm256_mul_pd(x, b0));
        c11 = _mm256_add_pd(c11, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 2);
        c20 = _mm256_add_pd(c20, _mm256_mul_pd(x, b0));
        c21 = _mm256_add_pd(c21, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 3);
        c30 = _mm256_add_pd(c30, _mm256_mul_pd(x, b0));
        c31 = _mm256_add_pd(c31, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 4);
        c40 = _mm256_add_pd(c40, _mm256_mul_pd(x, b0));
        c41 = _mm256_add_pd(c41, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 5);
        c50 = _mm256_add_pd(c50, _mm256_mul_pd(x, b0));
        c51 = _mm256_add_pd(c51, _mm256_mul_pd(x, b1));
    }
    _mm256_storeu_pd(c + 0 * ldc, c00), _mm256_storeu_pd(c + 0 * ldc + 4, c01);
    _mm256_storeu_pd(c + 1 * ldc, c10), _mm256_storeu_pd(c + 1 * ldc + 4, c11);
    _mm256_storeu_pd(c + 2 * ldc, c20), _mm256_storeu_pd(c + 2 * ldc + 4, c21);
    _mm256_storeu_pd(c + 3 * ldc, c30), _mm256_storeu_pd(c + 3 * ldc + 4, c31);
    _mm256_storeu_pd(c + 4 * ldc, c40), _mm256_storeu_pd(c + 4 * ldc + 4, c41);
    _mm256_storeu_pd(c + 5 * ldc, c50), _mm256_storeu_pd(c + 5 * ldc + 4, c51);
}

// Empty products.  Returns true when done.
bool gemm_trivial(int m, int n, int k, double* C) {
    if (m <= 0 || n <= 0) return true;
    if (k <= 0) {
        std::fill(C, C + static_cast<long>(m) * n, 0.0);
        return true;
    }
    return false;
}

bool gemm_is_small(int m, int n, int k) {
    return static_cast<long>(m) * n * k < SMALL_WORK || n <= NARROW_N || k <= SHALLOW_K ||
           (m <= MR && static_cast<long>(k) * n <= CACHED_B);
}

}  // namespace

void gemm_portable(int m, int n, int k, const double* A, const double* B, double* C) {
    if (gemm_trivial(m, n, k, C)) return;
    if (gemm_is_small(m, n, k))
        gemm_direct<2, SseTile>(m, n, k, A, B, C);
    else
        gemm_blocked<4, kernel_sse2>(m, n, k, A, B, C);
}

void gemm_avx2(int m, int n, int k, const double* A, const double* B, double* C) {
    if (gemm_trivial(m, n, k, C)) return;
    if (gemm_is_small(m, n, k))
        gemm_direct<4, AvxTile>(m, n, k, A, B, C);
    else
        gemm_blocked<8, kernel_avx2>(m, n, k, A, B, C);
}

void gemm(int m, int n, int k, const double* A, const double* B, double* C) {
    if (cpu_has(Isa::avx2))
        gemm_avx2(m, n, k, A, B, C);
    else
        gemm_portable(m, n, k, A, B, C);
}

}  // namespace detail
}  // namespace vexo
