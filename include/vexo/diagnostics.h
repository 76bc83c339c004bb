/// @file
/// @brief Where the library's diagnostic lines go.
///
/// A few calls write fixed lines of text besides their results: on standard
/// output "invalid sizes for matrix multiplication", "argument %d to dgeqr2
/// was bad", "can you get det of non-square matrix", "trying to invert
/// non-square matrix", "error in matrix2rod", the conjugate-gradient line of
/// SparseMatrix::linLeastSq, "tot is %d/%d" (gaussSeidel), "biggest is %f",
/// "its nan", "unhandled ido %d", "info is %d,ido is %d", "ierr is %d" and
/// "deleted select" (SparseMatrix::svd); on standard error "error in Lsvd
/// (returned %d)", "error in LsvdLarge (returned %d)" and the failed index
/// check of VEXO_ASSERT_INDEX.  The print operations (Matrix::print,
/// SparseMatrix::printMatlab, Mat3x3::print and Mat4x4::print with a name) are
/// output the caller asked for and always write to standard output; the LSQR log goes to its own
/// stream, and lsqr_error to standard error.
#ifndef VEXO_DIAGNOSTICS_H
#define VEXO_DIAGNOSTICS_H

#include <cstdio>

#include <vexo/export.h>

namespace vexo {

/// Destinations of the diagnostic lines, for setDiagnostics().
enum class Diagnostics {
    standard,  ///< each line to its own stream, as listed above (the default)
    stream,    ///< every line to the caller's stream
    none,      ///< no line at all (the failed index check still aborts)
};

/// Sends every diagnostic line of the whole process as `to` says; `stream` is
/// read only for Diagnostics::stream, must then be non-null (else
/// std::invalid_argument, the setting unchanged) and must stay open while the
/// library may write to it.  A value of `to` outside the enumeration also
/// throws std::invalid_argument.  The lines are written unflushed, as on the
/// standard streams, except the failed index check, which flushes before it
/// aborts.  The setting is one atomic word: calling this at start-up, or while
/// other threads compute, is safe; a line being written meanwhile goes to the
/// old or the new place.  The library never closes the caller's stream.
VEXO_API void setDiagnostics(Diagnostics to, std::FILE* stream = nullptr);

}  // namespace vexo

#endif
