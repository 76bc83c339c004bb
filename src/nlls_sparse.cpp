// Sparse normal Cholesky of the trust-region step: JᵀJ assembled block by
// block straight into the matrix the factor reads (no copy of it kept
// beside the factor), its pattern built and analysed once per solve,
// factorised for every damping.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsefactor.h>
#include <vexo/sparsematrix.h>

#include "cholesky_inplace.h"
#include "nlls_linear.h"

namespace vexo {
namespace detail {
namespace {

class SparseNormalCholesky : public LinearSolver {
public:
    SparseNormalCholesky(Evaluator const& ev, SparseCholesky::Method method)
        : ev_(ev), L_(ev.layout()), n_(L_.numCols), chol_(method), b_(L_.numCols, 1) {
        build_pattern();
        where_ = CholeskyInPlace::analyse(chol_, n_, colStart_.data(), rowIndex_.data());
        std::vector<int>().swap(rowIndex_);
        for (int& p : diagPos_) p = where_[static_cast<std::size_t>(p)];
        diag_.resize(static_cast<std::size_t>(n_));
    }

    void set_jacobian(double const* J, double const* r) override {
        double* values = CholeskyInPlace::values(chol_);
        int const* where = where_.data();
        int const* colStart = colStart_.data();
        long const nb = L_.numBlocks;
        long const chunks = engine_chunks(nb, L_.jacSize);
        if (static_cast<std::size_t>(chunks) * maxT2_ > P_.size())
            P_.resize(static_cast<std::size_t>(chunks) * maxT2_);
        // By output block column: each element's terms in residual-block order.
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long c = lo; c < hi; ++c) {
                double* P = P_.data() + static_cast<std::size_t>(c) * maxT2_;
                for (std::size_t b2 = static_cast<std::size_t>(chunk_begin(c, chunks, nb));
                     b2 < static_cast<std::size_t>(chunk_begin(c + 1, chunks, nb)); ++b2) {
                    int const c2 = L_.colOffset[b2];
                    if (c2 < 0) continue;
                    int const t2 = L_.tangent[b2];
                    // The entries below the diagonal (of the diagonal block) are not stored.
                    for (int k = colStart[c2]; k < colStart[c2 + t2]; ++k)
                        if (where[k] >= 0) values[where[k]] = 0.0;
                    for (int k = pairs_.start[b2]; k < pairs_.start[b2 + 1]; ++k) {
                        std::size_t const kk = static_cast<std::size_t>(k);
                        std::size_t const i = static_cast<std::size_t>(pairs_.residual[kk]);
                        std::size_t const e1 = static_cast<std::size_t>(pairs_.entry1[kk]);
                        std::size_t const e2 = static_cast<std::size_t>(pairs_.entry2[kk]);
                        int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
                        int const t1 = L_.tangent[static_cast<std::size_t>(L_.entryBlock[e1])];
                        block_gram(J + L_.entryJac[e1], t1, J + L_.entryJac[e2], t2, rows, P);
                        int const off = pairOffset_[kk];
                        bool const diagonal = static_cast<std::size_t>(L_.entryBlock[e1]) == b2;
                        for (int q = 0; q < t2; ++q) {
                            int const* at = where + colStart[c2 + q] + off;
                            if (diagonal) {
                                for (int p = 0; p < t1; ++p)
                                    if (at[p] >= 0) values[at[p]] += P[p * t2 + q];
                            } else {
                                for (int p = 0; p < t1; ++p) values[at[p]] += P[p * t2 + q];
                            }
                        }
                    }
                }
            }
        });
        for (std::size_t j = 0; j < diag_.size(); ++j) diag_[j] = values[diagPos_[j]];
        ev_.gradient(J, r, rhs_.data());
        for (double& v : rhs_) v = -v;
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        // Only the diagonal changes with the damping.  A value that is not
        // finite is not factored: the solution is then NaN, refused below.
        double* v = CholeskyInPlace::values(chol_);
        for (std::size_t j = 0; j < diag_.size(); ++j) v[diagPos_[j]] = diag_[j] + (d2 ? d2[j] : 0.0);
        try {
            CholeskyInPlace::factor(chol_);
        } catch (std::runtime_error const&) {
            return false;  // not positive definite
        }
        for (int j = 0; j < n_; ++j) b_[j] = rhs_[static_cast<std::size_t>(j)];
        Matrix x = chol_.solve(b_);
        for (int j = 0; j < n_; ++j) {
            delta[j] = x[j];
            if (!std::isfinite(delta[j])) return false;
        }
        return true;
    }

private:
    // The upper triangle of JᵀJ by blocks, each diagonal block whole (its
    // part below the diagonal is not stored: where_ is -1 there), so every
    // scalar column of a block column has the same rows: block i of block
    // column j starts at colStart[c] + offset(i, j) in each of its columns
    // c.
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
        for (std::size_t j = 0; j < static_cast<std::size_t>(n_); ++j) colStart_[j + 1] += colStart_[j];
        std::size_t const nnz = static_cast<std::size_t>(colStart_[static_cast<std::size_t>(n_)]);
        rowIndex_.resize(nnz);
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
        maxT2_ = static_cast<std::size_t>(maxT) * static_cast<std::size_t>(maxT);
        P_.resize(maxT2_);
        // The offset of each visited pair, in the visiting order, then in
        // the order of pairs_.
        std::vector<int> visitOffset;
        for_each_block_pair(L_, [&](std::size_t, int e1, int e2) {
            std::size_t b1 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e1)]);
            std::size_t b2 = static_cast<std::size_t>(L_.entryBlock[static_cast<std::size_t>(e2)]);
            std::vector<int> const& rows = rowsOf[b2];
            auto it = std::lower_bound(rows.begin(), rows.end(), static_cast<int>(b1), [this](int a, int c) {
                return L_.colOffset[static_cast<std::size_t>(a)] < L_.colOffset[static_cast<std::size_t>(c)];
            });
            visitOffset.push_back(offsets[b2][static_cast<std::size_t>(it - rows.begin())]);
        });
        pairs_ = pairs_by_column(L_);
        pairOffset_.resize(pairs_.visit.size());
        for (std::size_t k = 0; k < pairOffset_.size(); ++k)
            pairOffset_[k] = visitOffset[static_cast<std::size_t>(pairs_.visit[k])];
        rhs_.resize(static_cast<std::size_t>(n_));
    }

    Evaluator const& ev_;
    EvalLayout const& L_;
    int n_;
    std::vector<int> colStart_, rowIndex_, diagPos_, pairOffset_;
    std::vector<int> where_;              // pattern entry -> index in the factor's values, -1: not stored
    std::vector<double> rhs_, P_, diag_;  // P_: maxT2_ per chunk
    std::size_t maxT2_ = 0;
    PairsByColumn pairs_;
    SparseCholesky chol_;
    Matrix b_;
};

}  // namespace

std::unique_ptr<LinearSolver> make_sparse_normal_cholesky(Evaluator const& ev,
                                                          SparseCholesky::Method method) {
    return std::make_unique<SparseNormalCholesky>(ev, method);
}

}  // namespace detail
}  // namespace vexo
