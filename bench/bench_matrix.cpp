// Element-wise Matrix operations, transpose and copy against memcpy: all of
// them should move bytes at memory speed.  Counters report bytes per second;
// the closing table gives each as a ratio to a fresh new[] + memcpy and to
// the library's huge-page allocation + memcpy, the limit for a fresh result.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include <vexo/matrix.h>

#include "storage.h"
#include "bench_util.h"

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

// What a result costs without the library's allocation: a fresh new[] of the
// same bytes, filled by memcpy, released.
void BM_new_memcpy(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n);
    size_t count = (size_t)n * n;
    for (auto _ : s) {
        double* p = new double[count];
        std::memcpy(p, a.data, count * sizeof(double));
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
    bytes(s, 2.0 * 8 * n * n);
}

// The limit for a result made afresh: the library's own allocation (2 MiB
// aligned and advised for huge pages from kHugeBlockBytes on), filled by
// memcpy, released.
void BM_huge_memcpy(benchmark::State& s) {
    int n = (int)s.range(0);
    Matrix a = filled(n, n);
    size_t count = (size_t)n * n;
    for (auto _ : s) {
        bool huge = false;
        double* p = vexo::detail::allocate_elements(count, huge);
        std::memcpy(p, a.data, count * sizeof(double));
        benchmark::DoNotOptimize(p);
        vexo::detail::release_elements(p, huge);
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
    Matrix a = filled(n, n);
    for (auto _ : s) benchmark::DoNotOptimize(a.transpose().data);
    bytes(s, 2.0 * 8 * n * n);
}

// Eigen's transpose into a fresh row-major result, as Matrix::transpose()
// makes one.
void BM_eigen_transpose(benchmark::State& s) {
    typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> RowMajor;
    int n = (int)s.range(0);
    RowMajor a(n, n);
    for (long k = 0; k < (long)n * n; k++) a.data()[k] = 0.5 + (double)(k % 97);
    for (auto _ : s) {
        RowMajor t = a.transpose();
        benchmark::DoNotOptimize(t.data());
    }
    bytes(s, 2.0 * 8 * n * n);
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

// 256 fits in cache; 1024 does not; from 2048 (32 MiB) a result's block is
// one the C library maps afresh, and huge pages decide what its first write
// costs.  4000 is the size compared against a fresh new[] + memcpy, 4096 the
// one whose rows are a multiple of every cache's set stride apart.
#define SIZES ->Arg(256)->Arg(1024)->Arg(2048)->Arg(4000)->Arg(4096)
BENCHMARK(BM_memcpy) SIZES;
BENCHMARK(BM_new_memcpy) SIZES;
BENCHMARK(BM_huge_memcpy) SIZES;
BENCHMARK(BM_copy) SIZES;
BENCHMARK(BM_transpose) SIZES;
BENCHMARK(BM_eigen_transpose) SIZES;
BENCHMARK(BM_add_assign) SIZES;
BENCHMARK(BM_scale) SIZES;
BENCHMARK(BM_difference) SIZES;
BENCHMARK(BM_dot) SIZES;

// After the table: each operation's speed over BM_new_memcpy's and over
// BM_huge_memcpy's of the same size, from this run (medians of the
// repetitions).
class RatioReporter : public bench::TimesReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nspeed over a fresh allocation + memcpy of the same size (higher is faster):\n");
        std::printf("  %-26s %12s %12s\n", "", "over new[]", "over huge");
        std::set<std::string> shown;
        for (auto const& t : times_) {
            const std::string& name = t.first;
            const std::string size = name.substr(name.find('/'));
            if (name.rfind("BM_new_memcpy/", 0) == 0 || !shown.insert(name).second) continue;
            double const* ours = time(name);
            std::printf("  %-26s %s %s\n", name.c_str(), ratio("BM_new_memcpy" + size, *ours, 12).c_str(),
                        ratio("BM_huge_memcpy" + size, *ours, 12).c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv) { return bench::runWith<RatioReporter>(argc, argv); }
