/// @file
/// @brief The library-wide thread count of the heavy kernels.
///
/// The dense product, the Gauss-Jordan inverse, copies and transposes of
/// large blocks, the sparse products with dense vectors and matrices and the
/// nonlinear least-squares solve (its evaluation of residuals and Jacobians
/// and its normal equations) may split their work across threads.
/// Each result element keeps the order of operations of the one-thread run,
/// so every result has the same bits at every thread count.  The count is 1
/// unless the program sets it: at 1 no thread is started.  See the guide's
/// threads chapter (docs/threads.md).
#ifndef VEXO_THREADS_H
#define VEXO_THREADS_H

#include <vexo/export.h>

namespace vexo {

/// Sets the number of threads (the calling one included) that the library's
/// kernels may use, for the whole process, from the next call on.
///
/// `n` must be at least 1 (else std::invalid_argument, the setting
/// unchanged); counts above 4096 are taken as 4096.  The setting overrides
/// the environment variable `VEXO_NUM_THREADS`.  Calls from several threads
/// at once share one pool of threads, started at the first call that splits
/// its work; the pool is never started while the count is 1.  More threads
/// than the process may run on give no further speed.  Safe to call while
/// other threads compute: a call in progress keeps the count it started with.
VEXO_API void setNumThreads(int n);

/// The number of threads the library's kernels may use: the last
/// setNumThreads(), else `VEXO_NUM_THREADS` as read at the first call of this
/// function or of a kernel that may split its work (a whole decimal number
/// from 1 on; anything else is ignored), else 1.
VEXO_API int numThreads();

}  // namespace vexo

#endif
