// An off-screen browser on WebKitGTK with its own render handler: a <select> opened by a click is
// drawn by the view and handed on as a popup (shown, placed under the element, painted), a click
// on one of its items chooses it and closes it; the pointer over an element with a hand cursor is
// reported as that cursor; a page that repaints on every animation frame is handed on no more
// often than the frame rate allows.
#include <atomic>

#include "platform/webfw/cef_render_handler.h"
#include "tests/shell/handler_client.h"

namespace {

using namespace handlers_test;

constexpr int kWidth = 300, kHeight = 250;

class OffscreenClient : public HandlerClient, public CefRenderHandler {
public:
    OffscreenClient() : HandlerClient(zor_test::SourceDir() + "/tests/shell/pages", nullptr) {}
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        rect = CefRect(0, 0, kWidth, kHeight);
        return true;
    }
    void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override { popupShown = show; }
    void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) override { popupRect = rect; }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList&, const void*, int width,
                 int height) override {
        if (type == PET_POPUP) {
            ++popupPaints;
            popupPaintSize = CefRect(0, 0, width, height);
        } else {
            ++viewPaints;
        }
    }
    void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo&) override {
        cursorName = cursor ? cursor : "";
        cursorType = type;
    }

    bool popupShown = false;
    CefRect popupRect;
    int popupPaints = 0;
    CefRect popupPaintSize;
    int viewPaints = 0;
    std::string cursorName;
    cef_cursor_type_t cursorType = CT_CUSTOM;
    IMPLEMENT_REFCOUNTING(OffscreenClient);
};

void ClickAt(CefRefPtr<CefBrowserHost> host, int x, int y) {
    CefMouseEvent event;
    event.x = x;
    event.y = y;
    host->SendMouseMoveEvent(event, false);
    host->SendMouseClickEvent(event, MBT_LEFT, false, 1);
    host->SendMouseClickEvent(event, MBT_LEFT, true, 1);
}

TEST(OffscreenPopupEndToEnd, SelectListCursorAndFrameRate) {
    StartEngine("test_shell_osr_popup");
    CefRefPtr<OffscreenClient> client = new OffscreenClient();
    CefWindowInfo info;
    info.SetAsWindowless(nullptr, false);
    info.width = kWidth;
    info.height = kHeight;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 2;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), std::string(CLIENT_ORIGIN_URL) + "osr_select.html",
                                              settings, nullptr));
    ASSERT_TRUE(Spin([&] { return client->browser && client->title == "ready" && client->viewPaints > 0; }));
    CefRefPtr<CefBrowserHost> host = client->browser->GetHost();

    // The animation asks for about 60 frames a second; two a second are handed on.
    const int before = client->viewPaints;
    Spin([] { return false; }, 3);
    const int painted = client->viewPaints - before;
    EXPECT_GE(painted, 3);
    EXPECT_LE(painted, 8);
    host->SetWindowlessFrameRate(60);

    ClickAt(host, 50, 20);
    ASSERT_TRUE(Spin([&] { return client->popupShown && client->popupPaints > 0; }));
    const CefRect list = client->popupRect;
    EXPECT_GE(list.y, 20);
    EXPECT_GE(list.width, 120);
    EXPECT_EQ(list.height % 3, 0) << "three rows of one height";
    EXPECT_EQ(client->popupPaintSize.width, list.width);
    EXPECT_EQ(client->popupPaintSize.height, list.height);

    const int row = list.height / 3;
    ClickAt(host, list.x + 10, list.y + row + row / 2);
    EXPECT_TRUE(Spin([&] { return client->title == "chose b"; })) << client->title;
    EXPECT_FALSE(client->popupShown);

    // A click outside an open list closes it and chooses nothing.
    ClickAt(host, 50, 20);
    ASSERT_TRUE(Spin([&] { return client->popupShown; }));
    ClickAt(host, 280, 240);
    EXPECT_TRUE(Spin([&] { return !client->popupShown; }));
    EXPECT_EQ(client->title, "chose b");

    CefMouseEvent over;
    over.x = 50;
    over.y = 150;
    host->SendMouseMoveEvent(over, false);
    EXPECT_TRUE(Spin([&] { return client->cursorType == CT_HAND; })) << client->cursorName;
    EXPECT_EQ(client->cursorName, "pointer");
    over.y = 230;
    host->SendMouseMoveEvent(over, false);
    EXPECT_TRUE(Spin([&] { return client->cursorType == CT_POINTER; })) << client->cursorName;

    host->CloseBrowser(true);
    EXPECT_TRUE(Spin([&] { return client->closed == 1; }, 5));
    client->browser = nullptr;
    CefShutdown();
}

}  // namespace
