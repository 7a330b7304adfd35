#pragma once
// The off-screen side of a WebKitWebView: the view lives in a GtkOffscreenWindow; every damage
// of that window is copied (dirty rectangles only) into a BGRA frame kept here and handed to the
// layer, and the layer's input becomes GDK events delivered to the view. UI thread only.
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
    void MouseButton(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up, int clickCount) override;
    void MouseMove(const CefMouseEvent& event, bool leave) override;
    void MouseWheel(const CefMouseEvent& event, int deltaX, int deltaY) override;
    void Key(const CefKeyEvent& event) override;
    void Focus(bool focus) override;

private:
    static gboolean OnDamage(GtkWidget* widget, GdkEventExpose* event, gpointer self);
    static gboolean FlushDamage(gpointer self);
    static void OnViewDestroyed(GtkWidget* widget, gpointer self);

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
};

}  // namespace webfw
