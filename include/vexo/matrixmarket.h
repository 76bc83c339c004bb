/// @file
/// @brief Matrix Market files: a SparseMatrix as a coordinate file, a Matrix
/// as an array file.
///
/// Reading accepts the fields real, integer and pattern (each entry 1.0; for
/// coordinate files only) and the symmetries general, symmetric and
/// skew-symmetric.  A symmetric file holds the entries on and below the
/// diagonal, a skew-symmetric one those below it; both are expanded to the
/// full matrix on reading (the mirror of (i, j, v) is (j, i, v), or (j, i,
/// -v)), and both must be square.  The header is the first line; keywords
/// are case-insensitive, comment lines (starting with \%) after the header
/// and blank lines are skipped.  Values are decimal numbers, inf, infinity
/// or nan, with an optional sign, read with correct rounding: one whose
/// rounding would be infinite (beyond 1.7976931348623157e308 in magnitude,
/// such as "1e999") is rejected, naming its line; one below the smallest
/// subnormal rounds to a subnormal or to 0 of its sign ("1e-400" gives
/// +0.0, "-1e-400" -0.0).  An integer field takes integers only (beyond 64
/// bits they are rounded as decimal numbers).  A coordinate file may
/// repeat a position: the entries are summed in file order, as the triplet
/// constructor of SparseMatrix does; rows ascend within each column.
/// Indices in the file are 1-based.
///
/// Every malformed input throws std::runtime_error,
/// `Matrix Market line <k>: expected ...`, naming the line (1-based) and
/// what was expected there: the header, the format the reader wants
/// (coordinate or array), the size line, a square size for a symmetric
/// kind, an entry, an index in range, a number, a value within the range of
/// a double, an entry on the stored side
/// of the diagonal, the declared count of entries (a truncated file is
/// reported at the line after its last), nothing after the last entry; for
/// example `Matrix Market line 3: expected a row index from 1 to 2, not "3"`.
/// No partial matrix is returned, the reader never looks past the end of its
/// input, and it allocates in proportion to the input and the declared
/// dimensions, never to the declared entry count.  A file that cannot be
/// opened throws std::runtime_error naming the path
/// (`Matrix Market: cannot open "a.mtx" for reading`).
///
/// Writing uses "real general" and 17 significant digits ("%.17g"): every
/// value written reads back with the same bits, subnormals, -0.0 and the
/// infinities included; a NaN is written as "nan" or "-nan" and reads back as
/// the quiet NaN of that sign (the text carries no payload).  A SparseMatrix is
/// written entry by entry in storage order, duplicates as they are stored (a
/// reader sums them); a Matrix column by column.  A failed write throws
/// std::runtime_error ("Matrix Market: write failed"; for a path that cannot
/// be opened, `Matrix Market: cannot open "a.mtx" for writing`).
///
/// The input is read whole into memory before it is parsed, in time linear
/// in its length; a coordinate file whose entries come column by column with
/// rows strictly ascending (as the writer writes them) is taken over without
/// sorting.  No state is
/// shared: calls on distinct streams may run in parallel.
///
/// Usage (from examples/matrix_market.cpp):
/// \snippet matrix_market.cpp matrixmarket-usage
#ifndef VEXO_MATRIXMARKET_H
#define VEXO_MATRIXMARKET_H

#include <iosfwd>
#include <string>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

namespace vexo {

/// A coordinate file as a SparseMatrix, read from in to its end.
///
/// The result holds one entry per distinct position (duplicates summed, a
/// symmetric file's mirrors added), rows ascending, capacity the number of
/// entries after expansion (at least 1).  An array file, or any malformed
/// input, throws std::runtime_error (see the file description).
VEXO_API SparseMatrix readMatrixMarketSparse(std::istream& in);
/// The coordinate file at path as a SparseMatrix, as
/// readMatrixMarketSparse(std::istream&); a file that cannot be opened
/// throws std::runtime_error naming the path.
VEXO_API SparseMatrix readMatrixMarketSparse(std::string const& path);
/// An array file as a Matrix (m x n), read from in to its end.
///
/// The file lists the values column by column: all of each column, or for a
/// symmetric (skew-symmetric) file those on and below (below) the diagonal,
/// the rest filled by mirroring (the diagonal of a skew-symmetric matrix is
/// 0).  The field is real or integer.  A coordinate file, or any malformed
/// input, throws std::runtime_error (see the file description).
VEXO_API Matrix readMatrixMarketDense(std::istream& in);
/// The array file at path as a Matrix, as
/// readMatrixMarketDense(std::istream&); a file that cannot be opened
/// throws std::runtime_error naming the path.
VEXO_API Matrix readMatrixMarketDense(std::string const& path);

/// A as a coordinate file to out: the header line
/// "%%MatrixMarket matrix coordinate real general", the line "m n nnz", then
/// one line "i j v" ("%d %d %.17g", 1-based) per stored entry, column by
/// column in storage order.
///
/// Duplicates are written as stored and entries holding 0.0 are kept, so
/// reading the file back gives A with its duplicates summed.  Indices are
/// written as stored: an entry outside m x n makes a file the readers
/// reject.  A released A is not accepted (not checked).  A failed write
/// throws std::runtime_error; the lines already written stay in out.
VEXO_API void writeMatrixMarket(std::ostream& out, SparseMatrix const& A);
/// A as a coordinate file at path, created or truncated, as
/// writeMatrixMarket(std::ostream&, SparseMatrix const&); a path that cannot
/// be opened, or a failed write or close, throws std::runtime_error.
VEXO_API void writeMatrixMarket(std::string const& path, SparseMatrix const& A);
/// A as an array file to out: the header line
/// "%%MatrixMarket matrix array real general", the line "m n", then the m n
/// values one per line ("%.17g"), column by column.
///
/// A failed write throws std::runtime_error; the lines already written stay
/// in out.
VEXO_API void writeMatrixMarket(std::ostream& out, Matrix const& A);
/// A as an array file at path, created or truncated, as
/// writeMatrixMarket(std::ostream&, Matrix const&); a path that cannot be
/// opened, or a failed write or close, throws std::runtime_error.
VEXO_API void writeMatrixMarket(std::string const& path, Matrix const& A);

}  // namespace vexo

#endif
