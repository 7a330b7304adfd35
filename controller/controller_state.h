#pragma once
// The page-query controller's process-wide state: the single query handler, the browser that
// receives page events, the controller's trace writer and the query-text switch. The UI thread
// publishes and withdraws it; the callbacks read it on interface, worker and engine threads,
// which carry no context argument. One lock guards the handler pointer, the kept browser, the
// trace writer and the handler's learnt server state; it is held only for short copies, never
// while calling out of the controller, so no reporter waits on another.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/webfw/cef_browser.h"

class CDebugTrace;
class CQueryHandler;

using ControllerLock = std::unique_lock<std::mutex>;

// While on (the default), families log their query texts and the ZOR callback logs the packets
// it cannot decode.
extern std::atomic<bool> g_bTraceQueryText;

ControllerLock LockControllerState();

// The kept browser: the first browser whose query the handler accepted. KeepPageBrowser sets it
// only while it is empty; TakePageBrowser empties it and hands the reference to the caller, who
// releases it outside the lock.
CefRefPtr<CefBrowser> GetPageBrowser();
void KeepPageBrowser(CefRefPtr<CefBrowser> browser);
CefRefPtr<CefBrowser> TakePageBrowser();

// The controller's trace writer; a caller that holds the copy may log while the controller
// goes away.
std::shared_ptr<CDebugTrace> GetControllerTrace();
void SetControllerTrace(std::shared_ptr<CDebugTrace> trace);

bool IsQueryHandlerPublished();
// The published handler, read or written with the lock held (the argument shows it is).
CQueryHandler* PublishedQueryHandler(const ControllerLock& held);
void SetPublishedQueryHandler(const ControllerLock& held, CQueryHandler* handler);
