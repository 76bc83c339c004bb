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

}  // namespace detail
}  // namespace vexo

#endif
