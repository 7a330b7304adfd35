/*
 * Builds a notice as a small GTK utility window: a round picture on the left, and two text lines
 * and rows of controls on the right, one row per control group. Each control's widget carries its
 * id as object data. Clicks come through one static callback to the handler the owner sets. The
 * picture is kept as a pixbuf scaled to the picture size and drawn, clipped to a circle, on each
 * redraw. The window starts hidden and appears only through Raise, and closing it from the title
 * bar only hides it.
 */
#include "platform/ui/gtk/gtk_notice_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

namespace ui {
namespace {

// Side, in pixels, of the square picture area; every loaded image is scaled to it.
constexpr int kPictureSize = 56;

// One row of controls per group: its buttons, then a menu button for its menu items.
struct Row {
    GtkWidget* box = nullptr;
    GtkWidget* menuButton = nullptr;
    GtkWidget* menu = nullptr;
};

class GtkNoticeWindow : public NoticeWindow {
public:
    explicit GtkNoticeWindow(const NoticeWindowConfig& config) {
        m_pWindow = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // Takes this object's own reference to the toplevel, so the pointer stays valid past
        // gtk_widget_destroy until the destructor's unref.
        g_object_ref_sink(m_pWindow);
        gtk_window_set_title(m_pWindow, config.title.c_str());
        gtk_window_set_resizable(m_pWindow, FALSE);
        gtk_window_set_skip_taskbar_hint(m_pWindow, TRUE);
        gtk_window_set_type_hint(m_pWindow, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_default_size(m_pWindow, config.frame.width, config.frame.height);
        gtk_window_move(m_pWindow, config.frame.x, config.frame.y);
        // Closing from the title bar hides: the page decides when the notice goes.
        g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

        GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_container_set_border_width(GTK_CONTAINER(outer), 6);
        m_pPicture = gtk_drawing_area_new();
        gtk_widget_set_size_request(m_pPicture, kPictureSize, kPictureSize);
        gtk_widget_set_valign(m_pPicture, GTK_ALIGN_START);
        g_signal_connect(m_pPicture, "draw", G_CALLBACK(OnDrawPicture), this);
        gtk_box_pack_start(GTK_BOX(outer), m_pPicture, FALSE, FALSE, 0);

        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        for (GtkWidget*& line : m_pLines) {
            line = gtk_label_new("");
            gtk_label_set_xalign(GTK_LABEL(line), 0);
            gtk_label_set_ellipsize(GTK_LABEL(line), PANGO_ELLIPSIZE_END);
            gtk_box_pack_start(GTK_BOX(column), line, FALSE, FALSE, 0);
        }
        PangoAttrList* bold = pango_attr_list_new();
        pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        // Makes the first line bold. The label keeps its own reference to the list, so ours is
        // dropped right away.
        gtk_label_set_attributes(GTK_LABEL(m_pLines[0]), bold);
        pango_attr_list_unref(bold);

        for (const NoticeControl& control : config.controls) {
            // A row is created the first time its group appears, so groups run top to bottom in
            // the order of their first control.
            Row& row = RowOf(control.group, column);
            GtkWidget* widget;
            if (control.menuItem) {
                if (!row.menu) {
                    row.menu = gtk_menu_new();
                    row.menuButton = gtk_menu_button_new();
                    // Packed at the row's end, so the menu button sits right of the row's buttons
                    // whatever order items and buttons arrive in.
                    gtk_menu_button_set_popup(GTK_MENU_BUTTON(row.menuButton), row.menu);
                    gtk_box_pack_end(GTK_BOX(row.box), row.menuButton, FALSE, FALSE, 0);
                }
                widget = gtk_menu_item_new_with_label(control.title.c_str());
                gtk_menu_shell_append(GTK_MENU_SHELL(row.menu), widget);
                g_signal_connect(widget, "activate", G_CALLBACK(OnActivated), this);
            } else {
                widget = gtk_button_new_with_label(control.title.c_str());
                if (!control.icon.empty()) {
                    gtk_button_set_image(GTK_BUTTON(widget),
                                         gtk_image_new_from_icon_name(control.icon.c_str(), GTK_ICON_SIZE_BUTTON));
                    gtk_button_set_image_position(GTK_BUTTON(widget), GTK_POS_LEFT);
                    gtk_button_set_always_show_image(GTK_BUTTON(widget), TRUE);
                }
                gtk_box_pack_start(GTK_BOX(row.box), widget, FALSE, FALSE, 0);
                g_signal_connect(widget, "clicked", G_CALLBACK(OnActivated), this);
            }
            // The id travels in the widget's data pointer; OnActivated reads it back.
            g_object_set_data(G_OBJECT(widget), "notice-control", GINT_TO_POINTER(control.id));
            // A repeated id keeps only the later widget here; the earlier one stays in its row,
            // but no setter can reach it.
            m_controls[control.id] = widget;
        }
        gtk_box_pack_start(GTK_BOX(outer), column, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(m_pWindow), outer);
        // Only the contents are shown; the window itself stays hidden until Raise.
        gtk_widget_show_all(outer);
    }
    ~GtkNoticeWindow() override {
        if (m_pPixbuf) g_object_unref(m_pPixbuf);
        // Destroying takes the window out of GTK's toplevels; the unref then drops the reference
        // taken in the constructor.
        gtk_widget_destroy(GTK_WIDGET(m_pWindow));
        g_object_unref(m_pWindow);
    }

    void SetActionHandler(std::function<void(int id)> handler) override { m_handler = std::move(handler); }
    void SetTitle(const std::string& title) override { gtk_window_set_title(m_pWindow, title.c_str()); }
    std::string Title() const override {
        const char* title = gtk_window_get_title(m_pWindow);
        // GTK returns null for a window that has no title.
        return title ? title : "";
    }
    void SetControlTitle(int id, const std::string& title) override {
        GtkWidget* widget = Control(id);
        if (!widget) return;
        if (GTK_IS_MENU_ITEM(widget)) {
            gtk_menu_item_set_label(GTK_MENU_ITEM(widget), title.c_str());
        } else {
            gtk_button_set_label(GTK_BUTTON(widget), title.c_str());
        }
    }
    void SetControlEnabled(int id, bool enabled) override {
        if (GtkWidget* widget = Control(id)) gtk_widget_set_sensitive(widget, enabled);
    }
    void SetControlVisible(int id, bool visible) override {
        if (GtkWidget* widget = Control(id)) gtk_widget_set_visible(widget, visible);
    }
    void SetGroupVisible(int group, bool visible) override {
        auto it = m_rows.find(group);
        // A group that has no row is ignored.
        if (it != m_rows.end()) gtk_widget_set_visible(it->second.box, visible);
    }
    void SetLine(int line, const std::string& text) override {
        // line & 1 picks the label: 0 and 2 go to the bold first line, and 1 and 3 go to the
        // second.
        gtk_label_set_text(GTK_LABEL(m_pLines[line & 1]), text.c_str());
    }
    void SetPicture(const std::string& bytes) override {
        // The old picture and the default flag are dropped first. Empty or undecodable bytes then
        // leave the circle blank rather than showing the default figure.
        SetPixbuf(nullptr);
        m_bDefaultPicture = false;
        if (bytes.empty()) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader keeps this pixbuf; the scaled copy is a new reference that SetPixbuf
            // takes over. The copy is stretched to 56 by 56, so a 200 by 100 image loses its
            // aspect ratio.
            if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader)) {
                SetPixbuf(gdk_pixbuf_scale_simple(image, kPictureSize, kPictureSize, GDK_INTERP_BILINEAR));
            }
        } else {
            // A failed write still leaves the loader to be closed before it is released.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    void SetDefaultPicture() override {
        SetPixbuf(nullptr);
        m_bDefaultPicture = true;
    }
    Rect Frame() const override {
        Rect frame;
        gtk_window_get_position(m_pWindow, &frame.x, &frame.y);
        gtk_window_get_size(m_pWindow, &frame.width, &frame.height);
        return frame;
    }
    void SetFrame(const Rect& frame) override {
        gtk_window_move(m_pWindow, frame.x, frame.y);
        // Both the size request and the size are set. Values below 1 become 1, so a zero-size
        // frame gives a 1 by 1 window.
        gtk_widget_set_size_request(GTK_WIDGET(m_pWindow), std::max(1, frame.width), std::max(1, frame.height));
        gtk_window_resize(m_pWindow, std::max(1, frame.width), std::max(1, frame.height));
    }
    void Raise() override { gtk_window_present(m_pWindow); }
    void Hide() override { gtk_widget_hide(GTK_WIDGET(m_pWindow)); }
    bool IsVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(m_pWindow)); }
    void SetKeepAbove(bool above) override { gtk_window_set_keep_above(m_pWindow, above); }

private:
    Row& RowOf(int group, GtkWidget* column) {
        Row& row = m_rows[group];
        if (!row.box) {
            row.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            gtk_box_pack_start(GTK_BOX(column), row.box, FALSE, FALSE, 0);
        }
        return row;
    }
    GtkWidget* Control(int id) {
        auto it = m_controls.find(id);
        return it == m_controls.end() ? nullptr : it->second;
    }
    void SetPixbuf(GdkPixbuf* pixbuf) {
        if (m_pPixbuf) g_object_unref(m_pPixbuf);
        // Takes ownership of pixbuf, which may be null, and schedules a redraw of the picture.
        m_pPixbuf = pixbuf;
        gtk_widget_queue_draw(m_pPicture);
    }
    static void OnActivated(GtkWidget* widget, gpointer data) {
        auto* self = static_cast<GtkNoticeWindow*>(data);
        int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "notice-control"));
        // A control made insensitive by SetControlEnabled reports nothing.
        if (self->m_handler && gtk_widget_get_sensitive(widget)) self->m_handler(id);
    }
    // The picture in a circle; the default picture is a plain figure on grey.
    static gboolean OnDrawPicture(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* self = static_cast<GtkNoticeWindow*>(data);
        const double radius = kPictureSize / 2.0;
        // A circle of radius 28 centred in the 56-pixel square; everything drawn after this is
        // clipped to it.
        cairo_arc(cr, radius, radius, radius, 0, 2 * G_PI);
        cairo_clip(cr);
        if (self->m_pPixbuf) {
            gdk_cairo_set_source_pixbuf(cr, self->m_pPixbuf, 0, 0);
            cairo_paint(cr);
        } else if (self->m_bDefaultPicture) {
            cairo_set_source_rgb(cr, 0.62, 0.66, 0.70);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0.92, 0.93, 0.95);
            // Head: a circle centred 22.4 pixels down, with a radius of about 10.6.
            cairo_arc(cr, radius, radius * 0.8, radius * 0.38, 0, 2 * G_PI);
            cairo_fill(cr);
            // Body: a circle of radius 22.4 centred at 58.8, below the square, so only its upper
            // cap shows inside the clip.
            cairo_arc(cr, radius, kPictureSize * 1.05, radius * 0.8, 0, 2 * G_PI);
            cairo_fill(cr);
        }
        // FALSE lets GTK go on to any other draw handlers.
        return FALSE;
    }

    GtkWindow* m_pWindow = nullptr;
    GtkWidget* m_pPicture = nullptr;
    GtkWidget* m_pLines[2] = {nullptr, nullptr};
    GdkPixbuf* m_pPixbuf = nullptr;
    // A new notice shows the default figure until SetPicture changes it.
    bool m_bDefaultPicture = true;
    std::map<int, Row> m_rows;
    std::map<int, GtkWidget*> m_controls;
    std::function<void(int id)> m_handler;
};

}  // namespace

// The only way to create the window, whose class sits in an unnamed namespace; the caller owns it
// through the NoticeWindow interface.
std::unique_ptr<NoticeWindow> MakeGtkNoticeWindow(const NoticeWindowConfig& config) {
    return std::make_unique<GtkNoticeWindow>(config);
}

}  // namespace ui
