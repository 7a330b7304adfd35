#pragma once
// A browser client whose only work is the message router, for the controller's suites and
// benchmarks on the browser layer's fake engine.
#include "platform/webfw/cef_client.h"
#include "platform/webfw/cef_message_router.h"

namespace zor_test {

inline constexpr char kPageUrl[] = "zorclient://app/ui/index.html";

class RouterClient : public CefClient {
public:
    RouterClient() : router(CefMessageRouterBrowserSide::Create(CefMessageRouterConfig())) {}
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        return router->OnProcessMessageReceived(browser, source, message);
    }
    CefRefPtr<CefMessageRouterBrowserSide> router;
    IMPLEMENT_REFCOUNTING(RouterClient);
};

}  // namespace zor_test
