// Dense kernels over raw row-major arrays.
#include "dense.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cpu.h"
#include "simd.h"
#include "threads.h"

namespace vexo {
namespace detail {

// ---------------------------------------------------------------------------
// Element-wise loops

void fill(long len, double* x, double v) {
    for (long k = 0; k < len; k++) x[k] = v;
}

void add_in_place(long len, double* x, const double* y) {
    for (long k = 0; k < len; k++) x[k] = x[k] + y[k];
}

void subtract_in_place(long len, double* x, const double* y) {
    for (long k = 0; k < len; k++) x[k] = x[k] - y[k];
}

void scale_in_place(long len, double* x, double s) {
    for (long k = 0; k < len; k++) x[k] = x[k] * s;
}

void scale(long len, const double* x, double s, double* y) {
    for (long k = 0; k < len; k++) y[k] = x[k] * s;
}

void subtract(long len, const double* x, const double* y, double* z) {
    for (long k = 0; k < len; k++) z[k] = x[k] - y[k];
}

double dot(long len, const double* x, const double* y) {
    double sum = 0.0;
    for (long k = 0; k < len; k++) sum = sum + x[k] * y[k];
    return sum;
}

// ---------------------------------------------------------------------------
// Rearrangements

namespace {

// Rows read and rows written of one tile stay in L1 and L2.
constexpr int kTransposeTile = 64;

// Copies and transposes of this many elements (8 MiB) and more run on
// several threads, which between them draw more of the memory's bandwidth
// than one core can; chunks of kCopyChunk elements or kTransposeTile rows.
constexpr double kThreadedElements = double(1 << 20);
constexpr long kCopyChunk = 1L << 16;

// Doubles in a cache line.
constexpr int kLineDoubles = 8;
// Streaming transposes fill two adjacent lines of each of T's rows in turn:
// measured on Zen 3, one line at a time leaves the memory idle between
// rows far apart (power-of-two row lengths worst), four or more at a time
// thrash the write-combining buffers.
constexpr int kStreamStrips = 2;

// Transposes whose result has this many bytes and more store it past the
// caches: the result would not stay in them anyway, and what it displaced
// would have to be read back.
constexpr std::size_t kStreamedBytes = std::size_t(16) << 20;

// The W rows of T that W x W block of A makes: the exchange in registers
// (__builtin_shufflevector: GCC and clang both have it).
template <int W>
VEXO_INLINE void transpose_registers(const double* a, long n, typename Vec<W>::Type* u) {
    typedef typename Vec<W>::Type V;
    if constexpr (W == 2) {
        V x = *vat<2>(a), y = *vat<2>(a + n);
        u[0] = __builtin_shufflevector(x, y, 0, 2);
        u[1] = __builtin_shufflevector(x, y, 1, 3);
    } else {
        static_assert(W == 4, "2x2 or 4x4 blocks");
        V x0 = *vat<4>(a), x1 = *vat<4>(a + n), x2 = *vat<4>(a + 2 * n), x3 = *vat<4>(a + 3 * n);
        V v0 = __builtin_shufflevector(x0, x1, 0, 4, 2, 6), v1 = __builtin_shufflevector(x0, x1, 1, 5, 3, 7);
        V v2 = __builtin_shufflevector(x2, x3, 0, 4, 2, 6), v3 = __builtin_shufflevector(x2, x3, 1, 5, 3, 7);
        u[0] = __builtin_shufflevector(v0, v2, 0, 1, 4, 5);
        u[1] = __builtin_shufflevector(v1, v3, 0, 1, 4, 5);
        u[2] = __builtin_shufflevector(v0, v2, 2, 3, 6, 7);
        u[3] = __builtin_shufflevector(v1, v3, 2, 3, 6, 7);
    }
}

// T(0:W-1, 0:W-1) = A(0:W-1, 0:W-1)^T, rows of A n apart, rows of T m apart.
template <int W>
VEXO_INLINE void transpose_block(const double* a, long n, double* t, long m) {
    typename Vec<W>::Type u[to_size(W)];
    transpose_registers<W>(a, n, u);
    for (int q = 0; q < W; q++) *vat<W>(t + q * m) = u[q];
}

// *p = v past the caches; p aligned to the vector.  Elsewhere than x86-64 a
// plain store.  Not the intrinsics: GCC will not inline those into an
// always_inline template before the template reaches its target("avx2")
// caller, and it has no generic builtin for the store, so the instruction.
template <int W>
VEXO_INLINE void store_streaming(double* p, typename Vec<W>::Type const& v) {
#if VEXO_X86_64 && defined(__clang__)
    __builtin_nontemporal_store(v, reinterpret_cast<typename Vec<W>::Type*>(p));
#elif VEXO_X86_64
    typedef typename Vec<W>::Type V;
    if constexpr (W == 2)
        asm volatile("movntpd %1, %0" : "=m"(*reinterpret_cast<V*>(p)) : "x"(v));
    else
        asm volatile("vmovntpd %1, %0" : "=m"(*reinterpret_cast<V*>(p)) : "x"(v));
#else
    *vat<W>(p) = v;
#endif
}

// T = A^T, tile by tile, W x W blocks inside a tile; the edges element by element.
// Rows [ib, ie) of A only, ib a multiple of kTransposeTile.
template <int W>
VEXO_INLINE void transpose_tiles(int m, int n, const double* a, double* t, int ib, int ie) {
    for (int i0 = ib; i0 < ie; i0 += kTransposeTile) {
        int i1 = i0 + kTransposeTile < ie ? i0 + kTransposeTile : ie;
        for (int j0 = 0; j0 < n; j0 += kTransposeTile) {
            int j1 = j0 + kTransposeTile < n ? j0 + kTransposeTile : n;
            int i = i0;
            for (; i + W <= i1; i += W) {
                const double* r = a + long{i} * n;
                int j = j0;
                for (; j + W <= j1; j += W) transpose_block<W>(r + j, n, t + long{j} * m + i, m);
                for (; j < j1; j++)
                    for (int q = 0; q < W; q++) t[long{j} * m + i + q] = r[long{q} * n + j];
            }
            for (; i < i1; i++)
                for (int j = j0; j < j1; j++) t[long{j} * m + i] = a[long{i} * n + j];
        }
    }
}

// T = A^T for a result beyond the caches, rows [ib, ie) of A, both multiples
// of kLineDoubles, T's rows whole cache lines: strips of kLineDoubles rows of
// A fill one line of each of T's rows at a time, stored past the caches so
// that no line of T is read for ownership or kept (what memcpy does at this
// size).  The strip's kLineDoubles source rows are the only lines reused.
template <int W>
VEXO_INLINE void transpose_streaming(int m, int n, const double* a, double* t, int ib, int ie) {
    typedef typename Vec<W>::Type V;
    constexpr int kBlocks = kLineDoubles / W;
    for (int i0 = ib; i0 < ie; i0 += kLineDoubles * kStreamStrips) {
        const int strips = std::min(kStreamStrips, (ie - i0) / kLineDoubles);
        int j = 0;
        for (; j + W <= n; j += W)
            for (int s = 0; s < strips; s++) {
                const double* r = a + long{i0 + s * kLineDoubles} * n + j;
                double* c = t + long{j} * m + i0 + s * kLineDoubles;
                V u[to_size(kBlocks)][to_size(W)];
                for (int b = 0; b < kBlocks; b++) transpose_registers<W>(r + long{b} * W * n, n, u[b]);
                for (int q = 0; q < W; q++)
                    for (int b = 0; b < kBlocks; b++) store_streaming<W>(c + q * long{m} + b * W, u[b][q]);
            }
        for (; j < n; j++)
            for (int q = 0; q < strips * kLineDoubles; q++) t[long{j} * m + i0 + q] = a[long{i0 + q} * n + j];
    }
#if VEXO_X86_64
    // The streamed lines are visible to other threads from here on.
    __builtin_ia32_sfence();
#endif
}

// Whether transpose_streaming may run for T (n x m) at t: m a whole number
// of lines and t on a line's start.
bool streamable(int m, const double* t) {
    return m % kLineDoubles == 0 &&
           reinterpret_cast<std::uintptr_t>(t) % (kLineDoubles * sizeof(double)) == 0;
}

template <int W>
VEXO_INLINE void transpose_isa(int m, int n, const double* a, double* t, int ib, int ie, bool stream) {
    if (stream && streamable(m, t))
        transpose_streaming<W>(m, n, a, t, ib, ie);
    else
        transpose_tiles<W>(m, n, a, t, ib, ie);
}

void transpose_rows_portable(int m, int n, const double* a, double* t, int ib, int ie, bool stream) {
    transpose_isa<2>(m, n, a, t, ib, ie, stream);
}

#if VEXO_X86_64
__attribute__((target("avx2"))) void transpose_rows_avx2(int m, int n, const double* a, double* t, int ib,
                                                         int ie, bool stream) {
    transpose_isa<4>(m, n, a, t, ib, ie, stream);
}
#else
void transpose_rows_avx2(int m, int n, const double* a, double* t, int ib, int ie, bool stream) {
    transpose_rows_portable(m, n, a, t, ib, ie, stream);
}
#endif

}  // namespace

void transpose_portable(int m, int n, const double* a, double* t, bool stream) {
    transpose_rows_portable(m, n, a, t, 0, m, stream);
}

#if VEXO_X86_64
__attribute__((target("avx2"))) void transpose_avx2(int m, int n, const double* a, double* t, bool stream) {
    transpose_rows_avx2(m, n, a, t, 0, m, stream);
}
#else
// Never chosen here (cpu_isa() is Isa::sse2); defined so that callers
// naming every path build on any architecture.
void transpose_avx2(int m, int n, const double* a, double* t, bool stream) {
    transpose_portable(m, n, a, t, stream);
}
#endif

void transpose(int m, int n, const double* a, double* t) {
    void (*one)(int, int, const double*, double*, int, int, bool) =
        cpu_has(Isa::avx2) ? transpose_rows_avx2 : transpose_rows_portable;
    const bool stream = static_cast<double>(m) * n * sizeof(double) >= double(kStreamedBytes);
    if (m > kTransposeTile && worth_threads(static_cast<double>(m) * n, kThreadedElements)) {
        const long tiles = (m + kTransposeTile - 1) / kTransposeTile;
        parallel_for(0, tiles, threaded_grain(std::max(1L, tiles / (4 * num_threads()))),
                     [=](long lo, long hi) {
                         one(m, n, a, t, static_cast<int>(lo) * kTransposeTile,
                             static_cast<int>(std::min(static_cast<long>(m), hi * kTransposeTile)), stream);
                     });
        return;
    }
    one(m, n, a, t, 0, m, stream);
}

void copy_elements(long count, const double* a, double* b) {
    if (count > kCopyChunk && worth_threads(static_cast<double>(count), kThreadedElements)) {
        const long chunks = (count + kCopyChunk - 1) / kCopyChunk;
        parallel_for(0, chunks, threaded_grain(std::max(1L, chunks / (4 * num_threads()))),
                     [=](long lo, long hi) {
                         const long e = std::min(count, hi * kCopyChunk);
                         std::memcpy(b + lo * kCopyChunk, a + lo * kCopyChunk,
                                     sizeof(double) * static_cast<size_t>(e - lo * kCopyChunk));
                     });
        return;
    }
    if (count > 0) std::memcpy(b, a, sizeof(double) * static_cast<size_t>(count));
}

// B = A(r0 : r0+rows-1, c0 : c0+cols-1).
void copy_block(const double* a, int n, int r0, int c0, int rows, int cols, double* b) {
    auto run = [=](long lo, long hi) {
        for (long i = lo; i < hi; i++) {
            const double* src = a + (r0 + i) * n + c0;
            double* dst = b + i * cols;
            for (int j = 0; j < cols; j++) dst[j] = src[j];
        }
    };
    if (rows > 1 && worth_threads(static_cast<double>(rows) * cols, kThreadedElements)) {
        const long per = std::max(1L, kCopyChunk / std::max(cols, 1));
        parallel_for(0, rows, threaded_grain(per), run);
    } else {
        run(0, rows);
    }
}

// x = A(:, j).
void copy_column(const double* a, int m, int n, int j, double* x) {
    const double* src = a + j;
    for (int i = 0; i < m; i++) x[i] = src[long{i} * n];
}

// R = triu(T(0:k-1, :)), T column-major.
void upper_from_column_major(const double* t, int m, int n, int k, double* r) {
    fill(long{m} * n, r, 0.0);
    for (int i = 0; i < k; i++)
        for (int j = i; j < n; j++) r[long{i} * n + j] = t[long{j} * m + i];
}

// T(0:m-1, 0:n-1) = A, column-major with leading dimension ld; zero elsewhere.
void to_column_major_padded(const double* a, int m, int n, int ld, int ncols, double* t) {
    fill(long{ld} * ncols, t, 0.0);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < m; i++) t[long{j} * ld + i] = a[long{i} * n + j];
}

// ---------------------------------------------------------------------------
// Determinant

// det A by the first-row Laplace expansion.  The minor met at depth n-|S| is
// rows n-|S|.. of A on the column set S, so its value depends on S alone:
// memo[S] is computed once, bottom up, with the expansion's own operations.
double det_laplace(const double* a, int n) {
    size_t full = (size_t{1} << n) - 1;
    std::unique_ptr<double[]> memo(new double[full + 1]);
    double* d = memo.get();
    for (size_t S = 1; S <= full; S++) {
        int k = __builtin_popcountll(S);
        const double* row = a + long{n - k} * n;
        if (k == 1) {
            d[S] = row[__builtin_ctzll(S)];
            continue;
        }
        double sum = 0.0, sign = 1.0;
        for (size_t rest = S; rest; rest &= rest - 1) {
            int c = __builtin_ctzll(rest);
            sum = sum + (row[c] * sign) * d[S & ~(size_t{1} << c)];
            sign = -sign;
        }
        d[S] = sum;
    }
    return d[full];
}

// det A = sign(P) prod U(k,k) for P A = L U.
double det_lu(const double* a, int n) {
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::unique_ptr<double[]> buf(new double[nn]);
    double* w = buf.get();
    std::memcpy(w, a, sizeof(double) * nn);
    double d = 1.0;
    for (int k = 0; k < n; k++) {
        int p = k;
        double best = std::fabs(w[long{k} * n + k]);
        for (int r = k + 1; r < n; r++) {
            double v = std::fabs(w[long{r} * n + k]);
            if (v > best) p = r, best = v;
        }
        double* rk = w + long{k} * n;
        if (p != k) {
            std::swap_ranges(rk + k, rk + n, w + long{p} * n + k);
            d = -d;
        }
        double piv = rk[k];
        d *= piv;
        // A column of zeros below k: det is zero (times whatever NaN is left).
        if (piv == 0.0) continue;
        for (int r = k + 1; r < n; r++) {
            double* wr = w + long{r} * n;
            double f = wr[k] / piv;
            for (int c = k + 1; c < n; c++) wr[c] -= f * rk[c];
        }
    }
    return d;
}

}  // namespace detail
}  // namespace vexo
