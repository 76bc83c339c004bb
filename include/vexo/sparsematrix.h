/// @file
/// @brief Compressed-column sparse matrix of doubles and its solvers.
///
/// Storage: the entries of column j are values[k], row_index[k] for
/// col_start[j] <= k < col_start[j+1], rows non-decreasing within a column.
/// This is the input form of CXSparse and UMFPACK, handed over unconverted.
/// Duplicate (row, column) entries are allowed (insert_no_check and the
/// column-list constructor make them on request).  Who sees what:
///  - the products (matprod, lsqr_vec_prod_add, operator*), the solvers (lsqr,
///    linLeastSq, gaussSeidel, svd) and the sparse algebra below add them up
///    (gaussSeidel subtracts off-diagonal duplicates one by one and divides
///    by the sum of a row's diagonal entries); linLeastSqQr, getSparseQR and
///    umfsolve hand CXSparse and UMFPACK a copy with each run summed in
///    storage order;
///  - get, have and printMatlab see only the first entry of a position;
///  - sumDuplicates() folds them in place, after which every operation agrees.
///
/// Row and column indices are not checked against m and n, except by the
/// triplet constructor and, in a library built without NDEBUG, by
/// insert_no_check, get and the column-list constructor.
///
/// Bad input: preconditions of the solvers throw vexo::precondition_error,
/// whose what() reads
/// `precondition failed: <expression> in <function> (sparsematrix): <sizes>`,
/// for example "precondition failed: m==b.m in lsqr (sparsematrix): m = 3, b is 2x1";
/// each member below gives its expression.  Shapes the sparse algebra cannot
/// combine throw std::invalid_argument, a failing CXSparse or UMFPACK call
/// std::runtime_error, memory that cannot be had (CXSparse's and UMFPACK's
/// included) std::bad_alloc, with what the member allocated freed (LSQR
/// excepted, see lsqr); what is not listed is not checked and is the
/// caller's contract (a released matrix, for one, may only be destroyed,
/// assigned to or copied).
///
/// Diagnostic lines: linLeastSq(Matrix&, double, int), gaussSeidel and svd
/// write the fixed lines given at each of them, by default to standard
/// output; vexo::setDiagnostics() in `<vexo/diagnostics.h>` sends them to a
/// stream of the caller's or nowhere.  printMatlab is output asked for and
/// always goes to standard output; LSQR's log goes to LsqrOptions::log.
///
/// Threads: independent SparseMatrix objects, and the solvers on them, may be
/// used from any number of threads at once; one object, and one SparseQR,
/// from one thread at a time (a SparseQR reuses its workspace).  svd's
/// eigen-solver runs take turns under one process-wide lock (see svd).
///
/// References: F. G. Gustavson, Two fast algorithms for sparse matrices:
/// multiplication and permuted transposition, ACM Trans. Math. Softw.
/// 4(3):250-269, 1978 (the triplet compression, transpose and product);
/// C. C. Paige and M. A. Saunders, LSQR: an algorithm for sparse linear
/// equations and sparse least squares, ACM Trans. Math. Softw. 8(1):43-71,
/// 1982 (lsqr); R. Fletcher and C. M. Reeves, Function minimization by
/// conjugate gradients, The Computer Journal 7(2):149-154, 1964 (linLeastSq).
#ifndef VEXO_SPARSEMATRIX_H
#define VEXO_SPARSEMATRIX_H

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <cs.h>

#include <vexo/export.h>
#include <vexo/lsqr.h>
#include <vexo/matrix.h>

namespace vexo {

/// A reusable sparse QR factorisation of a fixed A; delete through this base.
///
/// Factor once (SparseMatrix::getSparseQR), then solve for any number of
/// right-hand sides.  One object from one thread at a time: solve() reuses
/// the factorisation's workspace.
class VEXO_API SparseQR {
public:
    /// Frees the factorisation.
    virtual ~SparseQR();
    /// x (A.n x 1) minimising ||A x - b||_2, the minimum-norm one when A.m <
    /// A.n; the first A.m stored values of b (in storage order) are the
    /// right-hand side, whatever b's shape.  Not const: the factorisation's
    /// workspace is reused, one thread at a time.  See CSSparseQR::solve for
    /// the failures.
    virtual Matrix solve(Matrix const& b) = 0;

protected:
    /// For implementations only.
    SparseQR() = default;
};

/// CXSparse's Householder QR of A, or of A^T when A.m < A.n, kept for
/// repeated solves.
///
/// The columns are ordered by minimum degree on A^T A (cs_di_sqr with order
/// 3).  A's arrays are not read after construction: the SparseMatrix may be
/// changed or destroyed while the factorisation lives.  Cost: the
/// factorisation once, in the constructor; then each solve is two sweeps
/// over the Householder vectors and R, O(nnz(V) + nnz(R) + m2).
class VEXO_API CSSparseQR : public SparseQR {
public:
    /// Analyses and factors A, a compressed-column header (nz = -1) whose
    /// columns hold no duplicate rows (CXSparse does not add them up;
    /// SparseMatrix::getSparseQR prepares such a header).  A header not in
    /// that form (nz != -1) or with a negative dimension throws
    /// std::runtime_error ("sparse QR: analysis failed"); on one in that
    /// form CXSparse fails only to allocate, which throws std::bad_alloc.
    /// Either way nothing is left allocated.
    explicit CSSparseQR(cs_di_sparse const& A);
    /// Frees work, numeric and symbolic.
    ~CSSparseQR() override;
    /// x (n x 1) minimising ||A x - b||_2 from the first matrix.m stored
    /// values of b: for m >= n by Q^T b and back substitution with R (the
    /// steps of cs_di_qrsol), for m < n the minimum-norm x = Q R^-T b from
    /// A^T = Q R.  There is no rank test: a rank-deficient A gives huge
    /// values, infinities or NaN.  b holding fewer than matrix.m values
    /// throws precondition_error, expression "b.m*b.n>=matrix.m", function
    /// "solve"; a NaN or infinity in the factors or in the values of b read
    /// gives an n x 1 NaN column.
    Matrix solve(Matrix const& b) override;

    /// The header given to the constructor; after construction only its m
    /// and n are read (its arrays may be gone).
    cs_di_sparse matrix;
    /// The numeric factorisation, owned: Householder vectors (L), R (U) and
    /// their coefficients (B).
    cs_din* numeric;
    /// The symbolic analysis, owned: row permutation pinv, column
    /// permutation q and the row count m2, which exceeds m by the rows
    /// CXSparse adds for a structurally rank-deficient matrix.
    cs_dis* symbolic;
    /// Workspace of m2 doubles, owned, reused by every solve().
    double* work;
};

/// LSQR's state after one iteration, as the callback of
/// SparseMatrix::lsqr(Matrix const&, LsqrOptions const&) const sees it.
struct LsqrProgress {
    long iteration;  ///< 1, 2, ...
    int istop;       ///< the code this iteration's tests met (see LsqrResult), 0 while the run goes on
    double rNorm;    ///< ||r||, r = b - A x (stacked on damp x when damped)
    double atrNorm;  ///< ||A^T r||
    double aNorm;    ///< Frobenius-norm estimate of A (stacked on damp I)
    double aCond;    ///< condition estimate
    double xNorm;    ///< ||x - x0||
};

/// Settings of SparseMatrix::lsqr(Matrix const&, LsqrOptions const&) const.
///
/// The defaults are SciPy's (scipy.sparse.linalg.lsqr): atol = btol = 1e-6,
/// conlim = 1e8, at most 2n iterations, no damping, x0 = 0, so that a program
/// moving from SciPy stops where it did.  They differ from the fixed settings
/// of lsqr(Matrix&, double, int) (1e-9, limit 1e5, 4(m+n)+200 iterations),
/// which DistributedLsqrOptions shares so that the distributed solve agrees
/// with it.  atol, btol and damp must be finite and >= 0, and conlim not NaN;
/// otherwise lsqr throws std::invalid_argument naming the field ("lsqr: atol
/// is nan, not a finite value >= 0").  The stopping
/// rules, with the codes of LsqrResult::istop: 1 when ||r|| <= btol ||b|| +
/// atol ||A|| ||x||, 2 when ||A^T r|| <= atol ||A|| ||r||, 3 when the
/// condition estimate reaches conlim; 4 to 6 the same rules with machine
/// precision in place of atol, btol and 1/conlim.  The log, when given, is
/// written to the caller's stream (setDiagnostics does not route it).
struct LsqrOptions {
    double atol = 1e-6;   ///< relative accuracy of A: stops when ||A^T r|| <= atol ||A|| ||r||
    double btol = 1e-6;   ///< relative accuracy of b: with atol, when ||r|| <= btol ||b|| + atol ||A|| ||x||
    double conlim = 1e8;  ///< stops when cond(A) exceeds it; <= 0: no limit but machine precision
    long iterationLimit = 0;  ///< at most this many iterations (at least one is made); <= 0: 2n
    double damp = 0.0;        ///< minimises ||(A x - b; damp x)||
    Matrix x0;                ///< starting x, n x 1 (n values); empty: zero
    /// Whether to fill LsqrResult::standardErrors.
    bool standardErrors = false;
    std::FILE* log = nullptr;  ///< the solver's banner, one line per iteration and its report
    /// Called after every iteration (not when the run stops before the
    /// first); returning false ends a run that would go on, with istop 8 and
    /// the x of that iteration.  An exception it throws ends the run and
    /// leaves lsqr.
    std::function<bool(LsqrProgress const&)> callback;
};

/// What SparseMatrix::lsqr(Matrix const&, LsqrOptions const&) const found.
///
/// istop, with reason its text: 0 x = x0 solves the problem (b - A x0 = 0 or
/// orthogonal to A's range), no iteration made; 1 ||r|| small enough given
/// atol and btol (a compatible system); 2 ||A^T r|| small enough given atol
/// (least squares); 3 cond(A) exceeded conlim; 4, 5 as 1, 2 with machine
/// precision for the tolerances; 6 cond(A) beyond machine precision; 7 the
/// iteration limit; 8 the callback stopped the run.  Codes 1 to 3 are the
/// stopping rules S1 to S3 of Paige and Saunders (1982, section 6); codes 4
/// to 6 are the same three rules at machine precision, with atol = btol =
/// eps and conlim = 1/eps (eps = 2^-52), which end a run whose own
/// tolerances lie below what the arithmetic can reach.  When several rules
/// hold at once the lowest code is reported.
struct LsqrResult {
    Matrix x;  ///< n x 1
    /// How the run ended, 0 to 8 (above).
    int istop;
    /// istop's text, a static string, e.g. "The iteration limit has been reached".
    const char* reason;
    /// Iterations made.
    long iterations;
    /// Frobenius-norm estimate of A (stacked on damp I).
    double aNorm;
    /// Condition estimate ||A||_F ||D||_F (see SparseMatrix::lsqr).
    double aCond;
    /// ||r||, r = b - A x (stacked on damp x when damped).
    double rNorm;
    /// ||A^T r||.
    double atrNorm;
    /// ||x - x0||.
    double xNorm;
    Matrix standardErrors;  ///< n x 1 when asked for, else empty
};

/// What one step of SparseMatrix::linLeastSq(Matrix const&, CgOptions const&)
/// const hands its callback.
struct CgProgress {
    long iteration;   ///< 1, 2, ...
    double stepNorm;  ///< |alpha| ||d||, the length of the step just taken
};

/// Settings of SparseMatrix::linLeastSq(Matrix const&, CgOptions const&) const.
///
/// The run keeps the fixed member's rule: it stops once a step is shorter
/// than tolerance (istop 11), after iterationLimit steps (istop 7) or when
/// the callback returns false (istop 8).
struct CgOptions {
    double tolerance = 1e-10;  ///< stops once a step is shorter than this
    int iterationLimit = 0;    ///< <= 0: 2n
    /// Called after every step the run would go on from; returning false
    /// ends the run (istop 8) with that step's x.  An exception it throws
    /// leaves linLeastSq.
    std::function<bool(CgProgress const&)> callback = nullptr;
};

/// What SparseMatrix::linLeastSq(Matrix const&, CgOptions const&) const found,
/// in the names of LsqrResult (earlier versions named rNorm residual).
///
/// istop, with reason its text: 0 no step made (n = 0); 7 the iteration
/// limit; 8 the callback stopped the run; 11 a step shorter than the
/// tolerance (this solver's own rule).  The codes 0, 7 and 8 mean what
/// LsqrResult's do.
struct CgResult {
    Matrix x;            ///< n x 1
    int iterations;      ///< steps taken, the one that stopped the run included
    double rNorm;        ///< ||A x - b||_2, computed from the x returned
    int istop;           ///< why the run stopped (above)
    const char* reason;  ///< istop's text, a static string
};

/// What one iteration of SparseMatrix::linLeastSqPcg hands its callback.
struct PcgProgress {
    long iteration;  ///< 1, 2, ...
    double atrNorm;  ///< ||A^T r - damp^2 x||, r = b - A x, the normal equations' residual
    double xNorm;    ///< ||x||
};

/// Settings of SparseMatrix::linLeastSqPcg: preconditioned conjugate
/// gradients on the normal equations (A^T A + damp^2 I) x = A^T b.
///
/// The run stops when ||A^T r - damp^2 x|| <= tolerance ||A^T b|| (istop 2,
/// the rule of Eigen's LeastSquaresConjugateGradient), after iterationLimit
/// iterations (istop 7) or when the callback returns false (istop 8).  The
/// specified CG, linLeastSq, keeps its own rule.
struct PcgOptions {
    /// The preconditioner M, an approximation of A^T A + damp^2 I that is
    /// cheap to invert.
    enum class Preconditioner {
        none,        ///< M = I: plain conjugate gradients on the normal equations
        jacobi,      ///< M = diag(A^T A) + damp^2 I: column scaling
        blockJacobi  ///< M = the diagonal blocks of A^T A + damp^2 I named by blockSizes
    };
    double tolerance = 1e-6;  ///< relative: stops when ||A^T r - damp^2 x|| <= tolerance ||A^T b||
    long iterationLimit = 0;  ///< at most this many iterations; <= 0: 2n
    double damp = 0.0;        ///< minimises ||A x - b||^2 + damp^2 ||x||^2
    Preconditioner preconditioner = Preconditioner::jacobi;  ///< jacobi by default
    /// For blockJacobi: the sizes of consecutive blocks of unknowns, in
    /// order, summing to n (for example 6 per pose of a pose graph).  Each
    /// block's dense Cholesky factor is kept: sum of size^2 doubles.
    std::vector<int> blockSizes;
    Matrix x0;  ///< starting x, n x 1; empty: zero
    /// Called after every iteration; returning false ends the run (istop 8)
    /// with that iteration's x.  An exception it throws leaves the solver.
    std::function<bool(PcgProgress const&)> callback;
};

/// What SparseMatrix::linLeastSqPcg found.
///
/// istop, with reason its text: 0 x = x0 solves the normal equations
/// exactly, no iteration made; 2 ||A^T r - damp^2 x|| <= tolerance
/// ||A^T b||; 7 the iteration limit; 8 the callback stopped the run; 9 a
/// step met a direction p with p^T (A^T A + damp^2 I) p not positive or not
/// finite (A^T A singular to working precision, with b outside its range);
/// 10 A, b or x0 holds a NaN or infinity: no iteration, x and the norms NaN.
/// The codes 0, 2, 7 and 8 mean what LsqrResult's do.
struct PcgResult {
    Matrix x;            ///< n x 1
    int istop;           ///< why the run stopped (above)
    const char* reason;  ///< istop's text, a static string
    long iterations;     ///< iterations made
    double rNorm;        ///< ||(b - A x; damp x)||, computed from the x returned
    double atrNorm;      ///< ||A^T r - damp^2 x|| from the recurrence
    double xNorm;        ///< ||x||
};

class SparseView;

/// An m x n sparse matrix of doubles in compressed-column form.
///
/// A plain value type: it owns its three arrays, copies them deeply and
/// grows them on demand.  Invariants: col_start[0] = 0, col_start is
/// non-decreasing, col_start[n] = nnz <= capacity, and the rows of each
/// column are non-decreasing; a row may repeat within a column (a duplicate
/// entry, see the file description) and a stored entry may hold 0.0.  A
/// released matrix (all seven fields zero, see release()) may only be
/// destroyed, assigned to or copied; every other member needs the arrays.
///
/// Usage (from examples/sparse_solvers.cpp; which solver when: recipes.md):
/// \snippet sparse_solvers.cpp sparse-usage
class VEXO_API SparseMatrix {
public:
    /// Rows.
    int m;
    /// Columns.
    int n;
    /// Slots allocated in values and row_index.
    int capacity;
    /// Stored entries, col_start[n]; slots from nnz on hold no entries.
    int nnz;
    /// Value of each stored entry (capacity slots).
    double* values;
    /// Row of each stored entry, parallel to values (capacity slots).
    int* row_index;
    /// n + 1 column starts: column j's entries occupy positions col_start[j]
    /// to col_start[j+1] - 1.
    int* col_start;

    /// m x n without entries, room for max(capacity, 1); the slots and the
    /// column starts are zero.  m and n are not checked: the caller's
    /// contract.
    SparseMatrix(int m, int n, int capacity);
    /// Entries of M that compare unequal to 0.0 (NaN kept, -0.0 dropped),
    /// column by column, rows ascending; nnz = their count, capacity
    /// max(nnz, 1).  Two passes over M, no entry moved.
    explicit SparseMatrix(Matrix const& M);
    /// One (row, value) list per column, n = columns.size(); each list is
    /// sorted in place by (row, value), so the caller's lists come back
    /// reordered, and copied in that order.  Pairs of one row stay separate
    /// entries (duplicates).  capacity = max(total pairs, 1).  Rows are
    /// checked against m only in a library built without NDEBUG
    /// (VEXO_ASSERT_INDEX, which aborts).
    SparseMatrix(int m, std::vector<std::vector<std::pair<int, double> > >& columns);
    /// m x n from the nz triplets (Ti[k], Tj[k], Tx[k]), k = 0 to nz - 1, in
    /// any order: rows ascend within each column, and triplets of one position are
    /// summed in the order given (x1 + x2 + ...), leaving one entry; explicit
    /// zeros are kept.  capacity = max(nz, 1).  O(nz + m + n) time, by two
    /// counting passes: the compression of a triplet list by counting sort,
    /// first by row and then, in that order, into the columns (Gustavson's
    /// permuted transposition, 1978), which leaves each column's rows
    /// ascending and a position's triplets adjacent in their given order.
    /// Triplets in row order skip the first pass, and triplets in column
    /// order with rows ascending are copied; from 2^20 unordered triplets,
    /// where the columns are short (at most 16 moves per triplet), they go
    /// into their columns directly and each column is sorted by a stable
    /// insertion: all with the same result.  The
    /// thread keeps the row buckets (up to 16 MiB) for its next call.  A
    /// negative m, n or nz throws std::invalid_argument; a triplet outside m
    /// x n throws std::out_of_range naming it ("triplet 4 (row 7, column 0)
    /// is outside the 3x2 matrix"); nothing is left allocated either way.
    SparseMatrix(int m, int n, int nz, const int* Ti, const int* Tj, const double* Tx);
    /// Deep copy with the source's capacity; a released source gives a
    /// released copy.
    SparseMatrix(SparseMatrix const& s);
    /// Frees the arrays, as release() does.
    ~SparseMatrix();
    /// Deep copy with the source's capacity; assigning an object to itself
    /// changes nothing.  The old arrays are freed first: should the new ones
    /// fail to allocate (std::bad_alloc), the target is left released.
    void operator=(SparseMatrix const& s);

    /// Room for c entries (never shrinks): new values and row_index arrays of
    /// exactly c slots, the old slots copied (zero-filled when there were no
    /// arrays), col_start allocated (n + 1 zeros) when missing; nnz and the
    /// entries are unchanged.  A failed allocation throws std::bad_alloc
    /// and leaves the matrix as it was.
    void ensure(int c);
    /// Frees the arrays; all seven fields become zero (a 0 x 0 matrix without
    /// storage).
    void release();

    /// New entry (row, col) = value, after the column's entries whose row is
    /// <= row; duplicates are kept.  A full matrix grows to
    /// max(nnz + 8, trunc(1.2 nnz)) slots.  References returned here and by
    /// get() stay valid until the next insertion.  value may refer into
    /// values (it is copied before any growth).  Cost: the entries stored
    /// after the new one move up a slot and the later column starts are
    /// incremented; appending column by column, rows ascending, moves
    /// nothing.  row and col are checked only in a library built without
    /// NDEBUG (VEXO_ASSERT_INDEX, which aborts).
    double& insert_no_check(int row, int col, double const& value);
    /// First entry (row, col); a 0.0 entry is inserted when there is none, so
    /// reading through get() adds entries.  Index checks as in
    /// insert_no_check.
    double& get(int row, int col);
    /// 1 when column col holds an entry of that row, else 0; never inserts.
    /// Scans the whole column.  col is checked only without NDEBUG.
    int have(int row, int col) const;

    /// Whether some column stores one row twice.  O(nnz + n).
    bool hasDuplicates() const;
    /// A SparseView of this matrix's arrays, in O(1): not checked, as the
    /// matrix keeps its invariants, and duplicates allowed (the view's
    /// members then add them up as this matrix's do).  It is valid while
    /// the arrays are: until the matrix grows, is assigned to or destroyed.
    SparseView view() const;
    /// Each run of entries of one position becomes one entry, their sum in
    /// storage order; later entries move down, nnz shrinks, capacity stays.
    /// O(nnz + n).
    void sumDuplicates();

    /// @name Sparse algebra
    /// The transpose, the sparse product, the sum and the difference give
    /// rows ascending within each column and no duplicates (those of the
    /// operands are added up), and keep the entries that cancel to 0.0.
    /// Operands of unacceptable shapes throw std::invalid_argument giving
    /// both shapes.
    ///@{

    /// A^T (n x m).  A position's duplicates are summed in storage order.
    /// capacity max(nnz(A), 1), which exceeds the result's nnz when A holds
    /// duplicates.  O(nnz + m + n), by counting sort (Gustavson's permuted
    /// transposition).
    SparseMatrix transpose() const;
    /// A B (m x B.n) by Gustavson's method: C(i,j) = A(i,k1) B(k1,j) +
    /// A(i,k2) B(k2,j) + ..., over the entries k1, k2, ... of column j of B
    /// in storage order, the first product not added to 0.0.  Needs n ==
    /// B.m, else std::invalid_argument ("SparseMatrix product: A is 2x3, B
    /// is 2x2").  capacity max(nnz, 1).  Time O(m + n + flops), with a sort
    /// of each result column that reaches at most m/8 rows (a longer one is
    /// read off in row order); O(m + nnz(C)) workspace.
    SparseMatrix operator*(SparseMatrix const& B) const;
    /// The normal matrix A^T A (n x n), as transpose() * A.
    SparseMatrix normalMatrix() const;
    /// The n x n identity, n entries (capacity max(n, 1)).  A negative n
    /// throws std::invalid_argument.
    static SparseMatrix eye(int n);
    /// The diagonal matrix of the values of d (any shape: its m*n values in
    /// storage order), every one stored, zeros included, so that the pattern
    /// does not depend on the values.
    static SparseMatrix diagonal(Matrix const& d);
    /// A + B, of one shape (else std::invalid_argument, "SparseMatrix sum: A
    /// is 2x2, B is 3x2"): where both store a position, a + b of their
    /// summed entries; where one does, its summed value.  capacity
    /// max(nnz(A) + nnz(B), 1).  O(nnz(A) + nnz(B) + n).
    SparseMatrix operator+(SparseMatrix const& B) const;
    /// A - B, as operator+ ("SparseMatrix difference: ..."): a - b where both
    /// store a position, a or -b where one does.
    SparseMatrix operator-(SparseMatrix const& B) const;
    /// s A, element by element: a copy (the source's capacity) with every
    /// stored value times s; duplicates stay, scaled one by one, and so does
    /// the pattern (s = 0 leaves zeros stored, NaN where a value is not
    /// finite).
    SparseMatrix operator*(double s) const;
    /// A = s A in place, as operator*(double).
    void operator*=(double s);
    ///@}

    /// @name Products and printing
    /// Duplicate entries add up in the products.  The sizes of the raw
    /// arrays are not checked (the caller's contract); matprod and
    /// lsqr_vec_prod_add make one pass over the entries and allocate nothing.
    ///@{

    /// mode 0: y = A x, x holding n values and y m (y is zeroed first);
    /// otherwise y = A^T x, x holding m values, exactly n values of y
    /// written.  Terms are added column by column in storage order (for
    /// A^T x, each y[j] from 0.0).
    void matprod(int mode, double* x, double* y) const;
    /// mode 0: y += A x; otherwise x += A^T y, each column summed from 0.0
    /// before it is added to x[j].  x holds n values, y holds m.  The
    /// product convention of LSQR (see lsqr_vec_prod).
    void lsqr_vec_prod_add(long mode, double* x, double* y) const;
    /// Dense product A B, a new m x B.n Matrix: C(i, c) receives the terms
    /// A(i, j) B(j, c) column of A by column of A, in storage order, from
    /// 0.0.  n != B.m throws the C string (a const char*, not
    /// Matrix::size_mismatch) "invalid dimensions for matrix multiplication."
    /// before anything is allocated.  O(nnz B.n).
    Matrix operator*(Matrix const& B) const;
    /// Writes A to standard output as a dense literal: "%s=[" with name and a
    /// newline, one "%f " per element and a newline per row, then "];" and a
    /// newline.  Shows the first entry of a duplicated position, 0.0 where
    /// none is stored.  Output asked for: always standard output, whatever
    /// setDiagnostics says.  Scans a column per element, O(m nnz + m n): for
    /// small matrices.
    void printMatlab(const char* name) const;
    ///@}

    /// @name Solvers
    /// The solvers read the first m (umfsolve: n) stored values of b, in
    /// storage order, and throw precondition_error(..., "sparsematrix")
    /// before writing or allocating anything when b holds fewer (linLeastSq
    /// with CgOptions, which wants b m x 1: std::invalid_argument).  Duplicate
    /// entries count as their sum; CXSparse and UMFPACK get a summed copy
    /// only when a column holds duplicates.
    ///
    /// lsqr, linLeastSqQr, SparseQR::solve, umfsolve and svd give NaN (an n x 1
    /// NaN column, sigma NaN) when a stored value of A or a value of b they
    /// read is NaN or infinite, without calling their solver library.  The
    /// iterative linLeastSq and gaussSeidel do not check: NaN propagates and,
    /// failing every stopping test, runs them to their iteration limit.
    /// None of them reports non-convergence unless it says so.
    ///@{

    /// x (n x 1) minimising ||A x - b||_2 by LSQR (Paige and Saunders 1982;
    /// clsqr1) with fixed settings: no damping, atol = btol = 1e-9, condition
    /// limit 1e5, at most 4(m+n)+200 iterations, no log.  The two trailing
    /// arguments are not read.  b must have m rows and hold at least m
    /// values; the first m stored values are the right-hand side; b is not
    /// changed.  Otherwise throws precondition_error, expression "m==b.m",
    /// function "lsqr", before allocating.  A b of zero, or orthogonal to
    /// the range of A, gives x = 0 at once.
    ///
    /// LSQR stops by the rules of section 6 of the paper, coded as in
    /// LsqrResult: 1 a small residual (compatible system), 2 a small A^T r
    /// (least squares), 3 the condition limit, each with the settings above;
    /// 4 to 6 are codes 1 to 3 at machine precision (atol = btol = eps,
    /// limit 1/eps), which these settings never report, as codes 1 to 3
    /// hold whenever they do; 7 the iteration limit.  The limit 1e5 applies to LSQR's own
    /// condition estimate, which is Frobenius-based (||A||_F ||D||_F) and can
    /// exceed the true 2-norm condition number many times over: a moderately
    /// conditioned problem can stop early with code 3 and return a less
    /// accurate x.  Non-convergence and the termination code are not
    /// reported; lsqr(Matrix const&, LsqrOptions const&) const reports them.
    ///
    /// Cost per iteration: one product with A and one with A^T, O(nnz + m +
    /// n), the vector updates fused into the products' passes (same bits as
    /// the C solver's run).  When u (m values) is larger than the L2 cache,
    /// v (n values) fits in 2/5 of it and no column's rows step back to an
    /// earlier block of 4096, the passes run on a copy of A grouped by those
    /// blocks (12 bytes per entry), same bits.  The vectors (m + 3n values)
    /// and that copy come from a block the calling thread keeps for its next
    /// run, up to 16 MiB: beyond that the copy is not made, and vectors that
    /// alone exceed it are allocated for the run (as they are for a run
    /// started from another run's callback).  A start and a callback keep
    /// these passes; with a log the C solver runs, on records over one block
    /// allocated for the call (m + 5n values).  Should an allocation fail, std::bad_alloc
    /// is thrown and nothing is left allocated; the process goes on (the C
    /// interface's alloc_* functions still end it).
    Matrix lsqr(Matrix& b, double unused_tol = 0.0, int unused_iters = 0);
    /// LSQR with chosen settings and the full report: x minimising ||(A x -
    /// b; damp x)||_2 from options.x0, with the stop code, the norm and
    /// condition estimates and, on request, the standard errors.  The member
    /// above is this one with its fixed settings, and gives the same bits.
    /// b must have m rows and hold at least m values (else
    /// precondition_error "m==b.m", as above); a non-empty x0 that is not n
    /// x 1 throws std::invalid_argument ("lsqr: x0 is 2x2, not 3x1"), as do
    /// invalid settings (see LsqrOptions).  Allocation failure throws
    /// std::bad_alloc, as above.  A NaN or infinity in
    /// A, b or x0 makes no iteration: x, the estimates (and standard errors)
    /// are NaN, with istop 7, as such a run could end only at its limit.  An
    /// exception thrown by options.callback ends the run and propagates
    /// after the solver's records are freed.
    LsqrResult lsqr(Matrix const& b, LsqrOptions const& options) const;

    /// A CSSparseQR of this matrix, owned by the caller (delete through the
    /// base).  Its failures are those of the CSSparseQR constructor.  The
    /// factorisation costs what linLeastSqQr's does, once; each later solve
    /// is cheap.
    SparseQR* getSparseQR() const;
    /// A MultifrontalQR of this matrix (<vexo/sparsefactor.h>, SuiteSparseQR),
    /// owned by the caller (delete through the base): the same solve()
    /// contract as getSparseQR's object, many times faster beyond small
    /// problems.  Its failures are those of the MultifrontalQR constructor.
    SparseQR* getMultifrontalQR() const;
    /// x (n x 1) minimising ||A x - b||_2 (minimum norm when m < n) by
    /// cs_di_qrsol (order 3), factoring A anew on every call; the trailing
    /// arguments are not read.  b holding fewer than m values throws
    /// precondition_error, expression "b.m*b.n>=m", function
    /// "linLeastSqQr".  CXSparse failing to allocate (nothing else makes it
    /// fail on this matrix's header) throws std::bad_alloc.  No rank test: a rank-deficient A gives
    /// huge values, infinities or NaN.
    Matrix linLeastSqQr(Matrix& b, double unused_tol, int unused_iters);
    /// x (n x 1) minimising ||A x - b||_2 by Fletcher-Reeves CG on A^T A x =
    /// A^T b from x = 0.
    ///
    /// A^T A is never formed: the gradient 2 A^T (A x - b) is recomputed
    /// every step, the line search is exact, with the step
    /// alpha = (A d)^T (b - A x) / max((A d)^T (A d), 1e-14), and steepest
    /// descent restarts the directions whenever the previous gradient's
    /// squared norm is below 1e-8.  Stops
    /// once a step alpha ||d|| is shorter than tol (signed: a negative alpha
    /// stops too), or after maxIterations steps (none when it is <= 0).
    /// Each step costs two products with A and one with A^T.
    ///
    /// Writes the line "this doesnt work as well as I had initially thought"
    /// (routed by setDiagnostics) before iterating.  b needs at least m rows
    /// (else precondition_error "b.m>=m", function "linLeastSq") and m
    /// values ("b.m*b.n>=m"); rows past m are ignored; a b of several
    /// columns throws Matrix::size_mismatch in the first iteration, after
    /// the line.
    Matrix linLeastSq(Matrix& b, double tol, int maxIterations);
    /// The same iteration with chosen settings, reporting the steps taken and
    /// the final residual; writes nothing.  b must be m x 1 (else
    /// std::invalid_argument, "linLeastSq: b is 2x3, not 3x1").  Same x as
    /// the member above for the same tolerance and limit.
    CgResult linLeastSq(Matrix const& b, CgOptions const& options) const;
    /// Least squares min ||A x - b||^2 + damp^2 ||x||^2 by preconditioned
    /// conjugate gradients on the normal equations (CGNR with a Jacobi or
    /// block-Jacobi preconditioner; see PcgOptions and PcgResult).  Each
    /// iteration makes one pass over A for A p and one for A^T (A p), with
    /// the vector updates fused into the second; nothing is allocated per
    /// iteration.  Duplicates add up (a summed copy of A is made when some
    /// column has them).  b must be m x 1, a non-empty options.x0 n x 1, and
    /// blockSizes (for blockJacobi) positive sizes summing to n: otherwise
    /// std::invalid_argument naming the shapes.  A block whose Gram matrix is
    /// not positive definite (a zero or dependent column) is preconditioned
    /// by its diagonal instead, a zero diagonal by 1.  Single-threaded: the
    /// same bits on every run.
    PcgResult linLeastSqPcg(Matrix const& b, PcgOptions const& options) const;
    /// A^T b (n x 1) for b m x 1 (the first m stored values of any b with at
    /// least m; fewer throw std::invalid_argument); matprod(1, ...) without
    /// raw pointers, the same bits.
    Matrix transposeTimes(Matrix const& b) const;
    /// Gauss-Seidel sweeps from x = 0 on the square A x = b; stops once a
    /// sweep moves x by less than tol (2-norm of the change, tested after
    /// complete sweeps), or after maxIterations sweeps (none when it is <=
    /// 0).  Converges for a strictly diagonally dominant or symmetric positive
    /// definite A.  A row's diagonal is the sum of its stored diagonal
    /// entries; a row without one divides by 1e-5, a zero diagonal is
    /// divided by unchecked (infinities, NaN).  Each call builds a row-wise
    /// copy of the index, O(nnz + m) time and memory, then each sweep visits
    /// every entry once.
    ///
    /// Writes "tot is %d/%d" with the entries indexed and nnz (equal for a
    /// well-formed matrix) and a newline, routed by setDiagnostics.  A
    /// non-square A throws precondition_error, expression "m==n", function
    /// "gaussSeidel", before writing anything; b holding fewer than m values
    /// "b.m*b.n>=m".
    Matrix gaussSeidel(Matrix& b, double tol, int maxIterations);
    /// x = A^-1 b (n x 1) by UMFPACK's sparse LU with its default controls,
    /// analysed and factored anew on every call; A is not modified.  A
    /// non-square A throws precondition_error, expression "A.m==A.n",
    /// function "umfsolve", b holding fewer than n values "b.m*b.n>=A.n",
    /// before any UMFPACK call.  UMFPACK out of memory
    /// (UMFPACK_ERROR_out_of_memory) throws std::bad_alloc, any other
    /// UMFPACK error std::runtime_error naming the call and the status ("umfsolve: umfpack_di_symbolic
    /// returned UMFPACK_ERROR_n_nonpositive (-6)", which is what a 0 x 0 A
    /// gives); a singular A, only a warning to UMFPACK, gives infinities or
    /// NaN.
    static Matrix umfsolve(SparseMatrix& A, Matrix& b);
    /// umfsolve for a const or temporary A and b: the same steps, results and
    /// failures.
    static Matrix umfsolve(SparseMatrix const& A, Matrix const& b);
    /// The largest (smallest != 0: the smallest) singular value into sigma,
    /// and its unit right singular vector (n x 1, sign arbitrary), by ARPACK
    /// on A^T A (on 1.1 sigma_max^2 I - A^T A, whose largest eigenvalue is
    /// 1.1 sigma_max^2 - sigma_min^2).  ARPACK's implicitly restarted
    /// Lanczos (dsaupd, dseupd) seeks the largest algebraic eigenvalue with
    /// at most 4 basis vectors, tolerance 1e-12 and at most 2000 restarts;
    /// each step costs one product with A and one with A^T.  The smallest
    /// value first finds sigma_max by a call for the largest, so it costs
    /// two runs, and its sigma^2 is a difference from 1.1 sigma_max^2: a
    /// sigma_min far below sigma_max keeps few correct digits.  ARPACK draws
    /// its starting vector from its own generator, whose state carries over
    /// between calls in the process: repeated calls agree to the tolerance,
    /// not to the bit, and the vector's sign may differ.
    ///
    /// Lines written, each with a newline and all routed by setDiagnostics:
    /// "biggest is %f" with sigma_max (smallest only); "its nan" for each NaN
    /// element of a shifted product; "unhandled ido %d" for an unexpected
    /// request code; "info is %d,ido is %d" when the iteration ends with
    /// ARPACK's error code; "ierr is %d" when the extraction does; then
    /// "deleted select", once per call (twice for the smallest).  Solver failures are only reported by these
    /// lines: sigma and the vector are what the extraction left, NaN where
    /// it wrote nothing.  A matrix without columns gives sigma NaN and a 0 x
    /// 1 vector, without a line; a 1-column one is solved directly.
    ///
    /// The eigen-solver keeps process-wide state, so its runs are serialised
    /// by one process-wide lock, the only lock in the library: calls on
    /// independent matrices from several threads are safe, but their solver
    /// runs take turns (products included).  Other code of the process that
    /// calls ARPACK directly is not covered by that lock.
    Matrix svd(double& sigma, int smallest);
    ///@}
};

/// A non-owning m x n compressed-column view of three arrays the caller
/// keeps: the column starts, the rows and the values of a CSC matrix held by
/// another library (a scipy.sparse matrix, an array of the caller's) or by a
/// SparseMatrix (SparseMatrix::view()).  It holds the sizes and the three
/// pointers and nothing else; copying it copies them.
///
/// The constructor validates the arrays once; the members then trust them
/// and read them without copying.  Each member gives the same bits as the
/// SparseMatrix member of the same name on the same arrays (they run the
/// same code), with the same preconditions, errors and NaN rules.  The
/// arrays must stay alive and unchanged while a member runs; several threads
/// may use one view at once, as it is never written.
///
/// Usage:
/// \code
/// vexo::SparseView A(m, n, indptr, indices, data);  // throws on bad arrays
/// vexo::LsqrResult r = A.lsqr(b, vexo::LsqrOptions());
/// \endcode
class VEXO_API SparseView {
public:
    /// The m x n view of col_start (n + 1 values), row_index and values
    /// (col_start[n] each; either may be null when that is 0).  Checks, in
    /// O(nnz + n): m and n >= 0, col_start not null, col_start[0] = 0 and
    /// non-decreasing, the rows of each column strictly ascending (sorted, no
    /// duplicates), else std::invalid_argument naming the fault ("SparseView:
    /// column 2 stores row 5 twice"); a row outside [0, m) throws
    /// std::out_of_range naming it ("SparseView: entry 4 (row 7, column 1) is
    /// outside the 3x2 matrix").
    SparseView(int m, int n, const int* col_start, const int* row_index, const double* values);

    /// Rows.
    int rows() const { return m_; }
    /// Columns.
    int cols() const { return n_; }
    /// Stored entries, colStart()[cols()].
    int nnz() const { return col_start_[n_]; }
    /// The n + 1 column starts.
    const int* colStart() const { return col_start_; }
    /// The row of each entry.
    const int* rowIndex() const { return row_index_; }
    /// The value of each entry.
    const double* values() const { return values_; }

    /// SparseMatrix::matprod: mode 0 y = A x (m values), otherwise y = A^T x
    /// (n values).
    void matprod(int mode, const double* x, double* y) const;
    /// SparseMatrix::lsqr_vec_prod_add: mode 0 y += A x, otherwise x += A^T y.
    void lsqr_vec_prod_add(long mode, double* x, double* y) const;
    /// SparseMatrix::operator*(Matrix const&): the dense product A B (the
    /// C string "invalid dimensions for matrix multiplication." when n !=
    /// B.m).
    Matrix operator*(Matrix const& B) const;
    /// SparseMatrix::transposeTimes: A^T b (n x 1).
    Matrix transposeTimes(Matrix const& b) const;
    /// SparseMatrix::lsqr(Matrix&, double, int): LSQR with its fixed settings.
    Matrix lsqr(Matrix const& b) const;
    /// SparseMatrix::lsqr(Matrix const&, LsqrOptions const&) const.
    LsqrResult lsqr(Matrix const& b, LsqrOptions const& options) const;
    /// SparseMatrix::linLeastSq(Matrix const&, CgOptions const&) const.
    CgResult linLeastSq(Matrix const& b, CgOptions const& options) const;
    /// SparseMatrix::linLeastSqPcg.
    PcgResult linLeastSqPcg(Matrix const& b, PcgOptions const& options) const;
    /// SparseMatrix::umfsolve(SparseMatrix const&, Matrix const&): x = A^-1 b
    /// by UMFPACK.
    static Matrix umfsolve(SparseView const& A, Matrix const& b);

private:
    friend class SparseMatrix;
    struct Trusted {};
    // SparseMatrix::view(): arrays the matrix vouches for, not checked.
    SparseView(Trusted, int m, int n, const int* col_start, const int* row_index, const double* values)
        : m_(m), n_(n), col_start_(col_start), row_index_(row_index), values_(values) {}

    int m_;
    int n_;
    const int* col_start_;
    const int* row_index_;
    const double* values_;
};

/// LSQR product callback with a SparseMatrix as context: forwards mode and
/// the element arrays of x and y to
/// `static_cast<SparseMatrix*>(context)->lsqr_vec_prod_add(mode, x->data, y->data)`,
/// so that mode 0 performs y += A x and mode 1 x += A^T y (x of n
/// values, y of m; not checked).  For clsqr1's LSQR_FNC::vec_prod.
VEXO_API void lsqr_vec_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context);

}  // namespace vexo

#endif
