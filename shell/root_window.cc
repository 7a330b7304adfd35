/*
 * Ties a native window to a browser window, either windowed or off-screen. Setup or SetupPopup
 * builds the browser window first. The native window follows on the UI thread: at once for a main
 * window, and only when BrowserReady arrives for a popup. Closing runs from both ends:
 * WindowDestroyed and BrowserWindowGone each set a flag, and RootWindowGone goes to the listener
 * once both flags are set. The object is reference counted and deleted on the UI thread.
 */
#include "shell/root_window.h"

#include "core/constants.h"
#include "shell/app_context.h"
#include "shell/browser_window_osr.h"
#include "shell/root_window_delegate.h"
#include "shell/root_window_registry.h"

// Called off the UI thread, it posts itself again, so the delete always runs on the UI thread.
void DestroyOnUiThread(const RootWindow* object) {
    if (CefCurrentlyOn(TID_UI)) {
        delete object;
        return;
    }
    PostToUi([object] { DestroyOnUiThread(object); });
}

RootWindow::RootWindow() = default;

RootWindow::~RootWindow() {
    // The browser window first: it detaches from its client, so that a browser destroyed with
    // the native window reports to nobody.
    m_browserWindow.reset();
    m_delegate.reset();
    m_window.reset();
}

bool RootWindow::Release() const {
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference.
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    DestroyOnUiThread(this);
    return true;
}

void RootWindow::Setup(RootWindowListener* listener, bool withControls, bool withOsr, const CefRect& bounds,
                       const CefBrowserSettings& settings, const std::string& url) {
    m_pListener = listener;
    m_bWithControls = withControls;
    m_bWithOsr = withOsr;
    m_startRect = bounds;
    MakeBrowserWindow(url);
    m_bInitialized = true;
    // Off the UI thread, the task keeps a reference, so the root window lives until the native
    // window is made.
    if (CefCurrentlyOn(TID_UI)) {
        CreateNativeWindow(settings);
    } else {
        CefRefPtr<RootWindow> self(this);
        CefPostTask(TID_UI, [self, settings] { self->CreateNativeWindow(settings); });
    }
}

void RootWindow::SetupPopup(RootWindowListener* listener, bool withControls, bool withOsr,
                            const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                            CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
    m_pListener = listener;
    m_bWithControls = withControls;
    m_bWithOsr = withOsr;
    m_bPopup = true;
    // Only the fields the page set replace the start rectangle.
    if (features.xSet) m_startRect.x = features.x;
    if (features.ySet) m_startRect.y = features.y;
    if (features.widthSet) m_startRect.width = features.width;
    if (features.heightSet) m_startRect.height = features.height;
    MakeBrowserWindow(std::string());
    m_bInitialized = true;
    m_browserWindow->ConfigurePopup(TempParentWindow::TempParentView(), windowInfo, client, settings);
}

void RootWindow::MakeBrowserWindow(const std::string& startUrl) {
    if (!m_bWithOsr) {
        m_browserWindow = std::make_unique<WindowedBrowserWindow>(this, startUrl);
        return;
    }
    OsrRenderer::Settings settings;
    // The renderer settings pass through the application context, which may change transparency
    // and background; show_update_rect keeps its default.
    OsrRendererSettings filled;
    filled.transparent = settings.transparent;
    filled.background_color = settings.background_color;
    if (AppContext* context = AppContext::Instance()) context->FillOffscreenSettings(filled);
    settings.transparent = filled.transparent;
    settings.background_color = filled.background_color;
    m_browserWindow = std::make_unique<BrowserWindowOsr>(this, startUrl, settings);
}

void RootWindow::CreateNativeWindow(const CefBrowserSettings& settings) {
    ui::Toolkit* toolkit = ui::Current();
    // Each guard makes a repeat call do nothing, for example BrowserReady after the window exists,
    // or any call after the window was destroyed.
    if (!toolkit || m_window || m_bWindowDestroyed) return;
    int width = m_startRect.width;
    int height = m_startRect.height;
    // A zero or negative size falls back to the default width and height together.
    if (width <= 0 || height <= 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    ui::WindowConfig config;
    // The content rectangle grows by the bar height when the window has controls, so the browser
    // keeps its full height.
    config.content = ui::Rect{m_startRect.x, m_startRect.y, width, height + (m_bWithControls ? kBarHeight : 0)};
    config.title = PRODUCT_NAME;
    // The main window has no close button; popups and developer tools keep theirs.
    config.closable = m_bPopup;
    config.withTopBar = m_bWithControls;
    if (AppContext* context = AppContext::Instance()) config.background = context->GetBackgroundColour();
    m_window = toolkit->CreateWindow(config);
    m_delegate = std::make_unique<RootWindowDelegate>(*m_window, this);

    if (m_bWithControls) {
        RootWindowDelegate* delegate = m_delegate.get();
        m_pBackButton = &m_window->AddButton("Back", kButtonWidth, [delegate] { delegate->GoBack(); });
        m_pForwardButton = &m_window->AddButton("Forward", kButtonWidth, [delegate] { delegate->GoForward(); });
        m_pReloadButton = &m_window->AddButton("Reload", kButtonWidth, [delegate] { delegate->Reload(); });
        m_pStopButton = &m_window->AddButton("Stop", kButtonWidth, [delegate] { delegate->StopLoading(); });
        m_pUrlField = &m_window->AddTextField(
            [delegate](const std::string& text) { delegate->TakeUrlStringValue(text); });
        // The controls stay disabled until the first LoadingStateChanged.
        for (ui::Button* button : {m_pBackButton, m_pForwardButton, m_pReloadButton, m_pStopButton}) {
            button->SetEnabled(false);
        }
        m_pUrlField->SetEnabled(false);
    }

    // A main window creates its browser inside the content view; a popup's browser already exists
    // and is only placed there.
    if (!m_bPopup) {
        CefRefPtr<CefRequestContext> requestContext = m_pListener ? m_pListener->RequestContextFor(this) : nullptr;
        m_browserWindow->CreateBrowserView(m_window->ContentView(), CefRect(0, 0, width, height), settings,
                                           requestContext);
    } else if (m_browserWindow) {
        m_browserWindow->PlacePopup(m_window->ContentView(), 0, 0, static_cast<float>(width),
                                    static_cast<float>(height));
    }
    ShowWindow(ShowNormal);
    SetWindowBounds(m_startRect.x, m_startRect.y, static_cast<size_t>(width), static_cast<size_t>(height));
}

// Example: ShowNormal on a minimized window deminimizes it and stops there; ShowMaximized on a
// visible, normal window only zooms it.
void RootWindow::ShowWindow(ShowMode mode) {
    if (!m_window) return;
    const bool minimized = m_window->IsMinimized();
    const bool zoomed = m_window->IsZoomed();
    const bool visible = m_window->IsVisible();
    if ((mode == ShowMinimized && minimized) || (mode == ShowMaximized && zoomed) ||
        (mode == ShowNormal && visible && !minimized)) {
        return;
    }
    if (minimized) {
        m_window->Deminimize();
    } else if (zoomed) {
        m_window->Unzoom();
    }
    // Visibility is read again after the restore above.
    if (!m_window->IsVisible()) m_window->Focus();
    if (mode == ShowMinimized) {
        m_window->Minimize();
    } else if (mode == ShowMaximized) {
        m_window->Zoom();
    }
}

void RootWindow::HideWindow() {
    if (!m_window) return;
    if (m_window->IsMinimized()) m_window->Deminimize();
    m_window->Hide();
}

void RootWindow::SetWindowBounds(int x, int y, size_t width, size_t height) {
    ui::Toolkit* toolkit = ui::Current();
    if (!m_window || !toolkit) return;
    ui::Rect frame{x, y, static_cast<int>(width), static_cast<int>(height) + (m_bWithControls ? kBarHeight : 0)};
    ui::Screen screen = toolkit->ScreenOf(*m_window);
    // The frame is clamped to the screen's work area only when that area has a size.
    if (screen.workArea.width > 0 && screen.workArea.height > 0) frame = ui::ClampToWorkArea(frame, screen.workArea);
    m_window->SetFrame(frame);
}

void RootWindow::CloseWindow(bool force) {
    if (!m_window) {
        // A window whose browser never came (a cancelled popup) has nothing left to close: it
        // is gone, so that it never keeps the program from quitting.
        if (!m_bWindowDestroyed && !CurrentBrowser() && m_bInitialized) {
            m_bWindowDestroyed = true;
            m_bBrowserDestroyed = true;
            m_browserWindow.reset();
            if (m_pListener) m_pListener->RootWindowGone(this);
        }
        return;
    }
    // The delegate learns of the force before the close starts.
    m_delegate->setForce_close(force);
    m_window->PerformClose();
}

void RootWindow::SetScaleFactor(float factor) {
    if (m_browserWindow) m_browserWindow->SetScaleFactor(factor);
}

float RootWindow::GetScaleFactor() const { return m_browserWindow ? m_browserWindow->GetScaleFactor() : 1.0f; }

CefRefPtr<CefBrowser> RootWindow::CurrentBrowser() const {
    return m_browserWindow ? m_browserWindow->CurrentBrowser() : nullptr;
}

ui::NativeView RootWindow::GetNativeWindow() const { return m_window ? m_window->ContentView() : nullptr; }

void RootWindow::BrowserReady(CefRefPtr<CefBrowser>) {
    // A popup's native window is made only now that its browser exists, with default settings,
    // since the browser's own settings were already used.
    if (m_bPopup) CreateNativeWindow(CefBrowserSettings());
}

void RootWindow::BrowserWindowGone() {
    // Called from inside the browser window: it is deleted once the call is over.
    std::shared_ptr<BrowserWindow> gone(m_browserWindow.release());
    // Keeps this root window alive until the method ends, in case the listener releases it.
    CefRefPtr<RootWindow> self(this);
    CefPostTask(TID_UI, [gone] {});
    // Whether the forced close destroys the window now or later, RootWindowGone is sent once:
    // below if the window is already gone, otherwise from WindowDestroyed, which then finds the
    // browser flag set.
    if (m_window && !m_bWindowDestroyed) CloseWindow(true);
    m_bBrowserDestroyed = true;
    if (m_bWindowDestroyed && m_pListener) m_pListener->RootWindowGone(this);
}

void RootWindow::AddressChanged(const std::string& url) {
    if (m_pUrlField) m_pUrlField->SetText(url);
}

void RootWindow::TitleChanged(const std::string&) {}

void RootWindow::FullscreenChanged(bool fullscreen) {
    if (!m_window || !CurrentBrowser()) return;
    if (fullscreen) {
        m_window->Zoom();
    } else if (m_window->IsMinimized()) {
        m_window->Deminimize();
    } else if (m_window->IsZoomed()) {
        m_window->Unzoom();
    }
}

void RootWindow::LoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) {
    // The buttons are made together with the URL field, so one check covers all of them.
    if (!m_bWithControls || !m_pUrlField) return;
    m_pUrlField->SetEnabled(true);
    m_pReloadButton->SetEnabled(!isLoading);
    m_pStopButton->SetEnabled(isLoading);
    m_pBackButton->SetEnabled(canGoBack);
    m_pForwardButton->SetEnabled(canGoForward);
}

void RootWindow::DraggableRegionsChanged(const std::vector<CefDraggableRegion>&) {}

void RootWindow::WindowDestroyed() {
    // A second call does nothing.
    if (m_bWindowDestroyed) return;
    // The control pointers are cleared together with the window they were added to.
    m_pBackButton = m_pForwardButton = m_pReloadButton = m_pStopButton = nullptr;
    m_pUrlField = nullptr;
    m_delegate.reset();
    m_window.reset();
    m_bWindowDestroyed = true;
    // A window closed with force takes its browser along (its gone notice then ends the window).
    if (CefRefPtr<CefBrowser> browser = CurrentBrowser()) {
        browser->GetHost()->CloseBrowser(true);
        return;
    }
    // With no browser left, the listener hears of it here, but only once the browser side is also
    // gone.
    if (m_bBrowserDestroyed && m_pListener) m_pListener->RootWindowGone(this);
}
