// Private: the thread count and the one parallel loop of the kernels.
//
// Worker threads get raw arrays and sizes only, never a Matrix handle (its
// reference count is a plain int).  Each chunk must write elements no other
// chunk touches, in the one-thread order of operations, so that the bits do
// not depend on the thread count.
#ifndef VEXO_THREADS_H_PRIVATE
#define VEXO_THREADS_H_PRIVATE

#include <atomic>
#include <memory>

namespace vexo {
namespace detail {

constexpr int kMaxThreads = 4096;

// The count in force: the last set_num_threads, else VEXO_NUM_THREADS as read
// at the first call, else 1.
int num_threads();
// n from 1 to kMaxThreads.
void set_num_threads(int n);

// Test hook: while on, the kernels split their work at the smallest blocks
// they can (see threaded_grain), so that small operands cross every block
// boundary.  Off by default.
void set_small_blocks(bool on);
bool small_blocks();

// The grain a kernel passes to parallel_for: `normal`, or 1 under the hook.
inline long threaded_grain(long normal) { return small_blocks() ? 1 : normal; }
// Whether `work` (the kernel's own unit) is enough to split: at least
// `threshold`, or anything under the hook.
inline bool worth_threads(double work, double threshold) {
    return num_threads() > 1 && (work >= threshold || small_blocks());
}

using RangeFn = void (*)(void* call, long lo, long hi);
// The loop on the arena; the kernels call parallel_for.
void parallel_for_raw(long begin, long end, long grain, RangeFn fn, void* call);

// Calls f(lo, hi) over disjoint chunks covering [begin, end), each at most
// `grain` long (grain >= 1), on the library's threads: on the calling thread
// alone when the count is 1 or the range is one chunk.  Returns when every
// chunk is done; an exception from a chunk reaches the caller.  A thread
// waiting inside takes only chunks of this loop, so thread_local buffers held
// by an outer chunk stay its own.
template <class F>
void parallel_for(long begin, long end, long grain, F const& f) {
    if (begin >= end) return;
    if (end - begin <= grain || num_threads() == 1) {
        f(begin, end);
        return;
    }
    // oneTBB hands the chunks over through synchronisation ThreadSanitizer
    // cannot see (neither the library nor threads.cpp is instrumented): this
    // release before the loop, and the counter every chunk adds to at its
    // end, compiled here with the kernels, make the hand-over visible, so
    // that the sanitizer checks the kernels' own accesses.
    struct Call {
        F const* f;
        std::atomic<int> start;
        std::atomic<long> done;
    } call{std::addressof(f), {0}, {0}};
    call.start.store(1, std::memory_order_release);
    parallel_for_raw(
        begin, end, grain,
        [](void* p, long lo, long hi) {
            Call* c = static_cast<Call*>(p);
            (void)c->start.load(std::memory_order_acquire);
            (*c->f)(lo, hi);
            c->done.fetch_add(hi - lo, std::memory_order_acq_rel);
        },
        &call);
    (void)call.done.load(std::memory_order_acquire);
}

}  // namespace detail
}  // namespace vexo

#endif
