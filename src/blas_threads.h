// Bounds the threads of the running BLAS and of OpenMP around a call into a
// library that uses them (CHOLMOD, SuiteSparseQR), and restores them after it.
#ifndef VEXO_BLAS_THREADS_H
#define VEXO_BLAS_THREADS_H

namespace vexo {
namespace detail {

// While alive, the BLAS runs on at most `limit` threads (never more than it
// had); by default the library's thread setting (setNumThreads, 1 unless the
// program sets it).  The BLAS's own thread functions are looked up at run time, since the
// library links the generic libblas.so.3, whichever implementation that is;
// a BLAS without them (the reference BLAS) runs on one thread anyway.  The
// setting is process-wide: BLAS calls of other threads meanwhile see it too.
// The OpenMP regions the calling thread meets meanwhile run on it alone, at
// every limit (its max-active-levels setting is 0, a per-thread setting).
class BlasThreadLimit {
public:
    // limit < 1: the library's setting.
    explicit BlasThreadLimit(int limit = 0);
    ~BlasThreadLimit();
    BlasThreadLimit(BlasThreadLimit const&) = delete;
    BlasThreadLimit& operator=(BlasThreadLimit const&) = delete;

private:
    int saved_;       // 1 when this limit counts in the BLAS's saved state
    int omp_levels_;  // the thread's max-active-levels to restore; -1: none
};

// The BLAS's current thread count, or 0 when it offers no way to ask.
int blas_threads();

}  // namespace detail
}  // namespace vexo

#endif
