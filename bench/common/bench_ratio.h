#pragma once
// A benchmark main that also prints each benchmark's time as a ratio to its group's baseline.
// Naming: "<Group>_Baseline" is the baseline of every benchmark named "<Group>_<Anything>"
// (with the same options after "/" when it has them).
// The program exits non-zero when a benchmark reported an error (SkipWithError).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zor_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) m_bError = true;
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios to baseline (lower is better, 1.0 = as fast as the baseline):\n");
        for (const auto& [name, time] : m_times) {
            std::string group = name.substr(0, name.find('_'));
            // A baseline run with the same options ("/iterations:2/manual_time") comes first.
            size_t options = name.find('/');
            auto base = m_times.find(group + "_Baseline" +
                                     (options == std::string::npos ? "" : name.substr(options)));
            if (base == m_times.end()) base = m_times.find(group + "_Baseline");
            if (base == m_times.end() || base->first == name || base->second <= 0) continue;
            std::printf("  %-48s %8.2fx\n", name.c_str(), time / base->second);
        }
    }

    bool ErrorOccurred() const { return m_bError; }

private:
    std::map<std::string, double> m_times;
    bool m_bError = false;
};

inline int RunWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.ErrorOccurred()) {
        std::fprintf(stderr, "a benchmark reported an error\n");
        return 1;
    }
    return 0;
}

}  // namespace zor_bench

#define ZOR_BENCHMARK_MAIN_WITH_RATIOS() \
    int main(int argc, char** argv) { return zor_bench::RunWithRatios(argc, argv); }
