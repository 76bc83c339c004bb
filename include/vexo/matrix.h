// Dense m x n matrix of doubles.
//
// Conventions:
//  - Row-major: element (i, j) lives at data[i*n + j].
//  - A Matrix is a handle to a reference-counted block.  Copy construction and
//    assignment share the block (no element is copied); copy() makes an
//    independent one.  There is no copy-on-write: a write through any handle is
//    seen through every handle of the block.
//  - A default-constructed handle is empty (no block); Matrix(0, 0) owns a block
//    of zero elements.
//  - Indices are not checked in release builds (VEXO_ASSERT_INDEX checks them
//    when NDEBUG is not defined).
//  - Threads: independent matrices may be used from any number of threads at
//    once.  Handles that share a block (the reference count is a plain int)
//    must be copied, assigned, destroyed and written from one thread at a
//    time.  acount and gcount are plain ints that the library updates with
//    relaxed atomic operations, exact under concurrent use.
//  - Output parameters (Matrix&) are filled by assignment: the caller's handle
//    is re-pointed to a new block; other handles of its old block keep it.
//
// Where the members are defined: the rotation conversions (rod2matrix,
// matrix2rod, rot2xyz, rot2zxy, xyz2rot, zxy2rot) in src/quaternion.cpp,
// with the other rotation code; every other member in src/matrix.cpp.
#ifndef VEXO_MATRIX_H
#define VEXO_MATRIX_H

#include <exception>
#include <initializer_list>
#include <iosfwd>

#include <vexo/error.h>
#include <vexo/export.h>

namespace vexo {

class VEXO_API Matrix {
public:
    // Thrown by value for incompatible operands of +=, -=, -, dot and eigSym.
    class VEXO_API size_mismatch : public std::exception {
    public:
        size_mismatch();
        size_mismatch(Matrix const& a, Matrix const& b);
        ~size_mismatch() override;
        // Formats into a buffer of the calling thread: the text stays valid
        // until that thread's next what() of any size_mismatch.
        const char* what() const noexcept override;

        int ma, mb, na, nb;
        bool hasSizes;
    };

    int* refcount;
    int m;
    int n;
    double* data;

    // Live storage blocks and the handle balance.  Read them with relaxed
    // atomic loads while other threads make or release matrices.
    static int acount;
    static int gcount;

    Matrix();
    // Throws std::invalid_argument for a negative dimension or when m*n exceeds
    // int, before anything is allocated or counted.
    Matrix(int m, int n);
    Matrix(Matrix const& g);
    // Rows from nested lists, {{1, 2}, {3, 4}}; rows of unequal lengths throw
    // std::invalid_argument.
    Matrix(std::initializer_list<std::initializer_list<double>> rows);
    ~Matrix();

    // Releases this handle's share; the handle is left empty, so a later
    // destructor or assignment never releases the same reference again.
    void destroy();
    void operator=(Matrix const& g);

    VEXO_ACCESSOR double get(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < m && j >= 0 && j < n);
        return data[i * n + j];
    }
    VEXO_ACCESSOR double get(int k) const {
        VEXO_ASSERT_INDEX(k >= 0 && k < m * n);
        return data[k];
    }
    // Writable also through a const handle: constness does not cover the block.
    VEXO_ACCESSOR double& operator()(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < m && j >= 0 && j < n);
        return data[i * n + j];
    }
    VEXO_ACCESSOR double& operator[](int k) const {
        VEXO_ASSERT_INDEX(k >= 0 && k < m * n);
        return data[k];
    }

    void setAll(double v);
    Matrix copy() const;
    // Each element as "%f " to standard output, a newline after every row.
    void print() const;

    static Matrix zeros(int m, int n);
    static Matrix eye(int m, int n);
    static Matrix eye(int n);

    // Arithmetic.  Compound assignments write the shared block in place.
    void operator+=(Matrix const& b);
    void operator-=(Matrix const& b);
    void operator*=(double s);
    Matrix operator*(double s) const;
    // On n != b.m prints "invalid sizes for matrix multiplication" to standard
    // output and returns a 0x0 matrix.  Each element is summed from 0.0 with k
    // ascending and separate multiply and add: the same bits as the plain
    // i-j-k loop on every machine.
    Matrix operator*(Matrix const& b) const;
    Matrix operator-(Matrix const& b) const;
    double dot(Matrix& b);
    double dot(Matrix const& b) const;
    // Element-wise sum into a new matrix; throws size_mismatch like +=.
    Matrix operator+(Matrix const& b) const;
    Matrix operator-() const;
    Matrix transpose() const;
    Matrix submatrix(int r0, int c0, int rows, int cols) const;
    Matrix getColumn(int j) const;

    // Factorisations (LAPACK on transposed copies; this matrix is unchanged).
    // Non-finite input never reaches LAPACK: see error.h.
    //
    // svd: A = U * diag(S) * V^T for this m x n matrix A, with U m x m (left
    // singular vectors as columns), S min(m,n) x 1 (singular values,
    // descending) and V n x n (right singular vectors as columns: V itself,
    // not V^T).  diag(S) is the m x n matrix carrying S on its diagonal.
    // When dgesvd_ reports info != 0, writes "error in Lsvd (returned %d)\n"
    // to standard error; U, S and V are filled all the same.
    void svd(Matrix& U, Matrix& S, Matrix& V);
    // svd() by divide and conquer (dgesdd_): the same shapes and relation; the
    // message on info != 0 is "error in LsvdLarge (returned %d)\n".
    void svdLarge(Matrix& U, Matrix& S, Matrix& V);
    // Symmetric eigen-decomposition from the upper triangle (the strictly
    // lower one is not read): A * V(:,k) = E[k] * V(:,k), V m x m with the
    // eigenvectors as columns, E m x 1 ascending.  Throws size_mismatch (the
    // form without sizes) when m != n, the outputs untouched.  The int has
    // no effect.
    void eigSym(Matrix& V, Matrix& E, int unused);
    // A = Q * R with Q m x m orthogonal (in full, also when m > n) and R m x n,
    // zero below the diagonal and in every row from min(m,n) on.  Returns 1;
    // returns 0 when dgeqr2_ rejects an argument, after writing "argument %d
    // to dgeqr2 was bad\n" (its position) to standard output, Q and R untouched.
    int qr(Matrix& Q, Matrix& R);
    // The first-row Laplace expansion (memoised, the same bits) up to order 22,
    // LU with partial pivoting above; a 1x1 matrix gives its element, 0x0
    // gives 0.0.  Not square: writes "can you get det of non-square matrix"
    // and a newline to standard output and returns 0.0.
    double det() const;
    Matrix inverse() const;
    Matrix Linverse() const;

    // Linear least squares: min ||b - A x|| through dgelss_ (the minimum-norm
    // solution when A is rank deficient), and subject to C x = d through
    // dgglse_.  x is a new n x 1 matrix: with several columns in b, the
    // solution for its first column.  The arguments are not changed.  Shapes
    // LAPACK would reject throw std::invalid_argument: the first form needs b
    // with A.m rows; the second needs b with m rows, C p x n, d with p rows
    // (each with a column when it has rows) and p <= n <= m + p.  LAPACK's
    // status is not examined.
    static Matrix linLeastSq(Matrix& A, Matrix& b);
    static Matrix linLeastSq(Matrix& A, Matrix& b, Matrix& C, Matrix& d);

    // Levenberg-Marquardt through cminpack: minimises the sum of squares of
    // m residuals of n parameters, n = x.m * x.n and m = fvec.m * fvec.n (the
    // blocks in linear order, so a row and a column behave alike; size fvec
    // before the call).  x holds the start and receives the estimate, fvec the
    // residuals there; both are written in place, through every sharing handle.
    //
    // Overloads: lmder (analytic Jacobian, value arguments and the user
    // pointer p), lmder_ (analytic, reference arguments, no user pointer),
    // lmdif (forward differences with step control epsfcn, value arguments
    // and p), lmdif_ (forward differences, reference arguments).
    //
    // Callbacks: the flag is 1 to fill the m residuals at the n parameters, 2
    // (lmder forms) to fill the Jacobian without changing the residuals, 0 for
    // a print call (every nprint iterations, when nprint > 0).  The Jacobian is
    // column-major with leading dimension ldfjac = m: d fvec[i] / d x[j] goes
    // to fjac[i + j * ldfjac].  A negative return (value forms) or a negative
    // flag (reference forms) stops the iteration, and that value is returned.
    //
    // ftol: relative reduction of the sum of squares; xtol: relative change of
    // the parameters; gtol: orthogonality of the residuals to the Jacobian's
    // columns; maxfev: limit on residual evaluations.  diag: n positive scale
    // factors used as given (cminpack's mode 2), neither kept nor released; or
    // null, and cminpack scales the variables itself (mode 1).  factor: the
    // initial step bound is factor * ||diag * x||, or factor when that is 0.
    //
    // Returns cminpack's info: 0 improper input (m < n, a negative tolerance,
    // maxfev or factor not positive, a diag entry not positive); 1 the sum of
    // squares fell within ftol; 2 x is within xtol; 3 both; 4 the residuals
    // are orthogonal to the Jacobian within gtol; 5 maxfev reached; 6, 7, 8
    // ftol, xtol, gtol too small for further progress; negative: the
    // callback's stop.
    // Nothing is tested or printed here; the work arrays are released on every
    // return.
    static int lsqnonlin(int (*fcn)(void*, int, int, double const*, double*, double*, int, int), void* p,
                         Matrix& x, Matrix& fvec, double ftol, double xtol, double gtol, int maxfev,
                         double* diag, double factor, int nprint);
    static int lsqnonlin(void (*fcn)(int const&, int const&, double*, double*, double*, int const&, int&),
                         Matrix& x, Matrix& fvec, double ftol, double xtol, double gtol, int maxfev,
                         double* diag, double factor, int nprint);
    static int lsqnonlin(int (*fcn)(void*, int, int, double const*, double*, int), void* p, Matrix& x,
                         Matrix& fvec, double ftol, double xtol, double gtol, int maxfev, double epsfcn,
                         double* diag, double factor, int nprint);
    static int lsqnonlin(void (*fcn)(int const&, int const&, double*, double*, int&), Matrix& x, Matrix& fvec,
                         double ftol, double xtol, double gtol, int maxfev, double epsfcn, double* diag,
                         double factor, int nprint);

    // Rotation conversions.
    Matrix rod2matrix() const;
    Matrix matrix2rod() const;
    // Angles (a, b, c), a 3x1, with this = Rx(a) Ry(b) Rz(c): turns about the
    // moving axes x, then y, then z (Quaternion::toEuler with order (2, 1, 0)
    // gives (c, b, a)).  b in [-pi/2, pi/2], a and c in [-pi, pi]; at lock
    // (row 0 within 1e-15 of (0, 0, +-1)) b is +-pi/2 exactly, c is 0 and a
    // carries the whole turn.  The rotation rebuilt from the angles matches
    // this one to rounding, also beside lock.  Not 3x3: a 0x0 matrix.
    Matrix rot2xyz() const;
    // Angles (g, a, b), a 3x1, with this = Rz(g) Rx(a) Ry(b) (toEuler with
    // order (1, 0, 2) gives (b, a, g)), read from the top-left 3x3 block; a in
    // [-pi/2, pi/2]; at lock (|R20|, |R22| < 1e-15) b is 0.  Smaller than 3x3:
    // a 0x0 matrix.
    Matrix rot2zxy() const;
    // The inverses, from the angles in rows 0 to 2 of column 0: Rx(a) Ry(b)
    // Rz(c) for (a, b, c), and Rz(g) Rx(a) Ry(b) for (g, a, b), each as the
    // product of the elementary matrices.  Fewer than 3 rows or no column: a
    // 0x0 matrix.
    Matrix xyz2rot() const;
    Matrix zxy2rot() const;
};

// s * A is A * s.
VEXO_API Matrix operator*(double s, Matrix const& a);
// The text of print(): "%f " per element, a newline after every row.
VEXO_API std::ostream& operator<<(std::ostream& os, Matrix const& a);

}  // namespace vexo

#endif
