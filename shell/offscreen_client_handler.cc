/*
 * Forwards a browser's off-screen rendering callbacks to an OffscreenListener while keeping the
 * ClientHandler's own handling of creation and close. The listener pointer is the only state here.
 * It is read on the UI thread and cleared there by DetachOffscreenListener, after which every
 * forwarded call finds it null. Query calls then return false and leave their outputs untouched,
 * and notification calls do nothing, so a browser that outlives its window reports to nobody.
 */
#include "shell/offscreen_client_handler.h"

#include "platform/webfw/cef_task.h"

// The offscreen listener is not owned; the ClientHandler base gets the general listener and the
// start URL.
OffscreenClientHandler::OffscreenClientHandler(ClientHandlerListener* listener, OffscreenListener* offscreenListener,
                                               const std::string& startUrl)
    : ClientHandler(listener, startUrl), m_pOffscreenListener(offscreenListener) {}

void OffscreenClientHandler::DetachOffscreenListener() {
    if (!CefCurrentlyOn(TID_UI)) {
        // The posted task holds a reference, so the handler cannot be freed before the UI thread
        // clears the pointer.
        CefRefPtr<OffscreenClientHandler> self(this);
        CefPostTask(TID_UI, [self] { self->DetachOffscreenListener(); });
        return;
    }
    // The pointer is cleared only on the UI thread, where the forwarded callbacks read it, so it
    // does not change between a callback's null check and its call.
    m_pOffscreenListener = nullptr;
}

void OffscreenClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // The listener hears of the browser first, then the base class does its own creation work.
    if (m_pOffscreenListener) m_pOffscreenListener->OnAfterCreated(browser);
    ClientHandler::OnAfterCreated(browser);
}

void OffscreenClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (m_pOffscreenListener) m_pOffscreenListener->OnBeforeClose(browser);
    ClientHandler::OnBeforeClose(browser);
}

bool OffscreenClientHandler::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    // With no listener the short-circuit answers false, and rect keeps whatever the caller put in
    // it.
    return m_pOffscreenListener && m_pOffscreenListener->GetRootScreenRect(browser, rect);
}

bool OffscreenClientHandler::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    return m_pOffscreenListener && m_pOffscreenListener->GetViewRect(browser, rect);
}

bool OffscreenClientHandler::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                            int& screenY) {
    return m_pOffscreenListener && m_pOffscreenListener->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool OffscreenClientHandler::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screenInfo) {
    return m_pOffscreenListener && m_pOffscreenListener->GetScreenInfo(browser, screenInfo);
}

void OffscreenClientHandler::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (m_pOffscreenListener) m_pOffscreenListener->OnPopupShow(browser, show);
}

void OffscreenClientHandler::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
    if (m_pOffscreenListener) m_pOffscreenListener->OnPopupSize(browser, rect);
}

void OffscreenClientHandler::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                     const RectList& dirtyRects, const void* buffer, int width, int height) {
    if (m_pOffscreenListener) m_pOffscreenListener->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void OffscreenClientHandler::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                                            cef_cursor_type_t type, const CefCursorInfo& customCursorInfo) {
    if (m_pOffscreenListener) m_pOffscreenListener->OnCursorChange(browser, cursor, type, customCursorInfo);
}

bool OffscreenClientHandler::StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                                           cef_drag_operations_mask_t allowedOps, int x, int y) {
    return m_pOffscreenListener && m_pOffscreenListener->StartDragging(browser, dragData, allowedOps, x, y);
}

void OffscreenClientHandler::UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) {
    if (m_pOffscreenListener) m_pOffscreenListener->UpdateDragCursor(browser, operation);
}
