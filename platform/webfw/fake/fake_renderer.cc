/*
 * Fake renderer-side engine for tests. StartRenderer saves the layer's RendererHost, and until
 * then almost every call does nothing or returns null. Script contexts are FakeContext objects
 * kept per (browser, frame), one current context per frame. Every creation, release or event is
 * reported to the host. Invalidate is called on each released context so that references still
 * held report it as invalid. Sends from the layer are copied and recorded in `sent` or passed to
 * browserSink.
 */
#include "platform/webfw/fake/fake_renderer.h"

#include <algorithm>

#include "platform/webfw/fake/fake_v8.h"
#include "platform/webfw/impl/renderer_process.h"

namespace webfw {
namespace {

// Unchecked cast: correct only for contexts made by this renderer.
FakeContext* AsFake(const CefRefPtr<CefV8Context>& context) { return static_cast<FakeContext*>(context.get()); }

}  // namespace

FakeRenderer::FakeRenderer() { RegisterChildBackend(this); }

FakeRenderer::~FakeRenderer() {
    // Invalidates every context still held and resets the renderer-side singleton, so the next
    // test starts clean.
    for (auto& entry : m_contexts) AsFake(entry.second)->Invalidate();
    m_contexts.clear();
    RendererProcess::Get().Reset();
    UnregisterChildBackend(this);
}

int FakeRenderer::StartRenderer(RendererHost& host) {
    m_pHost = &host;
    rendererStarted = true;
    // Returns the test-set exit code as CefExecuteProcess's result.
    return rendererExitCode;
}

int FakeRenderer::RunOtherProcess(const std::string& kind) {
    otherKinds.push_back(kind);
    return otherExitCode;
}

CefRefPtr<CefBrowser> FakeRenderer::CreateBrowser(int browserId) {
    return m_pHost ? m_pHost->BrowserCreated(browserId) : nullptr;
}

void FakeRenderer::DestroyBrowser(int browserId) {
    if (!m_pHost) return;
    // Erases each context before reporting it released; the browser itself is reported destroyed
    // only after all its contexts.
    for (auto it = m_contexts.begin(); it != m_contexts.end();) {
        if (it->first.first == browserId) {
            CefRefPtr<CefV8Context> context = it->second;
            it = m_contexts.erase(it);
            m_pHost->ContextReleased(static_cast<EngineContext*>(context.get()));
            AsFake(context)->Invalidate();
        } else {
            ++it;
        }
    }
    m_pHost->BrowserDestroyed(browserId);
}

CefRefPtr<CefV8Context> FakeRenderer::CreateContext(int browserId, const FrameInfo& frame) {
    if (!m_pHost) return nullptr;
    auto key = std::make_pair(browserId, frame.id);
    auto old = m_contexts.find(key);
    // A new document replaces the frame's old context, which is released first.
    if (old != m_contexts.end()) ReleaseContext(old->second);
    CefRefPtr<CefBrowser> browser = m_pHost->FindBrowser(browserId);
    CefRefPtr<CefFrame> cefFrame = m_pHost->UpdateFrame(browserId, frame);
    // Null when the host knows no such browser or frame.
    if (!browser || !cefFrame) return nullptr;
    CefRefPtr<FakeContext> context = new FakeContext(browser, cefFrame);
    m_contexts[key] = context;
    // Stored before ContextCreated, so a host that installs extensions during the call finds it.
    m_pHost->ContextCreated(context);
    return context;
}

void FakeRenderer::ReleaseContext(CefRefPtr<CefV8Context> context) {
    if (!m_pHost || !context) return;
    // Searched by pointer because the key is unknown. ContextReleased and Invalidate run even when
    // the context is not in the map.
    for (auto it = m_contexts.begin(); it != m_contexts.end(); ++it) {
        if (it->second.get() == context.get()) {
            m_contexts.erase(it);
            break;
        }
    }
    m_pHost->ContextReleased(AsFake(context));
    AsFake(context)->Invalidate();
}

void FakeRenderer::RemoveFrame(int browserId, int64 frameId) {
    auto it = m_contexts.find({browserId, frameId});
    // The frame's context is released before the host hears the frame is detached.
    if (it != m_contexts.end()) ReleaseContext(it->second);
    if (m_pHost) m_pHost->FrameDetached(browserId, frameId);
}

bool FakeRenderer::Deliver(int browserId, CefRefPtr<CefProcessMessage> message) {
    return m_pHost && m_pHost->MessageReceived(browserId, message);
}

void FakeRenderer::Focus(int browserId, int64 frameId, std::optional<bool> editable) {
    if (!m_pHost) return;
    // nullopt means focus moved to no node; true gives an editable INPUT, false a DIV.
    CefRefPtr<CefDOMNode> node = editable ? new CefDOMNode(*editable, *editable ? "INPUT" : "DIV") : nullptr;
    m_pHost->FocusedNodeChanged(browserId, frameId, node);
}

void FakeRenderer::ThrowUncaught(CefRefPtr<CefV8Context> context, const std::string& message) {
    if (m_pHost) m_pHost->UncaughtException(AsFake(context), new CefV8Exception(message, "", 1, 0));
}

bool FakeRenderer::HasExtension(CefRefPtr<CefV8Context> context, const std::string& name) const {
    return context && AsFake(context)->extensions.count(name) != 0;
}

FakeRenderer::CallResult FakeRenderer::CallNative(CefRefPtr<CefV8Context> context, const std::string& function,
                                                  const CefV8ValueList& arguments) {
    CallResult result;
    // A null context gives an empty result, with neither a value nor an exception.
    if (!context) return result;
    // Extensions are tried in name order; the first that lists the function handles it.
    for (const auto& entry : AsFake(context)->extensions) {
        const ExtensionInfo& extension = entry.second;
        if (std::find(extension.natives.begin(), extension.natives.end(), function) == extension.natives.end()) {
            continue;
        }
        CurrentContextScope scope(AsFake(context));
        CefString exception;
        extension.handler->Execute(function, context->GetGlobal(), arguments, result.retval, exception);
        result.exception = exception.ToString();
        // An exception clears any value the handler set, so callers test exception first.
        if (!result.exception.empty()) result.retval = nullptr;
        return result;
    }
    // Unknown function names come back as this text, with no value.
    result.exception = "ReferenceError: " + function;
    return result;
}

FakeRenderer::CallResult FakeRenderer::CallWindowFunction(CefRefPtr<CefV8Context> context, const std::string& name,
                                                          const CefV8ValueList& arguments) {
    CallResult result;
    if (!context) return result;
    CefRefPtr<CefV8Value> function = context->GetGlobal()->GetValue(name);
    if (!function->IsFunction()) {
        result.exception = "TypeError: " + name + " is not a function";
        return result;
    }
    // Cleared first so an exception left by an earlier call is not reported for this one.
    AsFake(context)->lastException.clear();
    result.retval = function->ExecuteFunctionWithContext(context, nullptr, arguments);
    // A null return means the call threw; the text comes from the context.
    if (!result.retval) result.exception = AsFake(context)->lastException;
    return result;
}

CefRefPtr<CefV8Value> FakeRenderer::MakePageFunction(CefRefPtr<CefV8Context> context, PageFunction body) {
    return context ? AsFake(context)->MakeScriptFunction(std::move(body)) : nullptr;
}

void FakeRenderer::SendToBrowser(int browserId, const FrameInfo& frame, CefRefPtr<CefProcessMessage> message,
                                 bool wantsReply) {
    // Stores a Copy, so later changes by the caller don't alter what was recorded.
    Sent entry{browserId, frame, message->Copy(), wantsReply};
    if (browserSink) {
        browserSink(std::move(entry));
    } else {
        sent.push_back(std::move(entry));
    }
}

void FakeRenderer::InstallExtension(CefRefPtr<EngineContext> context, const ExtensionInfo& extension) {
    // Keyed by name: installing a second extension with the same name replaces the first.
    AsFake(context)->extensions[extension.name] = extension;
}

}  // namespace webfw
