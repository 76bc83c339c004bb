// Element arrays: plain new[] below kHugeBlockBytes, 2 MiB-aligned and
// advised for huge pages from there on.
#include "storage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace vexo {
namespace detail {

ByteRange whole_huge_pages(std::uintptr_t begin, std::size_t bytes) {
    const std::uintptr_t page = kHugePageBytes;
    std::uintptr_t first = (begin + page - 1) / page * page;
    std::uintptr_t end = (begin + bytes) / page * page;
    if (end <= first) return {first, 0};
    return {first, static_cast<std::size_t>(end - first)};
}

bool huge_pages_allowed(const char* text) {
    return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
}

namespace {

// Read once: the setting is the machine's, and the release of a block must
// take the path its allocation took (release_elements is told which).
bool huge_pages_on_this_machine() {
    static const bool kAllowed = [] {
        std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!f) return false;
        char text[128] = {0};
        bool ok = std::fgets(text, sizeof text, f) != nullptr;
        std::fclose(f);
        return ok && huge_pages_allowed(text);
    }();
    return kAllowed;
}

}  // namespace

double* allocate_elements(std::size_t count, bool& huge) {
    std::size_t bytes = count * sizeof(double);
    huge = bytes >= kHugeBlockBytes && huge_pages_on_this_machine();
    if (!huge) return new double[count];
    void* p = ::operator new[](bytes, std::align_val_t(kHugePageBytes));
    ByteRange r = whole_huge_pages(reinterpret_cast<std::uintptr_t>(p), bytes);
    // Advice only: when refused, the block works the same on small pages.
    // No prefault: the first write brings the huge pages in.
    if (r.length) madvise(reinterpret_cast<void*>(r.begin), r.length, MADV_HUGEPAGE);
    return static_cast<double*>(p);
}

void release_elements(double* p, bool huge) noexcept {
    if (huge)
        ::operator delete[](p, std::align_val_t(kHugePageBytes));
    else
        delete[] p;
}

}  // namespace detail
}  // namespace vexo
