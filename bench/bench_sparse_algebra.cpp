// Sparse assembly and algebra on the smoothing problem of an N x N grid
// (the stacked operator [I; lam Dx; lam Dy], N^2 columns, 3 N^2 - 2 N rows),
// beside the column-list constructor and Eigen's sparse module, and triplet
// assembly of scattered entries from 1e5 to 1e7.  Each benchmark's time is
// one operation; the assembly's speed over Eigen's follows the table.
#include <vexo/sparsematrix.h>

#include <benchmark/benchmark.h>

#include "bench_util.h"

#include <Eigen/Sparse>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using vexo::SparseMatrix;

namespace {

using EigenSparse = Eigen::SparseMatrix<double>;
using ColumnLists = std::vector<std::vector<std::pair<int, double> > >;

// The operator's entries in row order, as equations are written.
struct Grid {
    // The constructor uses m as a running row counter, so it holds the row count only once all
    // three blocks are written. For N = 3 the blocks add 9, 6 and 6 rows, which makes 21.
    int m = 0, n = 0;
    std::vector<int> i, j;
    std::vector<double> x;
    explicit Grid(int N) {
        const double lam = 2.0;
        n = N * N;
        // Leaves m alone: the loops advance it, so that the two entries of a difference share one
        // row.
        auto put = [&](int r, int c, double v) {
            i.push_back(r);
            j.push_back(c);
            x.push_back(v);
        };
        for (int k = 0; k < n; k++) put(m++, k, 1.0);
        for (int gi = 0; gi < N; gi++)
            for (int gj = 0; gj + 1 < N; gj++, m++) {
                // Neighbours along gj. The bound gj + 1 < N keeps a row from pairing the end of
                // one grid line with the start of the next. For N = 3 the first such row is 9,
                // with lam in column 0 and -lam in column 1.
                put(m, gi * N + gj, lam);
                put(m, gi * N + gj + 1, -lam);
            }
        for (int gi = 0; gi + 1 < N; gi++)
            for (int gj = 0; gj < N; gj++, m++) {
                // Neighbours along gi lie N columns apart: for N = 3 the first of these rows is
                // 15, on columns 0 and 3.
                put(m, gi * N + gj, lam);
                put(m, (gi + 1) * N + gj, -lam);
            }
    }
    SparseMatrix sparse() const { return SparseMatrix(m, n, (int)x.size(), i.data(), j.data(), x.data()); }
    ColumnLists columns() const {
        ColumnLists c((size_t)n);
        // Entries were stored by increasing row, so each column's list comes out already sorted by
        // row, and the constructor's sort meets ordered input.
        for (size_t k = 0; k < x.size(); k++) c[(size_t)j[k]].push_back({i[k], x[k]});
        return c;
    }
    EigenSparse eigen() const {
        std::vector<Eigen::Triplet<double> > t;
        for (size_t k = 0; k < x.size(); k++) t.emplace_back(i[k], j[k], x[k]);
        EigenSparse E(m, n);
        E.setFromTriplets(t.begin(), t.end());
        return E;
    }
};

// One cached grid, kept across the repeated calls the benchmark library makes to a function.
// Asking for another N destroys the old grid, so a reference from an earlier call must not be used
// after that.
Grid const& grid(int N) {
    static std::unique_ptr<Grid> g;
    if (!g || g->n != N * N) g.reset(new Grid(N));
    return *g;
}

// ---------------------------------------------------------------- assembly

void BM_AssembleColumnLists(benchmark::State& st) {
    Grid const& g = grid((int)st.range(0));
    ColumnLists lists = g.columns();
    for (auto _ : st) {
        // Copied each time: the constructor sorts the lists in place.
        st.PauseTiming();
        ColumnLists c = lists;
        st.ResumeTiming();
        // Both c and A are destroyed at the end of the loop body with the clock running, so
        // releasing them counts in the time.
        SparseMatrix A(g.m, c);
        benchmark::DoNotOptimize(A.values);
    }
}
BENCHMARK(BM_AssembleColumnLists)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_AssembleTriplets(benchmark::State& st) {
    Grid const& g = grid((int)st.range(0));
    for (auto _ : st) {
        SparseMatrix A = g.sparse();
        benchmark::DoNotOptimize(A.values);
    }
}
BENCHMARK(BM_AssembleTriplets)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_AssembleEigenTriplets(benchmark::State& st) {
    Grid const& g = grid((int)st.range(0));
    std::vector<Eigen::Triplet<double> > t;
    // Eigen's triplets are prepared before the loop, just as the index and value arrays are for
    // SparseMatrix, so that only the assembly is timed.
    for (size_t k = 0; k < g.x.size(); k++) t.emplace_back(g.i[k], g.j[k], g.x[k]);
    for (auto _ : st) {
        EigenSparse E(g.m, g.n);
        E.setFromTriplets(t.begin(), t.end());
        benchmark::DoNotOptimize(E.valuePtr());
    }
}
BENCHMARK(BM_AssembleEigenTriplets)->Arg(200)->Unit(benchmark::kMillisecond);

// nz triplets at scattered positions of an (nz / 8) x (nz / 8) matrix, in no
// order, one in eight repeating an earlier triplet's position.
struct Scattered {
    // Rows and columns are both nz / 8, about eight triplets to a column. nz must be at least 8,
    // or the modulo by m below would divide by zero.
    int m = 0;
    std::vector<int> i, j;
    std::vector<double> x;
    std::vector<Eigen::Triplet<double> > t;
    explicit Scattered(int nz) : m(nz / 8), i((size_t)nz), j((size_t)nz), x((size_t)nz) {
        // A fixed seed gives the same entries on every run. It must not be zero, since the
        // xorshift steps below would then yield zero forever.
        uint64_t z = 0x9e3779b97f4a7c15ull;
        for (int k = 0; k < nz; k++) {
            z ^= z << 13;
            z ^= z >> 7;
            z ^= z << 17;
            // Every eighth repeats the position of an earlier one.
            const size_t e = (size_t)k / 2;
            // The index e is below k whenever it is used, so the position copied is already
            // filled. It may itself be a repeat: k = 7 copies 3 and k = 15 copies 7, so one
            // position then holds three triplets.
            i[(size_t)k] = k % 8 == 7 ? i[e] : (int)(z % (uint64_t)m);
            j[(size_t)k] = k % 8 == 7 ? j[e] : (int)((z >> 32) % (uint64_t)m);
            // The top 53 bits scaled by 2^-53 give a double in [0, 1) without rounding. A repeat
            // gets its own value, so assembly has to add values up and not just drop copies.
            x[(size_t)k] = (double)(z >> 11) * 0x1p-53;
            t.emplace_back(i[(size_t)k], j[(size_t)k], x[(size_t)k]);
        }
    }
};

Scattered const& scattered(int nz) {
    static std::unique_ptr<Scattered> s;
    if (!s || s->i.size() != (size_t)nz) {
        // Frees the old set before the new one is built, so that two are never in memory together.
        // At 1e7 the index, value and Eigen arrays take some 320 MB.
        s.reset();
        s.reset(new Scattered(nz));
    }
    return *s;
}

void BM_AssembleScatteredTriplets(benchmark::State& st) {
    Scattered const& s = scattered((int)st.range(0));
    for (auto _ : st) {
        SparseMatrix A(s.m, s.m, (int)s.x.size(), s.i.data(), s.j.data(), s.x.data());
        benchmark::DoNotOptimize(A.values);
    }
    // Entries times iterations over the time, inverted, is seconds per entry. The console's SI
    // prefix turns it into nanoseconds: 1e6 entries in 10 ms print as about 10n.
    st.counters["ns/entry"] = benchmark::Counter(
        (double)st.range(0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AssembleScatteredTriplets)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);

void BM_AssembleScatteredEigenTriplets(benchmark::State& st) {
    Scattered const& s = scattered((int)st.range(0));
    for (auto _ : st) {
        EigenSparse E(s.m, s.m);
        E.setFromTriplets(s.t.begin(), s.t.end());
        benchmark::DoNotOptimize(E.valuePtr());
    }
    st.counters["ns/entry"] = benchmark::Counter(
        (double)st.range(0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AssembleScatteredEigenTriplets)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- algebra
// Arg: 0 vexo, 1 Eigen.

void BM_Transpose(benchmark::State& st) {
    Grid const& g = grid(200);
    SparseMatrix A = g.sparse();
    EigenSparse E = g.eigen();
    for (auto _ : st) {
        if (st.range(0) == 0) {
            SparseMatrix T = A.transpose();
            benchmark::DoNotOptimize(T.values);
        } else {
            // Eigen's transpose() is only a lazy expression; assigning it to an EigenSparse makes
            // the work happen inside the loop.
            EigenSparse T = E.transpose();
            benchmark::DoNotOptimize(T.valuePtr());
        }
    }
}
BENCHMARK(BM_Transpose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A^T A with A^T formed beforehand: the product alone.
void BM_Product(benchmark::State& st) {
    Grid const& g = grid(200);
    SparseMatrix A = g.sparse(), At = A.transpose();
    EigenSparse E = g.eigen(), Et = E.transpose();
    for (auto _ : st) {
        if (st.range(0) == 0) {
            SparseMatrix C = At * A;
            benchmark::DoNotOptimize(C.values);
        } else {
            EigenSparse C = Et * E;
            benchmark::DoNotOptimize(C.valuePtr());
        }
    }
}
BENCHMARK(BM_Product)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NormalMatrix(benchmark::State& st) {
    Grid const& g = grid(200);
    SparseMatrix A = g.sparse();
    EigenSparse E = g.eigen();
    for (auto _ : st) {
        if (st.range(0) == 0) {
            SparseMatrix C = A.normalMatrix();
            benchmark::DoNotOptimize(C.values);
        } else {
            // normalMatrix() starts from A alone, so Eigen's side has to form its transpose within
            // the timed loop too, unlike in BM_Product.
            EigenSparse Et = E.transpose();
            EigenSparse C = Et * E;
            benchmark::DoNotOptimize(C.valuePtr());
        }
    }
}
BENCHMARK(BM_NormalMatrix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The operator plus its own normal matrix's first rows: two different patterns.
void BM_Sum(benchmark::State& st) {
    Grid const& g = grid(200);
    SparseMatrix A = g.sparse();
    SparseMatrix B = A * 0.5;
    // Division keeps the order but can merge rows: column 1 has entries in rows 1, 40000, 40001
    // and 79801, which become 0, 13333, 13333 and 26600. The repeated row is why sumDuplicates()
    // must follow before B is used.
    for (int p = 0; p < B.nnz; p++) B.row_index[p] = B.row_index[p] / 3;  // shifted pattern, still sorted
    B.sumDuplicates();
    EigenSparse E = g.eigen(), F(B.m, B.n);
    {
        // F is filled from B's compressed columns, so both libraries add the same pair of
        // matrices. The enclosing block releases the triplets before timing starts.
        std::vector<Eigen::Triplet<double> > t;
        for (int j = 0; j < B.n; j++)
            for (int p = B.col_start[j]; p < B.col_start[j + 1]; p++)
                t.emplace_back(B.row_index[p], j, B.values[p]);
        F.setFromTriplets(t.begin(), t.end());
    }
    for (auto _ : st) {
        if (st.range(0) == 0) {
            SparseMatrix C = A + B;
            benchmark::DoNotOptimize(C.values);
        } else {
            EigenSparse C = E + F;
            benchmark::DoNotOptimize(C.valuePtr());
        }
    }
}
BENCHMARK(BM_Sum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Scale(benchmark::State& st) {
    Grid const& g = grid(200);
    SparseMatrix A = g.sparse();
    EigenSparse E = g.eigen();
    for (auto _ : st) {
        if (st.range(0) == 0) {
            SparseMatrix C = A * 1.5;
            benchmark::DoNotOptimize(C.values);
        } else {
            EigenSparse C = E * 1.5;
            benchmark::DoNotOptimize(C.valuePtr());
        }
    }
}
BENCHMARK(BM_Scale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// After the table: triplet assembly's speed over Eigen's setFromTriplets.
class RatioReporter : public bench::TimesReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nTriplet assembly's speed over Eigen's setFromTriplets (higher is faster):\n");
        std::printf("  %-22s %10s\n", "triplets", "over eigen");
        // These must equal the registered names, function/argument. After a change to a
        // benchmark's name or Arg, the lookup finds no time and the row is left out.
        char const* cases[][2] = {
            {"BM_AssembleTriplets/200", "BM_AssembleEigenTriplets/200"},
            {"BM_AssembleScatteredTriplets/100000", "BM_AssembleScatteredEigenTriplets/100000"},
            {"BM_AssembleScatteredTriplets/1000000", "BM_AssembleScatteredEigenTriplets/1000000"},
            {"BM_AssembleScatteredTriplets/10000000", "BM_AssembleScatteredEigenTriplets/10000000"}};
        char const* labels[] = {"grid 200, row order", "scattered 1e5", "scattered 1e6", "scattered 1e7"};
        for (int c = 0; c < 4; c++) {
            // Null when that benchmark has no recorded time, as when a filter skipped it; the row
            // is then not printed.
            double const* ours = time(cases[c][0]);
            if (ours) std::printf("  %-22s %s\n", labels[c], ratio(cases[c][1], *ours, 10).c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv) { return bench::runWith<RatioReporter>(argc, argv); }
