// The shell end to end on WebKitGTK and GTK 3: the context starts the engine, the registry opens a
// root window whose browser shows the start page of the test web folder, served at the internal
// origin; the page fetches a JSON file of the same folder and paints itself in the colour it
// names; a snapshot of the window shows that colour; closing every root window ends the loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/constants.h"
#include "shell/app_context.h"
#include "shell/root_window_registry.h"
#include "tests/shell/webkit_shell.h"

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
    if (shell_test::PixelAt(toplevel, width / 2, height * 3 / 4, rgb) && rgb[0] == kRed && rgb[1] == kGreen && rgb[2] == kBlue) {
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
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    UiMessageLoop loop;
    ASSERT_TRUE(shell_test::StartShellOnWebKit(context, "test_shell_e2e"));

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
