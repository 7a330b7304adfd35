// The off-screen variant's parts that need no display: the renderer's frame (full and partial
// uploads, popups placed inside the view), the coordinate conversions, the growable write
// handler, the dragged file's bytes and the promised file kept inside its folder, and the
// off-screen client handler's forwarding and detaching on the fake engine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/constants.h"
#include "shell/browser_window_osr.h"
#include "shell/growable_write_handler.h"
#include "shell/offscreen_client_handler.h"
#include "shell/osr_drag.h"
#include "shell/osr_geometry.h"
#include "shell/osr_renderer.h"
#include "shell/sample_tests.h"
#include "tests/common/test_support.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ShellFixture;

// A BGRA buffer of one colour.
std::vector<uint8_t> Filled(int width, int height, uint8_t value) {
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, value);
}

// Returns the first byte of pixel (x, y). Each row starts at y * stride, which need not equal
// width * 4, and each pixel takes 4 bytes. The buffers in these tests fill every channel with one
// value, so one byte is enough to tell which upload a pixel came from.
uint8_t FrameByte(const OsrRenderer& renderer, int x, int y) {
    ui::FrameImage frame = renderer.Frame();
    return frame.pixels[static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x) * 4];
}

// The counters separate the two upload paths. A size the renderer has not seen yet copies the
// whole buffer, whatever the dirty list says. At the same size, each dirty rectangle copies only
// its own pixels, unless the list is one rectangle equal to the view.
TEST(OsrRenderer, WholeUploadsOnSizeChangeOrFullRectOtherwiseOnlyDirtyRects) {
    OsrRenderer renderer{OsrRenderer::Settings()};
    std::vector<uint8_t> first = Filled(4, 3, 0x10);
    // The only dirty rectangle is 1x1. Pixel (3, 2) still takes 0x10, which shows the whole 4x3
    // buffer was copied because the size was new.
    renderer.UploadPaint(PET_VIEW, {CefRect(0, 0, 1, 1)}, first.data(), 4, 3);
    EXPECT_EQ(renderer.full_uploads(), 1) << "a new size takes the whole buffer";
    EXPECT_EQ(FrameByte(renderer, 3, 2), 0x10);

    std::vector<uint8_t> second = Filled(4, 3, 0x20);
    // The size is unchanged, so each of the two rectangles counts as its own partial upload, even
    // though together they cover the view.
    renderer.UploadPaint(PET_VIEW, {CefRect(0, 0, 2, 3), CefRect(2, 0, 2, 3)}, second.data(), 4, 3);
    EXPECT_EQ(renderer.full_uploads(), 1);
    EXPECT_EQ(renderer.partial_uploads(), 2) << "two rectangles covering the view are two partial uploads";
    EXPECT_EQ(FrameByte(renderer, 3, 2), 0x20);

    std::vector<uint8_t> third = Filled(4, 3, 0x30);
    renderer.UploadPaint(PET_VIEW, {CefRect(1, 1, 1, 1)}, third.data(), 4, 3);
    EXPECT_EQ(FrameByte(renderer, 1, 1), 0x30) << "the dirty pixel is taken";
    EXPECT_EQ(FrameByte(renderer, 0, 0), 0x20) << "the rest of the frame stays";

    // The same 4x3 size with one 4x3 rectangle takes the whole-upload path again. That raises
    // full_uploads from 1 to 2.
    renderer.UploadPaint(PET_VIEW, {CefRect(0, 0, 4, 3)}, third.data(), 4, 3);
    EXPECT_EQ(renderer.full_uploads(), 2) << "one rectangle equal to the view is a whole upload";
}

// The view is 100 pixels wide, and a popup is moved so that it stays inside it. At x 90 and width
// 30, the right edge would be 120, so x becomes 100 - 30 = 70. A popup wider than the view, or
// starting left of 0, gets x 0. original_popup_rect keeps the requested x in each case.
TEST(OsrRenderer, PopupIsMovedInsideTheViewAndDrawnOverIt) {
    OsrRenderer renderer{OsrRenderer::Settings()};
    std::vector<uint8_t> view = Filled(100, 50, 0x00);
    renderer.UploadPaint(PET_VIEW, {CefRect(0, 0, 100, 50)}, view.data(), 100, 50);
    struct Case {
        CefRect requested;
        int x;
    };
    const Case cases[] = {
        {CefRect(90, 0, 30, 10), 70},
        {CefRect(10, 0, 120, 10), 0},
        {CefRect(-10, 0, 30, 10), 0},
    };
    for (const Case& c : cases) {
        renderer.PopupResized(c.requested);
        EXPECT_EQ(renderer.popup_rect().x, c.x) << c.requested.x << "+" << c.requested.width;
        EXPECT_EQ(renderer.original_popup_rect().x, c.requested.x);
    }
    // A popup wider than the view is drawn 100 columns wide from x = 0.
    renderer.PopupResized(CefRect(10, 5, 120, 10));
    std::vector<uint8_t> popup = Filled(120, 10, 0x77);
    // The popup rectangle is (0, 5) and 120 wide, so it is drawn over rows 5 to 14. It is clipped
    // at column 99, the last column of the 100-wide view. Row 15 still shows the view's 0x00.
    renderer.UploadPaint(PET_POPUP, {CefRect(0, 0, 120, 10)}, popup.data(), 120, 10);
    EXPECT_EQ(FrameByte(renderer, 0, 5), 0x77);
    EXPECT_EQ(FrameByte(renderer, 99, 14), 0x77);
    EXPECT_EQ(FrameByte(renderer, 50, 15), 0x00) << "below the popup the view stays";

    // Hiding the popup clears both the placed rectangle and the requested one.
    renderer.PopupShown(false);
    EXPECT_TRUE(renderer.popup_rect().IsEmpty());
    EXPECT_TRUE(renderer.original_popup_rect().IsEmpty());
    // Width 0 makes this an empty rectangle, so the popup stays hidden.
    renderer.PopupResized(CefRect(0, 0, 0, 10));
    EXPECT_TRUE(renderer.popup_rect().IsEmpty()) << "an empty rectangle changes nothing";
}

TEST(OsrRenderer, RotationTiltsThePictureAndResets) {
    OsrRenderer renderer{OsrRenderer::Settings()};
    std::vector<uint8_t> view = Filled(4, 4, 0x00);
    renderer.UploadPaint(PET_VIEW, {CefRect(0, 0, 4, 4)}, view.data(), 4, 4);
    // The test expects each delta to be stored with its sign flipped: 10 becomes rotation_x -10,
    // and -4 becomes rotation_y 4. With a non-zero tilt, the frame's vertical scale drops below 1.
    renderer.RotateBy(10, -4);
    EXPECT_FLOAT_EQ(renderer.rotation_x(), -10);
    EXPECT_FLOAT_EQ(renderer.rotation_y(), 4);
    EXPECT_LT(renderer.Frame().shrinkY, 1.0);
    // Setting both angles back to zero returns both shrink factors to exactly 1.
    renderer.SetRotation(0, 0);
    EXPECT_DOUBLE_EQ(renderer.Frame().shrinkX, 1.0);
    EXPECT_DOUBLE_EQ(renderer.Frame().shrinkY, 1.0);
}

TEST(OsrGeometry, DeviceAndLogicalPixels) {
    // 3 * 1.5 = 4.5 gives 4, and 5 / 2.0 = 2.5 gives 2, so a half is not rounded up. With scale 2
    // the round trip is exact: 101 becomes 202 and then 101 again.
    EXPECT_EQ(ToDevicePixels(3, 1.5f), 4);
    EXPECT_EQ(ToLogicalPixels(5, 2.0f), 2);
    EXPECT_EQ(ToLogicalPixels(ToDevicePixels(101, 2.0f), 2.0f), 101);
    // Each field is scaled on its own: 1.5 gives 1, 4.5 gives 4, 7.5 gives 7, and 10.5 gives 10.
    CefRect device = ToDeviceRect(CefRect(1, 3, 5, 7), 1.5f);
    EXPECT_EQ(device.x, 1);
    EXPECT_EQ(device.y, 4);
    EXPECT_EQ(device.width, 7);
    EXPECT_EQ(device.height, 10);
}

TEST(GrowableWriteHandler, GrowsSeeksAndNeverHandsOnStaleBytes) {
    CefRefPtr<GrowableWriteHandler> handler = new GrowableWriteHandler(10);
    const char ten[] = "0123456789";
    // Capacity starts at 10. Writing exactly 10 bytes reaches the end, and the buffer grows by the
    // step to 20.
    EXPECT_EQ(handler->Write(ten, 1, 10), 10u);
    EXPECT_EQ(handler->Capacity(), 20) << "reaching the end exactly grows the buffer";
    EXPECT_EQ(handler->Tell(), 10);
    // With the end at 20, an offset of -21 would land at -1. The seek is refused and returns -1.
    EXPECT_EQ(handler->Seek(-21, SEEK_END), -1);
    EXPECT_EQ(handler->Tell(), 10) << "a refused seek leaves the offset";
    // 20 - 5 = 15, which is past the 10 bytes written. Bytes() then reports 15 bytes.
    EXPECT_EQ(handler->Seek(-5, SEEK_END), 0);
    EXPECT_EQ(handler->Tell(), 15);
    // The offset is now past what was written: the bytes in between are zeros, never old memory.
    std::vector<uint8_t> bytes = handler->Bytes();
    ASSERT_EQ(bytes.size(), 15u);
    EXPECT_EQ(memcmp(bytes.data(), ten, 10), 0);
    for (size_t i = 10; i < 15; ++i) EXPECT_EQ(bytes[i], 0) << i;

    struct SeekCase {
        int64 offset;
        int whence;
        int result;
    };
    // Each case starts from offset 10, so SEEK_CUR -21 would give -11 and is refused. Offsets 21
    // and -1 with SEEK_SET, and the unknown whence 7, are also refused.
    const SeekCase seeks[] = {{0, SEEK_SET, 0}, {20, SEEK_SET, 0}, {21, SEEK_SET, -1}, {-1, SEEK_SET, -1},
                              {-21, SEEK_CUR, -1}, {0, 7, -1}, {20, SEEK_END, 0}};
    for (const SeekCase& c : seeks) {
        handler->Seek(10, SEEK_SET);
        EXPECT_EQ(handler->Seek(c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    }
    // A size times count that does not fit writes nothing.
    handler->Seek(0, SEEK_SET);
    // SIZE_MAX / 2 times 3 cannot be held in a size_t. The write is refused before any byte is
    // copied, so the offset stays at 0.
    EXPECT_EQ(handler->Write(ten, SIZE_MAX / 2, 3), 0u);
    EXPECT_EQ(handler->Tell(), 0);
    // A write larger than the growth step grows by its length.
    std::vector<char> big(100, 'x');
    // One write of 100 bytes is more than one growth step of 10. Capacity grows to at least the
    // end of that write.
    EXPECT_EQ(handler->Write(big.data(), 1, big.size()), big.size());
    EXPECT_GE(handler->Capacity(), 100);
}

TEST(OsrDrag, FileNamesStayInsideTheDropFolder) {
    struct Case {
        const char* name;
        const char* path;
    };
    // Only the last path part of the name is kept and joined to the folder. So "../escape.txt" and
    // "a/../../b" lose everything before their final name. A name whose last part is "." or "..",
    // or is empty (as with "dir/" and ""), gives an empty path.
    const Case cases[] = {
        {"report.pdf", "/drop/report.pdf"}, {"../escape.txt", "/drop/escape.txt"},
        {"/etc/passwd", "/drop/passwd"},    {"a/../../b", "/drop/b"},
        {"..", ""},                         {".", ""},
        {"dir/", ""},                       {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PromisedFilePath("/drop", c.name), c.path) << c.name;
    // The extension is what follows the last dot. A name with no dot comes back whole.
    EXPECT_EQ(DraggedFileExtension("report.tar.gz"), "gz");
    EXPECT_EQ(DraggedFileExtension("README"), "README");
}

TEST(OsrDrag, PromisedFileIsWrittenInTheFolderOnly) {
    zor_test::TempDir temp;
    const std::string drop = temp.path() + "/drop";
    ASSERT_EQ(mkdir(drop.c_str(), 0700), 0);
    CefRefPtr<CefDragData> data = CefDragData::Create();
    // The file name climbs two folders up. DraggedFileBytes returns the contents as raw bytes,
    // with no terminator added.
    data->SetFileContents("../../outside.txt", "file contents");
    EXPECT_EQ(DraggedFileBytes(data), std::vector<uint8_t>({'f', 'i', 'l', 'e', ' ', 'c', 'o', 'n', 't', 'e', 'n',
                                                            't', 's'}));

    // The return value is the path actually written: the name cut to outside.txt and placed in the
    // drop folder. The access check on the temp folder shows no copy was made one level up.
    EXPECT_EQ(WritePromisedFile(drop, data), drop + "/outside.txt");
    std::ifstream written(drop + "/outside.txt");
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "file contents");
    EXPECT_NE(access((temp.path() + "/outside.txt").c_str(), F_OK), 0) << "nothing is written above the folder";

    // A link already at the name is not followed out of the folder.
    const std::string target = temp.path() + "/target.txt";
    // The link points at a file that does not exist yet. If the write followed the link,
    // target.txt would appear, so its absence shows the link was not followed. An empty string is
    // returned in that case.
    ASSERT_EQ(symlink(target.c_str(), (drop + "/linked.txt").c_str()), 0);
    data->SetFileContents("linked.txt", "x");
    EXPECT_EQ(WritePromisedFile(drop, data), "");
    EXPECT_NE(access(target.c_str(), F_OK), 0);

    // Once the drag data has no file contents, there is nothing to write, and the empty string
    // reports it.
    data->ResetFileContents();
    EXPECT_EQ(WritePromisedFile(drop, data), "") << "no contents, no file";
}

// Records what reaches the off-screen listener, and in which order relative to the window.
class RecordingListener : public OffscreenListener, public ClientHandlerListener {
public:
    // Entries from both listener interfaces go into this one log. Their order shows whether the
    // off-screen side heard an event before the window side.
    std::vector<std::string> log;

    void OnAfterCreated(CefRefPtr<CefBrowser>) override { log.push_back("osr-created"); }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { log.push_back("osr-close"); }
    // Returning true without filling the outputs is enough for the forwarding checks, which only
    // look at the result.
    bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect&) override { return true; }
    // A fixed 30x20 view lets the test tell a forwarded call by its width.
    bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        rect = CefRect(0, 0, 30, 20);
        return true;
    }
    bool GetScreenPoint(CefRefPtr<CefBrowser>, int, int, int& x, int& y) override {
        x = y = 7;
        return true;
    }
    bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo&) override { return true; }
    void OnPopupShow(CefRefPtr<CefBrowser>, bool) override { log.push_back("popup-show"); }
    void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) override { log.push_back("popup-size"); }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const CefRenderHandler::RectList&, const void*, int,
                 int) override {
        log.push_back("paint");
    }
    void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle, cef_cursor_type_t, const CefCursorInfo&) override {
        log.push_back("cursor");
    }
    bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, cef_drag_operations_mask_t, int,
                       int) override {
        return true;
    }
    void UpdateDragCursor(CefRefPtr<CefBrowser>, cef_drag_operations_mask_t) override { log.push_back("drag-cursor"); }

    void BrowserCreated(CefRefPtr<CefBrowser>) override { log.push_back("window-created"); }
    // Window events that these tests do not check are left out of the log, so the expected
    // sequences stay short.
    void BrowserClosing(CefRefPtr<CefBrowser>) override {}
    void BrowserClosed(CefRefPtr<CefBrowser>) override { log.push_back("window-closed"); }
    void AddressChanged(const std::string&) override {}
    void TitleChanged(const std::string&) override {}
    void FullscreenChanged(bool) override {}
    void LoadingStateChanged(bool, bool, bool) override {}
    void DraggableRegionsChanged(const std::vector<CefDraggableRegion>&) override {}
};

using OffscreenClientHandlerTest = ShellFixture;

// The same object serves as the off-screen listener and the window listener. The handler is its
// own render handler. Before detaching, queries return the listener's answers and paints reach the
// log. After DetachOffscreenListener, every query returns false and no event is logged.
TEST_F(OffscreenClientHandlerTest, ForwardsRenderCallsUntilDetached) {
    RecordingListener listener;
    CefRefPtr<OffscreenClientHandler> handler = new OffscreenClientHandler(&listener, &listener, MAIN_PAGE_URL);
    EXPECT_TRUE(handler->IsOsr());
    EXPECT_EQ(handler->GetRenderHandler().get(), static_cast<CefRenderHandler*>(handler.get()));

    CefRect rect;
    int x = 0, y = 0;
    CefScreenInfo info;
    std::vector<uint8_t> pixels = Filled(1, 1, 0);
    EXPECT_TRUE(handler->GetViewRect(nullptr, rect));
    EXPECT_EQ(rect.width, 30);
    EXPECT_TRUE(handler->GetScreenPoint(nullptr, 1, 1, x, y));
    EXPECT_EQ(x, 7);
    handler->OnPaint(nullptr, PET_VIEW, {CefRect(0, 0, 1, 1)}, pixels.data(), 1, 1);
    EXPECT_EQ(listener.log, std::vector<std::string>({"paint"}));

    handler->DetachOffscreenListener();
    // Clearing the log here means any entry found later came after the detach.
    listener.log.clear();
    EXPECT_FALSE(handler->GetViewRect(nullptr, rect));
    EXPECT_FALSE(handler->GetScreenPoint(nullptr, 1, 1, x, y));
    EXPECT_FALSE(handler->GetScreenInfo(nullptr, info));
    EXPECT_FALSE(handler->GetRootScreenRect(nullptr, rect));
    EXPECT_FALSE(handler->StartDragging(nullptr, CefDragData::Create(), DRAG_OPERATION_COPY, 0, 0));
    handler->OnPaint(nullptr, PET_VIEW, {CefRect(0, 0, 1, 1)}, pixels.data(), 1, 1);
    handler->OnPopupShow(nullptr, true);
    handler->OnPopupSize(nullptr, CefRect(0, 0, 1, 1));
    handler->OnCursorChange(nullptr, "default", CT_POINTER, CefCursorInfo());
    handler->UpdateDragCursor(nullptr, DRAG_OPERATION_COPY);
    EXPECT_TRUE(listener.log.empty());
    // Detaches the window listener too, the second of the two pointers given to the constructor.
    handler->DetachListener();
}

// A windowless browser is created synchronously through the handler, then force-closed. For both
// creation and close, the off-screen listener hears first and the window listener second.
TEST_F(OffscreenClientHandlerTest, ListenerHearsOfCreationAndCloseBeforeTheWindow) {
    RecordingListener listener;
    CefRefPtr<OffscreenClientHandler> handler = new OffscreenClientHandler(&listener, &listener, MAIN_PAGE_URL);
    CefWindowInfo info;
    info.SetAsWindowless(nullptr, false);
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, handler.get(), MAIN_PAGE_URL, CefBrowserSettings(), nullptr);
    ASSERT_TRUE(browser);
    EXPECT_EQ(listener.log, std::vector<std::string>({"osr-created", "window-created"}));
    listener.log.clear();
    browser->GetHost()->CloseBrowser(true);
    // The forced close finishes only when queued work runs, so the close entries appear after the
    // pump.
    Pump();
    EXPECT_EQ(listener.log, std::vector<std::string>({"osr-close", "window-closed"}));
    handler->DetachListener();
}

using OffscreenWindowTest = ShellFixture;

// The second flag to CreateRootWindow chooses the browser window: true gives BrowserWindowOsr,
// false gives a different kind. With no off-screen view, render queries return false and the scale
// factor is 1.
TEST_F(OffscreenWindowTest, RootWindowAskedForOffscreenMakesTheVariantAndItsPopupsFollow) {
    CefRefPtr<RootWindow> root = Registry().CreateRootWindow(false, true, CefRect(0, 0, 200, 100), MAIN_PAGE_URL);
    auto* window = dynamic_cast<BrowserWindowOsr*>(root->browser_window());
    ASSERT_NE(window, nullptr);
    // The fake toolkit has no off-screen view: every render call that needs one does nothing.
    CefRect rect;
    EXPECT_FALSE(window->GetViewRect(nullptr, rect));
    EXPECT_FALSE(window->StartDragging(nullptr, CefDragData::Create(), DRAG_OPERATION_COPY, 0, 0));
    EXPECT_FLOAT_EQ(window->GetScaleFactor(), 1.0f);
    CefRefPtr<RootWindow> windowed = Registry().CreateRootWindow(false, false, CefRect(0, 0, 200, 100), MAIN_PAGE_URL);
    EXPECT_EQ(dynamic_cast<BrowserWindowOsr*>(windowed->browser_window()), nullptr);
    Pump();
    // Closes both root windows with force, then pumps so the closes finish before the fixture is
    // torn down.
    Registry().CloseAllRootWindows(true);
    Pump();
}

// Counts successful answers so the test can check every query was answered. Failures are ignored.
class NoCallback : public CefMessageRouterBrowserSide::Callback {
public:
    void Success(const CefString&) override { ++answers; }
    void Failure(int, const CefString&) override {}
    int answers = 0;

private:
    IMPLEMENT_REFCOUNTING(NoCallback);
};

// The prompt result after "Prompt.FPS:" sets the windowless frame rate. "15" sets 15. "null" is a
// cancel and leaves 15. Text that is not a number sets 30. Each of the three queries is answered
// with Success.
TEST_F(OffscreenWindowTest, FrameRatePromptSetsTheBrowsersRate) {
    CefRefPtr<RootWindow> root = Registry().CreateRootWindow(false, true, CefRect(0, 0, 200, 100), MAIN_PAGE_URL);
    // The pump lets the browser be created, so that CurrentBrowser returns it.
    Pump();
    CefRefPtr<CefBrowser> browser = root->CurrentBrowser();
    ASSERT_TRUE(browser);
    PromptQueryHandler handler;
    CefRefPtr<NoCallback> callback = new NoCallback();
    EXPECT_TRUE(handler.OnQuery(browser, nullptr, 1, "Prompt.FPS:15", false, callback.get()));
    EXPECT_EQ(browser->GetHost()->GetWindowlessFrameRate(), 15);
    EXPECT_TRUE(handler.OnQuery(browser, nullptr, 2, "Prompt.FPS:null", false, callback.get()));
    EXPECT_EQ(browser->GetHost()->GetWindowlessFrameRate(), 15) << "a cancelled prompt changes nothing";
    // No number: the rate a fresh browser gets (the layer's default).
    EXPECT_TRUE(handler.OnQuery(browser, nullptr, 3, "Prompt.FPS:abc", false, callback.get()));
    EXPECT_EQ(browser->GetHost()->GetWindowlessFrameRate(), 30);
    EXPECT_EQ(callback->answers, 3);
    Registry().CloseAllRootWindows(true);
    Pump();
}

}  // namespace
