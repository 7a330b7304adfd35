// How long one long page query holds the UI thread through the real engine (WebKitGTK and the ZOR
// Client Helper module) and the program's whole handler set (the shell's own handlers and the
// page-query handler, as the program installs them): the longest time between two turns of a
// 1 ms ticker on the UI thread, from asking the page to send the query until its answer has
// reached the page, and the slowest answer's time. The page builds each text itself: the echo
// test at the query bound (4,194,304 characters with its prefix), whose text crosses the UI thread
// both ways, and 60 M and 150 M characters past it, which the web process offers by their head and
// the handlers refuse, against the echo test with nothing to echo. Every arm checks its answer:
// the whole echo, or the bound's refusal.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/common/bench_ratio.h"
#include "controller/query_handler.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "shell/shell_query_handlers.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kPrefix[] = "tesselTest";

// Takes the page's "ready" before the program's handlers see it; a longer text is never its.
class ReadyHandler : public CefMessageRouterBrowserSide::Handler {
public:
    size_t GetMaxRequestLength() override { return 5; }
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request, bool,
                 CefRefPtr<Callback> callback) override {
        if (request.ToString16() != u"ready") return false;
        callback->Success("");
        CefQuitMessageLoop();
        return true;
    }
};

// The page's report of one long query.
struct LongAnswer {
    bool arrived = false;
    int sentLength = 0;
    bool success = false;
    int code = 0;
    int responseLength = 0;
    std::string responseHead;
};

ReadyHandler g_ready;
CefRefPtr<PageClient> g_client;
LongAnswer g_answer;

// The longest stretch between two turns of the ticker, which runs before the loop's other work.
class GapMeter {
public:
    GapMeter() : m_last(Clock::now()), m_nSource(g_timeout_add_full(G_PRIORITY_HIGH, 1, Tick, this, nullptr)) {}
    ~GapMeter() { g_source_remove(m_nSource); }
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;
    Clock::duration Longest() {
        Tick(this);
        return m_longest;
    }

private:
    static gboolean Tick(gpointer self) {
        auto* me = static_cast<GapMeter*>(self);
        const Clock::time_point now = Clock::now();
        me->m_longest = std::max(me->m_longest, now - me->m_last);
        me->m_last = now;
        return G_SOURCE_CONTINUE;
    }
    Clock::time_point m_last;
    Clock::duration m_longest{};
    guint m_nSource;
};

gboolean GiveUp(gpointer) {
    CefQuitMessageLoop();
    return G_SOURCE_REMOVE;
}

// Sends one query of `length` characters from the page; the answer is expected to be the echo
// (refused: the bound's failure).
void MeasureGap(benchmark::State& state, int length, bool refused) {
    const int echoLength = length - static_cast<int>(sizeof kPrefix - 1);
    const std::string expectedEcho =
        echoLength == 0 ? "Empty String" : std::string(static_cast<size_t>(std::min(64, echoLength)), 'x');
    double answerSeconds = 0;
    for (auto _ : state) {
        g_answer = LongAnswer();
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("bench_run");
        message->GetArgumentList()->SetString(0, "long");
        message->GetArgumentList()->SetInt(1, length);
        message->GetArgumentList()->SetString(2, kPrefix);
        Clock::duration gap{};
        const Clock::time_point asked = Clock::now();
        {
            GapMeter meter;
            g_client->browser->SendProcessMessage(PID_RENDERER, message);
            const guint timer = g_timeout_add_seconds(120, GiveUp, nullptr);
            CefRunMessageLoop();
            if (g_answer.arrived) g_source_remove(timer);
            gap = meter.Longest();
        }
        answerSeconds = std::max(answerSeconds, std::chrono::duration<double>(Clock::now() - asked).count());
        const bool echoed = g_answer.success && g_answer.responseHead == expectedEcho &&
                            (echoLength == 0 || g_answer.responseLength == echoLength);
        const bool refusedRight = !g_answer.success && g_answer.code == 1 && g_answer.responseHead == kQueryTooLarge;
        if (!g_answer.arrived || g_answer.sentLength != length || (refused ? !refusedRight : !echoed)) {
            state.SkipWithError(("unexpected answer: " + g_answer.responseHead).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(gap).count());
    }
    state.counters["slowest_answer_ms"] = answerSeconds * 1000;
}

int BoundLength() { return static_cast<int>(QUERY_MAX_CHARACTERS.NumberValue()); }

void UiGap_Baseline(benchmark::State& state) { MeasureGap(state, sizeof kPrefix - 1, false); }
void UiGap_AtBound4M(benchmark::State& state) { MeasureGap(state, BoundLength(), false); }
void UiGap_Past60M(benchmark::State& state) { MeasureGap(state, 60000000, true); }
void UiGap_Past150M(benchmark::State& state) { MeasureGap(state, 150000000, true); }

BENCHMARK(UiGap_Baseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(UiGap_AtBound4M)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(UiGap_Past60M)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(UiGap_Past150M)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    zor_test::TempDir folder;
    zor_test::ScopedEnv dataHome("XDG_DATA_HOME", folder.path().c_str());
    zor_test::ScopedEnv home("HOME", folder.path().c_str());
    webfw::InstallPlatformBackend();
    if (!CefInitialize(CefMainArgs(argc, argv), CefSettings(), new BrowserApp(), nullptr)) return 1;
    QueryHandlerSet handlers;
    AddShellQueryHandlers(handlers);
    g_client = new PageClient(handlers);
    g_client->AddHandler(&g_ready, true);
    g_client->Serve(CLIENT_ORIGIN_URL, zor_test::SourceDir() + "/bench/webfw/page");
    g_client->onOtherMessage = [](CefRefPtr<CefProcessMessage> message) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (message->GetName() != "bench_long" || args->GetSize() != 5) return;
        g_answer.arrived = true;
        g_answer.sentLength = args->GetInt(0);
        g_answer.success = args->GetBool(1);
        g_answer.code = args->GetInt(2);
        g_answer.responseLength = args->GetInt(3);
        g_answer.responseHead = args->GetString(4).ToString();
        CefQuitMessageLoop();
    };
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    CefBrowserHost::CreateBrowser(info, g_client.get(), std::string(CLIENT_ORIGIN_URL) + "bench.html",
                                  CefBrowserSettings(), nullptr);
    CefRunMessageLoop();  // until the page says "ready"
    int result = 1;
    if (g_client->browser) {
        result = zor_bench::RunWithRatios(argc, argv);
        g_client->browser->GetHost()->CloseBrowser(true);
    }
    CefDoMessageLoopWork();
    g_client = nullptr;
    handlers.clear();
    gtk_widget_destroy(window);
    CefShutdown();
    return result;
}
