#pragma once
// The renderer side of the layer in a web process: the application object's render-process
// handler, the registered script extensions, and the browsers and frames the engine reports.
// Main thread only.
#include <map>
#include <vector>

#include "platform/webfw/backend.h"

namespace webfw {

class RendererBrowser;

class RendererProcess : public RendererHost {
public:
    static RendererProcess& Get();

    // CefExecuteProcess for a renderer: schemes, OnRenderThreadCreated, OnWebKitInitialized,
    // then the backend starts reporting. Returns the backend's exit code.
    int Start(CefRefPtr<CefApp> application, ChildBackend& backend);
    // Forgets everything (the fake backend ends a test with it).
    void Reset();

    bool RegisterExtension(const CefString& name, const CefString& code, CefRefPtr<CefV8Handler> handler,
                           const CefString& allowedOrigin);
    void SendToBrowser(int browserId, const FrameInfo& frame, CefRefPtr<CefProcessMessage> message);

    // RendererHost
    CefRefPtr<CefBrowser> BrowserCreated(int browserId) override;
    void BrowserDestroyed(int browserId) override;
    CefRefPtr<CefBrowser> FindBrowser(int browserId) override;
    CefRefPtr<CefFrame> UpdateFrame(int browserId, const FrameInfo& frame) override;
    void FrameDetached(int browserId, int64 frameId) override;
    void ContextCreated(CefRefPtr<EngineContext> context) override;
    void ContextReleased(CefRefPtr<EngineContext> context) override;
    bool MessageReceived(int browserId, CefRefPtr<CefProcessMessage> message) override;
    void FocusedNodeChanged(int browserId, int64 frameId, CefRefPtr<CefDOMNode> node) override;
    void UncaughtException(CefRefPtr<EngineContext> context, CefRefPtr<CefV8Exception> exception) override;

private:
    CefRefPtr<RendererBrowser> Browser(int browserId);

    CefRefPtr<CefApp> m_app;
    CefRefPtr<CefRenderProcessHandler> m_handler;
    ChildBackend* m_pBackend = nullptr;
    std::vector<ExtensionInfo> m_extensions;
    std::map<int, CefRefPtr<RendererBrowser>> m_browsers;
    std::string m_nativesKey;
};

}  // namespace webfw
