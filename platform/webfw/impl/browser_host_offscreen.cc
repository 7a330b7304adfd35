// The off-screen side of a browser: the client's render handler answers the engine's questions
// and receives its frames; the host's input calls go to the engine's off-screen view. A browser
// whose client has no render handler, or whose view is in a window, ignores these calls.
#include "platform/webfw/impl/browser_host_impl.h"

namespace webfw {

// The client may be null, or may return no render handler. In either case each OffscreenEvents
// call below does nothing.
CefRefPtr<CefRenderHandler> BrowserHostImpl::RenderHandler() {
    return m_client ? m_client->GetRenderHandler() : nullptr;
}

// Null when the view is gone, or when the backend made the view in a window rather than
// off-screen. Every input call below checks for this before acting.
OffscreenInput* BrowserHostImpl::OffscreenView() { return m_view ? m_view->Offscreen() : nullptr; }

// The engine is given this object as its off-screen receiver only when the client offers a render
// handler.
OffscreenEvents* BrowserHostImpl::Offscreen() { return RenderHandler() ? this : nullptr; }

// Returns false both when there is no handler and when the handler gives no rectangle.
bool BrowserHostImpl::ViewRect(CefRect& rect) {
    CefRefPtr<CefRenderHandler> handler = RenderHandler();
    return handler && handler->GetViewRect(this, rect);
}

// The view and the popup reach the same OnPaint. They are told apart only by PET_VIEW or
// PET_POPUP.
void BrowserHostImpl::Paint(const std::vector<CefRect>& dirtyRects, const void* buffer, int width, int height) {
    if (CefRefPtr<CefRenderHandler> handler = RenderHandler()) {
        handler->OnPaint(this, PET_VIEW, dirtyRects, buffer, width, height);
    }
}

void BrowserHostImpl::PopupShow(bool show) {
    if (CefRefPtr<CefRenderHandler> handler = RenderHandler()) handler->OnPopupShow(this, show);
}

void BrowserHostImpl::PopupSize(const CefRect& rect) {
    if (CefRefPtr<CefRenderHandler> handler = RenderHandler()) handler->OnPopupSize(this, rect);
}

void BrowserHostImpl::PaintPopup(const std::vector<CefRect>& dirtyRects, const void* buffer, int width,
                                 int height) {
    if (CefRefPtr<CefRenderHandler> handler = RenderHandler()) {
        handler->OnPaint(this, PET_POPUP, dirtyRects, buffer, width, height);
    }
}

void BrowserHostImpl::CursorChange(const char* name, cef_cursor_type_t type) {
    if (CefRefPtr<CefRenderHandler> handler = RenderHandler()) {
        // The cursor info is default-built, so only the name and the type carry data.
        handler->OnCursorChange(this, name, type, CefCursorInfo());
    }
}

// Decided by the view, not by the client: the browser counts as off-screen when its view exposes
// off-screen input.
bool BrowserHostImpl::IsWindowRenderingDisabled() { return OffscreenView() != nullptr; }

// WebKit draws when the page changes; frames are handed on at most this often.
void BrowserHostImpl::SetWindowlessFrameRate(int frameRate) {
    // A zero or negative rate falls back to 30. For example, 0 stores 30 and 60 stores 60. The
    // value is written on the UI thread because m_nFrameRate is read there.
    OnUi([this, frameRate] { m_nFrameRate = frameRate > 0 ? frameRate : 30; });
}

void BrowserHostImpl::WasResized() {
    OnUi([this] {
        if (OffscreenInput* view = OffscreenView()) view->Resize();
    });
}

// A change of screen is handled as a resize, so the view measures itself again.
void BrowserHostImpl::NotifyScreenInfoChanged() { WasResized(); }

void BrowserHostImpl::Invalidate(cef_paint_element_type_t type) {
    OnUi([this, type] {
        OffscreenInput* view = OffscreenView();
        if (!view) return;
        // PET_POPUP repaints only the popup widget; any other type repaints the whole view.
        if (type == PET_POPUP) {
            view->RepaintPopup();
        } else {
            view->Repaint();
        }
    });
}

void BrowserHostImpl::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                          int clickCount) {
    // The event is captured by value because the action may be posted and run after the caller's
    // reference is gone.
    OnUi([this, event, type, mouseUp, clickCount] {
        if (OffscreenInput* view = OffscreenView()) view->MouseButton(event, type, mouseUp, clickCount);
    });
}

void BrowserHostImpl::SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) {
    OnUi([this, event, mouseLeave] {
        if (OffscreenInput* view = OffscreenView()) view->MouseMove(event, mouseLeave);
    });
}

void BrowserHostImpl::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
    OnUi([this, event, deltaX, deltaY] {
        if (OffscreenInput* view = OffscreenView()) view->MouseWheel(event, deltaX, deltaY);
    });
}

void BrowserHostImpl::SendKeyEvent(const CefKeyEvent& event) {
    OnUi([this, event] {
        if (OffscreenInput* view = OffscreenView()) view->Key(event);
    });
}

void BrowserHostImpl::SendFocusEvent(bool setFocus) {
    OnUi([this, setFocus] {
        if (OffscreenInput* view = OffscreenView()) view->Focus(setFocus);
    });
}

}  // namespace webfw
