// Compressed-column sparse matrix of doubles and its solvers.
//
// Storage: the entries of column j are values[k], row_index[k] for
// col_start[j] <= k < col_start[j+1], rows non-decreasing within a column.
// This is the input form of CXSparse and UMFPACK, handed over unconverted.
// Duplicate (row, column) entries are allowed (insert_no_check and the
// column-list constructor make them on request).  Who sees what:
//  - the products (matprod, lsqr_vec_prod_add, operator*), the solvers (lsqr,
//    linLeastSq, gaussSeidel's off-diagonal terms, svd) and the sparse
//    algebra below add them up; linLeastSqQr, getSparseQR and umfsolve hand
//    CXSparse and UMFPACK a copy with each run summed in storage order;
//  - get, have and printMatlab see only the first entry of a position;
//  - sumDuplicates() folds them in place, after which every operation agrees.
// Row and column indices are not checked against m and n, except by the
// triplet constructor and, in a library built without NDEBUG, by
// insert_no_check, get and the column-list constructor.
//
// Preconditions of the solvers throw vexo::precondition_error.
//
// Threads: independent SparseMatrix objects, and the solvers on them, may be
// used from any number of threads at once; one object, and one SparseQR,
// from one thread at a time (a SparseQR reuses its workspace).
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

// A reusable sparse QR factorisation; delete through this base.
class VEXO_API SparseQR {
public:
    virtual ~SparseQR();
    // x minimising ||A x - b|| (the minimum-norm one when A.m < A.n); the
    // first A.m stored values of b are the right-hand side.  Not const: the
    // factorisation's workspace is reused, one thread at a time.
    virtual Matrix solve(Matrix const& b) = 0;

protected:
    SparseQR() = default;
};

// CXSparse QR of A (order 3), or of A^T when A.m < A.n.  A's arrays are not
// read after construction.  A failed analysis or factorisation throws
// std::runtime_error, with nothing left allocated.  solve() throws
// precondition_error("b.m*b.n>=matrix.m", "solve", "sparsematrix") for a
// short b.
class VEXO_API CSSparseQR : public SparseQR {
public:
    explicit CSSparseQR(cs_di_sparse const& A);
    ~CSSparseQR() override;
    Matrix solve(Matrix const& b) override;

    cs_di_sparse matrix;
    cs_din* numeric;
    cs_dis* symbolic;
    double* work;
};

// LSQR's state after one iteration, as SparseMatrix::lsqr's callback sees it.
struct LsqrProgress {
    long iteration;  // 1, 2, ...
    int istop;       // the code this iteration's tests met (see LsqrResult), 0 while the run goes on
    double rNorm;    // ||r||, r = b - A x (stacked on damp x when damped)
    double atrNorm;  // ||A^T r||
    double aNorm;    // Frobenius-norm estimate of A (stacked on damp I)
    double aCond;    // condition estimate
    double xNorm;    // ||x - x0||
};

// Settings of SparseMatrix::lsqr(b, options).  The defaults are SciPy's
// (scipy.sparse.linalg.lsqr): atol = btol = 1e-6, conlim = 1e8, at most 2n
// iterations, no damping, x0 = 0.
struct LsqrOptions {
    double atol = 1e-6;   // relative accuracy of A: stops when ||A^T r|| <= atol ||A|| ||r||
    double btol = 1e-6;   // relative accuracy of b: with atol, when ||r|| <= btol ||b|| + atol ||A|| ||x||
    double conlim = 1e8;  // stops when cond(A) exceeds it; <= 0: no limit but machine precision
    long iterationLimit = 0;  // at most this many iterations (at least one is made); <= 0: 2n
    double damp = 0.0;        // minimises ||(A x - b; damp x)||
    Matrix x0;                // starting x, n x 1 (n values); empty: zero
    bool standardErrors = false;
    std::FILE* log = nullptr;  // the solver's banner, one line per iteration and its report
    // Called after every iteration (not when the run stops before the
    // first); returning false ends a run that would go on, with istop 8 and
    // the x of that iteration.  An exception it throws ends the run and
    // leaves lsqr.
    std::function<bool(LsqrProgress const&)> callback;
};

// What SparseMatrix::lsqr(b, options) found.  istop, with reason its text:
// 0 x = x0 solves the problem (b - A x0 = 0 or orthogonal to A's range), no
// iteration made; 1 ||r|| small enough given atol and btol (a compatible
// system); 2 ||A^T r|| small enough given atol (least squares); 3 cond(A)
// exceeded conlim; 4, 5 as 1, 2 with machine precision for the
// tolerances; 6 cond(A) beyond machine precision; 7 the iteration limit;
// 8 the callback stopped the run.
struct LsqrResult {
    Matrix x;  // n x 1
    int istop;
    const char* reason;
    long iterations;
    double aNorm;
    double aCond;
    double rNorm;
    double atrNorm;
    double xNorm;
    Matrix standardErrors;  // n x 1 when asked for, else empty
};

// Settings of SparseMatrix::linLeastSq(b, options).
struct CgOptions {
    double tolerance = 1e-10;  // stops once a step is shorter than this
    int iterationLimit = 0;    // <= 0: 2n
};

struct CgResult {
    Matrix x;         // n x 1
    int iterations;   // steps taken
    double residual;  // ||A x - b||
};

class VEXO_API SparseMatrix {
public:
    int m;
    int n;
    int capacity;
    int nnz;
    double* values;
    int* row_index;
    int* col_start;

    // m x n without entries, room for max(capacity, 1).
    SparseMatrix(int m, int n, int capacity);
    // Entries of M that compare unequal to 0.0 (NaN kept, -0.0 dropped).
    explicit SparseMatrix(Matrix const& M);
    // One (row, value) list per column; each list is sorted in place.
    SparseMatrix(int m, std::vector<std::vector<std::pair<int, double> > >& columns);
    // m x n from the nz triplets (Ti[k], Tj[k], Tx[k]), k = 0 .. nz-1, in any
    // order: rows ascend within each column, and triplets of one position are
    // summed in the order given (x1 + x2 + ...), leaving one entry; explicit
    // zeros are kept.  capacity = max(nz, 1).  O(nz + m + n) time, by two
    // counting passes.  A negative m, n or nz throws std::invalid_argument; a
    // triplet outside m x n throws std::out_of_range naming it ("triplet 4
    // (row 7, column 0) is outside the 3x2 matrix"); nothing is left
    // allocated either way.
    SparseMatrix(int m, int n, int nz, const int* Ti, const int* Tj, const double* Tx);
    // Deep copies with the source's capacity; a released source gives a
    // released copy.
    SparseMatrix(SparseMatrix const& s);
    ~SparseMatrix();
    void operator=(SparseMatrix const& s);

    // Room for c entries (never shrinks).
    void ensure(int c);
    // Frees the arrays; all seven fields become zero.
    void release();

    // New entry (row, col) = value, after the column's entries whose row is
    // <= row; duplicates are kept.  A full matrix grows to
    // max(nnz + 8, trunc(1.2 nnz)) slots.  References returned here and by
    // get() stay valid until the next insertion.
    double& insert_no_check(int row, int col, double const& value);
    // First entry (row, col); a 0.0 entry is inserted when there is none.
    double& get(int row, int col);
    // 1 when column col holds an entry of that row, else 0; never inserts.
    int have(int row, int col) const;

    // Duplicates.  hasDuplicates: whether some column stores one row twice.
    // sumDuplicates: each run of entries of one position becomes one entry,
    // their sum in storage order; later entries move down, nnz shrinks,
    // capacity stays.  Both O(nnz + n).
    bool hasDuplicates() const;
    void sumDuplicates();

    // Sparse algebra.  Every result has rows ascending within each column and
    // no duplicates (those of the operands are added up), keeps the entries
    // that cancel to 0.0, and has capacity max(nnz, 1).  Operands of
    // unacceptable shapes throw std::invalid_argument giving both shapes.
    //
    // A^T.  A position's duplicates are summed in storage order.  O(nnz + m + n).
    SparseMatrix transpose() const;
    // A B by Gustavson's method: C(i,j) = A(i,k1) B(k1,j) + A(i,k2) B(k2,j)
    // + ..., over the entries k1, k2, ... of column j of B in storage order,
    // the first product not added to 0.0.  Needs n == B.m.  Time O(m + n +
    // flops), with a sort of each result column.
    SparseMatrix operator*(SparseMatrix const& B) const;
    // The normal matrix A^T A, as transpose() * A.
    SparseMatrix normalMatrix() const;
    // A + B and A - B, of one shape: where both store a position, a + b (a -
    // b) of their summed entries; where one does, its value (-b).  O(nnz(A) +
    // nnz(B) + n).
    SparseMatrix operator+(SparseMatrix const& B) const;
    SparseMatrix operator-(SparseMatrix const& B) const;
    // s A, element by element (duplicates stay, scaled one by one).
    SparseMatrix operator*(double s) const;
    void operator*=(double s);

    // mode 0: y = A x; otherwise y = A^T x (exactly n values written).
    // Terms are added column by column in storage order.
    void matprod(int mode, double* x, double* y) const;
    // mode 0: y += A x; otherwise x += A^T y, each column summed from 0.0
    // before it is added to x[j].  x holds n values, y holds m.
    void lsqr_vec_prod_add(long mode, double* x, double* y) const;
    // Dense product; throws the C string "invalid dimensions for matrix multiplication."
    Matrix operator*(Matrix const& B) const;
    // "name=[", one "%f " per element and a newline per row, then "];".
    // Shows the first entry of a duplicated position.
    void printMatlab(const char* name) const;

    // x minimising ||A x - b|| by LSQR (clsqr1) with fixed settings: no
    // damping, atol = btol = 1e-9, condition limit 1e5, at most 4(m+n)+200
    // iterations, no log.  The two trailing arguments are not read.  b must
    // have m rows and hold at least m values; the first m stored values are
    // the right-hand side.  Otherwise throws
    // precondition_error("m==b.m", "lsqr", "sparsematrix") before allocating.
    //
    // The limit 1e5 applies to LSQR's own condition estimate, which is
    // Frobenius-based (||A||_F ||D||_F) and can exceed the true 2-norm
    // condition number many times over: a moderately conditioned problem can
    // stop early with code 3 and return a less accurate x.  Non-convergence
    // and the termination code are not reported.
    Matrix lsqr(Matrix& b, double unused_tol = 0.0, int unused_iters = 0);
    // LSQR with chosen settings and the full report; the member above is
    // this one with its fixed settings, and gives the same bits.  b must
    // have m rows and hold at least m values (else precondition_error
    // "m==b.m", as above); a non-empty x0 that is not n x 1 throws
    // std::invalid_argument.  Allocation failure ends the process, as above.
    // A NaN or infinity in A, b or x0 makes no iteration: x, the estimates
    // (and standard errors) are NaN, with istop 7, as such a run could end
    // only at its limit.
    LsqrResult lsqr(Matrix const& b, LsqrOptions const& options) const;

    // The solvers below read the first m (umfsolve: n) stored values of b and
    // throw precondition_error(..., "sparsematrix") before writing or
    // allocating anything when b holds fewer.  Duplicate entries count as
    // their sum; CXSparse and UMFPACK get a summed copy only when a column
    // holds duplicates.
    //
    // lsqr, linLeastSqQr, SparseQR::solve, umfsolve and svd give NaN (an n x 1
    // NaN column, sigma NaN) when a stored value of A or a value of b they
    // read is NaN or infinite, without calling their solver library.

    // A CSSparseQR of this matrix, owned by the caller (delete through the base).
    SparseQR* getSparseQR() const;
    // x minimising ||A x - b|| (minimum norm when m < n) by cs_di_qrsol; the
    // trailing arguments are not read.  Throws std::runtime_error when
    // CXSparse fails.
    Matrix linLeastSqQr(Matrix& b, double unused_tol, int unused_iters);
    // x minimising ||A x - b|| by Fletcher-Reeves CG on A^T A x = A^T b from
    // x = 0; stops once a step is shorter than tol.  Writes one line to
    // standard output.  b needs at least m rows; rows past m are ignored; a b
    // of several columns throws Matrix::size_mismatch in the first iteration.
    Matrix linLeastSq(Matrix& b, double tol, int maxIterations);
    // The same iteration with chosen settings, reporting the steps taken and
    // the final residual; writes nothing.  b must be m x 1 (else
    // std::invalid_argument).  Same x as the member above for the same
    // tolerance and limit.
    CgResult linLeastSq(Matrix const& b, CgOptions const& options) const;
    // Gauss-Seidel sweeps from x = 0 on the square A x = b ("m==n"); stops
    // once a sweep moves x by less than tol.  A row without a stored diagonal
    // divides by 1e-5.  Writes "tot is <entries>/<nnz>" to standard output.
    Matrix gaussSeidel(Matrix& b, double tol, int maxIterations);
    // x = A \ b by UMFPACK's LU ("A.m==A.n").  An UMFPACK error throws
    // std::runtime_error naming the status; a singular A gives infinities/NaN.
    static Matrix umfsolve(SparseMatrix& A, Matrix& b);
    // The largest (smallest != 0: the smallest) singular value into sigma,
    // and its unit right singular vector, by ARPACK on A^T A (on
    // 1.1 sigma_max^2 I - A^T A).  Solver failures are only reported on
    // standard output; a failed extraction gives NaN.  The eigen-solver keeps
    // process-wide state, so its runs are serialised by one process-wide
    // lock, the only lock in the library: calls on independent matrices from
    // several threads are safe, but their solver runs take turns.
    Matrix svd(double& sigma, int smallest);
};

// LSQR product callback with a SparseMatrix as context.
VEXO_API void lsqr_vec_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context);

}  // namespace vexo

#endif
