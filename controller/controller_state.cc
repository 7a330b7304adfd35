/*
 * Holds the controller's process-wide state in unnamed-namespace globals behind one mutex, and
 * each accessor takes that lock only for a single copy, swap or store. The kept browser and trace
 * writer change hands by swap, so a replaced or refused reference ends up in a parameter or return
 * value and is released after the lock is gone. The handler pointer's getter and setter do not
 * lock at all; they take a lock the caller already holds.
 */
#include "controller/controller_state.h"

#include <cassert>

#include "core/debug_trace.h"

std::atomic<bool> g_bTraceQueryText{true};

namespace {

std::mutex g_mtxController;
CQueryHandler* g_pQueryHandler = nullptr;
CefRefPtr<CefBrowser> g_pPageBrowser;
std::shared_ptr<CDebugTrace> g_pControllerTrace;

}  // namespace

ControllerLock LockControllerState() {
    return ControllerLock(g_mtxController);
}

CefRefPtr<CefBrowser> GetPageBrowser() {
    ControllerLock lock(g_mtxController);
    return g_pPageBrowser;
}

void KeepPageBrowser(CefRefPtr<CefBrowser> browser) {
    ControllerLock lock(g_mtxController);
    if (!g_pPageBrowser) g_pPageBrowser.swap(browser);
}

CefRefPtr<CefBrowser> TakePageBrowser() {
    CefRefPtr<CefBrowser> taken;
    ControllerLock lock(g_mtxController);
    taken.swap(g_pPageBrowser);
    return taken;
}

std::shared_ptr<CDebugTrace> GetControllerTrace() {
    ControllerLock lock(g_mtxController);
    return g_pControllerTrace;
}

void SetControllerTrace(std::shared_ptr<CDebugTrace> trace) {
    ControllerLock lock(g_mtxController);
    g_pControllerTrace.swap(trace);
}

bool IsQueryHandlerPublished() {
    ControllerLock lock(g_mtxController);
    return g_pQueryHandler != nullptr;
}

CQueryHandler* PublishedQueryHandler(const ControllerLock& held) {
    // Debug builds check that the caller holds this very mutex; release builds skip the check,
    // hence the cast to void.
    assert(held.owns_lock() && held.mutex() == &g_mtxController);
    (void)held;
    return g_pQueryHandler;
}

void SetPublishedQueryHandler(const ControllerLock& held, CQueryHandler* handler) {
    assert(held.owns_lock() && held.mutex() == &g_mtxController);
    (void)held;
    g_pQueryHandler = handler;
}
