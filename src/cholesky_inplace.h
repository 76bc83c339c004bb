// Private: the nonlinear least-squares engine's way into SparseCholesky.
// It assembles its normal equations straight into the matrix CHOLMOD
// factors, so that the only copy of the matrix kept beside the factor is
// CHOLMOD's own.
#ifndef VEXO_CHOLESKY_INPLACE_H
#define VEXO_CHOLESKY_INPLACE_H

#include <vector>

#include <vexo/sparsefactor.h>

namespace vexo {
namespace detail {

struct CholeskyInPlace {
    // Analyses the upper triangle of the n x n pattern (compressed columns,
    // as a SparseMatrix has them) as compute() would; the pattern is not
    // kept (a later compute() analyses anew).  Returns, for each entry of
    // the pattern, the index of its value in values(), -1 for an entry
    // below the diagonal.
    static std::vector<int> analyse(SparseCholesky& f, int n, int const* colStart, int const* rowIndex);
    // The values of the matrix to factor, for the caller to write.
    static double* values(SparseCholesky& f);
    // Factors the values as they stand, with compute()'s failures.
    static void factor(SparseCholesky& f);
};

}  // namespace detail
}  // namespace vexo

#endif
