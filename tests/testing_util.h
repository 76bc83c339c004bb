// Helpers and constants shared by the tests.
#ifndef VEXO_TESTING_UTIL_H
#define VEXO_TESTING_UTIL_H

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <vexo/lsqr.h>
#include <vexo/matrix.h>
#include <vexo/quaternion.h>
#include <vexo/sparsematrix.h>

namespace vexo_test {

constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// An m x n matrix from its elements in row-major order.
inline vexo::Matrix make(int m, int n, std::vector<double> const& v) {
    vexo::Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = v.at(static_cast<size_t>(k));
    return a;
}

// A column from its elements.
inline vexo::Matrix column(std::vector<double> const& v) { return make((int)v.size(), 1, v); }

// Uniform entries in [-1, 1), reproducible from the seed.
inline vexo::Matrix random_matrix(int m, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    vexo::Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = u(gen);
    return a;
}

inline Eigen::MatrixXd to_eigen(vexo::Matrix const& a) {
    Eigen::MatrixXd e(a.m, a.n);
    for (int i = 0; i < a.m; i++)
        for (int j = 0; j < a.n; j++) e(i, j) = a.get(i, j);
    return e;
}

// Random m x n pattern with duplicates, through insertions in random order.
inline vexo::SparseMatrix random_sparse(int m, int n, int count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> ri(0, m - 1), ci(0, n - 1);
    std::uniform_real_distribution<double> vd(-1.0, 1.0);
    vexo::SparseMatrix A(m, n, 0);
    for (int k = 0; k < count; k++) A.insert_no_check(ri(gen), ci(gen), vd(gen));
    return A;
}

// The stored elements in storage order, as one vector.
inline Eigen::VectorXd to_eigen_vector(vexo::Matrix const& a) {
    return Eigen::Map<const Eigen::VectorXd>(a.data, (long)a.m * a.n);
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Same shape and the same bits in every element.
inline bool same_bits(vexo::Matrix const& a, vexo::Matrix const& b) {
    return a.m == b.m && a.n == b.n &&
           std::memcmp(a.data, b.data,
                       sizeof(double) * static_cast<size_t>(a.m) * static_cast<size_t>(a.n)) == 0;
}
inline bool unchanged(vexo::Matrix const& a, vexo::Matrix const& before) { return same_bits(a, before); }

// Largest |a - b| over the elements; infinite when the shapes differ.
inline double max_abs_diff(vexo::Matrix const& a, vexo::Matrix const& b) {
    if (a.m != b.m || a.n != b.n) return std::numeric_limits<double>::infinity();
    double d = 0;
    for (long k = 0; k < (long)a.m * a.n; k++) d = std::max(d, std::fabs(a.data[k] - b.data[k]));
    return d;
}
inline double max_abs_diff(vexo::Mat3x3 const& a, vexo::Mat3x3 const& b) {
    double d = 0;
    for (int k = 0; k < 9; k++) d = std::max(d, std::fabs(a.data[k] - b.data[k]));
    return d;
}

// Gauss-Jordan with partial pivoting, element by element.
inline vexo::Matrix gauss_jordan_reference(vexo::Matrix const& a) {
    int m = a.m;
    vexo::Matrix W = a.copy(), X = vexo::Matrix::eye(m);
    for (int i = 0; i < m; i++) {
        double best = 0.0;
        int p = i;
        for (int r = i; r < m; r++)
            if (std::fabs(W(r, i)) > best) p = r, best = std::fabs(W(r, i));
        for (int c = 0; c < m; c++) std::swap(W(i, c), W(p, c)), std::swap(X(i, c), X(p, c));
        double s = 1.0 / W(i, i);
        for (int c = 0; c < m; c++) W(i, c) = W(i, c) * s, X(i, c) = X(i, c) * s;
        for (int r = 0; r < m; r++) {
            if (r == i) continue;
            double f = W(r, i);
            for (int c = 0; c < m; c++) W(r, c) = W(r, c) - W(i, c) * f, X(r, c) = X(r, c) - X(i, c) * f;
        }
    }
    return X;
}

// A unit quaternion from a non-normalised one, with the library kept out.
inline vexo::Quaternion unit_quaternion(double w, double x, double y, double z) {
    double l = std::sqrt(w * w + x * x + y * y + z * z);
    return vexo::Quaternion(w / l, vexo::Vec3<double>(x / l, y / l, z / l));
}

// Rows of the 2-D smoothing problem  min ||x - d||^2 + lam^2 ||grad x||^2  on
// an N x N grid that belong to grid rows [g0, g1): for each grid row its
// identity rows, its horizontal differences, then its vertical differences
// with the next grid row.  Stacking the blocks of consecutive ranges in order
// gives the whole problem (g0 = 0, g1 = N).  b holds d on the identity rows.
struct SmoothingBlock {
    vexo::SparseMatrix A;
    vexo::Matrix b;
};

inline double smoothing_data(int N, int gi, int gj) {
    const double u = (gi + 0.5) / N, v = (gj + 0.5) / N;
    return std::sin(6.0 * u) * std::cos(4.0 * v) + 0.3 * (((gi * 7 + gj * 13) % 11) / 10.0 - 0.5);
}

inline SmoothingBlock smoothing_block(int N, double lam, int g0, int g1) {
    const int per = 3 * N - 1;  // rows of one grid row (the last one has no vertical differences)
    const int m = (g1 - g0) * per - (g1 == N && g1 > g0 ? N : 0);
    SmoothingBlock blk{vexo::SparseMatrix(m, N * N, 5 * (g1 - g0 + 1) * N), vexo::Matrix(m, 1)};
    vexo::SparseMatrix& A = blk.A;
    int* Ap = A.col_start;
    int* Ai = A.row_index;
    double* Ax = A.values;
    int nz = 0;
    auto own = [&](int gi) { return gi >= g0 && gi < g1; };
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj < N; gj++) {
            Ap[gi * N + gj] = nz;
            const int off = (gi - g0) * per;
            auto put = [&](int row, double v) {
                Ai[nz] = row;
                Ax[nz++] = v;
            };
            if (gi > 0 && own(gi - 1)) put(off - per + 2 * N - 1 + gj, lam);
            if (!own(gi)) continue;
            put(off + gj, 1.0);
            if (gj > 0) put(off + N + gj - 1, lam);
            if (gj < N - 1) put(off + N + gj, -lam);
            if (gi < N - 1) put(off + 2 * N - 1 + gj, -lam);
        }
    Ap[N * N] = nz;
    A.nnz = nz;
    for (int i = 0; i < m; i++) blk.b.data[i] = 0.0;
    for (int gi = g0; gi < g1; gi++)
        for (int gj = 0; gj < N; gj++) blk.b.data[(gi - g0) * per + gj] = smoothing_data(N, gi, gj);
    return blk;
}

// Rows [r0, r1) of A, as a block of its own.
inline vexo::SparseMatrix row_block(vexo::SparseMatrix const& A, int r0, int r1) {
    vexo::SparseMatrix B(r1 - r0, A.n, A.nnz);
    int nz = 0;
    for (int j = 0; j < A.n; j++) {
        B.col_start[j] = nz;
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++)
            if (A.row_index[p] >= r0 && A.row_index[p] < r1) {
                B.row_index[nz] = A.row_index[p] - r0;
                B.values[nz++] = A.values[p];
            }
    }
    B.col_start[A.n] = nz;
    B.nnz = nz;
    return B;
}

// m x n with about density * m * n entries uniform in [-1, 1), plus a
// diagonal of 2s so that it has full column rank.
inline vexo::SparseMatrix random_sparse(int m, int n, double density, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), pick(0.0, 1.0);
    std::vector<std::vector<std::pair<int, double> > > cols(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) {
        std::vector<std::pair<int, double> >& c = cols[static_cast<size_t>(j)];
        if (j < m) c.push_back({j, 2.0});
        for (int i = 0; i < m; i++)
            if (i != j && pick(gen) < density) c.push_back({i, u(gen)});
    }
    return vexo::SparseMatrix(m, cols);
}

// The C lsqr on A x = b from x = 0, silent: x, the standard errors and the
// record (its vectors freed).
struct CLsqrRecord {
    std::vector<double> x, e;
    LSQR_OUT rec;
};

inline CLsqrRecord c_lsqr_record(vexo::SparseMatrix& A, vexo::Matrix const& b, double damp, double atol,
                                 double btol, double condlim, long iterlim) {
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &out, &wrk, &fnc, A.m, A.n);
    fnc->vec_prod = vexo::lsqr_vec_prod;
    in->rows = A.m;
    in->cols = A.n;
    in->damp = damp;
    in->atol = atol;
    in->btol = btol;
    in->condlim = condlim;
    in->iterlim = iterlim;
    in->log = nullptr;
    for (int i = 0; i < A.m; i++) in->b->data[i] = b.data[i];
    for (int j = 0; j < A.n; j++) in->x->data[j] = 0.0;
    lsqr(in, out, wrk, fnc, &A);
    CLsqrRecord r{std::vector<double>(out->x->data, out->x->data + A.n),
                  std::vector<double>(out->e->data, out->e->data + A.n), *out};
    free_lsqr_mem(in, out, wrk, fnc);
    return r;
}

// The C lsqr without damping on A x = b from x = 0; istop and iterations out.
struct CLsqrRun {
    vexo::Matrix x;
    long istop, iter;
    double r_norm, atr_norm, a_norm;
};

inline CLsqrRun c_lsqr(vexo::SparseMatrix& A, vexo::Matrix const& b, double atol, double btol, long iterlim) {
    CLsqrRecord c = c_lsqr_record(A, b, 0.0, atol, btol, 0.0, iterlim);
    CLsqrRun run{vexo::Matrix(A.n, 1), c.rec.istop, c.rec.iter, c.rec.r_norm, c.rec.atr_norm, c.rec.a_norm};
    for (int j = 0; j < A.n; j++) run.x.data[j] = c.x[static_cast<size_t>(j)];
    return run;
}

}  // namespace vexo_test

#endif
