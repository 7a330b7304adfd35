#pragma once
// A busy two-core machine inside a test: the calling thread (and so every thread and process it
// starts from then on) is held to two of the cores it may use, and a busy loop spins on each of them
// at normal priority until this is destroyed.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zor_test {

class BusyCores {
public:
    BusyCores() {
        pthread_getaffinity_np(pthread_self(), sizeof(m_before), &m_before);
        cpu_set_t two;
        CPU_ZERO(&two);
        std::vector<int> cores;
        for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &m_before)) cores.push_back(cpu), CPU_SET(cpu, &two);
        pthread_setaffinity_np(pthread_self(), sizeof(two), &two);
        for (int cpu : cores)
            m_loops.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
                while (m_running.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        m_running = false;
        for (auto& loop : m_loops) loop.join();
        pthread_setaffinity_np(pthread_self(), sizeof(m_before), &m_before);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    cpu_set_t m_before;
    std::atomic<bool> m_running{true};
    std::vector<std::thread> m_loops;
};

}  // namespace zor_test
