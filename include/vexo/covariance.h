/// @file
/// @brief Covariance of chosen parameter blocks of a solved problem.
///
/// The covariance of the estimate is taken as (JᵀJ)⁻¹, J the Jacobian of the
/// (loss-corrected) residuals over the tangent coordinates at the values in
/// the parameter arrays, as Problem::evaluate gives it.  Only the rows and
/// columns of the chosen blocks are computed: a sparse Cholesky factor of
/// JᵀJ (columns scaled to unit diagonal first) and one solve per chosen
/// coordinate, never the full inverse.
///
/// A JᵀJ without full rank has no inverse: bundle adjustment always leaves 7
/// directions free (a similarity of the scene), a pose graph 6.  Such a
/// problem is refused, naming the deficiency, unless the caller holds a
/// gauge fixed (constant blocks, or a manifold) or asks for the dense
/// pseudo-inverse, which is meant for small problems (it forms and
/// decomposes the dense JᵀJ).
#ifndef VEXO_COVARIANCE_H
#define VEXO_COVARIANCE_H

#include <vector>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/problem.h>

namespace vexo {

/// How covariance() inverts JᵀJ.
enum class CovarianceAlgorithm {
    SparseCholesky,      ///< factor of the scaled JᵀJ; rank-deficient JᵀJ refused
    DensePseudoInverse,  ///< Moore-Penrose inverse from the dense eigen-decomposition (small problems)
};

/// Settings of covariance().
struct CovarianceOptions {
    /// The algorithm; see CovarianceAlgorithm.
    CovarianceAlgorithm algorithm = CovarianceAlgorithm::SparseCholesky;
    /// SparseCholesky: JᵀJ counts as rank-deficient when the factor's
    /// reciprocal condition estimate falls below this.  DensePseudoInverse:
    /// eigenvalues below this times the largest count as zero.  In (0, 1).
    double minReciprocalConditionNumber = 1e-14;
};

/// The covariance of blocks (each a parameter block of problem, in the
/// order given) in their tangent coordinates: a square Matrix of the sum of
/// their tangent sizes, block (a, b) the cross-covariance of blocks[a] and
/// blocks[b].  Constant blocks have zero rows and columns.
///
/// Throws std::invalid_argument when a block is not in the problem or the
/// options are out of range; std::runtime_error when the problem cannot be
/// evaluated, or, with SparseCholesky, when JᵀJ is rank-deficient: the
/// message names the deficiency ("covariance: JᵀJ is rank-deficient: rank
/// 141 of 148 (7 free directions) ...", the rank given for up to 2000
/// coordinates, otherwise the parameter block and coordinate where the
/// factor broke down or the condition estimate) and the two ways out.
VEXO_API Matrix covariance(Problem const& problem, std::vector<double const*> const& blocks,
                           CovarianceOptions const& options = CovarianceOptions());

}  // namespace vexo

#endif
