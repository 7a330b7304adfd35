#pragma once
// RenderProcessDelegate: a part of the renderer that receives the render-process events through
// RendererApp, with the application object first. Every operation has a default that does
// nothing (no load handler, no navigation stop, message not handled). Renderer main thread.
#include "platform/webfw/cef_render_process_handler.h"

class RendererApp;

class RenderProcessDelegate : public virtual CefBase {
public:
    virtual void OnRenderThreadCreated(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefListValue> /*extraInfo*/) {}
    virtual void OnWebKitInitialized(CefRefPtr<RendererApp> /*app*/) {}
    virtual void OnBrowserCreated(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<RendererApp> /*app*/) { return nullptr; }
    virtual bool OnBeforeNavigation(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefRequest> /*request*/,
                                    cef_navigation_type_t /*navigationType*/, bool /*isRedirect*/) {
        return false;
    }
    virtual void OnContextCreated(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnUncaughtException(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                     CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/,
                                     CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefDOMNode> /*node*/) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<RendererApp> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                          CefProcessId /*sourceProcess*/, CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};
