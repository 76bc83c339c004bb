// Reading a Matrix Market coordinate file beside a bare fscanf loop that
// parses the same file and builds nothing, from 10^5 to 10^7 entries: the
// entries per second (items_per_second) show whether reading grows
// linearly.  The files are
// written once per size by the library's writer (ten entries per column,
// rows ascending) into the temporary directory and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrixmarket.h>
#include <vexo/sparsematrix.h>

#include "bench_util.h"

namespace {

const int kPerColumn = 10;

std::map<int, std::string>& files() {
    static std::map<int, std::string> f;
    return f;
}

std::string file_for(int nz) {
    auto it = files().find(nz);
    if (it != files().end()) return it->second;
    const int n = nz / kPerColumn, m = n;
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> row(0, m - 1);
    std::normal_distribution<double> val;
    std::vector<int> ti, tj;
    std::vector<double> tx;
    for (int j = 0; j < n; j++)
        for (int k = 0; k < kPerColumn; k++) {
            ti.push_back(row(gen));
            tj.push_back(j);
            tx.push_back(val(gen));
        }
    vexo::SparseMatrix A(m, n, nz, ti.data(), tj.data(), tx.data());
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/vexo_bench_mm_" + std::to_string(nz) + ".mtx";
    vexo::writeMatrixMarket(path, A);
    files()[nz] = path;
    return path;
}

void BM_MatrixMarketRead(benchmark::State& state) {
    const std::string path = file_for(static_cast<int>(state.range(0)));
    long entries = 0;
    for (auto _ : state) {
        vexo::SparseMatrix A = vexo::readMatrixMarketSparse(path);
        entries = A.nnz;
        benchmark::DoNotOptimize(A.values);
    }
    state.SetItemsProcessed(entries * static_cast<long>(state.iterations()));
}

// The floor most readers are measured against: fscanf of every line into
// locals, nothing stored.
void BM_FscanfLoop(benchmark::State& state) {
    const std::string path = file_for(static_cast<int>(state.range(0)));
    long entries = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "r");
        char line[256];
        if (!f || !std::fgets(line, sizeof line, f)) {
            state.SkipWithError("cannot read the file");
            break;
        }
        int m = 0, n = 0, nz = 0;
        if (std::fscanf(f, "%d %d %d", &m, &n, &nz) != 3) {
            state.SkipWithError("no size line");
            break;
        }
        double sum = 0;
        int i, j;
        double x;
        for (int k = 0; k < nz && std::fscanf(f, "%d %d %lg", &i, &j, &x) == 3; k++) sum += x + i + j;
        std::fclose(f);
        entries = nz;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(entries * static_cast<long>(state.iterations()));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
}
BENCHMARK(BM_MatrixMarketRead)->Apply(sizes);
BENCHMARK(BM_FscanfLoop)->Apply(sizes);

// After the table: the bare loop's time over ours (higher is faster).
class Summary : public bench::TimesReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nreadMatrixMarketSparse speed over a bare fscanf loop (higher is faster):\n");
        for (int nz : {100000, 1000000, 10000000}) {
            const std::string s = "/" + std::to_string(nz) + "/min_time:0.500";
            double const* ours = time("BM_MatrixMarketRead" + s);
            if (!ours) continue;
            std::printf("  %9d entries %s\n", nz, ratio("BM_FscanfLoop" + s, *ours, 8).c_str());
        }
        for (auto const& f : files()) std::remove(f.second.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) { return bench::runWith<Summary>(argc, argv); }
