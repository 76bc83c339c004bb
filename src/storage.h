// Private: the element arrays of Matrix blocks.
#ifndef VEXO_STORAGE_H
#define VEXO_STORAGE_H

#include <cstddef>
#include <cstdint>

namespace vexo {
namespace detail {

// From this size on, the C library maps every element array afresh (glibc's
// mmap threshold rises no further than 32 MiB on 64-bit systems) and the
// first write faults it in 4 KiB at a time: such arrays are 2 MiB-aligned and
// advised for transparent huge pages, so the same write faults them in
// 2 MiB at a time.
constexpr std::size_t kHugeBlockBytes = std::size_t(32) << 20;
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

struct ByteRange {
    std::uintptr_t begin;
    std::size_t length;
};

// The whole huge pages inside [begin, begin + bytes): advising a partial
// one would make the kernel back it in full.  Length 0 when there is none.
ByteRange whole_huge_pages(std::uintptr_t begin, std::size_t bytes);

// Whether the text of /sys/kernel/mm/transparent_hugepage/enabled lets
// advised memory have huge pages ("always" or "madvise" selected).
bool huge_pages_allowed(const char* text);

// count doubles, not initialised.  huge tells release_elements which path
// made them.  Throws std::bad_alloc.
double* allocate_elements(std::size_t count, bool& huge);
void release_elements(double* p, bool huge) noexcept;

}  // namespace detail
}  // namespace vexo

#endif
