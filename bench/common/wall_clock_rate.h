#pragma once
// A benchmark counter of items per second of wall-clock time, for work done on other threads or
// in other processes, which does not show as CPU time of the benchmark's thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>

namespace zor_bench {

// Measures from its construction to the end of its scope, then sets the counter `name` to the
// benchmark's iterations times itemsPerIteration per second.
class WallClockRate {
public:
    WallClockRate(benchmark::State& state, std::string name, double itemsPerIteration = 1.0)
        : m_state(state),
          m_name(std::move(name)),
          m_itemsPerIteration(itemsPerIteration),
          m_start(std::chrono::steady_clock::now()) {}
    ~WallClockRate() {
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - m_start;
        if (seconds.count() > 0) {
            m_state.counters[m_name] =
                static_cast<double>(m_state.iterations()) * m_itemsPerIteration / seconds.count();
        }
    }
    WallClockRate(const WallClockRate&) = delete;
    WallClockRate& operator=(const WallClockRate&) = delete;

private:
    benchmark::State& m_state;
    std::string m_name;
    double m_itemsPerIteration;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace zor_bench
