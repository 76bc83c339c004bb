// SparseCholesky (CHOLMOD) on the normal equations of the N x N smoothing
// grid and of a bundle adjustment (the synthetic survey of 250 cameras and
// 50,000 points, Levenberg-Marquardt's damping on J^T J's diagonal) beside
// Eigen's SimplicialLDLT, and CHOLMOD's time with the caller's
// BLAS on every core (OpenBLAS's default when OPENBLAS_NUM_THREADS is unset)
// beside one thread.  Only BM_CholmodCallerThreads sets the BLAS's thread
// count: run the program once more under
//   env -u OPENBLAS_NUM_THREADS -u OMP_NUM_THREADS
// to see every other benchmark in Debian's default environment.
#include <benchmark/benchmark.h>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <vexo/bal.h>
#include <vexo/problem.h>
#include <vexo/sparsefactor.h>

#include "bench_util.h"
#include "testing_util.h"

extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
}

using vexo::Matrix;
using vexo::SparseCholesky;
using vexo::SparseMatrix;

namespace {

const int kGrid = 300;
const double kLambda = 1.0;

struct Problem {
    SparseMatrix J;
    Matrix b;                       // J^T d
    SparseMatrix N;                 // J^T J, for the callers who have it formed
    Eigen::SparseMatrix<double> e;  // the same for Eigen
    Eigen::VectorXd eb;
};

Problem const& problem() {
    static Problem* p = [] {
        vexo_test::SmoothingBlock blk = vexo_test::smoothing_block(kGrid, kLambda, 0, kGrid);
        Problem* q = new Problem{blk.A, Matrix::zeros(blk.A.n, 1), blk.A.normalMatrix(), {}, {}};
        blk.A.matprod(1, blk.b.data, q->b.data);
        q->e = Eigen::Map<const Eigen::SparseMatrix<double>>(q->N.m, q->N.n, q->N.nnz, q->N.col_start,
                                                             q->N.row_index, q->N.values);
        q->eb = Eigen::Map<const Eigen::VectorXd>(q->b.data, q->b.m);
        return q;
    }();
    return *p;
}

// The bundle adjustment's J at the start, d = mu diag(J^T J) (mu = 1e-4,
// the damping of a step that is accepted) and J^T J + diag(d).  J^T J alone
// is singular (the gauge).  Cameras first, as addBalProblem adds them;
// CHOLMOD and Eigen each order by AMD.
struct BalNormal {
    SparseMatrix J;
    Matrix d, b;
    SparseMatrix N;
    Eigen::SparseMatrix<double> e;
    Eigen::VectorXd eb;
};

BalNormal const& bal_normal() {
    static BalNormal* p = [] {
        vexo::SyntheticBalOptions o;
        o.numCameras = 250;
        o.numPoints = 50000;
        o.layout = vexo::SyntheticBalLayout::Survey;
        static vexo::BalProblem bal = vexo::makeSyntheticBal(o);
        vexo::Problem problem;
        vexo::addBalProblem(bal, problem);
        SparseMatrix J(0, 0, 0);
        std::vector<double> r;
        double cost = 0.0;
        problem.evaluate(&cost, &r, nullptr, &J);
        SparseMatrix N = J.normalMatrix();
        Matrix d = Matrix::zeros(N.n, 1), b = Matrix::zeros(N.n, 1);
        for (int j = 0; j < N.n; j++)
            for (int k = N.col_start[j]; k < N.col_start[j + 1]; k++)
                if (N.row_index[k] == j) {
                    d[j] = 1e-4 * N.values[k];
                    N.values[k] += d[j];
                }
        J.matprod(1, r.data(), b.data);
        BalNormal* q = new BalNormal{std::move(J), std::move(d), std::move(b), std::move(N), {}, {}};
        q->e = Eigen::Map<const Eigen::SparseMatrix<double>>(q->N.m, q->N.n, q->N.nnz, q->N.col_start,
                                                             q->N.row_index, q->N.values);
        q->eb = Eigen::Map<const Eigen::VectorXd>(q->b.data, q->b.m);
        return q;
    }();
    return *p;
}

void blas_threads(int t) {
    if (openblas_set_num_threads) openblas_set_num_threads(t);
}

void label(benchmark::State& st, SparseCholesky const& c) {
    st.counters["nnzL"] = (double)c.factorNonzeros();
    st.SetLabel(c.supernodal() ? "supernodal" : "simplicial");
}

// Analysis, factor and solve from J: what a first Gauss-Newton step costs.
void BM_CholmodNormalFromJ(benchmark::State& st) {
    Problem const& P = problem();
    for (auto _ : st) {
        SparseCholesky f;
        f.computeNormal(P.J);
        benchmark::DoNotOptimize(f.solve(P.b).data);
    }
    SparseCholesky c;
    c.computeNormal(P.J);
    label(st, c);
}
BENCHMARK(BM_CholmodNormalFromJ)->Unit(benchmark::kMillisecond);

// The same from the formed J^T J: Eigen's input.
void BM_CholmodFromNormalMatrix(benchmark::State& st) {
    Problem const& P = problem();
    for (auto _ : st) {
        SparseCholesky f(P.N);
        benchmark::DoNotOptimize(f.solve(P.b).data);
    }
    SparseCholesky c(P.N);
    label(st, c);
}
BENCHMARK(BM_CholmodFromNormalMatrix)->Unit(benchmark::kMillisecond);

// Refactor with new values and solve: the later steps of the loop.
void BM_CholmodRefactor(benchmark::State& st) {
    Problem const& P = problem();
    SparseCholesky c;
    c.computeNormal(P.J);
    for (auto _ : st) {
        c.computeNormal(P.J, 1e-3);
        benchmark::DoNotOptimize(c.solve(P.b).data);
    }
    label(st, c);
}
BENCHMARK(BM_CholmodRefactor)->Unit(benchmark::kMillisecond);

void BM_EigenSimplicialLDLT(benchmark::State& st) {
    Problem const& P = problem();
    for (auto _ : st) {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(P.e);
        Eigen::VectorXd x = ldlt.solve(P.eb);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_EigenSimplicialLDLT)->Unit(benchmark::kMillisecond);

void BM_EigenSimplicialLDLTRefactor(benchmark::State& st) {
    Problem const& P = problem();
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt;
    ldlt.analyzePattern(P.e);
    for (auto _ : st) {
        ldlt.factorize(P.e);
        Eigen::VectorXd x = ldlt.solve(P.eb);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_EigenSimplicialLDLTRefactor)->Unit(benchmark::kMillisecond);

// The bundle adjustment's normal equations: analysis, factor and solve
// from J, from the formed matrix, and refactor with new values.
void BM_CholmodBalNormalFromJ(benchmark::State& st) {
    BalNormal const& P = bal_normal();
    for (auto _ : st) {
        SparseCholesky f;
        f.computeNormal(P.J, P.d);
        benchmark::DoNotOptimize(f.solve(P.b).data);
    }
    SparseCholesky c;
    c.computeNormal(P.J, P.d);
    label(st, c);
}
BENCHMARK(BM_CholmodBalNormalFromJ)->Unit(benchmark::kMillisecond);

void BM_CholmodBalFromNormalMatrix(benchmark::State& st) {
    BalNormal const& P = bal_normal();
    for (auto _ : st) {
        SparseCholesky f(P.N);
        benchmark::DoNotOptimize(f.solve(P.b).data);
    }
    SparseCholesky c(P.N);
    label(st, c);
}
BENCHMARK(BM_CholmodBalFromNormalMatrix)->Unit(benchmark::kMillisecond);

void BM_CholmodBalRefactor(benchmark::State& st) {
    BalNormal const& P = bal_normal();
    SparseCholesky c;
    c.computeNormal(P.J, P.d);
    for (auto _ : st) {
        c.computeNormal(P.J, P.d);
        benchmark::DoNotOptimize(c.solve(P.b).data);
    }
    label(st, c);
}
BENCHMARK(BM_CholmodBalRefactor)->Unit(benchmark::kMillisecond);

void BM_EigenSimplicialLDLTBal(benchmark::State& st) {
    BalNormal const& P = bal_normal();
    for (auto _ : st) {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(P.e);
        Eigen::VectorXd x = ldlt.solve(P.eb);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_EigenSimplicialLDLTBal)->Unit(benchmark::kMillisecond);

void BM_EigenSimplicialLDLTBalRefactor(benchmark::State& st) {
    BalNormal const& P = bal_normal();
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt;
    ldlt.analyzePattern(P.e);
    for (auto _ : st) {
        ldlt.factorize(P.e);
        Eigen::VectorXd x = ldlt.solve(P.eb);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_EigenSimplicialLDLTBalRefactor)->Unit(benchmark::kMillisecond);

// The caller's BLAS at arg threads (arg 0: one per core, OpenBLAS's default
// when neither OPENBLAS_NUM_THREADS nor OMP_NUM_THREADS is set); the library
// bounds it to one thread inside its CHOLMOD calls.
void BM_CholmodCallerThreads(benchmark::State& st) {
    Problem const& P = problem();
    int t = (int)st.range(0);
    if (t == 0) t = (int)std::thread::hardware_concurrency();
    blas_threads(t);
    SparseCholesky c(SparseCholesky::Method::supernodal);
    c.computeNormal(P.J);
    for (auto _ : st) {
        c.computeNormal(P.J, 1e-3);
        benchmark::DoNotOptimize(c.solve(P.b).data);
    }
    blas_threads(1);
    st.counters["blas_threads"] = t;
}
BENCHMARK(BM_CholmodCallerThreads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Least squares on the N x N grid: SuiteSparseQR (factor and solve) beside
// CXSparse's QR, which takes minutes at 300; rel_diff is the relative
// difference from CXSparse's x at 100 and from the normal equations'
// Cholesky solution at 300 (the grid problem is well conditioned).
void BM_MultifrontalQR(benchmark::State& st) {
    const int N = (int)st.range(0);
    vexo_test::SmoothingBlock blk = vexo_test::smoothing_block(N, kLambda, 0, N);
    blas_threads(1);
    Matrix x;
    for (auto _ : st) {
        std::unique_ptr<vexo::SparseQR> qr(blk.A.getMultifrontalQR());
        x = qr->solve(blk.b);
    }
    Matrix ref;
    if (N <= 100) {
        std::unique_ptr<vexo::SparseQR> cs(blk.A.getSparseQR());
        ref = cs->solve(blk.b);
    } else {
        Matrix g = Matrix::zeros(blk.A.n, 1);
        blk.A.matprod(1, blk.b.data, g.data);
        SparseCholesky c(SparseCholesky::Method::simplicial);
        c.computeNormal(blk.A);
        ref = c.solve(g);
    }
    double num = 0, den = 0;
    for (int k = 0; k < x.m; k++) num += (x[k] - ref[k]) * (x[k] - ref[k]), den += ref[k] * ref[k];
    st.counters["rel_diff"] = std::sqrt(num / den);
    st.SetLabel("n=" + std::to_string(blk.A.n));
}
BENCHMARK(BM_MultifrontalQR)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_CSSparseQR(benchmark::State& st) {
    const int N = (int)st.range(0);
    vexo_test::SmoothingBlock blk = vexo_test::smoothing_block(N, kLambda, 0, N);
    for (auto _ : st) {
        std::unique_ptr<vexo::SparseQR> qr(blk.A.getSparseQR());
        benchmark::DoNotOptimize(qr->solve(blk.b).data);
    }
    st.SetLabel("n=" + std::to_string(blk.A.n));
}
BENCHMARK(BM_CSSparseQR)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

class RatioReporter : public bench::TimesReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nSparseCholesky's time over Eigen's SimplicialLDLT on the %dx%d grid (lower is faster):\n",
            kGrid, kGrid);
        auto over = [&](const char* ours, const char* peer) {
            double const* o = time(ours);
            double const* p = time(peer);
            if (o && p) std::printf("  %-28s / %-32s %6.2fx\n", ours, peer, *o / *p);
        };
        over("BM_CholmodNormalFromJ", "BM_EigenSimplicialLDLT");
        over("BM_CholmodFromNormalMatrix", "BM_EigenSimplicialLDLT");
        over("BM_CholmodRefactor", "BM_EigenSimplicialLDLTRefactor");
        std::printf("\nThe same on the bundle adjustment's normal equations (250 cameras, 50,000 points):\n");
        over("BM_CholmodBalNormalFromJ", "BM_EigenSimplicialLDLTBal");
        over("BM_CholmodBalFromNormalMatrix", "BM_EigenSimplicialLDLTBal");
        over("BM_CholmodBalRefactor", "BM_EigenSimplicialLDLTBalRefactor");
        double const* mf = time("BM_MultifrontalQR/100");
        double const* cs = time("BM_CSSparseQR/100/iterations:1");
        if (mf && cs) std::printf("\nMultifrontalQR over CSSparseQR on the 100x100 grid: %.3fx\n", *mf / *cs);
        double const* one = time("BM_CholmodCallerThreads/1");
        double const* all = time("BM_CholmodCallerThreads/0");
        if (one && all)
            std::printf("\nCaller's BLAS on every core (%u) over one thread: %.2fx\n",
                        std::thread::hardware_concurrency(), *all / *one);
    }
};

}  // namespace

int main(int argc, char** argv) { return bench::runWith<RatioReporter>(argc, argv); }
