#pragma once
// The off-screen side of a WebKitWebView: the view lives in a GtkOffscreenWindow; every damage
// of that window is copied (dirty rectangles only) into a BGRA frame kept here and handed to the
// layer, no more often than the layer's frame rate, and the layer's input becomes GDK events
// delivered to the view. The lists a page opens (<select>) are drawn here and take the input
// that falls on them; the cursor the page sets on the view's window is reported. UI thread only.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/webfw/backend.h"

namespace webfw {

// A new GtkOffscreenWindow holding the view at the given size (floating reference sunk: the
// caller owns the window).
GtkWidget* MakeOffscreenWindow(WebKitWebView* view, int width, int height);

class OffscreenSurface : public OffscreenInput {
public:
    // The view must sit in a window made by MakeOffscreenWindow; the surface owns that window.
    OffscreenSurface(OffscreenEvents& events, WebKitWebView* view);
    ~OffscreenSurface() override;
    OffscreenSurface(const OffscreenSurface&) = delete;
    OffscreenSurface& operator=(const OffscreenSurface&) = delete;

    void Resize() override;
    void Repaint() override;
    void RepaintPopup() override;
    void MouseButton(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up, int clickCount) override;
    void MouseMove(const CefMouseEvent& event, bool leave) override;
    void MouseWheel(const CefMouseEvent& event, int deltaX, int deltaY) override;
    void Key(const CefKeyEvent& event) override;
    void Focus(bool focus) override;

private:
    static gboolean OnDamage(GtkWidget* widget, GdkEventExpose* event, gpointer self);
    static gboolean FlushDamage(gpointer self);
    static void OnViewDestroyed(GtkWidget* widget, gpointer self);
    static gboolean OnShowOptionMenu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event,
                                     GdkRectangle* rectangle, gpointer self);
    static void OnOptionMenuClosed(WebKitOptionMenu* menu, gpointer self);
    static void OnCursorSet(GObject* window, GParamSpec* spec, gpointer self);

    // The open list (webkit_offscreen_popup.cc): true when it took the input.
    bool PopupButton(const CefMouseEvent& event, bool up);
    bool PopupMotion(const CefMouseEvent& event);
    bool PopupKey(const CefKeyEvent& event);
    void ClosePopup();
    // The item under the point, or -1.
    int PopupItemAt(int x, int y) const;

    // Copies the damaged area out of the off-screen window and hands the frame on.
    void Flush();
    // A GDK event for the view's window (with the pointer or keyboard device), or none.
    GdkEvent* NewEvent(GdkEventType type, bool keyboard);
    void Deliver(GdkEvent* event);

    OffscreenEvents& m_events;
    WebKitWebView* m_pView;
    GtkWidget* m_pWindow;
    cairo_surface_t* m_pFrame = nullptr;  // BGRA copy of the window, the size of the last Resize
    cairo_region_t* m_pDamage;
    guint m_nFlushSource = 0;
    bool m_bViewGone = false;
    guint32 m_nButtonState = 0;  // GDK button masks held, for motion events
    gint64 m_nLastFlush = 0;      // monotonic microseconds of the last frame handed on
    WebKitOptionMenu* m_pMenu = nullptr;  // the open list (a reference), or none
    CefRect m_menuRect;                   // its place in the view
    int m_nMenuHover = -1;                // the item under the pointer or chosen by keys
    GdkCursor* m_pCursor = nullptr;       // the cursor last reported (compared, not owned)
};

}  // namespace webfw
