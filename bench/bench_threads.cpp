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
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>
#include <vexo/threads.h>

#include "bench_util.h"
#include "sparse_lsqr.h"
#include "threads.h"

// Times dense products, inverses and transposes, sparse products and LSQR steps, each library
// kernel next to a counterpart or a bound. The dense benchmarks build their own operands before
// the timed loop. The sparse and LSQR ones share data from sparse() and grid(), which are built
// once on first use and hold the same matrix in the library's form and in Eigen's. The sparse
// products also write to one shared output vector, so they must run one after another.
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc);
extern "C" void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
extern "C" void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
                        const int* lwork, int* info);

namespace {

// Entries are drawn uniformly from [-1, 1) and diagonal is added on the main diagonal. The
// generator is seeded on each call, so equal arguments give equal matrices: BM_Inverse and
// BM_InverseLapack invert the same one.
vexo::Matrix random_matrix(int m, int n, unsigned seed, double diagonal = 0.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    vexo::Matrix a(m, n);
    // The cast makes the product m * n a long before it can overflow an int.
    for (long k = 0; k < static_cast<long>(m) * n; k++) a.data[k] = u(rng);
    for (int i = 0; i < m && i < n; i++) a.data[static_cast<long>(i) * n + i] += diagonal;
    return a;
}

// Reports the library's own thread count, so the BLAS, LAPACK and Eigen benchmarks do not call it:
// their counts are set separately.
void label(benchmark::State& state) {
    state.counters["threads"] = vexo::numThreads();
    state.SetLabel("T=" + std::to_string(vexo::numThreads()));
}

void BM_Product(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    vexo::Matrix a = random_matrix(n, n, 1), b = random_matrix(n, n, 2);
    for (auto _ : state) {
        // The result is constructed and destroyed in every iteration, so that cost is part of the
        // time; the BLAS and Eigen versions write into a matrix made beforehand.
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
        // The operands are swapped because BLAS reads storage by columns and these matrices are
        // laid out by rows. It sees the transposes, and B^T A^T = (A B)^T, which read by rows is A
        // B. With beta zero the old contents of c do not enter the result.
        dgemm_("N", "N", &n, &n, &n, &one, b.data, &n, a.data, &n, &zero, c.data, &n);
        benchmark::DoNotOptimize(c.data);
        benchmark::ClobberMemory();
    }
}

void BM_ProductEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n), b = Eigen::MatrixXd::Random(n, n), c(n, n);
    for (auto _ : state) {
        // Without noalias() Eigen would evaluate the product into a temporary and then copy it.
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
    // dgetri_ needs at least n doubles of workspace; a larger multiple of n lets it work on blocks
    // of columns.
    const int lwork = 64 * n;
    std::vector<double> work(static_cast<size_t>(lwork));
    for (auto _ : state) {
        // dgetrf_ and dgetri_ overwrite their input, so each iteration starts from a fresh copy.
        // Without it the second iteration would invert the first one's result. The copy is inside
        // the timed region.
        std::copy(a.data, a.data + static_cast<long>(n) * n, w.data);
        int info = 0;
        // LAPACK sees the transpose of the row-ordered matrix. No swap is needed, since the
        // inverse of a transpose is the transpose of the inverse. dgetri_ depends on the factors
        // and pivots left here.
        dgetrf_(&n, &n, w.data, &n, piv.data(), &info);
        dgetri_(&n, w.data, &n, piv.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(w.data);
    }
}

void BM_InverseEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n) + 4.0 * Eigen::MatrixXd::Identity(n, n), x(n, n);
    for (auto _ : state) {
        // Factorization and inversion are both timed, as in the LAPACK version.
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

// Holds one matrix twice, filled from the same random draws. A row drawn twice in a column stays
// as two entries in A, while setFromTriplets adds the two into one in E, so E can hold slightly
// fewer entries although both represent the same operator.
struct Sparse {
    vexo::SparseMatrix A{kRows, kCols, kCols* kPerCol};
    Eigen::SparseMatrix<double> E{kRows, kCols};
    std::vector<double> x, y, out;
    // out has kRows elements, the larger dimension, so it can take both A x (400000 values) and
    // A^T y (the first 10000).
    Sparse() : x(kCols, 0.5), y(kRows, 0.25), out(kRows) {
        std::mt19937_64 rng(5);
        std::uniform_int_distribution<int> row(0, kRows - 1);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<Eigen::Triplet<double>> t;
        for (int j = 0; j < kCols; j++) {
            std::vector<int> rows(kPerCol);
            for (int& r : rows) r = row(rng);
            // Sorting puts the entries of a column in ascending row order before they are stored.
            std::sort(rows.begin(), rows.end());
            // Every column has the same number of entries, so the starts are multiples of kPerCol:
            // column 3 begins at 150.
            A.col_start[j] = j * kPerCol;
            for (int k = 0; k < kPerCol; k++) {
                const double v = u(rng);
                A.row_index[j * kPerCol + k] = rows[static_cast<size_t>(k)];
                A.values[j * kPerCol + k] = v;
                t.emplace_back(rows[static_cast<size_t>(k)], j, v);
            }
        }
        // The extra last start closes the final column; it equals the entry count, 500000.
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
        // A first argument of 0 maps kCols values to kRows; the 1 in BM_SparseAtY applies the
        // transpose.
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
    // The maps wrap the shared vectors without copying, so Eigen reads and writes the same memory
    // as the library's benchmark.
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

// The LSQR step on the 1000^2 smoothing grid (identity rows, then the
// horizontal and vertical differences), 40 steps a run, beside the Eigen
// pair (u += A v, v += A^T u) at the same count.  The run's norm sums are
// in-order serial sums: BM_LsqrSerialFloor times them alone, and
// BM_StreamTriad the memory bandwidth, the two bounds on the step's scaling.
constexpr int kGrid = 1000, kSteps = 40;

// Unknown j is the grid point in row gi = j / N and column gj = j % N. There are 1000000 identity
// rows, then 999000 horizontal and 999000 vertical differences, 2998000 in all. The capacity of
// five entries per column is an upper bound, since border points have fewer neighbours.
struct Grid {
    vexo::SparseMatrix A;
    Eigen::SparseMatrix<double> E;
    std::vector<double> b;
    Grid() : A(kGrid * kGrid + 2 * kGrid * (kGrid - 1), kGrid * kGrid, 5 * kGrid * kGrid) {
        const int N = kGrid, n = N * N;
        const double lam = 2.0;
        int p = 0;
        for (int j = 0; j < n; j++) {
            const int gi = j / N, gj = j % N;
            A.col_start[j] = p;
            // Appends one entry to the current column; p carries on across columns, so the columns
            // must be filled in order.
            auto put = [&](int r, double v) {
                A.row_index[p] = r;
                A.values[p++] = v;
            };
            put(j, 1.0);
            // A difference row holds -lam at its first point and +lam at the next, so each point
            // is the end of one difference and the start of another. The four calls keep rows
            // ascending: j = 1001 (gi = 1, gj = 1) gets rows 1001, 1000999, 1001000, 1999001 and
            // 2000001. The conditions drop differences that would leave the grid.
            if (gj > 0) put(n + gi * (N - 1) + gj - 1, lam);
            if (gj < N - 1) put(n + gi * (N - 1) + gj, -lam);
            if (gi > 0) put(n + N * (N - 1) + (gi - 1) * N + gj, lam);
            if (gi < N - 1) put(n + N * (N - 1) + gi * N + gj, -lam);
        }
        // p is now the true count, 4996000: one entry per identity row and two per difference row.
        // It replaces the larger capacity.
        A.col_start[n] = A.nnz = p;
        E = Eigen::Map<const Eigen::SparseMatrix<double>>(A.m, A.n, p, A.col_start, A.row_index, A.values);
        // The difference rows keep a zero right-hand side; only the first n entries receive data,
        // a slow sine plus a repeating offset between -0.5 and 0.5.
        b.assign(static_cast<size_t>(A.m), 0.0);
        for (int i = 0; i < n; i++)
            b[static_cast<size_t>(i)] = std::sin(0.001 * i) + 0.1 * ((i * 7) % 11 - 5);
    }
};

Grid& grid() {
    static Grid g;
    return g;
}

void BM_LsqrStep(benchmark::State& state) {
    Grid& g = grid();
    std::vector<double> x(static_cast<size_t>(g.A.n));
    const vexo::detail::LsqrSettings s{0.0, 0.0, 0.0, 0.0, kSteps, nullptr};
    vexo::detail::LsqrOutput out{};
    for (auto _ : state) {
        vexo::detail::lsqr_run(g.A, s, g.b.data(), x.data(), &out);
        benchmark::DoNotOptimize(x.data());
    }
    // A run that ended before kSteps would make the time per run incomparable, so it is reported
    // as an error. out holds the last run's count.
    if (out.iter != kSteps) state.SkipWithError("the run stopped early");
    label(state);
}

void BM_LsqrStepEigen(benchmark::State& state) {
    Grid& g = grid();
    Eigen::VectorXd u = Eigen::VectorXd::Constant(g.A.m, 1e-3), v = Eigen::VectorXd::Constant(g.A.n, 1e-3);
    for (auto _ : state) {
        // One benchmark iteration does kSteps pairs, so its time stands beside a whole lsqr_run of
        // BM_LsqrStep.
        for (int k = 0; k < kSteps; k++) {
            u.noalias() += g.E * v;
            v.noalias() += g.E.transpose() * u;
        }
        benchmark::ClobberMemory();
    }
}

// The run's in-order sums alone: per step u's squares (m) and, in one pass,
// v's and the update's (n each, two chains), as the threaded run takes them.
void BM_LsqrSerialFloor(benchmark::State& state) {
    Grid& g = grid();
    const std::vector<double> u(static_cast<size_t>(g.A.m), 1e-3), v(static_cast<size_t>(g.A.n), 2e-3),
        w(static_cast<size_t>(g.A.n), 3e-3);
    const long m = g.A.m, n = g.A.n;
    for (auto _ : state) {
        double uu = 0.0, ss = 0.0, dd = 0.0;
        for (int k = 0; k < kSteps; k++) {
            // Each step adds 2998000 squares here and 1000000 to each of the two sums below.
            for (long i = 0; i < m; i++) uu += u[static_cast<size_t>(i)] * u[static_cast<size_t>(i)];
            for (long j = 0; j < n; j++) {
                const double d = 0.5 * w[static_cast<size_t>(j)];
                dd = d * d + dd;
                ss += v[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
            }
        }
        // Consuming all three sums keeps the compiler from dropping the loops.
        benchmark::DoNotOptimize(uu + ss + dd);
    }
}

// a = b + s c over 3 x 64 MiB on the library's threads: the bandwidth the
// step's passes can share.
void BM_StreamTriad(benchmark::State& state) {
    const long n = 1L << 23;
    std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n), 1.0),
        c(static_cast<size_t>(n), 2.0);
    double* pa = a.data();
    const double *pb = b.data(), *pc = c.data();
    // n over four times the thread count, rounded up: 3 threads give 8388608 / 12, so 699051.
    // Rounding up avoids a short extra piece.
    const long per = (n + 4L * vexo::numThreads() - 1) / (4L * vexo::numThreads());
    for (auto _ : state) {
        // The pointers are captured by value, and each call handles the half-open range from lo to
        // hi.
        vexo::detail::parallel_for(0, n, per, [=](long lo, long hi) {
            for (long i = lo; i < hi; i++) pa[i] = pb[i] + 3.0 * pc[i];
        });
        benchmark::DoNotOptimize(pa);
    }
    // Each element moves 24 bytes, two doubles read and one written. The flag multiplies by the
    // iteration count and divides by the time: 201326592 bytes in 10 ms is about 20.1 GB/s.
    state.counters["GB/s"] = benchmark::Counter(24.0 * n, benchmark::Counter::kIsIterationInvariantRate);
    label(state);
}

}  // namespace

// UseRealTime makes wall time the measure, because the main thread's CPU time would miss work done
// on other threads.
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
BENCHMARK(BM_LsqrStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsqrStepEigen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsqrSerialFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamTriad)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return bench::run(argc, argv); }
