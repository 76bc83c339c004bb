// det by memoised expansion (orders 8..22), qr beside dgeqrf+dorgqr, and the
// Gauss-Jordan inverse (through inverse() and on each instruction set's path)
// beside Linverse and dgetrf+dgetri alone and the machine's mul+add ceiling,
// with inverse()'s speed over theirs and each one's fraction of the ceiling
// (2 n^3 flops each) after the table.  LAPACK runs on one thread so that the figures
// compare algorithms, not core counts.
#include <benchmark/benchmark.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "bench_ceiling.h"
#include "bench_util.h"
#include "cpu.h"
#include "finite.h"
#include "gaussjordan.h"

extern "C" {
// Fortran entry points: every argument goes by pointer, arrays are column-major, and lda is the
// distance between the starts of two columns. The trailing int* info reports failure.
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork,
             int* info);
// A weak symbol: its address is null when the linked BLAS does not define it, so the program still
// links against other libraries and single_thread() can test for it.
void openblas_set_num_threads(int) __attribute__((weak));
}

using vexo::Matrix;

namespace {

// The generator is seeded by the caller, so a given shape and seed give the same entries on each
// run. Elements are drawn in storage order from [-1, 1).
Matrix random_matrix(int m, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = u(gen);
    return a;
}

// The setting is process-wide and outlasts the benchmark that makes it. Where the OpenBLAS symbol
// is absent nothing changes, and the BLAS keeps its own thread count.
void single_thread() {
    if (openblas_set_num_threads) openblas_set_num_threads(1);
}

// The order doubles as the seed, so each size has its own repeatable matrix.
void BM_det(benchmark::State& st) {
    int n = (int)st.range(0);
    Matrix A = random_matrix(n, n, n);
    for (auto _ : st) benchmark::DoNotOptimize(A.det());
}
// Orders 8, 10, ..., 22, both ends included: eight runs.
BENCHMARK(BM_det)->DenseRange(8, 22, 2)->Unit(benchmark::kMillisecond);

void BM_qr(benchmark::State& st) {
    single_thread();
    int m = (int)st.range(0);
    Matrix A = random_matrix(m, m, m), Q, R;
    for (auto _ : st) {
        A.qr(Q, R);
        benchmark::DoNotOptimize(Q.data);
    }
}
BENCHMARK(BM_qr)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

// The same factor from LAPACK alone: blocked QR, then Q from its reflectors.
void BM_lapack_dgeqrf_dorgqr(benchmark::State& st) {
    single_thread();
    int m = (int)st.range(0), info = 0;
    Matrix A = random_matrix(m, m, m);
    std::vector<double> a((size_t)m * m), tau(m);
    // With lwork = -1 both routines only report: each writes its preferred workspace size to its
    // work argument (w1, w2) and leaves the matrix alone.
    int query = -1;
    double w1 = 1, w2 = 1;
    dgeqrf_(&m, &m, a.data(), &m, tau.data(), &w1, &query, &info);
    dorgqr_(&m, &m, &m, a.data(), &m, tau.data(), &w2, &query, &info);
    // One buffer serves both calls, so it takes the larger request, and at least 1 because LAPACK
    // rejects a smaller lwork.
    int lwork = std::max({1, (int)w1, (int)w2});
    std::vector<double> work(lwork);
    for (auto _ : st) {
        // dgeqrf overwrites its input, so each pass must start from a fresh copy, and that copy is
        // timed. The row-major data read as column-major is the transpose, which has the same size
        // and the same operation count.
        std::copy(A.data, A.data + (size_t)m * m, a.begin());
        dgeqrf_(&m, &m, a.data(), &m, tau.data(), work.data(), &lwork, &info);
        // Needs the reflectors and tau that dgeqrf has just left, and replaces them with Q. The R
        // in the upper triangle is overwritten too, as it is not saved first.
        dorgqr_(&m, &m, &m, a.data(), &m, tau.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_lapack_dgeqrf_dorgqr)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

// Adding n to the diagonal makes it dominate: for n = 100 a diagonal entry is at least 99, while
// the other 99 entries of its row add up to at most 99 in magnitude. Elimination therefore meets
// no tiny pivots.
Matrix well_conditioned(int n) {
    Matrix A = random_matrix(n, n, 3u * n);
    for (int i = 0; i < n; i++) A(i, i) += n;
    return A;
}

void BM_inverse(benchmark::State& st) {
    int n = (int)st.range(0);
    Matrix A = well_conditioned(n);
    // The result is a temporary that dies at the end of the statement, so making and releasing it
    // are part of the time.
    for (auto _ : st) benchmark::DoNotOptimize(A.inverse().data);
    st.SetLabel(vexo::detail::isa_name(vexo::detail::cpu_isa()));
}
BENCHMARK(BM_inverse)->Arg(100)->Arg(300)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The kernel alone on one path, with the copy and the identity inverse() makes.
template <vexo::detail::Isa I, void (*F)(double*, double*, int, double*)>
void BM_gauss_jordan(benchmark::State& st) {
    // Running a path whose instructions the CPU lacks would kill the process, so the benchmark
    // reports itself as skipped and returns before F is called.
    if (!vexo::detail::cpu_has(I)) {
        st.SkipWithError((std::string("no ") + vexo::detail::isa_name(I) + " on this machine").c_str());
        return;
    }
    int n = (int)st.range(0);
    Matrix A = well_conditioned(n);
    // Allocated once outside the loop, so unlike BM_inverse this does not time the allocation of
    // buffers.
    std::vector<double> w((size_t)n * n), x((size_t)n * n), work(vexo::detail::gj_work_size(n));
    for (auto _ : st) {
        // F gets w and x as writable buffers, so the input copy and the identity are rebuilt
        // before every call, inside the timing.
        std::copy(A.data, A.data + (size_t)n * n, w.begin());
        std::fill(x.begin(), x.end(), 0.0);
        for (int i = 0; i < n; i++) x[(size_t)i * n + i] = 1.0;
        F(w.data(), x.data(), n, work.data());
        benchmark::DoNotOptimize(x.data());
    }
}
// The portable path is tied to sse2 for the CPU check. Name() replaces the long template spelling
// in the table and in filters.
BENCHMARK(BM_gauss_jordan<vexo::detail::Isa::sse2, vexo::detail::gj_invert_portable>)
    ->Name("BM_gauss_jordan_portable")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gauss_jordan<vexo::detail::Isa::avx2, vexo::detail::gj_invert_avx2>)
    ->Name("BM_gauss_jordan_avx2")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gauss_jordan<vexo::detail::Isa::avx512, vexo::detail::gj_invert_avx512>)
    ->Name("BM_gauss_jordan_avx512")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// LU and the inverse from it, LAPACK alone: the copy, dgetrf, dgetri.
void BM_lapack_dgetrf_dgetri(benchmark::State& st) {
    single_thread();
    int n = (int)st.range(0), info = 0, query = -1;
    Matrix A = well_conditioned(n);
    std::vector<double> a((size_t)n * n);
    std::vector<int> ipiv(n);
    double wq = 1.0;
    // Only dgetri is asked for a workspace size, since dgetrf takes no work array.
    dgetri_(&n, a.data(), &n, ipiv.data(), &wq, &query, &info);
    int lwork = std::max(1, (int)wq);
    std::vector<double> work(lwork);
    for (auto _ : st) {
        std::copy(A.data, A.data + (size_t)n * n, a.begin());
        // dgetri reads the L and U factors and the pivots that dgetrf leaves in a and ipiv, so the
        // two calls must stay in this order on the same arrays. Reading row-major data as
        // column-major inverts the transpose, and the inverse of the transpose is the transpose of
        // the inverse, so the buffer ends up holding the row-major inverse.
        dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
        dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_lapack_dgetrf_dgetri)->Arg(100)->Arg(300)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Linverse(benchmark::State& st) {
    single_thread();
    int n = (int)st.range(0);
    Matrix A = well_conditioned(n);
    for (auto _ : st) benchmark::DoNotOptimize(A.Linverse().data);
}
// No run at 2000, so the closing table shows "-" for Linverse's fraction in that row.
BENCHMARK(BM_Linverse)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// svd and the finiteness pass it makes first, on the same 200 x 200 matrix:
// the pass must stay a small fraction of the factorisation.
void BM_svd(benchmark::State& st) {
    single_thread();
    int m = (int)st.range(0);
    Matrix A = random_matrix(m, m, m), U, S, V;
    for (auto _ : st) {
        A.svd(U, S, V);
        benchmark::DoNotOptimize(S.data);
    }
}
BENCHMARK(BM_svd)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same decomposition by divide and conquer, and Eigen's with full U and V.
void BM_svdLarge(benchmark::State& st) {
    single_thread();
    int m = (int)st.range(0);
    Matrix A = random_matrix(m, m, m), U, S, V;
    for (auto _ : st) {
        A.svdLarge(U, S, V);
        benchmark::DoNotOptimize(S.data);
    }
}
BENCHMARK(BM_svdLarge)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// E is column-major, Eigen's default, and is converted from the row-major data once, before the
// timing starts.
void BM_eigen_bdcsvd(benchmark::State& st) {
    int m = (int)st.range(0);
    Matrix A = random_matrix(m, m, m);
    Eigen::MatrixXd E =
        Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> >(A.data, m, m);
    for (auto _ : st) {
        // This constructor already computes the decomposition, so object setup and factorisation
        // are timed together.
        Eigen::BDCSVD<Eigen::MatrixXd> svd(E, Eigen::ComputeFullU | Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}
BENCHMARK(BM_eigen_bdcsvd)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_svd_finiteness_pass(benchmark::State& st) {
    int m = (int)st.range(0);
    Matrix A = random_matrix(m, m, m);
    for (auto _ : st) {
        // Makes the pointer look modified on each pass, so the compiler cannot scan once and reuse
        // the answer.
        benchmark::DoNotOptimize(A.data);
        benchmark::DoNotOptimize(vexo::detail::all_finite(A.data, (size_t)m * m));
    }
}
BENCHMARK(BM_svd_finiteness_pass)->Arg(200)->Unit(benchmark::kMicrosecond);

// After the table: inverse()'s speed over Linverse's and over dgetrf+dgetri's,
// and each one's fraction of the mul+add ceiling.
class RatioReporter : public bench::CeilingReporter {
public:
    // The 1e-3 turns the ceiling's milliseconds into seconds and must follow the unit given to
    // registerCeiling in main.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\ninverse() (%s) speed over each peer's (higher is faster), and fractions of the\n"
            "mul+add ceiling (%s) at 2 n^3 flops:\n",
            vexo::detail::isa_name(vexo::detail::cpu_isa()), ceilingText(1e-3).c_str());
        std::printf("  %6s %14s %16s %10s %10s %12s\n", "n", "over Linverse", "over getrf+getri", "ours",
                    "Linverse", "getrf+getri");
        for (int n : {100, 300, 1000, 2000}) {
            const std::string s = "/" + std::to_string(n);
            // Names are looked up exactly as registered, with "/n" appended. A size that a filter
            // left out has no time, and its row is dropped.
            double const* ours = time("BM_inverse" + s);
            if (!ours) continue;
            // Starting with 2.0 keeps the product in double; 2000^3 would overflow an int. For n =
            // 1000 this is 2e9 flops: at 50 ms that is 4e7 per ms, and against an AVX2 ceiling of
            // 402653184 flops in 8 ms the fraction prints as 0.79.
            const double flops = 2.0 * n * n * n;
            std::printf("  %6d %s %s %s %s %s\n", n, ratio("BM_Linverse" + s, *ours, 14).c_str(),
                        ratio("BM_lapack_dgetrf_dgetri" + s, *ours, 16).c_str(),
                        fraction(flops, ours, 10).c_str(),
                        fraction(flops, time("BM_Linverse" + s), 10).c_str(),
                        fraction(flops, time("BM_lapack_dgetrf_dgetri" + s), 12).c_str());
        }
        std::printf("\nsvd() and svdLarge() speed over Eigen's BDCSVD with full U and V:\n");
        std::printf("  %6s %10s %10s\n", "n", "svd", "svdLarge");
        for (int n : {200, 1000}) {
            const std::string s = "/" + std::to_string(n);
            double const *a = time("BM_svd" + s), *b = time("BM_svdLarge" + s);
            // Both of our times are dereferenced below, so a row needs both runs.
            if (!a || !b) continue;
            std::printf("  %6d %s %s\n", n, ratio("BM_eigen_bdcsvd" + s, *a, 10).c_str(),
                        ratio("BM_eigen_bdcsvd" + s, *b, 10).c_str());
        }
    }
};

}  // namespace

// Milliseconds match the inverse benchmarks, as fraction() divides times without converting units.
int main(int argc, char** argv) {
    bench::registerCeiling(benchmark::kMillisecond);
    return bench::runWith<RatioReporter>(argc, argv);
}
