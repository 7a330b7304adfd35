#pragma once
// A frame of a browser in the UI process, as far as the web process reported it. Its address and
// identifier change on the UI thread and may be read from any thread.
#include <mutex>

#include "platform/webfw/cef_browser.h"

namespace webfw {

class BrowserHostImpl;

class FrameImpl : public CefFrame {
public:
    FrameImpl(CefRefPtr<BrowserHostImpl> browser, int64 id, const std::string& url, bool isMain);

    void Update(int64 id, const std::string& url);
    // The browser closed: the frame lets go of it.
    void Detach();

    bool IsValid() override;
    bool IsMain() override { return m_bMain; }
    int64 GetIdentifier() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
    void GetText(CefRefPtr<CefStringVisitor> visitor) override;
    void LoadString(const CefString& html, const CefString& url) override;
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) override;
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

private:
    CefRefPtr<BrowserHostImpl> Browser();

    const bool m_bMain;
    std::mutex m_mtx;
    CefRefPtr<BrowserHostImpl> m_browser;
    int64 m_nId;
    std::string m_url;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace webfw
