/*
 * Connects a root window's native window to its browser: toolbar actions and typed addresses go to
 * the current browser, and focus and minimise changes go to the browser view. A first close
 * request is held back until the browser has closed. It observes two toolkit notifications for its
 * whole life, and the destructor removes them because the observers capture this. A process-wide
 * flag hands the call and IM controllers to the first delegate made, and only that delegate passes
 * call and IM actions to its page as a renderer process message.
 */
#include "shell/root_window_delegate.h"

#include <cstdio>

#include "core/utilities.h"
#include "platform/webfw/cef_parser.h"
#include "platform/webfw/cef_process_message.h"
#include "shell/app_context.h"
#include "shell/root_window.h"

namespace {

constexpr char kCallViewActionNotification[] = "CallViewActionNotification";
constexpr char kShowDevToolNotification[] = "ShowDevToolNotification";
// Name of the process message sent to the renderer; argument 0 holds the header, argument 1 the
// payload.
constexpr char kPageEventName[] = "tessel_evt";

// The payload's keys, in the order they are written.
constexpr const char* kNotiKeys[] = {"NOTI_TYPE",  "EVENT_TYPE", "EVENT_CALLING_ACTION_TYPE", "EVENT_CONNECTED_ACTION_TYPE",
                                     "CONV_ID", "EVENT_IM_ACTION_TYPE"};

// The native window controllers exist once per process: the first delegate takes them.
bool g_bControllersTaken = false;

// A missing key gives an empty string, so an absent key is still written to the payload, with an
// empty value.
std::string ValueOf(const ui::UserInfo& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

}  // namespace

RootWindowDelegate::RootWindowDelegate(ui::Window& window, RootWindow* rootWindow)
    : m_window(window), m_pRootWindow(rootWindow) {
    m_window.SetDelegate(this);
    // Only the holder clears the flag in its destructor, so the controllers pass to the next
    // delegate made after the holder is gone, never to one that already exists.
    if (!g_bControllersTaken) {
        g_bControllersTaken = true;
        m_bHoldsControllers = true;
        m_pCallView = CallViewController::Create();
        m_pIM = IMController::Create();
    }
    if (ui::Toolkit* toolkit = ui::Current()) {
        m_nCallViewObserver = toolkit->Notifications().AddObserver(
            kCallViewActionNotification, [this](const std::string&, const ui::UserInfo& info) { HandleCallViewAction(info); });
        m_nDevToolObserver = toolkit->Notifications().AddObserver(
            kShowDevToolNotification, [this](const std::string&, const ui::UserInfo& info) { HandleShowDevTool(info); });
    }
}

RootWindowDelegate::~RootWindowDelegate() {
    if (ui::Toolkit* toolkit = ui::Current()) {
        toolkit->Notifications().RemoveObserver(m_nCallViewObserver);
        toolkit->Notifications().RemoveObserver(m_nDevToolObserver);
    }
    if (m_bHoldsControllers) g_bControllersTaken = false;
    m_window.SetDelegate(nullptr);
}

// The header carries only NOTI_TYPE; the payload carries all six keys of kNotiKeys in their order,
// each value JSON-escaped and each absent key as an empty string.
std::pair<std::string, std::string> RootWindowDelegate::MakeNotiEvent(const ui::UserInfo& info) {
    std::string header =
        "{\"CmdType\":\"noti\",\"NOTI_TYPE\":\"" + CUtilities::JsonEscaped(ValueOf(info, "NOTI_TYPE")) + "\"}";
    std::string payload = "{";
    for (const char* key : kNotiKeys) {
        // The payload is just "{" only before the first key, so every later key gets a leading
        // comma.
        if (payload.size() > 1) payload += ",";
        payload += "\"" + std::string(key) + "\":\"" + CUtilities::JsonEscaped(ValueOf(info, key)) + "\"";
    }
    payload += "}";
    return {header, payload};
}

std::string RootWindowDelegate::AddressOfTypedText(const std::string& text) {
    CefURLParts parts;
    if (CefParseURL(text, parts)) return text;
    // A bare host name (and path) parses once a scheme is put in front; other text goes as it is.
    if (CefParseURL("http://" + text, parts) && text.find_first_of(" \t\r\n") == std::string::npos) {
        return "http://" + text;
    }
    return text;
}

void RootWindowDelegate::GoBack() {
    if (auto browser = m_pRootWindow->CurrentBrowser()) browser->GoBack();
}

void RootWindowDelegate::GoForward() {
    if (auto browser = m_pRootWindow->CurrentBrowser()) browser->GoForward();
}

void RootWindowDelegate::Reload() {
    if (auto browser = m_pRootWindow->CurrentBrowser()) browser->Reload();
}

void RootWindowDelegate::StopLoading() {
    if (auto browser = m_pRootWindow->CurrentBrowser()) browser->StopLoad();
}

void RootWindowDelegate::TakeUrlStringValue(const std::string& text) {
    if (auto browser = m_pRootWindow->CurrentBrowser()) browser->GetMainFrame()->LoadURL(AddressOfTypedText(text));
}

void RootWindowDelegate::HandleCallViewAction(const ui::UserInfo& info) {
    CefRefPtr<CefBrowser> browser = m_pRootWindow->CurrentBrowser();
    // Only the main page hears of the native windows.
    if (!m_bHoldsControllers) return;
    // These action values focus this window and activate the application, even when there is no
    // browser to send the event to.
    if (ValueOf(info, "EVENT_CALLING_ACTION_TYPE") == "4" || ValueOf(info, "EVENT_CONNECTED_ACTION_TYPE") == "4" ||
        ValueOf(info, "EVENT_IM_ACTION_TYPE") == "1") {
        m_window.Focus();
        if (ui::Toolkit* toolkit = ui::Current()) toolkit->App().Activate();
    }
    if (!browser) return;
    auto [header, payload] = MakeNotiEvent(info);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kPageEventName);
    if (!message) return;
    message->GetArgumentList()->SetString(0, header);
    message->GetArgumentList()->SetString(1, payload);
    browser->SendProcessMessage(PID_RENDERER, message);
}

void RootWindowDelegate::HandleShowDevTool(const ui::UserInfo& info) {
    if (BrowserWindow* browserWindow = m_pRootWindow->browser_window()) {
        auto it = info.find("SHOW_TYPE");
        // Passes true when SHOW_TYPE is absent or "1" and false for any other value; without a
        // browser window nothing changes.
        browserWindow->ToggleDevTools(it == info.end() || it->second == "1");
    }
    printf("zorhandleShowDevTool is called \n");
    fflush(stdout);
}

bool RootWindowDelegate::WindowShouldClose() {
    BrowserWindow* browserWindow = m_pRootWindow->browser_window();
    // The close goes ahead when forced, when the browser is already closing, or when there is no
    // browser. So the request that comes once the browser has started closing returns true.
    if (!m_bForceClose && browserWindow && !browserWindow->IsBrowserClosing() && browserWindow->CurrentBrowser()) {
        // The page's unload handlers run first; when the browser has closed, the window closes.
        browserWindow->CurrentBrowser()->GetHost()->CloseBrowser(false);
        return false;
    }
    return true;
}

void RootWindowDelegate::WindowClosed() {
    // The clean-up runs later, outside the toolkit's own call, with the root window held.
    CefRefPtr<RootWindow> rootWindow(m_pRootWindow);
    // The captured reference keeps the root window alive until WindowDestroyed runs, even if every
    // other reference is dropped meanwhile.
    PostToUi([rootWindow] { rootWindow->WindowDestroyed(); });
}

void RootWindowDelegate::WindowFocusChanged(bool focused) {
    if (BrowserWindow* browserWindow = m_pRootWindow->browser_window()) browserWindow->FocusView(focused);
}

void RootWindowDelegate::WindowMinimizedChanged(bool minimized) {
    BrowserWindow* browserWindow = m_pRootWindow->browser_window();
    if (!browserWindow) return;
    if (minimized) {
        browserWindow->HideView();
    } else {
        browserWindow->ShowView();
    }
}
