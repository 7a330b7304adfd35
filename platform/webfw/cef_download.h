#pragma once
// webfw (this program's layer over WebKitGTK): the handler groups for downloads, location requests
// and what is dragged onto a browser. Every handler method is called on the UI thread; the
// callbacks may be answered from any thread.
#include <cstdint>
#include <string>

#include "platform/webfw/cef_browser.h"

// One download as the engine reports it.
class CefDownloadItem : public CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsCanceled() = 0;
    virtual int64 GetReceivedBytes() = 0;
    virtual int64 GetTotalBytes() = 0;  // -1 when unknown
    virtual uint32_t GetId() = 0;
    virtual CefString GetURL() = 0;
    virtual CefString GetFullPath() = 0;  // empty until the destination is set
    virtual CefString GetSuggestedFileName() = 0;
};

// Where the download goes. The layer shows no file panel: a client that lets the user choose
// does so before it continues. An empty path, or a callback dropped unanswered, cancels the
// download. An existing file is never overwritten: the download fails instead.
class CefBeforeDownloadCallback : public CefBaseRefCounted {
public:
    virtual void Continue(const CefString& downloadPath) = 0;
};

class CefDownloadItemCallback : public CefBaseRefCounted {
public:
    virtual void Cancel() = 0;
};

class CefDownloadHandler : public CefBaseRefCounted {
public:
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                  const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
    // Progress, completion, failure (canceled) or cancellation.
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                   CefRefPtr<CefDownloadItemCallback> /*callback*/) {}
};

// Answers a location request; the first answer counts, none refuses.
class CefGeolocationCallback : public CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
};

class CefGeolocationHandler : public CefBaseRefCounted {
public:
    // True: the handler answers through the callback (now or later). False: refused.
    virtual bool OnRequestGeolocationPermission(CefRefPtr<CefBrowser> /*browser*/,
                                                const CefString& /*requestingUrl*/, int /*requestId*/,
                                                CefRefPtr<CefGeolocationCallback> /*callback*/) {
        return false;
    }
};

