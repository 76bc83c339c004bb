// The threaded kernels at the thread count of the environment, beside their
// peers at the same count: VEXO_NUM_THREADS for the library,
// OPENBLAS_NUM_THREADS for the BLAS and LAPACK, OMP_NUM_THREADS for Eigen
// (built here with OpenMP).  scripts/bench.sh runs it pinned with taskset at
// 1, 2, 4 and 8 threads and prints the scaling table (bench/threads_table.py).
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <Eigen/LU>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>
#include <vexo/threads.h>

extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc);
extern "C" void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
extern "C" void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
                        const int* lwork, int* info);

namespace {

vexo::Matrix random_matrix(int m, int n, unsigned seed, double diagonal = 0.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    vexo::Matrix a(m, n);
    for (long k = 0; k < static_cast<long>(m) * n; k++) a.data[k] = u(rng);
    for (int i = 0; i < m && i < n; i++) a.data[static_cast<long>(i) * n + i] += diagonal;
    return a;
}

void label(benchmark::State& state) {
    state.counters["threads"] = vexo::numThreads();
    state.SetLabel("T=" + std::to_string(vexo::numThreads()));
}

void BM_Product(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a = random_matrix(n, n, 1), b = random_matrix(n, n, 2);
    for (auto _ : state) {
        vexo::Matrix c = a * b;
        benchmark::DoNotOptimize(c.data);
    }
    label(state);
}

void BM_ProductBlas(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a = random_matrix(n, n, 1), b = random_matrix(n, n, 2), c(n, n);
    const double one = 1.0, zero = 0.0;
    for (auto _ : state) {
        dgemm_("N", "N", &n, &n, &n, &one, b.data, &n, a.data, &n, &zero, c.data, &n);
        benchmark::DoNotOptimize(c.data);
        benchmark::ClobberMemory();
    }
}

void BM_ProductEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n), b = Eigen::MatrixXd::Random(n, n), c(n, n);
    for (auto _ : state) {
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

void BM_Inverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a = random_matrix(n, n, 3, 4.0);
    for (auto _ : state) {
        vexo::Matrix x = a.inverse();
        benchmark::DoNotOptimize(x.data);
    }
    label(state);
}

void BM_InverseLapack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a = random_matrix(n, n, 3, 4.0), w(n, n);
    std::vector<int> piv(static_cast<size_t>(n));
    const int lwork = 64 * n;
    std::vector<double> work(static_cast<size_t>(lwork));
    for (auto _ : state) {
        std::copy(a.data, a.data + static_cast<long>(n) * n, w.data);
        int info = 0;
        dgetrf_(&n, &n, w.data, &n, piv.data(), &info);
        dgetri_(&n, w.data, &n, piv.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(w.data);
    }
}

void BM_InverseEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n) + 4.0 * Eigen::MatrixXd::Identity(n, n), x(n, n);
    for (auto _ : state) {
        x = a.partialPivLu().inverse();
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_Transpose(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a = random_matrix(n, n, 4);
    for (auto _ : state) {
        vexo::Matrix t = a.transpose();
        benchmark::DoNotOptimize(t.data);
    }
    label(state);
}

void BM_TransposeEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n), t(n, n);
    for (auto _ : state) {
        t = a.transpose();
        benchmark::DoNotOptimize(t.data());
    }
}

// A tall sparse matrix, kPerCol entries in every column at hashed rows.
constexpr int kRows = 400000, kCols = 10000, kPerCol = 50;

struct Sparse {
    vexo::SparseMatrix A{kRows, kCols, kCols* kPerCol};
    Eigen::SparseMatrix<double> E{kRows, kCols};
    std::vector<double> x, y, out;
    Sparse() : x(kCols, 0.5), y(kRows, 0.25), out(kRows) {
        std::mt19937_64 rng(5);
        std::uniform_int_distribution<int> row(0, kRows - 1);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<Eigen::Triplet<double>> t;
        for (int j = 0; j < kCols; j++) {
            std::vector<int> rows(kPerCol);
            for (int& r : rows) r = row(rng);
            std::sort(rows.begin(), rows.end());
            A.col_start[j] = j * kPerCol;
            for (int k = 0; k < kPerCol; k++) {
                const double v = u(rng);
                A.row_index[j * kPerCol + k] = rows[static_cast<size_t>(k)];
                A.values[j * kPerCol + k] = v;
                t.emplace_back(rows[static_cast<size_t>(k)], j, v);
            }
        }
        A.col_start[kCols] = A.nnz = kCols * kPerCol;
        E.setFromTriplets(t.begin(), t.end());
    }
};

Sparse& sparse() {
    static Sparse s;
    return s;
}

void BM_SparseAx(benchmark::State& state) {
    Sparse& s = sparse();
    for (auto _ : state) {
        s.A.matprod(0, s.x.data(), s.out.data());
        benchmark::DoNotOptimize(s.out.data());
    }
    label(state);
}

void BM_SparseAtY(benchmark::State& state) {
    Sparse& s = sparse();
    for (auto _ : state) {
        s.A.matprod(1, s.y.data(), s.out.data());
        benchmark::DoNotOptimize(s.out.data());
    }
    label(state);
}

void BM_SparseAxEigen(benchmark::State& state) {
    Sparse& s = sparse();
    Eigen::Map<const Eigen::VectorXd> x(s.x.data(), kCols);
    Eigen::Map<Eigen::VectorXd> out(s.out.data(), kRows);
    for (auto _ : state) {
        out.noalias() = s.E * x;
        benchmark::DoNotOptimize(s.out.data());
    }
}

void BM_SparseAtYEigen(benchmark::State& state) {
    Sparse& s = sparse();
    Eigen::Map<const Eigen::VectorXd> y(s.y.data(), kRows);
    Eigen::Map<Eigen::VectorXd> out(s.out.data(), kCols);
    for (auto _ : state) {
        out.noalias() = s.E.transpose() * y;
        benchmark::DoNotOptimize(s.out.data());
    }
}

}  // namespace

BENCHMARK(BM_Product)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProductBlas)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProductEigen)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Inverse)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InverseLapack)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InverseEigen)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transpose)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransposeEigen)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseAx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseAxEigen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseAtY)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseAtYEigen)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
