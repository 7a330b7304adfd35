#pragma once
// A browser client for programs that load real pages (the end-to-end test, the benchmark): it
// serves folders at custom-scheme addresses, hands page queries to one router handler (or to a set
// of them, added in the set's order as the program's client handler adds its set) and other
// renderer messages to a callback, and remembers its browser. Further handlers come after the
// first, or before it.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/cef_resource_manager.h"

class PageClient : public CefClient, public CefLifeSpanHandler, public CefRequestHandler {
public:
    explicit PageClient(CefMessageRouterBrowserSide::Handler* handler) { m_router->AddHandler(handler, false); }
    explicit PageClient(const std::set<std::unique_ptr<CefMessageRouterBrowserSide::Handler>>& handlers) {
        for (const auto& handler : handlers) m_router->AddHandler(handler.get(), false);
    }
    void AddHandler(CefMessageRouterBrowserSide::Handler* handler, bool first) { m_router->AddHandler(handler, first); }

    // Files of the folder answer the addresses under urlPath.
    void Serve(const std::string& urlPath, const std::string& folder) {
        m_resources->AddDirectoryProvider(urlPath, folder, 100, "");
    }

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> from, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (m_router->OnProcessMessageReceived(from, source, message)) return true;
        if (onOtherMessage) onOtherMessage(message);
        return false;
    }

    void OnAfterCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
    void OnBeforeClose(CefRefPtr<CefBrowser> closing) override {
        m_router->OnBeforeClose(closing);
        closed = true;
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> from, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest>,
                        bool) override {
        m_router->OnBeforeBrowse(from, frame);
        return false;
    }
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> from, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override {
        return m_resources->OnBeforeResourceLoad(from, frame, request, callback);
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> from, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override {
        return m_resources->GetResourceHandler(from, frame, request);
    }

    std::function<void(CefRefPtr<CefProcessMessage>)> onOtherMessage;
    CefRefPtr<CefBrowser> browser;
    bool closed = false;

private:
    CefRefPtr<CefResourceManager> m_resources = new CefResourceManager();
    CefRefPtr<CefMessageRouterBrowserSide> m_router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    IMPLEMENT_REFCOUNTING(PageClient);
};
