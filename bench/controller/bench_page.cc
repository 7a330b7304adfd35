// The page-query handler and the page events through the real engine (WebKitGTK and the ZOR
// Client Helper module), each against the layer's own empty round trip in the same run:
// Query_Baseline answers an empty request with an empty text without the handler,
// Query_TesselTest sends the echo test through CQueryHandler; Event_Baseline sends empty
// "tessel_evt" messages straight to the browser, Event_NotifyCallBack builds notify events on
// the UI thread and Event_NotifyFromThread on a reporter thread. The page counts the events.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "bench/common/wall_clock_rate.h"
#include "controller/page_events.h"
#include "controller/query_handler.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

constexpr int kBatch = 100;

// The page's control texts and the empty baseline stop here; everything else goes to the
// program's handler.
class BenchHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId,
                 const CefString& request, bool persistent, CefRefPtr<Callback> callback) override {
        const std::u16string& text = request.ToString16();
        if (text == u"ready" || text == u"done") {
            callback->Success("");
            CefQuitMessageLoop();
            return true;
        }
        if (text.empty()) {
            callback->Success("");
            return true;
        }
        return handler->OnQuery(browser, frame, queryId, request, persistent, callback);
    }
    CefMessageRouterBrowserSide::Handler* handler = nullptr;
};

BenchHandler g_handler;
CefRefPtr<PageClient> g_client;

void SendToPage(const char* name, const std::string& first, int number = -1,
                const std::string& second = "") {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, first);
    if (number >= 0) {
        args->SetInt(1, number);
        args->SetString(2, second);
    } else {
        args->SetString(1, second);
    }
    g_client->browser->SendProcessMessage(PID_RENDERER, message);
}

// Most of the work happens in the web process, so the rate is per second of wall-clock time.
void RunQueries(benchmark::State& state, const std::string& request) {
    zor_bench::WallClockRate rate(state, "per_second", kBatch);
    for (auto _ : state) {
        SendToPage("bench_run", "queries", kBatch, request);
        CefRunMessageLoop();
    }
}

void RunEvents(benchmark::State& state, const std::function<void()>& sendBatch) {
    zor_bench::WallClockRate rate(state, "per_second", kBatch);
    for (auto _ : state) {
        SendToPage("bench_run", "events", kBatch);
        sendBatch();
        CefRunMessageLoop();
    }
}

void Query_Baseline(benchmark::State& state) {
    RunQueries(state, "");
}
void Query_TesselTest(benchmark::State& state) {
    RunQueries(state, "tesselTestabcdefghijklmnopqrstuvwxyz");
}

void Event_Baseline(benchmark::State& state) {
    RunEvents(state, [] {
        for (int i = 0; i < kBatch; ++i) SendToPage(PAGE_EVENT_NAME, "");
    });
}
void Event_NotifyCallBack(benchmark::State& state) {
    RunEvents(state, [] {
        for (int i = 0; i < kBatch; ++i) NotifyCallBack(1, L"{\"state\":\"on\"}");
    });
}
void Event_NotifyFromThread(benchmark::State& state) {
    std::thread reporter;
    RunEvents(state, [&reporter] {
        if (reporter.joinable()) reporter.join();
        reporter = std::thread([] {
            for (int i = 0; i < kBatch; ++i) NotifyCallBack(1, L"{\"state\":\"on\"}");
        });
    });
    if (reporter.joinable()) reporter.join();
}

BENCHMARK(Query_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Query_TesselTest)->Unit(benchmark::kMillisecond);
BENCHMARK(Event_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Event_NotifyCallBack)->Unit(benchmark::kMillisecond);
BENCHMARK(Event_NotifyFromThread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    zor_test::TempDir folder;
    zor_test::ScopedEnv dataHome("XDG_DATA_HOME", folder.path().c_str());
    webfw::InstallPlatformBackend();
    if (!CefInitialize(CefMainArgs(argc, argv), CefSettings(), new BrowserApp(), nullptr)) return 1;
    QueryHandlerSet handlers;
    CreateMessageHandlers(handlers);
    g_handler.handler = handlers.begin()->get();
    g_client = new PageClient(&g_handler);
    g_client->Serve(CLIENT_ORIGIN_URL, zor_test::SourceDir() + "/bench/webfw/page");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    CefBrowserHost::CreateBrowser(info, g_client.get(),
                                  std::string(CLIENT_ORIGIN_URL) + "bench.html",
                                  CefBrowserSettings(), nullptr);
    CefRunMessageLoop();  // until the page says "ready"
    int result = 1;
    if (g_client->browser) {
        // The handler's first answered query keeps the browser that receives the events.
        SendToPage("bench_run", "queries", 1, "tesselTest");
        CefRunMessageLoop();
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
