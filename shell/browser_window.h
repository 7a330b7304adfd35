#pragma once
// BrowserWindow: the part of a root window that holds one browser. It creates the browser, keeps
// it while it lives, and passes its client handler's notifications on to its listener (the root
// window). WindowedBrowserWindow: the variant whose browser draws into its own view, a child of
// the root window's content view. UI thread only.
#include <string>
#include <vector>

#include "shell/client_handler.h"

class BrowserWindowListener {
public:
    virtual void BrowserReady(CefRefPtr<CefBrowser> browser) = 0;
    // After this call the browser window may be deleted.
    virtual void BrowserWindowGone() = 0;
    virtual void AddressChanged(const std::string& url) = 0;
    virtual void TitleChanged(const std::string& title) = 0;
    virtual void FullscreenChanged(bool fullscreen) = 0;
    virtual void LoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) = 0;
    virtual void DraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) = 0;

protected:
    virtual ~BrowserWindowListener() = default;
};

class BrowserWindow : public ClientHandlerListener {
public:
    // ClientHandlerListener
    void BrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void BrowserClosing(CefRefPtr<CefBrowser> browser) override;
    void BrowserClosed(CefRefPtr<CefBrowser> browser) override;
    void AddressChanged(const std::string& url) override;
    void TitleChanged(const std::string& title) override;
    void FullscreenChanged(bool fullscreen) override;
    void LoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) override;
    void DraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override;

    ~BrowserWindow() override;

    virtual void CreateBrowserView(CefWindowHandle parentView, const CefRect& rect,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext> requestContext) = 0;
    virtual void ConfigurePopup(CefWindowHandle parentView, CefWindowInfo& windowInfo,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) = 0;
    virtual void PlacePopup(CefWindowHandle parentView, float x, float y, float width, float height) = 0;
    virtual void ShowView() = 0;
    virtual void HideView() = 0;
    virtual void SetViewBounds(float x, float y, float width, float height) = 0;
    virtual void FocusView(bool focus) = 0;
    virtual void SetScaleFactor(float) {}
    virtual float GetScaleFactor() { return 1.0f; }
    virtual CefWindowHandle GetNativeView() = 0;
    // With both a client handler and a browser: opens or closes the browser's developer tools.
    virtual void ToggleDevTools(bool show);

    CefRefPtr<CefBrowser> CurrentBrowser() const { return m_browser; }
    bool IsBrowserClosing() const { return m_bClosing; }

protected:
    explicit BrowserWindow(BrowserWindowListener* listener) : m_pListener(listener) {}

    BrowserWindowListener* m_pListener;
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<ClientHandler> m_clientHandler;
    bool m_bClosing = false;
};

class WindowedBrowserWindow : public BrowserWindow {
public:
    WindowedBrowserWindow(BrowserWindowListener* listener, const std::string& startUrl);

    void CreateBrowserView(CefWindowHandle parentView, const CefRect& rect, const CefBrowserSettings& settings,
                           CefRefPtr<CefRequestContext> requestContext) override;
    void ConfigurePopup(CefWindowHandle parentView, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                        CefBrowserSettings& settings) override;
    void PlacePopup(CefWindowHandle parentView, float x, float y, float width, float height) override;
    void ShowView() override;
    void HideView() override;
    void SetViewBounds(float, float, float, float) override {}
    void FocusView(bool focus) override;
    CefWindowHandle GetNativeView() override;
};
