#pragma once
// webfw (this program's layer over WebKitGTK): the global cookie manager. WebKit keeps cookies
// for http and https itself; the supported schemes are recorded and handed to the engine, which
// has no setting for other schemes.
#include <vector>

#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"

class CefCompletionCallback : public CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};

class CefCookieManager : public CefBaseRefCounted {
public:
    // UI thread. The callback, if any, runs later on the UI thread.
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);
    void SetSupportedSchemes(const std::vector<CefString>& schemes,
                             CefRefPtr<CefCompletionCallback> callback);

private:
    IMPLEMENT_REFCOUNTING(CefCookieManager);
};
