/*
 * Holds a UI-process frame's identifier and address under a mutex, so the UI thread can update
 * them while other threads read them. Calls that act on the page copy the browser host out under
 * the lock and call it after the lock is released. Once Detach drops that host, IsValid turns
 * false and these calls do nothing.
 */
#include "platform/webfw/impl/frame_impl.h"

#include "platform/webfw/impl/browser_host_impl.h"

namespace webfw {

FrameImpl::FrameImpl(CefRefPtr<BrowserHostImpl> browser, int64 id, const std::string& url, bool isMain)
    : m_bMain(isMain), m_browser(browser), m_nId(id), m_url(url) {}

void FrameImpl::Update(int64 id, const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_nId = id;
    m_url = url;
}

// browser is declared before the lock, so it is destroyed after the lock is released; if this was
// the host's last reference, the host goes away outside the mutex.
void FrameImpl::Detach() {
    CefRefPtr<BrowserHostImpl> browser;
    std::lock_guard<std::mutex> lock(m_mtx);
    browser.swap(m_browser);
}

CefRefPtr<BrowserHostImpl> FrameImpl::Browser() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_browser;
}

bool FrameImpl::IsValid() { return Browser() != nullptr; }

int64 FrameImpl::GetIdentifier() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_nId;
}

CefString FrameImpl::GetURL() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_url;
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return Browser(); }

void FrameImpl::LoadURL(const CefString& url) {
    // Only the main frame loads URLs or runs script; for any other frame the call is ignored
    // without notice.
    if (!m_bMain) return;
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) browser->LoadMainFrame(url.ToString());
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) {
    if (!m_bMain) return;
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) {
        browser->ExecuteInMainFrame(code.ToString(), scriptUrl.ToString(), startLine);
    }
}

void FrameImpl::SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) {
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) browser->SendProcessMessage(targetProcess, message);
}

}  // namespace webfw
