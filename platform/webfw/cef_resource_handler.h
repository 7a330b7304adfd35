#pragma once
// webfw (this program's layer over WebKitGTK): answering web requests in-process. A resource
// handler serves one request; a scheme handler factory makes handlers for a scheme and domain.
// The layer serves every request of a custom scheme in-process (WebKit lets no handler take
// http or https): first the client's request handler (OnBeforeResourceLoad, GetResourceHandler),
// then the factory registered for the scheme and domain; what nobody serves is answered 404.
// Handlers are called on the UI thread; their callbacks may be called from any thread.
#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_request.h"

// Continues or cancels a request that a handler answers later.
class CefCallback : public CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

// Allows or refuses a request after OnBeforeResourceLoad answered RV_CONTINUE_ASYNC.
class CefRequestCallback : public CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

struct CefCookie {
    CefString name;
    CefString value;
    CefString domain;
    CefString path;
};

class CefResourceHandler : public CefBaseRefCounted {
public:
    // True to take the request; then callback->Continue() (now or later) when headers are ready.
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
    // The response's status, MIME type and headers; responseLength -1 when not known.
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength,
                                    CefString& redirectUrl) = 0;
    // Copies up to bytesToRead bytes; false at the end. True with bytesRead 0 means "later":
    // callback->Continue() asks for the next read.
    virtual bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead,
                              CefRefPtr<CefCallback> callback) = 0;
    // Cookies are kept by WebKit itself; these are not consulted.
    virtual bool CanGetCookie(const CefCookie& /*cookie*/) { return true; }
    virtual bool CanSetCookie(const CefCookie& /*cookie*/) { return true; }
    virtual void Cancel() = 0;
};

class CefSchemeHandlerFactory : public CefBaseRefCounted {
public:
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 const CefString& schemeName,
                                                 CefRefPtr<CefRequest> request) = 0;
};

// Registers a factory for a scheme (registered as custom scheme at start) and a domain (empty:
// every domain). A later registration for the same pair replaces the earlier; none removes it.
bool CefRegisterSchemeHandlerFactory(const CefString& schemeName, const CefString& domainName,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
