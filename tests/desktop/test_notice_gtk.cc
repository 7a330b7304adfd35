// The native call window and the file panels on GTK under a display server. The call window: a ringing notice shows at the designed
// size at the top right of the work area, and the screen there shows the window (a screenshot of
// the root window is compared inside and outside the window's place, and kept for a look).
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "desktop/call_window.h"
#include "desktop/file_panels.h"
#include "desktop/native_notices.h"
#include "desktop/system_events.h"
#include "platform/ui/gtk/gtk_toolkit.h"
#include "tests/desktop/main_loop.h"

namespace {

// Pixels of a region of the screenshot that differ from the given colour.
int CountOther(GdkPixbuf* shot, const ui::Rect& area, const guchar* colour) {
    // Offsets are computed per row through the rowstride, since rows can be padded; only the first
    // three channels are compared.
    int stride = gdk_pixbuf_get_rowstride(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int other = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] != colour[0] || p[1] != colour[1] || p[2] != colour[2]) ++other;
        }
    }
    return other;
}

// Needs a running display server and a work area wider than 400 pixels.
TEST(CallWindowOnGtk, RingingNoticeAtTheTopRight) {
    ASSERT_TRUE(ui::InstallGtkToolkit());
    CallViewController::AllowAnotherForTesting();
    std::unique_ptr<CallViewController> call = CallViewController::Create();
    ASSERT_TRUE(call);
    ui::Rect workArea = ui::Current()->PrimaryScreen().workArea;
    ASSERT_GT(workArea.width, 400);

    GdkWindow* root = gdk_get_default_root_window();
    // Only the first pixel of this shot is used: its colour is taken as the background the notice
    // must differ from.
    GdkPixbuf* before = gdk_pixbuf_get_from_window(root, 0, 0, workArea.width, workArea.height);
    ASSERT_NE(before, nullptr);
    guchar background[3];
    std::copy_n(gdk_pixbuf_get_pixels(before), 3, background);
    g_object_unref(before);

    PostNotiInfo(R"({"NOTI_TYPE":1,"CALL_STATUS":2,"NAME":"Ann Example","NUMBER":"2001"})");
    // The notice is 348 by 88 with a margin of 3 from the top and the right; for a work area at
    // 0,0 that is 1024 wide, it is expected at x = 1024 - 348 - 3 = 673, y = 3.
    ui::Rect expected{workArea.x + workArea.width - 348 - 3, workArea.y + 3, 348, 88};
    ui::NoticeWindow& window = call->Window();
    EXPECT_TRUE(zor_test::PumpUntil([&] { return window.IsVisible() && window.Frame() == expected; }))
        << window.Frame().x << "," << window.Frame().y << " " << window.Frame().width << "x" << window.Frame().height;
    EXPECT_EQ(window.Title(), "Incoming ");
    // Waiting until the frame is right does not mean the window has been painted, hence the extra
    // pump.
    zor_test::Pump(std::chrono::milliseconds(300));  // lets it draw

    // Starts at the root's origin, so the rectangles below can use screen coordinates as they are.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, workArea.x + workArea.width, workArea.y + workArea.height);
    ASSERT_NE(shot, nullptr);
    if (const char* dir = std::getenv("ZOR_BINARY_DIR")) {
        gdk_pixbuf_save(shot, (std::string(dir) + "/call_window_ringing.png").c_str(), "png", nullptr, nullptr);
    }
    // Shrunk by 2 pixels on each side so the window's edges do not count; with a 348 by 88 notice
    // that is 344 by 84 = 28896 pixels, of which more than 26006 must differ from the background.
    ui::Rect inside{expected.x + 2, expected.y + 2, expected.width - 4, expected.height - 4};
    // Regions to the left of the notice and below it must still show only the background.
    ui::Rect leftOfIt{expected.x - 200, expected.y, 150, expected.height};
    ui::Rect below{expected.x, expected.y + expected.height + 20, expected.width, 60};
    int area = inside.width * inside.height;
    EXPECT_GT(CountOther(shot, inside, background), area * 9 / 10);
    EXPECT_EQ(CountOther(shot, leftOfIt, background), 0);
    EXPECT_EQ(CountOther(shot, below, background), 0);
    g_object_unref(shot);

    // Hide everything: gone from the screen.
    PostNotiInfo(R"({"NOTI_TYPE":3})");
    EXPECT_TRUE(zor_test::PumpUntil([&] { return !window.IsVisible(); }));
}

std::vector<std::string> g_events;
void Record(int, const std::wstring& json) { g_events.push_back(CUtilities::WideToUtf8(json)); }

// Both panels must return at once without an answer; each cancel then reports a failure with
// reason close under its own request ID, in the order of the cancels.
TEST(FilePanelsOnGtk, PanelsOpenWithoutBlockingAndCancel) {
    ASSERT_TRUE(ui::InstallGtkToolkit());
    SetSystemEventCallback(Record);
    gchar* empty = g_dir_make_tmp("zor-panels-XXXXXX", nullptr);
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(SelectFile(1, "img-1", empty, empty, "photo"));
    ASSERT_TRUE(SelectSavePath(2, "save-1", empty, "notes"));
    zor_test::Pump(std::chrono::milliseconds(200));
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(CancelSelectFile());
    EXPECT_TRUE(CancelSavePath());
    zor_test::Pump(std::chrono::milliseconds(100));
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0], "{\"result\":\"fail\", \"RequestID\":\"img-1\", \"reason\":\"close\"}");
    EXPECT_EQ(g_events[1], "{\"result\":\"fail\", \"RequestID\":\"save-1\", \"reason\":\"close\"}");
    EXPECT_TRUE(SelectFile(3, "snd-1", empty, empty, ""));
    // With the callback removed, nothing more is recorded, and the test expects CancelSelectFile
    // to return false here.
    SetSystemEventCallback(nullptr);
    zor_test::Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(g_events.size(), 2u);
    EXPECT_FALSE(CancelSelectFile());
    g_rmdir(empty);
    g_free(empty);
}

}  // namespace
