/*
 * Ties a view's WebKit signals to the layer's events: console calls relayed from an injected
 * script, script dialogs, context menus, location requests, drag refusal, full-screen changes, and
 * popups the page asks for. A page-made popup waits in a PendingPopup until "ready-to-show". The
 * opener's events are then asked to place it through a PlacingViewMaker; a close or crash before
 * that destroys it. Dialog and location answers go through reply objects that can outlive the
 * signal, sharing state with the handler that made them. PlaceNewView sets up and places a view
 * the layer made, and DetailsOf turns a TLS certificate and its error flags into text.
 */
#include "platform/webfw/webkit/webkit_page_signals.h"

#include "platform/webfw/webkit/webkit_offscreen.h"
#include "platform/webfw/webkit/webkit_tables.h"
#include "platform/webfw/webkit/webkit_view.h"

namespace webfw {
namespace {

// Null becomes an empty string.
std::string Text(const char* text) { return text ? text : ""; }

// For strings the caller owns: copies, then frees them; null gives an empty string.
std::string TakeText(char* text) {
    std::string result = Text(text);
    g_free(text);
    return result;
}

// The console relay: its handler name, the longest text passed on, and the script that wraps the
// console functions (level, text, source address and line of the caller).
constexpr char kConsoleHandler[] = "webfwConsole";
// Each relayed text is cut to 16 KiB.
constexpr size_t kMaxConsoleText = 16 * 1024;
constexpr char kConsoleScript[] = R"JS((function () {
    var relay = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webfwConsole;
    if (!relay) return;
    var levels = {debug: 1, log: 2, info: 2, warn: 3, error: 4};
    Object.keys(levels).forEach(function (name) {
        var original = console[name];
        console[name] = function () {
            var text = Array.prototype.map.call(arguments, String).join(' ');
            var caller = (new Error().stack || '').split('\n')[1] || '';
            var where = /@(.*):(\d+):\d+$/.exec(caller);
            try {
                relay.postMessage([levels[name], text, where ? where[1] : location.href, where ? Number(where[2]) : 0]);
            } catch (e) {}
            return original.apply(console, arguments);
        };
    });
})();)JS";

// Truncates to kMaxConsoleText bytes: 20000 bytes become 16384.
std::string Cut(std::string text) {
    if (text.size() > kMaxConsoleText) text.resize(kMaxConsoleText);
    return text;
}

// The array element at the index as a string, empty when missing, and cut to the limit.
std::string ElementText(JSCValue* array, guint index) {
    JSCValue* element = jsc_value_object_get_property_at_index(array, index);
    std::string text = element ? TakeText(jsc_value_to_string(element)) : std::string();
    if (element) g_object_unref(element);
    return Cut(text);
}

// Messages that are not arrays are ignored. The level is element 0 and the line element 3. A level
// outside LOGSEVERITY_DEFAULT..LOGSEVERITY_ERROR is reported as default, and texts 1 and 2 become
// the message and the source.
void OnConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    if (!value || !jsc_value_is_array(value)) return;
    JSCValue* levelValue = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* lineValue = jsc_value_object_get_property_at_index(value, 3);
    int level = levelValue ? jsc_value_to_int32(levelValue) : 0;
    int line = lineValue ? jsc_value_to_int32(lineValue) : 0;
    if (levelValue) g_object_unref(levelValue);
    if (lineValue) g_object_unref(lineValue);
    const bool known = level >= LOGSEVERITY_DEFAULT && level <= LOGSEVERITY_ERROR;
    static_cast<WebKitView*>(self)->Events().OnConsoleMessage(
        known ? static_cast<cef_log_severity_t>(level) : LOGSEVERITY_DEFAULT, ElementText(value, 1),
        ElementText(value, 2), line);
}

// Takes ownership of the time and releases it. Null gives an empty string.
std::string IsoTime(GDateTime* time) {
    if (!time) return std::string();
    std::string text = TakeText(g_date_time_format_iso8601(time));
    g_date_time_unref(time);
    return text;
}

struct FlagName {
    GTlsCertificateFlags flag;
    const char* name;
};

constexpr FlagName kCertificateFlagNames[] = {
    {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown-ca"},     {G_TLS_CERTIFICATE_BAD_IDENTITY, "bad-identity"},
    {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not-activated"}, {G_TLS_CERTIFICATE_EXPIRED, "expired"},
    {G_TLS_CERTIFICATE_REVOKED, "revoked"},           {G_TLS_CERTIFICATE_INSECURE, "insecure"},
    {G_TLS_CERTIFICATE_GENERIC_ERROR, "generic-error"},
};

// The engine's dialog and what became of it. An answer given during the signal only sets the
// result; a dialog left open when the signal returns is held and closed at its answer.
struct DialogState {
    // Not owned while held is false. Release closes it and drops its reference only once
    // OnScriptDialog has taken one.
    WebKitScriptDialog* dialog = nullptr;
    bool inSignal = true;
    // Cleared by the reply's destructor, so OnScriptDialog does not hold a dialog whose reply is
    // already gone.
    bool replyAlive = true;
    bool answered = false;
    // True while this code holds a reference and must close the dialog.
    bool held = false;
};

// Confirm dialogs, including the leave-page one, get the confirmed flag. A prompt gets the typed
// text only on success. Alerts take no result.
void SetResult(WebKitScriptDialog* dialog, bool success, const std::string& userInput) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, success);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (success) webkit_script_dialog_prompt_set_text(dialog, userInput.c_str());
            break;
        default:
            break;
    }
}

// Acts only while held, and clears held first, so the dialog is closed and its reference dropped
// once at most.
void Release(DialogState& state) {
    if (!state.held) return;
    state.held = false;
    webkit_script_dialog_close(state.dialog);
    webkit_script_dialog_unref(state.dialog);
}

// Answered once; dropped unanswered, the dialog is cancelled.
class DialogReply : public ScriptDialogReply {
public:
    explicit DialogReply(std::shared_ptr<DialogState> state) : m_state(std::move(state)) {}
    // If the reply dies during the signal, held is still false and nothing is closed. If it dies
    // later while holding the dialog, the dialog is closed with no result set.
    ~DialogReply() override {
        m_state->replyAlive = false;
        Release(*m_state);
    }

    // A second answer is ignored. An answer during the signal finds held false, so only the result
    // is set and OnScriptDialog takes no reference.
    void Answer(bool success, const std::string& userInput) override {
        if (m_state->answered) return;
        m_state->answered = true;
        SetResult(m_state->dialog, success, userInput);
        Release(*m_state);
    }

private:
    std::shared_ptr<DialogState> m_state;
};

// Turns developer extras and hardware acceleration off, sets clipboard access from the caller and
// lets scripts open windows. The user agent is set only when one is given.
void ConfigureNewView(WebKitWebView* view, bool clipboard, const std::string& userAgent) {
    WebKitSettings* viewSettings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(viewSettings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(viewSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_access_clipboard(viewSettings, clipboard);
    webkit_settings_set_javascript_can_open_windows_automatically(viewSettings, TRUE);
    if (!userAgent.empty()) webkit_settings_set_user_agent(viewSettings, userAgent.c_str());
}

// A windowed view needs a container parent, or it is refused. A windowless one can get a clear
// background and is put into an off-screen window of the given size. A GtkFixed parent takes the
// size and the position; any other container lays the view out itself. The view is shown unless
// hidden.
bool PutNewView(WebKitWebView* view, const CefWindowInfo& windowInfo) {
    GtkWidget* parent = windowInfo.parent_window;
    if (!windowInfo.windowless_rendering_enabled && (!parent || !GTK_IS_CONTAINER(parent))) return false;
    if (windowInfo.windowless_rendering_enabled) {
        if (windowInfo.transparent_painting_enabled) {
            const GdkRGBA clear = {0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        MakeOffscreenWindow(view, windowInfo.width, windowInfo.height);
        return true;
    }
    if (GTK_IS_FIXED(parent)) {
        gtk_widget_set_size_request(GTK_WIDGET(view), windowInfo.width, windowInfo.height);
        gtk_fixed_put(GTK_FIXED(parent), GTK_WIDGET(view), windowInfo.x, windowInfo.y);
    } else {
        gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(view));
    }
    if (!windowInfo.hidden) gtk_widget_show(GTK_WIDGET(view));
    return true;
}

// Places a popup's view, made at the page's request, in the container the layer chose.
class PlacingViewMaker : public PopupViewMaker {
public:
    explicit PlacingViewMaker(WebKitWebView* view) : m_pView(view) {}
    // Only the first call places the view; later calls return null. The clipboard setting is
    // applied before placing, and a refused placement leaves placed false.
    std::unique_ptr<BrowserView> MakeView(ViewEvents& events, const CefWindowInfo& windowInfo,
                                          const CefBrowserSettings& settings) override {
        if (placed) return nullptr;
        webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(m_pView),
                                                            settings.javascript_access_clipboard);
        if (!PutNewView(m_pView, windowInfo)) return nullptr;
        placed = true;
        return std::make_unique<WebKitView>(events, m_pView);
    }
    // Read by FinishPending to decide whether the view survives.
    bool placed = false;

private:
    WebKitWebView* m_pView;
};

// A popup's view from the page's request until WebKit has its window properties ("ready-to-show"),
// when the layer is asked for it; closed or crashed before then, it is dropped.
struct PendingPopup {
    // Both references are released in FinishPending.
    WebKitWebView* opener = nullptr;  // a reference
    WebKitWebView* view = nullptr;    // a reference
    std::string url;
    std::string frameName;
};

// Null properties give default features.
CefPopupFeatures FeaturesOf(WebKitWindowProperties* properties) {
    CefPopupFeatures features;
    if (!properties) return features;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    // WebKit leaves what the page did not ask for at 0.
    features.x = geometry.x, features.xSet = geometry.x != 0;
    features.y = geometry.y, features.ySet = geometry.y != 0;
    features.width = geometry.width, features.widthSet = geometry.width > 0;
    features.height = geometry.height, features.heightSet = geometry.height > 0;
    features.menuBarVisible = webkit_window_properties_get_menubar_visible(properties);
    features.statusBarVisible = webkit_window_properties_get_statusbar_visible(properties);
    features.toolBarVisible = webkit_window_properties_get_toolbar_visible(properties);
    features.scrollbarsVisible = webkit_window_properties_get_scrollbars_visible(properties);
    return features;
}

// Disconnects the ready, close and crash handlers first, so whichever fires first finishes the
// popup alone. If nothing placed the view (not asked, opener no longer a WebKitView, or refused),
// it is destroyed. Both references are then dropped and the record freed.
void FinishPending(PendingPopup* pending, bool ask) {
    g_signal_handlers_disconnect_by_data(pending->view, pending);
    bool placed = false;
    if (ask) {
        PlacingViewMaker maker(pending->view);
        if (WebKitView* owner = WebKitView::From(pending->opener)) {
            owner->Events().OnCreatePopup(pending->url, pending->frameName,
                                          FeaturesOf(webkit_web_view_get_window_properties(pending->view)), maker);
        }
        placed = maker.placed;
    }
    if (!placed) gtk_widget_destroy(GTK_WIDGET(pending->view));
    g_object_unref(pending->view);
    g_object_unref(pending->opener);
    delete pending;
}

void OnPopupReady(WebKitWebView*, gpointer pending) { FinishPending(static_cast<PendingPopup*>(pending), true); }

void OnPopupClosed(WebKitWebView*, gpointer pending) { FinishPending(static_cast<PendingPopup*>(pending), false); }

void OnPopupCrashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer pending) {
    FinishPending(static_cast<PendingPopup*>(pending), false);
}

// WebKit ends a full-screen change the window did not make itself about two seconds later, and
// then uses the view even when it was destroyed in between: the view object is kept that long.
constexpr guint kFullscreenSettleSeconds = 5;

gboolean ReleaseSettledView(gpointer view) {
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

// Each change adds its own reference and timer, so two quick changes keep the view until the later
// timer runs.
void HoldThroughFullscreenChange(WebKitWebView* view) {
    g_timeout_add_seconds(kFullscreenSettleSeconds, ReleaseSettledView, g_object_ref(view));
}

gboolean OnEnterFullscreen(WebKitWebView* view, gpointer self) {
    // The reference is taken before the layer hears of the change, so the view object survives
    // even if the layer destroys it in its handler.
    HoldThroughFullscreenChange(view);
    static_cast<WebKitView*>(self)->Events().OnFullscreenChange(true);
    return TRUE;  // the window's owner decides how the window shows it
}

gboolean OnLeaveFullscreen(WebKitWebView* view, gpointer self) {
    HoldThroughFullscreenChange(view);
    static_cast<WebKitView*>(self)->Events().OnFullscreenChange(false);
    return TRUE;
}

// Only alert, confirm and prompt go to the layer. The return value tells WebKit whether the layer
// took the dialog. A dialog taken whose reply is still alive and unanswered after the call is
// referenced and held until its answer, or until the reply is dropped.
gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
    ScriptDialog info;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            info.type = JSDIALOGTYPE_ALERT;
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            info.type = JSDIALOGTYPE_CONFIRM;
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            info.type = JSDIALOGTYPE_PROMPT;
            info.defaultPrompt = Text(webkit_script_dialog_prompt_get_default_text(dialog));
            break;
        default:
            return FALSE;  // the leave-page question stays the engine's
    }
    info.originUrl = Text(webkit_web_view_get_uri(view));
    info.message = Text(webkit_script_dialog_get_message(dialog));
    // The state is shared by this handler and the reply, whichever is released last.
    auto state = std::make_shared<DialogState>();
    state->dialog = dialog;
    bool taken = static_cast<WebKitView*>(self)->Events().OnScriptDialog(info, std::make_unique<DialogReply>(state));
    state->inSignal = false;
    if (taken && state->replyAlive && !state->answered) {
        webkit_script_dialog_ref(dialog);
        state->held = true;
    }
    return taken;
}

// The point comes from the event when it has coordinates, else (0,0). An image address is
// preferred over a media address. If the layer takes the menu, TRUE keeps WebKit's menu from
// showing. Otherwise the asked-for separators are appended and WebKit shows its menu.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                       gpointer self) {
    ContextMenuInfo info;
    gdouble x = 0, y = 0;
    if (event && gdk_event_get_coords(event, &x, &y)) {
        info.x = static_cast<int>(x);
        info.y = static_cast<int>(y);
    }
    if (hit) {
        info.typeFlags = tables::MenuTypeFlagsOf(webkit_hit_test_result_get_context(hit));
        info.linkUrl = Text(webkit_hit_test_result_get_link_uri(hit));
        const char* source = webkit_hit_test_result_get_image_uri(hit);
        info.sourceUrl = Text(source ? source : webkit_hit_test_result_get_media_uri(hit));
        info.editable = webkit_hit_test_result_context_is_editable(hit);
    }
    info.itemCount = static_cast<int>(webkit_context_menu_get_n_items(menu));
    if (static_cast<WebKitView*>(self)->Events().OnContextMenu(info)) return TRUE;
    for (int i = 0; i < info.separatorsToAdd; ++i) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    }
    return FALSE;
}

// The engine's location request, answered once; refused unless allowed.
class LocationReply : public PermissionReply {
public:
    // Holds its own reference to the request until answered.
    explicit LocationReply(WebKitPermissionRequest* request)
        : m_pRequest(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))) {}
    // A reply dropped without an answer refuses the request.
    ~LocationReply() override { Answer(false); }
    // Answers once: the cleared pointer makes any later call do nothing.
    void Answer(bool allow) override {
        if (!m_pRequest) return;
        if (allow) {
            webkit_permission_request_allow(m_pRequest);
        } else {
            webkit_permission_request_deny(m_pRequest);
        }
        g_object_unref(m_pRequest);
        m_pRequest = nullptr;
    }

private:
    WebKitPermissionRequest* m_pRequest;
};

// Location requests are handed to the layer with a reply that holds them, and TRUE tells WebKit
// the request is taken.
gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
    // Other requests keep WebKit's answer, which refuses them.
    if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;
    static_cast<WebKitView*>(self)->Events().OnGeolocationRequest(Text(webkit_web_view_get_uri(view)),
                                                                  std::make_unique<LocationReply>(request));
    return TRUE;
}

// The client decides once per drag; a refused drag shows no drop and drops nothing.
constexpr char kDragVerdictKey[] = "webfw-drag-refused";

// The verdict is stored on the drag context as 1 (allowed) or 2 (refused), because a zero pointer
// means no verdict yet. So OnDragEnter is asked once per drag, at its first motion or drop.
// text/uri-list and _NETSCAPE_URL mark a link, any other text/ type marks a fragment: text/plain
// with text/uri-list sets both.
bool DragRefused(GdkDragContext* context, gpointer self) {
    gpointer verdict = g_object_get_data(G_OBJECT(context), kDragVerdictKey);
    if (verdict) return GPOINTER_TO_INT(verdict) == 2;
    DragInfo info;
    info.operations = tables::DragOperationsOf(gdk_drag_context_get_actions(context));
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
        char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
        std::string target = Text(name);
        g_free(name);
        if (target == "text/uri-list" || target == "_NETSCAPE_URL") info.link = true;
        if (target.rfind("text/", 0) == 0 && target != "text/uri-list") info.fragment = true;
    }
    bool refused = static_cast<WebKitView*>(self)->Events().OnDragEnter(info);
    g_object_set_data(G_OBJECT(context), kDragVerdictKey, GINT_TO_POINTER(refused ? 2 : 1));
    return refused;
}

// A refused drag reports no action, so no drop is shown, and TRUE keeps WebKit from handling the
// motion. An allowed drag goes to WebKit (FALSE).
gboolean OnDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    if (!DragRefused(context, self)) return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

// A refused drop ends as failed, with nothing deleted, and WebKit never sees it.
gboolean OnDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    if (!DragRefused(context, self)) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

// Builds the popup's view as related to the opener and sinks its floating reference, so the
// PendingPopup owns one. The widget goes back to WebKit, and the record lives until
// "ready-to-show", "close" or "web-process-terminated".
GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto* pending = new PendingPopup;
    pending->url = Text(request ? webkit_uri_request_get_uri(request) : nullptr);
    pending->frameName = Text(webkit_navigation_action_get_frame_name(action));
    pending->opener = WEBKIT_WEB_VIEW(g_object_ref(view));
    pending->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
    g_object_ref_sink(pending->view);
    // Settings changed once the page runs can bring its web process down: set them now.
    WebKitSettings* openerSettings = webkit_web_view_get_settings(view);
    ConfigureNewView(pending->view, webkit_settings_get_javascript_can_access_clipboard(openerSettings),
                     Text(webkit_settings_get_user_agent(openerSettings)));
    g_signal_connect(pending->view, "ready-to-show", G_CALLBACK(OnPopupReady), pending);
    g_signal_connect(pending->view, "close", G_CALLBACK(OnPopupClosed), pending);
    g_signal_connect(pending->view, "web-process-terminated", G_CALLBACK(OnPopupCrashed), pending);
    return GTK_WIDGET(pending->view);
}

}  // namespace

// Checks the same condition as PutNewView before touching settings, so an unusable window info
// leaves the view unconfigured.
bool PlaceNewView(WebKitWebView* view, const CefWindowInfo& windowInfo, const CefBrowserSettings& settings,
                  const std::string& userAgent) {
    const bool usable = windowInfo.windowless_rendering_enabled ||
                        (windowInfo.parent_window && GTK_IS_CONTAINER(windowInfo.parent_window));
    if (!usable) return false;
    ConfigureNewView(view, settings.javascript_access_clipboard, userAgent);
    return PutNewView(view, windowInfo);
}

// The message handler is connected before its name is registered. The script is injected into
// every frame at document start, so the console is wrapped before page scripts run. The owner is
// the data of each handler.
void ConnectPageSignals(WebKitView& owner, WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, (std::string("script-message-received::") + kConsoleHandler).c_str(),
                     G_CALLBACK(OnConsoleMessage), &owner);
    webkit_user_content_manager_register_script_message_handler(content, kConsoleHandler);
    WebKitUserScript* script = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), &owner);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), &owner);
    g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), &owner);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), &owner);
    g_signal_connect(view, "create", G_CALLBACK(OnCreate), &owner);
    g_signal_connect(view, "permission-request", G_CALLBACK(OnPermissionRequest), &owner);
    g_signal_connect(view, "drag-motion", G_CALLBACK(OnDragMotion), &owner);
    g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), &owner);
}

// Disconnects only the content manager's handlers that carry this owner; the handlers on the view
// itself are not touched here.
void DisconnectPageSignals(WebKitView& owner, WebKitWebView* view) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), &owner);
}

// Error names are joined with ", " in table order: UNKNOWN_CA with EXPIRED gives "unknown-ca,
// expired". With no certificate, only the error text is filled. Otherwise it adds subject, issuer,
// ISO 8601 validity times, the PEM text and a byte copy of the DER.
CertificateDetails DetailsOf(GTlsCertificate* certificate, GTlsCertificateFlags errors) {
    CertificateDetails details;
    for (const FlagName& entry : kCertificateFlagNames) {
        if (!(errors & entry.flag)) continue;
        if (!details.errorText.empty()) details.errorText += ", ";
        details.errorText += entry.name;
    }
    if (!certificate) return details;
    details.subject = TakeText(g_tls_certificate_get_subject_name(certificate));
    details.issuer = TakeText(g_tls_certificate_get_issuer_name(certificate));
    details.validStart = IsoTime(g_tls_certificate_get_not_valid_before(certificate));
    details.validExpiry = IsoTime(g_tls_certificate_get_not_valid_after(certificate));
    char* pem = nullptr;
    g_object_get(certificate, "certificate-pem", &pem, nullptr);
    details.pem = TakeText(pem);
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    if (der) {
        details.der.assign(reinterpret_cast<const char*>(der->data), der->len);
        g_byte_array_unref(der);
    }
    return details;
}

}  // namespace webfw
