#pragma once
// webfw (this program's layer over WebKitGTK): a frame (document holder) of a browser. In the UI
// process a frame is known by what the web process reported of it (identifier, address, main or
// not); script and navigation reach the main frame only. Methods may be called from any thread
// unless marked otherwise.
#include "platform/webfw/cef_process_message.h"
#include "platform/webfw/cef_types.h"

class CefBrowser;
class CefRequest;
class CefV8Context;

// Receives a text the frame hands over later, on the UI thread.
class CefStringVisitor : public CefBaseRefCounted {
public:
    virtual void Visit(const CefString& string) = 0;
};

class CefFrame : public CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // UI process, main frame: loads the address or runs the script; other frames ignore it.
    virtual void LoadURL(const CefString& url) = 0;
    virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
    // UI process, main frame: the document as loaded (its main resource), or its text as shown;
    // the renderer's frames and other frames ignore these.
    virtual void GetSource(CefRefPtr<CefStringVisitor> /*visitor*/) {}
    virtual void GetText(CefRefPtr<CefStringVisitor> /*visitor*/) {}
    // UI process, main frame: shows the HTML as the page of the address, which is not loaded.
    virtual void LoadString(const CefString& /*html*/, const CefString& /*url*/) {}
    // UI process, main frame: loads the request with its method, headers and post data (bytes
    // elements). The engine sends a body only to the layer's own schemes: a network address is
    // loaded with the headers alone, as a GET.
    virtual void LoadRequest(CefRefPtr<CefRequest> /*request*/) {}
    // Sends to the other process: from the UI process to the browser's renderer, from the
    // renderer to the UI process (which then sees this frame as the sender).
    virtual void SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) = 0;
    // Renderer only: the frame's current script context, or none.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
};
