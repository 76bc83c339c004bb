// Iterative linear solvers of the trust-region step: conjugate gradients on
// the normal equations (Jacobi or block-Jacobi preconditioned) and damped
// LSQR on the column-scaled Jacobian.
#include <algorithm>
#include <cmath>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

#include "nlls_linear.h"

namespace vexo {
namespace detail {
namespace {

// Computes trust-region steps iteratively, without factorising the whole system. Cgnr runs
// preconditioned conjugate gradients on (JᵀJ + diag(d2)) δ = -Jᵀr and touches J only through
// products, while Lsqr copies J into a column-scaled sparse matrix and runs LSQR on that. In both,
// set_jacobian must come before solve and stores the pointer to J without copying, so the array
// has to stay alive and unchanged until the last solve that uses it. Either solve may be repeated
// with another damping, because the undamped data are left intact.
double dot(double const* a, double const* b, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

class Cgnr : public LinearSolver {
public:
    Cgnr(Evaluator const& ev, IterativeSettings const& s) : ev_(ev), L_(ev.layout()), s_(s), n_(L_.numCols) {
        auto sz = [](int k) { return static_cast<std::size_t>(k); };
        rhs_.resize(sz(n_));
        res_.resize(sz(n_));
        z_.resize(sz(n_));
        p_.resize(sz(n_));
        q_.resize(sz(n_));
        y_.resize(sz(L_.numRows));
        // The diagonal blocks of JᵀJ: one t x t block per variable parameter block.
        blockStart_.assign(L_.tangent.size() + 1, 0);
        // A fixed block takes no space. Tangent sizes 3, 4 (fixed) and 2 give starts 0, 9, 9, 13.
        for (std::size_t b = 0; b < L_.tangent.size(); ++b)
            blockStart_[b + 1] = blockStart_[b] + (L_.colOffset[b] >= 0 ? L_.tangent[b] * L_.tangent[b] : 0);
        blocks_.resize(sz(blockStart_.back()));
        work_.resize(blocks_.size());
        int maxT = 0;
        for (int t : L_.tangent) maxT = std::max(maxT, t);
        P_.resize(sz(maxT * maxT));
    }

    void set_jacobian(double const* J, double const* r) override {
        J_ = J;
        ev_.gradient(J, r, rhs_.data());
        for (double& v : rhs_) v = -v;
        std::fill(blocks_.begin(), blocks_.end(), 0.0);
        for_each_block_pair(L_, [&](std::size_t i, int e1, int e2) {
            // Only an entry paired with itself is summed, as the preconditioner needs no coupling
            // between different blocks.
            if (e1 != e2) return;
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            std::size_t b = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e1)]);
            int const t = L_.tangent[b];
            double const* jb = J + L_.entryJac[static_cast<std::size_t>(e1)];
            block_gram(jb, t, jb, t, rows, P_.data());
            double* B = blocks_.data() + blockStart_[b];
            for (int k = 0; k < t * t; ++k) B[k] += P_[static_cast<std::size_t>(k)];
        });
    }

    // Starts from δ = 0 and returns true even when the iteration limit ends the loop, leaving the
    // last iterate in delta. It returns false when a preconditioner block cannot be factorised,
    // the first direction is unusable or the residual stops being finite.
    bool solve(double const* d2, double, double* delta, int* iterations) override {
        // The preconditioner: the inverted (block) diagonal of JᵀJ + diag(d2),
        // each block by Cholesky.
        std::copy(blocks_.begin(), blocks_.end(), work_.begin());
        for (std::size_t b = 0; b < L_.tangent.size(); ++b) {
            if (L_.colOffset[b] < 0) continue;
            int const t = L_.tangent[b];
            double* B = work_.data() + blockStart_[b];
            for (int k = 0; k < t; ++k) B[k * t + k] += d2 ? d2[L_.colOffset[b] + k] : 0.0;
            // Plain Jacobi reuses the block code: with the off-diagonal entries cleared, [4 2; 2
            // 9] becomes diag(4, 9), its factor is diag(2, 3), and the two triangular solves
            // divide by 4 and 9.
            if (!s_.blockJacobi)
                for (int p = 0; p < t; ++p)
                    for (int q = 0; q < t; ++q)
                        if (p != q) B[p * t + q] = 0.0;
            if (!cholesky(B, t)) return false;
        }
        int const n = n_;
        double* x = delta;
        std::fill(x, x + n, 0.0);
        std::copy(rhs_.begin(), rhs_.end(), res_.begin());
        double const rhsNorm = std::sqrt(dot(rhs_.data(), rhs_.data(), n));
        *iterations = 0;
        // With a zero gradient δ = 0 is already the solution, and the relative stopping test would
        // have nothing to measure against.
        if (rhsNorm == 0.0) return true;
        precondition(res_.data(), z_.data());
        std::copy(z_.begin(), z_.end(), p_.begin());
        double rz = dot(res_.data(), z_.data(), n);
        for (int k = 0; k < s_.maxIterations; ++k) {
            apply(d2, p_.data(), q_.data());
            double pq = dot(p_.data(), q_.data(), n);
            // Written so that NaN fails too. After at least one step the iterate so far is kept.
            // This also ends the loop when the residual becomes exactly zero before minIterations:
            // z and p are then zero, so pq is 0.
            if (!(pq > 0.0) || !std::isfinite(pq)) return k > 0;
            double alpha = rz / pq;
            for (int j = 0; j < n; ++j) {
                x[j] += alpha * p_[static_cast<std::size_t>(j)];
                res_[static_cast<std::size_t>(j)] -= alpha * q_[static_cast<std::size_t>(j)];
            }
            *iterations = k + 1;
            double rn = std::sqrt(dot(res_.data(), res_.data(), n));
            if (!std::isfinite(rn)) return false;
            // The residual is measured against the right-hand side: with eta 0.1 and rhsNorm 50
            // the loop stops once rn is at most 5, but not before minIterations steps are done.
            if (k + 1 >= s_.minIterations && rn <= s_.eta * rhsNorm) break;
            precondition(res_.data(), z_.data());
            double rzNew = dot(res_.data(), z_.data(), n);
            // beta needs the previous rz, so rz may be replaced only afterwards.
            double beta = rzNew / rz;
            rz = rzNew;
            for (int j = 0; j < n; ++j)
                p_[static_cast<std::size_t>(j)] =
                    z_[static_cast<std::size_t>(j)] + beta * p_[static_cast<std::size_t>(j)];
        }
        return true;
    }

private:
    // Lower Cholesky factor in place of the row-major t x t B.
    static bool cholesky(double* B, int t) {
        for (int j = 0; j < t; ++j) {
            double d = B[j * t + j];
            for (int k = 0; k < j; ++k) d -= B[j * t + k] * B[j * t + k];
            if (!(d > 0.0) || !std::isfinite(d)) return false;
            d = std::sqrt(d);
            B[j * t + j] = d;
            for (int i = j + 1; i < t; ++i) {
                double s = B[i * t + j];
                for (int k = 0; k < j; ++k) s -= B[i * t + k] * B[j * t + k];
                B[i * t + j] = s / d;
            }
        }
        return true;
    }
    // Solves with each block's factor from work_, so solve must have factorised the blocks first.
    // z must not overlap v.
    void precondition(double const* v, double* z) const {
        for (std::size_t b = 0; b < L_.tangent.size(); ++b) {
            if (L_.colOffset[b] < 0) continue;
            int const t = L_.tangent[b];
            double const* B = work_.data() + blockStart_[b];
            double const* vb = v + L_.colOffset[b];
            double* zb = z + L_.colOffset[b];
            // Forward substitution with the lower factor; its result stays in zb as the input of
            // the next loop.
            for (int i = 0; i < t; ++i) {
                double s = vb[i];
                for (int k = 0; k < i; ++k) s -= B[i * t + k] * zb[k];
                zb[i] = s / B[i * t + i];
            }
            for (int i = t - 1; i >= 0; --i) {
                double s = zb[i];
                // The transposed factor is read from the lower triangle, as B[k * t + i] with k >
                // i.
                for (int k = i + 1; k < t; ++k) s -= B[k * t + i] * zb[k];
                zb[i] = s / B[i * t + i];
            }
        }
    }
    // q = (JᵀJ + diag(d2)) p.
    void apply(double const* d2, double const* p, double* q) {
        ev_.multiply(J_, p, y_.data());
        // Jᵀ y through the gradient routine (g = Jᵀ r).
        ev_.gradient(J_, y_.data(), q);
        if (d2)
            for (int j = 0; j < n_; ++j) q[j] += d2[j] * p[j];
    }

    Evaluator const& ev_;
    EvalLayout const& L_;
    IterativeSettings s_;
    int n_;
    double const* J_ = nullptr;
    std::vector<double> rhs_, res_, z_, p_, q_, y_, blocks_, work_, P_;
    std::vector<int> blockStart_;
};

// LSQR on A = J D⁻¹ (D² = d2 / mu) with damp √mu: min |A y + r|² + mu |y|²,
// δ = D⁻¹ y, the minimiser of |J δ + r|² + Σ d2_j δ_j².
class Lsqr : public LinearSolver {
public:
    // Builds the column structure once by a counting sort; solve later refills only the values.
    Lsqr(Evaluator const& ev, IterativeSettings const& s)
        : L_(ev.layout()), s_(s), A_(L_.numRows, L_.numCols, std::max(L_.jacSize, 1)), b_(L_.numRows, 1) {
        // The pattern of J, column by column; src_ maps each entry to its place in J.
        std::vector<int> count(static_cast<std::size_t>(L_.numCols) + 1, 0);
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size(); ++i)
            for (int e = L_.entryStart[i]; e < L_.entryStart[i + 1]; ++e) {
                if (L_.entryJac[static_cast<std::size_t>(e)] < 0) continue;
                std::size_t b = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e)]);
                for (int c = 0; c < L_.tangent[b]; ++c)
                    count[static_cast<std::size_t>(L_.colOffset[b] + c) + 1] +=
                        L_.rowOffset[i + 1] - L_.rowOffset[i];
            }
        for (std::size_t j = 0; j < static_cast<std::size_t>(L_.numCols); ++j) count[j + 1] += count[j];
        // A copy, because the next free place of each column advances below while count must keep
        // the column starts.
        std::vector<int> fill(count.begin(), count.end() - 1);
        src_.resize(static_cast<std::size_t>(L_.jacSize));
        col_.resize(static_cast<std::size_t>(L_.jacSize));
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size(); ++i) {
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            for (int e = L_.entryStart[i]; e < L_.entryStart[i + 1]; ++e) {
                int jo = L_.entryJac[static_cast<std::size_t>(e)];
                if (jo < 0) continue;
                std::size_t b = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L_.tangent[b];
                for (int c = 0; c < t; ++c) {
                    std::size_t col = static_cast<std::size_t>(L_.colOffset[b] + c);
                    for (int row = 0; row < rows; ++row) {
                        int pos = fill[col]++;
                        A_.row_index[pos] = L_.rowOffset[i] + row;
                        // Blocks of J are row-major: with jo = 10 and t = 3, row 1 and column 2
                        // come from place 10 + 3 + 2 = 15.
                        src_[static_cast<std::size_t>(pos)] = jo + row * t + c;
                        col_[static_cast<std::size_t>(pos)] = static_cast<int>(col);
                    }
                }
            }
        }
        for (std::size_t j = 0; j <= static_cast<std::size_t>(L_.numCols); ++j) A_.col_start[j] = count[j];
        A_.nnz = count[static_cast<std::size_t>(L_.numCols)];
        dinv_.resize(static_cast<std::size_t>(L_.numCols));
    }

    void set_jacobian(double const* J, double const* r) override {
        J_ = J;
        for (int i = 0; i < L_.numRows; ++i) b_[i] = -r[i];
    }

    bool solve(double const* d2, double mu, double* delta, int* iterations) override {
        int const n = L_.numCols;
        bool const damped = d2 && mu > 0.0;
        for (int j = 0; j < n; ++j) {
            // For example, d2 = 8 and mu = 2 give d = 2, and the penalty mu y² = 2 (2δ)² is 8δ²,
            // which is d2 δ² as wanted.
            double d = damped ? std::sqrt(d2[j] / mu) : 1.0;
            // A zero damping entry would need an infinite inverse scale, so it counts as failure.
            if (!(d > 0.0) || !std::isfinite(d)) return false;
            dinv_[static_cast<std::size_t>(j)] = 1.0 / d;
        }
        // The scaling is applied afresh to the original J, so scales from earlier solves do not
        // accumulate.
        for (int k = 0; k < A_.nnz; ++k)
            A_.values[k] = J_[src_[static_cast<std::size_t>(k)]] *
                           dinv_[static_cast<std::size_t>(col_[static_cast<std::size_t>(k)])];
        LsqrOptions opt;
        opt.atol = 1e-12;
        opt.btol = 1e-12;
        opt.conlim = 0.0;
        // Of the settings only maxIterations is used here; eta and minIterations have no effect on
        // this solver.
        opt.iterationLimit = s_.maxIterations;
        opt.damp = damped ? std::sqrt(mu) : 0.0;
        // Reaching the limit is not treated as failure: only the solution and the iteration count
        // are read from the result.
        LsqrResult res = A_.lsqr(b_, opt);
        *iterations = static_cast<int>(res.iterations);
        for (int j = 0; j < n; ++j) {
            // Undoes the column scaling, δ = D⁻¹ y.
            delta[j] = res.x[j] * dinv_[static_cast<std::size_t>(j)];
            if (!std::isfinite(delta[j])) return false;
        }
        return true;
    }

private:
    EvalLayout const& L_;
    IterativeSettings s_;
    SparseMatrix A_;
    Matrix b_;
    double const* J_ = nullptr;
    // Both run parallel to A_.values: the source place in J and the column of each stored entry.
    std::vector<int> src_, col_;
    std::vector<double> dinv_;
};

}  // namespace

// The settings are copied into the solver, but the evaluator is held by reference and must outlive
// it.
std::unique_ptr<LinearSolver> make_cgnr(Evaluator const& ev, IterativeSettings const& s) {
    return std::make_unique<Cgnr>(ev, s);
}
std::unique_ptr<LinearSolver> make_lsqr(Evaluator const& ev, IterativeSettings const& s) {
    return std::make_unique<Lsqr>(ev, s);
}

}  // namespace detail
}  // namespace vexo
