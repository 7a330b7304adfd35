/*
 * Runs the renderer side inside WebKit's web process. The constructor reads the command line and
 * extra information packed as "(asay)". StartRenderer connects page-created and
 * window-object-cleared, and those signals create browsers, frames and one JscContext per page and
 * frame, kept in m_contexts. Weak references on pages and frames release those contexts and tell
 * the host when the objects go. Outgoing messages queue per page in m_outgoing; Flush sends them
 * when a count or byte limit is hit, when the outermost DispatchScope ends, or from an idle
 * source, with a page's several messages going as one batch tagged with m_nToken. The static
 * g_pBackend lets callbacks that carry no backend pointer reach the backend.
 */
#include "platform/webfw/webkit/web_process/web_process_backend.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "platform/webfw/web_process_entry.h"
#include "platform/webfw/webkit/message_codec.h"
#include "platform/webfw/webkit/web_process/page_hooks.h"

namespace webfw {
namespace {

// A null C string becomes an empty std::string.
std::string Text(const char* text) { return text ? text : ""; }

FrameInfo InfoOf(WebKitFrame* frame) {
    // The frame id is a guint64 narrowed to int64 for FrameInfo.
    return FrameInfo{static_cast<int64>(webkit_frame_get_id(frame)), Text(webkit_frame_get_uri(frame)),
                     static_cast<bool>(webkit_frame_is_main_frame(frame))};
}

// The backend of this web process; the frame and page notifications reach it through here.
WebProcessBackend* g_pBackend = nullptr;

// Waiting messages are sent once there are this many, or this many bytes of them; a larger
// message goes alone, after the ones before it.
constexpr size_t kMaxBatchMessages = 1000;
// The byte total counts every page together. With 1 KiB messages, the 256th brings it to 262144
// bytes, which reaches this limit and flushes every page.
constexpr size_t kMaxBatchBytes = 256 * 1024;

uint64_t NewToken() {
    std::random_device random;
    // Two draws fill the high and low 32 bits, so every backend gets a fresh token.
    return (static_cast<uint64_t>(random()) << 32) | random();
}

}  // namespace

// Takes its own reference to the extension, which the destructor releases.
WebProcessBackend::WebProcessBackend(WebKitWebExtension* extension, GVariant* userData)
    : m_pExtension(WEBKIT_WEB_EXTENSION(g_object_ref(extension))),
      m_extraInfo(CefListValue::Create()),
      m_nToken(NewToken()) {
    // Any other shape of user data leaves the arguments empty and the extra information an empty
    // list.
    if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE("(asay)"))) {
        GVariant* args = g_variant_get_child_value(userData, 0);
        GVariant* extra = g_variant_get_child_value(userData, 1);
        gsize count = 0;
        // Only the returned array is freed. The strings belong to the variant and are copied into
        // m_arguments before args is released.
        const gchar** strings = g_variant_get_strv(args, &count);
        for (gsize i = 0; i < count; ++i) m_arguments.push_back(strings[i]);
        g_free(strings);
        m_extraInfo = codec::DecodeList(extra);
        g_variant_unref(extra);
        g_variant_unref(args);
    }
    // Published for the static callbacks, then registered with the layer.
    g_pBackend = this;
    RegisterChildBackend(this);
}

WebProcessBackend::~WebProcessBackend() {
    UnregisterChildBackend(this);
    // A pending idle flush is removed so it never runs with a destroyed backend.
    if (m_nFlushSource) g_source_remove(m_nFlushSource);
    g_pBackend = nullptr;
    g_object_unref(m_pExtension);
}

int WebProcessBackend::StartRenderer(RendererHost& host) {
    // m_pHost must be set before the signals connect, because every handler uses it.
    m_pHost = &host;
    g_signal_connect(m_pExtension, "page-created", G_CALLBACK(OnPageCreated), this);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     this);
    return 0;
}

int WebProcessBackend::RunOtherProcess(const std::string& kind) {
    // Only the renderer kind exists in a web process. Any other kind is reported and the call
    // returns 0.
    fprintf(stderr, "webfw: WebKit does not start \"%s\" processes\n", kind.c_str());
    return 0;
}

void WebProcessBackend::OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self) {
    auto* me = static_cast<WebProcessBackend*>(self);
    me->m_pHost->BrowserCreated(static_cast<int>(webkit_web_page_get_id(page)));
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), me);
    // The weak-ref data is the page id rather than the page pointer, because OnPageGone runs while
    // the page object is being finalized.
    g_object_weak_ref(G_OBJECT(page), OnPageGone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

gboolean WebProcessBackend::OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer self) {
    auto* me = static_cast<WebProcessBackend*>(self);
    const int browserId = static_cast<int>(webkit_web_page_get_id(page));
    // Messages the host sends while handling this one wait in m_outgoing and go together when the
    // scope ends, if it is the outermost scope.
    DispatchScope scope(*me);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (codec::IsBatch(parameters)) {
        // Answers to this process's batched messages; those meant for an earlier process of the
        // page (another token) are dropped.
        uint64_t token = 0;
        // Each record is handed on only when the batch's token equals this process's m_nToken.
        codec::ForEachRecord(parameters, token, [&](const std::string& name, const uint8_t* body, size_t size) {
            if (token == me->m_nToken) me->m_pHost->MessageReceived(browserId, codec::DecodeMessage(name, body, size));
        });
        // A batch is always reported as handled.
        return TRUE;
    }
    // For a single message, the host's return value decides whether the signal counts as handled.
    return me->m_pHost->MessageReceived(
        browserId, codec::DecodeMessage(webkit_user_message_get_name(message), parameters));
}

void WebProcessBackend::OnPageGone(gpointer pageId, GObject*) {
    // After the backend is destroyed there is nothing to release or report.
    if (!g_pBackend) return;
    const guint64 page = GPOINTER_TO_SIZE(pageId);
    // Keys are collected first because ReleaseContext erases from m_contexts, which would break
    // the loop's iteration.
    std::vector<FrameKey> frames;
    for (const auto& entry : g_pBackend->m_contexts) {
        if (entry.first.page == page) frames.push_back(entry.first);
    }
    for (const FrameKey& key : frames) g_pBackend->ReleaseContext(key);
    // Messages still queued for the gone page are dropped unsent.
    g_pBackend->m_outgoing.erase(static_cast<int>(page));
    g_pBackend->m_pHost->BrowserDestroyed(static_cast<int>(page));
}

void WebProcessBackend::ReleaseContext(const FrameKey& key) {
    auto it = m_contexts.find(key);
    if (it == m_contexts.end()) return;
    // The copy keeps the context alive after the erase. The host is told before Invalidate, so it
    // can still use the context in ContextReleased.
    CefRefPtr<JscContext> context = it->second;
    m_contexts.erase(it);
    m_pHost->ContextReleased(context);
    context->Invalidate();
}

void WebProcessBackend::OnFrameGone(gpointer key, GObject*) {
    // The unique_ptr frees the FrameKey allocated in OnWindowObjectCleared, even when the backend
    // is already gone.
    std::unique_ptr<FrameKey> frame(static_cast<FrameKey*>(key));
    if (!g_pBackend) return;
    g_pBackend->ReleaseContext(*frame);
    g_pBackend->m_pHost->FrameDetached(static_cast<int>(frame->page), static_cast<int64>(frame->frame));
}

void WebProcessBackend::OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                              gpointer self) {
    auto* me = static_cast<WebProcessBackend*>(self);
    const guint64 pageId = webkit_web_page_get_id(page);
    const int browserId = static_cast<int>(pageId);
    FrameInfo info = InfoOf(frame);
    FrameKey key{pageId, static_cast<guint64>(info.id)};
    // The weak ref is added only for a frame whose key is not yet in m_contexts. A frame that
    // loads another document keeps its first weak ref, so it gets no second one.
    const bool known = me->m_contexts.count(key) != 0;
    // Releases the previous document's context, if any, before the new one is made. This does
    // nothing for an unknown key.
    me->ReleaseContext(key);
    if (!known) g_object_weak_ref(G_OBJECT(frame), OnFrameGone, new FrameKey(key));

    CefRefPtr<CefBrowser> browser = me->m_pHost->FindBrowser(browserId);
    // If the host does not yet know this browser, it is created here.
    if (!browser) browser = me->m_pHost->BrowserCreated(browserId);
    CefRefPtr<CefFrame> cefFrame = me->m_pHost->UpdateFrame(browserId, info);
    JSCContext* native = webkit_frame_get_js_context_for_script_world(frame, world);
    // The C API's context of the same document: the layer's values and native functions use it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef script = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    CefRefPtr<JscContext> context = new JscContext(native, script, browser, cefFrame);
    // Releases the reference the getter returned, after JscContext has been given the pointer.
    g_object_unref(native);
    // The context is stored and hooked before ContextCreated, so the host sees a context that is
    // already registered and listening.
    me->m_contexts[key] = context;
    me->HookPage(context, browserId, info.id);
    me->m_pHost->ContextCreated(context);
}

void WebProcessBackend::HookPage(CefRefPtr<JscContext> context, int browserId, int64 frameId) {
    // The callbacks copy the host pointer and ids, not this.
    RendererHost* host = m_pHost;
    // The listener holds its context's link like the layer's native functions do: the context
    // keeps its document alive, and the document keeps the listener.
    JscContext::Link link = context->GetLink();
    // Focus reports do not check the context's validity. Only the error path below does.
    InstallPageHooks(*context, [host, browserId, frameId](CefRefPtr<CefDOMNode> node) {
        host->FocusedNodeChanged(browserId, frameId, node);
    }, [host, link](CefRefPtr<CefV8Exception> exception) {
        // The link is read when an error arrives. A null context, or one invalidated by
        // ReleaseContext, drops the exception.
        CefRefPtr<JscContext> context = *link;
        if (context && context->IsValid()) host->UncaughtException(context, exception);
    });
}

void WebProcessBackend::SendToBrowser(int browserId, const FrameInfo& frame, CefRefPtr<CefProcessMessage> message,
                                      bool wantsReply) {
    // The message is encoded now, so later changes to its argument list do not change what is
    // sent.
    Outgoing outgoing{message->GetName().ToString(),
                      codec::EncodeEnvelopeBytes(frame, wantsReply, *message->GetArgumentList()), wantsReply};
    std::vector<Outgoing>& waiting = m_outgoing[browserId];
    // A message of 300 KiB first flushes that page's earlier messages, then goes alone, so order
    // is kept. If the page is gone, it is dropped.
    if (outgoing.body.size() >= kMaxBatchBytes) {
        FlushPage(browserId, waiting);
        if (WebKitWebPage* page = webkit_web_extension_get_page(m_pExtension, static_cast<guint64>(browserId))) {
            SendNow(page, browserId, std::move(outgoing));
        }
        return;
    }
    // The byte total counts only queued messages; a message sent alone is never added.
    m_nOutgoingBytes += outgoing.body.size();
    waiting.push_back(std::move(outgoing));
    if (waiting.size() >= kMaxBatchMessages || m_nOutgoingBytes >= kMaxBatchBytes) {
        Flush();
    } else if (m_nDispatching == 0 && m_nFlushSource == 0) {
        // Sent when the script turn has ended and the process's loop runs again.
        m_nFlushSource = g_idle_add_full(G_PRIORITY_HIGH, OnFlushDue, this, nullptr);
    }
}

gboolean WebProcessBackend::OnFlushDue(gpointer self) {
    auto* me = static_cast<WebProcessBackend*>(self);
    // The id is cleared before Flush so Flush does not remove the source that is running.
    // Returning G_SOURCE_REMOVE ends it.
    me->m_nFlushSource = 0;
    me->Flush();
    return G_SOURCE_REMOVE;
}

void WebProcessBackend::Flush() {
    if (m_nFlushSource) {
        g_source_remove(m_nFlushSource);
        m_nFlushSource = 0;
    }
    // Sending runs no script, so nothing is queued meanwhile; the pages' lists keep their room.
    for (auto& [browserId, messages] : m_outgoing) FlushPage(browserId, messages);
    // FlushPage has already subtracted each page's bytes; this reset covers the queues of pages
    // that are gone and were dropped.
    m_nOutgoingBytes = 0;
}

void WebProcessBackend::FlushPage(int browserId, std::vector<Outgoing>& messages) {
    if (messages.empty()) return;
    // Each subtraction is clamped so the total never wraps below zero.
    for (const Outgoing& message : messages) m_nOutgoingBytes -= std::min(m_nOutgoingBytes, message.body.size());
    WebKitWebPage* page = webkit_web_extension_get_page(m_pExtension, static_cast<guint64>(browserId));
    // Only a lone message goes through SendNow, so only it can get an OnReply. In a batch,
    // wantsReply travels only inside each body's envelope.
    if (page && messages.size() == 1) {
        SendNow(page, browserId, std::move(messages.front()));
    } else if (page) {
        codec::BatchWriter batch;
        for (const Outgoing& message : messages) batch.Add(message.name, message.body);
        // The token lets answers to this batch be matched to this process.
        WebKitUserMessage* batched = webkit_user_message_new(codec::kBatchName, batch.Finish(m_nToken));
        webkit_web_page_send_message_to_view(page, batched, nullptr, nullptr, nullptr);
    }
    // With no page, the messages are cleared unsent.
    messages.clear();
}

void WebProcessBackend::SendNow(WebKitWebPage* page, int browserId, Outgoing&& message) {
    WebKitUserMessage* userMessage =
        webkit_user_message_new(message.name.c_str(), codec::BytesVariant(std::move(message.body)));
    if (message.wantsReply) {
        // The browser id travels as the callback data. OnReply finds the backend through
        // g_pBackend, not through a pointer.
        webkit_web_page_send_message_to_view(page, userMessage, nullptr, OnReply, GINT_TO_POINTER(browserId));
    } else {
        webkit_web_page_send_message_to_view(page, userMessage, nullptr, nullptr, nullptr);
    }
}

void WebProcessBackend::OnReply(GObject* page, GAsyncResult* result, gpointer browserId) {
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
    // No reply (nobody answered, or the page went away): nothing to hand on.
    if (!reply || !g_pBackend) {
        // Only a reply that exists is released, so a missing reply and a destroyed backend share
        // one exit.
        if (reply) g_object_unref(reply);
        return;
    }
    // Messages the host sends while handling the reply are batched as well.
    DispatchScope scope(*g_pBackend);
    g_pBackend->m_pHost->MessageReceived(
        GPOINTER_TO_INT(browserId),
        codec::DecodeMessage(webkit_user_message_get_name(reply), webkit_user_message_get_parameters(reply)));
    g_object_unref(reply);
}

void WebProcessBackend::InstallExtension(CefRefPtr<EngineContext> context, const ExtensionInfo& extension) {
    // The cast relies on every context this backend hands out being a JscContext.
    auto* jsc = static_cast<JscContext*>(context.get());
    JSCContext* native = jsc->Native();
    if (!native) return;
    CefRefPtr<CefV8Value> natives = context->MakeObject();
    for (const std::string& name : extension.natives) {
        // Each native name becomes a function on one object, and all of them share the same
        // handler. That object is set on the global object under nativesKey before the code runs,
        // so the code can reach it.
        natives->SetValue(name, context->MakeFunction(name, extension.handler), V8_PROPERTY_ATTRIBUTE_NONE);
    }
    context->GetGlobal()->SetValue(extension.nativesKey, natives, V8_PROPERTY_ATTRIBUTE_NONE);
    JSCValue* result = jsc_context_evaluate_with_source_uri(native, extension.code.c_str(),
                                                            static_cast<gssize>(extension.code.size()),
                                                            extension.name.c_str(), 1);
    // Failure is only logged and cleared. The caller gets no error.
    if (JSCException* exception = jsc_context_get_exception(native)) {
        fprintf(stderr, "webfw: extension %s failed: %s\n", extension.name.c_str(),
                jsc_exception_get_message(exception));
        jsc_context_clear_exception(native);
    }
    if (result) g_object_unref(result);
}

void RunWebProcessEntry(void* extension, const void* userData, SubprocessEntry entry) {
    // One per web process, kept to its end (see RendererProcess::Get).
    static WebProcessBackend* backend = new WebProcessBackend(
        static_cast<WebKitWebExtension*>(extension), static_cast<GVariant*>(const_cast<void*>(userData)));
    std::vector<char*> argv;
    // The pointers into the backend's strings stay valid because the backend is never destroyed.
    for (const std::string& argument : backend->Arguments()) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The trailing null is not counted in argc.
    entry(static_cast<int>(argv.size()) - 1, argv.data());
}

}  // namespace webfw
