/*
 * Gives out the shared cookie manager and forwards the cookie schemes to the backend; each call
 * ends by posting its completion callback to the UI thread.
 */
#include "platform/webfw/cef_cookie.h"

#include "platform/webfw/cef_task.h"
#include "platform/webfw/impl/ui_state.h"

namespace {

void Complete(CefRefPtr<CefCompletionCallback> callback) {
    if (callback) CefPostTask(TID_UI, [callback] { callback->OnComplete(); });
}

}  // namespace

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
    // Built once and shared by every caller. The callback still fires on each call, not only on
    // the first.
    static CefRefPtr<CefCookieManager> manager = new CefCookieManager();
    Complete(callback);
    return manager;
}

void CefCookieManager::SetSupportedSchemes(const std::vector<CefString>& schemes,
                                           CefRefPtr<CefCompletionCallback> callback) {
    std::vector<std::string> names;
    for (const CefString& scheme : schemes) names.push_back(scheme.ToString());
    // With no current backend the schemes are dropped, yet the callback still reports completion.
    if (webfw::Backend* backend = webfw::UiState::CurrentBackend()) backend->SetCookieSchemes(names);
    Complete(callback);
}
