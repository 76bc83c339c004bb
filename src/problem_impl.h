// The problem's blocks, and the evaluation of residuals and Jacobians in the
// block layout the solver works on.
#ifndef VEXO_SRC_PROBLEM_IMPL_H
#define VEXO_SRC_PROBLEM_IMPL_H

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include <vexo/problem.h>

#include "threads.h"

namespace vexo {
namespace detail {

struct ParameterBlock {
    double* x = nullptr;
    int size = 0;
    std::shared_ptr<Manifold const> manifold;
    bool constant = false;
    std::vector<double> lower, upper;  // empty: no bounds
    int index = 0;                     // position in ProblemImpl::params
    int useCount = 0;                  // residual blocks that use it
    int tangent() const { return manifold ? manifold->tangentSize() : size; }
    bool is_constant() const { return constant || tangent() == 0; }
};

struct ResidualBlock {
    std::shared_ptr<CostFunction const> cost;
    std::shared_ptr<LossFunction const> loss;
    std::vector<ParameterBlock*> blocks;
    int index = 0;  // position in ProblemImpl::residuals
};

struct ProblemImpl {
    std::vector<std::unique_ptr<ParameterBlock> > params;
    std::map<double const*, ParameterBlock*> byAddress;
    std::vector<std::unique_ptr<ResidualBlock> > residuals;
};

// Where each number of one evaluation lives.  Parameter blocks are in the
// problem's order; the state is their ambient coordinates one after another;
// columns are the tangent coordinates of the variable blocks (of all blocks
// when constant ones keep columns).  The Jacobian is stored block by block:
// for each residual block, for each of its variable parameter blocks, a
// rows x tangent row-major block.
struct EvalLayout {
    int numBlocks = 0;
    int stateSize = 0;
    int numCols = 0;
    int numRows = 0;
    int jacSize = 0;
    int plusJacSize = 0;
    int maxBlocksPerResidual = 0;
    int maxScratch = 0;              // rows x ambient of the largest manifold Jacobian of a residual block
    std::vector<int> stateOffset;    // per parameter block
    std::vector<int> colOffset;      // per parameter block, -1 without columns
    std::vector<int> tangent;        // per parameter block
    std::vector<int> plusJacOffset;  // per parameter block, -1 unless a variable manifold block
    std::vector<char> variable;      // per parameter block
    std::vector<int> rowOffset;      // per residual block, numRows at the end
    std::vector<int> entryStart;     // per residual block, into the entry arrays; total at the end
    std::vector<int> entryBlock;     // parameter block index
    std::vector<int> entryJac;       // offset of the Jacobian block, -1 for a constant block
};

EvalLayout build_layout(ProblemImpl const& p, bool constantColumns);

// How many chunks the engine splits n independent items (residual blocks,
// parameter blocks, output block columns) of a problem with `jacobianSize`
// Jacobian numbers into: 1 on one thread or below kEngineThreadedWork (a
// small problem loses more to the hand-over than it gains), else up to four
// per thread (one per item under the small-blocks hook), so that the
// threads balance and small problems still cross chunk boundaries.
constexpr double kEngineThreadedWork = 4096;
inline long engine_chunks(long n, long jacobianSize) {
    if (n < 2 || !worth_threads(static_cast<double>(jacobianSize), kEngineThreadedWork)) return 1;
    return small_blocks() ? n : std::min(n, 4L * num_threads());
}
// Chunk c of k over [0, n).
inline long chunk_begin(long c, long k, long n) { return c * n / k; }

// Evaluates residual blocks at a state vector, applying losses as the solver
// needs them, the residual blocks split across the library's threads (each
// writes only its own rows and Jacobian blocks; the cost is summed in
// residual-block order afterwards), or all on the calling thread when a cost
// asks for serial evaluation.  Scratch is allocated here, and again only when
// the thread count grows.
class Evaluator {
public:
    Evaluator(ProblemImpl const& p, EvalLayout const& layout);
    // cost = ½ Σ ρ; r (numRows) the corrected residuals; J (jacSize, may be
    // null) the corrected tangent Jacobian.  False when a cost function fails
    // or gives a non-finite number; exceptions propagate.
    bool evaluate(double const* state, double* cost, double* r, double* J);
    // xc = x ⊞ step over all blocks (constant ones copied), projected onto
    // the bounds.  False when a manifold's plus fails.
    bool plus(double const* x, double const* step, double* xc) const;
    // g = Jᵀ r (numCols values): each parameter block's part summed over its
    // residual blocks in order, the parameter blocks split across threads.
    void gradient(double const* J, double const* r, double* g) const;
    // What the solver needs of a new Jacobian, in one pass over each
    // parameter block's entries: g = Jᵀ r of J as given; then, when `scale`
    // is not null, J's columns multiplied by it, after setting it first to
    // 1 / (1 + |column|) when `setScale`; norms = the squared column norms
    // of J as it is left (numCols values each).  Each number is summed in
    // residual-block order, the parameter blocks split across threads.
    void prepare_jacobian(double* J, double const* r, double* g, double* scale, bool setScale,
                          double* norms) const;
    // y = J d (numRows values).
    void multiply(double const* J, double const* d, double* y) const;

    ProblemImpl const& problem() const { return p_; }
    EvalLayout const& layout() const { return L_; }

private:
    // Residual blocks [lo, hi) with the scratch of `slot`.
    bool evaluate_blocks(double const* state, double* r, double* J, std::size_t lo, std::size_t hi,
                         std::size_t slot);

    ProblemImpl const& p_;
    EvalLayout const& L_;
    bool serial_ = false;                     // a cost's evaluate() must not run on two threads
    std::size_t slots_ = 0;                   // chunks the scratch has room for
    std::vector<double const*> params_;       // maxBlocksPerResidual per slot
    std::vector<double*> jacs_;               // maxBlocksPerResidual per slot
    std::vector<double> scratch_;             // maxScratch per slot
    std::vector<std::exception_ptr> errors_;  // per slot, null between calls
    std::vector<double> plusJac_;
    std::vector<double> blockCost_;  // per residual block
    // The Jacobian entries of each parameter block in residual-block order:
    // entries byBlockStart_[b] to byBlockStart_[b + 1] of byBlockEntry_ and
    // byBlockResidual_.
    std::vector<int> byBlockStart_, byBlockEntry_, byBlockResidual_;
};

}  // namespace detail
}  // namespace vexo

#endif
