// Dense kernels over raw row-major arrays.
#include "dense.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// T(0:W-1, 0:W-1) = A(0:W-1, 0:W-1)^T, rows of A n apart, rows of T m apart:
// W loads, W stores, the exchange in registers (__builtin_shufflevector:
// GCC and clang both have it).
template <int W>
VEXO_INLINE void transpose_block(const double* a, long n, double* t, long m) {
    typedef typename Vec<W>::Type V;
    if constexpr (W == 2) {
        V x = *vat<2>(a), y = *vat<2>(a + n);
        *vat<2>(t) = __builtin_shufflevector(x, y, 0, 2);
        *vat<2>(t + m) = __builtin_shufflevector(x, y, 1, 3);
    } else {
        static_assert(W == 4, "2x2 or 4x4 blocks");
        V x0 = *vat<4>(a), x1 = *vat<4>(a + n), x2 = *vat<4>(a + 2 * n), x3 = *vat<4>(a + 3 * n);
        V u0 = __builtin_shufflevector(x0, x1, 0, 4, 2, 6), u1 = __builtin_shufflevector(x0, x1, 1, 5, 3, 7);
        V u2 = __builtin_shufflevector(x2, x3, 0, 4, 2, 6), u3 = __builtin_shufflevector(x2, x3, 1, 5, 3, 7);
        *vat<4>(t) = __builtin_shufflevector(u0, u2, 0, 1, 4, 5);
        *vat<4>(t + m) = __builtin_shufflevector(u1, u3, 0, 1, 4, 5);
        *vat<4>(t + 2 * m) = __builtin_shufflevector(u0, u2, 2, 3, 6, 7);
        *vat<4>(t + 3 * m) = __builtin_shufflevector(u1, u3, 2, 3, 6, 7);
    }
}

// T = A^T, tile by tile, W x W blocks inside a tile; the edges element by element.
// Rows [ib, ie) of A only, ib a multiple of kTransposeTile.
template <int W>
VEXO_INLINE void transpose_isa(int m, int n, const double* a, double* t, int ib, int ie) {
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

void transpose_rows_portable(int m, int n, const double* a, double* t, int ib, int ie) {
    transpose_isa<2>(m, n, a, t, ib, ie);
}

#if VEXO_X86_64
__attribute__((target("avx2"))) void transpose_rows_avx2(int m, int n, const double* a, double* t, int ib,
                                                         int ie) {
    transpose_isa<4>(m, n, a, t, ib, ie);
}
#else
void transpose_rows_avx2(int m, int n, const double* a, double* t, int ib, int ie) {
    transpose_rows_portable(m, n, a, t, ib, ie);
}
#endif

}  // namespace

void transpose_portable(int m, int n, const double* a, double* t) {
    transpose_rows_portable(m, n, a, t, 0, m);
}

#if VEXO_X86_64
__attribute__((target("avx2"))) void transpose_avx2(int m, int n, const double* a, double* t) {
    transpose_rows_avx2(m, n, a, t, 0, m);
}
#else
// Never chosen here (cpu_isa() is Isa::sse2); defined so that callers
// naming every path build on any architecture.
void transpose_avx2(int m, int n, const double* a, double* t) { transpose_portable(m, n, a, t); }
#endif

void transpose(int m, int n, const double* a, double* t) {
    void (*one)(int, int, const double*, double*, int, int) =
        cpu_has(Isa::avx2) ? transpose_rows_avx2 : transpose_rows_portable;
    if (m > kTransposeTile && worth_threads(static_cast<double>(m) * n, kThreadedElements)) {
        const long tiles = (m + kTransposeTile - 1) / kTransposeTile;
        parallel_for(0, tiles, threaded_grain(std::max(1L, tiles / (4 * num_threads()))),
                     [=](long lo, long hi) {
                         one(m, n, a, t, static_cast<int>(lo) * kTransposeTile,
                             static_cast<int>(std::min(static_cast<long>(m), hi * kTransposeTile)));
                     });
        return;
    }
    one(m, n, a, t, 0, m);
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
