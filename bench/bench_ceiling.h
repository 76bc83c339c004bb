// The machine's ceiling for a bit-exact kernel: a tight loop of rounded
// multiplies, each followed by a rounded add (never fused), on the widest
// vectors the library's dispatch picks.  Twelve independent chains hide
// both latencies on CPUs with two multiply and two add pipes; where the
// pipes are shared the loop still saturates them.  Kernels report their
// GFLOP/s as a fraction of this one.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "cpu.h"
#include "simd.h"

namespace bench {

constexpr int kCeilingChains = 12;
constexpr long kCeilingSteps = 1L << 22;

// kCeilingSteps rounds of x = x * s + t on each chain; s < 1 keeps x bounded
// and away from subnormals.
template <int W>
VEXO_INLINE double mul_add_chains(double seed) {
    typedef typename vexo::detail::Vec<W>::Type V;
    V x[kCeilingChains];
    for (int c = 0; c < kCeilingChains; c++)
        for (int l = 0; l < W; l++) x[c][l] = seed + c + 0.5 * l;
    V s, t;
    for (int l = 0; l < W; l++) {
        s[l] = 1.0 - 0x1p-20;
        t[l] = 0x1p-21;
    }
    for (long k = 0; k < kCeilingSteps; k++) {
        for (int c = 0; c < kCeilingChains; c++) x[c] = x[c] * s + t;
        // Keeps the compiler from folding the rounds.
        __asm__ volatile("" : "+x"(s));
    }
    double sum = 0.0;
    for (int c = 0; c < kCeilingChains; c++)
        for (int l = 0; l < W; l++) sum += x[c][l];
    return sum;
}

__attribute__((noinline)) inline double mul_add_portable(double seed) { return mul_add_chains<2>(seed); }
#if VEXO_X86_64
__attribute__((noinline, target("avx2"))) inline double mul_add_avx2(double seed) {
    return mul_add_chains<4>(seed);
}
__attribute__((noinline, target("avx512f"))) inline double mul_add_avx512(double seed) {
    return mul_add_chains<8>(seed);
}
#endif

inline int ceilingWidth(vexo::detail::Isa isa) {
    return isa == vexo::detail::Isa::avx512 ? 8 : isa == vexo::detail::Isa::avx2 ? 4 : 2;
}

// Flops of one call on isa's vectors.
inline double ceilingFlops(vexo::detail::Isa isa) {
    return 2.0 * ceilingWidth(isa) * kCeilingChains * static_cast<double>(kCeilingSteps);
}

// The ceiling on the instruction set the library's kernels take here.
inline void BM_mul_add_ceiling(benchmark::State& state) {
    const vexo::detail::Isa isa = vexo::detail::cpu_isa();
    double seed = 1.0;
    for (auto _ : state) {
#if VEXO_X86_64
        if (isa == vexo::detail::Isa::avx512)
            seed = mul_add_avx512(seed);
        else if (isa == vexo::detail::Isa::avx2)
            seed = mul_add_avx2(seed);
        else
#endif
            seed = mul_add_portable(seed);
        seed = seed * 0x1p-30;
        benchmark::DoNotOptimize(seed);
    }
    state.counters["GFLOP/s"] = benchmark::Counter(
        ceilingFlops(isa) * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    state.SetLabel(vexo::detail::isa_name(isa));
}

// Registered as "mul_add_ceiling" in the unit of the kernels it is set
// beside, so that a filter keeps it with them.
inline void registerCeiling(benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark("mul_add_ceiling", BM_mul_add_ceiling)->Unit(unit);
}

// A reporter's helper: flops in time (the run's unit) as a fraction of the
// ceiling's rate measured in the same run and unit, or -1 where the ceiling
// did not run.
class CeilingReporter : public TimesReporter {
protected:
    double ofCeiling(double flops, double t) const {
        double const* c = time("mul_add_ceiling");
        if (!c) return -1.0;
        return (flops / t) / (ceilingFlops(vexo::detail::cpu_isa()) / *c);
    }
    // ofCeiling as "0.87" right-aligned in width, "-" without a ceiling.
    std::string fraction(double flops, double const* t, int width) const {
        char buf[64];
        const double f = t ? ofCeiling(flops, *t) : -1.0;
        if (f >= 0)
            std::snprintf(buf, sizeof buf, "%*.2f", width, f);
        else
            std::snprintf(buf, sizeof buf, "%*s", width, "-");
        return buf;
    }
    // The ceiling's rate as "51.2 GFLOP/s" given seconds per unit of its
    // time, or "not run".
    std::string ceilingText(double secondsPerUnit) const {
        double const* c = time("mul_add_ceiling");
        if (!c) return "not run";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f GFLOP/s",
                      ceilingFlops(vexo::detail::cpu_isa()) / (*c * secondsPerUnit) / 1e9);
        return buf;
    }
};

}  // namespace bench
