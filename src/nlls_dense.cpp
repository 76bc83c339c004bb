// Dense linear solvers of the trust-region step: Householder QR and the
// Cholesky factorisation of the normal equations, on the library's own loops
// (the same bits on every machine).
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlls_linear.h"

namespace vexo {
namespace detail {
namespace {

// Householder QR of the column-major rows x cols matrix A (leading dimension
// lda) in place, applied to b as well: R in the upper triangle, Qᵀb in b.
void householder_qr(double* A, int rows, int cols, int lda, double* b) {
    int const steps = std::min(rows, cols);
    for (int k = 0; k < steps; ++k) {
        double* a = A + static_cast<std::size_t>(k) * static_cast<std::size_t>(lda);
        double scale = 0.0;
        for (int i = k; i < rows; ++i) scale = std::max(scale, std::abs(a[i]));
        if (scale == 0.0 || !std::isfinite(scale)) continue;
        double norm2 = 0.0;
        for (int i = k; i < rows; ++i) {
            double s = a[i] / scale;
            norm2 += s * s;
        }
        double norm = scale * std::sqrt(norm2);
        double alpha = a[k] > 0.0 ? -norm : norm;
        // v = a[k:] - alpha e_k, H = I - v vᵀ / (-alpha v_k).
        double vk = a[k] - alpha;
        a[k] = vk;
        double tau = -alpha * vk;  // vᵀv / 2
        for (int j = k + 1; j < cols; ++j) {
            double* c = A + static_cast<std::size_t>(j) * static_cast<std::size_t>(lda);
            double s = 0.0;
            for (int i = k; i < rows; ++i) s += a[i] * c[i];
            double f = s / tau;
            for (int i = k; i < rows; ++i) c[i] -= f * a[i];
        }
        double s = 0.0;
        for (int i = k; i < rows; ++i) s += a[i] * b[i];
        double f = s / tau;
        for (int i = k; i < rows; ++i) b[i] -= f * a[i];
        a[k] = alpha;
        for (int i = k + 1; i < rows; ++i) a[i] = 0.0;
    }
}

// Solves R x = b for the upper triangle of the column-major R; false when a
// diagonal is zero or the result is not finite.
bool back_substitute(double const* R, int n, int ldr, double const* b, double* x) {
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j)
            s -=
                R[static_cast<std::size_t>(j) * static_cast<std::size_t>(ldr) + static_cast<std::size_t>(i)] *
                x[j];
        double d =
            R[static_cast<std::size_t>(i) * static_cast<std::size_t>(ldr) + static_cast<std::size_t>(i)];
        if (d == 0.0) return false;
        x[i] = s / d;
        if (!std::isfinite(x[i])) return false;
    }
    return true;
}

class DenseQr : public LinearSolver {
public:
    explicit DenseQr(Evaluator const& ev)
        : L_(ev.layout()),
          m_(L_.numRows),
          n_(L_.numCols),
          A_(static_cast<std::size_t>(m_) * static_cast<std::size_t>(n_)),
          b_(static_cast<std::size_t>(m_)),
          R_(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_)),
          qtb_(static_cast<std::size_t>(n_)),
          W_(static_cast<std::size_t>(2 * n_) * static_cast<std::size_t>(n_)),
          w_(static_cast<std::size_t>(2 * n_)) {}

    void setJacobian(double const* J, double const* r) override {
        std::fill(A_.begin(), A_.end(), 0.0);
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size(); ++i) {
            int const r0 = L_.rowOffset[i], rows = L_.rowOffset[i + 1] - r0;
            for (int e = L_.entryStart[i]; e < L_.entryStart[i + 1]; ++e) {
                int jo = L_.entryJac[static_cast<std::size_t>(e)];
                if (jo < 0) continue;
                std::size_t b = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L_.tangent[b], c0 = L_.colOffset[b];
                for (int row = 0; row < rows; ++row)
                    for (int c = 0; c < t; ++c)
                        A_[static_cast<std::size_t>(c0 + c) * static_cast<std::size_t>(m_) +
                           static_cast<std::size_t>(r0 + row)] = J[jo + row * t + c];
            }
        }
        for (int i = 0; i < m_; ++i) b_[static_cast<std::size_t>(i)] = -r[i];
        householder_qr(A_.data(), m_, n_, m_, b_.data());
        // R padded with zero rows when m < n.
        std::fill(R_.begin(), R_.end(), 0.0);
        std::fill(qtb_.begin(), qtb_.end(), 0.0);
        for (int j = 0; j < n_; ++j)
            for (int i = 0; i <= j && i < m_; ++i)
                R_[static_cast<std::size_t>(j) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(i)] =
                    A_[static_cast<std::size_t>(j) * static_cast<std::size_t>(m_) +
                       static_cast<std::size_t>(i)];
        for (int i = 0; i < std::min(m_, n_); ++i)
            qtb_[static_cast<std::size_t>(i)] = b_[static_cast<std::size_t>(i)];
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        if (!d2) return back_substitute(R_.data(), n_, n_, qtb_.data(), delta);
        // [R; diag(√d2)] by a second QR, 2n x n.
        int const rows = 2 * n_;
        std::fill(W_.begin(), W_.end(), 0.0);
        for (int j = 0; j < n_; ++j) {
            double* c = W_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(rows);
            for (int i = 0; i <= j; ++i)
                c[i] = R_[static_cast<std::size_t>(j) * static_cast<std::size_t>(n_) +
                          static_cast<std::size_t>(i)];
            c[n_ + j] = std::sqrt(d2[j]);
        }
        for (int i = 0; i < n_; ++i) {
            w_[static_cast<std::size_t>(i)] = qtb_[static_cast<std::size_t>(i)];
            w_[static_cast<std::size_t>(n_ + i)] = 0.0;
        }
        householder_qr(W_.data(), rows, n_, rows, w_.data());
        return back_substitute(W_.data(), n_, rows, w_.data(), delta);
    }

private:
    EvalLayout const& L_;
    int m_, n_;
    std::vector<double> A_, b_, R_, qtb_, W_, w_;
};

// Cholesky UᵀU of the upper triangle of the column-major n x n M, in place;
// false when a pivot is not positive.
bool cholesky_upper(double* M, int n) {
    for (int j = 0; j < n; ++j) {
        double* cj = M + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
        for (int i = 0; i < j; ++i) {
            double const* ci = M + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
            double s = cj[i];
            for (int k = 0; k < i; ++k) s -= ci[k] * cj[k];
            cj[i] = s / ci[i];
        }
        double d = cj[j];
        for (int k = 0; k < j; ++k) d -= cj[k] * cj[k];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        cj[j] = std::sqrt(d);
    }
    return true;
}

class DenseNormalCholesky : public LinearSolver {
public:
    explicit DenseNormalCholesky(Evaluator const& ev)
        : ev_(ev),
          L_(ev.layout()),
          n_(L_.numCols),
          A_(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_)),
          M_(A_.size()),
          b_(static_cast<std::size_t>(n_)),
          y_(static_cast<std::size_t>(n_)) {
        int maxT = 0;
        for (int t : L_.tangent) maxT = std::max(maxT, t);
        P_.resize(static_cast<std::size_t>(maxT) * static_cast<std::size_t>(maxT));
    }

    void setJacobian(double const* J, double const* r) override {
        std::fill(A_.begin(), A_.end(), 0.0);
        double* P = P_.data();
        // Upper blocks of JᵀJ, column-major: A(c1 + p, c2 + q) at (c2 + q) n + c1 + p.
        for_each_block_pair(L_, [&](std::size_t i, int e1, int e2) {
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            std::size_t b1 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e1)]);
            std::size_t b2 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e2)]);
            int const t1 = L_.tangent[b1], t2 = L_.tangent[b2];
            int const c1 = L_.colOffset[b1], c2 = L_.colOffset[b2];
            block_gram(J + L_.entryJac[static_cast<std::size_t>(e1)], t1,
                       J + L_.entryJac[static_cast<std::size_t>(e2)], t2, rows, P);
            for (int q = 0; q < t2; ++q) {
                double* col = A_.data() + static_cast<std::size_t>(c2 + q) * static_cast<std::size_t>(n_) +
                              static_cast<std::size_t>(c1);
                for (int p = 0; p < t1; ++p) col[p] += P[p * t2 + q];
            }
        });
        ev_.gradient(J, r, b_.data());
        for (double& v : b_) v = -v;
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        std::copy(A_.begin(), A_.end(), M_.begin());
        if (d2)
            for (int j = 0; j < n_; ++j)
                M_[static_cast<std::size_t>(j) * static_cast<std::size_t>(n_) +
                   static_cast<std::size_t>(j)] += d2[j];
        if (!cholesky_upper(M_.data(), n_)) return false;
        // Uᵀ y = b, then U δ = y.
        for (int i = 0; i < n_; ++i) {
            double const* ci = M_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(n_);
            double s = b_[static_cast<std::size_t>(i)];
            for (int k = 0; k < i; ++k) s -= ci[k] * y_[static_cast<std::size_t>(k)];
            y_[static_cast<std::size_t>(i)] = s / ci[i];
        }
        return back_substitute(M_.data(), n_, n_, y_.data(), delta);
    }

private:
    Evaluator const& ev_;
    EvalLayout const& L_;
    int n_;
    std::vector<double> A_, M_, b_, y_, P_;
};

}  // namespace

std::unique_ptr<LinearSolver> make_dense_qr(Evaluator const& ev) { return std::make_unique<DenseQr>(ev); }
std::unique_ptr<LinearSolver> make_dense_normal_cholesky(Evaluator const& ev) {
    return std::make_unique<DenseNormalCholesky>(ev);
}

}  // namespace detail
}  // namespace vexo
