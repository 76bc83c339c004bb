// Private: the one CPU check behind every run-time choice of kernel.
#ifndef VEXO_CPU_H
#define VEXO_CPU_H

namespace vexo {
namespace detail {

// The AVX2 and AVX-512 kernels exist in x86-64 builds only; elsewhere the
// portable kernels (GCC's generic vectors) are the one path.
#if defined(__x86_64__)
#define VEXO_X86_64 1
#else
#define VEXO_X86_64 0
#endif

// Instruction sets a kernel is built for, each a superset of the one before.
// The library itself is compiled for baseline x86-64 (SSE2); sse2 also
// stands for the portable kernels on other architectures, where cpu_isa()
// always returns it.
enum class Isa { sse2, avx2, avx512 };

// The widest set that both this CPU and the operating system (which must save
// the wider registers) support; checked once.
Isa cpu_isa();

inline bool cpu_has(Isa isa) { return cpu_isa() >= isa; }

// Bytes of a core's L2 cache as the C library reports it, 0 when it does
// not; checked once.
long l2_cache_bytes();

// Bytes of the data (or unified) cache at each level as one core sees it:
// /sys/devices/system/cpu/cpu0/cache first, whose L3 is the slice the core
// shares (a virtual machine's C library may report the whole socket's), then
// the C library, then 32 KiB, 512 KiB and 8 MiB; checked once.
struct CacheSizes {
    long l1, l2, l3;
};
CacheSizes const& cache_sizes();

// "sse2", "avx2", "avx512".
const char* isa_name(Isa isa);

}  // namespace detail
}  // namespace vexo

#endif
