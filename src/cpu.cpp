// CPU and OS support for the wider vector registers.
#include "cpu.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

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
    // xgetbv takes the register number in ecx, here 0, and returns the 64-bit value split over edx
    // (high half) and eax (low half).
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
    // Both bits must be set, so the masked value is compared with the whole mask: x = 0x3 leaves
    // 0x2, which is not 0x6, and the answer is sse2.
    if ((x & kXmmYmm) != kXmmYmm) return Isa::sse2;
    // __cpuid_count does not check that the leaf exists, so the highest supported leaf is asked
    // for first.
    if (__get_cpuid_max(0, nullptr) < 7) return Isa::sse2;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & bit_AVX2)) return Isa::sse2;
    // A CPU with AVX-512F under an OS that saves only part of the ZMM state falls through to avx2:
    // x = 0x7 gives x & kZmm == 0.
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

namespace {

// The size of cpu0's data or unified cache of this level in sysfs, 0 when
// there is none.
long sysfs_cache(int level) {
    // The index does not tell the level, so each entry's level file is read; a missing or
    // unreadable entry is skipped rather than ending the search.
    for (int index = 0; index < 8; index++) {
        char path[80], type[32] = "";
        int lv = 0;
        long kib = 0;
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/", index);
        // The directory prefix stays in path; each file name is written over the previous one from
        // len on.
        const std::size_t len = std::strlen(path);
        std::snprintf(path + len, sizeof path - len, "level");
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        const bool ok = std::fscanf(f, "%d", &lv) == 1;
        std::fclose(f);
        if (!ok || lv != level) continue;
        std::snprintf(path + len, sizeof path - len, "type");
        if ((f = std::fopen(path, "r"))) {
            if (std::fscanf(f, "%31s", type) != 1) type[0] = 0;
            std::fclose(f);
        }
        // When the type cannot be read it is the empty string, and the entry counts as a data
        // cache.
        if (std::strcmp(type, "Instruction") == 0) continue;
        std::snprintf(path + len, sizeof path - len, "size");
        char unit = 0;
        if ((f = std::fopen(path, "r"))) {
            // "512K" gives kib = 512 and unit = 'K', returned as 512 << 10 = 524288; a number
            // without a suffix leaves unit 0 and is taken as bytes.
            const int got = std::fscanf(f, "%ld%c", &kib, &unit);
            std::fclose(f);
            if (got < 1) kib = 0;
        }
        if (kib <= 0) continue;
        return unit == 'M' ? kib << 20 : unit == 'K' ? kib << 10 : kib;
    }
    return 0;
}

long cache_bytes(int level, int name, long fallback) {
    long b = sysfs_cache(level);
    if (b <= 0) b = sysconf(name);
    return b > 0 ? b : fallback;
}

}  // namespace

CacheSizes const& cache_sizes() {
    static const CacheSizes kSizes{cache_bytes(1, _SC_LEVEL1_DCACHE_SIZE, 32L << 10),
                                   cache_bytes(2, _SC_LEVEL2_CACHE_SIZE, 512L << 10),
                                   cache_bytes(3, _SC_LEVEL3_CACHE_SIZE, 8L << 20)};
    return kSizes;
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
