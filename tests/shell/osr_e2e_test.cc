// The off-screen browser end to end on WebKitGTK and GTK 3: a root window asked for the off-screen
// variant shows its page through the engine's off-screen frames, drawn into the shell's own view;
// the window's pixels show the page's colour, a click synthesized on that view (a GDK button
// press and release) reaches the page, which repaints itself in another colour, and so do a key
// pressed on the view and a turn of the wheel over it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "core/constants.h"
#include "shell/app_context.h"
#include "shell/browser_window_osr.h"
#include "shell/root_window_registry.h"
#include "tests/shell/webkit_shell.h"

namespace {

struct Colour {
    guchar r, g, b;
};
constexpr Colour kBefore = {0x20, 0x40, 0xc0};
constexpr Colour kAfter = {0xc0, 0x20, 0x40};
constexpr Colour kAfterKey = {0x40, 0xc0, 0x20};
constexpr Colour kAfterWheel = {0xc0, 0xc0, 0x20};
// Where the click lands, in view points.
constexpr int kClickX = 120, kClickY = 90;

enum class Stage { WaitFirstColour, WaitClickedColour, WaitKeyColour, WaitWheelColour, Done };

struct OsrRun {
    CefRefPtr<RootWindow> root;
    Stage stage = Stage::WaitFirstColour;
    bool sawFirstColour = false;
    bool sawClickedColour = false;
    bool sawKeyColour = false;
    bool sawWheelColour = false;
    bool frameHadFirstColour = false;
    bool timedOut = false;
};

bool PixelAt(GtkWidget* widget, int x, int y, Colour& colour) {
    guchar rgb[3];
    if (!shell_test::PixelAt(widget, x, y, rgb)) return false;
    colour = {rgb[0], rgb[1], rgb[2]};
    return true;
}

bool Same(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The view widget receives a press and a release as the window system would deliver them: a
// click of the left button at (x, y), or a key (the click gave the view the keyboard).
void PressAndRelease(GtkWidget* view, bool key, int x, int y, guint keyval) {
    GdkWindow* window = gtk_widget_get_window(view);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    const GdkEventType press = key ? GDK_KEY_PRESS : GDK_BUTTON_PRESS;
    const GdkEventType release = key ? GDK_KEY_RELEASE : GDK_BUTTON_RELEASE;
    for (GdkEventType type : {press, release}) {
        GdkEvent* event = gdk_event_new(type);
        event->any.window = GDK_WINDOW(g_object_ref(window));
        if (key) {
            event->key.keyval = keyval;
            event->key.time = GDK_CURRENT_TIME;
        } else {
            event->button.x = x;
            event->button.y = y;
            event->button.button = 1;
            event->button.time = GDK_CURRENT_TIME;
        }
        gdk_event_set_device(event, key ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat));
        gtk_widget_event(view, event);
        gdk_event_free(event);
    }
}

// One notch of the wheel downwards over (x, y) of the view.
void ScrollDown(GtkWidget* view, int x, int y) {
    GdkWindow* window = gtk_widget_get_window(view);
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(window));
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.direction = GDK_SCROLL_DOWN;
    event->scroll.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

gboolean Check(gpointer data) {
    auto* run = static_cast<OsrRun*>(data);
    if (run->stage == Stage::Done) return G_SOURCE_REMOVE;
    auto* window = static_cast<BrowserWindowOsr*>(run->root->browser_window());
    CefRefPtr<CefBrowser> browser = run->root->CurrentBrowser();
    if (!window || !browser) return G_SOURCE_CONTINUE;
    GtkWidget* view = window->GetNativeView();
    if (!view || !gtk_widget_get_window(view)) return G_SOURCE_CONTINUE;
    Colour seen{};
    if (!PixelAt(view, kClickX, kClickY, seen)) return G_SOURCE_CONTINUE;
    if (run->stage == Stage::WaitFirstColour && Same(seen, kBefore)) {
        run->sawFirstColour = true;
        // The renderer's frame holds the page's pixels (BGRA) as the engine painted them.
        ui::FrameImage frame = window->renderer().Frame();
        if (frame.pixels && frame.width > kClickX && frame.height > kClickY) {
            const guchar* pixel = frame.pixels + kClickY * frame.stride + kClickX * 4;
            run->frameHadFirstColour = pixel[2] == kBefore.r && pixel[1] == kBefore.g && pixel[0] == kBefore.b;
        }
        run->stage = Stage::WaitClickedColour;
        PressAndRelease(view, false, kClickX, kClickY, 0);
        return G_SOURCE_CONTINUE;
    }
    if (run->stage == Stage::WaitClickedColour && Same(seen, kAfter)) {
        run->sawClickedColour = true;
        run->stage = Stage::WaitKeyColour;
        PressAndRelease(view, true, 0, 0, GDK_KEY_k);
        return G_SOURCE_CONTINUE;
    }
    if (run->stage == Stage::WaitKeyColour && Same(seen, kAfterKey)) {
        run->sawKeyColour = true;
        run->stage = Stage::WaitWheelColour;
        ScrollDown(view, kClickX, kClickY);
        return G_SOURCE_CONTINUE;
    }
    if (run->stage == Stage::WaitWheelColour && Same(seen, kAfterWheel)) {
        run->sawWheelColour = true;
        run->stage = Stage::Done;
        AppContext::Instance()->GetRootWindowRegistry()->CloseAllRootWindows(false);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean GiveUp(gpointer data) {
    static_cast<OsrRun*>(data)->timedOut = true;
    UiMessageLoop::Current()->QuitLoop();
    return G_SOURCE_REMOVE;
}

TEST(OffscreenEndToEnd, ViewShowsThePageAndAClickReachesIt) {
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    UiMessageLoop loop;
    ASSERT_TRUE(shell_test::StartShellOnWebKit(context, "test_shell_osr_e2e"));

    OsrRun run;
    run.root = context.GetRootWindowRegistry()->CreateRootWindow(false, true, CefRect(20, 20, 320, 240),
                                                                 std::string(CLIENT_ORIGIN_URL) + "ui/osr.html");
    ASSERT_NE(dynamic_cast<BrowserWindowOsr*>(run.root->browser_window()), nullptr);
    guint checker = g_timeout_add(50, Check, &run);
    guint timer = g_timeout_add_seconds(30, GiveUp, &run);
    EXPECT_EQ(loop.RunLoop(), 0);
    if (!run.timedOut) g_source_remove(timer);
    if (run.stage != Stage::Done) g_source_remove(checker);

    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.sawFirstColour) << "the view shows the page's off-screen frames";
    EXPECT_TRUE(run.frameHadFirstColour) << "the renderer's frame holds the page's pixels";
    EXPECT_TRUE(run.sawClickedColour) << "the click on the view reached the page";
    EXPECT_TRUE(run.sawKeyColour) << "the key pressed on the view reached the page";
    EXPECT_TRUE(run.sawWheelColour) << "the wheel turned over the view reached the page";
    EXPECT_EQ(context.GetRootWindowRegistry()->Count(), 0u);
    run.root = nullptr;
    context.Shutdown();
}

}  // namespace
