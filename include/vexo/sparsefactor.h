/// @file
/// @brief Sparse direct factors beside the SparseMatrix solvers: Cholesky
/// (CHOLMOD) of a symmetric positive definite SparseMatrix or of the normal
/// equations J^T J + lambda I, analysed once per pattern and refactored with
/// new values; and a multifrontal sparse QR (SuiteSparseQR).
///
/// The inner loop of Gauss-Newton or Levenberg-Marquardt changes the values
/// of a matrix, never its pattern.  A SparseCholesky keeps the analysis (the
/// fill-reducing ordering and the symbolic factor) of the last pattern it
/// saw, and a compute() on a matrix of that same pattern (the same m, n, nnz,
/// col_start and row_index) only refactors: no analysis and no allocation
/// beyond CHOLMOD's own workspace.  analyses() counts the analyses made.
///
/// CHOLMOD chooses between a simplicial factor (column by column, no BLAS)
/// and a supernodal one (dense blocks through the BLAS) from the operation
/// count of the analysis, unless the constructor fixes the method.  The
/// simplicial factor's results are the same bits on every run and thread
/// count, given the same CHOLMOD build; the supernodal factor's depend on
/// the BLAS it runs with.  During the library's calls into CHOLMOD the BLAS
/// runs on at most vexo::numThreads() threads (1 unless the program sets
/// it), whatever OPENBLAS_NUM_THREADS says (see the guide's chapter on
/// sparse solves).
#ifndef VEXO_SPARSEFACTOR_H
#define VEXO_SPARSEFACTOR_H

#include <memory>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

namespace vexo {

namespace detail {
struct CholeskyInPlace;
}

/// A sparse Cholesky factor P^T (A) P = L L^T kept for repeated solves and
/// refactorisation (CHOLMOD).
///
/// A is either a symmetric positive definite SparseMatrix, read from its
/// upper triangle (entries with row <= column; the others are not read), or
/// the normal matrix J^T J + lambda I (or J^T J + diag(d)) of a SparseMatrix
/// J, which the caller does not form: its upper triangle is formed here, on
/// every compute, into a pattern built once per pattern of J.  Duplicate
/// entries add up.
///
/// Failures: a matrix of the wrong shape throws std::invalid_argument naming
/// the shapes; a matrix that is not positive definite throws
/// std::runtime_error "cholmod_factorize: not positive definite at column k",
/// k the column in the caller's ordering (counted from 0) where the
/// factorisation broke down; the factor is then unusable until the next
/// successful compute().  CHOLMOD running out of memory throws
/// std::bad_alloc.  A NaN or infinity among the values read (or in lambda, d)
/// does not reach CHOLMOD: solve() then returns NaN of its shape.
///
/// One object from one thread at a time (it holds CHOLMOD's workspace);
/// separate objects may be used from separate threads.  Movable, not
/// copyable.
///
/// Usage (from examples/sparse_solvers.cpp):
/// \snippet sparse_solvers.cpp cholesky-usage
class VEXO_API SparseCholesky {
public:
    /// How the factor is computed.
    enum class Method {
        automatic,   ///< CHOLMOD chooses from the analysis (the default)
        simplicial,  ///< column by column, no BLAS: the same bits on every run
        supernodal   ///< dense supernodes through the BLAS
    };

    /// An empty factor, for compute() later.
    explicit SparseCholesky(Method method = Method::automatic);
    /// Factors the symmetric positive definite A (see compute()).
    explicit SparseCholesky(SparseMatrix const& A, Method method = Method::automatic);
    ~SparseCholesky();
    /// Takes over other's factor; other is left empty.
    SparseCholesky(SparseCholesky&& other) noexcept;
    /// Takes over other's factor, releasing this one's.
    SparseCholesky& operator=(SparseCholesky&& other) noexcept;
    SparseCholesky(SparseCholesky const&) = delete;
    SparseCholesky& operator=(SparseCholesky const&) = delete;

    /// Factors the square, symmetric positive definite A from its upper
    /// triangle.  Analyses A's pattern when it differs from the last one
    /// analysed (or there is none), else only refactors.  A not square
    /// throws std::invalid_argument.
    void compute(SparseMatrix const& A);
    /// Factors J^T J + lambda I for the m x n J (lambda >= 0; 0 needs J of
    /// full column rank), analysing J's pattern once as compute() does.
    /// A negative lambda throws std::invalid_argument.
    void computeNormal(SparseMatrix const& J, double lambda = 0.0);
    /// Factors J^T J + diag(d), d an n x 1 (or 1 x n) of non-negative values:
    /// Marquardt's scaled damping.  d of another size or with a negative
    /// value throws std::invalid_argument.  The pattern of this form is not
    /// that of the lambda form: switching between them analyses anew.
    void computeNormal(SparseMatrix const& J, Matrix const& d);

    /// X with A X = B, for B n x k (k >= 0 right-hand sides).  B of another
    /// row count throws std::invalid_argument; no usable factor (none yet,
    /// or the last compute() failed) throws std::logic_error.
    Matrix solve(Matrix const& B);

    /// The order n of the factored matrix (0 before the first compute()).
    int rows() const;
    /// Analyses made so far: 1 after any number of computes on one pattern.
    long analyses() const;
    /// True when the current factor is supernodal, false when simplicial.
    bool supernodal() const;
    /// Entries of the factor L, the fill its ordering gives.
    long factorNonzeros() const;
    /// CHOLMOD's cheap reciprocal condition estimate: (min |L(k,k)| /
    /// max |L(k,k)|)^2.  An upper bound of the true reciprocal condition
    /// number, often a loose one: a value near machine epsilon means the
    /// solution has no correct digits, a value near 1 proves nothing.
    double rcond() const;

private:
    friend struct detail::CholeskyInPlace;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Multifrontal sparse QR (SuiteSparseQR) for least squares, reached through
/// the SparseQR interface; SparseMatrix::getMultifrontalQR makes one.
///
/// m >= n: A E = Q R with a fill-reducing column permutation E, and solve(b)
/// is the least-squares x = E R^-1 Q^T b.  m < n: A^T is factored, and
/// solve(b) is the minimum-norm solution x = Q R^-T E^T b, as SparseQR::solve
/// promises.  Columns (of A^T for m < n) whose norm falls below
/// SuiteSparseQR's default tolerance, 20 (m + n) eps times the largest column
/// norm, are taken as dependent: rank() is then below min(m, n), and solve()
/// gives a basic solution (the dependent unknowns 0), not the minimum-norm
/// one.  The fronts are dense, factored through the BLAS, bounded to
/// vexo::numThreads() threads as for SparseCholesky, and SuiteSparseQR's own
/// task threads are set to that count at construction: the bits depend on
/// the BLAS.
///
/// Much faster than CSSparseQR (Householder one column at a time) on all but
/// small matrices: the guide's chapter on sparse solves compares them.
/// Duplicates add up; A is copied, so the SparseMatrix may change or go
/// after construction.  A NaN or infinity among A's values is not factored:
/// every solve() returns NaN.  Memory exhaustion throws std::bad_alloc,
/// another failure of the library std::runtime_error naming the call and
/// its status.  One object from one thread at a time.
class VEXO_API MultifrontalQR : public SparseQR {
public:
    /// Analyses and factors A (A^T when A.m < A.n).
    explicit MultifrontalQR(SparseMatrix const& A);
    /// Frees the factorisation.
    ~MultifrontalQR() override;
    MultifrontalQR(MultifrontalQR const&) = delete;
    MultifrontalQR& operator=(MultifrontalQR const&) = delete;
    /// x (n x 1): least squares for m >= n, minimum norm for m < n, from the
    /// first m stored values of b (its shape otherwise free).  b holding
    /// fewer than m values throws precondition_error, expression
    /// "b.m*b.n>=m", function "solve"; a NaN or infinity among those values
    /// gives an n x 1 NaN column.  A without rows gives x = 0.
    Matrix solve(Matrix const& b) override;
    /// The numerical rank SuiteSparseQR found: min(m, n) for a matrix of
    /// full rank.
    int rank() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexo

#endif
