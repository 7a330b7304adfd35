#pragma once
// RootWindowDelegate: the delegate of a root window's native window. It is the target of the
// window's navigation controls, relays focus and minimise changes to the browser view, runs the
// close handshake between the native window and the browser, opens or closes the developer
// tools on "ShowDevToolNotification", and turns the native call and IM windows' actions
// ("CallViewActionNotification") into "noti" events for the page. Only the first delegate of the
// process, the main window's, holds the native window controllers and sends the events. Made
// and owned by its root window; UI thread only.
#include <memory>
#include <string>
#include <utility>

#include "desktop/call_window.h"
#include "desktop/im_window.h"

#include "platform/ui/notification_center.h"
#include "platform/ui/toolkit.h"

class RootWindow;

class RootWindowDelegate : public ui::WindowDelegate {
public:
    RootWindowDelegate(ui::Window& window, RootWindow* rootWindow);
    ~RootWindowDelegate();
    RootWindowDelegate(const RootWindowDelegate&) = delete;
    RootWindowDelegate& operator=(const RootWindowDelegate&) = delete;

    // The header and payload of the "noti" event for a native window's action.
    static std::pair<std::string, std::string> MakeNotiEvent(const ui::UserInfo& info);
    // The address a typed text loads: "http://" before a host name without a scheme.
    static std::string AddressOfTypedText(const std::string& text);

    void GoBack();
    void GoForward();
    void Reload();
    void StopLoading();
    void TakeUrlStringValue(const std::string& text);

    void HandleCallViewAction(const ui::UserInfo& info);
    void HandleShowDevTool(const ui::UserInfo& info);

    // ui::WindowDelegate
    bool WindowShouldClose() override;
    void WindowClosed() override;
    void WindowFocusChanged(bool focused) override;
    void WindowMinimizedChanged(bool minimized) override;

    RootWindow* root_window() const { return m_pRootWindow; }
    bool force_close() const { return m_bForceClose; }
    void setForce_close(bool force) { m_bForceClose = force; }
    bool HoldsControllers() const { return m_bHoldsControllers; }

private:
    ui::Window& m_window;
    RootWindow* m_pRootWindow;
    bool m_bForceClose = false;
    bool m_bHoldsControllers = false;
    std::unique_ptr<CallViewController> m_pCallView;
    std::unique_ptr<IMController> m_pIM;
    int m_nCallViewObserver = 0;
    int m_nDevToolObserver = 0;
};
