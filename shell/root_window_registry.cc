/*
 * Keeps every open root window alive in a set of reference pointers, from creation until
 * RootWindowGone removes it. When the set empties and the registry was built to terminate, it
 * quits the UI loop. Creation fills the browser settings from the application context, sets the
 * window up and then registers it, moving the registration to the UI thread when needed.
 * TempParentWindow publishes its hidden window through a global pointer that TempParentView reads.
 */
#include "shell/root_window_registry.h"

#include <cstdio>
#include <cstdlib>

#include "shell/app_context.h"

namespace {

// Points at the most recently constructed TempParentWindow; only that instance clears it.
TempParentWindow* g_tempParent = nullptr;
SampleTestRunner g_sampleTestRunner = nullptr;

}  // namespace

TempParentWindow::TempParentWindow() {
    ui::Toolkit* toolkit = ui::Current();
    if (toolkit) {
        ui::WindowConfig config;
        config.content = ui::Rect{0, 0, 1, 1};
        config.borderless = true;
        config.closable = false;
        config.resizable = false;
        m_window = toolkit->CreateWindow(config);
    }
    // A failed window creation, including one with no toolkit, aborts the process.
    if (!m_window) {
        fprintf(stderr, "Check failed: window_. \n");
        abort();
    }
    g_tempParent = this;
}

TempParentWindow::~TempParentWindow() {
    if (g_tempParent == this) g_tempParent = nullptr;
    m_window.reset();
}

ui::NativeView TempParentWindow::TempParentView() {
    return g_tempParent ? g_tempParent->m_window->ContentView() : nullptr;
}

RootWindowRegistry::RootWindowRegistry(bool terminateWhenAllWindowsClosed)
    : m_bTerminateWhenAllWindowsClosed(terminateWhenAllWindowsClosed) {}

RootWindowRegistry::~RootWindowRegistry() = default;

CefRefPtr<RootWindow> RootWindowRegistry::CreateRootWindow(bool withControls, bool withOsr, const CefRect& bounds,
                                                           const std::string& url) {
    CefBrowserSettings settings;
    AppContext* context = AppContext::Instance();
    if (context) context->FillBrowserSettings(settings);
    CefRefPtr<RootWindow> rootWindow(new RootWindow());
    std::string startUrl = url;
    // An empty URL means the context's start URL; with no context it stays empty.
    if (startUrl.empty() && context) startUrl = context->GetStartUrl();
    rootWindow->Setup(this, withControls, withOsr, bounds, settings, startUrl);
    RegisterRootWindow(rootWindow);
    return rootWindow;
}

CefRefPtr<RootWindow> RootWindowRegistry::CreatePopupRootWindow(bool withControls, bool withOsr,
                                                                const CefPopupFeatures& features,
                                                                CefWindowInfo& windowInfo,
                                                                CefRefPtr<CefClient>& client,
                                                                CefBrowserSettings& settings) {
    // The settings are filled into the caller's struct, so the popup's browser is created with
    // them.
    if (AppContext* context = AppContext::Instance()) context->FillBrowserSettings(settings);
    CefRefPtr<RootWindow> rootWindow(new RootWindow());
    rootWindow->SetupPopup(this, withControls, withOsr, features, windowInfo, client, settings);
    RegisterRootWindow(rootWindow);
    return rootWindow;
}

void RootWindowRegistry::RegisterRootWindow(CefRefPtr<RootWindow> rootWindow) {
    // Off the UI thread the call reposts itself; the task captures this, so the registry must
    // outlive it.
    if (CefCurrentlyOn(TID_UI)) {
        m_rootWindows.insert(rootWindow);
    } else {
        PostToUi([this, rootWindow] { RegisterRootWindow(rootWindow); });
    }
}

CefRefPtr<RootWindow> RootWindowRegistry::FindRootWindow(int browserId) {
    CEF_REQUIRE_UI_THREAD();
    // Linear scan; a window that has no browser yet never matches.
    for (const auto& rootWindow : m_rootWindows) {
        CefRefPtr<CefBrowser> browser = rootWindow->CurrentBrowser();
        if (browser && browser->GetIdentifier() == browserId) return rootWindow;
    }
    return nullptr;
}

void RootWindowRegistry::CloseAllRootWindows(bool force) {
    if (!CefCurrentlyOn(TID_UI)) {
        PostToUi([this, force] { CloseAllRootWindows(force); });
        return;
    }
    // Closing may remove windows from the set: walk a copy.
    std::set<CefRefPtr<RootWindow>> windows = m_rootWindows;
    for (const auto& rootWindow : windows) rootWindow->CloseWindow(force);
}

CefRefPtr<CefRequestContext> RootWindowRegistry::RequestContextFor(RootWindow*) { return nullptr; }

CefRefPtr<RootWindow> RootWindowRegistry::FindRootWindowForWindow(const ui::Window* window) {
    CEF_REQUIRE_UI_THREAD();
    if (!window) return nullptr;
    for (const auto& rootWindow : m_rootWindows) {
        if (rootWindow->window() == window) return rootWindow;
    }
    return nullptr;
}

// Does nothing until SetSampleTestRunner has installed a runner.
void RootWindowRegistry::RunTestFor(RootWindow* rootWindow, int testId) {
    if (g_sampleTestRunner && rootWindow) g_sampleTestRunner(rootWindow->CurrentBrowser(), testId);
}

// An exit request from any window makes a non-forced close of every window.
void RootWindowRegistry::ExitRequested(RootWindow*) { CloseAllRootWindows(false); }

void RootWindowRegistry::RootWindowGone(RootWindow* rootWindow) {
    CEF_REQUIRE_UI_THREAD();
    // Erasing drops the set's reference, which may be the last one and so delete the root window.
    auto it = m_rootWindows.find(CefRefPtr<RootWindow>(rootWindow));
    if (it != m_rootWindows.end()) m_rootWindows.erase(it);
    if (m_bTerminateWhenAllWindowsClosed && m_rootWindows.empty()) {
        // The program's own UI loop is quit when one exists, otherwise CEF's message loop.
        if (UiMessageLoop* loop = UiMessageLoop::Current()) {
            loop->QuitLoop();
        } else {
            CefQuitMessageLoop();
        }
    }
}

CefRefPtr<RootWindow> RootWindowOfBrowser(int browserId) {
    AppContext* context = AppContext::Instance();
    RootWindowRegistry* registry = context ? context->GetRootWindowRegistry() : nullptr;
    // Gives null when there is no context, no registry or no matching browser; like FindRootWindow
    // it must run on the UI thread.
    return registry ? registry->FindRootWindow(browserId) : nullptr;
}

void SetSampleTestRunner(SampleTestRunner runner) { g_sampleTestRunner = runner; }
