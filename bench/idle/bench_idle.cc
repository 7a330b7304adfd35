// What the program's threads cost while nothing happens: CPU seconds per minute and wake-ups
// (context switches of all threads) per second of an idle process with the trace writer, two
// HTTP clients and the IPKTS stack started, each part alone and all together, against a process
// that only sleeps. The iteration time is the CPU time used during a quiet window, so the ratio
// column compares CPU costs. Aim: under 0.02 s of CPU per minute and under 5 wake-ups per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "bench/common/idle_cost.h"
#include "core/debug_trace.h"
#include "core/net/http_client.h"
#include "ipkts/stack/ipkts_stack.h"
#include "tests/common/test_support.h"

namespace {

constexpr auto kWindow = std::chrono::seconds(2);

// The parts of the program that run threads while idle.
struct IdleParts {
    bool trace = false;
    bool http = false;
    bool ipkts = false;
};

class RunningParts {
public:
    RunningParts(const IdleParts& parts, const std::string& folder) {
        if (parts.trace) {
            m_trace = std::make_unique<CDebugTrace>("DebugTread", folder, "trace", "ZORClient",
                                                    "[Tsl]", "1.0.1");
            m_trace->m_nTraceLevel = 4;
            m_bReady &= m_trace->StartThread(0);
            m_trace->Trace(TRACE_CRITICAL, "idle benchmark");
        }
        if (parts.http) {
            // As the controller makes them: the SOAP client for one server, the HTTP operations
            // client for full URLs.
            m_soap = std::make_unique<CHttpClientControl>(1, 1);
            m_bReady &= m_soap->Start("127.0.0.1", 9, "127.0.0.1", false);
            m_operations = std::make_unique<CHttpClientControl>(1, 1);
            m_operations->m_bQueueRequests = false;
            m_bReady &= m_operations->StartForURLRequests("127.0.0.1");
        }
        if (parts.ipkts) {
            m_bIpkts = ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr,
                                           folder.c_str()) == 0;
            m_bReady &= m_bIpkts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // start-up work is done
    }
    ~RunningParts() {
        if (m_bIpkts) ptKTSProtRelease();
        m_operations.reset();
        m_soap.reset();
        if (m_trace) m_trace->StopThreadAndWait();
    }
    bool Ready() const { return m_bReady; }

private:
    bool m_bReady = true;
    bool m_bIpkts = false;
    std::unique_ptr<CDebugTrace> m_trace;
    std::unique_ptr<CHttpClientControl> m_soap;
    std::unique_ptr<CHttpClientControl> m_operations;
};

void MeasureIdle(benchmark::State& state, const IdleParts& parts) {
    zor_test::TempDir folder;
    RunningParts running(parts, folder.path());
    if (!running.Ready()) {
        state.SkipWithError("a part did not start");
        return;
    }
    zor_bench::MeasureQuietWindows(state, kWindow, !parts.trace && !parts.http && !parts.ipkts);
}

void Idle_Baseline(benchmark::State& state) { MeasureIdle(state, {}); }
void Idle_TraceWriter(benchmark::State& state) { MeasureIdle(state, {true, false, false}); }
void Idle_HttpClients(benchmark::State& state) { MeasureIdle(state, {false, true, false}); }
void Idle_IpktsStack(benchmark::State& state) { MeasureIdle(state, {false, false, true}); }
void Idle_All(benchmark::State& state) { MeasureIdle(state, {true, true, true}); }

#define IDLE_BENCHMARK(name) BENCHMARK(name)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond)
IDLE_BENCHMARK(Idle_Baseline);
IDLE_BENCHMARK(Idle_TraceWriter);
IDLE_BENCHMARK(Idle_HttpClients);
IDLE_BENCHMARK(Idle_IpktsStack);
IDLE_BENCHMARK(Idle_All);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
