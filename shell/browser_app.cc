/*
 * Implements the browser-process callbacks, each of which hands the app to every delegate in the
 * set. OnContextInitialized first fills the set and registers the cookieable schemes with the
 * global cookie manager.
 */
#include "shell/browser_app.h"

#include "platform/webfw/cef_cookie.h"

void BrowserApp::CreateBrowserDelegates(DelegateSet&) {}

void BrowserApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) {}

void BrowserApp::OnContextInitialized() {
    CEF_REQUIRE_UI_THREAD();
    CreateBrowserDelegates(m_delegates);
    CefCookieManager::GetGlobalManager(nullptr)->SetSupportedSchemes(m_cookieableSchemes, nullptr);
    // With no print handler held, GetPrintHandler returns none.
    m_printHandler = nullptr;
    for (const auto& delegate : m_delegates) delegate->OnContextInitialized(this);
}

void BrowserApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) {
    for (const auto& delegate : m_delegates) delegate->OnBeforeChildProcessLaunch(this, commandLine);
}

void BrowserApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo) {
    for (const auto& delegate : m_delegates) delegate->OnRenderProcessThreadCreated(this, extraInfo);
}
