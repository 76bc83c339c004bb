// Shared by the benchmark programs that print a summary after the table.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Keeps each run's time, in run order, for a Finalize() that compares them.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    // The median of the times reported under name (one per repetition), or
    // null: on a shared machine a single repetition can be far off.
    double const* time(std::string const& name) const {
        std::vector<double> v;
        for (auto const& t : times_)
            if (t.first == name) v.push_back(t.second);
        if (v.empty()) return nullptr;
        std::sort(v.begin(), v.end());
        const std::size_t h = v.size() / 2;
        double& m = medians_[name];
        m = v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
        return &m;
    }
    // peer's time over ours as "1.23x" right-aligned in width, or "-" where
    // peer did not run (a filter left it out).
    std::string ratio(std::string const& peer, double ours, int width) const {
        double const* p = time(peer);
        char buf[64];
        if (p)
            std::snprintf(buf, sizeof buf, "%*.2fx", width - 1, *p / ours);
        else
            std::snprintf(buf, sizeof buf, "%*s", width, "-");
        return buf;
    }
    std::vector<std::pair<std::string, double>> times_;

private:
    mutable std::map<std::string, double> medians_;  // stable addresses for time()
};

// The file that defines symbol in this process, through every symlink (the
// alternatives of libblas.so.3 and liblapack.so.3 end at the implementation).
inline std::string definingFile(char const* symbol) {
    void* f = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info;
    if (!f || !dladdr(f, &info) || !info.dli_fname) return "none";
    char* real = realpath(info.dli_fname, nullptr);
    std::string name = real ? real : info.dli_fname;
    std::free(real);
    return name;
}

// Which BLAS and LAPACK ran: the files that define dgemm_ and dgesvd_, and
// OpenBLAS's own build string when it is the one.
inline std::string blasImplementation() {
    std::string s = "BLAS " + definingFile("dgemm_") + ", LAPACK " + definingFile("dgesvd_");
    using Config = char* (*)();
    if (auto config = reinterpret_cast<Config>(dlsym(RTLD_DEFAULT, "openblas_get_config")))
        s += " (" + std::string(config()) + ")";
    return s;
}

// main() of a program with the plain table (what BENCHMARK_MAIN() does),
// the BLAS and LAPACK that ran named in the context above it.
inline int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("blas", blasImplementation());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// main() of a program whose table ends with Reporter's summary.  The
// context printed above the table names the BLAS and LAPACK that ran.
template <typename Reporter>
int runWith(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("blas", blasImplementation());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
