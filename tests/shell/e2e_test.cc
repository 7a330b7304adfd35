// The shell end to end on WebKitGTK and GTK 3: the context starts the engine, the registry opens a
// root window whose browser shows the start page of the test web folder, served at the internal
// origin; the page fetches a JSON file of the same folder and paints itself in the colour it
// names; a snapshot of the window shows that colour; closing every root window ends the loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/constants.h"
#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/webfw/platform_backend.h"
#include "shell/app_context.h"
#include "shell/browser_app.h"
#include "shell/root_window_registry.h"

namespace {

// The colour data.json names.
constexpr guchar kRed = 0x20, kGreen = 0xc0, kBlue = 0x40;

struct PageRun {
    CefRefPtr<RootWindow> root;
    std::string title;
    bool painted = false;
    bool closing = false;
    bool timedOut = false;
};

// The colour of the window's pixel at (x, y), read from the window system.
bool PixelAt(GtkWidget* widget, int x, int y, guchar rgb[3]) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
    if (!shot) return false;
    const guchar* pixel = gdk_pixbuf_read_pixels(shot);
    rgb[0] = pixel[0], rgb[1] = pixel[1], rgb[2] = pixel[2];
    g_object_unref(shot);
    return true;
}

gboolean Check(gpointer data) {
    auto* run = static_cast<PageRun*>(data);
    if (run->closing) return G_SOURCE_REMOVE;
    CefRefPtr<CefBrowser> browser = run->root->CurrentBrowser();
    if (!browser) return G_SOURCE_CONTINUE;
    GtkWidget* view = browser->GetHost()->GetWindowHandle();
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    run->title = title ? title : "";
    if (run->title.rfind("failed", 0) == 0) {
        // The page could not fetch its data: nothing more to wait for.
        run->closing = true;
        UiMessageLoop::Current()->QuitLoop();
        return G_SOURCE_REMOVE;
    }
    if (run->title.rfind("painted", 0) != 0) return G_SOURCE_CONTINUE;
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    guchar rgb[3];
    int width = gtk_widget_get_allocated_width(toplevel), height = gtk_widget_get_allocated_height(toplevel);
    if (PixelAt(toplevel, width / 2, height * 3 / 4, rgb) && rgb[0] == kRed && rgb[1] == kGreen && rgb[2] == kBlue) {
        run->painted = true;
        run->closing = true;
        AppContext::Instance()->GetRootWindowRegistry()->CloseAllRootWindows(false);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean GiveUp(gpointer data) {
    static_cast<PageRun*>(data)->timedOut = true;
    UiMessageLoop::Current()->QuitLoop();
    return G_SOURCE_REMOVE;
}

TEST(ShellEndToEnd, RootWindowShowsTheStartPageServedFromTheWebFolder) {
    ASSERT_TRUE(ui::InstallGtkToolkit());
    webfw::InstallPlatformBackend();
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    UiMessageLoop loop;
    CefSettings settings;
    context.FillCefSettings(settings);
    const char* binaryDir = getenv("ZOR_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    settings.browser_subprocess_path = std::string(binaryDir) + "/stage/lib/zor-client/web-extensions";
    char program[] = "test_shell_e2e";
    char* argv[] = {program, nullptr};
    ASSERT_TRUE(context.Initialize(CefMainArgs(1, argv), settings, new BrowserApp(), nullptr));

    PageRun run;
    run.root = context.GetRootWindowRegistry()->CreateRootWindow(false, false, CefRect(20, 20, 400, 300), "");
    guint checker = g_timeout_add(50, Check, &run);
    guint timer = g_timeout_add_seconds(30, GiveUp, &run);
    EXPECT_EQ(loop.RunLoop(), 0);
    if (!run.timedOut) g_source_remove(timer);
    if (!run.closing) g_source_remove(checker);

    EXPECT_FALSE(run.timedOut) << "last title: " << run.title;
    EXPECT_EQ(run.title, "painted #20c040") << "the page fetched data.json of its own folder";
    EXPECT_TRUE(run.painted) << "the window shows the page's colour";
    EXPECT_EQ(context.GetRootWindowRegistry()->Count(), 0u);
    run.root = nullptr;
    context.Shutdown();
}

}  // namespace
