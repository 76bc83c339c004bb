// CPU and OS support for the wider vector registers.
#include "cpu.h"

#include <unistd.h>

#if VEXO_X86_64
#include <cpuid.h>
#endif

namespace vexo {
namespace detail {
namespace {

#if VEXO_X86_64

// XCR0: which register states the OS saves on a context switch.
unsigned long long xcr0() {
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

constexpr unsigned long long kXmmYmm = 0x6;  // SSE and AVX state
constexpr unsigned long long kZmm = 0xe0;    // opmask, upper ZMM0-15, ZMM16-31

Isa detect() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return Isa::sse2;
    // Without OSXSAVE, xgetbv itself would fault.
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return Isa::sse2;
    const unsigned long long x = xcr0();
    if ((x & kXmmYmm) != kXmmYmm) return Isa::sse2;
    if (__get_cpuid_max(0, nullptr) < 7) return Isa::sse2;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & bit_AVX2)) return Isa::sse2;
    if ((b & bit_AVX512F) && (x & kZmm) == kZmm) return Isa::avx512;
    return Isa::avx2;
}
#else
Isa detect() { return Isa::sse2; }
#endif

}  // namespace

Isa cpu_isa() {
    static const Isa kIsa = detect();
    return kIsa;
}

long l2_cache_bytes() {
    static const long kBytes = [] {
        const long b = sysconf(_SC_LEVEL2_CACHE_SIZE);
        return b > 0 ? b : 0L;
    }();
    return kBytes;
}

const char* isa_name(Isa isa) {
    switch (isa) {
        case Isa::avx512: return "avx512";
        case Isa::avx2: return "avx2";
        default: return "sse2";
    }
}

}  // namespace detail
}  // namespace vexo
