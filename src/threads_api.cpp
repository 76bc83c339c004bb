// setNumThreads and numThreads.  Outside the kernel objects, so that a
// program linking both (the tests) sets the library's count, not its own copy.
#include <stdexcept>

#include <vexo/threads.h>

#include "threads.h"

namespace vexo {

void setNumThreads(int n) {
    if (n < 1) throw std::invalid_argument("setNumThreads: the count must be at least 1");
    detail::set_num_threads(n > detail::kMaxThreads ? detail::kMaxThreads : n);
}

int numThreads() { return detail::num_threads(); }

}  // namespace vexo
