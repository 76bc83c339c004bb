// Sparse products and sparse LSQR, as bytes moved per second beside a
// STREAM-like copy and triad, and beside Eigen's sparse products.
//
// Bytes counted per product: values and row indices once (12 per entry),
// the column starts (4 per column), the vector read once (8 per element) and
// the vector updated in place (16 per element: read and write).
#include <vexo/sparsematrix.h>

#include <vexo/lsqr.h>

#include "bench_util.h"
#include "sparse_lsqr.h"

#include <benchmark/benchmark.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

// Arrays well beyond the last-level cache.
constexpr long kStream = 20 * 1000 * 1000;

void BM_StreamCopy(benchmark::State& st) {
    std::vector<double> a(kStream, 1.0), c(kStream, 0.0);
    for (auto _ : st) {
        double* __restrict ca = c.data();
        const double* __restrict aa = a.data();
        for (long i = 0; i < kStream; i++) ca[i] = aa[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * kStream * 16);
}
BENCHMARK(BM_StreamCopy)->Unit(benchmark::kMillisecond);

void BM_StreamTriad(benchmark::State& st) {
    std::vector<double> a(kStream, 0.0), b(kStream, 1.0), c(kStream, 2.0);
    for (auto _ : st) {
        double* __restrict aa = a.data();
        const double* __restrict bb = b.data();
        const double* __restrict cc = c.data();
        for (long i = 0; i < kStream; i++) aa[i] = bb[i] + 3.0 * cc[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * kStream * 24);
}
BENCHMARK(BM_StreamTriad)->Unit(benchmark::kMillisecond);

// 1e6 x 1e6, 10 entries per column at pseudo-random rows (fixed LCG).
SparseMatrix& randomMatrix() {
    static std::unique_ptr<SparseMatrix> A;
    if (!A) {
        const int n = 1000 * 1000, per = 10;
        A.reset(new SparseMatrix(n, n, n * per));
        uint64_t s = 12345;
        std::vector<int> rows(per);
        for (int j = 0; j < n; j++) {
            for (int k = 0; k < per; k++) {
                s = s * 6364136223846793005ULL + 1442695040888963407ULL;
                rows[k] = (int)((s >> 33) % n);
            }
            std::sort(rows.begin(), rows.end());
            A->col_start[j] = j * per;
            for (int k = 0; k < per; k++) {
                A->row_index[j * per + k] = rows[k];
                A->values[j * per + k] = 1.0 + 1e-3 * k;
            }
        }
        A->col_start[n] = A->nnz = n * per;
    }
    return *A;
}

// 5-point Laplacian on a 1000 x 1000 grid (1e6 unknowns, 5e6 entries).
SparseMatrix& laplacian() {
    static std::unique_ptr<SparseMatrix> A;
    if (!A) {
        const int N = 1000, n = N * N;
        A.reset(new SparseMatrix(n, n, 5 * n));
        int p = 0;
        for (int j = 0; j < n; j++) {
            const int gi = j / N, gj = j % N;
            A->col_start[j] = p;
            auto put = [&](int r, double v) {
                A->row_index[p] = r;
                A->values[p++] = v;
            };
            if (gi > 0) put(j - N, -1.0);
            if (gj > 0) put(j - 1, -1.0);
            put(j, 4.0);
            if (gj < N - 1) put(j + 1, -1.0);
            if (gi < N - 1) put(j + N, -1.0);
        }
        A->col_start[n] = A->nnz = p;
    }
    return *A;
}

Eigen::SparseMatrix<double> eigenOf(SparseMatrix const& A) {
    Eigen::Map<const Eigen::SparseMatrix<double>> M(A.m, A.n, A.nnz, A.col_start, A.row_index, A.values);
    return Eigen::SparseMatrix<double>(M);
}

int64_t productBytes(SparseMatrix const& A, long mode) {
    const int64_t in = mode == 0 ? A.n : A.m, upd = mode == 0 ? A.m : A.n;
    return 12 * (int64_t)A.nnz + 4 * ((int64_t)A.n + 1) + 8 * in + 16 * upd;
}

SparseMatrix& pick(int which) { return which == 0 ? randomMatrix() : laplacian(); }

// lsqr_vec_prod_add; args: matrix (0 random, 1 Laplacian), mode.
void BM_VexoProdAdd(benchmark::State& st) {
    SparseMatrix& A = pick((int)st.range(0));
    const long mode = st.range(1);
    std::vector<double> x(A.n, 1e-3), y(A.m, 1e-3);
    for (auto _ : st) {
        A.lsqr_vec_prod_add(mode, x.data(), y.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * productBytes(A, mode));
    st.SetLabel(st.range(0) == 0 ? "random" : "laplacian");
}
BENCHMARK(BM_VexoProdAdd)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// matprod: the output is overwritten, so it is written only (8 per element,
// plus the zero fill in mode 0 counted as a second write).
void BM_VexoMatprod(benchmark::State& st) {
    SparseMatrix& A = pick((int)st.range(0));
    const int mode = (int)st.range(1);
    std::vector<double> x(std::max(A.m, A.n), 1e-3), y(std::max(A.m, A.n), 0.0);
    for (auto _ : st) {
        A.matprod(mode, x.data(), y.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * productBytes(A, mode));
    st.SetLabel(st.range(0) == 0 ? "random" : "laplacian");
}
BENCHMARK(BM_VexoMatprod)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Eigen: y += A x and x += A^T y on the same compressed-column arrays.
void BM_EigenProdAdd(benchmark::State& st) {
    SparseMatrix& S = pick((int)st.range(0));
    const long mode = st.range(1);
    Eigen::SparseMatrix<double> A = eigenOf(S);
    Eigen::VectorXd x = Eigen::VectorXd::Constant(S.n, 1e-3), y = Eigen::VectorXd::Constant(S.m, 1e-3);
    for (auto _ : st) {
        if (mode == 0)
            y.noalias() += A * x;
        else
            x.noalias() += A.transpose() * y;
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * productBytes(S, mode));
    st.SetLabel(st.range(0) == 0 ? "random" : "laplacian");
}
BENCHMARK(BM_EigenProdAdd)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// 2-D smoothing: min ||x - d||^2 + lam^2 ||grad x||^2 on an N x N grid, as the
// stacked system [I; lam Dx; lam Dy] x = [d; 0; 0].  lsqr_scipy.py builds the
// same problem.
struct Smoothing {
    SparseMatrix A;
    Matrix b;
    Smoothing(int N, double lam) : A(N * N + 2 * N * (N - 1), N * N, 5 * N * N), b(A.m, 1) {
        const int n = N * N;
        int p = 0;
        for (int j = 0; j < n; j++) {
            const int gi = j / N, gj = j % N;
            A.col_start[j] = p;
            auto put = [&](int r, double v) {
                A.row_index[p] = r;
                A.values[p++] = v;
            };
            put(j, 1.0);
            // Row n + gi*(N-1) + gj holds x[gi,gj+1] - x[gi,gj]; then the
            // vertical differences x[gi+1,gj] - x[gi,gj] at 2n - N + ...
            if (gj > 0) put(n + gi * (N - 1) + gj - 1, lam);
            if (gj < N - 1) put(n + gi * (N - 1) + gj, -lam);
            if (gi > 0) put(n + N * (N - 1) + (gi - 1) * N + gj, lam);
            if (gi < N - 1) put(n + N * (N - 1) + gi * N + gj, -lam);
        }
        A.col_start[n] = A.nnz = p;
        for (int i = 0; i < A.m; i++) b.data[i] = 0.0;
        for (int gi = 0; gi < N; gi++)
            for (int gj = 0; gj < N; gj++) {
                const double u = (gi + 0.5) / N, v = (gj + 0.5) / N;
                // Smooth field plus a deterministic high-frequency "noise".
                b.data[gi * N + gj] =
                    std::sin(6.0 * u) * std::cos(4.0 * v) + 0.3 * (((gi * 7 + gj * 13) % 11) / 10.0 - 0.5);
            }
    }
};

// The iteration count of SparseMatrix::lsqr, which the member does not return.
long lsqrIterations(SparseMatrix const& A, Matrix const& b) {
    std::vector<double> x((size_t)A.n);
    vexo::detail::LsqrOutput out;
    vexo::detail::lsqr_run(A, vexo::detail::lsqr_fixed_settings(A.m, A.n), b.data, x.data(), &out);
    return out.iter;
}

void perIteration(benchmark::State& st, Smoothing const& P, long iters) {
    st.counters["iters"] = (double)iters;
    // Seconds per solver iteration.
    st.counters["per_iter"] = benchmark::Counter(
        (double)iters, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    st.SetLabel("n=" + std::to_string(P.A.n) + " nnz=" + std::to_string(P.A.nnz));
}

// SparseMatrix::lsqr on the smoothing problem; arg: grid side N.
void BM_SparseLsqr(benchmark::State& st) {
    Smoothing P((int)st.range(0), 2.0);
    const long iters = lsqrIterations(P.A, P.b);
    for (auto _ : st) {
        Matrix x = P.A.lsqr(P.b);
        benchmark::DoNotOptimize(x.data);
    }
    perIteration(st, P, iters);
}
BENCHMARK(BM_SparseLsqr)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond);

// The two products of one LSQR iteration through the compressed columns.
void BM_SmoothingProducts(benchmark::State& st) {
    Smoothing P((int)st.range(0), 2.0);
    std::vector<double> x(P.A.n, 1e-3), y(P.A.m, 1e-3);
    for (auto _ : st) {
        P.A.lsqr_vec_prod_add(0, x.data(), y.data());
        P.A.lsqr_vec_prod_add(1, x.data(), y.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SmoothingProducts)->Arg(316)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One LSQR iteration on a 200,000 x 50,000 matrix with 8 entries per column
// at hashed rows, beside the two products alone (Eigen's A v and A^T u) and
// beside the solver through the product callback, which sweeps each vector
// in its own pass.  lsqr_scipy.py --random builds the same matrix for
// SciPy's lsqr.  The tolerances are 0, so every run takes kLsqrSteps steps.
constexpr int kLsqrRows = 200000, kLsqrCols = 50000, kLsqrPerCol = 8, kLsqrSteps = 40;

uint64_t mix(uint64_t z) {
    z = (z + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

struct HashedProblem {
    SparseMatrix A;
    std::vector<double> b;
    explicit HashedProblem(int rows = kLsqrRows, int cols = kLsqrCols)
        : A(rows, cols, cols * kLsqrPerCol), b((size_t)rows) {
        std::vector<std::pair<int, double>> col(kLsqrPerCol);
        for (int j = 0; j < cols; j++) {
            for (int k = 0; k < kLsqrPerCol; k++) {
                const uint64_t z = mix((uint64_t)j * kLsqrPerCol + k);
                col[k] = {(int)(z % (uint64_t)rows), (double)(z >> 11) * 0x1p-53 * 2.0 - 1.0};
            }
            std::sort(col.begin(), col.end());
            A.col_start[j] = j * kLsqrPerCol;
            for (int k = 0; k < kLsqrPerCol; k++) {
                A.row_index[j * kLsqrPerCol + k] = col[k].first;
                A.values[j * kLsqrPerCol + k] = col[k].second;
            }
        }
        A.col_start[cols] = A.nnz = cols * kLsqrPerCol;
        for (int i = 0; i < rows; i++) b[(size_t)i] = (double)(((long)i * 7919) % 1000) / 1000.0 - 0.5;
    }
};

HashedProblem& hashedProblem() {
    static HashedProblem P;
    return P;
}

const vexo::detail::LsqrSettings kLsqrAllSteps{0.0, 0.0, 0.0, 0.0, kLsqrSteps, nullptr};

void perStep(benchmark::State& st) {
    st.counters["per_iter"] = benchmark::Counter(
        kLsqrSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The shipped runner (vector passes fused into the products).
void BM_LsqrStepFused(benchmark::State& st) {
    HashedProblem& P = hashedProblem();
    std::vector<double> x(kLsqrCols);
    vexo::detail::LsqrOutput out{};
    for (auto _ : st) {
        vexo::detail::lsqr_run(P.A, kLsqrAllSteps, P.b.data(), x.data(), &out);
        benchmark::DoNotOptimize(x.data());
    }
    if (out.iter != kLsqrSteps) st.SkipWithError("the run stopped early");
    perStep(st);
}
BENCHMARK(BM_LsqrStepFused)->Unit(benchmark::kMillisecond);

// The C solver through the product callback: one pass per vector operation.
void BM_LsqrStepCallback(benchmark::State& st) {
    HashedProblem& P = hashedProblem();
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &out, &wrk, &fnc, kLsqrRows, kLsqrCols);
    for (auto _ : st) {
        vexo::detail::lsqr_prepare(in, fnc, kLsqrRows, kLsqrCols, kLsqrAllSteps, P.b.data());
        lsqr(in, out, wrk, fnc, &P.A);
        benchmark::DoNotOptimize(out->x->data);
    }
    if (out->iter != kLsqrSteps) st.SkipWithError("the run stopped early");
    free_lsqr_mem(in, out, wrk, fnc);
    perStep(st);
}
BENCHMARK(BM_LsqrStepCallback)->Unit(benchmark::kMillisecond);

// The floor: Eigen's u += A v and v += A^T u, once each per step.
void BM_LsqrStepEigenProducts(benchmark::State& st) {
    HashedProblem& P = hashedProblem();
    Eigen::SparseMatrix<double> A = eigenOf(P.A);
    Eigen::VectorXd v = Eigen::VectorXd::Constant(kLsqrCols, 1e-3),
                    u = Eigen::VectorXd::Constant(kLsqrRows, 1e-3);
    for (auto _ : st) {
        for (int k = 0; k < kLsqrSteps; k++) {
            u.noalias() += A * v;
            v.noalias() += A.transpose() * u;
        }
        benchmark::ClobberMemory();
    }
    perStep(st);
}
BENCHMARK(BM_LsqrStepEigenProducts)->Unit(benchmark::kMillisecond);

// The runner's time per step over the Eigen products' (target <= 1.2), each
// timed alternately within the same benchmark iteration.
void BM_LsqrStepRatio(benchmark::State& st) {
    HashedProblem& P = hashedProblem();
    Eigen::SparseMatrix<double> A = eigenOf(P.A);
    Eigen::VectorXd v = Eigen::VectorXd::Constant(kLsqrCols, 1e-3),
                    u = Eigen::VectorXd::Constant(kLsqrRows, 1e-3);
    std::vector<double> x(kLsqrCols);
    vexo::detail::LsqrOutput out{};
    double fused = 0.0, eigen = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        vexo::detail::lsqr_run(P.A, kLsqrAllSteps, P.b.data(), x.data(), &out);
        const auto t1 = Clock::now();
        for (int k = 0; k < kLsqrSteps; k++) {
            u.noalias() += A * v;
            v.noalias() += A.transpose() * u;
        }
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        fused += std::chrono::duration<double>(t1 - t0).count();
        eigen += std::chrono::duration<double>(t2 - t1).count();
    }
    st.counters["fused_over_eigen_products"] = fused / eigen;
}
BENCHMARK(BM_LsqrStepRatio)->Unit(benchmark::kMillisecond);

// The same ratio, inverted (the Eigen pair's time over the runner's: at least
// 1 is the target), on the smoothing grids, where the runner makes its copy
// of A by rows, and on a hashed 1e6 x 2.5e5 matrix, whose scattered rows it
// leaves on the columns.  Arg: grid side N, or 0 for the hashed matrix.
void BM_LsqrStepPairOverFused(benchmark::State& st) {
    const int N = (int)st.range(0);
    std::unique_ptr<Smoothing> grid;
    std::unique_ptr<HashedProblem> hashed;
    SparseMatrix const* S;
    const double* b;
    if (N > 0) {
        grid.reset(new Smoothing(N, 2.0));
        S = &grid->A;
        b = grid->b.data;
    } else {
        hashed.reset(new HashedProblem(1000000, 250000));
        S = &hashed->A;
        b = hashed->b.data();
    }
    Eigen::SparseMatrix<double> A = eigenOf(*S);
    Eigen::VectorXd v = Eigen::VectorXd::Constant(S->n, 1e-3), u = Eigen::VectorXd::Constant(S->m, 1e-3);
    std::vector<double> x((size_t)S->n);
    vexo::detail::LsqrOutput out{};
    double fused = 0.0, eigen = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        vexo::detail::lsqr_run(*S, kLsqrAllSteps, b, x.data(), &out);
        const auto t1 = Clock::now();
        for (int k = 0; k < kLsqrSteps; k++) {
            u.noalias() += A * v;
            v.noalias() += A.transpose() * u;
        }
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        fused += std::chrono::duration<double>(t1 - t0).count();
        eigen += std::chrono::duration<double>(t2 - t1).count();
    }
    if (out.iter != kLsqrSteps) st.SkipWithError("the run stopped early");
    st.counters["pair_over_fused"] = eigen / fused;
    st.SetLabel(N > 0 ? "grid " + std::to_string(N) + "^2" : "hashed 1e6 x 2.5e5");
}
BENCHMARK(BM_LsqrStepPairOverFused)->Arg(100)->Arg(316)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
