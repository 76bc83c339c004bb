// SparseMatrix's products with dense vectors and matrices.
#include <vexo/sparsematrix.h>

#include <vexo/matrix.h>

#include <algorithm>

#include "sparse_kernels.h"

namespace vexo {

// mode 0: y = A x (y has m values); otherwise y = A^T x (n values written).
void SparseMatrix::matprod(int mode, double* x, double* y) const {
    if (mode == 0) {
        std::fill(y, y + m, 0.0);
        detail::gaxpy(*this, x, y);
    } else {
        detail::gatxpy<false>(*this, x, y);
    }
}

// mode 0: y += A x; otherwise x += A^T y.
void SparseMatrix::lsqr_vec_prod_add(long mode, double* x, double* y) const {
    if (mode == 0)
        detail::gaxpy(*this, x, y);
    else
        detail::gatxpy<true>(*this, y, x);
}

// C = A B.  Each C(row, c) receives its terms in (column of A, storage) order,
// as in the column-of-C-outermost loop; running over c innermost reads B and
// writes C along rows.
Matrix SparseMatrix::operator*(Matrix const& B) const {
    if (n != B.m) throw "invalid dimensions for matrix multiplication.";
    Matrix C = Matrix::zeros(m, B.n);
    detail::spmm_add(*this, B.n, B.data, C.data);
    return C;
}

}  // namespace vexo
