// Private: blocks of doubles a thread keeps for its next call.
#ifndef VEXO_SCRATCH_H
#define VEXO_SCRATCH_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vexo {
namespace detail {

// One block, 64-byte aligned, grown on demand and kept until the thread
// ends: a fresh block would cost its page faults on every call.  Declare it
// thread_local.
class ScratchBlock {
public:
    ScratchBlock() = default;
    ScratchBlock(ScratchBlock const&) = delete;
    ScratchBlock& operator=(ScratchBlock const&) = delete;
    ~ScratchBlock() { std::free(p_); }

    // At least n doubles, not initialised; earlier contents are not kept.
    // Throws std::bad_alloc.
    double* get(std::size_t n) {
        if (n > cap_) {
            std::free(p_);
            p_ = nullptr;
            cap_ = 0;
            void* q = nullptr;
            if (posix_memalign(&q, 64, n * sizeof(double)) != 0) throw std::bad_alloc();
            p_ = static_cast<double*>(q);
            cap_ = n;
        }
        return p_;
    }

private:
    double* p_ = nullptr;
    std::size_t cap_ = 0;
};

// Doubles a call keeps in its thread's block (16 MiB): blocks of fresh pages
// cost their page faults on every call, 35 to 100% of the Gauss-Jordan
// elimination at orders 100 to 1000 and about 2 ms of a 40-step LSQR run at
// 200,000 x 50,000.  Larger needs take a block for the call alone.
constexpr std::size_t kKeptDoubles = std::size_t(1) << 21;

// need doubles from kept (thread_local) when need is at most kKeptDoubles,
// else from fresh, which the caller frees at the end of the call.
inline double* kept_or_fresh(ScratchBlock& kept, ScratchBlock& fresh, std::size_t need) {
    return (need <= kKeptDoubles ? kept : fresh).get(need);
}

}  // namespace detail
}  // namespace vexo

#endif
