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

// One reflection's products with columns j0 .. j0 + NJ - 1, rows k on: each
// column's sum in two partial sums (rows k, k + 2, ... and k + 1, k + 3,
// ...; a last odd row to the first), added at the end, then divided by tau.
template <int NJ>
void reflector_dots(double const* A, std::size_t L, int k, int rows, int j0, double tau, double* f) {
    double e[static_cast<std::size_t>(NJ)], o[static_cast<std::size_t>(NJ)];
    for (int c = 0; c < NJ; ++c) e[c] = o[c] = 0.0;
    double const* v = A + static_cast<std::size_t>(k) * L + static_cast<std::size_t>(k);
    double const* d = A + static_cast<std::size_t>(k) * L + static_cast<std::size_t>(j0);
    int rr = k;
    for (; rr + 1 < rows; rr += 2, v += 2 * L, d += 2 * L) {
        double const va = v[0], vb = v[L];
        for (int c = 0; c < NJ; ++c) e[c] += va * d[c];
        for (int c = 0; c < NJ; ++c) o[c] += vb * d[L + static_cast<std::size_t>(c)];
    }
    if (rr < rows)
        for (int c = 0; c < NJ; ++c) e[c] += v[0] * d[c];
    for (int c = 0; c < NJ; ++c) f[c] = (e[c] + o[c]) / tau;
}

// Applies the reflection to columns j0 .. j0 + NJ - 1, rows k on.  When
// `next` is set, column j0 is the next step's pivot column: its squares from
// row k + 1 on are summed on the way into next[0..3] exactly as that step's
// norm would sum them (rows k + 1 + 4q + p into next[p] while a whole group
// of four remains, the rest into next[0]).
template <int NJ>
void reflector_update(double* A, std::size_t L, int k, int rows, int j0, double const* f, double* next) {
    double const* v = A + static_cast<std::size_t>(k) * L + static_cast<std::size_t>(k);
    double* d = A + static_cast<std::size_t>(k) * L + static_cast<std::size_t>(j0);
    double fc[static_cast<std::size_t>(NJ)];
    for (int c = 0; c < NJ; ++c) fc[c] = f[c];
    int i = k;
    {
        double const vi = *v;
        for (int c = 0; c < NJ; ++c) d[c] -= fc[c] * vi;
        ++i, v += L, d += L;
    }
    if (!next) {
        for (; i < rows; ++i, v += L, d += L) {
            double const vi = *v;
            for (int c = 0; c < NJ; ++c) d[c] -= fc[c] * vi;
        }
        return;
    }
    double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
    int const whole = i + (rows - i) / 4 * 4;
    for (; i < whole; i += 4) {
        double s[4];
        for (int q = 0; q < 4; ++q, v += L, d += L) {
            double const vi = *v;
            for (int c = 0; c < NJ; ++c) d[c] -= fc[c] * vi;
            s[q] = d[0];
        }
        p0 += s[0] * s[0];
        p1 += s[1] * s[1];
        p2 += s[2] * s[2];
        p3 += s[3] * s[3];
    }
    for (; i < rows; ++i, v += L, d += L) {
        double const vi = *v;
        for (int c = 0; c < NJ; ++c) d[c] -= fc[c] * vi;
        p0 += d[0] * d[0];
    }
    next[0] = p0;
    next[1] = p1;
    next[2] = p2;
    next[3] = p3;
}

template <int NJ>
void reflect(double* A, std::size_t L, int k, int rows, int j0, double tau, double* next) {
    double f[static_cast<std::size_t>(NJ)];
    reflector_dots<NJ>(A, L, k, rows, j0, tau, f);
    reflector_update<NJ>(A, L, k, rows, j0, f, next);
}

// Householder QR of the row-major rows x cols matrix A (leading dimension
// ld >= cols) in place: R in the upper triangle.  Columns after the first
// `factor` are only transformed (the right-hand side rides along as the
// last column).  Each reflection is applied to up to eight columns per pass
// over the rows, and the pass that updates the next pivot column also sums
// its squares for the next norm; every sum is split into a fixed set of
// partial sums (see reflector_dots and the norm below), the same on every
// machine, so several chains of additions are in flight at once.
void householder_qr(double* A, int rows, int cols, int ld, int factor) {
    int const steps = std::min(rows, factor);
    std::size_t const L = static_cast<std::size_t>(ld);
    auto at = [A, L](int i, int j) -> double& {
        return A[static_cast<std::size_t>(i) * L + static_cast<std::size_t>(j)];
    };
    double next[4];
    bool haveNext = false;
    for (int k = 0; k < steps; ++k) {
        // Four partial sums over the rows i = k + 4q + p, then (p0 + p1) + (p2 + p3):
        // a fixed order, with four chains of additions in flight.
        double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
        if (haveNext) {
            p0 = next[0], p1 = next[1], p2 = next[2], p3 = next[3];
        } else {
            int q = k;
            for (; q + 3 < rows; q += 4) {
                double const a0 = at(q, k), a1 = at(q + 1, k), a2 = at(q + 2, k), a3 = at(q + 3, k);
                p0 += a0 * a0;
                p1 += a1 * a1;
                p2 += a2 * a2;
                p3 += a3 * a3;
            }
            for (; q < rows; ++q) p0 += at(q, k) * at(q, k);
        }
        haveNext = false;
        double const norm2 = (p0 + p1) + (p2 + p3);
        double norm = std::sqrt(norm2);
        if (!(norm2 > 1e-290) || !std::isfinite(norm2)) {
            // Under- or overflow of the squares: scale by the largest entry.
            double scale = 0.0;
            for (int i = k; i < rows; ++i) scale = std::max(scale, std::abs(at(i, k)));
            if (scale == 0.0 || !std::isfinite(scale)) continue;
            double s2 = 0.0;
            for (int i = k; i < rows; ++i) {
                double v = at(i, k) / scale;
                s2 += v * v;
            }
            norm = scale * std::sqrt(s2);
        }
        double const akk = at(k, k);
        double const alpha = akk > 0.0 ? -norm : norm;
        // v = a[k:] - alpha e_k, H = I - v vᵀ / tau with tau = -alpha v_k.
        double const vk = akk - alpha;
        at(k, k) = vk;
        double const tau = -alpha * vk;
        for (int j0 = k + 1; j0 < cols; j0 += 8) {
            // The first group holds the next pivot column, when there is a next step.
            double* nx = j0 == k + 1 && k + 1 < steps ? next : nullptr;
            switch (std::min(8, cols - j0)) {
                case 1: reflect<1>(A, L, k, rows, j0, tau, nx); break;
                case 2: reflect<2>(A, L, k, rows, j0, tau, nx); break;
                case 3: reflect<3>(A, L, k, rows, j0, tau, nx); break;
                case 4: reflect<4>(A, L, k, rows, j0, tau, nx); break;
                case 5: reflect<5>(A, L, k, rows, j0, tau, nx); break;
                case 6: reflect<6>(A, L, k, rows, j0, tau, nx); break;
                case 7: reflect<7>(A, L, k, rows, j0, tau, nx); break;
                default: reflect<8>(A, L, k, rows, j0, tau, nx); break;
            }
            if (nx) haveNext = true;
        }
        at(k, k) = alpha;
        for (int i = k + 1; i < rows; ++i) at(i, k) = 0.0;
    }
}

// Solves R x = b for the upper triangle of the row-major R (leading
// dimension ldr); false when a diagonal is zero or the result is not finite.
bool back_substitute(double const* R, int n, int ldr, double const* b, double* x) {
    for (int i = n - 1; i >= 0; --i) {
        double const* row = R + static_cast<std::size_t>(i) * static_cast<std::size_t>(ldr);
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= row[j] * x[j];
        double d = row[i];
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
          A_(static_cast<std::size_t>(m_) * static_cast<std::size_t>(n_ + 1)),
          R_(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_)),
          qtb_(static_cast<std::size_t>(n_)),
          W_(static_cast<std::size_t>(2 * n_) * static_cast<std::size_t>(n_ + 1)),
          qtb2_(static_cast<std::size_t>(n_)) {
        // Whether every residual block's variable blocks fill its rows (one
        // variable block, say): then no entry of A_ is left to clear.
        covers_ = true;
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size() && covers_; ++i) {
            int cols = 0;
            for (int e = L_.entryStart[i]; e < L_.entryStart[i + 1]; ++e)
                if (L_.entryJac[static_cast<std::size_t>(e)] >= 0)
                    cols += L_.tangent[static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e)])];
            covers_ = cols == n_;
        }
    }

    void set_jacobian(double const* J, double const* r) override {
        if (!covers_) std::fill(A_.begin(), A_.end(), 0.0);
        std::size_t const n = static_cast<std::size_t>(n_), ld = n + 1;
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size(); ++i) {
            int const r0 = L_.rowOffset[i], rows = L_.rowOffset[i + 1] - r0;
            for (int e = L_.entryStart[i]; e < L_.entryStart[i + 1]; ++e) {
                int jo = L_.entryJac[static_cast<std::size_t>(e)];
                if (jo < 0) continue;
                std::size_t b = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L_.tangent[b];
                std::size_t const c0 = static_cast<std::size_t>(L_.colOffset[b]);
                for (int row = 0; row < rows; ++row)
                    std::copy(J + jo + row * t, J + jo + (row + 1) * t,
                              A_.begin() +
                                  static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r0 + row) * ld + c0));
            }
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(m_); ++i) A_[i * ld + n] = -r[i];
        householder_qr(A_.data(), m_, n_ + 1, n_ + 1, n_);
        // R padded with zero rows when m < n.
        std::fill(R_.begin(), R_.end(), 0.0);
        std::fill(qtb_.begin(), qtb_.end(), 0.0);
        for (std::size_t i = 0; i < std::min(static_cast<std::size_t>(m_), n); ++i) {
            for (std::size_t j = i; j < n; ++j) R_[i * n + j] = A_[i * ld + j];
            qtb_[i] = A_[i * ld + n];
        }
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        if (!d2) return back_substitute(R_.data(), n_, n_, qtb_.data(), delta);
        // [R Qᵀb; diag(√d2) 0] by a second QR, 2n x (n + 1).
        std::size_t const n = static_cast<std::size_t>(n_), ld = n + 1;
        std::fill(W_.begin(), W_.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i; j < n; ++j) W_[i * ld + j] = R_[i * n + j];
            W_[i * ld + n] = qtb_[i];
            W_[(n + i) * ld + i] = std::sqrt(d2[i]);
        }
        householder_qr(W_.data(), 2 * n_, n_ + 1, n_ + 1, n_);
        for (std::size_t i = 0; i < n; ++i) qtb2_[i] = W_[i * ld + n];
        return back_substitute(W_.data(), n_, n_ + 1, qtb2_.data(), delta);
    }

private:
    EvalLayout const& L_;
    int m_, n_;
    std::vector<double> A_, R_, qtb_, W_, qtb2_;
    bool covers_ = false;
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
        maxT2_ = static_cast<std::size_t>(maxT) * static_cast<std::size_t>(maxT);
        P_.resize(maxT2_);
        pairs_ = pairs_by_column(L_);
    }

    void set_jacobian(double const* J, double const* r) override {
        std::fill(A_.begin(), A_.end(), 0.0);
        long const nb = L_.numBlocks;
        long const chunks = engine_chunks(nb, L_.jacSize);
        if (static_cast<std::size_t>(chunks) * maxT2_ > P_.size())
            P_.resize(static_cast<std::size_t>(chunks) * maxT2_);
        // Upper blocks of JᵀJ, column-major: A(c1 + p, c2 + q) at (c2 + q) n + c1 + p;
        // by output block column, each element's terms in residual-block order.
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long c = lo; c < hi; ++c) {
                double* P = P_.data() + static_cast<std::size_t>(c) * maxT2_;
                for (std::size_t b2 = static_cast<std::size_t>(chunk_begin(c, chunks, nb));
                     b2 < static_cast<std::size_t>(chunk_begin(c + 1, chunks, nb)); ++b2) {
                    int const c2 = L_.colOffset[b2];
                    int const t2 = L_.tangent[b2];
                    for (int k = pairs_.start[b2]; k < pairs_.start[b2 + 1]; ++k) {
                        std::size_t const kk = static_cast<std::size_t>(k);
                        std::size_t const i = static_cast<std::size_t>(pairs_.residual[kk]);
                        std::size_t const e1 = static_cast<std::size_t>(pairs_.entry1[kk]);
                        std::size_t const e2 = static_cast<std::size_t>(pairs_.entry2[kk]);
                        int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
                        std::size_t const b1 = static_cast<std::size_t>(L_.entryBlock[e1]);
                        int const t1 = L_.tangent[b1], c1 = L_.colOffset[b1];
                        block_gram(J + L_.entryJac[e1], t1, J + L_.entryJac[e2], t2, rows, P);
                        for (int q = 0; q < t2; ++q) {
                            double* col = A_.data() +
                                          static_cast<std::size_t>(c2 + q) * static_cast<std::size_t>(n_) +
                                          static_cast<std::size_t>(c1);
                            for (int p = 0; p < t1; ++p) col[p] += P[p * t2 + q];
                        }
                    }
                }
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
        // U(i, j) at j n + i, column-major.
        for (int i = n_ - 1; i >= 0; --i) {
            double s = y_[static_cast<std::size_t>(i)];
            for (int j = i + 1; j < n_; ++j)
                s -= M_[static_cast<std::size_t>(j) * static_cast<std::size_t>(n_) +
                        static_cast<std::size_t>(i)] *
                     delta[j];
            delta[i] =
                s /
                M_[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(i)];
            if (!std::isfinite(delta[i])) return false;
        }
        return true;
    }

private:
    Evaluator const& ev_;
    EvalLayout const& L_;
    int n_;
    std::vector<double> A_, M_, b_, y_, P_;  // P_: maxT2_ per chunk
    std::size_t maxT2_ = 0;
    PairsByColumn pairs_;
};

}  // namespace

std::unique_ptr<LinearSolver> make_dense_qr(Evaluator const& ev) { return std::make_unique<DenseQr>(ev); }
std::unique_ptr<LinearSolver> make_dense_normal_cholesky(Evaluator const& ev) {
    return std::make_unique<DenseNormalCholesky>(ev);
}

}  // namespace detail
}  // namespace vexo
