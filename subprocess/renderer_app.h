#pragma once
// RendererApp: the application object of a renderer (the ZOR Client Helper module in WebKit's
// web process). It is the render-process handler: it passes every render-process event to its
// delegates, registers the script extension "v8/app" and hands the UI process's messages to the
// page functions registered for them (MessageCallbackMap of the base). Renderer main thread.
#include <set>
#include <string>

#include "shell/process_app_base.h"
#include "subprocess/render_process_delegate.h"

class RendererApp : public ProcessAppBase, public CefRenderProcessHandler {
public:
    using DelegateSet = std::set<CefRefPtr<RenderProcessDelegate>>;

    RendererApp() = default;

    // The page callback registry: a second registration of a name for a browser is dropped.
    void StoreMessageCallback(const std::string& name, int browserId, CefRefPtr<CefV8Context> context,
                              CefRefPtr<CefV8Value> function);
    // True when a registration was removed.
    bool DropMessageCallback(const std::string& name, int browserId);
    size_t MessageCallbackCount() const { return m_messageCallbacks.size(); }

    // CefApp
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefRenderProcessHandler
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefRequest> request, cef_navigation_type_t navigationType,
                            bool isRedirect) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

private:
    ~RendererApp() override;
    // The map step of message dispatch: the page function registered for the name and browser.
    bool DispatchToPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);

    DelegateSet m_delegates;
    IMPLEMENT_REFCOUNTING(RendererApp);
};

// Adds the renderer's delegates to the set: the message router's render delegate and the
// performance tests.
void MakeRenderDelegates(RendererApp::DelegateSet& delegates);
