// Compressed-column sparse matrix: storage, growth, element access, products.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/lsqr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vexo {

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
    for (long k = 0, e = (long)m * n; k < e; k++) count += (d[k] != 0.0);
    ensure(count < 1 ? 1 : count);
    double* v = values;
    int *ri = row_index, *cp = col_start;
    int p = 0;
    for (int j = 0; j < n; j++) {
        cp[j] = p;
        for (int i = 0; i < m; i++) {
            double a = d[(long)i * n + j];
            if (a != 0.0) {
                ri[p] = i;
                v[p++] = a;
            }
        }
    }
    cp[n] = nnz = p;
}

// Column j from columns[j], each list sorted in place by (row, value).
SparseMatrix::SparseMatrix(int m_, std::vector<std::vector<std::pair<int, double> > >& columns)
    : m(m_), n((int)columns.size()), capacity(0), nnz(0), values(nullptr), row_index(nullptr),
      col_start(nullptr) {
    int count = 0;
    for (auto const& c : columns) count += (int)c.size();
    ensure(count < 1 ? 1 : count);
    double* v = values;
    int *ri = row_index, *cp = col_start;
    int p = 0;
    for (int j = 0; j < n; j++) {
        std::vector<std::pair<int, double> >& c = columns[j];
        std::sort(c.begin(), c.end());
        cp[j] = p;
        for (auto const& e : c) {
            ri[p] = e.first;
            v[p++] = e.second;
        }
    }
    cp[n] = nnz = p;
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
    ensure(s.capacity);
    nnz = s.nnz;
    // A released source has no arrays to copy: its copy stays released.
    if (!s.col_start) return;
    std::memcpy(values, s.values, (size_t)s.capacity * sizeof(double));
    std::memcpy(row_index, s.row_index, (size_t)s.capacity * sizeof(int));
    std::memcpy(col_start, s.col_start, ((size_t)n + 1) * sizeof(int));
}

// Room for c entries; entries and column starts are kept.
void SparseMatrix::ensure(int c) {
    if (capacity >= c) return;
    double* v = new double[c];
    int* ri;
    try {
        ri = new int[c];
    } catch (...) {
        delete[] v;
        throw;
    }
    if (!values || !row_index) {
        std::fill(v, v + c, 0.0);
        std::fill(ri, ri + c, 0);
    } else {
        std::memcpy(v, values, (size_t)capacity * sizeof(double));
        std::memcpy(ri, row_index, (size_t)capacity * sizeof(int));
    }
    if (!col_start) {
        try {
            col_start = new int[(size_t)n + 1]();
        } catch (...) {
            delete[] v;
            delete[] ri;
            throw;
        }
    }
    delete[] values;
    delete[] row_index;
    values = v;
    row_index = ri;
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
    // value may refer into values[], which growth frees: keep a copy.
    const double a = value;
    int p = col_start[col], end = col_start[col + 1];
    while (p < end && row_index[p] <= row) p++;
    if (nnz >= capacity) {
        int grown = (int)(1.2 * (double)nnz);
        ensure(std::max(nnz + 8, grown));
    }
    double* v = values;
    int *ri = row_index, *cp = col_start;
    std::memmove(v + p + 1, v + p, (size_t)(nnz - p) * sizeof(double));
    std::memmove(ri + p + 1, ri + p, (size_t)(nnz - p) * sizeof(int));
    ri[p] = row;
    v[p] = a;
    for (int c = col + 1; c <= n; c++) cp[c]++;
    nnz++;
    return v[p];
}

// First entry (row, col); a 0.0 entry is inserted where it is missing.
double& SparseMatrix::get(int row, int col) {
    for (int p = col_start[col], end = col_start[col + 1]; p < end; p++) {
        if (row_index[p] == row) return values[p];
        if (row_index[p] > row) break;
    }
    return insert_no_check(row, col, 0.0);
}

int SparseMatrix::have(int row, int col) const {
    int found = 0;
    for (int p = col_start[col], end = col_start[col + 1]; p < end; p++) found |= (row_index[p] == row);
    return found;
}

// mode 0: y = A x (y has m values); otherwise y = A^T x (n values written).
void SparseMatrix::matprod(int mode, double* x, double* y) const {
    const double* v = values;
    const int *ri = row_index, *cp = col_start;
    if (mode == 0) {
        std::fill(y, y + m, 0.0);
        for (int j = 0; j < n; j++) {
            const double xj = x[j];
            for (int p = cp[j], end = cp[j + 1]; p < end; p++) y[ri[p]] += xj * v[p];
        }
    } else {
        for (int j = 0; j < n; j++) {
            double s = 0.0;
            for (int p = cp[j], end = cp[j + 1]; p < end; p++) s += v[p] * x[ri[p]];
            y[j] = s;
        }
    }
}

// mode 0: y += A x; otherwise x += A^T y, each column summed from 0.0 first.
void SparseMatrix::lsqr_vec_prod_add(long mode, double* x, double* y) const {
    const double* v = values;
    const int *ri = row_index, *cp = col_start;
    if (mode == 0) {
        for (int j = 0; j < n; j++) {
            const double xj = x[j];
            for (int p = cp[j], end = cp[j + 1]; p < end; p++) y[ri[p]] += xj * v[p];
        }
    } else {
        for (int j = 0; j < n; j++) {
            double s = 0.0;
            for (int p = cp[j], end = cp[j + 1]; p < end; p++) s += v[p] * y[ri[p]];
            x[j] += s;
        }
    }
}

// C = A B.  Each C(row, c) receives its terms in (column of A, storage) order,
// as in the column-of-C-outermost loop; running over c innermost reads B and
// writes C along rows.
Matrix SparseMatrix::operator*(Matrix const& B) const {
    if (n != B.m) throw "invalid dimensions for matrix multiplication.";
    Matrix C = Matrix::zeros(m, B.n);
    const int nc = B.n;
    const double* v = values;
    const int *ri = row_index, *cp = col_start;
    const double* Bd = B.data;
    double* Cd = C.data;
    for (int j = 0; j < n; j++) {
        const double* bj = Bd + (long)j * nc;
        for (int p = cp[j], end = cp[j + 1]; p < end; p++) {
            const double a = v[p];
            double* crow = Cd + (long)ri[p] * nc;
            for (int c = 0; c < nc; c++) crow[c] += a * bj[c];
        }
    }
    return C;
}

// Dense literal; each position shows its first stored entry, duplicates not added.
void SparseMatrix::printMatlab(const char* name) const {
    std::printf("%s=[\n", name);
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) {
            double a = 0.0;
            for (int p = col_start[j], end = col_start[j + 1]; p < end; p++) {
                if (row_index[p] == i) {
                    a = values[p];
                    break;
                }
            }
            std::printf("%f ", a);
        }
        std::putchar('\n');
    }
    std::printf("];\n");
}

void lsqr_vec_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
    static_cast<SparseMatrix*>(context)->lsqr_vec_prod_add(mode, x->data, y->data);
}

// x minimising ||A x - b||, by LSQR with fixed settings.
Matrix SparseMatrix::lsqr(Matrix& b, double, int) {
    // b must supply the m values read below: m rows, and at least one column
    // unless there is nothing to read.
    if (m != b.m || (m > 0 && b.n < 1)) throw precondition_error("m==b.m", "lsqr", "sparsematrix");
    // Made before the records, so that a failure to allocate it leaks nothing.
    Matrix x(n, 1);
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &out, &wrk, &fnc, m, n);
    fnc->vec_prod = lsqr_vec_prod;
    in->rows = m;
    in->cols = n;
    in->damp = 0.0;
    in->atol = 1e-9;
    in->btol = 1e-9;
    in->condlim = 1e5;
    in->iterlim = 4 * ((long)m + n) + 200;
    in->log = nullptr;
    std::copy(b.data, b.data + m, in->b->data);
    std::fill(in->x->data, in->x->data + n, 0.0);
    ::lsqr(in, out, wrk, fnc, this);
    std::copy(out->x->data, out->x->data + n, x.data);
    free_lsqr_mem(in, out, wrk, fnc);
    return x;
}

}  // namespace vexo
