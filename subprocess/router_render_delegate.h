#pragma once
// RouterRenderDelegate: the renderer's side of the message router (the page's cefQuery and
// cefQueryCancel) and the notice "ClientRenderer.FocusedNodeChanged", sent to the UI process
// when the focused node's editability changes. One per renderer process; main thread.
#include "platform/webfw/cef_message_router.h"
#include "subprocess/render_process_delegate.h"

extern const char kFocusedNodeChangedMessage[];

class RouterRenderDelegate : public RenderProcessDelegate {
public:
    RouterRenderDelegate() = default;

    void OnWebKitInitialized(CefRefPtr<RendererApp> app) override;
    void OnContextCreated(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnFocusedNodeChanged(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    bool OnProcessMessageReceived(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser,
                                  CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) override;

private:
    bool m_bLastNodeIsEditable = false;
    CefRefPtr<CefMessageRouterRendererSide> m_router;
    IMPLEMENT_REFCOUNTING(RouterRenderDelegate);
};
