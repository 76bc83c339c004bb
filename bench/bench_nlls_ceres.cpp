// Nonlinear least squares beside Ceres Solver: curve fitting, robust
// registration, a sphere pose graph and synthetic bundle adjustment at three
// sizes (Schur solvers, Schur-Jacobi for the iterative one), each solver run
// in a child process of this one (so that its peak memory is its own), at 1
// and 4 threads, the BLAS at one.  Prints one table: final cost, steps, time from solve called
// to solve returned (Ceres: total_time_in_seconds) and peak resident memory
// during the solve, ours, Ceres and the ratio ours / Ceres.
//   bench_nlls_ceres [--repetitions=N] [--filter=SUBSTRING] [--benchmark_filter=REGEX] [--skip-slow]
// --filter keeps the rows whose name holds SUBSTRING, --benchmark_filter
// those it matches (as Google Benchmark reads it, a leading '-' negating),
// --skip-slow leaves out the rows that take minutes.  Other arguments (the
// --benchmark_* flags scripts/bench.sh passes to every program) are ignored.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "bench_util.h"
#include "nlls_ceres_side.h"
#include "nlls_child.h"
#include "nlls_ours_side.h"
#include "nlls_problems.h"

namespace {

using nlls_bench::Result;

struct Row {
    const char* name;
    void (*ceres)(int, Result&);
    void (*ours)(int, Result&);
    bool slow = false;  // minutes a run: left out by --skip-slow
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The repetitions' median time and memory; cost and steps of the first (they
// do not vary between runs of one solver).
struct Summary {
    bool ran = false;
    Result r;
};

Summary measure(void (*run)(int, Result&), int threads, int repetitions) {
    Summary s;
    if (!run) return s;
    std::vector<double> t, m;
    for (int k = 0; k < repetitions; k++) {
        const Result r = nlls_bench::in_child([&](Result& out) { run(threads, out); });
        if (k == 0) s.r = r;
        t.push_back(r.seconds);
        m.push_back(r.peakMiB);
    }
    s.ran = true;
    s.r.seconds = median(t);
    s.r.peakMiB = median(m);
    return s;
}

std::string num(Summary const& s, double v, const char* format) {
    if (!s.ran) return "-";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

std::string ratio(Summary const& ours, Summary const& peer, double a, double b) {
    if (!ours.ran || !peer.ran || b == 0.0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 3;
    std::string filter, pattern;
    bool skipSlow = false;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--repetitions=", 14) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + 14));
        if (std::strncmp(argv[i], "--filter=", 9) == 0) filter = argv[i] + 9;
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) pattern = argv[i] + 19;
        if (pattern == "all") pattern.clear();
        if (std::strcmp(argv[i], "--skip-slow") == 0) skipSlow = true;
    }
    const bool negate = !pattern.empty() && pattern[0] == '-';
    const std::regex regex(negate ? pattern.substr(1) : pattern);
    auto wanted = [&](Row const& row) {
        if (skipSlow && row.slow) return false;
        if (!filter.empty() && std::string(row.name).find(filter) == std::string::npos) return false;
        return pattern.empty() || std::regex_search(row.name, regex) != negate;
    };
    const std::vector<Row> rows = {
        {"curve fitting, 1000 points, dense QR", nlls_bench::ceres_side::curve_fitting,
         nlls_bench::ours::curve_fitting},
        {"registration, 10000 points, Huber, dense QR", nlls_bench::ceres_side::registration,
         nlls_bench::ours::registration},
        {"sphere pose graph, 2500 poses, sparse normal Cholesky", nlls_bench::ceres_side::pose_graph,
         nlls_bench::ours::pose_graph},
        {"BAL ring, 50 cameras, 10000 points, dense Schur", nlls_bench::ceres_side::bal_small,
         nlls_bench::ours::bal_small},
        {"BAL ring, 250 cameras, 50000 points, sparse Schur", nlls_bench::ceres_side::bal_medium,
         nlls_bench::ours::bal_medium},
        {"BAL survey, 1000 cameras, 200000 points, iterative Schur", nlls_bench::ceres_side::bal_large,
         nlls_bench::ours::bal_large, true},
    };
    std::printf("nonlinear least squares, ours and Ceres %s: median of %d runs, each in a child process\n",
                CERES_VERSION_STRING, repetitions);
    std::printf("tolerances: function %g, gradient %g, parameter %g; Jacobi scaling; %s\n",
                nlls_bench::kFunctionTolerance, nlls_bench::kGradientTolerance,
                nlls_bench::kParameterTolerance, bench::blasImplementation().c_str());
    std::printf("%-58s %3s | %-22s %-22s %9s | %5s %5s | %9s %9s %6s | %7s %7s %6s\n", "problem", "thr",
                "final cost ours", "Ceres", "rel.diff", "steps", "Ceres", "time ours", "Ceres", "ratio",
                "MiB ours", "Ceres", "ratio");
    for (Row const& row : rows) {
        if (!wanted(row)) continue;
        for (int threads : {1, 4}) {
            const Summary c = measure(row.ceres, threads, repetitions);
            const Summary o = measure(row.ours, threads, repetitions);
            const std::string diff =
                o.ran ? num(o, std::fabs(o.r.finalCost - c.r.finalCost) / c.r.finalCost, "%.1e") : "-";
            std::printf("%-58s %3d | %-22s %-22s %9s | %5s %5s | %9s %9s %6s | %7s %7s %6s\n", row.name,
                        threads, num(o, o.r.finalCost, "%.15g").c_str(),
                        num(c, c.r.finalCost, "%.15g").c_str(), diff.c_str(),
                        num(o, o.r.steps, "%.0f").c_str(), num(c, c.r.steps, "%.0f").c_str(),
                        num(o, o.r.seconds, "%.4f").c_str(), num(c, c.r.seconds, "%.4f").c_str(),
                        ratio(o, c, o.r.seconds, c.r.seconds).c_str(), num(o, o.r.peakMiB, "%.1f").c_str(),
                        num(c, c.r.peakMiB, "%.1f").c_str(), ratio(o, c, o.r.peakMiB, c.r.peakMiB).c_str());
            if (c.ran && !c.r.converged) std::printf("  (Ceres did not report convergence)\n");
            if (o.ran && !o.r.converged) std::printf("  (ours did not report convergence)\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
