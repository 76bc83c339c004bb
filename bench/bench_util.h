// Shared by the benchmark programs that print a summary after the table.
#pragma once

#include <benchmark/benchmark.h>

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
    // The last time reported under name (a repeated name counts once), or null.
    double const* time(std::string const& name) const {
        for (auto t = times_.rbegin(); t != times_.rend(); ++t)
            if (t->first == name) return &t->second;
        return nullptr;
    }
    // peer's time over ours; 0 where peer did not run.
    double ratio(std::string const& peer, double ours) const {
        double const* p = time(peer);
        return p ? *p / ours : 0.0;
    }
    std::vector<std::pair<std::string, double>> times_;
};

// main() of a program whose table ends with Reporter's summary.
template <typename Reporter>
int runWith(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
