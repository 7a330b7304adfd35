#pragma once
// A benchmark main that also prints each benchmark's time as a ratio to its group's baseline.
// Naming: "<Group>_Baseline" is the baseline of every benchmark named "<Group>_<Anything>"
// (with the same options after "/" when it has them). A benchmark run several times
// (repetitions) counts with the median of its runs, so one disturbed run does not move the ratio.
// The program exits non-zero when a benchmark reported an error (SkipWithError).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zor_bench {

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    double upper = values[middle];
    if (values.size() % 2 != 0) return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle))) / 2;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) m_bError = true;
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                m_times[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                // Shown without its runs (DisplayAggregatesOnly): the median stands for them.
                m_medians[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, median] : m_medians) {
            std::vector<double>& times = m_times[name];
            if (times.empty()) times.push_back(median);
        }
        std::printf("\nRatios to baseline (lower is better, 1.0 = as fast as the baseline; medians of "
                    "repeated runs):\n");
        for (const auto& [name, times] : m_times) {
            std::string group = name.substr(0, name.find('_'));
            // A baseline run with the same options ("/iterations:2/manual_time") comes first.
            size_t options = name.find('/');
            auto base = m_times.find(group + "_Baseline" +
                                     (options == std::string::npos ? "" : name.substr(options)));
            if (base == m_times.end()) base = m_times.find(group + "_Baseline");
            if (base == m_times.end() || base->first == name) continue;
            const double baseTime = Median(base->second);
            if (baseTime <= 0) continue;
            std::printf("  %-48s %8.2fx", name.c_str(), Median(times) / baseTime);
            std::printf("\n");
        }
    }

    bool ErrorOccurred() const { return m_bError; }

private:
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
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
