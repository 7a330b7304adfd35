#pragma once
// What a stranger costs the client in the SIP benchmarks: the CPU time of every thread but the
// stranger's own, and the growth of resident memory, per batch of 1,000.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "tests/sip/stranger.h"

namespace sip_bench {

// CPU time of every thread of the process but the calling one, to the nanosecond: each thread's
// own CPU clock (Linux makes it from the thread id as ((~tid) << 3) | 6).
inline double OthersCpuSeconds() {
    const long self = static_cast<long>(gettid());
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const long tid = std::atol(entry->d_name);
        if (tid == self) continue;
        const auto clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
        timespec ts{};
        if (clock_gettime(clock, &ts) == 0) {
            total += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        }
    }
    closedir(dir);
    return total;
}

// Counters per batch of 1,000: CPU time in microseconds and resident memory grown in KiB.
inline void Report(benchmark::State& state, double cpuSeconds, long rssBefore) {
    const double batches = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_1000"] = cpuSeconds * 1e6 / batches;
    state.counters["rss_KiB_per_1000"] = static_cast<double>(sip_test::ResidentKiB() - rssBefore) / batches;
}

}  // namespace sip_bench
