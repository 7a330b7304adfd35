// Time from start to the first paint of the start page: Start_Shell starts the context (engine,
// registry, root window with its browser on the internal origin, pages served from the web
// folder) and waits until the window shows the page's colour; Start_Baseline does the same with
// a bare WebKitGTK window whose own scheme handler serves the same file at the same address.
// Each iteration starts a fresh engine (a new web process) and ends it again.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "bench/common/bench_ratio.h"
#include "core/constants.h"
#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/webfw/platform_backend.h"
#include "shell/app_context.h"
#include "shell/browser_app.h"
#include "shell/resource_routes.h"
#include "shell/root_window_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page's colour (#3060a0).
constexpr guchar kRed = 0x30, kGreen = 0x60, kBlue = 0xa0;
constexpr int kWidth = 400, kHeight = 300;
// A start that has not painted by then is reported as an error.
constexpr guint kGiveUpSeconds = 30;

bool ShowsPageColour(GtkWidget* widget) {
    GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (!window || !gtk_widget_get_mapped(toplevel)) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, gtk_widget_get_allocated_width(toplevel) / 2,
                                                 gtk_widget_get_allocated_height(toplevel) / 2, 1, 1);
    if (!shot) return false;
    const guchar* pixel = gdk_pixbuf_read_pixels(shot);
    bool match = pixel[0] == kRed && pixel[1] == kGreen && pixel[2] == kBlue;
    g_object_unref(shot);
    return match;
}

// Polls the window every 2 ms until the page's colour shows (or the time is up), then runs done.
struct PaintWatch {
    std::function<GtkWidget*()> widget;
    std::function<void()> done;
    Clock::time_point start;
    Clock::time_point painted;
    bool ok = false;

    static gboolean Poll(gpointer data) {
        auto* watch = static_cast<PaintWatch*>(data);
        bool late = Clock::now() - watch->start > std::chrono::seconds(kGiveUpSeconds);
        if (!late && !ShowsPageColour(watch->widget())) return G_SOURCE_CONTINUE;
        watch->painted = Clock::now();
        watch->ok = !late;
        watch->done();
        return G_SOURCE_REMOVE;
    }
    void Start() { g_timeout_add(2, Poll, this); }
};

void StartShell(benchmark::State& state) {
    if (!ui::InstallGtkToolkit()) {
        state.SkipWithError("no display");
        return;
    }
    webfw::InstallPlatformBackend();
    const char* binaryDir = getenv("ZOR_BINARY_DIR");
    std::string extensions = std::string(binaryDir ? binaryDir : ".") + "/stage/lib/zor-client/web-extensions";
    for (auto _ : state) {
        PaintWatch watch;
        watch.start = Clock::now();
        AppContext context(CefCommandLine::CreateCommandLine(), true);
        UiMessageLoop loop;
        CefSettings settings;
        context.FillCefSettings(settings);
        settings.browser_subprocess_path = extensions;
        static char program[] = "bench_shell_first_paint";
        static char* argv[] = {program, nullptr};
        if (!context.Initialize(CefMainArgs(1, argv), settings, new BrowserApp(), nullptr)) {
            state.SkipWithError("the engine did not start");
            break;
        }
        CefRefPtr<RootWindow> root =
            context.GetRootWindowRegistry()->CreateRootWindow(false, false, CefRect(0, 0, kWidth, kHeight), "");
        watch.widget = [&root] { return root->GetNativeWindow(); };
        watch.done = [&context] { context.GetRootWindowRegistry()->CloseAllRootWindows(true); };
        watch.Start();
        loop.RunLoop();  // ends when the last root window is gone
        root = nullptr;
        context.Shutdown();
        if (!watch.ok) {
            state.SkipWithError("the start page was not painted in time");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.painted - watch.start).count());
    }
}

void ServeFile(WebKitURISchemeRequest* request, gpointer folder) {
    // The same file the shell's routes answer for the start page.
    std::string path = static_cast<const char*>(folder) + std::string("/ui/index.html");
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), "text/html");
    g_object_unref(stream);
}

void StartBaseline(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display");
        return;
    }
    std::string folder;
    GetWebBuildDir(folder);
    for (auto _ : state) {
        PaintWatch watch;
        watch.start = Clock::now();
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, CLIENT_ORIGIN_SCHEME, ServeFile, folder.data(), nullptr);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
        GtkWidget* view = webkit_web_view_new_with_context(context);
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), MAIN_PAGE_URL);
        watch.widget = [view] { return view; };
        watch.done = [] { gtk_main_quit(); };
        watch.Start();
        gtk_main();
        gtk_widget_destroy(window);
        g_object_unref(context);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!watch.ok) {
            state.SkipWithError("the page was not painted in time");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.painted - watch.start).count());
    }
}

BENCHMARK(StartBaseline)->Name("Start_Baseline")->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(StartShell)->Name("Start_Shell")->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
