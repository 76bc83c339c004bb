// MultifrontalQR on SuiteSparseQR, and SparseMatrix::getMultifrontalQR.
//
// m >= n: A E = Q R, x = E R^-1 Q^T b.  m < n: A^T E = Q R, and the
// minimum-norm x = Q R^-T E^T b.  The factored matrix is a copy with 64-bit
// indices (SuiteSparseQR's) and duplicates summed in storage order.
#include <vexo/sparsefactor.h>

#include <SuiteSparseQR.hpp>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include <vexo/error.h>

#include "blas_threads.h"
#include "finite.h"
#include "threads.h"

namespace vexo {

namespace {

inline size_t sz(long v) { return static_cast<size_t>(v); }

[[noreturn]] void throw_status(const char* call, int status) {
    if (status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s: status %d", call, status);
    throw std::runtime_error(buf);
}

// S (transposed when `transpose`) as a 64-bit compressed-column matrix of
// the library's cholmod_common, each position's duplicates added in storage
// order.
cholmod_sparse* to_long_sparse(SparseMatrix const& S, bool transpose, cholmod_common* c) {
    const long m = S.m, n = S.n, nnz = S.nnz;
    const long rows = transpose ? n : m, cols = transpose ? m : n;
    // Entries as (column of the result, row of the result, value), grouped by
    // result column through a counting pass.
    std::vector<long> start(sz(cols) + 1, 0);
    for (long j = 0; j < n; j++)
        for (long k = S.col_start[j]; k < S.col_start[j + 1]; k++)
            start[sz(transpose ? S.row_index[k] : j) + 1]++;
    for (long j = 0; j < cols; j++) start[sz(j) + 1] += start[sz(j)];
    std::vector<long> ri(sz(nnz));
    std::vector<double> rx(sz(nnz));
    {
        std::vector<long> next(start.begin(), start.end() - 1);
        for (long j = 0; j < n; j++)
            for (long k = S.col_start[j]; k < S.col_start[j + 1]; k++) {
                long col = transpose ? S.row_index[k] : j, row = transpose ? j : S.row_index[k];
                long at = next[sz(col)]++;
                ri[sz(at)] = row;
                rx[sz(at)] = S.values[k];
            }
    }
    cholmod_sparse* A =
        cholmod_l_allocate_sparse(sz(rows), sz(cols), sz(nnz > 0 ? nnz : 1), 0, 1, 0, CHOLMOD_REAL, c);
    if (!A) throw_status("cholmod_l_allocate_sparse", c->status);
    long* Ap = static_cast<long*>(A->p);
    long* Ai = static_cast<long*>(A->i);
    double* Ax = static_cast<double*>(A->x);
    std::vector<long> pos(sz(rows), -1);
    long nz = 0;
    for (long j = 0; j < cols; j++) {
        Ap[j] = nz;
        for (long q = start[sz(j)]; q < start[sz(j) + 1]; q++) {
            long& p = pos[sz(ri[sz(q)])];
            if (p < Ap[j]) {
                p = nz;
                Ai[nz] = ri[sz(q)];
                Ax[nz++] = rx[sz(q)];
            } else {
                Ax[p] += rx[sz(q)];
            }
        }
    }
    Ap[cols] = nz;
    return A;
}

}  // namespace

struct MultifrontalQR::Impl {
    cholmod_common c;
    SuiteSparseQR_factorization<double>* qr = nullptr;
    int m = 0, n = 0;
    bool finite = true;
    long rank = 0;

    Impl() {
        cholmod_l_start(&c);
        c.print = 0;
        c.error_handler = nullptr;
        c.SPQR_nthreads = detail::num_threads();
    }
    ~Impl() {
        if (qr) SuiteSparseQR_free<double>(&qr, &c);
        cholmod_l_finish(&c);
    }
};

MultifrontalQR::MultifrontalQR(SparseMatrix const& A) : impl_(new Impl) {
    Impl& p = *impl_;
    p.m = A.m;
    p.n = A.n;
    if (A.m < 0 || A.n < 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "MultifrontalQR: A is %dx%d", A.m, A.n);
        throw std::invalid_argument(buf);
    }
    p.finite = detail::all_finite(A.values, sz(A.nnz));
    if (!p.finite || A.m == 0 || A.n == 0) return;
    cholmod_sparse* S = to_long_sparse(A, A.m < A.n, &p.c);
    {
        detail::BlasThreadLimit limit;
        p.qr = SuiteSparseQR_factorize<double>(SPQR_ORDERING_DEFAULT, SPQR_DEFAULT_TOL, S, &p.c);
    }
    int status = p.c.status;
    cholmod_l_free_sparse(&S, &p.c);
    if (!p.qr) throw_status("SuiteSparseQR_factorize", status);
    p.rank = p.qr->rank;
}

MultifrontalQR::~MultifrontalQR() = default;

Matrix MultifrontalQR::solve(Matrix const& b) {
    Impl& p = *impl_;
    const int m = p.m, n = p.n;
    if (static_cast<long>(b.m) * b.n < m)
        throw precondition_error("b.m*b.n>=m", "solve", "sparse_spqr", "m = %d, b is %dx%d", m, b.m, b.n);
    Matrix x(n, 1);
    if (n == 0) return x;
    if (!p.finite || !detail::all_finite(b.data, sz(m))) {
        x.setAll(std::numeric_limits<double>::quiet_NaN());
        return x;
    }
    if (m == 0 || !p.qr) {  // no equations, or no unknown touched: x = 0
        x.setAll(0.0);
        return x;
    }
    cholmod_common& c = p.c;
    // b's first m values as a column SuiteSparseQR reads in place.
    cholmod_dense B;
    std::memset(&B, 0, sizeof B);
    B.nrow = sz(m);
    B.ncol = 1;
    B.nzmax = sz(m);
    B.d = sz(m);
    B.x = b.data;
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    cholmod_dense *W = nullptr, *X = nullptr;
    {
        detail::BlasThreadLimit limit;
        if (m >= n) {
            W = SuiteSparseQR_qmult<double>(SPQR_QTX, p.qr, &B, &c);
            if (W) X = SuiteSparseQR_solve<double>(SPQR_RETX_EQUALS_B, p.qr, W, &c);
        } else {
            W = SuiteSparseQR_solve<double>(SPQR_RTX_EQUALS_ETB, p.qr, &B, &c);
            if (W) X = SuiteSparseQR_qmult<double>(SPQR_QX, p.qr, W, &c);
        }
    }
    int status = c.status;
    cholmod_l_free_dense(&W, &c);
    if (!X) throw_status("SuiteSparseQR solve", status);
    std::memcpy(x.data, X->x, sizeof(double) * sz(n));
    cholmod_l_free_dense(&X, &c);
    return x;
}

int MultifrontalQR::rank() const { return static_cast<int>(impl_->rank); }

SparseQR* SparseMatrix::getMultifrontalQR() const { return new MultifrontalQR(*this); }

}  // namespace vexo
