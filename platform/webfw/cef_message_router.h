#pragma once
// webfw (this program's layer over WebKitGTK): the message router between a page's script and
// the UI process.
//
// The renderer side puts two functions on the window object of every script context:
//   window.cefQuery({request: "text", persistent: false, onSuccess: function(response) {},
//                    onFailure: function(errorCode, errorMessage) {}})   -> query id (number)
//   window.cefQueryCancel(queryId)                                       -> true when cancelled
// The UI side hands each query to its handlers in order until one takes it; the handler answers
// once with Callback::Success or Callback::Failure (a persistent query may succeed many times and
// ends with a failure). A query no handler takes fails with code -1. The wire protocol between
// the two sides is described in impl/router_protocol.h. Each handler bounds the length of the
// requests it takes whole (kDefaultMaxRequestLength unless it says otherwise); a longer one is
// measured before its text is converted on the UI thread.
//
// Units that include this header must not include X11 headers (X11 defines Success as a macro).
#ifdef Success
#error "X11 headers define Success; keep them out of units that use the message router"
#endif

#include <cstddef>

#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_v8.h"

struct CefMessageRouterConfig {
    // The window functions; the process messages are named after them with "Msg" appended.
    CefString js_query_function = "cefQuery";
    CefString js_cancel_function = "cefQueryCancel";
};

namespace webfw {
// True for the names of the router's own process messages under this configuration.
bool IsRouterMessageName(const CefMessageRouterConfig& config, const CefString& name);
}  // namespace webfw

// UI process; every method on the UI thread.
class CefMessageRouterBrowserSide : public CefBaseRefCounted {
public:
    // Answers one query; may be called from any thread. Calls after the query ended are ignored.
    class Callback : public CefBaseRefCounted {
    public:
        virtual void Success(const CefString& response) = 0;
        // The same, taking the text over: an answer may be megabytes.
        virtual void Success(CefString&& response) { Success(static_cast<const CefString&>(response)); }
        virtual void Failure(int errorCode, const CefString& errorMessage) = 0;
    };

    // How much of a request longer than its handler takes the handler is shown.
    static constexpr size_t kRequestHeadLength = 256;
    // The longest request, in UTF-16 units, that a handler takes whole unless it says otherwise:
    // the program's bound on one page query.
    static constexpr size_t kDefaultMaxRequestLength = 4194304;

    class Handler {
    public:
        using Callback = CefMessageRouterBrowserSide::Callback;
        virtual ~Handler() = default;
        // True takes the query (answer through the callback, now or later); false offers it to
        // the next handler.
        virtual bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             int64 /*queryId*/, const CefString& /*request*/, bool /*persistent*/,
                             CefRefPtr<Callback> /*callback*/) {
            return false;
        }
        // The longest request, in UTF-16 units, that the handler takes whole. A longer query goes
        // to OnQueryTooLong instead, and its text is neither converted nor copied beyond its first
        // kRequestHeadLength units; past every handler's bound it never leaves the renderer.
        virtual size_t GetMaxRequestLength() { return kDefaultMaxRequestLength; }
        // As OnQuery, for a request longer than GetMaxRequestLength(): `head` is its beginning.
        virtual bool OnQueryTooLong(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    int64 /*queryId*/, const CefString& /*head*/, bool /*persistent*/,
                                    CefRefPtr<Callback> /*callback*/) {
            return false;
        }
        // A taken query ended without an answer (cancelled by the page, the page went away, the
        // browser closed, or the handler was removed).
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     int64 /*queryId*/) {}
    };

    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    // Not owned; first puts it before the others. False when it is already added.
    virtual bool AddHandler(Handler* handler, bool first) = 0;
    // Cancels the handler's queries (the pages are told, code -1), then forgets it.
    virtual bool RemoveHandler(Handler* handler) = 0;
    // Cancels the queries of a browser and/or a handler (none: all); the pages are told.
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

    // Calls from the client's handlers of the same names.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    // True for the router's own messages.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};

// Renderer; every method on the renderer's main thread.
class CefMessageRouterRendererSide : public CefBaseRefCounted {
public:
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    // Queries still waiting for an answer (none: of every browser or context).
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;

    // Calls from the render process handler's methods of the same names.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    // True for the router's own messages (its answers), whether or not the query still waits.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};
