/*
 * Hosts an offscreen-rendered view in a GTK 3 drawing area. Each draw signal asks the delegate for
 * a frame and paints it with cairo over a background colour. Each GDK input, focus, size and scale
 * signal becomes a PointerEvent, a KeyEvent or a plain call on the same delegate. The class keeps
 * its own reference on the widget and counts clicks itself from press times. The delegate must
 * outlive the view, since every signal handler reaches it through this object until the destructor
 * disconnects them.
 */
#include "platform/ui/gtk/gtk_offscreen_view.h"

#include <gtk/gtk.h>

namespace ui {
namespace {

// Browser framework event flags, by the GDK modifier that sets them.
struct ModifierFlag {
    guint mask;
    uint32_t flag;
};

// Each GDK mask maps to one flag bit, and FlagsOf ORs in the bit of every mask that is set, so
// Shift plus Control held gives 0x2 | 0x4 = 0x6.
constexpr ModifierFlag kModifierFlags[] = {
    {GDK_LOCK_MASK, 0x1},    {GDK_SHIFT_MASK, 0x2},    {GDK_CONTROL_MASK, 0x4},  {GDK_MOD1_MASK, 0x8},
    {GDK_BUTTON1_MASK, 0x10}, {GDK_BUTTON2_MASK, 0x20}, {GDK_BUTTON3_MASK, 0x40}, {GDK_SUPER_MASK, 0x80},
};
// Added to a key event's modifiers only for keypad keyvals, on top of the FlagsOf bits.
constexpr uint32_t kKeyPadFlag = 0x200;

uint32_t FlagsOf(guint state) {
    uint32_t flags = 0;
    for (const ModifierFlag& entry : kModifierFlags) {
        if (state & entry.mask) flags |= entry.flag;
    }
    return flags;
}

bool IsKeyPad(guint keyval) { return keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9; }

// The smooth-scroll unit of GDK in pixels, the step of one wheel notch.
constexpr double kPixelsPerScrollUnit = 40.0;

class GtkOffscreenView : public OffscreenView {
public:
    // Sinks the new widget's floating reference into one this object owns, so the area stays alive
    // until the destructor drops it, whatever its parent does. A GtkFixed parent places it at
    // rect.x, rect.y. Any other container just adds it and ignores the position. A null or
    // non-container parent leaves it unparented. The size request is only a minimum, because both
    // expand flags let the area grow.
    GtkOffscreenView(NativeView parent, const Rect& rect, OffscreenViewDelegate& delegate)
        : m_delegate(delegate), m_pArea(gtk_drawing_area_new()) {
        g_object_ref_sink(m_pArea);
        gtk_widget_set_can_focus(m_pArea, TRUE);
        // Without these masks the drawing area receives none of the button, motion, scroll, key or
        // focus events connected below.
        gtk_widget_add_events(m_pArea, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                           GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                           GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
        gtk_widget_set_size_request(m_pArea, rect.width, rect.height);
        gtk_widget_set_hexpand(m_pArea, TRUE);
        gtk_widget_set_vexpand(m_pArea, TRUE);
        g_signal_connect(m_pArea, "draw", G_CALLBACK(OnDraw), this);
        g_signal_connect(m_pArea, "button-press-event", G_CALLBACK(OnButton), this);
        g_signal_connect(m_pArea, "button-release-event", G_CALLBACK(OnButton), this);
        g_signal_connect(m_pArea, "motion-notify-event", G_CALLBACK(OnMotion), this);
        g_signal_connect(m_pArea, "leave-notify-event", G_CALLBACK(OnLeave), this);
        g_signal_connect(m_pArea, "scroll-event", G_CALLBACK(OnScroll), this);
        g_signal_connect(m_pArea, "key-press-event", G_CALLBACK(OnKey), this);
        g_signal_connect(m_pArea, "key-release-event", G_CALLBACK(OnKey), this);
        g_signal_connect(m_pArea, "focus-in-event", G_CALLBACK(OnFocus), this);
        g_signal_connect(m_pArea, "focus-out-event", G_CALLBACK(OnFocus), this);
        g_signal_connect(m_pArea, "size-allocate", G_CALLBACK(OnAllocate), this);
        g_signal_connect(m_pArea, "notify::scale-factor", G_CALLBACK(OnScale), this);
        if (parent && GTK_IS_FIXED(parent)) {
            gtk_fixed_put(GTK_FIXED(parent), m_pArea, rect.x, rect.y);
        } else if (parent && GTK_IS_CONTAINER(parent)) {
            gtk_container_add(GTK_CONTAINER(parent), m_pArea);
        }
        gtk_widget_show(m_pArea);
    }

    // Handlers are disconnected first, so no signal emitted while the widget is destroyed reaches
    // this object. Destroy takes the widget out of its parent, and the unref then drops the
    // reference taken in the constructor.
    ~GtkOffscreenView() override {
        g_signal_handlers_disconnect_by_data(m_pArea, this);
        gtk_widget_destroy(m_pArea);
        g_object_unref(m_pArea);
    }

    NativeView Widget() override { return m_pArea; }
    void QueueDraw() override { gtk_widget_queue_draw(m_pArea); }
    // Width and Height are the allocated size in logical pixels; ScaleFactor gives the device
    // pixels per logical pixel.
    int Width() override { return gtk_widget_get_allocated_width(m_pArea); }
    int Height() override { return gtk_widget_get_allocated_height(m_pArea); }
    float ScaleFactor() override { return static_cast<float>(gtk_widget_get_scale_factor(m_pArea)); }

    // Fails, leaving screenX and screenY untouched, until the widget is realised and has a
    // GdkWindow.
    bool ToScreen(int x, int y, int& screenX, int& screenY) override {
        GdkWindow* window = gtk_widget_get_window(m_pArea);
        if (!window) return false;
        gdk_window_get_root_coords(window, x, y, &screenX, &screenY);
        return true;
    }

    void GrabFocus() override { gtk_widget_grab_focus(m_pArea); }

    // A null or empty name, or one GDK has no cursor for, sets no cursor, so the window falls back
    // to its parent's. The local reference is dropped once the window has been given the cursor.
    void SetCursor(const char* name) override {
        GdkWindow* window = gtk_widget_get_window(m_pArea);
        if (!window) return;
        GdkCursor* cursor = name && *name ? gdk_cursor_new_from_name(gdk_window_get_display(window), name) : nullptr;
        gdk_window_set_cursor(window, cursor);
        if (cursor) g_object_unref(cursor);
    }

private:
    // Paints the whole allocation with the frame's background first, reading bits 16-23, 8-15 and
    // 0-7 as red, green and blue and ignoring the top byte. An empty frame therefore still shows a
    // solid colour. The pixels are wrapped, not copied, in an ARGB32 surface that lives only until
    // the paint is done.
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
        auto* me = static_cast<GtkOffscreenView*>(self);
        FrameImage frame = me->m_delegate.FrameToDraw();
        const double width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
        cairo_set_source_rgb(cr, ((frame.background >> 16) & 0xFF) / 255.0, ((frame.background >> 8) & 0xFF) / 255.0,
                             (frame.background & 0xFF) / 255.0);
        cairo_paint(cr);
        if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return TRUE;
        cairo_surface_t* image = cairo_image_surface_create_for_data(const_cast<uint8_t*>(frame.pixels),
                                                                     CAIRO_FORMAT_ARGB32, frame.width, frame.height,
                                                                     frame.stride);
        // Device pixels: the frame is drawn at its own size on a scaled display.
        cairo_surface_set_device_scale(image, gtk_widget_get_scale_factor(widget),
                                       gtk_widget_get_scale_factor(widget));
        // Scales the frame by shrinkX and shrinkY about the centre of the allocation: a point x
        // goes to width/2 + shrinkX·(x − width/2). With width 800 and shrinkX 0.5, the frame's
        // left edge lands at x 200 and its middle stays at 400.
        cairo_save(cr);
        cairo_translate(cr, width / 2, height / 2);
        cairo_scale(cr, frame.shrinkX, frame.shrinkY);
        cairo_translate(cr, -width / 2, -height / 2);
        cairo_set_source_surface(cr, image, 0, 0);
        // Nearest-neighbour sampling keeps scaled pixels sharp instead of blending neighbours.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
        return TRUE;
    }

    static PointerEvent PointerOf(double x, double y, guint state) {
        PointerEvent event;
        event.x = x;
        event.y = y;
        event.modifiers = FlagsOf(state);
        return event;
    }

    // Counts clicks itself: a press of the same button less than 400 ms after the previous press
    // raises the count, and any other press resets it to 1. With button 1 pressed at times 1000
    // and 1250, the second press gets count 2; a third press at 1700 falls back to 1. A release
    // carries the count of the press before it, and presses also take keyboard focus.
    static gboolean OnButton(GtkWidget* widget, GdkEventButton* button, gpointer self) {
        auto* me = static_cast<GtkOffscreenView*>(self);
        // GTK follows the second press of a double click with a double-press event: the press
        // itself carries the count.
        if (button->type == GDK_2BUTTON_PRESS || button->type == GDK_3BUTTON_PRESS) return TRUE;
        // Buttons other than 1 to 3 are not handled and return FALSE, so GTK passes them on.
        if (button->button < 1 || button->button > 3) return FALSE;
        const bool up = button->type == GDK_BUTTON_RELEASE;
        if (!up) {
            gtk_widget_grab_focus(widget);
            const bool again = button->time - me->m_nLastPressTime < 400 && button->button == me->m_nLastButton;
            me->m_nClickCount = again ? me->m_nClickCount + 1 : 1;
            me->m_nLastPressTime = button->time;
            me->m_nLastButton = button->button;
        }
        PointerEvent event = PointerOf(button->x, button->y, button->state);
        // GDK numbers left, middle and right as 1, 2, 3; the view's records use 0, 1, 2.
        event.button = static_cast<int>(button->button == 2 ? 1 : button->button == 3 ? 2 : 0);
        event.clickCount = me->m_nClickCount;
        me->m_delegate.ViewMouseButton(event, up);
        return TRUE;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* motion, gpointer self) {
        static_cast<GtkOffscreenView*>(self)->m_delegate.ViewMouseMove(PointerOf(motion->x, motion->y, motion->state),
                                                                       false);
        return TRUE;
    }

    // Leaving the area is reported as a move at the crossing point, with the leave flag set.
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* crossing, gpointer self) {
        static_cast<GtkOffscreenView*>(self)->m_delegate.ViewMouseMove(
            PointerOf(crossing->x, crossing->y, crossing->state), true);
        return TRUE;
    }

    // Discrete steps give ±1 and smooth deltas are negated, so up and left come out positive; both
    // are then scaled by kPixelsPerScrollUnit. A smooth delta_y of 0.5 becomes dy −0.5, reported
    // as −20 pixels.
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* scroll, gpointer self) {
        double dx = 0, dy = 0;
        switch (scroll->direction) {
            case GDK_SCROLL_UP: dy = 1; break;
            case GDK_SCROLL_DOWN: dy = -1; break;
            case GDK_SCROLL_LEFT: dx = 1; break;
            case GDK_SCROLL_RIGHT: dx = -1; break;
            case GDK_SCROLL_SMOOTH:
                dx = -scroll->delta_x;
                dy = -scroll->delta_y;
                break;
        }
        static_cast<GtkOffscreenView*>(self)->m_delegate.ViewScroll(
            PointerOf(scroll->x, scroll->y, scroll->state), dx * kPixelsPerScrollUnit, dy * kPixelsPerScrollUnit);
        return TRUE;
    }

    // Characters above 0xFFFF do not fit a char16_t and are sent as 0, as are keyvals that have no
    // character.
    static gboolean OnKey(GtkWidget*, GdkEventKey* key, gpointer self) {
        KeyEvent event;
        event.up = key->type == GDK_KEY_RELEASE;
        event.keyValue = key->keyval;
        const guint32 unicode = gdk_keyval_to_unicode(key->keyval);
        event.character = unicode <= 0xFFFF ? static_cast<char16_t>(unicode) : 0;
        event.modifiers = FlagsOf(key->state) | (IsKeyPad(key->keyval) ? kKeyPadFlag : 0);
        static_cast<GtkOffscreenView*>(self)->m_delegate.ViewKey(event);
        return TRUE;
    }

    // Returns FALSE so GTK's own focus handling for the widget still runs.
    static gboolean OnFocus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
        static_cast<GtkOffscreenView*>(self)->m_delegate.ViewFocus(focus->in);
        return FALSE;
    }

    // Reports a resize only when the allocated size really changes. The −1 starting values make
    // the first allocation always count, and two allocations of 800×600 in a row notify the
    // delegate once.
    static void OnAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
        auto* me = static_cast<GtkOffscreenView*>(self);
        if (allocation->width == me->m_nLastWidth && allocation->height == me->m_nLastHeight) return;
        me->m_nLastWidth = allocation->width;
        me->m_nLastHeight = allocation->height;
        me->m_delegate.ViewResized();
    }

    // A new scale factor changes the device pixels behind an unchanged allocation, which
    // OnAllocate would not see, so it is reported as a resize too.
    static void OnScale(GObject*, GParamSpec*, gpointer self) {
        static_cast<GtkOffscreenView*>(self)->m_delegate.ViewResized();
    }

    OffscreenViewDelegate& m_delegate;
    GtkWidget* m_pArea;
    // Time and button of the last press, which OnButton uses to detect a repeated click; the
    // starting button 0 never matches a real one.
    guint32 m_nLastPressTime = 0;
    guint m_nLastButton = 0;
    // Click count of the latest press, also sent with the release that follows it.
    int m_nClickCount = 1;
    int m_nLastWidth = -1;
    int m_nLastHeight = -1;
};

}  // namespace

std::unique_ptr<OffscreenView> CreateGtkOffscreenView(NativeView parent, const Rect& rect,
                                                      OffscreenViewDelegate& delegate) {
    return std::make_unique<GtkOffscreenView>(parent, rect, delegate);
}

}  // namespace ui
