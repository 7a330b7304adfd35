// The renderer's script-engine performance tests, run by name in a page of the real renderer
// (WebKitGTK with the ZOR Client Helper module: the layer's script values over JavaScriptCore),
// each beside the same loop in a bare WebKitGTK page (a web-process extension of its own with no
// project code, bare/, calling JavaScriptCore's GLib API directly). Both report the loop's
// milliseconds from the same clock; the benchmark's time is that figure (manual time), and the
// ratio printed at the end is the layer's cost over the bare engine's.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "bench/common/bench_ratio.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "subprocess/perf_test_delegate.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

// Iterations per registered case; each iteration is one full page run of its loop.
constexpr int kRuns = 3;

// Slot shared with OnEvaluated for one evaluation: value stays -1 and number stays false unless
// the script returned a number.
struct Evaluation {
    GMainLoop* loop = nullptr;
    double value = -1;
    bool number = false;
};

// Any error or non-number result leaves the slot unchanged; the loop is quit in every case, so
// RunInPage always returns.
void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value && jsc_value_is_number(value)) {
        evaluation->number = true;
        evaluation->value = jsc_value_to_double(value);
    }
    if (value) g_object_unref(value);
    g_main_loop_quit(evaluation->loop);
}

// The milliseconds RunPerfTest(name) reports in the page, or -1.
double RunInPage(WebKitWebView* view, const std::string& name) {
    // A nested main loop blocks until OnEvaluated quits it, which keeps the stack-held Evaluation
    // valid for the callback; the name is placed between single quotes as it stands.
    Evaluation evaluation;
    evaluation.loop = g_main_loop_new(nullptr, FALSE);
    const std::string script = "RunPerfTest('" + name + "')";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, OnEvaluated, &evaluation);
    g_main_loop_run(evaluation.loop);
    g_main_loop_unref(evaluation.loop);
    return evaluation.number ? evaluation.value : -1;
}

// Set in main before any case runs; a null view makes each of its cases report an error.
WebKitWebView* g_layerView = nullptr;
WebKitWebView* g_bareView = nullptr;

// Each iteration is one page run, and its milliseconds become the manual time in seconds; a
// negative figure, from an unknown test or a missing view, stops the case with an error.
void RunTest(benchmark::State& state, WebKitWebView* view, const std::string& name) {
    for (auto _ : state) {
        const double ms = view ? RunInPage(view, name) : -1;
        if (ms < 0) {
            state.SkipWithError("the page ran no such test");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

// Declines every query, returning false for each one.
class ReadyHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString&, bool,
                 CefRefPtr<Callback>) override {
        return false;
    }
};

// Only the finished event ends the wait; the earlier load events are ignored.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
    if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

// Waits until the view finishes loading or 60 seconds pass, whichever comes first.
void WaitForLoad(WebKitWebView* view) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), loop);
    guint timeout = g_timeout_add_seconds(60, [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_source_remove(timeout);
    g_signal_handler_disconnect(view, handler);
    g_main_loop_unref(loop);
}

// Points the bare context at the bare extension's folder when it sets up web extensions, so its
// pages get that RunPerfTest.
void OnBareExtensions(WebKitWebContext* context, gpointer directory) {
    webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(directory));
}

}  // namespace

int main(int argc, char** argv) {
    webfw::InstallPlatformBackend();
    // If the engine fails to start, the program exits with 1 before any case is registered.
    if (!CefInitialize(CefMainArgs(argc, argv), CefSettings(), new BrowserApp(), nullptr)) return 1;
    ReadyHandler handler;
    CefRefPtr<PageClient> client = new PageClient(&handler);
    // The benchmark page's folder is served at the client origin, where perf.html is loaded from.
    client->Serve(CLIENT_ORIGIN_URL, zor_test::SourceDir() + "/bench/perf_tests/page");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 200, 100));
    CefBrowserHost::CreateBrowser(info, client.get(), std::string(CLIENT_ORIGIN_URL) + "perf.html",
                                  CefBrowserSettings(), nullptr);
    // Polls for up to 200 × 10 ms = 2 s for the browser to appear, running CEF message work
    // between polls.
    for (int i = 0; i < 200 && !client->browser; ++i) CefDoMessageLoopWork(), g_usleep(10000);
    if (client->browser) {
        // The host's window handle is used directly as the layer page's WebKitWebView.
        g_layerView = WEBKIT_WEB_VIEW(client->browser->GetHost()->GetWindowHandle());
        if (webkit_web_view_is_loading(g_layerView)) WaitForLoad(g_layerView);
    }

    // Static, so the string whose characters are handed to the signal as data stays alive for the
    // whole run.
    static std::string extensions;
    // The extension folder sits beside the executable; if the link cannot be read, the folder
    // becomes "./bare-perf-extension".
    char* program = g_file_read_link("/proc/self/exe", nullptr);
    char* folder = g_path_get_dirname(program ? program : ".");
    extensions = std::string(folder) + "/bare-perf-extension";
    g_free(folder);
    g_free(program);
    // A separate ephemeral context, so the bare page runs in its own web process with only the
    // bare extension.
    WebKitWebContext* bareContext = webkit_web_context_new_ephemeral();
    g_signal_connect(bareContext, "initialize-web-extensions", G_CALLBACK(OnBareExtensions),
                     const_cast<char*>(extensions.c_str()));
    g_bareView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bareContext, nullptr));
    GtkWidget* bareWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(bareWindow), GTK_WIDGET(g_bareView));
    gtk_widget_show_all(bareWindow);
    // Loading the blank page clears its window object, which installs the bare RunPerfTest before
    // the wait ends.
    webkit_web_view_load_html(g_bareView, "<!DOCTYPE html><html><body></body></html>", "about:blank");
    WaitForLoad(g_bareView);

    size_t count = 0;
    const PerfTestEntry* table = PerfTestTable(count);
    // Each table name is registered twice, as _Baseline on the bare view and _Layer on the layer
    // view, with the same settings, for the ratio report.
    for (size_t i = 0; i < count; ++i) {
        const std::string name = table[i].name;
        benchmark::RegisterBenchmark((name + "_Baseline").c_str(),
                                     [name](benchmark::State& state) { RunTest(state, g_bareView, name); })
            ->UseManualTime()
            ->Iterations(kRuns)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "_Layer").c_str(),
                                     [name](benchmark::State& state) { RunTest(state, g_layerView, name); })
            ->UseManualTime()
            ->Iterations(kRuns)
            ->Unit(benchmark::kMillisecond);
    }
    // Without a layer view nothing is run, and the exit code is 1.
    const int result = g_layerView ? zor_bench::RunWithRatios(argc, argv) : 1;

    // The bare side goes first; then the browser is closed and polled up to 50 × 10 ms for
    // closing, and the client is released before the window goes and CEF shuts down.
    gtk_widget_destroy(bareWindow);
    g_object_unref(bareContext);
    if (client->browser) client->browser->GetHost()->CloseBrowser(true);
    for (int i = 0; i < 50 && !client->closed; ++i) CefDoMessageLoopWork(), g_usleep(10000);
    client = nullptr;
    gtk_widget_destroy(window);
    CefShutdown();
    return result;
}
