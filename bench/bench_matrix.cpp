// Element-wise Matrix operations, transpose and copy against memcpy: all of
// them should move bytes at memory speed.  Counters report bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <vexo/matrix.h>

using vexo::Matrix;

namespace {

Matrix filled(int m, int n) {
    Matrix a(m, n);
    for (long k = 0; k < (long)m * n; k++) a.data[k] = 0.5 + (double)(k % 97);
    return a;
}

void bytes(benchmark::State& s, double perIteration) {
    s.counters["bytes/s"] = benchmark::Counter(perIteration * s.iterations(), benchmark::Counter::kIsRate);
}

void BM_memcpy(benchmark::State& s) {
    int n = (int)s.range(0);
    std::vector<double> a((size_t)n * n, 1.0), b((size_t)n * n);
    for (auto _ : s) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(double));
        benchmark::DoNotOptimize(b.data());
    }
    bytes(s, 2.0 * 8 * n * n);
}

void BM_copy(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n);
    for (auto _ : s) benchmark::DoNotOptimize(a.copy().data);
    bytes(s, 2.0 * 8 * n * n);
}

void BM_transpose(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n + 1);
    for (auto _ : s) benchmark::DoNotOptimize(a.transpose().data);
    bytes(s, 2.0 * 8 * n * (n + 1));
}

void BM_add_assign(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n), b = filled(n, n);
    for (auto _ : s) {
        a += b;
        benchmark::DoNotOptimize(a.data);
    }
    bytes(s, 3.0 * 8 * n * n);
}

void BM_scale(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n);
    for (auto _ : s) benchmark::DoNotOptimize((a * 1.000001).data);
    bytes(s, 2.0 * 8 * n * n);
}

void BM_difference(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n), b = filled(n, n);
    for (auto _ : s) benchmark::DoNotOptimize((a - b).data);
    bytes(s, 3.0 * 8 * n * n);
}

void BM_dot(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n), b = filled(n, n);
    for (auto _ : s) benchmark::DoNotOptimize(a.dot(b));
    bytes(s, 2.0 * 8 * n * n);
}

}  // namespace

// 256 fits in cache; 1024 and 2048 do not, and a fresh 2048x2048 block
// (32 MiB) comes from mmap, so its first-touch page faults are counted too.
#define SIZES ->Arg(256)->Arg(1024)->Arg(2048)
BENCHMARK(BM_memcpy) SIZES;
BENCHMARK(BM_copy) SIZES;
BENCHMARK(BM_transpose) SIZES;
BENCHMARK(BM_add_assign) SIZES;
BENCHMARK(BM_scale) SIZES;
BENCHMARK(BM_difference) SIZES;
BENCHMARK(BM_dot) SIZES;
BENCHMARK_MAIN();
