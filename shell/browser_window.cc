/*
 * Holds the browser that a ClientHandler creates and passes each handler notification unchanged to
 * the listener. The browser pointer is set in BrowserCreated and cleared in BrowserClosed; while
 * it is unset, the windowed view calls do nothing. Both BrowserClosed and the destructor detach
 * the handler's listener, so a handler that lives on no longer calls back into a deleted window.
 */
#include "shell/browser_window.h"

#include "platform/ui/toolkit.h"

BrowserWindow::~BrowserWindow() {
    // The browser may outlive this object (closed later, or at shut-down): it must not call back.
    if (m_clientHandler) m_clientHandler->DetachListener();
    m_clientHandler = nullptr;
    m_browser = nullptr;
}

void BrowserWindow::BrowserCreated(CefRefPtr<CefBrowser> browser) {
    // Stored before the listener hears of it, so the listener can already read CurrentBrowser.
    m_browser = browser;
    m_pListener->BrowserReady(browser);
}

void BrowserWindow::BrowserClosing(CefRefPtr<CefBrowser>) { m_bClosing = true; }

void BrowserWindow::BrowserClosed(CefRefPtr<CefBrowser>) {
    m_browser = nullptr;
    if (m_clientHandler) {
        m_clientHandler->DetachListener();
        m_clientHandler = nullptr;
    }
    // Last step: the listener may delete this window here, so no member is touched afterwards.
    m_pListener->BrowserWindowGone();
}

void BrowserWindow::AddressChanged(const std::string& url) { m_pListener->AddressChanged(url); }

void BrowserWindow::TitleChanged(const std::string& title) { m_pListener->TitleChanged(title); }

void BrowserWindow::FullscreenChanged(bool fullscreen) { m_pListener->FullscreenChanged(fullscreen); }

void BrowserWindow::LoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) {
    m_pListener->LoadingStateChanged(isLoading, canGoBack, canGoForward);
}

void BrowserWindow::DraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) {
    m_pListener->DraggableRegionsChanged(regions);
}

WindowedBrowserWindow::WindowedBrowserWindow(BrowserWindowListener* listener, const std::string& startUrl)
    : BrowserWindow(listener) {
    // The handler gets this window as its listener and keeps the start URL that CreateBrowserView
    // loads.
    m_clientHandler = new WindowedClientHandler(this, startUrl);
}

void WindowedBrowserWindow::CreateBrowserView(CefWindowHandle parentView, const CefRect& rect,
                                              const CefBrowserSettings& settings,
                                              CefRefPtr<CefRequestContext> requestContext) {
    CefWindowInfo windowInfo;
    // The browser is created asynchronously and reaches this object later through BrowserCreated.
    windowInfo.SetAsChild(parentView, rect);
    CefBrowserHost::CreateBrowser(windowInfo, m_clientHandler.get(), m_clientHandler->StartUrl(), settings,
                                  requestContext);
}

void WindowedBrowserWindow::ConfigurePopup(CefWindowHandle parentView, CefWindowInfo& windowInfo,
                                           CefRefPtr<CefClient>& client, CefBrowserSettings&) {
    // An empty rectangle: PlacePopup later gives the popup its parent and size.
    windowInfo.SetAsChild(parentView, CefRect(0, 0, 0, 0));
    client = m_clientHandler.get();
}

void WindowedBrowserWindow::PlacePopup(CefWindowHandle parentView, float, float, float width, float height) {
    // No native view exists until the browser is created, so placing earlier does nothing; x and y
    // are not used, and width and height are truncated.
    CefWindowHandle view = GetNativeView();
    if (!view) return;
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->ReparentView(view, parentView, static_cast<int>(width), static_cast<int>(height));
}

void WindowedBrowserWindow::ShowView() {
    if (m_browser) m_browser->GetHost()->SetWindowVisibility(true);
}

void WindowedBrowserWindow::HideView() {
    if (m_browser) m_browser->GetHost()->SetWindowVisibility(false);
}

void WindowedBrowserWindow::FocusView(bool focus) {
    if (m_browser) m_browser->GetHost()->SetFocus(focus);
}

CefWindowHandle WindowedBrowserWindow::GetNativeView() {
    return m_browser ? m_browser->GetHost()->GetWindowHandle() : nullptr;
}

void BrowserWindow::ToggleDevTools(bool show) {
    // This also does nothing after BrowserClosed, which clears both.
    if (!m_clientHandler || !m_browser) return;
    if (show) {
        m_clientHandler->OpenDevToolsFor(m_browser);
    } else {
        m_clientHandler->CloseDevToolsFor(m_browser);
    }
}
