/*
 * Wraps one WebKitWebView for the framework. It holds a reference to the view, turns the
 * framework's browser commands into WebKit calls, and turns the view's GObject signals into calls
 * on the layer's ViewEvents. Messages from the web process arrive alone or in batches. Replies to
 * batched messages gather in a shared AnswerBatch and go back as one batch. A lone message's reply
 * goes through WebKit's own reply, after any gathered answers. Once the widget is destroyed,
 * whether by this class or by GTK, m_bDestroyed is set and the answer batch is detached, and the
 * commands that check the flag do nothing.
 */
#include "platform/webfw/webkit/webkit_view.h"

#include "platform/webfw/impl/message_transport.h"
#include "platform/webfw/webkit/message_codec.h"
#include "platform/webfw/webkit/webkit_download.h"
#include "platform/webfw/webkit/webkit_editing.h"
#include "platform/webfw/webkit/webkit_page_signals.h"
#include "platform/webfw/webkit/webkit_tables.h"

namespace webfw {
namespace {

// The key under which the constructor stores the wrapper on the GObject and From reads it back.
constexpr char kViewKey[] = "webfw-view";

// Null C strings become empty, since a std::string cannot be built from null.
std::string Text(const char* text) { return text ? text : ""; }

// An answer batch is sent once it holds this much, even in the middle of a renderer batch.
constexpr size_t kMaxAnswerBytes = 256 * 1024;

}  // namespace

// Answers to the messages of renderer batches: those given while their batch is being handed on
// go back together when it has been; a later one goes back alone. Each carries the token of the
// web process that asked, which drops answers meant for another process. UI thread only.
class AnswerBatch {
public:
    explicit AnswerBatch(WebKitWebView* view) : m_pView(view) {}
    // Detaching removes any armed idle source, so OnSendDue cannot run on a freed batch.
    ~AnswerBatch() { Detach(); }
    AnswerBatch(const AnswerBatch&) = delete;
    AnswerBatch& operator=(const AnswerBatch&) = delete;

    // The view is going away: later answers are dropped.
    void Detach() {
        // The idle source is removed first, so nothing fires after detach. Gathered records are
        // thrown away unsent.
        StopWaiting();
        m_records = codec::BatchWriter();
        m_pView = nullptr;
    }

    void Add(uint64_t token, const CefProcessMessage& answer) {
        if (!m_pView) return;
        // A batch carries a single token, so an answer for a different web process first flushes
        // what was gathered under the old token.
        if (m_records.Count() > 0 && token != m_nToken) Send();
        m_nToken = token;
        m_records.Add(answer.GetName().ToString(), codec::EncodeListBytes(*answer.GetArgumentList()));
        // With no Hold alive, the answer came outside a renderer batch and goes at once. A batch
        // reaching kMaxAnswerBytes is flushed early. Otherwise a single high-priority idle source
        // is armed, and later answers reuse it.
        if (m_nHolding == 0 || m_records.Bytes() >= kMaxAnswerBytes) {
            Send();
        } else if (m_nSource == 0) {
            // Should a handler run a loop of its own (a modal dialog), the answers go from there.
            m_nSource = g_idle_add_full(G_PRIORITY_HIGH, OnSendDue, this, nullptr);
        }
    }

    // Sends what was gathered.
    void Send() {
        // This send takes what the idle source was waiting for, so the source is cancelled.
        StopWaiting();
        // Nothing goes out after Detach or when no answer has been gathered.
        if (!m_pView || m_records.Count() == 0) return;
        // The records are closed with the token of the process they answer, which the page side
        // uses to drop answers meant for another process.
        WebKitUserMessage* batch = webkit_user_message_new(codec::kBatchName, m_records.Finish(m_nToken));
        webkit_web_view_send_message_to_page(m_pView, batch, nullptr, nullptr, nullptr);
    }

    // Answers are held from construction to destruction, then sent.
    class Hold {
    public:
        // Holds nest through a counter, and only the last Hold to end sends. The shared_ptr keeps
        // the batch alive for as long as the Hold lives.
        explicit Hold(std::shared_ptr<AnswerBatch> batch) : m_batch(std::move(batch)) { ++m_batch->m_nHolding; }
        ~Hold() {
            if (--m_batch->m_nHolding == 0) m_batch->Send();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<AnswerBatch> m_batch;
    };

private:
    // m_nSource is zeroed before Send, so StopWaiting does not remove the source that is running
    // now. Returning G_SOURCE_REMOVE then ends it.
    static gboolean OnSendDue(gpointer self) {
        auto* me = static_cast<AnswerBatch*>(self);
        me->m_nSource = 0;
        me->Send();
        return G_SOURCE_REMOVE;
    }

    void StopWaiting() {
        if (m_nSource) g_source_remove(m_nSource);
        m_nSource = 0;
    }

    // Null after Detach. Add and Send check it before doing anything.
    WebKitWebView* m_pView;
    // The id of the armed idle send, or 0 when none is armed.
    guint m_nSource = 0;
    codec::BatchWriter m_records;
    // The token of the process whose answers are being gathered.
    uint64_t m_nToken = 0;
    // The number of live Holds. While it is above 0, answers wait instead of going out one by one.
    int m_nHolding = 0;
};

namespace {

// The answer to a renderer message that waits for a reply. Dropped unanswered, WebKit tells the
// sender that nobody answered. Answers gathered before it go first.
class UserMessageReply : public ReplyChannel {
public:
    // Takes its own reference on the message so it can reply after the signal handler has
    // returned. The reference is released in the destructor.
    UserMessageReply(WebKitUserMessage* message, std::shared_ptr<AnswerBatch> batch)
        : m_pMessage(WEBKIT_USER_MESSAGE(g_object_ref(message))), m_batch(std::move(batch)) {}
    ~UserMessageReply() override { g_object_unref(m_pMessage); }

    void Send(CefRefPtr<CefProcessMessage> reply) override {
        m_batch->Send();
        WebKitUserMessage* answer = webkit_user_message_new(reply->GetName().ToString().c_str(),
                                                            codec::EncodeList(*reply->GetArgumentList()));
        // The arguments are encoded with EncodeList as a whole message, unlike batched answers,
        // which go into a batch record through EncodeListBytes.
        webkit_user_message_send_reply(m_pMessage, answer);
    }

private:
    WebKitUserMessage* m_pMessage;
    std::shared_ptr<AnswerBatch> m_batch;
};

// The answer channel of a message that came in a batch.
class BatchedReply : public ReplyChannel {
public:
    // Keeps the batch's token so the answer is filed under the process that asked, even when it is
    // given after the batch has been handed on.
    BatchedReply(std::shared_ptr<AnswerBatch> batch, uint64_t token) : m_batch(std::move(batch)), m_nToken(token) {}
    void Send(CefRefPtr<CefProcessMessage> reply) override { m_batch->Add(m_nToken, *reply); }

private:
    std::shared_ptr<AnswerBatch> m_batch;
    const uint64_t m_nToken;
};

}  // namespace

// The reference taken here is released in the destructor. The AnswerBatch shares the same view
// pointer until it is detached.
WebKitView::WebKitView(ViewEvents& events, WebKitWebView* view)
    : m_events(events),
      m_pView(WEBKIT_WEB_VIEW(g_object_ref(view))),
      m_answers(std::make_shared<AnswerBatch>(m_pView)) {
    // Lets From find this wrapper from the bare view.
    g_object_set_data(G_OBJECT(m_pView), kViewKey, this);
    // Every handler gets this as user data, which lets the destructor disconnect them all in one
    // call.
    g_signal_connect(m_pView, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(m_pView, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(m_pView, "load-failed-with-tls-errors", G_CALLBACK(OnTlsError), this);
    g_signal_connect(m_pView, "notify::uri", G_CALLBACK(OnUriChanged), this);
    g_signal_connect(m_pView, "notify::title", G_CALLBACK(OnTitleChanged), this);
    g_signal_connect(m_pView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(m_pView, "user-message-received", G_CALLBACK(OnUserMessage), this);
    g_signal_connect(m_pView, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    g_signal_connect(m_pView, "close", G_CALLBACK(OnClose), this);
    g_signal_connect(m_pView, "destroy", G_CALLBACK(OnDestroy), this);
    ConnectPageSignals(*this, m_pView);
    EnableEditingCommands(m_pView);
    // An offscreen surface is made only when the layer supplies an offscreen target and the view's
    // toplevel is a GtkOffscreenWindow.
    if (events.Offscreen() && GTK_IS_OFFSCREEN_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(m_pView)))) {
        m_offscreen = std::make_unique<OffscreenSurface>(*events.Offscreen(), m_pView);
    }
}

WebKitView::~WebKitView() {
    // Detaching first means no idle send fires and no answer goes out while the view is torn down.
    // The batch itself may outlive the wrapper through Holds and reply channels.
    m_answers->Detach();
    DisconnectPageSignals(*this, m_pView);
    // The handlers are disconnected before the widget is destroyed below, so its destroy signal
    // does not reach OnDestroy and OnViewDestroyed is not reported from here.
    g_signal_handlers_disconnect_by_data(m_pView, this);
    g_object_set_data(G_OBJECT(m_pView), kViewKey, nullptr);
    // The widget is destroyed only if GTK has not done so already. The final unref then drops this
    // wrapper's reference.
    if (!m_bDestroyed) gtk_widget_destroy(GTK_WIDGET(m_pView));
    g_object_unref(m_pView);
}

WebKitView* WebKitView::From(WebKitWebView* view) {
    // Null for a null view, for a view that never had a wrapper, and after the destructor has
    // cleared the key.
    return view ? static_cast<WebKitView*>(g_object_get_data(G_OBJECT(view), kViewKey)) : nullptr;
}

int WebKitView::Id() { return static_cast<int>(webkit_web_view_get_page_id(m_pView)); }

void WebKitView::LoadURL(const std::string& url) { webkit_web_view_load_uri(m_pView, url.c_str()); }

void WebKitView::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int) {
    // The unnamed int is not used. An empty scriptUrl passes null as the source URI, and with no
    // callback the result is not reported.
    webkit_web_view_evaluate_javascript(m_pView, code.c_str(), static_cast<gssize>(code.size()), nullptr,
                                        scriptUrl.empty() ? nullptr : scriptUrl.c_str(), nullptr, nullptr,
                                        nullptr);
}

void WebKitView::SendToRenderer(CefRefPtr<CefProcessMessage> message) {
    // Nothing is sent once the widget is destroyed.
    if (m_bDestroyed) return;
    // Answers given before this message go first.
    m_answers->Send();
    WebKitUserMessage* userMessage = webkit_user_message_new(message->GetName().ToString().c_str(),
                                                             codec::EncodeList(*message->GetArgumentList()));
    webkit_web_view_send_message_to_page(m_pView, userMessage, nullptr, nullptr, nullptr);
}

void WebKitView::TryClose() { webkit_web_view_try_close(m_pView); }

void WebKitView::Destroy() {
    // The destroy signal that follows runs OnDestroy, which sets the flag and reports the view
    // gone.
    if (!m_bDestroyed) gtk_widget_destroy(GTK_WIDGET(m_pView));
}

// Null once the widget is destroyed, so callers never get a dead widget.
CefWindowHandle WebKitView::GetWindowHandle() { return m_bDestroyed ? nullptr : GTK_WIDGET(m_pView); }

void WebKitView::SetFocus(bool focus) {
    // Only gaining focus is acted on; false does nothing.
    if (focus && !m_bDestroyed) gtk_widget_grab_focus(GTK_WIDGET(m_pView));
}

void WebKitView::SetVisible(bool visible) {
    if (!m_bDestroyed) gtk_widget_set_visible(GTK_WIDGET(m_pView), visible);
}

void WebKitView::GoBack() { webkit_web_view_go_back(m_pView); }
void WebKitView::GoForward() { webkit_web_view_go_forward(m_pView); }
void WebKitView::Reload() { webkit_web_view_reload(m_pView); }
void WebKitView::StopLoad() { webkit_web_view_stop_loading(m_pView); }
bool WebKitView::CanGoBack() { return webkit_web_view_can_go_back(m_pView); }
bool WebKitView::CanGoForward() { return webkit_web_view_can_go_forward(m_pView); }
bool WebKitView::IsLoading() { return webkit_web_view_is_loading(m_pView); }
std::string WebKitView::GetURL() { return Text(webkit_web_view_get_uri(m_pView)); }
double WebKitView::GetZoomFactor() { return webkit_web_view_get_zoom_level(m_pView); }
void WebKitView::SetZoomFactor(double factor) { webkit_web_view_set_zoom_level(m_pView, factor); }

void WebKitView::ShowInspector() {
    if (m_bDestroyed) return;
    // The inspector needs developer extras, so they are switched on first and are left on
    // afterwards.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_pView), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(m_pView));
}

void WebKitView::CloseInspector() {
    if (m_bDestroyed) return;
    WebKitSettings* settings = webkit_web_view_get_settings(m_pView);
    // The inspector is closed only when developer extras are on, the setting ShowInspector turns
    // on.
    if (webkit_settings_get_enable_developer_extras(settings)) {
        webkit_web_inspector_close(webkit_web_view_get_inspector(m_pView));
    }
}

void WebKitView::ReportLoadingState(bool isLoading) {
    // The history flags are read at the moment of the report, so they reflect the view's state
    // when the load starts or finishes.
    m_events.OnLoadingStateChange(isLoading, webkit_web_view_can_go_back(m_pView),
                                  webkit_web_view_can_go_forward(m_pView));
}

void WebKitView::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* me = static_cast<WebKitView*>(self);
    // Only STARTED and FINISHED are reported. REDIRECTED and COMMITTED pass without a call.
    if (event == WEBKIT_LOAD_STARTED) {
        me->m_events.OnLoadStart();
        me->ReportLoadingState(true);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        // The status is 0 when the view has no main resource or the resource has no response.
        me->m_events.OnLoadEnd(response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0);
        me->ReportLoadingState(false);
    }
}

gboolean WebKitView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
    auto* me = static_cast<WebKitView*>(self);
    // Returning TRUE claims the signal, so WebKit's default handling does not run. A null error
    // gives ERR_FAILED and an empty message.
    me->m_events.OnLoadError(tables::LoadErrorOf(error), error ? error->message : "", Text(uri));
    return TRUE;
}

gboolean WebKitView::OnTlsError(WebKitWebView*, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                gpointer self) {
    auto* me = static_cast<WebKitView*>(self);
    const cef_errorcode_t code = tables::CertificateErrorOf(errors);
    // Returning TRUE keeps WebKit from going on to emit load-failed, so the load error with the
    // same code is reported here, right after the certificate details.
    me->m_events.OnCertificateError(code, Text(uri), DetailsOf(certificate, errors));
    me->m_events.OnLoadError(code, "certificate error", Text(uri));
    return TRUE;
}

void WebKitView::OnUriChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
    static_cast<WebKitView*>(self)->m_events.OnAddressChange(Text(webkit_web_view_get_uri(view)));
}

void WebKitView::OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
    static_cast<WebKitView*>(self)->m_events.OnTitleChange(Text(webkit_web_view_get_title(view)));
}

gboolean WebKitView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A page's main resource that WebKit cannot show is downloaded, as attachments are.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Subresources, and main resources WebKit can show, return FALSE and get WebKit's default
        // handling.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
            webkit_response_policy_decision_is_mime_type_supported(response)) {
            return FALSE;
        }
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        std::string url = Text(request ? webkit_uri_request_get_uri(request) : nullptr);
        // WebKit downloads only what its network process loads: the layer's own schemes it
        // cannot, so those are fetched and saved by the layer.
        if (IsNetworkUrl(url)) {
            webkit_policy_decision_download(decision);
        } else {
            webkit_policy_decision_ignore(decision);
            StartSchemeDownload(static_cast<WebKitView*>(self)->m_pView, url);
        }
        // TRUE tells WebKit the decision has been made here.
        return TRUE;
    }
    // Other decision types are left to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* me = static_cast<WebKitView*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // A link clicked to open elsewhere goes to the client first; what it does not open loads here.
    cef_window_open_disposition_t disposition =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            ? tables::DispositionOf(webkit_navigation_action_get_mouse_button(action),
                                    webkit_navigation_action_get_modifiers(action))
            : WOD_CURRENT_TAB;
    // Example: a middle click without modifiers gives WOD_NEW_BACKGROUND_TAB and is offered to
    // OnOpenFromClick. A plain left click gives WOD_CURRENT_TAB and goes straight on to
    // OnBeforeBrowse.
    if (disposition != WOD_CURRENT_TAB) {
        std::string url = Text(webkit_uri_request_get_uri(request));
        if (me->m_events.OnOpenFromClick(url, disposition, webkit_navigation_action_is_user_gesture(action))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // When the client declines a new-window request, the URL loads in this view instead of a
        // new one.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            me->LoadURL(url);
            return TRUE;
        }
    }
    // Any other new-window request is left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    bool cancel = me->m_events.OnBeforeBrowse(Text(webkit_uri_request_get_uri(request)),
                                              tables::TransitionOf(webkit_navigation_action_get_navigation_type(action)),
                                              webkit_navigation_action_is_redirect(action));
    // OnBeforeBrowse returns true to cancel, and the navigation is then ignored. Otherwise WebKit
    // is told to proceed.
    if (cancel) {
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

gboolean WebKitView::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* me = static_cast<WebKitView*>(self);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (codec::IsBatch(parameters)) {
        // Each message of the batch is handed on as if it had come alone.
        std::shared_ptr<AnswerBatch> answers = me->m_answers;
        // While the hold lives, answers from the handlers gather. When it ends at the close of
        // this block, they go out together.
        AnswerBatch::Hold hold(answers);
        // Passed to ForEachRecord by reference and given to each batched reply channel.
        uint64_t token = 0;
        codec::ForEachRecord(parameters, token, [&](const std::string& name, const uint8_t* body,
                                                    size_t size) {
            FrameInfo frame;
            bool wantsReply = false;
            CefRefPtr<CefProcessMessage> received = CefProcessMessage::Create(name);
            // A record whose envelope does not decode is skipped, and the rest of the batch goes
            // on.
            if (!codec::DecodeEnvelope(body, size, frame, wantsReply, *received->GetArgumentList())) return;
            std::unique_ptr<ReplyChannel> reply;
            // Only messages that want a reply get a channel; the others pass a null channel.
            if (wantsReply) reply = std::make_unique<BatchedReply>(answers, token);
            me->m_events.OnMessageFromRenderer(frame, received, std::move(reply));
        });
        return TRUE;
    }
    FrameInfo frame;
    bool wantsReply = false;
    const char* name = webkit_user_message_get_name(message);
    CefRefPtr<CefProcessMessage> received = CefProcessMessage::Create(name ? name : "");
    std::unique_ptr<EncodedArguments> arguments = codec::DecodeEnvelopeHeader(parameters, frame, wantsReply);
    // A message without a valid envelope returns FALSE, leaving the signal unclaimed.
    if (!arguments) return FALSE;
    // Read when wanted: the router measures a page query's text before converting it.
    MessageTransportAccess::Of(*received).encoded = std::move(arguments);
    std::unique_ptr<ReplyChannel> reply;
    // The channel holds a reference on the message and shares the answer batch, so it can answer
    // later.
    if (wantsReply) reply = std::make_unique<UserMessageReply>(message, me->m_answers);
    me->m_events.OnMessageFromRenderer(frame, received, std::move(reply));
    return TRUE;
}

void WebKitView::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    // Unlisted termination reasons arrive as TS_ABNORMAL_TERMINATION.
    static_cast<WebKitView*>(self)->m_events.OnRenderProcessTerminated(tables::TerminationOf(reason));
}

void WebKitView::OnClose(WebKitWebView*, gpointer self) { static_cast<WebKitView*>(self)->m_events.OnCloseRequested(); }

void WebKitView::OnDestroy(GtkWidget*, gpointer self) {
    auto* me = static_cast<WebKitView*>(self);
    // The flag makes this run once, and also tells the destructor and the commands that the widget
    // is gone. Detaching the batch drops answers meant for the dead view.
    if (me->m_bDestroyed) return;
    me->m_bDestroyed = true;
    me->m_answers->Detach();
    me->m_events.OnViewDestroyed();
}

}  // namespace webfw
