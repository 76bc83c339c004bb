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

    double get(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < m && j >= 0 && j < n);
        return data[i * n + j];
    }
    double get(int k) const {
        VEXO_ASSERT_INDEX(k >= 0 && k < m * n);
        return data[k];
    }
    // Writable also through a const handle: constness does not cover the block.
    double& operator()(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < m && j >= 0 && j < n);
        return data[i * n + j];
    }
    double& operator[](int k) const {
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
    void svd(Matrix& U, Matrix& S, Matrix& V);
    void svdLarge(Matrix& U, Matrix& S, Matrix& V);
    void eigSym(Matrix& V, Matrix& E, int unused);
    int qr(Matrix& Q, Matrix& R);
    // Laplace expansion along the first row up to order 22 (memoised, same bits); LU with partial pivoting above.
    double det() const;
    Matrix inverse() const;
    Matrix Linverse() const;

    // Linear least squares: min ||b - A x|| through dgelss_, and subject to
    // C x = d through dgglse_.
    static Matrix linLeastSq(Matrix& A, Matrix& b);
    static Matrix linLeastSq(Matrix& A, Matrix& b, Matrix& C, Matrix& d);

    // Levenberg-Marquardt through cminpack; returns the driver's info code.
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
    Matrix rot2xyz() const;
    Matrix rot2zxy() const;
};

// s * A is A * s.
VEXO_API Matrix operator*(double s, Matrix const& a);
// The text of print(): "%f " per element, a newline after every row.
VEXO_API std::ostream& operator<<(std::ostream& os, Matrix const& a);

}  // namespace vexo

#endif
