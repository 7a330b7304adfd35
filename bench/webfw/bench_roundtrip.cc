// Page-to-native query round trips, native-to-page events and page-to-native messages through the
// real engine (WebKitGTK and the ZOR Client Helper module), each against a baseline in the same
// run. Query and Burst: the baseline is a bare WebKitGTK page with no project code (a web-process
// extension of its own, bare/) doing the same WebKitUserMessage round trip, sequentially (100 per
// batch) and with 10,000 queries in flight; the page's loops (page/runner.js) are the same for
// both; the two are measured in alternation within the run and compared by their medians.
// Event_Baseline sends empty events to a function that only counts them, Event_Json1k a JSON
// header and a 1 KiB JSON payload that the page parses. MessageN: an array of N numbers sent by
// app.sendMessage until the UI process holds it, against a copy of as many bytes as its encoding.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
constexpr int kBurst = 10000;
// An array of small whole numbers: a tag byte and 4 bytes for each, and the list's count.
constexpr size_t kBytesPerNumber = 5;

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
size_t g_expectedNumbers = 0;
bool g_failed = false;

// The bare page: its own web context, view and window; its loop runs until "ready" or "done".
struct BarePage {
    WebKitWebContext* context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
} g_bare;

gboolean OnBareQuery(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const char* text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(parameters, nullptr)
                           : "";
    std::string reversed(text);
    std::reverse(reversed.begin(), reversed.end());
    webkit_user_message_send_reply(message, webkit_user_message_new("r", g_variant_new_string(reversed.c_str())));
    if (strcmp(text, "ready") == 0 || strcmp(text, "done") == 0) g_main_loop_quit(g_bare.loop);
    return TRUE;
}

void OnBareExtensions(WebKitWebContext* context, gpointer directory) {
    webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(directory));
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool StartBarePage(const std::string& pageFolder) {
    static std::string extensions;
    char* program = g_file_read_link("/proc/self/exe", nullptr);
    char* folder = g_path_get_dirname(program ? program : ".");
    extensions = std::string(folder) + "/bare-extension";
    g_free(folder);
    g_free(program);
    g_bare.context = webkit_web_context_new_ephemeral();
    g_signal_connect(g_bare.context, "initialize-web-extensions", G_CALLBACK(OnBareExtensions),
                     const_cast<char*>(extensions.c_str()));
    g_bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_bare.context, nullptr));
    g_signal_connect(g_bare.view, "user-message-received", G_CALLBACK(OnBareQuery), nullptr);
    g_bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(g_bare.window), GTK_WIDGET(g_bare.view));
    gtk_widget_show_all(g_bare.window);
    g_bare.loop = g_main_loop_new(nullptr, FALSE);
    const std::string html = "<!DOCTYPE html><html><body><script>" + ReadFile(pageFolder + "/runner.js") +
                             "</script><script>window.cefQuery({request: 'ready'});</script></body></html>";
    webkit_web_view_load_html(g_bare.view, html.c_str(), "about:blank");
    guint timeout = g_timeout_add_seconds(120, [](gpointer) {
        g_main_loop_quit(g_bare.loop);
        g_bare.loop = nullptr;
        return G_SOURCE_REMOVE;
    }, nullptr);
    GMainLoop* loop = g_bare.loop;
    g_main_loop_run(loop);
    if (!g_bare.loop) {
        g_main_loop_unref(loop);
        return false;
    }
    g_source_remove(timeout);
    return true;
}

void StopBarePage() {
    if (g_bare.window) gtk_widget_destroy(g_bare.window);
    if (g_bare.context) g_object_unref(g_bare.context);
    if (g_bare.loop) g_main_loop_unref(g_bare.loop);
}

void RunBare(benchmark::State& state, const char* loop, int count) {
    if (!g_bare.loop) {
        state.SkipWithError("the bare page did not start");
        g_failed = true;
        return;
    }
    const std::string script = std::string(loop) + "(" + std::to_string(count) + ", '')";
    zor_bench::WallClockRate rate(state, "per_second", count);
    for (auto _ : state) {
        webkit_web_view_evaluate_javascript(g_bare.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        g_main_loop_run(g_bare.loop);
    }
}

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
void RunQueries(benchmark::State& state, const char* mode, int count, const std::string& request) {
    zor_bench::WallClockRate rate(state, "per_second", count);
    for (auto _ : state) {
        SendToPage("bench_run", {mode, request}, count);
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

void RunNumbers(benchmark::State& state, int count) {
    g_expectedNumbers = static_cast<size_t>(count);
    for (auto _ : state) {
        SendToPage("bench_run", {"numbers"}, count);
        CefRunMessageLoop();
    }
    if (g_expectedNumbers != static_cast<size_t>(count)) {
        state.SkipWithError("the message arrived with another size");
        g_failed = true;
    }
}

void CopyBytes(benchmark::State& state, int count) {
    const std::vector<char> source(static_cast<size_t>(count) * kBytesPerNumber + 5, 1);
    for (auto _ : state) {
        std::vector<char> copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

void Query_Baseline(benchmark::State& state) { RunBare(state, "runQueries", kBatch); }
void Query_Layer(benchmark::State& state) { RunQueries(state, "queries", kBatch, ""); }
void Query_LayerEcho1k(benchmark::State& state) { RunQueries(state, "queries", kBatch, std::string(1024, 'q')); }
void Burst_Baseline(benchmark::State& state) { RunBare(state, "runBurst", kBurst); }
void Burst_Layer(benchmark::State& state) { RunQueries(state, "burst", kBurst, ""); }
void Event_Baseline(benchmark::State& state) { RunEvents(state, "events", "", ""); }
void Event_Json1k(benchmark::State& state) {
    RunEvents(state, "events-json", "{\"CmdType\":\"ipkts\", \"SlotID\":\"A5\",\"CmdID\":\"0B\"}", JsonPayload());
}
void Message10k_Baseline(benchmark::State& state) { CopyBytes(state, 10000); }
void Message10k_Delivery(benchmark::State& state) { RunNumbers(state, 10000); }
void Message100k_Baseline(benchmark::State& state) { CopyBytes(state, 100000); }
void Message100k_Delivery(benchmark::State& state) { RunNumbers(state, 100000); }
void Message1M_Baseline(benchmark::State& state) { CopyBytes(state, 1000000); }
void Message1M_Delivery(benchmark::State& state) { RunNumbers(state, 1000000); }

// The page loops against the bare page: each is run in several short repetitions that the
// program interleaves at random with the other cases' (see main), and the ratio is taken from
// the medians, so a slow spell of the machine hits both sides alike.
constexpr int kRepetitions = 25;
void Interleaved(benchmark::internal::Benchmark* bench, int iterations) {
    bench->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(kRepetitions);
    bench->DisplayAggregatesOnly();
}
void QueryRuns(benchmark::internal::Benchmark* bench) { Interleaved(bench, 10); }
void BurstRuns(benchmark::internal::Benchmark* bench) { Interleaved(bench, 2); }
BENCHMARK(Query_Baseline)->Apply(QueryRuns);
BENCHMARK(Query_Layer)->Apply(QueryRuns);
BENCHMARK(Query_LayerEcho1k)->Apply(QueryRuns);
BENCHMARK(Burst_Baseline)->Apply(BurstRuns);
BENCHMARK(Burst_Layer)->Apply(BurstRuns);
BENCHMARK(Event_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Event_Json1k)->Unit(benchmark::kMillisecond);
BENCHMARK(Message10k_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Message10k_Delivery)->Unit(benchmark::kMillisecond);
BENCHMARK(Message100k_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Message100k_Delivery)->Unit(benchmark::kMillisecond);
BENCHMARK(Message1M_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Message1M_Delivery)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    webfw::InstallPlatformBackend();
    if (!CefInitialize(CefMainArgs(argc, argv), CefSettings(), new BrowserApp(), nullptr)) return 1;
    const std::string pageFolder = zor_test::SourceDir() + "/bench/webfw/page";
    g_client = new PageClient(&g_handler);
    g_client->Serve(CLIENT_ORIGIN_URL, pageFolder);
    g_client->onOtherMessage = [](CefRefPtr<CefProcessMessage> message) {
        if (message->GetName() != "bench_numbers") return;
        if (message->GetArgumentList()->GetSize() != g_expectedNumbers) g_expectedNumbers = 0;
        CefQuitMessageLoop();
    };
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    CefBrowserHost::CreateBrowser(info, g_client.get(), std::string(CLIENT_ORIGIN_URL) + "bench.html",
                                  CefBrowserSettings(), nullptr);
    CefRunMessageLoop();  // until the page says "ready"
    const bool bare = StartBarePage(pageFolder);
    // Repetitions of all cases run in random order unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    int result = g_client->browser && bare ? zor_bench::RunWithRatios(count, args.data()) : 1;
    StopBarePage();
    if (g_client->browser) g_client->browser->GetHost()->CloseBrowser(true);
    CefDoMessageLoopWork();
    g_client = nullptr;
    gtk_widget_destroy(window);
    CefShutdown();
    return g_failed ? 1 : result;
}
