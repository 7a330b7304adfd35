#pragma once
// What an idle process costs: its CPU time and the wake-ups (context switches) of all its threads,
// read before and after quiet windows, against a process that only sleeps. The aim (idle means
// asleep): under 0.02 s of CPU per minute and under 5 wake-ups per second above that baseline.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace zor_bench {

inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of the process: each wake-up of a sleeping thread is one.
inline long long ContextSwitches() {
    long long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                total += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    closedir(tasks);
    return total;
}

inline constexpr double kIdleAimCpuPerMinute = 0.02;
inline constexpr double kIdleAimWakeupsPerSecond = 5.0;

// Runs the benchmark's iterations as quiet windows; the iteration time is the CPU time used
// during the window, so ratios compare CPU costs. Counters: CPU seconds per minute and wake-ups
// per second. The baseline (nothing running) runs first; every later case is labelled with its
// cost above it and whether that is within the aim.
inline void MeasureQuietWindows(benchmark::State& state, std::chrono::milliseconds window,
                                bool baseline) {
    double cpu = 0;
    double seconds = 0;
    long long switches = 0;
    for (auto _ : state) {
        double cpuBefore = CpuSeconds();
        long long switchesBefore = ContextSwitches();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window);
        std::chrono::duration<double> slept = std::chrono::steady_clock::now() - start;
        double used = CpuSeconds() - cpuBefore;
        switches += ContextSwitches() - switchesBefore;
        cpu += used;
        seconds += slept.count();
        state.SetIterationTime(used);
    }
    double cpuPerMinute = seconds > 0 ? cpu / seconds * 60 : 0;
    double wakeupsPerSecond = seconds > 0 ? static_cast<double>(switches) / seconds : 0;
    state.counters["cpu_s_per_min"] = cpuPerMinute;
    state.counters["wakeups_per_s"] = wakeupsPerSecond;
    // The sleeping process (and the measuring itself) is the zero line of the aim.
    static double baseCpu = 0, baseWakeups = 0;
    if (baseline) {
        baseCpu = cpuPerMinute;
        baseWakeups = wakeupsPerSecond;
        return;
    }
    char label[128];
    std::snprintf(label, sizeof(label), "above the baseline: %.3f s/min, %.1f wake-ups/s: %s",
                  cpuPerMinute - baseCpu, wakeupsPerSecond - baseWakeups,
                  cpuPerMinute - baseCpu < kIdleAimCpuPerMinute &&
                          wakeupsPerSecond - baseWakeups < kIdleAimWakeupsPerSecond
                      ? "within the aim"
                      : "beyond the aim");
    state.SetLabel(label);
}

}  // namespace zor_bench
