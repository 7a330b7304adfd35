#pragma once
// RootWindowRegistry: knows every open root window of the main program, creates them (normal and
// popup), finds the one that shows a browser, closes them all on quit, and ends the UI loop
// when the last one is gone. TempParentWindow: a hidden 1-by-1 window whose content view holds a
// popup's browser view until the popup has a window of its own. The set is read and changed on
// the UI thread only; Register and CloseAll move themselves there.
#include <memory>
#include <set>
#include <string>

#include "platform/ui/toolkit.h"
#include "shell/root_window.h"

class TempParentWindow {
public:
    TempParentWindow();
    ~TempParentWindow();
    TempParentWindow(const TempParentWindow&) = delete;
    TempParentWindow& operator=(const TempParentWindow&) = delete;

    // The content view of the single instance's window (none when there is no instance).
    static ui::NativeView TempParentView();

private:
    std::unique_ptr<ui::Window> m_window;
};

class RootWindowRegistry : public RootWindowListener {
public:
    explicit RootWindowRegistry(bool terminateWhenAllWindowsClosed);
    ~RootWindowRegistry() override;
    RootWindowRegistry(const RootWindowRegistry&) = delete;
    RootWindowRegistry& operator=(const RootWindowRegistry&) = delete;

    CefRefPtr<RootWindow> CreateRootWindow(bool withControls, bool withOsr, const CefRect& bounds,
                                           const std::string& url);
    // Any thread (a page's popup request).
    CefRefPtr<RootWindow> CreatePopupRootWindow(bool withControls, bool withOsr, const CefPopupFeatures& features,
                                                CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                                                CefBrowserSettings& settings);
    CefRefPtr<RootWindow> FindRootWindow(int browserId);
    // The root window shown in the native window; none for other windows.
    CefRefPtr<RootWindow> FindRootWindowForWindow(const ui::Window* window);
    void CloseAllRootWindows(bool force);
    size_t Count() const { return m_rootWindows.size(); }

    // RootWindowListener
    CefRefPtr<CefRequestContext> RequestContextFor(RootWindow* rootWindow) override;
    void RunTestFor(RootWindow* rootWindow, int testId) override;
    void ExitRequested(RootWindow* rootWindow) override;
    void RootWindowGone(RootWindow* rootWindow) override;

private:
    void RegisterRootWindow(CefRefPtr<RootWindow> rootWindow);

    bool m_bTerminateWhenAllWindowsClosed;
    std::set<CefRefPtr<RootWindow>> m_rootWindows;
    TempParentWindow m_tempParent;
};

// The root window of a browser, through the context's registry; none when there is none.
CefRefPtr<RootWindow> RootWindowOfBrowser(int browserId);

// The sample tests run by RunTestFor; they are installed by the program's test menu.
using SampleTestRunner = void (*)(CefRefPtr<CefBrowser> browser, int testId);
void SetSampleTestRunner(SampleTestRunner runner);
