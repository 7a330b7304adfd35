/*
 * Forwards each render-process event to the delegates that MakeRenderDelegates puts in
 * m_delegates, and keeps page functions keyed by message name and browser id. The load-handler,
 * navigation and message events stop at the first delegate that answers; the others reach every
 * delegate. A process message that no delegate handles goes to the page function registered for
 * it, and OnContextReleased drops the registrations of the released context.
 */
#include "subprocess/renderer_app.h"

#include "core/constants.h"
#include "subprocess/app_extension.h"
#include "subprocess/perf_test_delegate.h"
#include "subprocess/router_render_delegate.h"

RendererApp::~RendererApp() { m_delegates.clear(); }

void RendererApp::StoreMessageCallback(const std::string& name, int browserId, CefRefPtr<CefV8Context> context,
                                       CefRefPtr<CefV8Value> function) {
    // The key pairs the message name with the browser id, so the same name registered in different
    // browsers gives separate entries; DispatchToPage looks up the same pair.
    m_messageCallbacks.emplace(std::make_pair(name, browserId), std::make_pair(context, function));
}

bool RendererApp::DropMessageCallback(const std::string& name, int browserId) {
    // Erasing by key returns how many entries went, so false means nothing was registered for that
    // name and browser.
    return m_messageCallbacks.erase(std::make_pair(name, browserId)) != 0;
}

void RendererApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) {
    // The delegates are created here, so an event handled before this one reaches none of them.
    MakeRenderDelegates(m_delegates);
    for (const auto& delegate : m_delegates) delegate->OnRenderThreadCreated(this, extraInfo);
}

void RendererApp::OnWebKitInitialized() {
    // Only frames of the web application's own origin get `app`.
    CefRegisterExtension(kAppExtensionName, kAppExtensionCode, new AppExtensionHandler(this), CLIENT_ORIGIN_URL);
    for (const auto& delegate : m_delegates) delegate->OnWebKitInitialized(this);
}

void RendererApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    for (const auto& delegate : m_delegates) delegate->OnBrowserCreated(this, browser);
}

void RendererApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
    for (const auto& delegate : m_delegates) delegate->OnBrowserDestroyed(this, browser);
}

CefRefPtr<CefLoadHandler> RendererApp::GetLoadHandler() {
    for (const auto& delegate : m_delegates) {
        // The first delegate with a handler wins; std::set keeps its own key order, not the
        // insertion order of MakeRenderDelegates.
        if (CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this)) return handler;
    }
    return nullptr;
}

bool RendererApp::OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, cef_navigation_type_t navigationType,
                                     bool isRedirect) {
    for (const auto& delegate : m_delegates) {
        if (delegate->OnBeforeNavigation(this, browser, frame, request, navigationType, isRedirect)) return true;
    }
    return false;
}

void RendererApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
    for (const auto& delegate : m_delegates) delegate->OnContextCreated(this, browser, frame, context);
}

void RendererApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context) {
    for (const auto& delegate : m_delegates) delegate->OnContextReleased(this, browser, frame, context);
    // Entries stored with the released context go, so DispatchToPage never enters a dead context;
    // erase returns the next iterator, so the loop advances only past entries it keeps.
    for (auto it = m_messageCallbacks.begin(); it != m_messageCallbacks.end();) {
        if (it->second.first->IsSame(context)) {
            it = m_messageCallbacks.erase(it);
        } else {
            ++it;
        }
    }
}

void RendererApp::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                      CefRefPtr<CefV8StackTrace> stackTrace) {
    for (const auto& delegate : m_delegates) {
        delegate->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
    }
}

void RendererApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefDOMNode> node) {
    for (const auto& delegate : m_delegates) delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

bool RendererApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                           CefRefPtr<CefProcessMessage> message) {
    for (const auto& delegate : m_delegates) {
        if (delegate->OnProcessMessageReceived(this, browser, sourceProcess, message)) return true;
    }
    return DispatchToPage(browser, message);
}

bool RendererApp::DispatchToPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
    if (m_messageCallbacks.empty()) return false;
    auto it = m_messageCallbacks.find(std::make_pair(message->GetName().ToString(), browser->GetIdentifier()));
    if (it == m_messageCallbacks.end()) return false;
    CefRefPtr<CefV8Context> context = it->second.first;
    CefRefPtr<CefV8Value> function = it->second.second;
    // A context that cannot be entered leaves the message unhandled; after a successful Enter
    // every path reaches Exit.
    if (!context->Enter()) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    CefV8ValueList callArgs;
    // The call is function(name, args): a message "foo" with arguments [1, "x"] gives "foo" and
    // the array [1, "x"] filled by ListToV8Array.
    callArgs.push_back(CefV8Value::CreateString(message->GetName()));
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(args->GetSize()));
    ListToV8Array(args, array);
    callArgs.push_back(array);
    CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, callArgs);
    // Only a returned boolean true marks the message handled; a null result or any other value
    // leaves it unhandled.
    bool handled = result && result->IsBool() && result->GetBoolValue();
    context->Exit();
    return handled;
}

void MakeRenderDelegates(RendererApp::DelegateSet& delegates) {
    delegates.insert(new RouterRenderDelegate());
    delegates.insert(new PerfTestDelegate());
}
