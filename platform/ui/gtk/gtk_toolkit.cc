/*
 * Implements the toolkit on GTK 3. Each window is a column holding an optional menu bar, a top bar
 * with buttons and a text field, and a content area. It also provides a non-blocking file chooser,
 * menus rebuilt or retitled from a MenuModel, application-wide window actions, monitor geometry,
 * edit commands and tasks posted to the main loop. Each GtkWindowImpl is hung on its GtkWindow
 * under kWindowKey, which lets KeyWindow and SetMainMenu find the program's windows among GTK's
 * top-levels. InstallGtkToolkit initialises GTK once and registers a single GtkToolkit that is
 * never deleted.
 */
#include "platform/ui/gtk/gtk_toolkit.h"

#include <gtk/gtk.h>

#include <thread>

#include "platform/ui/gtk/gtk_edit_target.h"
#include "platform/ui/gtk/gtk_notice_window.h"
#include "platform/ui/gtk/gtk_offscreen_view.h"
#include "platform/ui/toolkit.h"

namespace ui {
namespace {

// Reads the colour as 0xAARRGGBB: 0xFF336699 gives red 0.2, green 0.4, blue 0.6 and alpha 1.
GdkRGBA ColourOf(uint32_t argb) {
    return GdkRGBA{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                   ((argb >> 24) & 0xFF) / 255.0};
}

// A fixed 22-pixel-high button whose clicks go through Click, whether they come from GTK or from
// code. A disabled button, or one with no action, therefore does nothing. The widget is not sunk;
// it belongs to the container it is packed into.
class GtkButtonControl : public Button {
public:
    GtkButtonControl(const std::string& title, int width, std::function<void()> action)
        : m_action(std::move(action)) {
        m_pWidget = gtk_button_new_with_label(title.c_str());
        gtk_widget_set_size_request(m_pWidget, width, 22);
        gtk_widget_set_valign(m_pWidget, GTK_ALIGN_CENTER);
        g_signal_connect(m_pWidget, "clicked", G_CALLBACK(OnClicked), this);
    }
    GtkWidget* Widget() { return m_pWidget; }
    void SetEnabled(bool enabled) override { gtk_widget_set_sensitive(m_pWidget, enabled); }
    bool IsEnabled() const override { return gtk_widget_get_sensitive(m_pWidget); }
    std::string Title() const override { return gtk_button_get_label(GTK_BUTTON(m_pWidget)); }
    void Click() override {
        if (IsEnabled() && m_action) m_action();
    }

private:
    static void OnClicked(GtkButton*, gpointer self) { static_cast<GtkButtonControl*>(self)->Click(); }
    GtkWidget* m_pWidget;
    std::function<void()> m_action;
};

// A text entry that takes the spare width. Pressing Enter goes through Activate, which passes the
// current text to the action only while the field is enabled.
class GtkTextFieldControl : public TextField {
public:
    explicit GtkTextFieldControl(std::function<void(const std::string&)> action) : m_action(std::move(action)) {
        m_pWidget = gtk_entry_new();
        gtk_widget_set_valign(m_pWidget, GTK_ALIGN_CENTER);
        gtk_widget_set_hexpand(m_pWidget, TRUE);
        g_signal_connect(m_pWidget, "activate", G_CALLBACK(OnActivate), this);
    }
    GtkWidget* Widget() { return m_pWidget; }
    void SetText(const std::string& text) override { gtk_entry_set_text(GTK_ENTRY(m_pWidget), text.c_str()); }
    std::string Text() const override { return gtk_entry_get_text(GTK_ENTRY(m_pWidget)); }
    void SetEnabled(bool enabled) override { gtk_widget_set_sensitive(m_pWidget, enabled); }
    bool IsEnabled() const override { return gtk_widget_get_sensitive(m_pWidget); }
    void Activate() override {
        if (IsEnabled() && m_action) m_action(Text());
    }

private:
    static void OnActivate(GtkEntry*, gpointer self) { static_cast<GtkTextFieldControl*>(self)->Activate(); }
    GtkWidget* m_pWidget;
    std::function<void(const std::string&)> m_action;
};

GtkWidget* BuildMenu(const std::vector<MenuItem>& items, bool bar);
bool RetitleMenu(GtkMenuShell* shell, const std::vector<MenuItem>& items);

// A GTK file chooser dialog shown without blocking.
class GtkFileChooserImpl : public FileChooser {
public:
    // Builds the dialog without a parent window. In save mode it confirms overwrites and proposes
    // config.proposedName. Only in open mode do config.patterns and config.images become a single
    // filter, so a file passes if it matches any pattern or is an image format GdkPixbuf can load.
    // A non-empty folder is where the dialog starts.
    explicit GtkFileChooserImpl(const FileChooserConfig& config) {
        bool save = config.save;
        m_pDialog = gtk_file_chooser_dialog_new(save ? "Save" : "Open", nullptr,
                                                save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                GTK_RESPONSE_ACCEPT, nullptr);
        // Own reference, dropped in the destructor after the dialog is destroyed.
        g_object_ref_sink(m_pDialog);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(m_pDialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, config.proposedName.c_str());
        } else if (!config.patterns.empty() || config.images) {
            GtkFileFilter* filter = gtk_file_filter_new();
            for (const std::string& pattern : config.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
            if (config.images) gtk_file_filter_add_pixbuf_formats(filter);
            gtk_file_chooser_set_filter(chooser, filter);
        }
        if (!config.folder.empty()) gtk_file_chooser_set_current_folder(chooser, config.folder.c_str());
        g_signal_connect(m_pDialog, "response", G_CALLBACK(OnResponse), this);
    }
    // Disconnecting first keeps the response handler away from this object while the dialog is
    // destroyed.
    ~GtkFileChooserImpl() override {
        g_signal_handlers_disconnect_by_data(m_pDialog, this);
        gtk_widget_destroy(m_pDialog);
        g_object_unref(m_pDialog);
    }
    // Shows the dialog and returns at once; the result arrives later through the response signal.
    void Begin(Completion completion) override {
        m_completion = std::move(completion);
        gtk_widget_show(m_pDialog);
    }
    // Emits the response signal synchronously, so a pending completion runs with false and an
    // empty path before Cancel returns.
    void Cancel() override { gtk_dialog_response(GTK_DIALOG(m_pDialog), GTK_RESPONSE_CANCEL); }

private:
    // Success requires acceptance and a local file name; when gtk_file_chooser_get_filename gives
    // none, the result is reported as failure. Because m_completion is cleared before the call, a
    // later response finds nothing to run.
    static void OnResponse(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<GtkFileChooserImpl*>(data);
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self->m_pDialog))) {
                path = name;
                g_free(name);
            }
        }
        gtk_widget_hide(self->m_pDialog);
        // The completion may destroy this panel: it runs from a local and nothing follows it.
        Completion completion = std::move(self->m_completion);
        self->m_completion = nullptr;
        if (completion) completion(response == GTK_RESPONSE_ACCEPT && !path.empty(), path);
    }
    GtkWidget* m_pDialog;
    Completion m_completion;
};

class GtkToolkit;

// The GtkWindowImpl behind a GTK window, kept on the window.
constexpr char kWindowKey[] = "ui-window";

// Wraps one GTK top-level window and holds an extra reference, so m_pWindow stays valid until
// OnDestroy or the destructor drops it. Once GTK destroys the window, OnDestroy nulls every widget
// pointer, every method becomes a no-op and IsClosed turns true.
class GtkWindowImpl : public Window {
public:
    GtkWindowImpl(const WindowConfig& config, const MenuModel* menu);
    ~GtkWindowImpl() override;

    // Shows the menu: in place when the bar shown has the same shape, else on a new bar.
    void ShowMenu(const MenuModel& menu);

    void SetDelegate(WindowDelegate* delegate) override { m_pDelegate = delegate; }
    void Show() override {
        if (m_pWindow) gtk_window_present(m_pWindow);
    }
    void Hide() override {
        if (m_pWindow) gtk_widget_hide(GTK_WIDGET(m_pWindow));
    }
    void Focus() override {
        if (m_pWindow) gtk_window_present_with_time(m_pWindow, GDK_CURRENT_TIME);
    }
    void Minimize() override {
        if (m_pWindow) gtk_window_iconify(m_pWindow);
    }
    void Deminimize() override {
        if (m_pWindow) gtk_window_deiconify(m_pWindow);
    }
    void Zoom() override {
        if (m_pWindow) gtk_window_maximize(m_pWindow);
    }
    void Unzoom() override {
        if (m_pWindow) gtk_window_unmaximize(m_pWindow);
    }
    void SetFullscreen(bool fullscreen) override {
        if (!m_pWindow) return;
        if (fullscreen) {
            gtk_window_fullscreen(m_pWindow);
        } else {
            gtk_window_unfullscreen(m_pWindow);
        }
    }
    bool IsVisible() const override { return m_pWindow && gtk_widget_get_visible(GTK_WIDGET(m_pWindow)); }
    // IsMinimized and IsFullscreen read the state cached by OnState, so both are false until the
    // first window-state event.
    bool IsMinimized() const override { return m_state & GDK_WINDOW_STATE_ICONIFIED; }
    bool IsZoomed() const override { return m_pWindow && gtk_window_is_maximized(m_pWindow); }
    bool IsFullscreen() const override { return m_state & GDK_WINDOW_STATE_FULLSCREEN; }
    bool IsFocused() const override { return m_pWindow && gtk_window_is_active(m_pWindow); }
    void SetTitle(const std::string& title) override {
        if (m_pWindow) gtk_window_set_title(m_pWindow, title.c_str());
    }
    std::string Title() const override {
        const char* title = m_pWindow ? gtk_window_get_title(m_pWindow) : nullptr;
        return title ? title : "";
    }
    void SetClosable(bool closable) override {
        if (m_pWindow) gtk_window_set_deletable(m_pWindow, closable);
    }
    bool IsClosable() const override { return m_pWindow && gtk_window_get_deletable(m_pWindow); }
    // A closed window reports the zero Rect.
    Rect Frame() const override {
        Rect frame;
        if (!m_pWindow) return frame;
        gtk_window_get_position(m_pWindow, &frame.x, &frame.y);
        gtk_window_get_size(m_pWindow, &frame.width, &frame.height);
        return frame;
    }
    // Sizes are raised to at least 1, so a width of 0 resizes to 1.
    void SetFrame(const Rect& frame) override {
        if (!m_pWindow) return;
        gtk_window_move(m_pWindow, frame.x, frame.y);
        gtk_window_resize(m_pWindow, std::max(1, frame.width), std::max(1, frame.height));
    }
    // Asks the delegate first and closes only if it agrees; Close skips that question. Either way
    // the destruction runs through OnDestroy.
    void PerformClose() override {
        if (!m_pWindow) return;
        if (m_pDelegate && !m_pDelegate->WindowShouldClose()) return;
        Close();
    }
    void Close() override {
        if (m_pWindow) gtk_widget_destroy(GTK_WIDGET(m_pWindow));
    }
    bool IsClosed() const override { return m_pWindow == nullptr; }
    NativeView ContentView() override { return m_pContent; }
    // Buttons are shown even while the bar is hidden, but they appear only once the bar itself is
    // shown. Each button object is kept in m_buttons for as long as this object lives.
    Button& AddButton(const std::string& title, int width, std::function<void()> action) override {
        auto button = std::make_unique<GtkButtonControl>(title, width, std::move(action));
        gtk_box_pack_start(GTK_BOX(m_pBar), button->Widget(), FALSE, FALSE, 0);
        gtk_widget_show(button->Widget());
        m_buttons.push_back(std::move(button));
        return *m_buttons.back();
    }
    // The field expands to take the bar's spare width.
    TextField& AddTextField(std::function<void(const std::string&)> action) override {
        m_field = std::make_unique<GtkTextFieldControl>(std::move(action));
        gtk_box_pack_start(GTK_BOX(m_pBar), m_field->Widget(), TRUE, TRUE, 0);
        gtk_widget_show(m_field->Widget());
        return *m_field;
    }

private:
    // Returning TRUE stops GTK from destroying the window, which happens only when a delegate is
    // set and refuses. With no delegate, the window always closes.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* me = static_cast<GtkWindowImpl*>(self);
        return me->m_pDelegate && !me->m_pDelegate->WindowShouldClose();
    }
    // The early return makes any call after the first do nothing. Pointers and the delegate are
    // cleared before WindowClosed, so the delegate may delete this object from inside that call.
    static void OnDestroy(GtkWidget*, gpointer self) {
        auto* me = static_cast<GtkWindowImpl*>(self);
        if (!me->m_pWindow) return;
        g_signal_handlers_disconnect_by_data(me->m_pWindow, me);
        g_object_set_data(G_OBJECT(me->m_pWindow), kWindowKey, nullptr);
        g_object_unref(me->m_pWindow);
        me->m_pWindow = nullptr;
        me->m_pContent = nullptr;
        me->m_pColumn = nullptr;
        me->m_pMenuBar = nullptr;
        WindowDelegate* delegate = me->m_pDelegate;
        me->m_pDelegate = nullptr;
        if (delegate) delegate->WindowClosed();
    }
    // Caches the full state for IsMinimized and IsFullscreen, and tells the delegate only when the
    // iconified bit changed. Returning FALSE lets other handlers see the event.
    static gboolean OnState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
        auto* me = static_cast<GtkWindowImpl*>(self);
        me->m_state = event->new_window_state;
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && me->m_pDelegate) {
            me->m_pDelegate->WindowMinimizedChanged(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
        }
        return FALSE;
    }
    // Fires on every change of is-active, so the delegate hears about both gaining and losing
    // focus.
    static void OnActive(GObject*, GParamSpec*, gpointer self) {
        auto* me = static_cast<GtkWindowImpl*>(self);
        if (me->m_pDelegate && me->m_pWindow) me->m_pDelegate->WindowFocusChanged(gtk_window_is_active(me->m_pWindow));
    }

    GtkWindow* m_pWindow = nullptr;
    GtkWidget* m_pColumn = nullptr;
    GtkWidget* m_pMenuBar = nullptr;
    bool m_bBorderless = false;  // no main menu either
    GtkWidget* m_pBar = nullptr;
    GtkWidget* m_pContent = nullptr;
    WindowDelegate* m_pDelegate = nullptr;
    // Last GdkWindowState from a window-state event, 0 until one arrives.
    guint m_state = 0;
    std::vector<std::unique_ptr<GtkButtonControl>> m_buttons;
    std::unique_ptr<GtkTextFieldControl> m_field;
};

// Builds the chain window, vertical column, top bar, content event box; ShowMenu inserts any menu
// bar above the top bar. The extra reference and the kWindowKey data let the toolkit map the GTK
// window back to this object. Signals are connected last, once every field they touch exists.
GtkWindowImpl::GtkWindowImpl(const WindowConfig& config, const MenuModel* menu) {
    m_pWindow = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref(m_pWindow);
    g_object_set_data(G_OBJECT(m_pWindow), kWindowKey, this);
    gtk_window_set_title(m_pWindow, config.title.c_str());
    gtk_window_set_deletable(m_pWindow, config.closable);
    gtk_window_set_resizable(m_pWindow, config.resizable);
    gtk_window_set_decorated(m_pWindow, !config.borderless);
    m_bBorderless = config.borderless;
    // The content size becomes the window's default size, at least 1×1, and the window is moved to
    // the content origin.
    gtk_window_set_default_size(m_pWindow, std::max(1, config.content.width), std::max(1, config.content.height));
    gtk_window_move(m_pWindow, config.content.x, config.content.y);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_pColumn = column;
    gtk_container_add(GTK_CONTAINER(m_pWindow), column);
    m_pBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_size_request(m_pBar, -1, kTopBarHeight);
    gtk_widget_set_margin_start(m_pBar, 8);
    gtk_widget_set_margin_end(m_pBar, 8);
    gtk_box_pack_start(GTK_BOX(column), m_pBar, FALSE, FALSE, 0);
    // With no-show-all set, show_all calls on the column or window skip the bar, so a window built
    // without a top bar keeps it hidden.
    gtk_widget_set_no_show_all(m_pBar, !config.withTopBar);
    // The browser's view fills this container and follows its size.
    m_pContent = gtk_event_box_new();
    // The background is set through a deprecated override call, so the deprecation warning is
    // silenced around it.
    GdkRGBA colour = ColourOf(config.background);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(m_pContent, GTK_STATE_FLAG_NORMAL, &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_box_pack_start(GTK_BOX(column), m_pContent, TRUE, TRUE, 0);
    gtk_widget_show_all(column);
    if (!config.withTopBar) gtk_widget_hide(m_pBar);
    if (menu) ShowMenu(*menu);

    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_pWindow, "destroy", G_CALLBACK(OnDestroy), this);
    g_signal_connect(m_pWindow, "window-state-event", G_CALLBACK(OnState), this);
    g_signal_connect(m_pWindow, "notify::is-active", G_CALLBACK(OnActive), this);
}

// If GTK already destroyed the window, OnDestroy has released everything and nothing is left to
// do. Otherwise the handlers are cut first, so this destruction neither runs OnDestroy nor sends
// WindowClosed. The key is also cleared, so no lookup finds this object.
GtkWindowImpl::~GtkWindowImpl() {
    if (!m_pWindow) return;
    m_pDelegate = nullptr;
    g_signal_handlers_disconnect_by_data(m_pWindow, this);
    g_object_set_data(G_OBJECT(m_pWindow), kWindowKey, nullptr);
    gtk_widget_destroy(GTK_WIDGET(m_pWindow));
    g_object_unref(m_pWindow);
}

// Does nothing for a closed or borderless window. If the bar already has the model's shape, it is
// retitled in place and any open menus survive. Otherwise the old bar is destroyed, and a new one
// is built and moved to index 0 of the column, above the top bar. An empty model leaves no bar at
// all.
void GtkWindowImpl::ShowMenu(const MenuModel& menu) {
    if (!m_pColumn || m_bBorderless) return;
    if (m_pMenuBar && RetitleMenu(GTK_MENU_SHELL(m_pMenuBar), menu.Items())) return;
    if (m_pMenuBar) gtk_widget_destroy(m_pMenuBar);
    m_pMenuBar = nullptr;
    if (menu.Items().empty()) return;
    m_pMenuBar = BuildMenu(menu.Items(), true);
    gtk_box_pack_start(GTK_BOX(m_pColumn), m_pMenuBar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(m_pColumn), m_pMenuBar, 0);
    gtk_widget_show_all(m_pMenuBar);
}

// What a GTK menu item runs, kept on the item: its own copy, so that the model may change while
// the item lives.
constexpr char kItemActionKey[] = "ui-item-action";

// Copy of a MenuItem's action and tag; the action is called with the tag, so one action can serve
// many items.
struct ItemAction {
    std::function<void(int)> action;
    int tag = 0;
};

// Reads the action at activation time, so Retitle can swap it by storing new data without
// reconnecting the signal.
void OnMenuItem(GtkMenuItem* entry, gpointer) {
    auto* item = static_cast<const ItemAction*>(g_object_get_data(G_OBJECT(entry), kItemActionKey));
    if (item && item->action) item->action(item->tag);
}

// Storing under the same key frees any earlier ItemAction through the destroy callback, as does
// destroying the item, so each item owns at most one.
void SetItemAction(GtkWidget* entry, const MenuItem& item) {
    g_object_set_data_full(G_OBJECT(entry), kItemActionKey, new ItemAction{item.action, item.tag},
                           [](gpointer data) { delete static_cast<ItemAction*>(data); });
}

// Empty titles become separators. Items with a submenu open a recursively built pop-up menu and
// get no action. The remaining items run their action on activate. Every item, separators
// included, follows item.enabled.
GtkWidget* BuildMenu(const std::vector<MenuItem>& items, bool bar) {
    GtkWidget* menu = bar ? gtk_menu_bar_new() : gtk_menu_new();
    for (const MenuItem& item : items) {
        GtkWidget* entry = item.title.empty() ? gtk_separator_menu_item_new()
                                              : gtk_menu_item_new_with_label(item.title.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        if (!item.submenu.empty()) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), BuildMenu(item.submenu, false));
        } else if (!item.title.empty()) {
            SetItemAction(entry, item);
            g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItem), nullptr);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    return menu;
}

// Whether the shell's items match the model's in number, separators and sub-menus.
bool SameShape(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
    // The child count must match first. The loop then stops at the first item that differs in
    // being a separator, in having a submenu, or recursively in its submenu's shape. Changing only
    // titles, enabled flags or actions keeps the shape.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    bool same = g_list_length(children) == items.size();
    size_t index = 0;
    for (GList* child = children; same && child; child = child->next, ++index) {
        const MenuItem& item = items[index];
        GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child->data));
        same = GTK_IS_SEPARATOR_MENU_ITEM(child->data) == item.title.empty() &&
               (submenu != nullptr) == !item.submenu.empty() &&
               (!submenu || SameShape(GTK_MENU_SHELL(submenu), item.submenu));
    }
    g_list_free(children);
    return same;
}

// Relies on SameShape having passed, since items are indexed by child position without a bounds
// check. A label is set only when it differs from the current one; separators keep none.
void Retitle(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    size_t index = 0;
    for (GList* child = children; child; child = child->next, ++index) {
        const MenuItem& item = items[index];
        GtkMenuItem* entry = GTK_MENU_ITEM(child->data);
        if (!item.title.empty() && g_strcmp0(gtk_menu_item_get_label(entry), item.title.c_str()) != 0)
            gtk_menu_item_set_label(entry, item.title.c_str());
        gtk_widget_set_sensitive(GTK_WIDGET(entry), item.enabled);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(entry)) {
            Retitle(GTK_MENU_SHELL(submenu), item.submenu);
        } else if (!item.title.empty()) {
            SetItemAction(GTK_WIDGET(entry), item);
        }
    }
    g_list_free(children);
}

// The shell's items take the titles, states and actions of the model's, in place; false (nothing
// changed) when the two differ in shape.
bool RetitleMenu(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
    if (!SameShape(shell, items)) return false;
    Retitle(shell, items);
    return true;
}

// The application's own top-level windows that are shown (minimised ones count), not menus and
// other pop-ups.
std::vector<GtkWindow*> ShownWindows() {
    std::vector<GtkWindow*> shown;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        // Menus and other pop-ups are GTK_WINDOW_POPUP windows and drop out here; an iconified
        // window still counts as visible.
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)))
            shown.push_back(window);
    }
    g_list_free(windows);
    return shown;
}

class GtkApplicationImpl : public Application {
public:
    void SetTerminateHandler(std::function<bool()> handler) override { m_handler = std::move(handler); }
    // A handler that returns false vetoes the request, and with no handler the program quits.
    // gtk_main_quit is only called inside gtk_main, where it makes the innermost gtk_main return.
    void RequestTerminate() override {
        if (!m_handler || m_handler()) {
            if (gtk_main_level() > 0) gtk_main_quit();
        }
    }
    // Presents the first visible top-level window unless one of the program's windows is active.
    void Activate() override {
        GList* windows = gtk_window_list_toplevels();
        GtkWindow* first = nullptr;
        bool active = false;
        for (GList* it = windows; it; it = it->next) {
            GtkWindow* window = GTK_WINDOW(it->data);
            active = active || gtk_window_is_active(window);
            if (!first && gtk_widget_get_visible(GTK_WIDGET(window))) first = window;
        }
        g_list_free(windows);
        if (!active && first) gtk_window_present(first);
    }
    // Iconifies rather than hides, so the windows stay in ShownWindows and ShowAll can bring them
    // back.
    void HideAll() override {
        for (GtkWindow* window : ShownWindows()) gtk_window_iconify(window);
    }
    void ShowAll() override {
        for (GtkWindow* window : ShownWindows()) {
            gtk_window_deiconify(window);
            gtk_window_present(window);
        }
    }
    // True while any GTK top-level is active, dialogs included.
    bool IsActive() const override {
        GList* windows = gtk_window_list_toplevels();
        bool active = false;
        for (GList* it = windows; it; it = it->next) active = active || gtk_window_is_active(GTK_WINDOW(it->data));
        g_list_free(windows);
        return active;
    }

private:
    std::function<bool()> m_handler;
};

Rect RectOf(const GdkRectangle& area) { return Rect{area.x, area.y, area.width, area.height}; }

// A null monitor gives a default Screen. frame is the full monitor geometry, and workArea is the
// part GDK reports as its work area.
Screen ScreenOfMonitor(GdkMonitor* monitor) {
    Screen screen;
    if (!monitor) return screen;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    screen.frame = RectOf(area);
    gdk_monitor_get_workarea(monitor, &area);
    screen.workArea = RectOf(area);
    return screen;
}

// Idle callback for PostToUi: runs the task once and removes the source, after which GLib calls
// FreeTask on the same pointer to delete it.
gboolean RunTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void FreeTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// An editing command: what a text field runs for it (none: the key press), and its shortcut.
struct EditShortcut {
    EditCommand command;
    void (*field)(GtkEditable*);
    guint keyval;
    GdkModifierType modifiers;
};

void SelectAllText(GtkEditable* editable) { gtk_editable_select_region(editable, 0, -1); }

constexpr GdkModifierType kControl = GDK_CONTROL_MASK;
constexpr GdkModifierType kControlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

// Undo and Redo have no text-field function, so in a text field they fall through to a synthesised
// key press. Paste as plain text runs the ordinary paste, and Delete's shortcut has no modifiers.
constexpr EditShortcut kEditShortcuts[] = {
    {EditCommand::kUndo, nullptr, GDK_KEY_z, kControl},
    {EditCommand::kRedo, nullptr, GDK_KEY_z, kControlShift},
    {EditCommand::kCut, gtk_editable_cut_clipboard, GDK_KEY_x, kControl},
    {EditCommand::kCopy, gtk_editable_copy_clipboard, GDK_KEY_c, kControl},
    {EditCommand::kPaste, gtk_editable_paste_clipboard, GDK_KEY_v, kControl},
    {EditCommand::kPasteAsPlainText, gtk_editable_paste_clipboard, GDK_KEY_v, kControlShift},
    {EditCommand::kDelete, gtk_editable_delete_selection, GDK_KEY_Delete, GdkModifierType(0)},
    {EditCommand::kSelectAll, SelectAllText, GDK_KEY_a, kControl},
};

// A control with an edit handler (a browser's view) and text fields run the command themselves;
// any other control gets the shortcut's key press and release, as from the keyboard.
void RunEditCommand(GtkWindow* window, EditCommand command) {
    // Finds the table row for the command; a command without a row does nothing.
    const EditShortcut* shortcut = nullptr;
    for (const EditShortcut& entry : kEditShortcuts) {
        if (entry.command == command) shortcut = &entry;
    }
    if (!shortcut) return;
    // Tries the focus widget and then each of its ancestors, so an edit handler on a container
    // also serves the widgets inside it.
    GtkWidget* focus = gtk_window_get_focus(window);
    for (GtkWidget* widget = focus; widget; widget = gtk_widget_get_parent(widget)) {
        if (EditHandler handler = GetEditHandler(widget)) {
            handler(widget, command);
            return;
        }
    }
    if (focus && GTK_IS_EDITABLE(focus) && shortcut->field) {
        shortcut->field(GTK_EDITABLE(focus));
        return;
    }
    // The key events go to the window's own GdkWindow, so an unrealised window gets nothing.
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window));
    if (!target) return;
    GdkDisplay* display = gdk_window_get_display(target);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    // The hardware keycode is the first keymap entry for the keyval, or 0 when no key produces it.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), shortcut->keyval, &keys, &count)) {
        if (count > 0) keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
    }
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    // Each event holds its own reference to the window, which gdk_event_free releases. Each is
    // dispatched at once through gtk_main_do_event, so the press is handled before the release is
    // built.
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = shortcut->modifiers;
        event->key.keyval = shortcut->keyval;
        event->key.hardware_keycode = keycode;
        if (keyboard) gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Records the constructing thread as the UI thread. Once SetMainMenu has run, it holds the main
// menu model, so windows created later start with that menu.
class GtkToolkit : public Toolkit {
public:
    GtkToolkit() : m_uiThread(std::this_thread::get_id()) {}

    Application& App() override { return m_app; }
    std::unique_ptr<Window> CreateWindow(const WindowConfig& config) override {
        return std::make_unique<GtkWindowImpl>(config, m_bMenuSet ? &m_menu : nullptr);
    }
    std::unique_ptr<FileChooser> CreateFileChooser(const FileChooserConfig& config) override {
        return std::make_unique<GtkFileChooserImpl>(config);
    }
    std::unique_ptr<NoticeWindow> CreateNoticeWindow(const NoticeWindowConfig& config) override {
        return MakeGtkNoticeWindow(config);
    }
    // Falls back to monitor 0 when no primary monitor is set, and to an empty Screen when there is
    // no display.
    Screen PrimaryScreen() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return Screen{};
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        return ScreenOfMonitor(monitor);
    }
    // Picks the monitor under the window's centre: a frame of {100, 100, 800, 600} is looked up at
    // (500, 400). With no monitor there, the primary screen is used.
    Screen ScreenOf(const Window& window) override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return Screen{};
        Rect frame = window.Frame();
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_point(display, frame.x + frame.width / 2, frame.y + frame.height / 2);
        return monitor ? ScreenOfMonitor(monitor) : PrimaryScreen();
    }
    // Runs a modal dialog with no parent through gtk_dialog_run, so the call blocks in a nested
    // main loop until the dialog is answered or closed.
    void ShowAlert(const std::string& title, const std::string& message) override {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                                   "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    // Returns the first active top-level that carries a GtkWindowImpl; if the only active window
    // is another GTK window, such as a file chooser, the result is null.
    Window* KeyWindow() override {
        Window* key = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item && !key; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            if (!gtk_window_is_active(window)) continue;
            key = static_cast<Window*>(g_object_get_data(G_OBJECT(window), kWindowKey));
        }
        g_list_free(toplevels);
        return key;
    }
    // Windows created after this call receive the stored copy, and existing ones are updated
    // through ShowMenu.
    void SetMainMenu(const MenuModel& menu) override {
        m_menu = menu;
        m_bMenuSet = true;
        // A new bar destroys the old one's pop-up menus, which are top-levels too: hold them all.
        GList* toplevels = gtk_window_list_toplevels();
        // Each listed window gets a reference before any menu changes, and g_list_free_full drops
        // them all at the end. A pop-up destroyed by ShowMenu therefore remains a valid object
        // while the loop reaches it.
        g_list_foreach(toplevels, [](gpointer window, gpointer) { g_object_ref(window); }, nullptr);
        for (GList* item = toplevels; item; item = item->next) {
            if (auto* window = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(item->data), kWindowKey)))
                window->ShowMenu(m_menu);
        }
        g_list_free_full(toplevels, g_object_unref);
    }
    // Targets the active GTK top-level of any kind, so a focused dialog also receives the command.
    void PerformEdit(EditCommand command) override {
        GtkWindow* key = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item && !key; item = item->next) {
            if (gtk_window_is_active(GTK_WINDOW(item->data))) key = GTK_WINDOW(item->data);
        }
        g_list_free(toplevels);
        if (key) RunEditCommand(key, command);
    }
    std::unique_ptr<OffscreenView> CreateOffscreenView(NativeView parent, const Rect& rect,
                                                       OffscreenViewDelegate& delegate) override {
        return CreateGtkOffscreenView(parent, rect, delegate);
    }
    // The temporary reference keeps the view alive while it is out of any container, since removal
    // may drop the old parent's reference. Null views and parents that are not containers are
    // refused.
    void ReparentView(NativeView view, NativeView parent, int width, int height) override {
        if (!view || !parent || !GTK_IS_CONTAINER(parent)) return;
        g_object_ref(view);
        if (GtkWidget* old = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(old), view);
        gtk_widget_set_size_request(view, width, height);
        gtk_container_add(GTK_CONTAINER(parent), view);
        g_object_unref(view);
    }
    // Hands a heap copy of the task to the default main context. RunTask runs it on the thread
    // iterating that loop, and FreeTask then deletes it.
    void PostToUi(std::function<void()> task) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new std::function<void()>(std::move(task)), FreeTask);
    }
    // True only on the thread that constructed the toolkit.
    bool IsUiThread() const override { return std::this_thread::get_id() == m_uiThread; }
    NotificationCenter& Notifications() override { return m_notifications; }

private:
    std::thread::id m_uiThread;
    NotificationCenter m_notifications{*this};
    GtkApplicationImpl m_app;
    MenuModel m_menu;
    bool m_bMenuSet = false;
};

}  // namespace

// After one success, later calls return true at once. A failed gtk_init_check registers nothing
// and leaves a later call free to try again.
bool InstallGtkToolkit() {
    static GtkToolkit* toolkit = nullptr;
    if (toolkit) return true;
    if (!gtk_init_check(nullptr, nullptr)) return false;
    toolkit = new GtkToolkit();  // lives as long as the process, like GTK itself
    Register(toolkit);
    return true;
}

}  // namespace ui
