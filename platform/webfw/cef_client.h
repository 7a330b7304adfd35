#pragma once
// webfw (this program's layer over WebKitGTK): the client of a browser and the handler groups it
// hands out. Every handler method is called on the UI thread.
#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_download.h"
#include "platform/webfw/cef_page_handlers.h"
#include "platform/webfw/cef_popup_features.h"
#include "platform/webfw/cef_render_handler.h"
#include "platform/webfw/cef_resource_handler.h"

class CefLifeSpanHandler : public CefBaseRefCounted {
public:
    // The page opens a window (window.open, a link with a target). True cancels it; otherwise
    // the popup's browser is made in windowInfo's container with the client and settings given.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const CefString& /*targetUrl*/, const CefString& /*targetFrameName*/,
                               const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                               CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/) {
        return false;
    }
    // The browser exists (its view is in the parent container).
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    // The browser is about to close. False: the layer destroys the view now; true: the client
    // closes the parent itself, which destroys the view.
    virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    // The browser's view is gone; the last call for this browser.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

class CefLoadHandler : public CefBaseRefCounted {
public:
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/, bool /*canGoBack*/,
                                      bool /*canGoForward*/) {}
    virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*httpStatusCode*/) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             cef_errorcode_t /*errorCode*/, const CefString& /*errorText*/,
                             const CefString& /*failedUrl*/) {}
};

class CefDisplayHandler : public CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 const CefString& /*url*/) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) {}
    // An element of the page entered or left full screen.
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> /*browser*/, bool /*fullscreen*/) {}
    // A message of the page's console; true keeps it from the engine's own log.
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/, cef_log_severity_t /*level*/,
                                  const CefString& /*message*/, const CefString& /*source*/, int /*line*/) {
        return false;
    }
};

class CefRequestHandler : public CefBaseRefCounted {
public:
    // True cancels the navigation of the main frame.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefRequest> /*request*/, bool /*isRedirect*/) {
        return false;
    }
    // A link clicked so as to open elsewhere (middle button, modifier keys): true when the client
    // opened it; false loads it in this browser.
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  const CefString& /*targetUrl*/,
                                  cef_window_open_disposition_t /*targetDisposition*/, bool /*userGesture*/) {
        return false;
    }
    // For requests of custom schemes, before a handler is looked for.
    virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/,
                                                    CefRefPtr<CefFrame> /*frame*/,
                                                    CefRefPtr<CefRequest> /*request*/,
                                                    CefRefPtr<CefRequestCallback> /*callback*/) {
        return RV_CONTINUE;
    }
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                             CefRefPtr<CefFrame> /*frame*/,
                                                             CefRefPtr<CefRequest> /*request*/) {
        return nullptr;
    }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                           cef_termination_status_t /*status*/) {}
    // A server certificate was refused; the load fails either way (OnLoadError follows).
    virtual void OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, cef_errorcode_t /*certError*/,
                                    const CefString& /*requestUrl*/, CefRefPtr<CefSSLInfo> /*sslInfo*/) {}
    // A page asks to store newSize bytes; true: answered through the callback. WebKit applies its
    // own storage limits and never asks.
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*originUrl*/, int64 /*newSize*/,
                                CefRefPtr<CefRequestCallback> /*callback*/) {
        return false;
    }
};

class CefClient : public CefBaseRefCounted {
public:
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() { return nullptr; }
    // Off-screen browsers only.
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    // A message from the browser's renderer; true when it was handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefProcessId /*sourceProcess*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};
