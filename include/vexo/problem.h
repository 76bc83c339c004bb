/// @file
/// @brief A nonlinear least-squares problem: parameter blocks, residual
/// blocks, evaluation.
///
/// The problem minimises ½ Σ_i ρ_i(|r_i(x_i0, x_i1, ...)|²) over parameter
/// blocks, which are the caller's own arrays of doubles: the problem stores
/// their addresses, never copies of their values.  vexo::solve() leaves the
/// best point found in those arrays and writes the last accepted point there
/// after every accepted iteration; candidate points live in its own buffers.
///
/// Ownership: cost functions, losses and manifolds are shared
/// (std::shared_ptr); one may serve many residual or parameter blocks.  The
/// parameter arrays stay the caller's and must outlive the problem's use of
/// them.
///
/// Parameter blocks are numbered in the order they were added (a block
/// first named by addResidualBlock is added then); the gradient and the
/// Jacobian of evaluate() have the blocks' tangent coordinates in that order.
///
/// Errors: a call that would make the problem inconsistent throws
/// std::invalid_argument naming what was wrong and leaves the problem as it
/// was; an unknown array or handle is std::invalid_argument too.
///
/// A Problem is not itself safe for concurrent modification; evaluate() and
/// solve() only read it.
#ifndef VEXO_PROBLEM_H
#define VEXO_PROBLEM_H

#include <initializer_list>
#include <memory>
#include <vector>

#include <vexo/cost.h>
#include <vexo/export.h>
#include <vexo/loss.h>
#include <vexo/manifold.h>
#include <vexo/sparsematrix.h>

namespace vexo {

class Problem;
namespace detail {
struct ProblemImpl;
struct ResidualBlock;
ProblemImpl& problem_impl(Problem& p);
ProblemImpl const& problem_impl(Problem const& p);
}  // namespace detail

/// The handle of a residual block, valid until it is removed or the problem destroyed.
using ResidualBlockId = detail::ResidualBlock*;

/// Residual blocks over parameter blocks, with manifolds, bounds and constants.
///
/// Usage (from examples/curve_fitting.cpp):
/// \snippet curve_fitting.cpp problem-usage
class VEXO_API Problem {
public:
    /// An empty problem.
    Problem();
    ~Problem();
    /// Problems are not copied (they refer to the caller's arrays).
    Problem(Problem const&) = delete;
    /// Problems are not copied.
    Problem& operator=(Problem const&) = delete;
    /// Takes over other's blocks; other is left empty.
    Problem(Problem&& other) noexcept;
    /// Takes over other's blocks; other is left empty.
    Problem& operator=(Problem&& other) noexcept;

    /// Adds the block x[0..size) (Euclidean, variable).  Adding it again with
    /// the same size changes nothing; another size, or an array overlapping
    /// another block, throws std::invalid_argument naming both sizes.
    void addParameterBlock(double* x, int size);
    /// Adds the block with a manifold (null: Euclidean); for a block already
    /// there, sets the manifold.  manifold->ambientSize() must equal size.
    void addParameterBlock(double* x, int size, std::shared_ptr<Manifold const> manifold);

    /// Adds a residual block: cost of the parameter blocks, in cost's order,
    /// with an optional loss (null: ρ(s) = s).  Blocks not yet in the problem
    /// are added with cost's sizes.  Throws std::invalid_argument, adding
    /// nothing, when cost is null, the number of blocks differs from cost's,
    /// a block appears twice, or a known block's size differs from the one
    /// cost expects ("residual block 3: parameter block 1 has size 4, the
    /// cost function expects 3").
    ResidualBlockId addResidualBlock(std::shared_ptr<CostFunction const> cost,
                                     std::shared_ptr<LossFunction const> loss,
                                     std::vector<double*> const& blocks);
    /// The same with the blocks as arguments: addResidualBlock(cost, loss, x0, x1).
    template <class... Blocks>
    ResidualBlockId addResidualBlock(std::shared_ptr<CostFunction const> cost,
                                     std::shared_ptr<LossFunction const> loss, double* x0, Blocks*... xs) {
        return addResidualBlock(std::move(cost), std::move(loss), std::vector<double*>{x0, xs...});
    }
    /// Removes a residual block (its parameter blocks stay).
    void removeResidualBlock(ResidualBlockId id);
    /// Removes a parameter block and every residual block that uses it.
    void removeParameterBlock(double* x);

    /// Holds the block fixed in later solves.
    void setParameterBlockConstant(double* x);
    /// Lets the block move again.
    void setParameterBlockVariable(double* x);
    /// Whether the block is held fixed (by the flag, or by a manifold with tangent size 0).
    bool isParameterBlockConstant(double const* x) const;
    /// Sets the block's manifold (null: Euclidean).  std::invalid_argument
    /// when the ambient size differs from the block's, or the block has bounds.
    void setManifold(double* x, std::shared_ptr<Manifold const> manifold);
    /// The block's manifold, null when Euclidean.
    Manifold const* manifold(double const* x) const;
    /// Lower bound of coordinate index (default -infinity); Euclidean blocks
    /// only (std::invalid_argument otherwise, or when index is out of range).
    void setParameterLowerBound(double* x, int index, double lower);
    /// Upper bound of coordinate index (default +infinity); as setParameterLowerBound.
    void setParameterUpperBound(double* x, int index, double upper);
    /// The lower bound of coordinate index.
    double parameterLowerBound(double const* x, int index) const;
    /// The upper bound of coordinate index.
    double parameterUpperBound(double const* x, int index) const;

    /// Whether x is a parameter block of the problem.
    bool hasParameterBlock(double const* x) const;
    /// The block's size (ambient coordinates).
    int parameterBlockSize(double const* x) const;
    /// The block's tangent size (its manifold's, or its size).
    int parameterBlockTangentSize(double const* x) const;
    /// Parameter blocks.
    int numParameterBlocks() const;
    /// Sum of the parameter blocks' sizes.
    int numParameters() const;
    /// Residual blocks.
    int numResidualBlocks() const;
    /// Sum of the residual blocks' residual counts.
    int numResiduals() const;
    /// The parameter blocks, in the order they were added.
    std::vector<double*> parameterBlocks() const;
    /// The residual blocks, in the order they were added.
    std::vector<ResidualBlockId> residualBlocks() const;
    /// The parameter blocks of a residual block, in its cost's order.
    std::vector<double*> parameterBlocksForResidualBlock(ResidualBlockId id) const;

    /// Evaluates at the values in the parameter arrays, without solving:
    /// cost = ½ Σ ρ(|r_i|²); residuals = all residuals, block after block
    /// (the loss applied as the solver applies it: √ρ' r, corrected, see
    /// <vexo/loss.h>); gradient = the cost's gradient over the tangent
    /// coordinates of all blocks (constant ones get zeros); jacobian =
    /// d residuals / d tangent coordinates, numResiduals() x (Σ tangent
    /// sizes), with zero columns for constant blocks.  Each pointer may be
    /// null.  Returns false, writing nothing, when a cost function returns
    /// false or gives a NaN or infinity; an exception from a cost function
    /// propagates.
    bool evaluate(double* cost, std::vector<double>* residuals = nullptr,
                  std::vector<double>* gradient = nullptr, SparseMatrix* jacobian = nullptr) const;

private:
    friend detail::ProblemImpl& detail::problem_impl(Problem& p);
    friend detail::ProblemImpl const& detail::problem_impl(Problem const& p);
    std::unique_ptr<detail::ProblemImpl> impl_;
};

}  // namespace vexo

#endif
