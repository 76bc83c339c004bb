// Private: the kernels on a SparseMatrix's compressed-column arrays.
//
// The rule for every kernel here: it reads the matrix's arrays and writes
// only the outputs and workspace its caller passes, sized as its comment
// says.  No kernel allocates, throws or keeps state, so each may run inside a
// solver's iteration and from any number of threads on distinct outputs.
#ifndef VEXO_SPARSE_KERNELS_H
#define VEXO_SPARSE_KERNELS_H

namespace vexo {

class SparseMatrix;

namespace detail {

// y += A x, column by column: each y[row] receives its terms in storage order.
// Large products are split by rows across the library's threads (threads.h)
// with the same bits.
void gaxpy(SparseMatrix const& A, const double* x, double* y);

// C += A B, B n x nc and C m x nc row-major: each C(row, c) receives its terms
// in (column of A, storage) order; split by rows like gaxpy.
void spmm_add(SparseMatrix const& A, int nc, const double* B, double* C);

// z = A^T y, or z += A^T y with Add; each column summed from 0.0; large ones
// split by columns across the library's threads.
template <bool Add>
void gatxpy(SparseMatrix const& A, const double* y, double* z);

// Whether some column of A holds a row twice.  Rows are non-decreasing within
// a column, so duplicates are neighbours.
bool has_duplicates(SparseMatrix const& A);

// C = A with each run of equal rows in a column summed in storage order;
// returns nnz(C).  Ci and Cx hold nnz(A) values, Cp n + 1.  Ci and Cx may be
// A's own row_index and values (they are compacted from the front); Cp may
// not be A's col_start.
int sum_duplicates(SparseMatrix const& A, int* Cp, int* Ci, double* Cx);

// C = A^T: column i of C holds row i of A, by column of A, then storage
// order (duplicates stay, in their order).  Cp holds m + 1 values, Ci and Cx
// nnz(A); w is m ints of workspace.
void csc_transpose(SparseMatrix const& A, int* Cp, int* Ci, double* Cx, int* w);

// Ci[0..c) ascending; short columns (the common case) by insertion.
void sort_rows(int* Ci, int c);

// Whether two neighbouring stored rows are equal, across columns too: a
// branch-free pass that rules duplicates out quickly.
bool equal_neighbours(const int* Ai, int nz);

}  // namespace detail
}  // namespace vexo

#endif
