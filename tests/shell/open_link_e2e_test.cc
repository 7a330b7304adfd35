// A link clicked with the middle button, on WebKitGTK and GTK 3 with the window system's own click
// (xdotool): the client handler opens it in a new root window with controls whose browser is an
// ordinary one, not a popup, while the page that had the link stays where it is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/constants.h"
#include "shell/app_context.h"
#include "shell/root_window_registry.h"
#include "tests/shell/webkit_shell.h"

namespace {

// The root window opens this page first; Check clicks only once the view's title reads "links",
// and the end of the test expects the root window to still show this page.
const std::string kLinksPage = std::string(CLIENT_ORIGIN_URL) + "ui/links.html";
// FindOpenedView matches a web view's URI against this string exactly, query string included.
const std::string kTarget = std::string(CLIENT_ORIGIN_URL) + "ui/index.html?opened";

// Shared by Check, GiveUp and the test: clicked is set once the click has been sent, and opened
// holds the view found at kTarget.
struct LinkRun {
    CefRefPtr<RootWindow> root;
    bool clicked = false;
    WebKitWebView* opened = nullptr;
    bool timedOut = false;
};

// A view with no URI yields an empty string, so the comparison never builds a std::string from
// null.
std::string UriOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

// Searches depth first through containers and stops at the first match; a web view whose URI
// differs ends its branch.
WebKitWebView* FindView(GtkWidget* widget, const std::string& uri) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return UriOf(WEBKIT_WEB_VIEW(widget)) == uri ? WEBKIT_WEB_VIEW(widget) : nullptr;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
        found = FindView(GTK_WIDGET(child->data), uri);
    }
    g_list_free(children);
    return found;
}

// Walks every toplevel, so the view is found whichever root window holds it.
WebKitWebView* FindOpenedView() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* window = windows; window && !found; window = window->next) {
        found = FindView(GTK_WIDGET(window->data), kTarget);
    }
    g_list_free(windows);
    return found;
}

// Polled every 50 ms in two phases: wait for the links page to finish loading and click it once,
// then wait for a finished view at kTarget and quit the loop.
gboolean Check(gpointer data) {
    auto* run = static_cast<LinkRun*>(data);
    CefRefPtr<CefBrowser> browser = run->root->CurrentBrowser();
    if (!browser) return G_SOURCE_CONTINUE;
    auto* view = WEBKIT_WEB_VIEW(browser->GetHost()->GetWindowHandle());
    if (!run->clicked) {
        const char* title = webkit_web_view_get_title(view);
        if (!title || std::string(title) != "links" || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
        // The link fills the view: a point inside it, in screen coordinates.
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
        GtkAllocation place;
        gtk_widget_get_allocation(GTK_WIDGET(view), &place);
        const std::string command = "xdotool mousemove --sync " + std::to_string(x + place.x + 60) + " " +
                                    std::to_string(y + place.y + 60) + " click 2";
        // Button 2 is the middle button; --sync waits for the move before the click.
        EXPECT_EQ(system(command.c_str()), 0) << command;
        run->clicked = true;
        return G_SOURCE_CONTINUE;
    }
    run->opened = FindOpenedView();
    if (!run->opened || webkit_web_view_is_loading(run->opened)) return G_SOURCE_CONTINUE;
    UiMessageLoop::Current()->QuitLoop();
    return G_SOURCE_REMOVE;
}

// Sets timedOut and quits the loop.
gboolean GiveUp(gpointer data) {
    static_cast<LinkRun*>(data)->timedOut = true;
    UiMessageLoop::Current()->QuitLoop();
    return G_SOURCE_REMOVE;
}

TEST(OpenLinkEndToEnd, MiddleClickOpensARootWindowWithControls) {
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    UiMessageLoop loop;
    ASSERT_TRUE(shell_test::StartShellOnWebKit(context, "test_shell_open_link_e2e"));
    RootWindowRegistry* registry = context.GetRootWindowRegistry();

    LinkRun run;
    run.root = registry->CreateRootWindow(false, false, CefRect(20, 20, 400, 300), kLinksPage);
    guint checker = g_timeout_add(50, Check, &run);
    guint timer = g_timeout_add_seconds(30, GiveUp, &run);
    loop.RunLoop();
    // Whichever source ended the loop has removed itself by returning G_SOURCE_REMOVE, so only the
    // other one is removed here.
    if (!run.timedOut) g_source_remove(timer);
    if (run.timedOut) g_source_remove(checker);

    ASSERT_FALSE(run.timedOut) << "clicked " << run.clicked;
    EXPECT_EQ(registry->Count(), 2u);
    // The opened root window is found through the opened view's WebKit page id.
    CefRefPtr<RootWindow> opened = registry->FindRootWindow(static_cast<int>(webkit_web_view_get_page_id(run.opened)));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->WithControls());
    EXPECT_FALSE(opened->IsPopup());
    ASSERT_TRUE(opened->CurrentBrowser());
    EXPECT_FALSE(opened->CurrentBrowser()->IsPopup());
    EXPECT_EQ(run.root->CurrentBrowser()->GetMainFrame()->GetURL().ToString(), kLinksPage);

    // Drops the test's reference before all root windows are closed.
    opened = nullptr;
    // GiveUp limits the wait for the windows to close to ten seconds.
    guint closeTimer = g_timeout_add_seconds(10, GiveUp, &run);
    registry->CloseAllRootWindows(true);
    loop.RunLoop();
    g_source_remove(closeTimer);
    EXPECT_EQ(registry->Count(), 0u);
    run.root = nullptr;
    context.Shutdown();
}

}  // namespace
