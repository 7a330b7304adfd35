/*
 * Renders a WebKit view in a GTK offscreen window, passes its pixels to OffscreenEvents, and feeds
 * the view synthesized GDK input. Damage events build up in a region. A flush, limited to the
 * client's frame rate, copies the damaged areas of the window's surface into an ARGB32 frame and
 * calls Paint with the dirty rectangles. Mouse, wheel, key and focus input becomes GDK events on
 * the view's window, delivered through gtk_widget_event, and input goes to the Popup* methods
 * first while a menu is open. After the view's "destroy" signal, m_bViewGone stops any further use
 * of the widget's window.
 */
#include "platform/webfw/webkit/webkit_offscreen.h"

#include <algorithm>
#include <vector>

namespace webfw {
namespace {

// Pixels that one smooth-scroll unit of GDK moves the page by in WebKit.
constexpr double kPixelsPerScrollUnit = 40.0;

struct ModifierBit {
    uint32_t flag;
    GdkModifierType mask;
};

// Maps each of the layer's modifier and button flags to its GDK state mask.
constexpr ModifierBit kModifierBits[] = {
    {EVENTFLAG_CAPS_LOCK_ON, GDK_LOCK_MASK},         {EVENTFLAG_SHIFT_DOWN, GDK_SHIFT_MASK},
    {EVENTFLAG_CONTROL_DOWN, GDK_CONTROL_MASK},      {EVENTFLAG_ALT_DOWN, GDK_MOD1_MASK},
    {EVENTFLAG_COMMAND_DOWN, GDK_SUPER_MASK},        {EVENTFLAG_LEFT_MOUSE_BUTTON, GDK_BUTTON1_MASK},
    {EVENTFLAG_MIDDLE_MOUSE_BUTTON, GDK_BUTTON2_MASK}, {EVENTFLAG_RIGHT_MOUSE_BUTTON, GDK_BUTTON3_MASK},
};

// ORs the mask of each flag that is set. For example, shift plus control gives GDK_SHIFT_MASK |
// GDK_CONTROL_MASK, and no flags give 0.
guint StateOf(uint32_t modifiers) {
    guint state = 0;
    for (const ModifierBit& bit : kModifierBits) {
        if (modifiers & bit.flag) state |= bit.mask;
    }
    return state;
}

// GDK's button numbers, by the layer's button type.
constexpr guint kGdkButton[] = {1, 2, 3};

}  // namespace

// The size is clamped to at least 1x1, so a zero or negative size still makes a window. Showing
// the window realizes the view, so it gets a GdkWindow and draws.
GtkWidget* MakeOffscreenWindow(WebKitWebView* view, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    return window;
}

// m_pWindow is the view's toplevel, so the view must already sit in the offscreen window from
// MakeOffscreenWindow. The cursor signal is connected only if the view is already realized. Resize
// then builds the first frame from the client's size.
OffscreenSurface::OffscreenSurface(OffscreenEvents& events, WebKitWebView* view)
    : m_events(events),
      m_pView(WEBKIT_WEB_VIEW(g_object_ref(view))),
      m_pWindow(gtk_widget_get_toplevel(GTK_WIDGET(view))),
      m_pDamage(cairo_region_create()) {
    g_signal_connect(m_pWindow, "damage-event", G_CALLBACK(OnDamage), this);
    g_signal_connect(m_pView, "destroy", G_CALLBACK(OnViewDestroyed), this);
    g_signal_connect(m_pView, "show-option-menu", G_CALLBACK(OnShowOptionMenu), this);
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_pView))) {
        g_signal_connect(window, "notify::cursor", G_CALLBACK(OnCursorSet), this);
    }
    Resize();
}

// A pending flush source is removed first, so FlushDamage never runs on a freed object. Handlers
// are disconnected before the window is destroyed, which stops destruction signals from calling
// back into this object.
OffscreenSurface::~OffscreenSurface() {
    if (m_nFlushSource) g_source_remove(m_nFlushSource);
    if (m_pMenu) {
        g_signal_handlers_disconnect_by_data(m_pMenu, this);
        g_object_unref(m_pMenu);
    }
    if (GdkWindow* window = m_bViewGone ? nullptr : gtk_widget_get_window(GTK_WIDGET(m_pView))) {
        g_signal_handlers_disconnect_by_data(window, this);
    }
    g_signal_handlers_disconnect_by_data(m_pWindow, this);
    g_signal_handlers_disconnect_by_data(m_pView, this);
    gtk_widget_destroy(m_pWindow);
    g_object_unref(m_pView);
    cairo_region_destroy(m_pDamage);
    if (m_pFrame) cairo_surface_destroy(m_pFrame);
}

// Does nothing when the size is unchanged or not positive. A new frame starts blank, so the whole
// area is marked damaged and a redraw is queued. The redraw makes OnDamage schedule a flush.
void OffscreenSurface::Resize() {
    CefRect rect;
    if (m_bViewGone || !m_events.ViewRect(rect) || rect.width <= 0 || rect.height <= 0) return;
    if (m_pFrame && cairo_image_surface_get_width(m_pFrame) == rect.width &&
        cairo_image_surface_get_height(m_pFrame) == rect.height) {
        return;
    }
    if (m_pFrame) cairo_surface_destroy(m_pFrame);
    m_pFrame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.width, rect.height);
    gtk_widget_set_size_request(GTK_WIDGET(m_pView), rect.width, rect.height);
    gtk_window_resize(GTK_WINDOW(m_pWindow), rect.width, rect.height);
    cairo_rectangle_int_t whole = {0, 0, rect.width, rect.height};
    cairo_region_union_rectangle(m_pDamage, &whole);
    gtk_widget_queue_draw(GTK_WIDGET(m_pView));
}

// Marks the whole frame damaged and flushes at once, skipping the frame-rate wait.
void OffscreenSurface::Repaint() {
    if (!m_pFrame) return;
    cairo_rectangle_int_t whole = {0, 0, cairo_image_surface_get_width(m_pFrame),
                                   cairo_image_surface_get_height(m_pFrame)};
    cairo_region_union_rectangle(m_pDamage, &whole);
    Flush();
}

gboolean OffscreenSurface::OnDamage(GtkWidget*, GdkEventExpose* event, gpointer self) {
    auto* me = static_cast<OffscreenSurface*>(self);
    cairo_region_union_rectangle(me->m_pDamage, &event->area);
    // Damage comes in bursts while GTK draws: one frame is handed on once the drawing is over,
    // and no sooner than the frame rate allows after the last one.
    if (me->m_nFlushSource) return FALSE;
    // With a frame rate of 60, the interval is 16,666 µs. If the last flush was 10,000 µs ago, due
    // is 6,666 µs and the timeout is (6666+999)/1000 = 7 ms, rounded up so the flush is never
    // early. A frame rate of 0 or less counts as 1.
    const gint64 interval = G_USEC_PER_SEC / std::max(me->m_events.FrameRate(), 1);
    const gint64 due = me->m_nLastFlush + interval - g_get_monotonic_time();
    me->m_nFlushSource = due <= 0 ? g_idle_add(FlushDamage, me)
                                  : g_timeout_add(static_cast<guint>((due + 999) / 1000), FlushDamage, me);
    return FALSE;
}

// The source id is cleared before flushing, so damage that comes during or after this flush
// schedules a new one.
gboolean OffscreenSurface::FlushDamage(gpointer self) {
    auto* me = static_cast<OffscreenSurface*>(self);
    me->m_nFlushSource = 0;
    me->Flush();
    return G_SOURCE_REMOVE;
}

// The damage is clipped to the frame, because the window surface may briefly differ in size. The
// SOURCE operator replaces the frame's pixels, alpha included, instead of blending. The damage and
// timestamp are reset before Paint, so damage raised inside Paint starts a fresh region.
void OffscreenSurface::Flush() {
    cairo_surface_t* source = m_bViewGone ? nullptr : gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(m_pWindow));
    if (!m_pFrame || !source) return;
    const int width = cairo_image_surface_get_width(m_pFrame);
    const int height = cairo_image_surface_get_height(m_pFrame);
    cairo_rectangle_int_t whole = {0, 0, width, height};
    cairo_region_intersect_rectangle(m_pDamage, &whole);
    if (cairo_region_is_empty(m_pDamage)) return;

    cairo_t* cr = cairo_create(m_pFrame);
    gdk_cairo_region(cr, m_pDamage);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(m_pFrame);

    std::vector<CefRect> dirty;
    for (int i = 0, n = cairo_region_num_rectangles(m_pDamage); i < n; ++i) {
        cairo_rectangle_int_t area;
        cairo_region_get_rectangle(m_pDamage, i, &area);
        dirty.emplace_back(area.x, area.y, area.width, area.height);
    }
    cairo_region_destroy(m_pDamage);
    m_pDamage = cairo_region_create();
    m_nLastFlush = g_get_monotonic_time();
    m_events.Paint(dirty, cairo_image_surface_get_data(m_pFrame), width, height);
}

// Drops the cursor handler while the view's GdkWindow can still be reached. After that, the flag
// makes every later method skip the widget's window.
void OffscreenSurface::OnViewDestroyed(GtkWidget*, gpointer self) {
    auto* me = static_cast<OffscreenSurface*>(self);
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(me->m_pView))) {
        g_signal_handlers_disconnect_by_data(window, me);
    }
    me->m_bViewGone = true;
}

// Returns null when the view is gone or unrealized. The event takes a reference on the window,
// released by gdk_event_free. The device is the default seat's keyboard or pointer, chosen by the
// keyboard flag.
GdkEvent* OffscreenSurface::NewEvent(GdkEventType type, bool keyboard) {
    GdkWindow* window = m_bViewGone ? nullptr : gtk_widget_get_window(GTK_WIDGET(m_pView));
    if (!window) return nullptr;
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* device = seat ? (keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat)) : nullptr;
    if (device) gdk_event_set_device(event, device);
    return event;
}

// Takes ownership of the event and frees it after GTK handles it.
void OffscreenSurface::Deliver(GdkEvent* event) {
    gtk_widget_event(GTK_WIDGET(m_pView), event);
    gdk_event_free(event);
}

// The range check keeps the index into kGdkButton valid. For example, the right button gives
// number 3, so the mask is GDK_BUTTON1_MASK << 2, which is GDK_BUTTON3_MASK. A release still
// carries its own button in the state, since GDK's state describes the moment before the event.
void OffscreenSurface::MouseButton(const CefMouseEvent& mouse, cef_mouse_button_type_t button, bool up,
                                   int clickCount) {
    if (button < MBT_LEFT || button > MBT_RIGHT) return;
    if (m_pMenu && PopupButton(mouse, up)) return;
    const guint number = kGdkButton[button];
    const guint mask = GDK_BUTTON1_MASK << (number - 1);
    // GTK reports a double click as a second press followed by a double-press event.
    std::vector<GdkEventType> types{up ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS};
    if (!up && clickCount == 2) types.push_back(GDK_2BUTTON_PRESS);
    if (!up && clickCount >= 3) types.push_back(GDK_3BUTTON_PRESS);
    for (GdkEventType type : types) {
        GdkEvent* event = NewEvent(type, false);
        if (!event) return;
        event->button.x = mouse.x;
        event->button.y = mouse.y;
        event->button.button = number;
        event->button.state = StateOf(mouse.modifiers) | (up ? mask : 0);
        event->button.time = GDK_CURRENT_TIME;
        Deliver(event);
    }
    // Tracks the held buttons, so motion and leave events report them in their state.
    m_nButtonState = up ? (m_nButtonState & ~mask) : (m_nButtonState | mask);
    // A press in the page gives it the keyboard, as in a window on the screen.
    if (!up) Focus(true);
}

// While a menu is open, motion goes to the popup first, but a leave always reaches the view.
void OffscreenSurface::MouseMove(const CefMouseEvent& mouse, bool leave) {
    if (m_pMenu && !leave && PopupMotion(mouse)) return;
    GdkEvent* event = NewEvent(leave ? GDK_LEAVE_NOTIFY : GDK_MOTION_NOTIFY, false);
    if (!event) return;
    if (leave) {
        event->crossing.x = mouse.x;
        event->crossing.y = mouse.y;
        event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_ANCESTOR;
        event->crossing.state = StateOf(mouse.modifiers) | m_nButtonState;
        event->crossing.time = GDK_CURRENT_TIME;
    } else {
        event->motion.x = mouse.x;
        event->motion.y = mouse.y;
        event->motion.state = StateOf(mouse.modifiers) | m_nButtonState;
        event->motion.time = GDK_CURRENT_TIME;
    }
    Deliver(event);
}

// For example, deltaY 120 becomes delta_y -3.0, which scrolls up three units.
void OffscreenSurface::MouseWheel(const CefMouseEvent& mouse, int deltaX, int deltaY) {
    GdkEvent* event = NewEvent(GDK_SCROLL, false);
    if (!event) return;
    event->scroll.x = mouse.x;
    event->scroll.y = mouse.y;
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    // The layer's positive deltas move towards the top and left; GDK's towards the bottom and right.
    event->scroll.delta_x = -deltaX / kPixelsPerScrollUnit;
    event->scroll.delta_y = -deltaY / kPixelsPerScrollUnit;
    event->scroll.state = StateOf(mouse.modifiers);
    event->scroll.time = GDK_CURRENT_TIME;
    Deliver(event);
}

// The keyval comes from the native key code, or else from the character. The hardware keycode and
// group come from the first keymap entry for that keyval, when there is one.
void OffscreenSurface::Key(const CefKeyEvent& key) {
    // A press brings its text through the view's input method: a separate character event has
    // nothing left to add.
    if (key.type == KEYEVENT_CHAR) return;
    if (m_pMenu && PopupKey(key)) return;
    guint keyval = key.native_key_code ? static_cast<guint>(key.native_key_code)
                                       : gdk_unicode_to_keyval(static_cast<guint32>(key.character));
    if (keyval == 0) return;
    GdkEvent* event = NewEvent(key.type == KEYEVENT_KEYUP ? GDK_KEY_RELEASE : GDK_KEY_PRESS, true);
    if (!event) return;
    event->key.keyval = keyval;
    event->key.state = StateOf(key.modifiers);
    event->key.time = GDK_CURRENT_TIME;
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(event->key.window)),
                                          keyval, &entries, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(entries[0].keycode);
        event->key.group = static_cast<guint8>(entries[0].group);
    }
    g_free(entries);
    Deliver(event);
}

// The event is sent with gtk_widget_send_focus_change and freed here, instead of going through
// Deliver. A focus-in first grabs focus inside the offscreen window.
void OffscreenSurface::Focus(bool focus) {
    if (m_bViewGone) return;
    if (focus) gtk_widget_grab_focus(GTK_WIDGET(m_pView));
    GdkEvent* event = NewEvent(GDK_FOCUS_CHANGE, true);
    if (!event) return;
    event->focus_change.in = focus;
    gtk_widget_send_focus_change(GTK_WIDGET(m_pView), event);
    gdk_event_free(event);
}

}  // namespace webfw
