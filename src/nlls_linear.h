// The linear solvers of the trust-region step: each minimises
// |J δ + r|² + Σ_j d2_j δ_j² for the block-stored Jacobian of an EvalLayout.
#ifndef VEXO_SRC_NLLS_LINEAR_H
#define VEXO_SRC_NLLS_LINEAR_H

#include <memory>
#include <vector>

#include <vexo/sparsefactor.h>

#include "problem_impl.h"

namespace vexo {
namespace detail {

class LinearSolver {
public:
    virtual ~LinearSolver() = default;
    // A new Jacobian and residual (kept by pointer until the next call):
    // what does not depend on d2 is computed here, once per Jacobian.
    virtual void set_jacobian(double const* J, double const* r) = 0;
    // delta for the damping d2 = mu D² (numCols values, >= 0; null: none).
    // False when the system could not be solved (singular, not finite).
    virtual bool solve(double const* d2, double mu, double* delta, int* iterations) = 0;
};

struct IterativeSettings {
    int minIterations = 0;
    int maxIterations = 500;
    double eta = 0.1;
    bool blockJacobi = false;
};

std::unique_ptr<LinearSolver> make_dense_qr(Evaluator const& ev);
std::unique_ptr<LinearSolver> make_dense_normal_cholesky(Evaluator const& ev);
std::unique_ptr<LinearSolver> make_sparse_normal_cholesky(Evaluator const& ev, SparseCholesky::Method method);
std::unique_ptr<LinearSolver> make_cgnr(Evaluator const& ev, IterativeSettings const& s);
std::unique_ptr<LinearSolver> make_lsqr(Evaluator const& ev, IterativeSettings const& s);
// Schur complements (nlls_schur.cpp): the blocks to eliminate, given or an
// independent set found; the three solvers over them.
std::vector<char> schur_elimination(Evaluator const& ev, std::vector<double*> const& given);
std::unique_ptr<LinearSolver> make_dense_schur(Evaluator const& ev, std::vector<char> const& eliminate);
std::unique_ptr<LinearSolver> make_sparse_schur(Evaluator const& ev, std::vector<char> const& eliminate,
                                                SparseCholesky::Method method);
std::unique_ptr<LinearSolver> make_iterative_schur(Evaluator const& ev, std::vector<char> const& eliminate,
                                                   IterativeSettings const& s);

// Visits, residual block by residual block, every pair of its Jacobian
// blocks (e1, e2) whose columns satisfy colOffset(e1) <= colOffset(e2);
// f(i, e1, e2).
template <class F>
inline void for_each_block_pair(EvalLayout const& L, F&& f) {
    for (std::size_t i = 0; i + 1 < L.rowOffset.size(); ++i)
        for (int e1 = L.entryStart[i]; e1 < L.entryStart[i + 1]; ++e1) {
            if (L.entryJac[static_cast<std::size_t>(e1)] < 0) continue;
            int c1 = L.colOffset[static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e1)])];
            for (int e2 = L.entryStart[i]; e2 < L.entryStart[i + 1]; ++e2) {
                if (L.entryJac[static_cast<std::size_t>(e2)] < 0) continue;
                int c2 = L.colOffset[static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e2)])];
                if (c1 <= c2) f(i, e1, e2);
            }
        }
}

// The pairs of for_each_block_pair grouped by the parameter block of e2 (the
// output block column they add to), each group in the visiting order, so
// that a thread that sums one block column adds every element's terms in
// residual-block order.  Group b is start[b] to start[b + 1].
struct PairsByColumn {
    std::vector<int> start;                     // per parameter block, numBlocks + 1
    std::vector<int> residual, entry1, entry2;  // per pair
    std::vector<int> visit;                     // per pair: its position in the visiting order
};

inline PairsByColumn pairs_by_column(EvalLayout const& L) {
    PairsByColumn g;
    std::size_t const nb = static_cast<std::size_t>(L.numBlocks);
    g.start.assign(nb + 1, 0);
    for_each_block_pair(L, [&](std::size_t, int, int e2) {
        g.start[static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e2)]) + 1]++;
    });
    for (std::size_t b = 0; b < nb; ++b) g.start[b + 1] += g.start[b];
    std::size_t const n = static_cast<std::size_t>(g.start[nb]);
    g.residual.resize(n);
    g.entry1.resize(n);
    g.entry2.resize(n);
    g.visit.resize(n);
    std::vector<int> fill(g.start.begin(), g.start.end() - 1);
    int visit = 0;
    for_each_block_pair(L, [&](std::size_t i, int e1, int e2) {
        std::size_t k = static_cast<std::size_t>(
            fill[static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e2)])]++);
        g.residual[k] = static_cast<int>(i);
        g.entry1[k] = e1;
        g.entry2[k] = e2;
        g.visit[k] = visit++;
    });
    return g;
}

// P = J1ᵀ J2 for row-major blocks J1 (rows x t1) and J2 (rows x t2), P
// row-major t1 x t2; the sum over rows in order.
inline void block_gram(double const* J1, int t1, double const* J2, int t2, int rows, double* P) {
    for (int p = 0; p < t1; ++p)
        for (int q = 0; q < t2; ++q) P[p * t2 + q] = J1[p] * J2[q];
    for (int k = 1; k < rows; ++k) {
        double const* a = J1 + k * t1;
        double const* b = J2 + k * t2;
        for (int p = 0; p < t1; ++p) {
            double const ap = a[p];
            double* Pp = P + p * t2;
            for (int q = 0; q < t2; ++q) Pp[q] += ap * b[q];
        }
    }
}

}  // namespace detail
}  // namespace vexo

#endif
