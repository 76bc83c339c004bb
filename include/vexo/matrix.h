/// @file
/// @brief Dense m x n matrix of doubles: storage, arithmetic, LAPACK-based
/// factorisations, linear and nonlinear least squares, rotation conversions.
///
/// Conventions:
///  - Row-major: element (i, j) lives at data[i*n + j].
///  - A Matrix is a handle to a reference-counted block.  Copy construction and
///    assignment share the block (no element is copied); copy() makes an
///    independent one.  There is no copy-on-write: a write through any handle is
///    seen through every handle of the block.
///  - A default-constructed handle is empty (no block); Matrix(0, 0) owns a block
///    of zero elements.
///  - Indices are not checked in release builds (VEXO_ASSERT_INDEX checks them
///    when NDEBUG is not defined).
///  - Threads: independent matrices may be used from any number of threads at
///    once.  Handles that share a block (the reference count is a plain int)
///    must be copied, assigned, destroyed and written from one thread at a
///    time.  acount and gcount are plain ints that the library updates with
///    relaxed atomic operations, exact under concurrent use.
///  - Output parameters (Matrix&) are filled by assignment: the caller's handle
///    is re-pointed to a new block; other handles of its old block keep it.
///
/// Where the members are defined: the rotation conversions (rod2matrix,
/// matrix2rod, rot2xyz, rot2zxy, xyz2rot, zxy2rot) in src/quaternion.cpp,
/// with the other rotation code; solve in src/dense_factor.cpp, with the
/// factor objects; every other member in src/matrix.cpp.
#ifndef VEXO_MATRIX_H
#define VEXO_MATRIX_H

#include <exception>
#include <initializer_list>
#include <iosfwd>

#include <vexo/error.h>
#include <vexo/export.h>

namespace vexo {

/// Dense m x n matrix of doubles, row-major: a handle to a reference-counted
/// block that copies share (see the file description for the conventions).
///
/// Usage (from examples/dense.cpp):
/// \snippet dense.cpp matrix-usage
class VEXO_API Matrix {
public:
    /// Thrown by value for incompatible operands of +=, -=, -, +, dot (with
    /// both operands' sizes) and eigSym (without sizes), and by a few
    /// SparseMatrix members.  Nothing has been written when it is thrown.  Catch it as Matrix::size_mismatch or as
    /// std::exception.
    class VEXO_API size_mismatch : public std::exception {
    public:
        /// Without sizes: what() is "Dimension mismatch exception.".
        size_mismatch();
        /// With the sizes of a (the left operand) and b: what() is
        /// "Dimension mismatch exception: %dx%d != %dx%d" of a.m, a.n, b.m, b.n.
        size_mismatch(Matrix const& a, Matrix const& b);
        ~size_mismatch() override;
        /// Formats into a buffer of the calling thread: the text stays valid
        /// until that thread's next what() of any size_mismatch.
        const char* what() const noexcept override;

        /// Rows of the first operand; 0 when made without sizes (so mb, na, nb).
        int ma, mb, na, nb;
        /// @var mb
        /// Rows of the second operand.
        /// @var na
        /// Columns of the first operand.
        /// @var nb
        /// Columns of the second operand.
        bool hasSizes;  ///< true when made from two operands
    };

    /// The block's reference count, one int shared by every handle of the
    /// block; null in an empty handle.  Not for callers to change.
    int* refcount;
    int m;         ///< number of rows
    int n;         ///< number of columns
    double* data;  ///< the block's m*n elements, row-major; null in an empty handle

    /// Live storage blocks (acount) and the handle balance (gcount: +1 in
    /// every constructor and assignment, -1 in every destroy()).  Read them
    /// with relaxed atomic loads while other threads make or release matrices.
    static int acount;
    /// @copydoc acount
    static int gcount;

    /// An empty handle: m = n = 0, no block.
    Matrix();
    /// m rows, n columns, a new block; the elements are not initialised.
    /// Throws std::invalid_argument for a negative dimension or when m*n exceeds
    /// int, before anything is allocated or counted; std::bad_alloc when the
    /// memory cannot be had.  Blocks of 32 MiB and more are 2 MiB aligned and
    /// advised for transparent huge pages where the machine allows them.
    Matrix(int m, int n);
    /// Shares g's block (no element is copied); a copy of an empty handle is empty.
    Matrix(Matrix const& g);
    /// Rows from nested lists, {{1, 2}, {3, 4}}; rows of unequal lengths throw
    /// std::invalid_argument.  An empty list gives a 0x0 matrix.
    Matrix(std::initializer_list<std::initializer_list<double>> rows);
    /// destroy().
    ~Matrix();

    /// Releases this handle's share; the handle is left empty, so a later
    /// destructor or assignment never releases the same reference again.
    /// m and n keep their values.  The block itself is freed with its last
    /// handle.
    void destroy();
    /// Shares g's block after releasing this handle's share; assigning a
    /// handle to itself changes nothing.  Returns nothing: not chainable.
    void operator=(Matrix const& g);

    /// Element (i, j).  Not checked in release builds (VEXO_ASSERT_INDEX).
    VEXO_ACCESSOR double get(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < m && j >= 0 && j < n);
        return data[i * n + j];
    }
    /// The element at linear index k = i*n + j.  Not checked in release builds.
    VEXO_ACCESSOR double get(int k) const {
        VEXO_ASSERT_INDEX(k >= 0 && k < m * n);
        return data[k];
    }
    /// Element (i, j) by reference.  Not checked in release builds.
    /// Writable also through a const handle: constness does not cover the block.
    VEXO_ACCESSOR double& operator()(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < m && j >= 0 && j < n);
        return data[i * n + j];
    }
    /// The element at linear index k by reference, writable as operator()().
    /// Not checked in release builds.
    VEXO_ACCESSOR double& operator[](int k) const {
        VEXO_ASSERT_INDEX(k >= 0 && k < m * n);
        return data[k];
    }

    /// Every element := v, in place (seen through every sharing handle).
    void setAll(double v);
    /// An independent block with the same shape and elements; the copy of an
    /// empty handle is a 0x0 matrix that owns a block.
    Matrix copy() const;
    /// Each element as "%f " to standard output, a newline after every row.
    /// Output the caller asked for: not routed by setDiagnostics.
    void print() const;

    /// m x n, all 0.0.  Throws as Matrix(int, int).
    static Matrix zeros(int m, int n);
    /// m x n with 1.0 at (i, i) for i < min(m, n), 0.0 elsewhere.  Throws as
    /// Matrix(int, int).
    static Matrix eye(int m, int n);
    /// The n x n identity.  Throws as Matrix(int, int).
    static Matrix eye(int n);

    // Arithmetic.  Compound assignments write the shared block in place.

    /// A += B element by element, in place; b may share the block (A += A
    /// doubles A).  Throws size_mismatch(*this, b) unless the shapes are equal.
    void operator+=(Matrix const& b);
    /// A -= B element by element, in place; throws like +=.
    void operator-=(Matrix const& b);
    /// A *= s, in place.
    void operator*=(double s);
    /// A s, a new matrix.
    Matrix operator*(double s) const;
    /// The product A B, a new m x b.n matrix.  On n != b.m prints "invalid
    /// sizes for matrix multiplication" as a diagnostic line (standard output)
    /// and returns a 0x0 matrix.  Each element is summed from 0.0 with k
    /// ascending and separate multiply and add: the same bits as the plain
    /// i-j-k loop on every machine (the kernel is blocked and uses AVX2 or
    /// AVX-512 where the CPU has them).  O(m n b.n).
    Matrix operator*(Matrix const& b) const;
    /// A - B, a new matrix; throws size_mismatch(*this, b) unless the shapes
    /// are equal.
    Matrix operator-(Matrix const& b) const;
    /// The element-wise (Frobenius) inner product sum_k A[k] B[k], summed from
    /// 0.0 in linear order; for two columns the ordinary dot product.  Throws
    /// size_mismatch unless the shapes are equal (a 2x2 and a 4x1 throw).
    /// Neither operand changes.
    double dot(Matrix& b);
    /// @copydoc dot(Matrix&)
    double dot(Matrix const& b) const;
    /// Element-wise sum into a new matrix; throws size_mismatch like +=.
    Matrix operator+(Matrix const& b) const;
    /// -A, a new matrix (each element negated exactly).
    Matrix operator-() const;
    /// A^T, a new n x m matrix.
    Matrix transpose() const;
    /// The rows x cols block at row r0, column c0, a new matrix.  The block
    /// must lie inside the matrix: VEXO_ASSERT_INDEX checks it in a library
    /// built without NDEBUG; a release library checks nothing (a negative rows
    /// or cols still throws std::invalid_argument, as Matrix(int, int)).
    Matrix submatrix(int r0, int c0, int rows, int cols) const;
    /// Column j as a new m x 1 matrix.  0 <= j < n is the caller's contract,
    /// checked by VEXO_ASSERT_INDEX only in a library built without NDEBUG.
    Matrix getColumn(int j) const;

    // Factorisations (LAPACK on transposed copies; this matrix is unchanged).
    // Non-finite input never reaches LAPACK: see error.h.

    /// svd: A = U * diag(S) * V^T for this m x n matrix A, with U m x m (left
    /// singular vectors as columns), S min(m,n) x 1 (singular values,
    /// descending) and V n x n (right singular vectors as columns: V itself,
    /// not V^T).  diag(S) is the m x n matrix carrying S on its diagonal.
    /// LAPACK's dgesvd_ with all of U and V^T; U and V are formed in full, so a
    /// tall matrix costs m*m doubles for U.
    ///
    /// When dgesvd_ reports info != 0, writes "error in Lsvd (returned %d)\n"
    /// to standard error; U, S and V are filled all the same.  Without a row
    /// or a column LAPACK is not called: the line carries -6 (m = 0) or -11
    /// (n = 0), and U = I (m x m), S is 0x1, V = I (n x n).  A NaN or infinity
    /// in A: the line carries -5, and U, S and V have their shapes, all NaN.
    ///
    /// Which to call: svd() where its dgesvd_ results are wanted as such
    /// (earlier outputs to reproduce, or little memory to spare);
    /// svdLarge() otherwise from orders of about 100 up, where it is several
    /// times faster (5x at n = 1000 with OpenBLAS on one thread).  Both
    /// satisfy the same relation to rounding; the singular values agree to
    /// rounding, and singular vectors of distinct singular values agree up
    /// to sign.
    void svd(Matrix& U, Matrix& S, Matrix& V);
    /// svd() by divide and conquer (dgesdd_): the same shapes and relation; the
    /// message on info != 0 is "error in LsvdLarge (returned %d)\n".  Faster
    /// than svd() for large matrices, at a workspace of about 8 max(m,n)^2
    /// doubles (sized by LAPACK's query once that passes int) and 8 min(m,n)
    /// ints.  Without a row or a column the codes are -5 (m = 0) and -10
    /// (n = 0), for non-finite input -4; the outputs as for svd().
    void svdLarge(Matrix& U, Matrix& S, Matrix& V);
    /// Symmetric eigen-decomposition from the upper triangle (the strictly
    /// lower one is not read): A * V(:,k) = E[k] * V(:,k), V m x m with the
    /// eigenvectors as columns (orthonormal), E m x 1 ascending.  LAPACK's
    /// dsyev_, its workspace sized by a query.  Throws size_mismatch (the
    /// form without sizes) when m != n, the outputs untouched.  A 0x0 matrix,
    /// or a NaN or infinity anywhere in A (the unread lower triangle
    /// included): V and E of their shapes, all NaN, LAPACK not called.  LAPACK's status is not examined and
    /// nothing is printed.
    /// @param V receives the eigenvectors, m x m
    /// @param E receives the eigenvalues, m x 1, ascending
    /// @param unused has no effect; any value may be passed
    void eigSym(Matrix& V, Matrix& E, int unused);
    /// A = Q * R with Q m x m orthogonal (in full, also when m > n) and R m x n,
    /// zero below the diagonal and in every row from min(m,n) on.  Householder
    /// QR by LAPACK's dgeqr2_, Q formed from the reflectors by dorgqr_:
    /// Q = H_0 H_1 ... H_{k-1}, H_i = I - tau_i v_i v_i^T, k = min(m,n); the
    /// diagonal of R may carry either sign, and for m > n the last m - n
    /// columns of Q complete an orthonormal basis.  O(m n k + m^2 k) flops and
    /// m*m doubles for Q.  Returns 1; returns 0 when dgeqr2_ rejects an
    /// argument, after writing "argument %d to dgeqr2 was bad\n" (its position)
    /// to standard output, Q and R untouched: so for m = 0 (position 4) and for
    /// a NaN or infinity in A (position 3), without calling LAPACK.  n = 0
    /// with m > 0 gives Q = I and an m x 0 R.
    int qr(Matrix& Q, Matrix& R);
    /// The first-row Laplace expansion (memoised, the same bits) up to order 22,
    /// LU with partial pivoting above; a 1x1 matrix gives its element, 0x0
    /// gives 0.0.  Not square: writes "can you get det of non-square matrix"
    /// and a newline to standard output and returns 0.0.  The memo is over the
    /// column subsets: O(n 2^n) time and 2^n doubles (32 MiB at order 22),
    /// allocated per call; LU is O(n^3).  No LAPACK; non-finite elements
    /// propagate as IEEE arithmetic makes them.
    double det() const;
    /// A^-1 by Gauss-Jordan elimination with partial pivoting (the first row of
    /// greatest magnitude), with the bits of the plain elimination on every
    /// machine (the kernel is blocked, with AVX2 and AVX-512 paths).  O(n^3).
    /// No singularity test: a zero pivot gives infinities and NaNs, silently.
    /// The calling thread keeps the copy of A and the workspace for its next
    /// call up to 16 MiB (orders up to about 1350).
    /// Not square: writes "trying to invert non-square matrix" and a newline to
    /// standard output and returns an empty handle (m = n = 0, no block).
    Matrix inverse() const;
    /// A^-1 through an LU factorisation (LAPACK's dgetrf_ and dgetri_, the
    /// workspace by a query).  Not square: the line and the empty handle of
    /// inverse().  0x0 gives 0x0.  A NaN or infinity in A: an n x n matrix of
    /// NaN, LAPACK not called.  Exactly singular (dgetrf_ meets a zero pivot):
    /// every element +infinity, nothing printed.  dgetri_'s status is not
    /// examined.
    Matrix Linverse() const;

    /// Linear least squares: min ||b - A x|| through dgelss_ (the minimum-norm
    /// solution when A is rank deficient), and subject to C x = d through
    /// dgglse_.  x is a new n x 1 matrix: with several columns in b, the
    /// solution for its first column.  The arguments are not changed.  Shapes
    /// LAPACK would reject throw std::invalid_argument: the first form needs b
    /// with A.m rows; the second needs b with m rows, C p x n, d with p rows
    /// (each with a column when it has rows) and p <= n <= m + p.  LAPACK's
    /// status is not examined.
    ///
    /// This form: dgelss_ (SVD-based) with rcond = -1, so singular values
    /// below machine precision times the largest count as zero.  Any m and n:
    /// an underdetermined A (m < n) also gets the minimum-norm solution.  A
    /// without a row or a column: the zero n x 1, LAPACK not called; b
    /// without a column: the zero n x 1.  A NaN or infinity in A or b: an
    /// n x 1 of NaN, LAPACK not called.
    static Matrix linLeastSq(Matrix& A, Matrix& b);
    /// The constrained form, min ||b - A x|| subject to C x = d, through
    /// dgglse_ (generalised RQ factorisation; workspace by a query).  With
    /// rank(C) = p and rank([A; C]) = n the solution is unique; otherwise x is
    /// what dgglse_ left, unreported.  The shape rules and their
    /// std::invalid_argument are those of the first form's description; n = 0
    /// gives a 0x1 matrix; a NaN or infinity in any argument an n x 1 of NaN,
    /// LAPACK not called.  Only the first column of b and of d takes part.
    static Matrix linLeastSq(Matrix& A, Matrix& b, Matrix& C, Matrix& d);

    /// @name Nonlinear least squares
    /// Levenberg-Marquardt through cminpack: minimises the sum of squares of
    /// m residuals of n parameters, n = x.m * x.n and m = fvec.m * fvec.n (the
    /// blocks in linear order, so a row and a column behave alike; size fvec
    /// before the call).  x holds the start and receives the estimate, fvec the
    /// residuals there; both are written in place, through every sharing handle
    /// (x and fvec must not share a block).  The method is MINPACK's (J. J.
    /// Moré, "The Levenberg-Marquardt algorithm: implementation and theory",
    /// Numerical Analysis, Lecture Notes in Mathematics 630, Springer, 1978),
    /// through cminpack's lmder, lmder_, lmdif and lmdif_.
    ///
    /// Overloads: lmder (analytic Jacobian, value arguments and the user
    /// pointer p), lmder_ (analytic, reference arguments, no user pointer),
    /// lmdif (forward differences with step control epsfcn, value arguments
    /// and p), lmdif_ (forward differences, reference arguments).
    ///
    /// Callbacks: the flag is 1 to fill the m residuals at the n parameters, 2
    /// (lmder forms) to fill the Jacobian without changing the residuals, 0 for
    /// a print call (every nprint iterations, when nprint > 0).  The Jacobian is
    /// column-major with leading dimension ldfjac = m: d fvec[i] / d x[j] goes
    /// to fjac[i + j * ldfjac].  A negative return (value forms) or a negative
    /// flag (reference forms) stops the iteration, and that value is returned.
    /// In the lmdif forms the flag is 2 for the evaluations of a
    /// forward-difference Jacobian (n of them, at displaced parameters), which
    /// fill the residuals like 1.  The print calls come at the first
    /// iteration, every nprint iterations and just before the return, and
    /// need fill nothing.  The parameters handed to a callback must not be
    /// written, and a callback must not throw (the exception would cross
    /// cminpack's C frames).  The p of the value forms reaches every call
    /// unchanged.
    ///
    /// ftol: relative reduction of the sum of squares; xtol: relative change of
    /// the parameters; gtol: orthogonality of the residuals to the Jacobian's
    /// columns; maxfev: limit on residual evaluations.  diag: n positive scale
    /// factors used as given (cminpack's mode 2), neither kept nor released; or
    /// null, and cminpack scales the variables itself (mode 1).  factor: the
    /// initial step bound is factor * ||diag * x||, or factor when that is 0.
    ///
    /// In detail: ftol >= 0, stop when both the actual and the predicted
    /// relative reduction of the sum of squares are at most ftol; xtol >= 0,
    /// stop when the relative change of the scaled parameters between two
    /// iterations is at most xtol; gtol >= 0, stop when the cosine of the angle
    /// between fvec and every column of the Jacobian is at most gtol in
    /// magnitude.  maxfev > 0 counts the flag-1 calls in the lmder forms and
    /// every residual call, difference steps included, in the lmdif forms.
    /// epsfcn (lmdif forms): the relative error assumed in the residuals; the
    /// step for parameter j is sqrt(max(epsfcn, machine epsilon)) * |x[j]| (that
    /// root itself when x[j] = 0).  With a null diag, mode 1 scales by the
    /// Jacobian's column norms, never decreasing, in an array made and
    /// released here.  factor > 0; 100 is the usual choice, (0.1, 100) the
    /// useful range.  nprint <= 0: no print calls.
    ///
    /// Returns cminpack's info: 0 improper input (m < n, a negative tolerance,
    /// maxfev or factor not positive, a diag entry not positive); 1 the sum of
    /// squares fell within ftol; 2 x is within xtol; 3 both; 4 the residuals
    /// are orthogonal to the Jacobian within gtol; 5 maxfev reached; 6, 7, 8
    /// ftol, xtol, gtol too small for further progress; negative: the
    /// callback's stop.
    /// Nothing is printed here; the work arrays are released on every return.
    /// Code 0 also covers n = 0 (an empty x) and a NaN or infinity in the start
    /// x or in a given diag (tested here, before cminpack is called, since it
    /// would iterate on them until maxfev); x is then left as it was.  Each call allocates m*n doubles (the Jacobian), m*n
    /// ints (of which n are used), 4n + m doubles of work vectors, and n
    /// doubles for a null diag; nothing is kept between calls.  The Jacobian
    /// is a Matrix, so when m*n exceeds int the call throws
    /// std::invalid_argument before cminpack is called (std::bad_alloc when
    /// the memory cannot be had).  What the callback returns goes to cminpack
    /// as it is.
    /// @{

    /// The lmder form: analytic Jacobian, value arguments.  fcn(p, m, n, x,
    /// fvec, fjac, ldfjac, flag) returns a negative value to stop, else 0.
    static int lsqnonlin(int (*fcn)(void*, int, int, double const*, double*, double*, int, int), void* p,
                         Matrix& x, Matrix& fvec, double ftol, double xtol, double gtol, int maxfev,
                         double* diag, double factor, int nprint);
    /// The lmder_ form: analytic Jacobian, reference arguments.  fcn(m, n, x,
    /// fvec, fjac, ldfjac, flag) sets flag negative to stop.
    static int lsqnonlin(void (*fcn)(int const&, int const&, double*, double*, double*, int const&, int&),
                         Matrix& x, Matrix& fvec, double ftol, double xtol, double gtol, int maxfev,
                         double* diag, double factor, int nprint);
    /// The lmdif form: forward-difference Jacobian, value arguments.
    /// fcn(p, m, n, x, fvec, flag) returns a negative value to stop, else 0.
    static int lsqnonlin(int (*fcn)(void*, int, int, double const*, double*, int), void* p, Matrix& x,
                         Matrix& fvec, double ftol, double xtol, double gtol, int maxfev, double epsfcn,
                         double* diag, double factor, int nprint);
    /// The lmdif_ form: forward-difference Jacobian, reference arguments.
    /// fcn(m, n, x, fvec, flag) sets flag negative to stop.
    static int lsqnonlin(void (*fcn)(int const&, int const&, double*, double*, int&), Matrix& x, Matrix& fvec,
                         double ftol, double xtol, double gtol, int maxfev, double epsfcn, double* diag,
                         double factor, int nprint);
    /// @}

    // Rotation conversions.

    /// The rotation matrix of the rotation vector r in rows 0 to 2 of column 0
    /// (axis r/|r|, angle |r| in radians), as a new 3x3 matrix, by Rodrigues'
    /// formula: R = I + sin(t) K + (1 - cos t) K^2, t = |r|, K the
    /// cross-product matrix of the unit axis.  A vector of length at most 1e-14
    /// gives I exactly.  Fewer than 3 rows or no column: a 0x0 matrix.
    Matrix rod2matrix() const;
    /// The rotation vector r (3x1) of this 3x3 rotation matrix R, the inverse of
    /// rod2matrix: r = t / (2 sin t) (R21 - R12, R02 - R20, R10 - R01) with
    /// t = atan2(sin, cos) in [0, pi]; within 1e-4 in sine of a half turn the
    /// axis comes from the symmetric part (R + R^T)/2 instead, its sign from the
    /// difference vector.  The identity (sine and angle at most 1e-16) gives
    /// the zero vector.  R is not tested to be a rotation.  Not 3x3: writes
    /// "error in matrix2rod" and a newline to standard output and returns a 0x0
    /// matrix.
    Matrix matrix2rod() const;
    /// Angles (a, b, c), a 3x1, with this = Rx(a) Ry(b) Rz(c): turns about the
    /// moving axes x, then y, then z (Quaternion::toEuler with order (2, 1, 0)
    /// gives (c, b, a)).  b in [-pi/2, pi/2], a and c in [-pi, pi]; at lock
    /// (row 0 within 1e-15 of (0, 0, +-1)) b is +-pi/2 exactly, c is 0 and a
    /// carries the whole turn.  The rotation rebuilt from the angles matches
    /// this one to rounding, also beside lock.  Not 3x3: a 0x0 matrix.
    /// Lock is sqrt(R00^2 + R01^2) <= 1e-15 with R02 nonzero; a NaN R02
    /// gives b = NaN.  R is not tested to be a rotation.
    Matrix rot2xyz() const;
    /// Angles (g, a, b), a 3x1, with this = Rz(g) Rx(a) Ry(b) (toEuler with
    /// order (1, 0, 2) gives (b, a, g)), read from the top-left 3x3 block; a in
    /// [-pi/2, pi/2]; at lock (|R20|, |R22| < 1e-15) b is 0.  Smaller than 3x3:
    /// a 0x0 matrix.  g and b lie in [-pi, pi]; at lock g carries the whole
    /// turn about z.  The rotation rebuilt from the angles matches this one to
    /// rounding.  R is not tested to be a rotation.
    Matrix rot2zxy() const;
    /// The inverses, from the angles in rows 0 to 2 of column 0: Rx(a) Ry(b)
    /// Rz(c) for (a, b, c), and Rz(g) Rx(a) Ry(b) for (g, a, b), each as the
    /// product of the elementary matrices.  Fewer than 3 rows or no column: a
    /// 0x0 matrix.
    ///
    /// This one: the 3x3 Rx(a) Ry(b) Rz(c) for (a, b, c), the inverse of
    /// rot2xyz.
    Matrix xyz2rot() const;
    /// The 3x3 Rz(g) Rx(a) Ry(b) for the angles (g, a, b) in rows 0 to 2 of
    /// column 0, the inverse of rot2zxy; fewer than 3 rows or no column: a 0x0
    /// matrix.
    Matrix zxy2rot() const;

    /// X with A X = b for this square A and b of A's row count (any number
    /// of columns), by LU with partial pivoting (LAPACK's dgetrf and
    /// dgetrs).  Not square, or b of another row count: std::invalid_argument
    /// naming both shapes.  An exactly zero pivot: std::runtime_error
    /// "dgetrf: pivot k is exactly zero: the matrix is singular".  A NaN or
    /// infinity in A: an n x b.n matrix of NaN, LAPACK not called.  To solve
    /// again with the same A, or to see its condition, keep a DenseLU
    /// (<vexo/factor.h>).
    Matrix solve(Matrix const& b) const;
};

/// s * A is A * s.
VEXO_API Matrix operator*(double s, Matrix const& a);
/// The text of print(): "%f " per element, a newline after every row.
VEXO_API std::ostream& operator<<(std::ostream& os, Matrix const& a);

}  // namespace vexo

#endif
