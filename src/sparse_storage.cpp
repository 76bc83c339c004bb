// SparseMatrix's storage: construction, growth, element access, triplet
// assembly, duplicates and printing.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/matrix.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch.h"
#include "sparse_common.h"
#include "sparse_kernels.h"

namespace vexo {

namespace detail {

SparseMatrix csc_alloc(int m, int n, int cap) {
    SparseMatrix C(m, n, 1);
    cap = std::max(cap, 1);
    std::unique_ptr<double[]> x(new double[static_cast<size_t>(cap)]);
    std::unique_ptr<int[]> i(new int[static_cast<size_t>(cap)]);
    delete[] C.values;
    delete[] C.row_index;
    C.values = x.release();
    C.row_index = i.release();
    C.capacity = cap;
    return C;
}

void sum_duplicates_in_place(SparseMatrix& A) {
    std::vector<int> Cp(static_cast<size_t>(A.n) + 1);
    A.nnz = sum_duplicates(A, Cp.data(), A.row_index, A.values);
    std::copy(Cp.begin(), Cp.end(), A.col_start);
}

CscView::CscView(SparseMatrix const& A) : nzmax(A.capacity), p(A.col_start), i(A.row_index), x(A.values) {
    if (!has_duplicates(A)) return;
    const int n = A.n, nz = A.col_start[n];
    // CXSparse treats nzmax as the array length, at least 1.
    Cp_.assign(static_cast<size_t>(n) + 1, 0);
    Ci_.assign(nz < 1 ? 1 : static_cast<size_t>(nz), 0);
    Cx_.assign(nz < 1 ? 1 : static_cast<size_t>(nz), 0.0);
    const int cnz = sum_duplicates(A, Cp_.data(), Ci_.data(), Cx_.data());
    nzmax = cnz < 1 ? 1 : cnz;
    p = Cp_.data();
    i = Ci_.data();
    x = Cx_.data();
}

}  // namespace detail

// m x n with no entries and room for max(capacity, 1) of them.
SparseMatrix::SparseMatrix(int m_, int n_, int capacity_)
    : m(m_), n(n_), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    ensure(capacity_ < 1 ? 1 : capacity_);
}

// Entries of M that compare unequal to 0.0 (NaN kept, -0.0 dropped).
SparseMatrix::SparseMatrix(Matrix const& M)
    : m(M.m), n(M.n), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    const double* d = M.data;
    int count = 0;
    for (long k = 0, e = static_cast<long>(m) * n; k < e; k++) count += (d[k] != 0.0);
    ensure(count < 1 ? 1 : count);
    int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    int p = 0;
    for (int j = 0; j < n; j++) {
        Ap[j] = p;
        for (int i = 0; i < m; i++) {
            double a = d[static_cast<long>(i) * n + j];
            if (a != 0.0) {
                Ai[p] = i;
                Ax[p++] = a;
            }
        }
    }
    Ap[n] = nnz = p;
}

// Column j from columns[j], each list sorted in place by (row, value).
SparseMatrix::SparseMatrix(int m_, std::vector<std::vector<std::pair<int, double> > >& columns)
    : m(m_),
      n(static_cast<int>(columns.size())),
      capacity(0),
      nnz(0),
      values(nullptr),
      row_index(nullptr),
      col_start(nullptr) {
    int count = 0;
    for (auto const& c : columns) count += static_cast<int>(c.size());
    ensure(count < 1 ? 1 : count);
    int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    int p = 0;
    for (int j = 0; j < n; j++) {
        std::vector<std::pair<int, double> >& c = columns[static_cast<size_t>(j)];
        std::sort(c.begin(), c.end());
        Ap[j] = p;
        for (auto const& e : c) {
            VEXO_ASSERT_INDEX(e.first >= 0 && e.first < m);
            Ai[p] = e.first;
            Ax[p++] = e.second;
        }
    }
    Ap[n] = nnz = p;
}

SparseMatrix::SparseMatrix(SparseMatrix const& s)
    : m(0), n(0), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    *this = s;
}

SparseMatrix::~SparseMatrix() { release(); }

// Deep copy with the source's capacity.
void SparseMatrix::operator=(SparseMatrix const& s) {
    if (&s == this) return;
    release();
    m = s.m;
    n = s.n;
    try {
        ensure(s.capacity);
    } catch (...) {
        // No arrays: m and n go too, leaving a released matrix.
        release();
        throw;
    }
    nnz = s.nnz;
    // A released source has no arrays to copy: its copy stays released.
    if (!s.col_start) return;
    std::memcpy(values, s.values, static_cast<size_t>(s.capacity) * sizeof(double));
    std::memcpy(row_index, s.row_index, static_cast<size_t>(s.capacity) * sizeof(int));
    std::memcpy(col_start, s.col_start, (static_cast<size_t>(n) + 1) * sizeof(int));
}

// Room for c entries; entries and column starts are kept.
void SparseMatrix::ensure(int c) {
    if (capacity >= c) return;
    double* Ax = new double[static_cast<size_t>(c)];
    int* Ai;
    try {
        Ai = new int[static_cast<size_t>(c)];
    } catch (...) {
        delete[] Ax;
        throw;
    }
    if (!values || !row_index) {
        std::fill(Ax, Ax + c, 0.0);
        std::fill(Ai, Ai + c, 0);
    } else {
        std::memcpy(Ax, values, static_cast<size_t>(capacity) * sizeof(double));
        std::memcpy(Ai, row_index, static_cast<size_t>(capacity) * sizeof(int));
    }
    if (!col_start) {
        try {
            col_start = new int[static_cast<size_t>(n) + 1]();
        } catch (...) {
            delete[] Ax;
            delete[] Ai;
            throw;
        }
    }
    delete[] values;
    delete[] row_index;
    values = Ax;
    row_index = Ai;
    capacity = c;
}

void SparseMatrix::release() {
    delete[] row_index;
    delete[] values;
    delete[] col_start;
    m = n = capacity = nnz = 0;
    values = nullptr;
    row_index = nullptr;
    col_start = nullptr;
}

// New entry (row, col) = value after any entry of that column with row <= row.
double& SparseMatrix::insert_no_check(int row, int col, double const& value) {
    // A row past m would be written past the result of every product.
    VEXO_ASSERT_INDEX(row >= 0 && row < m && col >= 0 && col < n);
    // value may refer into values[], which growth frees: keep a copy.
    const double a = value;
    int p = col_start[col], end = col_start[col + 1];
    while (p < end && row_index[p] <= row) p++;
    if (nnz >= capacity) {
        int grown = static_cast<int>(1.2 * static_cast<double>(nnz));
        ensure(std::max(nnz + 8, grown));
    }
    // Unpacked after the growth, which replaces the arrays.
    int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    const int nz = nnz;
    std::memmove(Ax + p + 1, Ax + p, static_cast<size_t>(nz - p) * sizeof(double));
    std::memmove(Ai + p + 1, Ai + p, static_cast<size_t>(nz - p) * sizeof(int));
    Ai[p] = row;
    Ax[p] = a;
    for (int c = col + 1; c <= n; c++) Ap[c]++;
    nnz++;
    return Ax[p];
}

// First entry (row, col); a 0.0 entry is inserted where it is missing.
double& SparseMatrix::get(int row, int col) {
    VEXO_ASSERT_INDEX(row >= 0 && row < m && col >= 0 && col < n);
    const int *Ap = col_start, *Ai = row_index;
    double* Ax = values;
    for (int p = Ap[col], end = Ap[col + 1]; p < end; p++) {
        if (Ai[p] == row) return Ax[p];
        if (Ai[p] > row) break;
    }
    return insert_no_check(row, col, 0.0);
}

int SparseMatrix::have(int row, int col) const {
    VEXO_ASSERT_INDEX(col >= 0 && col < n);
    const int *Ap = col_start, *Ai = row_index;
    int found = 0;
    for (int p = Ap[col], end = Ap[col + 1]; p < end; p++) found |= (Ai[p] == row);
    return found;
}

// ---------------------------------------------------------------------------
// Triplet assembly

// The row buckets of unordered triplets, kept by the thread: fresh pages
// would cost their faults on every call.
namespace {
thread_local detail::ScratchBlock t_buckets;

// From kInsertionTriplets on (where the arrays outgrow the caches and every
// scattered write misses), unordered triplets go into their columns
// directly, in their given order, and each column is then sorted by row,
// stably, by insertion: one scatter instead of the two of bucketing by row.
// Insertion is cheap while the columns are short, which the sum of the
// squared column counts tells (it moves about a quarter of a column's count
// squared); past kInsertionMoves per triplet the triplets are bucketed.
// Below kInsertionTriplets both scatters stay in cache and the buckets win.
constexpr int kInsertionTriplets = 1 << 20;
constexpr long kInsertionMoves = 16;
// The first pass checks the order in runs of kOrderRun triplets, the test of
// its flags outside the loop.
constexpr int kOrderRun = 1024;

// Out of line: the checking loops stay small.
[[noreturn]] __attribute__((noinline, cold)) void triplet_outside(int k, int i, int j, int m, int n) {
    throw std::out_of_range("SparseMatrix: triplet " + std::to_string(k) + " (row " + std::to_string(i) +
                            ", column " + std::to_string(j) + ") is outside the " + std::to_string(m) + "x" +
                            std::to_string(n) + " matrix");
}
}  // namespace

// A = compress(T).  Rows ascend in each column and a position's triplets
// are adjacent in their given order, and summed so, on every path: short
// columns are sorted in place (stable insertion); otherwise unordered
// triplets are bucketed by row with one counting pass, each bucket holding
// its triplets' columns and values in their given order, and then
// scattered into the columns row by row (Gustavson's permuted
// transposition).  Triplets already in row order are scattered into the
// columns directly, and triplets in column order with rows ascending are
// copied: every path gives the same arrays.
SparseMatrix::SparseMatrix(int m_, int n_, int nz, const int* Ti, const int* Tj, const double* Tx)
    : m(0), n(0), capacity(0), nnz(0), values(nullptr), row_index(nullptr), col_start(nullptr) {
    if (m_ < 0 || n_ < 0 || nz < 0)
        throw std::invalid_argument("SparseMatrix: triplets for a " + std::to_string(m_) + "x" +
                                    std::to_string(n_) + " matrix, nz = " + std::to_string(nz));
    // Column counts at Cs[j]; every triplet checked before any is placed.
    // While the triplets keep an order the loop checks it; once they have
    // none, rows are counted too where they will be bucketed by row.
    std::vector<int> cs(static_cast<size_t>(n_) + 1, 0);
    int* Cs = cs.data();
    auto check = [=](int k) {
        const int i = Ti[k], j = Tj[k];
        if (i < 0 || i >= m_ || j < 0 || j >= n_) triplet_outside(k, i, j, m_, n_);
    };
    bool by_row = true, by_col = true;
    int k = 0;
    while (k < nz && (by_row || by_col))
        for (const int e = std::min(nz, k + kOrderRun); k < e; k++) {
            check(k);
            const int i = Ti[k], j = Tj[k];
            Cs[j]++;
            if (k > 0) {
                const int pi = Ti[k - 1], pj = Tj[k - 1];
                by_row &= pi <= i;
                by_col &= pj < j || (pj == j && pi <= i);
            }
        }
    const bool unordered = !by_row && !by_col;
    bool insertion = unordered && nz >= kInsertionTriplets;
    // Row i's bucket is [Rs[i], Rs[i + 1]) once filled through Rs[i + 1]:
    // the counts go to Rs[i + 2].  Values, then columns, then row starts.
    const size_t Z = static_cast<size_t>(nz), M = static_cast<size_t>(m_);
    detail::ScratchBlock fresh;
    double* Bx = nullptr;
    int *Bj = nullptr, *Rs = nullptr;
    auto buckets = [&] {
        Bx = detail::kept_or_fresh(t_buckets, fresh, Z + (Z + M + 3) / 2);
        Bj = reinterpret_cast<int*>(Bx + Z);
        Rs = Bj + Z;
        std::fill(Rs, Rs + M + 2, 0);
    };
    if (unordered && !insertion) {
        buckets();
        for (int q = 0; q < k; q++) Rs[Ti[q] + 2]++;
        for (; k < nz; k++) {
            check(k);
            Cs[Tj[k]]++;
            Rs[Ti[k] + 2]++;
        }
    } else {
        for (; k < nz; k++) {
            check(k);
            Cs[Tj[k]]++;
        }
    }
    SparseMatrix A = detail::csc_alloc(m_, n_, nz);
    int *Ap = A.col_start, *Ai = A.row_index;
    double* Ax = A.values;
    long squares = 0;
    for (int j = 0, sum = 0; j < n_; j++) {
        Ap[j] = sum;
        sum += Cs[j];
        squares += long{Cs[j]} * Cs[j];
        Cs[j] = Ap[j];
    }
    Ap[n_] = nz;
    if (insertion && squares > 4 * kInsertionMoves * long{nz}) {
        insertion = false;
        buckets();
        for (int q = 0; q < nz; q++) Rs[Ti[q] + 2]++;
    }
    if (by_col) {
        std::copy(Ti, Ti + nz, Ai);
        std::copy(Tx, Tx + nz, Ax);
    } else if (by_row || insertion) {
        for (int q = 0; q < nz; q++) {
            const int p = Cs[Tj[q]]++;
            Ai[p] = Ti[q];
            Ax[p] = Tx[q];
        }
        if (insertion)
            for (int j = 0; j < n_; j++)
                for (int p = Ap[j] + 1, end = Ap[j + 1]; p < end; p++) {
                    const int i = Ai[p];
                    if (Ai[p - 1] <= i) continue;
                    const double x = Ax[p];
                    int q = p;
                    // Strictly greater: equal rows keep their given order.
                    for (; q > Ap[j] && Ai[q - 1] > i; q--) {
                        Ai[q] = Ai[q - 1];
                        Ax[q] = Ax[q - 1];
                    }
                    Ai[q] = i;
                    Ax[q] = x;
                }
    } else {
        for (int i = 0; i < m_; i++) Rs[i + 2] += Rs[i + 1];
        for (int q = 0; q < nz; q++) {
            const int r = Rs[Ti[q] + 1]++;
            Bj[r] = Tj[q];
            Bx[r] = Tx[q];
        }
        for (int i = 0; i < m_; i++)
            for (int r = Rs[i], end = Rs[i + 1]; r < end; r++) {
                const int q = Cs[Bj[r]]++;
                Ai[q] = i;
                Ax[q] = Bx[r];
            }
    }
    // Duplicates summed in place, in order: w <= p, so nothing unread is
    // overwritten, and Ai[w - 1] is the row last kept.
    int w = 0;
    for (int j = 0, p = 0; j < n_; j++) {
        const int end = Ap[j + 1], first = w;
        Ap[j] = w;
        for (; p < end; p++) {
            if (w > first && Ai[w - 1] == Ai[p]) {
                Ax[w - 1] += Ax[p];
            } else {
                Ai[w] = Ai[p];
                Ax[w++] = Ax[p];
            }
        }
    }
    Ap[n_] = w;
    A.nnz = w;
    // Take over A's arrays; A leaves released.
    m = A.m;
    n = A.n;
    capacity = A.capacity;
    nnz = A.nnz;
    values = A.values;
    row_index = A.row_index;
    col_start = A.col_start;
    A.values = nullptr;
    A.row_index = nullptr;
    A.col_start = nullptr;
    A.m = A.n = A.capacity = A.nnz = 0;
}

// ---------------------------------------------------------------------------
// Duplicates

bool SparseMatrix::hasDuplicates() const { return detail::has_duplicates(*this); }

void SparseMatrix::sumDuplicates() { detail::sum_duplicates_in_place(*this); }

// Dense literal; each position shows its first stored entry, duplicates not added.
void SparseMatrix::printMatlab(const char* name) const {
    const int *Ap = col_start, *Ai = row_index;
    const double* Ax = values;
    std::printf("%s=[\n", name);
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            double a = 0.0;
            for (int p = Ap[j], end = Ap[j + 1]; p < end; p++) {
                if (Ai[p] == i) {
                    a = Ax[p];
                    break;
                }
            }
            std::printf("%f ", a);
        }
        std::putchar('\n');
    }
    std::printf("];\n");
}

}  // namespace vexo
