// Sparse normal Cholesky of the trust-region step: JᵀJ assembled block by
// block into a pattern built once per solve, ordered and analysed once,
// factorised (simplicial LDLᵀ, no BLAS) for every damping.
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <cholmod.h>

#include "nlls_linear.h"

namespace vexo {
namespace detail {
namespace {

// Solves the damped normal equations (JᵀJ + diag(d2)) δ = -Jᵀr with a sparse CHOLMOD
// factorisation. The constructor fixes everything that depends on the block structure alone: the
// pattern, the place of each contribution in it, and the symbolic analysis. setJacobian then sums
// the undamped JᵀJ into values_ and the negated gradient into rhs_, and has to run before solve.
// Each solve copies values_ to work_, adds the damping there and factorises, so one Jacobian
// serves several dampings. A_ is only a view of these vectors, which therefore must not be resized
// after build_pattern.
class SparseNormalCholesky : public LinearSolver {
public:
    explicit SparseNormalCholesky(Evaluator const& ev) : ev_(ev), L_(ev.layout()), n_(L_.numCols) {
        build_pattern();
        cholmod_start(&c_);
        c_.print = 0;
        c_.supernodal = CHOLMOD_SIMPLICIAL;
        // One method means a single ordering, AMD, is used instead of several being tried and
        // compared.
        c_.nmethods = 1;
        c_.method[0].ordering = CHOLMOD_AMD;
        c_.postorder = 1;
        A_.nrow = A_.ncol = static_cast<std::size_t>(n_);
        A_.nzmax = values_.size();
        A_.p = colStart_.data();
        A_.i = rowIndex_.data();
        A_.nz = nullptr;
        A_.x = work_.data();
        A_.z = nullptr;
        // A positive stype tells CHOLMOD that the matrix is symmetric and that only its upper
        // triangle is to be read.
        A_.stype = 1;
        A_.itype = CHOLMOD_INT;
        A_.xtype = CHOLMOD_REAL;
        A_.dtype = CHOLMOD_DOUBLE;
        A_.sorted = 1;
        A_.packed = 1;
        // The analysis depends on the pattern alone, so these values are mere filler; solve
        // overwrites them.
        std::fill(work_.begin(), work_.end(), 1.0);
        factor_ = cholmod_analyze(&A_, &c_);
        if (!factor_) {
            // The status is read first because release() passes c_ to further CHOLMOD calls. The
            // release is explicit because the destructor does not run when a constructor throws.
            int status = c_.status;
            release();
            if (status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
            throw std::runtime_error("cholmod_analyze failed: status " + std::to_string(status));
        }
        B_ = cholmod_allocate_dense(static_cast<std::size_t>(n_), 1, static_cast<std::size_t>(n_),
                                    CHOLMOD_REAL, &c_);
        if (!B_) {
            release();
            throw std::bad_alloc();
        }
    }
    ~SparseNormalCholesky() override { release(); }

    void setJacobian(double const* J, double const* r) override {
        std::fill(values_.begin(), values_.end(), 0.0);
        double* P = P_.data();
        std::size_t pair = 0;
        // The pairs must come in the same order as in build_pattern, since pairOffset_ is read by
        // a running counter and not looked up.
        for_each_block_pair(L_, [&](std::size_t i, int e1, int e2) {
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            std::size_t b1 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e1)]);
            std::size_t b2 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e2)]);
            int const t1 = L_.tangent[b1], t2 = L_.tangent[b2];
            int const c2 = L_.colOffset[b2];
            block_gram(J + L_.entryJac[static_cast<std::size_t>(e1)], t1,
                       J + L_.entryJac[static_cast<std::size_t>(e2)], t2, rows, P);
            int const off = pairOffset_[pair++];
            for (int q = 0; q < t2; ++q) {
                double* col = values_.data() + colStart_[static_cast<std::size_t>(c2 + q)] + off;
                // P is row-major, t1 x t2, while the target is stored by columns. The sum is
                // needed because several residual blocks can contribute to the same block.
                for (int p = 0; p < t1; ++p) col[p] += P[p * t2 + q];
            }
        });
        ev_.gradient(J, r, rhs_.data());
        for (double& v : rhs_) v = -v;
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        std::copy(values_.begin(), values_.end(), work_.begin());
        if (d2)
            for (int j = 0; j < n_; ++j)
                work_[static_cast<std::size_t>(diagPos_[static_cast<std::size_t>(j)])] += d2[j];
        // An overflowed or NaN entry is reported as a failed step before any factorisation is
        // tried.
        for (double v : work_)
            if (!std::isfinite(v)) return false;
        if (!cholmod_factorize(&A_, factor_, &c_)) {
            if (c_.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
            return false;
        }
        // CHOLMOD treats a matrix that is not positive definite as a warning and still returns
        // true, so the failure has to be read from the status and from minor, which equals n only
        // when no column failed.
        if (c_.status == CHOLMOD_NOT_POSDEF || factor_->minor < factor_->n) return false;
        double* b = static_cast<double*>(B_->x);
        std::copy(rhs_.begin(), rhs_.end(), b);
        // X_, Y_ and E_ start null; CHOLMOD allocates them on the first call and reuses them on
        // later ones.
        if (!cholmod_solve2(CHOLMOD_A, factor_, B_, nullptr, &X_, nullptr, &Y_, &E_, &c_)) {
            if (c_.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
            return false;
        }
        double const* x = static_cast<double const*>(X_->x);
        for (int j = 0; j < n_; ++j) {
            delta[j] = x[j];
            // On this failure delta is already partly overwritten, so a caller can use it only
            // after a true return.
            if (!std::isfinite(x[j])) return false;
        }
        return true;
    }

private:
    // The upper triangle of JᵀJ by blocks, each diagonal block stored whole
    // (CHOLMOD reads only the upper part), so every scalar column of a block
    // column has the same rows: block i of block column j starts at
    // colStart[c] + offset(i, j) in each of its columns c.
    void build_pattern() {
        std::size_t const nb = L_.tangent.size();
        std::vector<std::vector<int> > rowsOf(nb);  // block rows of each block column
        for_each_block_pair(L_, [&](std::size_t, int e1, int e2) {
            rowsOf[static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e2)])].push_back(
                L_.entryBlock[static_cast<std::size_t>(e1)]);
        });
        // Every variable block has its diagonal block, used or not.
        for (std::size_t b = 0; b < nb; ++b)
            if (L_.colOffset[b] >= 0) rowsOf[b].push_back(static_cast<int>(b));
        std::vector<std::vector<int> > offsets(nb);
        colStart_.assign(static_cast<std::size_t>(n_) + 1, 0);
        for (std::size_t b = 0; b < nb; ++b) {
            if (L_.colOffset[b] < 0) continue;
            std::vector<int>& rows = rowsOf[b];
            // Ordering by column offset makes the row indices ascend, as A_.sorted promises, and
            // lets the offsets be found by binary search below. It also brings together the
            // repeats that unique removes.
            std::sort(rows.begin(), rows.end(), [this](int a, int c) {
                return L_.colOffset[static_cast<std::size_t>(a)] < L_.colOffset[static_cast<std::size_t>(c)];
            });
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            int height = 0;
            for (int a : rows) {
                offsets[b].push_back(height);
                height += L_.tangent[static_cast<std::size_t>(a)];
            }
            for (int q = 0; q < L_.tangent[b]; ++q)
                colStart_[static_cast<std::size_t>(L_.colOffset[b] + q) + 1] = height;
        }
        // Each height was stored one place to the right, so the running sum turns heights into
        // column starts, with the total count last.
        for (std::size_t j = 0; j < static_cast<std::size_t>(n_); ++j) colStart_[j + 1] += colStart_[j];
        std::size_t const nnz = static_cast<std::size_t>(colStart_[static_cast<std::size_t>(n_)]);
        rowIndex_.resize(nnz);
        values_.assign(nnz, 0.0);
        work_.assign(nnz, 0.0);
        diagPos_.resize(static_cast<std::size_t>(n_));
        int maxT = 0;
        for (std::size_t b = 0; b < nb; ++b) {
            maxT = std::max(maxT, L_.tangent[b]);
            if (L_.colOffset[b] < 0) continue;
            for (int q = 0; q < L_.tangent[b]; ++q) {
                int c = L_.colOffset[b] + q;
                int pos = colStart_[static_cast<std::size_t>(c)];
                for (std::size_t k = 0; k < rowsOf[b].size(); ++k) {
                    std::size_t a = static_cast<std::size_t>(rowsOf[b][k]);
                    for (int p = 0; p < L_.tangent[a]; ++p) {
                        if (a == b && p == q) diagPos_[static_cast<std::size_t>(c)] = pos;
                        rowIndex_[static_cast<std::size_t>(pos++)] = L_.colOffset[a] + p;
                    }
                }
            }
        }
        P_.resize(static_cast<std::size_t>(maxT) * static_cast<std::size_t>(maxT));
        // The offset of each visited pair, in the visiting order.
        for_each_block_pair(L_, [&](std::size_t, int e1, int e2) {
            std::size_t b1 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e1)]);
            std::size_t b2 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e2)]);
            std::vector<int> const& rows = rowsOf[b2];
            auto it = std::lower_bound(rows.begin(), rows.end(), static_cast<int>(b1), [this](int a, int c) {
                return L_.colOffset[static_cast<std::size_t>(a)] < L_.colOffset[static_cast<std::size_t>(c)];
            });
            pairOffset_.push_back(offsets[b2][static_cast<std::size_t>(it - rows.begin())]);
        });
        rhs_.resize(static_cast<std::size_t>(n_));
    }

    // Frees whatever exists, so it serves both a half-built object and the destructor. The
    // workspace goes last because the other frees still need c_.
    void release() {
        if (X_) cholmod_free_dense(&X_, &c_);
        if (Y_) cholmod_free_dense(&Y_, &c_);
        if (E_) cholmod_free_dense(&E_, &c_);
        if (B_) cholmod_free_dense(&B_, &c_);
        if (factor_) cholmod_free_factor(&factor_, &c_);
        if (started_) cholmod_finish(&c_);
        started_ = false;
    }

    Evaluator const& ev_;
    // Declared before n_, which is initialised from it. Both references require the evaluator to
    // outlive the solver.
    EvalLayout const& L_;
    int n_;
    std::vector<int> colStart_, rowIndex_, diagPos_, pairOffset_;
    std::vector<double> values_, work_, rhs_, P_;
    cholmod_common c_{};
    bool started_ = true;
    cholmod_sparse A_{};
    cholmod_factor* factor_ = nullptr;
    cholmod_dense* B_ = nullptr;
    cholmod_dense* X_ = nullptr;
    cholmod_dense* Y_ = nullptr;
    cholmod_dense* E_ = nullptr;
};

}  // namespace

// Construction can throw std::bad_alloc, or std::runtime_error when the analysis fails for another
// reason.
std::unique_ptr<LinearSolver> make_sparse_normal_cholesky(Evaluator const& ev) {
    return std::make_unique<SparseNormalCholesky>(ev);
}

}  // namespace detail
}  // namespace vexo
