// SparseMatrix algebra: transpose, products, sums and scaling of sparse
// matrices.
#include <vexo/sparsematrix.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sparse_common.h"
#include "sparse_kernels.h"

namespace vexo {

namespace {

// Builds new sparse matrices in compressed-column form, where col_start bounds each column's run
// in row_index and values. Transposing, multiplying and adding each allocate a result through
// csc_alloc, fill it column by column and set nnz to the entries written. Duplicate entries of the
// operands are summed on the way, while sums that cancel to zero stay stored. Operands whose
// shapes do not fit raise std::invalid_argument, with both shapes spelled out by the helper below.
std::string shape(SparseMatrix const& A) { return std::to_string(A.m) + "x" + std::to_string(A.n); }

}  // namespace

// C = A^T, duplicates summed.
SparseMatrix SparseMatrix::transpose() const {
    SparseMatrix C = detail::csc_alloc(n, m, col_start[n]);
    std::unique_ptr<int[]> w(new int[static_cast<size_t>(m) + 1]);  // the kernel clears it
    detail::csc_transpose(*this, C.col_start, C.row_index, C.values, w.get());
    C.nnz = col_start[n];
    // A's duplicates are neighbours in C too.
    if (detail::equal_neighbours(row_index, col_start[n]) && detail::has_duplicates(*this))
        detail::sum_duplicates_in_place(C);
    return C;
}

// C = A B, one column at a time: x holds the column being formed, w marks
// the rows it has reached (w[i] == j + 1).
SparseMatrix SparseMatrix::operator*(SparseMatrix const& B) const {
    if (n != B.m)
        throw std::invalid_argument("SparseMatrix product: A is " + shape(*this) + ", B is " + shape(B));
    const int *Ap = col_start, *Ai = row_index, *Bp = B.col_start, *Bi = B.row_index;
    const double *Ax = values, *Bx = B.values;
    const int cn = B.n;
    std::vector<int> w(static_cast<size_t>(m), 0),
        ci(static_cast<size_t>(Ap[n]) + static_cast<size_t>(B.col_start[cn]) + static_cast<size_t>(m) + 1);
    std::vector<double> x(static_cast<size_t>(m));
    std::vector<int> cp(static_cast<size_t>(cn) + 1);
    int* wk = w.data();
    double* xk = x.data();
    int* Ci = ci.data();
    std::vector<double> cx(ci.size());
    double* Cx = cx.data();
    size_t cap = ci.size();
    int nz = 0;
    // Column j of C is the sum of A's columns k, each weighted by B(k, j).
    for (int j = 0; j < cn; j++) {
        // A column of C has at most m entries.
        if (static_cast<size_t>(nz) + static_cast<size_t>(m) > cap) {
            cap = 2 * cap + static_cast<size_t>(m);
            ci.resize(cap);
            cx.resize(cap);
            Ci = ci.data();
            Cx = cx.data();
        }
        cp[static_cast<size_t>(j)] = nz;
        // Marks start at 1 because w starts at 0, and a new mark per column spares clearing w.
        const int mark = j + 1, start = nz;
        for (int p = Bp[j]; p < Bp[j + 1]; p++) {
            const int k = Bi[p];
            const double b = Bx[p];
            for (int q = Ap[k]; q < Ap[k + 1]; q++) {
                const int i = Ai[q];
                // The first touch assigns, so x may keep stale values from earlier columns; later
                // touches, duplicates included, add.
                if (wk[i] != mark) {
                    wk[i] = mark;
                    Ci[nz++] = i;
                    xk[i] = Ax[q] * b;
                } else {
                    xk[i] += Ax[q] * b;
                }
            }
        }
        const int c = nz - start;
        // A column reaching many rows is read off the marks in order; a
        // short one is sorted.
        if (c > m / 8) {
            // For m = 80 the limit is 10: a column with 11 rows is scanned, one with 10 is sorted.
            // Below m = 8 the limit is 0, so the scan takes every non-empty column.
            int t = start;
            for (int i = 0; i < m; i++)
                if (wk[i] == mark) Ci[t++] = i;
        } else {
            detail::sort_rows(Ci + start, c);
        }
        // Values are gathered only now, since the step above reorders the row indices alone.
        for (int t = start; t < nz; t++) Cx[t] = xk[Ci[t]];
    }
    cp[static_cast<size_t>(cn)] = nz;
    SparseMatrix C = detail::csc_alloc(m, cn, nz);
    std::copy(cp.begin(), cp.end(), C.col_start);
    std::copy(Ci, Ci + nz, C.row_index);
    std::copy(Cx, Cx + nz, C.values);
    C.nnz = nz;
    return C;
}

// Both triangles of the n x n product A^T A are stored.
SparseMatrix SparseMatrix::normalMatrix() const { return transpose() * *this; }

namespace {

// C = A + sign B for A, B of one shape, by merging each pair of columns.
SparseMatrix csc_add(SparseMatrix const& A, SparseMatrix const& B, bool subtract) {
    if (A.m != B.m || A.n != B.n)
        throw std::invalid_argument(std::string(subtract ? "SparseMatrix difference" : "SparseMatrix sum") +
                                    ": A is " + shape(A) + ", B is " + shape(B));
    const int n = A.n;
    const int *Ap = A.col_start, *Ai = A.row_index, *Bp = B.col_start, *Bi = B.row_index;
    const double *Ax = A.values, *Bx = B.values;
    // The two entry counts together bound the result; shared rows and duplicates leave part of it
    // unused.
    SparseMatrix C = detail::csc_alloc(A.m, n, Ap[n] + Bp[n]);
    int *Cp = C.col_start, *Ci = C.row_index;
    double* Cx = C.values;
    int nz = 0;
    for (int j = 0; j < n; j++) {
        Cp[j] = nz;
        int pa = Ap[j], pb = Bp[j];
        const int ea = Ap[j + 1], eb = Bp[j + 1];
        while (pa < ea || pb < eb) {
            // Takes the smaller front row, so rows must be non-decreasing within each column. Rows
            // {0, 2} merged with {2, 2, 5} give 0, 2, 5, the repeated 2 being summed first.
            const int i = pb == eb || (pa < ea && Ai[pa] < Bi[pb]) ? Ai[pa] : Bi[pb];
            const bool inA = pa < ea && Ai[pa] == i, inB = pb < eb && Bi[pb] == i;
            double a = 0.0, b = 0.0;
            if (inA)
                for (a = Ax[pa++]; pa < ea && Ai[pa] == i; pa++) a += Ax[pa];
            if (inB)
                for (b = Bx[pb++]; pb < eb && Bi[pb] == i; pb++) b += Bx[pb];
            Ci[nz] = i;
            // An entry found only in B is negated rather than subtracted from 0, which would turn
            // a zero's sign around.
            Cx[nz++] = !inB ? a : !inA ? (subtract ? -b : b) : subtract ? a - b : a + b;
        }
    }
    Cp[n] = C.nnz = nz;
    return C;
}

}  // namespace

SparseMatrix SparseMatrix::operator+(SparseMatrix const& B) const { return csc_add(*this, B, false); }

SparseMatrix SparseMatrix::operator-(SparseMatrix const& B) const { return csc_add(*this, B, true); }

SparseMatrix SparseMatrix::operator*(double s) const {
    SparseMatrix C(*this);
    C *= s;
    return C;
}

void SparseMatrix::operator*=(double s) {
    double* Ax = values;
    // The pattern stays as it is, so s = 0 leaves stored zeros.
    for (int p = 0, nz = col_start[n]; p < nz; p++) Ax[p] *= s;
}

}  // namespace vexo
