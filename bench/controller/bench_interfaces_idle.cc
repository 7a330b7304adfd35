// The idle cost of the controller with its interfaces up and no call: CPU seconds per minute and
// wake-ups per second of the process, against the same process while it only sleeps (measured
// first, in the same run). Idle_Controller: the page-query handler alone (trace writer, desktop
// services); Idle_InterfacesUp: with the IPKTS interface (and its HTTP operations client), the
// SIP interface and the media interface brought up through the controller's own life cycle on
// loopback, the voice engine on the virtual sound system. No peer answers: the client waits.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/common/bench_ratio.h"
#include "bench/common/idle_cost.h"
#include "controller/query_handler.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/fake/fake_backend.h"
#include "tests/common/test_support.h"
#include "tests/controller/handler_access.h"

namespace {

constexpr auto kWindow = std::chrono::seconds(3);
constexpr uint32_t kLoopbackIPv4 = 0x7F000001;

class RunningController {
public:
    explicit RunningController(bool interfacesUp) {
        setenv("VOICEKIT_AUDIO_BACKEND", "virtual", 1);
        m_bReady = CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr);
        CreateMessageHandlers(m_handlers);
        m_pHandler = static_cast<CQueryHandler*>(m_handlers.begin()->get());
        if (interfacesUp) {
            using Access = CQueryHandlerTestAccess;
            m_bReady &= Access::InitIPKTS(*m_pHandler, "lo", "127.0.0.1", "127.0.0.2", 5588);
            m_bReady &= Access::InitSIP(*m_pHandler, "127.0.0.1", "127.0.0.1", false);
            m_bReady &= Access::InitMedia(*m_pHandler, kLoopbackIPv4, 8006, 8008);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // start-up work is done
    }
    ~RunningController() {
        // Shut-down's guard waits are not part of what is measured.
        CQueryHandlerTestAccess::Hooks(*m_pHandler).sleep = [](int) {};
        m_handlers.clear();
        CefShutdown();
    }
    bool Ready() const { return m_bReady; }

private:
    zor_test::TempDir m_folder;
    zor_test::ScopedEnv m_dataHome{"XDG_DATA_HOME", m_folder.path().c_str()};
    zor_test::ScopedEnv m_home{"HOME", m_folder.path().c_str()};
    webfw::FakeBackend m_fake;
    QueryHandlerSet m_handlers;
    CQueryHandler* m_pHandler = nullptr;
    bool m_bReady = false;
};

void Idle_Baseline(benchmark::State& state) {
    zor_bench::MeasureQuietWindows(state, kWindow, true);
}

void MeasureController(benchmark::State& state, bool interfacesUp) {
    RunningController running(interfacesUp);
    if (!running.Ready()) {
        state.SkipWithError("an interface did not start");
        return;
    }
    zor_bench::MeasureQuietWindows(state, kWindow, false);
}

void Idle_Controller(benchmark::State& state) { MeasureController(state, false); }
void Idle_InterfacesUp(benchmark::State& state) { MeasureController(state, true); }

#define IDLE_BENCHMARK(name) BENCHMARK(name)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond)
IDLE_BENCHMARK(Idle_Baseline);
IDLE_BENCHMARK(Idle_Controller);
IDLE_BENCHMARK(Idle_InterfacesUp);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
