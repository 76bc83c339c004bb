// The thread count and the parallel loop, on one oneTBB arena for the
// process: callers on several threads at once share its workers instead of
// each bringing a team.
#include "threads.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

namespace vexo {
namespace detail {
namespace {

// 0 until set or until the environment has been read.
std::atomic<int> count{0};
std::atomic<bool> small{false};

int from_environment() {
    const char* text = std::getenv("VEXO_NUM_THREADS");
    // Digits only: no sign, no blank.
    if (!text || *text < '0' || *text > '9') return 1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 1) return 1;
    return v > kMaxThreads ? kMaxThreads : static_cast<int>(v);
}

// The arena is made at the first split at a count above 1 and made afresh
// when the count changes; a call in progress keeps the one it took.
std::mutex arena_lock;
std::shared_ptr<oneapi::tbb::task_arena> arena;
int arena_threads = 0;

std::shared_ptr<oneapi::tbb::task_arena> arena_for(int n) {
    std::lock_guard<std::mutex> hold(arena_lock);
    if (!arena || arena_threads != n) {
        arena = std::make_shared<oneapi::tbb::task_arena>(n);
        arena_threads = n;
    }
    return arena;
}

}  // namespace

int num_threads() {
    int n = count.load(std::memory_order_acquire);
    if (n > 0) return n;
    int expected = 0;
    n = from_environment();
    // A concurrent set_num_threads wins over the environment.
    if (!count.compare_exchange_strong(expected, n, std::memory_order_acq_rel)) return expected;
    return n;
}

void set_num_threads(int n) { count.store(n, std::memory_order_release); }

void set_small_blocks(bool on) { small.store(on, std::memory_order_relaxed); }
bool small_blocks() { return small.load(std::memory_order_relaxed); }

void parallel_for_raw(long begin, long end, long grain, RangeFn fn, void* call) {
    std::shared_ptr<oneapi::tbb::task_arena> a = arena_for(num_threads());
    a->execute([&] {
        oneapi::tbb::this_task_arena::isolate([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<long>(begin, end, static_cast<std::size_t>(grain)),
                [&](oneapi::tbb::blocked_range<long> const& r) { fn(call, r.begin(), r.end()); },
                oneapi::tbb::simple_partitioner());
        });
    });
}

}  // namespace detail
}  // namespace vexo
