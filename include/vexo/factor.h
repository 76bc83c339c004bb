/// @file
/// @brief Dense factorisations computed once and solved for many right-hand
/// sides: LU, Cholesky, LDL^T and QR least squares (LAPACK).
///
/// Every factor object follows one pattern:
///  - construct from a matrix (or default-construct and call compute()); the
///    matrix is copied, so a const or temporary one will do and later writes
///    to it change nothing here;
///  - compute() again with a new matrix of the same shape reuses the storage
///    (no allocation), the step a Gauss-Newton or Levenberg-Marquardt loop
///    repeats;
///  - solve(B) for an n x k block B of right-hand sides returns the n x k
///    solution; a k = 1 column costs no copy of B beyond the result;
///  - rcond() estimates the reciprocal condition number in the 1-norm
///    (LAPACK's estimator: within a small factor of the true value), near 0
///    for a nearly singular matrix, 1 for the identity.
///
/// Failure forms (indices counted from 0, as everywhere in the library):
///  - a shape the factorisation cannot take, and a B whose row count does not
///    match, throw std::invalid_argument naming both shapes;
///  - a factorisation that LAPACK reports as failed throws std::runtime_error
///    naming the call and the pivot or column, for example
///    "dpotrf: not positive definite at column 2"; the object is then empty;
///  - a NaN or infinity in the matrix: LAPACK is not called, solve() returns
///    its shape filled with NaN and rcond() is NaN.  NaN in B propagates.
///
/// A factor object may be solved from several threads at once (solve() and
/// rcond() are const and keep no state); compute() needs exclusive use.
/// With OpenBLAS the LAPACK calls may use its threads; the results then
/// depend on the BLAS and its thread count, like every LAPACK result.
#ifndef VEXO_FACTOR_H
#define VEXO_FACTOR_H

#include <vector>

#include <vexo/export.h>
#include <vexo/matrix.h>

namespace vexo {

/// LU with partial pivoting of a square matrix (dgetrf, dgetrs, dgecon).
///
/// compute() throws std::invalid_argument for a matrix that is not square
/// and std::runtime_error "dgetrf: pivot k is exactly zero: the matrix is
/// singular" when elimination meets an exactly zero pivot.
class VEXO_API DenseLU {
public:
    /// An empty factor: rows() is 0, solve() takes only 0-row blocks.
    DenseLU();
    /// Factors A (see compute()).
    explicit DenseLU(Matrix const& A);
    /// Factors the square A, replacing any earlier factor.
    void compute(Matrix const& A);
    /// X with A X = B, for B with A's row count and any number of columns.
    Matrix solve(Matrix const& B) const;
    /// Reciprocal condition number estimate in the 1-norm.
    double rcond() const;
    /// The order n of the factored matrix.
    int rows() const { return n_; }

private:
    int n_ = 0;
    bool finite_ = true;
    double anorm_ = 0.0;
    std::vector<double> lu_;  // factors of A^T, column-major
    std::vector<int> ipiv_;
};

/// Cholesky factorisation A = L L^T of a symmetric positive definite matrix
/// (dpotrf, dpotrs, dpocon), read from its upper triangle (the strictly lower
/// one is not read, as for Matrix::eigSym).
///
/// compute() throws std::invalid_argument for a matrix that is not square
/// and std::runtime_error "dpotrf: not positive definite at column k" when
/// the leading k+1 x k+1 block is not positive definite.
class VEXO_API DenseCholesky {
public:
    /// An empty factor.
    DenseCholesky();
    /// Factors A (see compute()).
    explicit DenseCholesky(Matrix const& A);
    /// Factors the symmetric positive definite A from its upper triangle.
    void compute(Matrix const& A);
    /// X with A X = B.
    Matrix solve(Matrix const& B) const;
    /// Reciprocal condition number estimate in the 1-norm.
    double rcond() const;
    /// The order n of the factored matrix.
    int rows() const { return n_; }

private:
    int n_ = 0;
    bool finite_ = true;
    double anorm_ = 0.0;
    std::vector<double> l_;
};

/// Symmetric indefinite factorisation A = L D L^T with Bunch-Kaufman
/// pivoting, D block diagonal with 1x1 and 2x2 blocks (dsytrf, dsytrs,
/// dsycon), read from the upper triangle.  For symmetric matrices that need
/// not be definite (saddle-point systems, Hessians away from a minimum).
///
/// compute() throws std::invalid_argument for a matrix that is not square
/// and std::runtime_error "dsytrf: D(k,k) is exactly zero: the matrix is
/// singular".
class VEXO_API DenseLDLT {
public:
    /// An empty factor.
    DenseLDLT();
    /// Factors A (see compute()).
    explicit DenseLDLT(Matrix const& A);
    /// Factors the symmetric A from its upper triangle.
    void compute(Matrix const& A);
    /// X with A X = B.
    Matrix solve(Matrix const& B) const;
    /// Reciprocal condition number estimate in the 1-norm.
    double rcond() const;
    /// The order n of the factored matrix.
    int rows() const { return n_; }

private:
    int n_ = 0;
    bool finite_ = true;
    double anorm_ = 0.0;
    std::vector<double> ld_;
    std::vector<int> ipiv_;
    std::vector<double> work_;  // dsytrf's workspace, kept for the next compute()
};

/// Householder QR of an m x n matrix A for least squares (dgeqrf, dormqr,
/// dtrtrs, dtrcon).
///
/// m >= n: solve(B) is the least-squares solution argmin ||A X - B|| (A of
/// full column rank).  m < n: A^T is factored and solve(B) is the
/// minimum-norm solution of A X = B (A of full row rank).  No column
/// pivoting: a rank-deficient A throws from compute() when R has an exactly
/// zero diagonal element, "dgeqrf: A is rank deficient: R(k,k) is exactly
/// zero (column k)" (row k for m < n); a nearly rank-deficient one shows in
/// rcond(), and Matrix::linLeastSq is the SVD-based choice for it.
class VEXO_API DenseQR {
public:
    /// An empty factor.
    DenseQR();
    /// Factors A (see compute()).
    explicit DenseQR(Matrix const& A);
    /// Factors A of any shape.
    void compute(Matrix const& A);
    /// The n x k least-squares (m >= n) or minimum-norm (m < n) solution for
    /// the m x k block B.
    Matrix solve(Matrix const& B) const;
    /// Reciprocal condition number estimate of R in the 1-norm (for m >= n
    /// the condition of A in the 2-norm is within a factor of sqrt(n) of it).
    double rcond() const;
    /// Rows m of the factored matrix.
    int rows() const { return m_; }
    /// Columns n of the factored matrix.
    int cols() const { return n_; }

private:
    int m_ = 0, n_ = 0;
    bool finite_ = true;
    std::vector<double> qr_;  // A (m >= n) or A^T (m < n), column-major, as dgeqrf leaves it
    std::vector<double> tau_;
    std::vector<double> work_;
};

}  // namespace vexo

#endif
