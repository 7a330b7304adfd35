#pragma once
// BrowserWindowOsr: the off-screen variant of the browser window. Its browser renders into no
// window of its own: the engine hands every frame to the client handler (OffscreenClientHandler),
// which passes it here; the OsrRenderer keeps the picture and the toolkit's off-screen view shows
// it and reports the user's pointer, wheel, key and focus input, which this window sends to the
// browser in the browser's logical pixels. It also answers the engine's geometry questions.
// Only made when a root window is asked for the off-screen variant, which start-up never does.
// UI thread only.
#include <memory>
#include <string>

#include "platform/ui/toolkit.h"
#include "shell/browser_window.h"
#include "shell/offscreen_client_handler.h"
#include "shell/osr_renderer.h"

class BrowserWindowOsr : public BrowserWindow, public OffscreenListener, public ui::OffscreenViewDelegate {
public:
    BrowserWindowOsr(BrowserWindowListener* listener, const std::string& startUrl,
                     const OsrRenderer::Settings& settings);
    ~BrowserWindowOsr() override;

    // BrowserWindow
    void BrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void CreateBrowserView(CefWindowHandle parentView, const CefRect& rect, const CefBrowserSettings& settings,
                           CefRefPtr<CefRequestContext> requestContext) override;
    void ConfigurePopup(CefWindowHandle parentView, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                        CefBrowserSettings& settings) override;
    void PlacePopup(CefWindowHandle parentView, float x, float y, float width, float height) override;
    void ShowView() override;
    void HideView() override;
    void SetViewBounds(float, float, float, float) override {}
    void FocusView(bool focus) override;
    void SetScaleFactor(float scale) override;
    float GetScaleFactor() override;
    CefWindowHandle GetNativeView() override;

    // OffscreenListener
    void OnAfterCreated(CefRefPtr<CefBrowser>) override {}
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect&) override { return false; }
    bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX, int& screenY) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screenInfo) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                 const CefRenderHandler::RectList& dirtyRects, const void* buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& customCursorInfo) override;
    bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                       cef_drag_operations_mask_t allowedOps, int x, int y) override;
    void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) override;

    // ui::OffscreenViewDelegate
    ui::FrameImage FrameToDraw() override { return m_renderer.Frame(); }
    void ViewMouseButton(const ui::PointerEvent& event, bool up) override;
    void ViewMouseMove(const ui::PointerEvent& event, bool leave) override;
    void ViewScroll(const ui::PointerEvent& event, double deltaX, double deltaY) override;
    void ViewKey(const ui::KeyEvent& event) override;
    void ViewFocus(bool focus) override;
    void ViewResized() override;

    // The browser's mouse event for a view point: device pixels, the popup offset when the point
    // is over the popup widget, then logical pixels.
    CefMouseEvent MouseEventAt(double x, double y, uint32_t modifiers) const;
    bool IsOverPopupWidget(int x, int y) const;
    int PopupXOffset() const;
    int PopupYOffset() const;
    const OsrRenderer& renderer() const { return m_renderer; }
    cef_drag_operations_mask_t CurrentDragOp() const { return m_currentDragOp; }

private:
    void CreateView(CefWindowHandle parentView, const CefRect& rect);
    // The view's device pixels per point: the toolkit's, unless set otherwise (1.0 to 4.0).
    void ResetDeviceScaleFactor();
    void SetDeviceScaleFactor(float scale);
    CefRefPtr<CefBrowserHost> Host() const { return m_browser ? m_browser->GetHost() : nullptr; }

    OsrRenderer m_renderer;
    std::unique_ptr<ui::OffscreenView> m_view;
    CefRefPtr<OffscreenClientHandler> m_osrHandler;
    CefRect m_requestedRect;  // the view's size before the toolkit has laid it out
    float m_fScale = 1.0f;
    bool m_bHidden = false;
    bool m_bPaintingPopup = false;
    bool m_bRotating = false;
    bool m_bLastDownOnView = false;
    double m_lastX = 0;
    double m_lastY = 0;
    cef_drag_operations_mask_t m_currentDragOp = DRAG_OPERATION_NONE;
};
