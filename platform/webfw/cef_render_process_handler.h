#pragma once
// webfw (this program's layer over WebKitGTK): the renderer's events, reported on the web
// process's main thread. The layer emulates what WebKit has no signal for: a context is released
// when its frame gets a new document or goes away, the focused node is reported by a focus
// listener, and an uncaught exception by an error listener in every context.
#include "platform/webfw/cef_client.h"
#include "platform/webfw/cef_dom.h"
#include "platform/webfw/cef_v8.h"

class CefRenderProcessHandler : public CefBaseRefCounted {
public:
    // Before WebKit starts, with what the UI process handed to the new renderer.
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extraInfo*/) {}
    // Once, before any script context exists: the place to register extensions.
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    // WebKit reports no navigation to the web process; the layer does not call this.
    virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    CefRefPtr<CefRequest> /*request*/,
                                    cef_navigation_type_t /*navigationType*/, bool /*isRedirect*/) {
        return false;
    }
    virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/,
                                     CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
    // node is none when the focus left every node.
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefDOMNode> /*node*/) {}
    // A message from the UI process to this browser; true when it was handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                          CefProcessId /*sourceProcess*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};
