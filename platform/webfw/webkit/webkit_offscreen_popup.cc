// An off-screen view's open <select> list, drawn here under the element and driven by the
// layer's input, and the page's cursor as WebKit sets it on the view's window.
#include <algorithm>

#include "platform/webfw/webkit/webkit_offscreen.h"

namespace webfw {
namespace {

// Each list row is this many pixels high: the list is rows × 20 tall, and PopupItemAt divides by
// it. Five items make a list 100 pixels tall.
constexpr int kRowHeight = 20;
// A list is never narrower than this. A 50-pixel-wide select opens an 80-pixel-wide list.
constexpr int kMinListWidth = 80;
constexpr double kFontSize = 13.0;
// Left margin of each label. Items inside a group get twice this margin, so they are indented
// under their group label.
constexpr double kTextInset = 6.0;

// One cursor name WebKit uses, paired with the cursor type reported to the layer for it.
struct CursorName {
    const char* name;
    cef_cursor_type_t type;
};

// The names WebKit gives the cursors it sets; others are reported as custom, without a name.
constexpr CursorName kCursorNames[] = {
    {"default", CT_POINTER}, {"pointer", CT_HAND}, {"text", CT_IBEAM}, {"crosshair", CT_CROSS},
    {"wait", CT_WAIT},       {"progress", CT_WAIT}, {"help", CT_HELP},
};

// True only for an index inside the list whose item is enabled and is not a group label. Hover,
// clicks and keys all use it, so a label or a disabled item can never be chosen; -1 gives false.
bool Selectable(WebKitOptionMenu* menu, int index) {
    if (index < 0 || index >= static_cast<int>(webkit_option_menu_get_n_items(menu))) return false;
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, static_cast<guint>(index));
    return webkit_option_menu_item_is_enabled(item) && !webkit_option_menu_item_is_group_label(item);
}

// Takes the native key code as the GDK keyval when there is one. Otherwise it converts the typed
// character, so a key event with no native code still matches Escape, Return or the arrows.
guint KeyvalOf(const CefKeyEvent& key) {
    return key.native_key_code ? static_cast<guint>(key.native_key_code)
                               : gdk_unicode_to_keyval(static_cast<guint32>(key.character));
}

}  // namespace

// Keeps a reference to WebKit's list, listens for its "close", and places the list right under the
// element. An element at (10,40) of size 50×20 with 3 items gives the rectangle (10,60,80,60).
// Returning TRUE keeps WebKit from showing its own menu.
gboolean OffscreenSurface::OnShowOptionMenu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*,
                                            GdkRectangle* rectangle, gpointer self) {
    auto* me = static_cast<OffscreenSurface*>(self);
    // An open list is closed before the new one is taken.
    if (me->m_pMenu) me->ClosePopup();
    me->m_pMenu = WEBKIT_OPTION_MENU(g_object_ref(menu));
    g_signal_connect(menu, "close", G_CALLBACK(OnOptionMenuClosed), me);
    const int rows = static_cast<int>(webkit_option_menu_get_n_items(menu));
    // With no items the list is still one row tall, so the rectangle is not empty and RepaintPopup
    // still draws it.
    me->m_menuRect = CefRect(rectangle->x, rectangle->y + rectangle->height, std::max(rectangle->width, kMinListWidth),
                             std::max(rows, 1) * kRowHeight);
    me->m_nMenuHover = -1;
    // The hover starts on the selected item; if several items are selected, the last one wins.
    for (int i = 0; i < rows; ++i) {
        if (webkit_option_menu_item_is_selected(webkit_option_menu_get_item(menu, static_cast<guint>(i)))) {
            me->m_nMenuHover = i;
        }
    }
    // The layer is told the list is shown, then its place, before the first frame is painted.
    me->m_events.PopupShow(true);
    me->m_events.PopupSize(me->m_menuRect);
    me->RepaintPopup();
    return TRUE;
}

// Disconnects this surface's handlers from the menu whatever it is. Only for the current list does
// it drop the reference, empty the rectangle (so PopupItemAt answers -1 everywhere) and tell the
// layer to hide the list.
void OffscreenSurface::OnOptionMenuClosed(WebKitOptionMenu* menu, gpointer self) {
    auto* me = static_cast<OffscreenSurface*>(self);
    g_signal_handlers_disconnect_by_data(menu, me);
    if (me->m_pMenu != menu) return;
    g_object_unref(me->m_pMenu);
    me->m_pMenu = nullptr;
    me->m_menuRect = CefRect();
    me->m_events.PopupShow(false);
}

void OffscreenSurface::ClosePopup() {
    // WebKit answers with "close", which lets the list go.
    if (m_pMenu) webkit_option_menu_close(m_pMenu);
}

// Draws the whole list into a new ARGB32 surface of the rectangle's size and hands its pixels on
// as one dirty rectangle. The surface is destroyed as soon as PaintPopup returns. Does nothing
// while no list is open or the rectangle is empty.
void OffscreenSurface::RepaintPopup() {
    if (!m_pMenu || m_menuRect.IsEmpty()) return;
    const int width = m_menuRect.width, height = m_menuRect.height;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontSize);
    const int rows = static_cast<int>(webkit_option_menu_get_n_items(m_pMenu));
    for (int i = 0; i < rows; ++i) {
        WebKitOptionMenuItem* item = webkit_option_menu_get_item(m_pMenu, static_cast<guint>(i));
        // The hovered row gets a blue fill and white text. Disabled items are grey (0.55), all
        // others black.
        const bool hover = i == m_nMenuHover;
        if (hover) {
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
            cairo_rectangle(cr, 0, i * kRowHeight, width, kRowHeight);
            cairo_fill(cr);
        }
        const bool enabled = webkit_option_menu_item_is_enabled(item);
        const double shade = hover ? 1.0 : (enabled ? 0.0 : 0.55);
        cairo_set_source_rgb(cr, shade, shade, shade);
        const double inset = webkit_option_menu_item_is_group_child(item) ? 2 * kTextInset : kTextInset;
        // Baseline of row i: i×20 + 20 − (20 − 13)/2 − 2, that is i×20 + 14.5. Row 0 draws at y
        // 14.5.
        cairo_move_to(cr, inset, i * kRowHeight + kRowHeight - (kRowHeight - kFontSize) / 2 - 2);
        const char* label = webkit_option_menu_item_get_label(item);
        cairo_show_text(cr, label ? label : "");
    }
    // One-pixel grey border. The 0.5 offset puts the stroke on whole pixels.
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    cairo_destroy(cr);
    // Pending drawing is finished before the raw pixel data is read.
    cairo_surface_flush(surface);
    m_events.PaintPopup({CefRect(0, 0, width, height)}, cairo_image_surface_get_data(surface), width, height);
    cairo_surface_destroy(surface);
}

// Takes a point in view coordinates and returns -1 outside the rectangle, else the row (y − r.y) /
// 20. With the rectangle at y 60, y 85 gives row 1. Since the height is max(rows,1) × 20, the row
// is below max(rows,1).
int OffscreenSurface::PopupItemAt(int x, int y) const {
    const CefRect& r = m_menuRect;
    if (x < r.x || x >= r.x + r.width || y < r.y || y >= r.y + r.height) return -1;
    return (y - r.y) / kRowHeight;
}

// Returns true for every button event, so none reaches the page while the list is open. Outside
// the list a press closes it and a release is ignored. Inside, only a release on a selectable item
// chooses it and closes the list.
bool OffscreenSurface::PopupButton(const CefMouseEvent& event, bool up) {
    const int index = PopupItemAt(event.x, event.y);
    if (index < 0) {
        // A press outside closes the list, as a click elsewhere on the screen would.
        if (!up) ClosePopup();
        return true;
    }
    if (up && Selectable(m_pMenu, index)) {
        webkit_option_menu_activate_item(m_pMenu, static_cast<guint>(index));
        ClosePopup();
    }
    return true;
}

// Outside the list the motion is left to the page (false). Inside, the hover moves only onto
// selectable items, and the list is repainted only when the hover changes.
bool OffscreenSurface::PopupMotion(const CefMouseEvent& event) {
    const int index = PopupItemAt(event.x, event.y);
    if (index < 0) return false;
    if (index != m_nMenuHover && Selectable(m_pMenu, index)) {
        m_nMenuHover = index;
        RepaintPopup();
    }
    return true;
}

// Takes every key and ignores key-ups. Escape closes the list. Return or keypad Enter chooses the
// hovered item if it is selectable, then closes either way. Up and Down go to the next selectable
// item and stop at the ends: from row 2, with row 3 a group label, Down lands on 4. From -1, Up
// does nothing.
bool OffscreenSurface::PopupKey(const CefKeyEvent& key) {
    if (key.type == KEYEVENT_KEYUP) return true;
    const guint keyval = KeyvalOf(key);
    const int rows = static_cast<int>(webkit_option_menu_get_n_items(m_pMenu));
    if (keyval == GDK_KEY_Escape) {
        ClosePopup();
    } else if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
        if (Selectable(m_pMenu, m_nMenuHover)) webkit_option_menu_activate_item(m_pMenu, static_cast<guint>(m_nMenuHover));
        ClosePopup();
    } else if (keyval == GDK_KEY_Down || keyval == GDK_KEY_Up) {
        const int step = keyval == GDK_KEY_Down ? 1 : -1;
        for (int i = m_nMenuHover + step; i >= 0 && i < rows; i += step) {
            if (!Selectable(m_pMenu, i)) continue;
            m_nMenuHover = i;
            RepaintPopup();
            break;
        }
    }
    return true;
}

// Reports a change only when the window's cursor object differs from the last one seen. No cursor
// is reported as "default" (pointer). Otherwise the cursor is matched against the named ones, and
// no match is reported as custom without a name.
void OffscreenSurface::OnCursorSet(GObject* window, GParamSpec*, gpointer self) {
    auto* me = static_cast<OffscreenSurface*>(self);
    GdkCursor* cursor = gdk_window_get_cursor(GDK_WINDOW(window));
    if (cursor == me->m_pCursor) return;
    me->m_pCursor = cursor;
    if (!cursor) {
        me->m_events.CursorChange(kCursorNames[0].name, kCursorNames[0].type);
        return;
    }
    // GDK keeps one cursor per name and display: the same object means the same name.
    GdkDisplay* display = gdk_window_get_display(GDK_WINDOW(window));
    for (const CursorName& entry : kCursorNames) {
        // Each lookup returns a reference, which is released at once; only the pointer is
        // compared.
        GdkCursor* named = gdk_cursor_new_from_name(display, entry.name);
        const bool same = named == cursor;
        if (named) g_object_unref(named);
        if (same) {
            me->m_events.CursorChange(entry.name, entry.type);
            return;
        }
    }
    me->m_events.CursorChange(nullptr, CT_CUSTOM);
}

}  // namespace webfw
