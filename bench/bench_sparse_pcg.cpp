// linLeastSqPcg beside Eigen's LeastSquaresConjugateGradient on the
// denoising problem (the N x N smoothing grid, min ||x - d||^2 +
// lam^2 ||grad x||^2), at the same tolerance on ||A^T r|| / ||A^T b||.
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <cstdio>

#include <vexo/sparsematrix.h>

#include "bench_util.h"
#include "testing_util.h"

using vexo::Matrix;
using vexo::PcgOptions;
using vexo::SparseMatrix;

namespace {

// Times the library's solver and Eigen's on one shared matrix and right-hand side, built on first
// use by problem(). The library's benchmark takes its preconditioner from the benchmark argument,
// and both publish their iteration counts as counters. RatioReporter picks its two times out of
// those gathered during the runs, so it can print the ratio only at the end.
const int kGrid = 500;
const double kLambda = 4.0;
const double kTolerance = 1e-8;

struct Problem {
    vexo_test::SmoothingBlock blk;
    Eigen::SparseMatrix<double> e;
    Eigen::VectorXd eb;
};

Problem const& problem() {
    static Problem* p = [] {
        // The row range 0 to kGrid asks for the whole grid as one block. The object stays
        // allocated until exit, so the references handed out remain valid.
        Problem* q = new Problem{vexo_test::smoothing_block(kGrid, kLambda, 0, kGrid), {}, {}};
        SparseMatrix const& A = q->blk.A;
        // The Map only views A's arrays; assigning it to e copies them into storage that Eigen
        // owns.
        q->e = Eigen::Map<const Eigen::SparseMatrix<double>>(A.m, A.n, A.nnz, A.col_start, A.row_index,
                                                             A.values);
        q->eb = Eigen::Map<const Eigen::VectorXd>(q->blk.b.data, A.m);
        return q;
    }();
    return *p;
}

void BM_VexoPcg(benchmark::State& st) {
    Problem const& P = problem();
    PcgOptions o;
    o.tolerance = kTolerance;
    // The argument is cast straight to the enum, so the registered 0 and 1 and the label below
    // must follow the enum's numbering.
    o.preconditioner = static_cast<PcgOptions::Preconditioner>(st.range(0));
    if (o.preconditioner == PcgOptions::Preconditioner::blockJacobi)
        o.blockSizes.assign((size_t)kGrid, kGrid);  // a block per grid row
    vexo::PcgResult r{};
    for (auto _ : st) r = P.blk.A.linLeastSqPcg(P.blk.b, o);
    st.counters["iterations"] = (double)r.iterations;
    st.SetLabel(st.range(0) == 0 ? "none" : st.range(0) == 1 ? "jacobi" : "block per grid row");
}
BENCHMARK(BM_VexoPcg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EigenLeastSquaresCG(benchmark::State& st) {
    Problem const& P = problem();
    Eigen::LeastSquaresConjugateGradient<Eigen::SparseMatrix<double>> cg;
    cg.setTolerance(kTolerance);
    // The set-up happens before the timed loop, so the reported time covers solve() alone.
    cg.compute(P.e);
    for (auto _ : st) {
        Eigen::VectorXd x = cg.solve(P.eb);
        benchmark::DoNotOptimize(x.data());
    }
    // Eigen does not count the iteration that meets the tolerance.
    st.counters["iterations"] = (double)(cg.iterations() + 1);
}
BENCHMARK(BM_EigenLeastSquaresCG)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The "/1" is the Arg(1) that Google Benchmark appends to the name. Either pointer is null
        // when a filter left its run out; 30 ms against 20 ms would print 1.50x.
        double const* ours = time("BM_VexoPcg/1");
        double const* peer = time("BM_EigenLeastSquaresCG");
        if (ours && peer)
            std::printf(
                "\nlinLeastSqPcg (Jacobi) time over Eigen's LeastSquaresConjugateGradient, %dx%d grid: "
                "%.2fx\n",
                kGrid, kGrid, *ours / *peer);
    }
};

}  // namespace

int main(int argc, char** argv) { return bench::runWith<RatioReporter>(argc, argv); }
