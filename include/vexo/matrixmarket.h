// Matrix Market files: a SparseMatrix as a coordinate file, a Matrix as an
// array file.
//
// Reading accepts the fields real, integer and pattern (each entry 1.0) and
// the symmetries general, symmetric and skew-symmetric.  A symmetric file
// holds the entries on and below the diagonal, a skew-symmetric one those
// below it; both are expanded to the full matrix on reading (the mirror of
// (i, j, v) is (j, i, v), or (j, i, -v)).  Keywords are case-insensitive,
// '%' lines after the header and blank lines are skipped, and values are read
// with correct rounding (nan and inf included).  A coordinate file may repeat
// a position: the entries are summed in file order, as the triplet
// constructor of SparseMatrix does; rows ascend within each column.
//
// Every malformed input throws std::runtime_error, "Matrix Market line <k>:
// expected ...", naming the line (1-based) and what was expected there: the
// header, the size line, an entry, an index in range, a number, an entry on
// the stored side of the diagonal, the declared count of entries (a truncated
// file is reported at the line after its last), nothing after the last
// entry.  No partial matrix is returned, the reader never looks past the end
// of its input, and it allocates in proportion to the input and the declared
// dimensions, never to the declared entry count.  A file that cannot be
// opened throws std::runtime_error naming the path.
//
// Writing uses "real general" and 17 significant digits ("%.17g"), so that a
// matrix read back has the same bits (NaN payloads aside).  A SparseMatrix is
// written entry by entry in storage order, duplicates as they are stored (a
// reader sums them); a Matrix column by column.  A failed write throws
// std::runtime_error.
#ifndef VEXO_MATRIXMARKET_H
#define VEXO_MATRIXMARKET_H

#include <iosfwd>
#include <string>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

namespace vexo {

// A coordinate file as a SparseMatrix.
VEXO_API SparseMatrix readMatrixMarketSparse(std::istream& in);
VEXO_API SparseMatrix readMatrixMarketSparse(std::string const& path);
// An array file as a Matrix.
VEXO_API Matrix readMatrixMarketDense(std::istream& in);
VEXO_API Matrix readMatrixMarketDense(std::string const& path);

VEXO_API void writeMatrixMarket(std::ostream& out, SparseMatrix const& A);
VEXO_API void writeMatrixMarket(std::string const& path, SparseMatrix const& A);
VEXO_API void writeMatrixMarket(std::ostream& out, Matrix const& A);
VEXO_API void writeMatrixMarket(std::string const& path, Matrix const& A);

}  // namespace vexo

#endif
