#pragma once
// The WebKitGTK engine of the UI process: one web context for every browser, the custom schemes
// served in-process, the web-process extension found next to the executable, and GTK's main loop
// as the UI thread's loop.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/webfw/backend.h"

namespace webfw {

class WebKitBackend : public Backend {
public:
    WebKitBackend() = default;
    // Shut down through CefShutdown; destruction leaves the engine alone.
    ~WebKitBackend() override;

    bool Initialize(const CefSettings& settings, const std::vector<SchemeRegistration>& schemes,
                    CefRefPtr<CefBrowserProcessHandler> handler) override;
    void Shutdown() override;
    void RunMessageLoop() override;
    void QuitMessageLoop() override;
    void DoMessageLoopWork() override;
    void WakeMainThread() override;
    std::unique_ptr<BrowserView> CreateView(ViewEvents& events, const CefWindowInfo& windowInfo,
                                            const CefBrowserSettings& settings) override;
    void SetCookieSchemes(const std::vector<std::string>& schemes) override;
    void ListPlugins(std::function<void(std::vector<PluginInfo>)> done) override;

private:
    static void OnInitializeWebExtensions(WebKitWebContext* context, gpointer self);
    static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);

    WebKitWebContext* m_pContext = nullptr;
    std::string m_extensionDir;
    std::string m_userAgent;
    CefRefPtr<CefBrowserProcessHandler> m_handler;
    int m_nLoopDepth = 0;
    bool m_bQuitRequested = false;
};

}  // namespace webfw
