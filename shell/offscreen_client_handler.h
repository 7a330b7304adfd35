#pragma once
// OffscreenClientHandler: the client of a browser that renders off-screen. It is a ClientHandler
// whose popups are off-screen too, and the browser's render handler: every render call (geometry,
// paints, popups, cursor, dragging) goes to its OffscreenListener, the off-screen browser window
// that made it, whose answer is returned; without a listener the calls answer false or do
// nothing. The listener hears of a browser's creation and close before the ClientHandler work.
// UI thread, except DetachOffscreenListener, which any thread may call.
#include "shell/client_handler.h"

class OffscreenListener {
public:
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                int& screenY) = 0;
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screenInfo) = 0;
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) = 0;
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) = 0;
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                         const CefRenderHandler::RectList& dirtyRects, const void* buffer, int width,
                         int height) = 0;
    virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                                const CefCursorInfo& customCursorInfo) = 0;
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                               cef_drag_operations_mask_t allowedOps, int x, int y) = 0;
    virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) = 0;

protected:
    virtual ~OffscreenListener() = default;
};

class OffscreenClientHandler : public ClientHandler, public CefRenderHandler {
public:
    OffscreenClientHandler(ClientHandlerListener* listener, OffscreenListener* offscreenListener,
                           const std::string& startUrl);

    // From any thread: on the UI thread at once, else posted there (holding a reference).
    void DetachOffscreenListener();

    bool IsOsr() const override { return true; }

    // CefClient
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

    // CefLifeSpanHandler
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefRenderHandler
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX, int& screenY) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screenInfo) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& customCursorInfo) override;
    bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                       cef_drag_operations_mask_t allowedOps, int x, int y) override;
    void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) override;

    // Both bases count with the ClientHandler's count.
    void AddRef() const override { ClientHandler::AddRef(); }
    bool Release() const override { return ClientHandler::Release(); }
    bool HasOneRef() const override { return ClientHandler::HasOneRef(); }
    bool HasAtLeastOneRef() const override { return ClientHandler::HasAtLeastOneRef(); }

private:
    OffscreenListener* m_pOffscreenListener;  // UI thread
};
