// Dense product throughput: each instruction set's path of the shipped
// kernel and Matrix::operator* (the path the library picks) beside Eigen and
// the BLAS dgemm, one thread each, and the machine's mul+add ceiling; after
// the table, the product's speed over each peer's and each one's fraction of
// the ceiling from this run (the peers fuse their multiply-adds, so they may
// pass 1).
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "bench_ceiling.h"
#include "bench_util.h"
#include "cpu.h"
#include "matmul.h"

// The Fortran interface: scalars and sizes are passed by pointer too, and matrices are
// column-major.
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc);
// Null when the linked BLAS does not define it; BM_dgemm tests the address before calling.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

using vexo::detail::Isa;

// The same count and seed give the same values, so the kernels, operator* and dgemm, which all use
// seeds 1 and 2, multiply the same A and B.
std::vector<double> random_data(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(count);
    for (double& x : v) x = u(rng);
    return v;
}

// n^3 multiplies and n^3 adds per iteration, divided by elapsed time through kIsRate. The leading
// 2.0 keeps the product in double: 4096^3 is about 6.9e10, far beyond an int. For n = 1024 one
// iteration counts as 2.147 GFLOP.
void set_flops(benchmark::State& state, int n) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * n * n * n * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

template <Isa I, void (*F)(int, int, int, const double*, const double*, double*)>
void BM_gemm(benchmark::State& state) {
    // Calling F on a CPU without its instructions would crash the whole run, so the case is marked
    // as skipped instead.
    if (!vexo::detail::cpu_has(I)) {
        state.SkipWithError((std::string("no ") + vexo::detail::isa_name(I) + " on this machine").c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    auto A = random_data((std::size_t)n * n, 1), B = random_data((std::size_t)n * n, 2);
    // Allocated once and reused by every pass, so this times the kernel without the cost of a
    // fresh result.
    std::vector<double> C((std::size_t)n * n);
    for (auto _ : state) {
        F(n, n, n, A.data(), B.data(), C.data());
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    set_flops(state, n);
}

void BM_matrix_product(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a(n, n), b(n, n);
    auto A = random_data((std::size_t)n * n, 1), B = random_data((std::size_t)n * n, 2);
    std::copy(A.begin(), A.end(), a.data);
    std::copy(B.begin(), B.end(), b.data);
    for (auto _ : state) {
        // A new result is made and destroyed on each pass, so allocation counts here, unlike in
        // the kernel, Eigen and dgemm runs. It weighs most at the small sizes.
        vexo::Matrix c = a * b;
        benchmark::DoNotOptimize(c.data);
    }
    set_flops(state, n);
    state.SetLabel(vexo::detail::isa_name(vexo::detail::cpu_isa()));
}

void BM_eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::setNbThreads(1);
    Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n), b = Eigen::MatrixXd::Random(n, n), c(n, n);
    for (auto _ : state) {
        // noalias() lets Eigen write straight into c instead of going through a temporary, which
        // is valid because c is neither a nor b.
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    set_flops(state, n);
}

void BM_dgemm(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (openblas_set_num_threads) openblas_set_num_threads(1);
    auto A = random_data((std::size_t)n * n, 1), B = random_data((std::size_t)n * n, 2);
    std::vector<double> C((std::size_t)n * n);
    // With beta = 0 dgemm overwrites C without reading it, so nothing carries over between passes.
    const double one = 1.0, zero = 0.0;
    for (auto _ : state) {
        // Row-major C = A B is column-major C^T = B^T A^T.
        dgemm_("N", "N", &n, &n, &n, &one, B.data(), &n, A.data(), &n, &zero, C.data(), &n);
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    set_flops(state, n);
}

// This list and the one in Finalize must agree: a size added only here would run but get no row in
// the closing table.
void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {3, 4, 10, 64, 128, 256, 512, 1024, 2048, 4096}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

// After the table: Matrix_product's speed over each peer's at each size, and
// each one's fraction of the mul+add ceiling.
class RatioReporter : public bench::CeilingReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The 1e-6 converts the ceiling's microseconds to seconds and must match the unit main
        // passes to registerCeiling.
        std::printf(
            "\nMatrix_product (%s) speed over each peer's (higher is faster), and fractions of\n"
            "the mul+add ceiling (%s):\n",
            vexo::detail::isa_name(vexo::detail::cpu_isa()), ceilingText(1e-6).c_str());
        std::printf("  %6s %12s %12s %10s %10s %10s\n", "n", "over dgemm", "over eigen", "ours", "dgemm",
                    "eigen");
        for (int n : {3, 4, 10, 64, 128, 256, 512, 1024, 2048, 4096}) {
            const std::string s = "/" + std::to_string(n);
            double const* ours = time("Matrix_product" + s);
            // Both speed ratios need our time, so the row is dropped without it. A peer that did
            // not run only turns its fraction into "-".
            if (!ours) continue;
            const double flops = 2.0 * n * n * n;
            std::printf("  %6d %s %s %s %s %s\n", n, ratio("dgemm" + s, *ours, 12).c_str(),
                        ratio("eigen" + s, *ours, 12).c_str(), fraction(flops, ours, 10).c_str(),
                        fraction(flops, time("dgemm" + s), 10).c_str(),
                        fraction(flops, time("eigen" + s), 10).c_str());
        }
    }
};

}  // namespace

// The names given here, plus "/n", are the keys the reporter looks up, so renaming Matrix_product,
// eigen or dgemm means changing Finalize as well.
BENCHMARK(BM_gemm<Isa::sse2, vexo::detail::gemm_portable>)->Name("gemm_portable")->Apply(sizes);
BENCHMARK(BM_gemm<Isa::avx2, vexo::detail::gemm_avx2>)->Name("gemm_avx2")->Apply(sizes);
BENCHMARK(BM_gemm<Isa::avx512, vexo::detail::gemm_avx512>)->Name("gemm_avx512")->Apply(sizes);
BENCHMARK(BM_matrix_product)->Name("Matrix_product")->Apply(sizes);
BENCHMARK(BM_eigen)->Name("eigen")->Apply(sizes);
BENCHMARK(BM_dgemm)->Name("dgemm")->Apply(sizes);

// The ceiling uses the same unit as sizes(), because the fractions divide raw times; milliseconds
// here would put them off by a factor of 1000.
int main(int argc, char** argv) {
    bench::registerCeiling(benchmark::kMicrosecond);
    return bench::runWith<RatioReporter>(argc, argv);
}
