// Page-to-native query round trips and native-to-page events through the real engine
// (WebKitGTK and the ZOR Client Helper module), each against an empty baseline in the same run:
// Query_Baseline answers an empty request with an empty text, Query_Echo1k reverses a 1 KiB
// request; Event_Baseline sends empty events to a function that only counts them, Event_Json1k
// sends a JSON header and a 1 KiB JSON payload that the page parses.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <string>

#include "bench/common/bench_ratio.h"
#include "bench/common/wall_clock_rate.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

constexpr int kBatch = 100;

class BenchHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request, bool,
                 CefRefPtr<Callback> callback) override {
        const std::u16string& text = request.ToString16();
        if (text == u"ready" || text == u"done") {
            callback->Success("");
            CefQuitMessageLoop();
        } else {
            callback->Success(std::u16string(text.rbegin(), text.rend()));
        }
        return true;
    }
};

BenchHandler g_handler;
CefRefPtr<PageClient> g_client;

void SendToPage(const char* name, std::initializer_list<std::string> strings, int number = -1) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    size_t index = 0;
    for (const std::string& text : strings) {
        message->GetArgumentList()->SetString(index++, text);
        if (index == 1 && number >= 0) message->GetArgumentList()->SetInt(index++, number);
    }
    g_client->browser->SendProcessMessage(PID_RENDERER, message);
}

// Most of the work happens in the web process, so the rate is per second of wall-clock time.
void RunQueries(benchmark::State& state, const std::string& request) {
    zor_bench::WallClockRate rate(state, "per_second", kBatch);
    for (auto _ : state) {
        SendToPage("bench_run", {"queries", request}, kBatch);
        CefRunMessageLoop();
    }
}

void RunEvents(benchmark::State& state, const char* mode, const std::string& header, const std::string& payload) {
    zor_bench::WallClockRate rate(state, "per_second", kBatch);
    for (auto _ : state) {
        SendToPage("bench_run", {mode}, kBatch);
        for (int i = 0; i < kBatch; ++i) SendToPage("tessel_evt", {header, payload});
        CefRunMessageLoop();
    }
}

std::string JsonPayload() {
    std::string payload = "{\"Msg\":\"";
    while (payload.size() < 1020) payload += "abcdefghij";
    return payload + "\"}";
}

void Query_Baseline(benchmark::State& state) { RunQueries(state, ""); }
void Query_Echo1k(benchmark::State& state) { RunQueries(state, std::string(1024, 'q')); }
void Event_Baseline(benchmark::State& state) { RunEvents(state, "events", "", ""); }
void Event_Json1k(benchmark::State& state) {
    RunEvents(state, "events-json", "{\"CmdType\":\"ipkts\", \"SlotID\":\"A5\",\"CmdID\":\"0B\"}", JsonPayload());
}

BENCHMARK(Query_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Query_Echo1k)->Unit(benchmark::kMillisecond);
BENCHMARK(Event_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Event_Json1k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    webfw::InstallPlatformBackend();
    if (!CefInitialize(CefMainArgs(argc, argv), CefSettings(), new BrowserApp(), nullptr)) return 1;
    g_client = new PageClient(&g_handler);
    g_client->Serve(CLIENT_ORIGIN_URL, zor_test::SourceDir() + "/bench/webfw/page");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    CefBrowserHost::CreateBrowser(info, g_client.get(), std::string(CLIENT_ORIGIN_URL) + "bench.html",
                                  CefBrowserSettings(), nullptr);
    CefRunMessageLoop();  // until the page says "ready"
    int result = g_client->browser ? zor_bench::RunWithRatios(argc, argv) : 1;
    if (g_client->browser) g_client->browser->GetHost()->CloseBrowser(true);
    CefDoMessageLoopWork();
    g_client = nullptr;
    gtk_widget_destroy(window);
    CefShutdown();
    return result;
}
