// linLeastSqPcg: preconditioned CG on the normal equations (CGNR), and the
// small factories and products beside it (eye, diagonal, transposeTimes).
//
// Per iteration: q = A p (one scatter pass), |q|^2, then one gather pass over
// the columns that forms (A^T q)_j and at once updates s, x and, for Jacobi,
// z = M^-1 s and the dot products; then p = z + beta p.
#include <vexo/sparsematrix.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "finite.h"
#include "sparse_common.h"
#include "sparse_kernels.h"

namespace vexo {

namespace {

inline size_t sz(int v) { return static_cast<size_t>(v); }

// Code 10, which linLeastSqPcg passes for non-finite input, has no case of its own and lands in
// the default. The strings are literals, so a PcgResult can keep the pointer without owning it.
const char* pcg_reason(int istop) {
    switch (istop) {
        case 0: return "The exact solution is x = x0";
        case 2: return "The normal-equation residual is small enough, given the tolerance";
        case 7: return "The iteration limit has been reached";
        case 8: return "The run was stopped by the caller";
        case 9:
            return "A direction of non-positive curvature was met: A^T A is singular to working precision";
        default: return "A, b or x0 holds a NaN or infinity";
    }
}

// M^-1 for the chosen preconditioner, set up once per run.
class Preconditioner {
public:
    // A must have its duplicates summed: the diagonal adds the squares of stored entries, so 1 and
    // 2 at one position would give 1 + 4 = 5 where A^T A has 9. The diagonal is built for the
    // block kind too, as the fallback for blocks whose Cholesky fails.
    Preconditioner(SparseMatrix const& A, PcgOptions const& o) : kind_(o.preconditioner), n_(A.n) {
        const double d2 = o.damp * o.damp;
        if (kind_ == PcgOptions::Preconditioner::none) return;
        inv_diag_.assign(sz(n_), 1.0);
        const int* Ap = A.col_start;
        const double* Ax = A.values;
        for (int j = 0; j < n_; j++) {
            double g = 0.0;
            for (int k = Ap[j]; k < Ap[j + 1]; k++) g = g + Ax[k] * Ax[k];
            g = g + d2;
            // A column of zeros with no damping leaves g at 0; its scale then stays 1.0, which
            // avoids a division by zero.
            if (g > 0.0) inv_diag_[sz(j)] = 1.0 / g;
        }
        if (kind_ == PcgOptions::Preconditioner::blockJacobi) setup_blocks(A, o.blockSizes, d2);
    }

    // True when z_j depends on s_j alone, so that pcg_run can form it inside the gather pass. A
    // block needs all of its s values first.
    bool fused() const { return kind_ != PcgOptions::Preconditioner::blockJacobi; }
    // z_j for the fused kinds.
    double apply1(int j, double s) const {
        return kind_ == PcgOptions::Preconditioner::none ? s : inv_diag_[sz(j)] * s;
    }

    // z = M^-1 s for the block kind.
    void apply_blocks(const double* s, double* z) const {
        // c0 is the first column of block b. Blocks cover consecutive columns, and linLeastSqPcg
        // has checked that their sizes sum to n.
        int c0 = 0;
        for (size_t b = 0; b < sizes_.size(); b++) {
            const int nb = sizes_[b];
            if (!chol_ok_[b]) {
                for (int i = 0; i < nb; i++) z[c0 + i] = inv_diag_[sz(c0 + i)] * s[c0 + i];
            } else {
                // L L^T z = s, L row-major lower triangle.
                const double* L = factors_.data() + offsets_[b];
                // Forward substitution leaves the intermediate vector in z, and the backward pass
                // then overwrites it in place; s is not modified.
                for (int i = 0; i < nb; i++) {
                    double t = s[c0 + i];
                    for (int k = 0; k < i; k++) t = t - L[i * nb + k] * z[c0 + k];
                    z[c0 + i] = t / L[i * nb + i];
                }
                // L^T is read from the same lower triangle by swapping the indices: its element
                // (i, k) is L[k * nb + i].
                for (int i = nb - 1; i >= 0; i--) {
                    double t = z[c0 + i];
                    for (int k = i + 1; k < nb; k++) t = t - L[k * nb + i] * z[c0 + k];
                    z[c0 + i] = t / L[i * nb + i];
                }
            }
            c0 += nb;
        }
    }

private:
    void setup_blocks(SparseMatrix const& A, std::vector<int> const& sizes, double d2) {
        sizes_ = sizes;
        size_t total = 0;
        offsets_.reserve(sizes.size());
        // Each block gets a full square although its lower triangle alone is used: sizes 2 and 3
        // give offsets 0 and 4 and a total of 13.
        for (int s : sizes) {
            offsets_.push_back(total);
            total += sz(s) * sz(s);
        }
        factors_.assign(total, 0.0);
        chol_ok_.assign(sizes.size(), 1);
        // Dense copy of one column of A at a time, indexed by row. It has to be all zero whenever
        // a new column is scattered.
        std::vector<double> w(sz(A.m), 0.0);
        const int* Ap = A.col_start;
        const int* Ai = A.row_index;
        const double* Ax = A.values;
        int c0 = 0;
        for (size_t b = 0; b < sizes.size(); b++) {
            const int nb = sizes[b];
            double* G = factors_.data() + offsets_[b];
            // G = A_B^T A_B + d2 I, lower triangle: column k scattered, then
            // its products with the columns j >= k.
            for (int k = 0; k < nb; k++) {
                const int ck = c0 + k;
                for (int q = Ap[ck]; q < Ap[ck + 1]; q++) w[sz(Ai[q])] = w[sz(Ai[q])] + Ax[q];
                for (int j = k; j < nb; j++) {
                    const int cj = c0 + j;
                    double g = 0.0;
                    for (int q = Ap[cj]; q < Ap[cj + 1]; q++) g = g + Ax[q] * w[sz(Ai[q])];
                    G[j * nb + k] = g;
                }
                // Clearing just the rows this column touched restores the zeros at the cost of the
                // column's entries, not of m.
                for (int q = Ap[ck]; q < Ap[ck + 1]; q++) w[sz(Ai[q])] = 0.0;
                G[k * nb + k] = G[k * nb + k] + d2;
            }
            // In-place Cholesky, row by row.
            for (int i = 0; i < nb && chol_ok_[b]; i++) {
                // Row i needs only finished rows above it and its own earlier elements, so L can
                // replace G as it goes. The divisor G[j * nb + j] is a root already found to be
                // positive.
                for (int j = 0; j <= i; j++) {
                    double t = G[i * nb + j];
                    for (int k = 0; k < j; k++) t = t - G[i * nb + k] * G[j * nb + k];
                    if (j < i) {
                        G[i * nb + j] = t / G[j * nb + j];
                    } else if (t > 0.0 && std::isfinite(t)) {
                        G[i * nb + i] = std::sqrt(t);
                    } else {
                        // Two equal columns holding a single 1, undamped, give G = 1, 1, 1 and a
                        // second pivot of 1 - 1 * 1 = 0. The half-overwritten block is then left
                        // unread, because apply_blocks turns to inv_diag_ for it.
                        chol_ok_[b] = 0;
                        break;
                    }
                }
            }
            c0 += nb;
        }
    }

    PcgOptions::Preconditioner kind_;
    int n_;
    // Reciprocals of the diagonal of A^T A + d2 I; empty when the kind is none.
    std::vector<double> inv_diag_;
    std::vector<int> sizes_;
    std::vector<size_t> offsets_;
    std::vector<double> factors_;
    // One flag per block: 1 while its factor is usable, 0 once a pivot was not positive or not
    // finite.
    std::vector<char> chol_ok_;
};

// Returns the sum of squares without the root; callers that want the norm take std::sqrt
// themselves.
double norm2(const double* v, int len) {
    double t = 0.0;
    for (int i = 0; i < len; i++) t = t + v[i] * v[i];
    return t;
}

// Expects what linLeastSqPcg has established: matching shapes, finite data and no duplicate
// entries. The residual s is carried by recurrence through the loop, while r serves only to start
// it.
PcgResult pcg_run(SparseMatrix const& A, Matrix const& b, PcgOptions const& o) {
    const int m = A.m, n = A.n;
    const double d2 = o.damp * o.damp;
    // A limit of zero or less means 2n iterations; the long arithmetic keeps 2n from overflowing
    // an int.
    const long limit = o.iterationLimit > 0 ? o.iterationLimit : 2L * n;
    const int* Ap = A.col_start;
    const int* Ai = A.row_index;
    const double* Ax = A.values;
    PcgResult res{Matrix::zeros(n, 1), 0, nullptr, 0, 0.0, 0.0, 0.0};
    // x points into the result, so each update of the iterate is written straight to what is
    // returned.
    double* x = res.x.data;
    if (o.x0.data)
        for (int j = 0; j < n; j++) x[j] = o.x0.data[j];

    Preconditioner M(A, o);
    std::vector<double> r(sz(m)), q(sz(m)), s(sz(n)), z(sz(n)), p(sz(n));
    // r = b - A x0, s = A^T r - d2 x0, and ||A^T b||.
    for (int i = 0; i < m; i++) q[sz(i)] = 0.0;
    // gaxpy adds to its output, hence the zeroing of q before each call here and below.
    detail::gaxpy(A, x, q.data());
    for (int i = 0; i < m; i++) r[sz(i)] = b.data[i] - q[sz(i)];
    double atb2 = 0.0, ss = 0.0;
    for (int j = 0; j < n; j++) {
        // t gathers (A^T r)_j and u gathers (A^T b)_j, so a single pass over A serves both.
        double t = 0.0, u = 0.0;
        for (int k = Ap[j]; k < Ap[j + 1]; k++) {
            t = t + Ax[k] * r[sz(Ai[k])];
            u = u + Ax[k] * b.data[Ai[k]];
        }
        s[sz(j)] = t - d2 * x[j];
        ss = ss + s[sz(j)] * s[sz(j)];
        atb2 = atb2 + u * u;
    }
    // The scale is ||A^T b||, not the starting residual, so a good x0 may already meet the
    // tolerance and end the run with no iterations.
    const double threshold = o.tolerance * std::sqrt(atb2);
    double gamma = 0.0;
    if (M.fused()) {
        for (int j = 0; j < n; j++) {
            z[sz(j)] = M.apply1(j, s[sz(j)]);
            gamma = gamma + s[sz(j)] * z[sz(j)];
        }
    } else {
        M.apply_blocks(s.data(), z.data());
        for (int j = 0; j < n; j++) gamma = gamma + s[sz(j)] * z[sz(j)];
    }
    // pp holds p^T p for the damping term of the next delta and has to be refreshed whenever p
    // changes.
    double pp = 0.0;
    for (int j = 0; j < n; j++) {
        p[sz(j)] = z[sz(j)];
        pp = pp + p[sz(j)] * p[sz(j)];
    }
    int istop = 7;
    long it = 0;
    // Tested before the threshold, which a zero residual would also meet for a tolerance of zero
    // or more, so that an exact start reports 0 and not 2. With n = 0 the sum is empty and the run
    // ends here as well.
    if (ss == 0.0) {
        istop = 0;
    } else if (std::sqrt(ss) <= threshold) {
        istop = 2;
    } else {
        while (it < limit) {
            // q = A p, delta = p^T (A^T A + d2 I) p.
            for (int i = 0; i < m; i++) q[sz(i)] = 0.0;
            detail::gaxpy(A, p.data(), q.data());
            // Taking |q|^2 gives p^T A^T A p without forming A^T A.
            const double delta = norm2(q.data(), m) + d2 * pp;
            // The negated comparison also catches NaN. Leaving here, before ss is reset and it is
            // raised, keeps x, ss and the count as the last completed iteration left them.
            if (!(delta > 0.0) || !std::isfinite(delta)) {
                istop = 9;
                break;
            }
            const double alpha = gamma / delta;
            double gnew = 0.0;
            ss = 0.0;
            it++;
            if (M.fused()) {
                for (int j = 0; j < n; j++) {
                    double t = 0.0;
                    for (int k = Ap[j]; k < Ap[j + 1]; k++) t = t + Ax[k] * q[sz(Ai[k])];
                    // p must still hold the old direction here and in the update of x; it is
                    // replaced only after the whole pass.
                    const double sj = s[sz(j)] - alpha * (t + d2 * p[sz(j)]);
                    s[sz(j)] = sj;
                    x[j] = x[j] + alpha * p[sz(j)];
                    const double zj = M.apply1(j, sj);
                    z[sz(j)] = zj;
                    gnew = gnew + sj * zj;
                    ss = ss + sj * sj;
                }
            } else {
                for (int j = 0; j < n; j++) {
                    double t = 0.0;
                    for (int k = Ap[j]; k < Ap[j + 1]; k++) t = t + Ax[k] * q[sz(Ai[k])];
                    const double sj = s[sz(j)] - alpha * (t + d2 * p[sz(j)]);
                    s[sz(j)] = sj;
                    x[j] = x[j] + alpha * p[sz(j)];
                    ss = ss + sj * sj;
                }
                // The blocks read several values of s at once, so z and gnew wait until the loop
                // above has finished s.
                M.apply_blocks(s.data(), z.data());
                for (int j = 0; j < n; j++) gnew = gnew + s[sz(j)] * z[sz(j)];
            }
            // Convergence is judged on the plain residual s, not on gamma, so the meaning of the
            // tolerance does not depend on the preconditioner. A converging iteration leaves
            // before the callback and is not reported to it.
            if (std::sqrt(ss) <= threshold) {
                istop = 2;
                break;
            }
            // Needs the previous gamma, so the assignment below must follow it.
            const double beta = gnew / gamma;
            gamma = gnew;
            pp = 0.0;
            for (int j = 0; j < n; j++) {
                p[sz(j)] = z[sz(j)] + beta * p[sz(j)];
                pp = pp + p[sz(j)] * p[sz(j)];
            }
            // x is already updated, so stopping here returns the iterate just reported. A stop
            // requested on the last permitted iteration yields 8 instead of 7.
            if (o.callback) {
                PcgProgress pr{it, std::sqrt(ss), std::sqrt(norm2(x, n))};
                if (!o.callback(pr)) {
                    istop = 8;
                    break;
                }
            }
        }
    }
    res.istop = istop;
    res.reason = pcg_reason(istop);
    res.iterations = it;
    // This norm comes from the recurrence for s, whereas rNorm below is computed afresh from b - A
    // x.
    res.atrNorm = std::sqrt(ss);
    res.xNorm = std::sqrt(norm2(x, n));
    for (int i = 0; i < m; i++) q[sz(i)] = 0.0;
    detail::gaxpy(A, x, q.data());
    double rr = 0.0;
    for (int i = 0; i < m; i++) {
        const double t = b.data[i] - q[sz(i)];
        rr = rr + t * t;
    }
    // Residual of the damped system: with ||b - A x|| = 3, damp = 2 and ||x|| = 2 it is sqrt(9 + 4
    // * 4) = 5.
    res.rNorm = std::sqrt(rr + d2 * res.xNorm * res.xNorm);
    return res;
}

}  // namespace

// Wrong shapes and block sizes throw, while non-finite data comes back as a result with istop 10.
PcgResult SparseMatrix::linLeastSqPcg(Matrix const& b, PcgOptions const& o) const {
    if (b.m != m || b.n != 1)
        throw std::invalid_argument("linLeastSqPcg: b is " + std::to_string(b.m) + "x" + std::to_string(b.n) +
                                    ", not " + std::to_string(m) + "x1");
    if (o.x0.data && !(o.x0.m == n && o.x0.n == 1))
        throw std::invalid_argument("linLeastSqPcg: x0 is " + std::to_string(o.x0.m) + "x" +
                                    std::to_string(o.x0.n) + ", not " + std::to_string(n) + "x1");
    if (o.preconditioner == PcgOptions::Preconditioner::blockJacobi) {
        // Summed as long, so that large sizes cannot wrap around and match n by accident.
        long total = 0;
        for (int s : o.blockSizes) {
            if (s <= 0)
                throw std::invalid_argument("linLeastSqPcg: a block size is " + std::to_string(s) +
                                            ": sizes must be positive");
            total += s;
        }
        // An exact match keeps the block loops within the n columns and leaves no column without a
        // z value.
        if (total != n)
            throw std::invalid_argument("linLeastSqPcg: the block sizes sum to " + std::to_string(total) +
                                        ", A has " + std::to_string(n) + " columns");
    }
    const bool finite = detail::finite_values(*this) && detail::all_finite(b.data, sz(m)) &&
                        (!o.x0.data || detail::all_finite(o.x0.data, sz(n))) && std::isfinite(o.damp);
    if (!finite) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return PcgResult{detail::nan_column(n), 10, pcg_reason(10), 0, nan, nan, nan};
    }
    // The method is const, so duplicates are summed in a copy; the preconditioner's squares would
    // be wrong with split entries.
    if (detail::has_duplicates(*this)) {
        SparseMatrix C = *this;
        detail::sum_duplicates_in_place(C);
        return pcg_run(C, b, o);
    }
    return pcg_run(*this, b, o);
}

Matrix SparseMatrix::transposeTimes(Matrix const& b) const {
    if (!detail::holds(b, m))
        throw std::invalid_argument("transposeTimes: b is " + std::to_string(b.m) + "x" +
                                    std::to_string(b.n) + ", needs " + std::to_string(m) + " values");
    Matrix x(n, 1);
    // Mode 1 takes matprod's A^T branch, which writes the n values instead of adding to them, so x
    // needs no zeroing.
    matprod(1, b.data, x.data);
    return x;
}

SparseMatrix SparseMatrix::eye(int n) {
    if (n < 0) throw std::invalid_argument("SparseMatrix::eye: n is " + std::to_string(n));
    SparseMatrix I(n, n, n > 0 ? n : 1);
    for (int j = 0; j < n; j++) {
        I.col_start[j] = j;
        I.row_index[j] = j;
        I.values[j] = 1.0;
    }
    // Column starts need n + 1 values, the last closing column n - 1; nnz is set by hand because
    // the constructor leaves it at 0.
    I.col_start[n] = n;
    I.nnz = n;
    return I;
}

SparseMatrix SparseMatrix::diagonal(Matrix const& d) {
    // Any shape of d is accepted and read in storage order: a 2x3 matrix gives a 6x6 diagonal.
    const int n = d.m * d.n;
    SparseMatrix D(n, n, n > 0 ? n : 1);
    for (int j = 0; j < n; j++) {
        D.col_start[j] = j;
        D.row_index[j] = j;
        // A zero in d is stored as an explicit entry, unlike in the constructor from a Matrix, so
        // nnz equals n whatever the values.
        D.values[j] = d.data[j];
    }
    D.col_start[n] = n;
    D.nnz = n;
    return D;
}

}  // namespace vexo
