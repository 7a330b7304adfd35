/*
 * Drives the renderer side of the message router and tells the UI process when the focused node's
 * editability changes. The router exists only after OnWebKitInitialized; before that the context
 * and message handlers do nothing and messages are reported unhandled.
 */
#include "subprocess/router_render_delegate.h"

#include "subprocess/renderer_app.h"

const char kFocusedNodeChangedMessage[] = "ClientRenderer.FocusedNodeChanged";

void RouterRenderDelegate::OnWebKitInitialized(CefRefPtr<RendererApp>) {
    m_router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void RouterRenderDelegate::OnContextCreated(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
    if (m_router) m_router->OnContextCreated(browser, frame, context);
}

void RouterRenderDelegate::OnContextReleased(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
    if (m_router) m_router->OnContextReleased(browser, frame, context);
}

bool RouterRenderDelegate::OnProcessMessageReceived(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                                    CefProcessId sourceProcess,
                                                    CefRefPtr<CefProcessMessage> message) {
    // Without a router the message is left for the next delegate or the page registry.
    return m_router && m_router->OnProcessMessageReceived(browser, sourceProcess, message);
}

void RouterRenderDelegate::OnFocusedNodeChanged(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                                CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode> node) {
    bool isEditable = node && node->IsEditable();
    // A message goes out only on a change; the starting state is false, so a first focus on a null
    // or non-editable node sends nothing.
    if (isEditable == m_bLastNodeIsEditable) return;
    m_bLastNodeIsEditable = isEditable;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kFocusedNodeChangedMessage);
    message->GetArgumentList()->SetBool(0, isEditable);
    browser->SendProcessMessage(PID_BROWSER, message);
}
