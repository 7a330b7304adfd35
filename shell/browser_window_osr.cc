/*
 * Renders a browser windowless into a toolkit view and routes traffic both ways. The framework's
 * render-handler calls (view size, screen points and info, paints, popups, cursor, drags) are
 * answered from the view and passed to the OsrRenderer. The view's input callbacks (buttons,
 * moves, wheel, keys, focus, resize) are converted with the current scale factor and sent to the
 * browser host. The view should exist before the browser: CreateBrowserView makes it first, and
 * BrowserCreated asks for a resize in case it was laid out earlier. Painting and mouse mapping
 * share the popup rectangles the renderer keeps.
 */
#include "shell/browser_window_osr.h"

#include "shell/osr_geometry.h"

namespace {

// Scale factors the view accepts.
constexpr float kMinScale = 1.0f;
constexpr float kMaxScale = 4.0f;
// A paint this small comes while the page starts up and is not drawn.
constexpr int kSmallestDrawnSide = 2;

}  // namespace

BrowserWindowOsr::BrowserWindowOsr(BrowserWindowListener* listener, const std::string& startUrl,
                                   const OsrRenderer::Settings& settings)
    : BrowserWindow(listener), m_renderer(settings) {
    // The handler receives this window for both of its listener arguments and also serves as the
    // base class's client handler.
    m_osrHandler = new OffscreenClientHandler(this, this, startUrl);
    m_clientHandler = m_osrHandler.get();
}

BrowserWindowOsr::~BrowserWindowOsr() {
    // The handler may outlive this window: no render call may reach it any more.
    if (m_osrHandler) m_osrHandler->DetachOffscreenListener();
    m_view.reset();
}

void BrowserWindowOsr::BrowserCreated(CefRefPtr<CefBrowser> browser) {
    BrowserWindow::BrowserCreated(browser);
    // The view may have been laid out before the browser came.
    if (m_view && m_browser) m_browser->GetHost()->WasResized();
}

void BrowserWindowOsr::CreateView(CefWindowHandle parentView, const CefRect& rect) {
    ui::Toolkit* toolkit = ui::Current();
    // Only the first call makes a view; later calls, such as from PlacePopup, keep the existing
    // one, and without a toolkit nothing is made.
    if (!toolkit || m_view) return;
    // Kept for GetViewRect, which falls back to it until the toolkit has laid the view out.
    m_requestedRect = rect;
    m_view = toolkit->CreateOffscreenView(parentView, ui::Rect{rect.x, rect.y, rect.width, rect.height}, *this);
    // Adopts the view's own scale, if it lies in the accepted range.
    if (m_view) ResetDeviceScaleFactor();
}

void BrowserWindowOsr::CreateBrowserView(CefWindowHandle parentView, const CefRect& rect,
                                         const CefBrowserSettings& settings,
                                         CefRefPtr<CefRequestContext> requestContext) {
    CreateView(parentView, rect);
    CefWindowInfo windowInfo;
    // If the view could not be made, the browser gets no parent widget.
    windowInfo.SetAsWindowless(m_view ? m_view->Widget() : nullptr, m_renderer.settings().transparent);
    windowInfo.width = rect.width;
    windowInfo.height = rect.height;
    CefBrowserHost::CreateBrowser(windowInfo, m_osrHandler.get(), m_osrHandler->StartUrl(), settings, requestContext);
}

void BrowserWindowOsr::ConfigurePopup(CefWindowHandle parentView, CefWindowInfo& windowInfo,
                                      CefRefPtr<CefClient>& client, CefBrowserSettings&) {
    windowInfo.SetAsWindowless(parentView, m_renderer.settings().transparent);
    // The popup browser uses the same handler, so its render calls arrive at this window too.
    client = m_osrHandler.get();
}

void BrowserWindowOsr::PlacePopup(CefWindowHandle parentView, float x, float y, float width, float height) {
    // Coordinates are truncated, e.g. 10.7 becomes 10.
    CreateView(parentView, CefRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                   static_cast<int>(height)));
    if (m_browser) m_browser->GetHost()->WasResized();
    ShowView();
}

void BrowserWindowOsr::ShowView() {
    if (!m_browser) return;
    // Visibility changes only when the view is marked hidden; focus is sent on every call.
    if (m_bHidden) {
        m_browser->GetHost()->SetWindowVisibility(true);
        m_bHidden = false;
    }
    m_browser->GetHost()->SendFocusEvent(true);
}

void BrowserWindowOsr::HideView() {
    if (!m_browser) return;
    m_browser->GetHost()->SendFocusEvent(false);
    if (!m_bHidden) {
        m_browser->GetHost()->SetWindowVisibility(false);
        m_bHidden = true;
    }
}

// Whatever the argument: the view takes the keyboard.
void BrowserWindowOsr::FocusView(bool) {
    if (m_view) m_view->GrabFocus();
}

void BrowserWindowOsr::SetScaleFactor(float scale) {
    if (m_view) SetDeviceScaleFactor(scale);
}

// 1.0 until a view exists, whatever m_fScale holds.
float BrowserWindowOsr::GetScaleFactor() { return m_view ? m_fScale : 1.0f; }

CefWindowHandle BrowserWindowOsr::GetNativeView() { return m_view ? m_view->Widget() : nullptr; }

void BrowserWindowOsr::ResetDeviceScaleFactor() {
    if (m_view) SetDeviceScaleFactor(m_view->ScaleFactor());
}

void BrowserWindowOsr::SetDeviceScaleFactor(float scale) {
    // Repeats and values outside 1 to 4 are ignored, e.g. 0.5 or 5 leave the scale unchanged; 1.5
    // is taken, and the browser is asked to re-read the screen info and size.
    if (scale == m_fScale || scale < kMinScale || scale > kMaxScale) return;
    m_fScale = scale;
    if (CefRefPtr<CefBrowserHost> host = Host()) {
        host->NotifyScreenInfoChanged();
        host->WasResized();
    }
}

void BrowserWindowOsr::OnBeforeClose(CefRefPtr<CefBrowser>) {
    // After close, no render call reaches this window.
    if (m_osrHandler) m_osrHandler->DetachOffscreenListener();
}

bool BrowserWindowOsr::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
    if (!m_view) return false;
    int width = m_view->Width(), height = m_view->Height();
    // Before the toolkit has laid the view out, the size it was made with.
    if (width <= 1 || height <= 1) {
        // E.g. a 1×1 view before layout, made with a requested 800×600, reports 800×600.
        width = m_requestedRect.width;
        height = m_requestedRect.height;
    }
    rect = CefRect(0, 0, ToLogicalPixels(ToDevicePixels(width, m_fScale), m_fScale),
                   ToLogicalPixels(ToDevicePixels(height, m_fScale), m_fScale));
    return true;
}

bool BrowserWindowOsr::GetScreenPoint(CefRefPtr<CefBrowser>, int viewX, int viewY, int& screenX, int& screenY) {
    if (!m_view) return false;
    // Logical pixels to view points.
    const int x = static_cast<int>(ToDevicePixels(viewX, m_fScale) / m_fScale);
    const int y = static_cast<int>(ToDevicePixels(viewY, m_fScale) / m_fScale);
    // A failed conversion still returns true, with the point at 0,0.
    if (!m_view->ToScreen(x, y, screenX, screenY)) screenX = screenY = 0;
    return true;
}

bool BrowserWindowOsr::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screenInfo) {
    if (!m_view) return false;
    CefRect view;
    GetViewRect(browser, view);
    screenInfo.device_scale_factor = m_fScale;
    // Popups stay inside the view.
    screenInfo.rect = view;
    screenInfo.available_rect = view;
    return true;
}

void BrowserWindowOsr::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (!m_view) return;
    if (!show) {
        // On hiding, the popup rectangles are cleared and the whole view is repainted, so the area
        // the popup covered is drawn again.
        m_renderer.ResetPopupRects();
        browser->GetHost()->Invalidate(PET_VIEW);
    }
    m_renderer.PopupShown(show);
}

void BrowserWindowOsr::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
    // The browser gives the popup in logical pixels; the renderer keeps it in device pixels, the
    // unit IsOverPopupWidget compares against.
    if (m_view) m_renderer.PopupResized(ToDeviceRect(rect, m_fScale));
}

void BrowserWindowOsr::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                               const CefRenderHandler::RectList& dirtyRects, const void* buffer, int width,
                               int height) {
    // Skipped only when both sides are at most 2: a 1×1 paint is dropped, a 2×500 paint is drawn.
    if (!m_view || (width <= kSmallestDrawnSide && height <= kSmallestDrawnSide)) return;
    // A paint that arrives while the popup invalidation below is under way is only uploaded, so it
    // neither invalidates again nor queues its own draw.
    if (m_bPaintingPopup) {
        m_renderer.UploadPaint(type, dirtyRects, buffer, width, height);
        return;
    }
    m_renderer.UploadPaint(type, dirtyRects, buffer, width, height);
    if (type == PET_VIEW && !m_renderer.popup_rect().IsEmpty()) {
        // The popup is drawn again over the new view contents.
        m_bPaintingPopup = true;
        browser->GetHost()->Invalidate(PET_POPUP);
        m_bPaintingPopup = false;
    }
    // One draw is queued per top-level paint, after the popup has been refreshed.
    m_view->QueueDraw();
}

void BrowserWindowOsr::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t,
                                      const CefCursorInfo&) {
    if (m_view) m_view->SetCursor(cursor);
}

// The toolkit's view starts no system drag: a drag the page starts stays inside the page.
bool BrowserWindowOsr::StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, cef_drag_operations_mask_t, int,
                                     int) {
    return false;
}

void BrowserWindowOsr::UpdateDragCursor(CefRefPtr<CefBrowser>, cef_drag_operations_mask_t operation) {
    // Recorded only while a view exists.
    if (m_view) m_currentDragOp = operation;
}

bool BrowserWindowOsr::IsOverPopupWidget(int x, int y) const {
    const CefRect& popup = m_renderer.popup_rect();
    if (popup.IsEmpty()) return false;
    // Half-open bounds in device pixels: a popup at x 100 with width 50 covers x 100 to 149.
    return x >= popup.x && x < popup.x + popup.width && y >= popup.y && y < popup.y + popup.height;
}

// How far the popup was moved from where the page placed it; e.g. original x 300 shown at 250
// gives 50.
int BrowserWindowOsr::PopupXOffset() const { return m_renderer.original_popup_rect().x - m_renderer.popup_rect().x; }

int BrowserWindowOsr::PopupYOffset() const { return m_renderer.original_popup_rect().y - m_renderer.popup_rect().y; }

CefMouseEvent BrowserWindowOsr::MouseEventAt(double x, double y, uint32_t modifiers) const {
    // View points become device pixels by truncation, e.g. 10.6 at scale 2 gives 21.
    int deviceX = static_cast<int>(x * m_fScale), deviceY = static_cast<int>(y * m_fScale);
    if (IsOverPopupWidget(deviceX, deviceY)) {
        // A point over a moved popup is shifted back to where the page placed the popup, so the
        // page hit-tests it there.
        deviceX += PopupXOffset();
        deviceY += PopupYOffset();
    }
    CefMouseEvent event;
    event.x = ToLogicalPixels(deviceX, m_fScale);
    event.y = ToLogicalPixels(deviceY, m_fScale);
    event.modifiers = modifiers;
    return event;
}

void BrowserWindowOsr::ViewMouseButton(const ui::PointerEvent& pointer, bool up) {
    // Shift with the right button tilts the picture instead of clicking.
    constexpr int kRightButton = 2;
    if (pointer.button == kRightButton) {
        if (!up && (pointer.modifiers & EVENTFLAG_SHIFT_DOWN)) {
            // Shift with a right-button press starts tilting from this point; the press is not
            // sent to the page.
            m_bRotating = true;
            m_lastX = pointer.x;
            m_lastY = pointer.y;
            return;
        }
        if (up && m_bRotating) {
            // The right-button release ends the tilt, sets the rotation back to 0,0 and is not
            // sent to the page.
            m_renderer.SetRotation(0, 0);
            m_bRotating = false;
            if (m_view) m_view->QueueDraw();
            return;
        }
    }
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    const int deviceX = static_cast<int>(pointer.x * m_fScale), deviceY = static_cast<int>(pointer.y * m_fScale);
    if (!up) {
        // Remembers whether the press fell on the page rather than the popup, for the matching
        // release.
        m_bLastDownOnView = !IsOverPopupWidget(deviceX, deviceY);
    } else if (m_bLastDownOnView && IsOverPopupWidget(deviceX, deviceY) && (PopupXOffset() || PopupYOffset())) {
        // A press on the page released over a moved popup is dropped.
        return;
    }
    host->SendMouseClickEvent(MouseEventAt(pointer.x, pointer.y, pointer.modifiers),
                              static_cast<cef_mouse_button_type_t>(pointer.button), up, pointer.clickCount);
}

void BrowserWindowOsr::ViewMouseMove(const ui::PointerEvent& pointer, bool leave) {
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    if (m_bRotating && !leave) {
        // While tilting, each move rotates the picture by the pointer's change since the last
        // event and is not sent to the page; a leave event still is.
        m_renderer.RotateBy(static_cast<float>(pointer.x - m_lastX), static_cast<float>(pointer.y - m_lastY));
        m_lastX = pointer.x;
        m_lastY = pointer.y;
        if (m_view) m_view->QueueDraw();
        return;
    }
    host->SendMouseMoveEvent(MouseEventAt(pointer.x, pointer.y, pointer.modifiers), leave);
}

void BrowserWindowOsr::ViewScroll(const ui::PointerEvent& pointer, double deltaX, double deltaY) {
    if (CefRefPtr<CefBrowserHost> host = Host()) {
        // Wheel deltas are truncated to whole numbers, so a delta smaller than 1 sends 0.
        host->SendMouseWheelEvent(MouseEventAt(pointer.x, pointer.y, pointer.modifiers), static_cast<int>(deltaX),
                                  static_cast<int>(deltaY));
    }
}

void BrowserWindowOsr::ViewKey(const ui::KeyEvent& key) {
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    CefKeyEvent event;
    // Presses are sent as raw key-downs, and the same character fills both character fields.
    event.type = key.up ? KEYEVENT_KEYUP : KEYEVENT_RAWKEYDOWN;
    event.native_key_code = static_cast<int>(key.keyValue);
    event.character = key.character;
    event.unmodified_character = key.character;
    event.modifiers = key.modifiers;
    host->SendKeyEvent(event);
}

void BrowserWindowOsr::ViewFocus(bool focus) {
    if (CefRefPtr<CefBrowserHost> host = Host()) host->SendFocusEvent(focus);
}

void BrowserWindowOsr::ViewResized() {
    // A resize may come with a scale change, which is picked up before the browser is told the
    // size changed.
    ResetDeviceScaleFactor();
    if (CefRefPtr<CefBrowserHost> host = Host()) host->WasResized();
}
