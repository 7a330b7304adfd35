#pragma once
// RootWindow: one top-level window of the shell with the one browser it shows (the main window,
// a popup the page opened, a developer-tools window). It owns its BrowserWindow and its native
// window (optionally with Back, Forward, Reload, Stop and a URL field in a top bar), turns the
// browser's notifications into window changes, and reports its end to its RootWindowListener
// (the registry) once both the native window and the browser are gone. Reference counted; the
// last reference deletes it on the UI thread. UI thread, except Setup and SetupPopup.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/toolkit.h"
#include "platform/webfw/cef_popup_features.h"
#include "shell/browser_window.h"

class RootWindow;
class RootWindowDelegate;

class RootWindowListener {
public:
    virtual CefRefPtr<CefRequestContext> RequestContextFor(RootWindow* rootWindow) = 0;
    virtual void RunTestFor(RootWindow* rootWindow, int testId) = 0;
    virtual void ExitRequested(RootWindow* rootWindow) = 0;
    virtual void RootWindowGone(RootWindow* rootWindow) = 0;

protected:
    virtual ~RootWindowListener() = default;
};

// Deletes a reference-counted shell object on the UI thread (at once when called there).
void DestroyOnUiThread(const RootWindow* object);

class RootWindow : public BrowserWindowListener {
public:
    enum ShowMode { ShowNormal = 0, ShowMinimized = 1, ShowMaximized = 2 };

    // Layout of the top bar's controls.
    static constexpr int kButtonWidth = 72;
    static constexpr int kButtonHeight = 22;
    static constexpr int kMargin = 8;
    static constexpr int kBarHeight = ui::kTopBarHeight;
    // Size of a window whose requested size is empty.
    static constexpr int kDefaultWidth = 800;
    static constexpr int kDefaultHeight = 600;

    RootWindow();

    void AddRef() const { m_nRefCount.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const;
    bool HasOneRef() const { return m_nRefCount.load() == 1; }
    bool HasAtLeastOneRef() const { return m_nRefCount.load() >= 1; }

    virtual void Setup(RootWindowListener* listener, bool withControls, bool withOsr, const CefRect& bounds,
                       const CefBrowserSettings& settings, const std::string& url);
    virtual void SetupPopup(RootWindowListener* listener, bool withControls, bool withOsr,
                            const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                            CefRefPtr<CefClient>& client, CefBrowserSettings& settings);
    virtual void ShowWindow(ShowMode mode);
    virtual void HideWindow();
    virtual void SetWindowBounds(int x, int y, size_t width, size_t height);
    virtual void CloseWindow(bool force);
    virtual void SetScaleFactor(float factor);
    virtual float GetScaleFactor() const;
    virtual CefRefPtr<CefBrowser> CurrentBrowser() const;
    virtual ui::NativeView GetNativeWindow() const;

    // BrowserWindowListener
    void BrowserReady(CefRefPtr<CefBrowser> browser) override;
    void BrowserWindowGone() override;
    void AddressChanged(const std::string& url) override;
    void TitleChanged(const std::string& title) override;
    void FullscreenChanged(bool fullscreen) override;
    void LoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) override;
    void DraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override;

    // The delegate's clean-up: the native window is closed.
    void WindowDestroyed();

    BrowserWindow* browser_window() const { return m_browserWindow.get(); }
    RootWindowListener* listener() const { return m_pListener; }
    ui::Window* window() const { return m_window.get(); }
    bool IsPopup() const { return m_bPopup; }
    bool WithControls() const { return m_bWithControls; }
    bool IsInitialized() const { return m_bInitialized; }

protected:
    virtual ~RootWindow();
    friend void DestroyOnUiThread(const RootWindow* object);

private:
    void MakeBrowserWindow(const std::string& startUrl);
    void CreateNativeWindow(const CefBrowserSettings& settings);

    mutable std::atomic<int> m_nRefCount{0};
    RootWindowListener* m_pListener = nullptr;
    bool m_bWithControls = false;
    bool m_bWithOsr = false;
    bool m_bPopup = false;
    CefRect m_startRect;
    std::unique_ptr<BrowserWindow> m_browserWindow;
    bool m_bInitialized = false;
    std::unique_ptr<ui::Window> m_window;
    std::unique_ptr<RootWindowDelegate> m_delegate;
    ui::Button* m_pBackButton = nullptr;
    ui::Button* m_pForwardButton = nullptr;
    ui::Button* m_pReloadButton = nullptr;
    ui::Button* m_pStopButton = nullptr;
    ui::TextField* m_pUrlField = nullptr;
    bool m_bWindowDestroyed = false;
    bool m_bBrowserDestroyed = false;
};
