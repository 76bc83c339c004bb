// Compressed-column sparse matrix of doubles and its solvers.
//
// Storage: the entries of column j are values[k], row_index[k] for
// col_start[j] <= k < col_start[j+1], rows non-decreasing within a column.
// This is the input form of CXSparse and UMFPACK, handed over unconverted.
// Duplicate (row, column) entries are allowed; products add them up.
// Row and column indices are not checked against m and n.
//
// Preconditions of the solvers throw vexo::precondition_error.
#ifndef VEXO_SPARSEMATRIX_H
#define VEXO_SPARSEMATRIX_H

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
    // x minimising ||A x - b||; b holds at least A.m values.
    virtual Matrix solve(Matrix const& b) = 0;

protected:
    SparseQR() = default;
};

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

class VEXO_API SparseMatrix {
public:
    int m;
    int n;
    int capacity;
    int nnz;
    double* values;
    int* row_index;
    int* col_start;

    SparseMatrix(int m, int n, int capacity);
    explicit SparseMatrix(Matrix const& M);
    // One (row, value) list per column; each list is sorted in place.
    SparseMatrix(int m, std::vector<std::vector<std::pair<int, double> > >& columns);
    SparseMatrix(SparseMatrix const& s);
    ~SparseMatrix();
    void operator=(SparseMatrix const& s);

    void ensure(int c);
    void release();

    double& insert_no_check(int row, int col, double const& value);
    double& get(int row, int col);
    int have(int row, int col) const;

    // mode 0: y = A x; otherwise y = A^T x.
    void matprod(int mode, double* x, double* y) const;
    // mode 0: y += A x; otherwise x += A^T y.
    void lsqr_vec_prod_add(long mode, double* x, double* y) const;
    // Dense product; throws the C string "invalid dimensions for matrix multiplication."
    Matrix operator*(Matrix const& B) const;
    void printMatlab(const char* name) const;

    Matrix lsqr(Matrix& b, double unused_tol, int unused_iters);
    SparseQR* getSparseQR() const;
    Matrix linLeastSqQr(Matrix& b, double unused_tol, int unused_iters);
    Matrix linLeastSq(Matrix& b, double tol, int maxIterations);
    Matrix gaussSeidel(Matrix& b, double tol, int maxIterations);
    static Matrix umfsolve(SparseMatrix& A, Matrix& b);
    Matrix svd(double& sigma, int smallest);
};

// LSQR product callback with a SparseMatrix as context.
VEXO_API void lsqr_vec_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context);

}  // namespace vexo

#endif
