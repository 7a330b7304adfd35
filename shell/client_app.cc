/*
 * Start-up and shutdown helpers of the main program, plus the "Tests" menu. The single-instance
 * check, framework settings and first-window bounds are free functions the caller runs in order
 * before CreateApplication opens the first root window. Terminate requests share one atomic
 * counter: the first closes every root window, and any later one kills the process. Each item of
 * the sample-tests menu calls MenuItemSelected with its tag, which runs the test on the key
 * window's browser.
 */
#include "shell/client_app.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/constants.h"
#include "desktop/main_menu.h"
#include "platform/ui/menu_model.h"
#include "shell/app_context.h"
#include "shell/root_window_registry.h"
#include "shell/sample_tests.h"

namespace {

// Counts terminate requests; atomic because a signal handler may call Terminate as well as the UI
// thread.
std::atomic<int32_t> g_terminateCount{0};

// Caps on the first window's size, the distance from the origin at which a screen still counts as
// the main one, and the space kept free below the window.
constexpr int kMaxWidth = 1280;
constexpr int kMaxHeight = 800;
constexpr int kNearOrigin = 300;
constexpr int kBottomMargin = 120;

struct SampleTestItem {
    int tag;
    const char* title;
};

// WebKitGTK has no tracing: the two tracing tests are not offered.
constexpr SampleTestItem kSampleTestItems[] = {
    {kTestGetSource, "Get Source"},
    {kTestGetText, "Get Text"},
    {kTestOtherTests, "Other Tests"},
    {kTestPluginInfo, "Plugin Info"},
    {kTestNewWindow, "New Window"},
    {kTestPopupWindow, "Popup Window"},
    {kTestPrint, "Print"},
    {kTestRequest, "Request"},
    {kTestZoomIn, "Zoom In"},
    {kTestZoomOut, "Zoom Out"},
    {kTestZoomReset, "Zoom Reset"},
    {kTestOsrFrameRate, "Set FPS"},
    {kTestOsrDeviceScaleFactor, "Set Scale Factor"},
    {kTestPrintToPdf, "Print to PDF"},
};

}  // namespace

std::string AnotherCopyText(const std::string& productName) {
    return "Another copy of " + productName + " is already running.";
}

bool IsAnotherCopyRunning(std::unique_ptr<ui::SingleInstanceLock>& lock) {
    // The lock lives on in the caller's pointer; releasing it lets another copy start.
    lock = ui::SingleInstanceLock::Acquire(PRODUCT_NAME);
    if (lock) return false;
    std::string text = AnotherCopyText(PRODUCT_NAME);
    fprintf(stderr, "%s\n", text.c_str());
    // The message goes to stderr always, and as an alert only when a toolkit is running.
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->ShowAlert(text, "");
    return true;
}

void FillProgramSettings(CefSettings& settings, const std::string& appDataDir) {
    settings.user_data_path = appDataDir + "/WebFW";
    settings.log_file = appDataDir + "/WebDebug.log";
    // Certificate errors are never ignored: a refused certificate fails the load.
    settings.ignore_certificate_errors = 0;
    settings.user_agent = "Macintosh";
    // The browser runs in separate processes, and the framework's message loop is not run on a
    // thread of its own; windowless rendering is off, so no start-up window is off-screen.
    settings.single_process = 0;
    settings.multi_threaded_message_loop = 0;
    settings.windowless_rendering_enabled = 0;
}

// Worked example for a main screen at x 0, y 0, 1920×1080: the width caps at 1280, the height at
// 800, and y stays 0, giving 0,0,1280,800. For a screen at x 100, y 0, 1000×700: the width is 900,
// x snaps to 0, y is 700 − 120 = 580, and the last clamp cuts the height to 700 − 120 = 580.
ui::Rect InitialWindowBounds(const ui::Rect& m, int deepestHeight) {
    ui::Rect bounds;
    // A screen near the origin loses the part left of x 0 from its usable width.
    int w0 = abs(m.x) <= kNearOrigin ? m.width - m.x : m.width;
    bounds.width = w0 < kMaxWidth ? w0 : kMaxWidth;
    bounds.x = (m.x > 0 && m.x <= kNearOrigin) ? 0 : m.x;
    if (abs(m.y) <= kNearOrigin) {
        if (m.y < 0) {
            bounds.height = kMaxHeight;
            bounds.y = 0;
        } else {
            bounds.height = m.height - m.y < kMaxHeight ? m.height - m.y : kMaxHeight;
            bounds.y = (m.y == 0 && m.x > 0) ? m.height - kBottomMargin : 0;
        }
    } else {
        // Far from the origin, the y depends on whether the screen lies below (negative y),
        // exactly at the deepest height, or elsewhere.
        bounds.height = m.height - kBottomMargin < kMaxHeight ? m.height : kMaxHeight;
        if (m.y < 0) {
            bounds.y = m.height + deepestHeight - kBottomMargin;
        } else if (m.y == deepestHeight) {
            bounds.y = -kBottomMargin;
        } else {
            bounds.y = m.y;
        }
    }
    // The final clamps keep the width on the screen and leave kBottomMargin below the height.
    if (bounds.width > m.width) bounds.width = m.width;
    if (bounds.height + kBottomMargin > m.height) bounds.height = m.height - kBottomMargin;
    return bounds;
}

void ClientApplication::Terminate() {
    if (AppContext* context = AppContext::Instance()) {
        if (RootWindowRegistry* registry = context->GetRootWindowRegistry()) registry->CloseAllRootWindows(false);
    }
    // fetch_add returns the count before this call, so the first request only closes windows and
    // each later one kills the process at once.
    if (g_terminateCount.fetch_add(1) > 0) kill(getpid(), SIGKILL);
}

int32_t ClientApplication::TerminateCount() { return g_terminateCount.load(); }

ui::MenuItem MakeSampleTestsMenu() {
    ui::MenuItem tests{"Tests", 0, 1, true, nullptr, {}};
    for (const SampleTestItem& item : kSampleTestItems) {
        // Each item calls MenuItemSelected with its own tag as the test number.
        tests.submenu.push_back(ui::MenuItem{item.title, item.tag, 0, true, ClientApplication::MenuItemSelected, {}});
    }
    return tests;
}

ui::MenuModel MakeMainMenu() { return BuildMainMenu(MakeSampleTestsMenu()); }

void ClientApplication::MenuItemSelected(int tag) {
    ui::Toolkit* toolkit = ui::Current();
    AppContext* context = AppContext::Instance();
    RootWindowRegistry* registry = context ? context->GetRootWindowRegistry() : nullptr;
    if (!toolkit || !registry) return;
    // Only the key window's root window is used; with no such window or no browser the item does
    // nothing.
    CefRefPtr<RootWindow> root = registry->FindRootWindowForWindow(toolkit->KeyWindow());
    CefRefPtr<CefBrowser> browser = root ? root->CurrentBrowser() : nullptr;
    if (browser) RunSampleTest(browser, tag);
}

void ClientApplication::CreateApplication() {
    ui::Toolkit* toolkit = ui::Current();
    AppContext* context = AppContext::Instance();
    if (!toolkit || !context || !context->GetRootWindowRegistry()) return;
    InstallMainMenu(MakeSampleTestsMenu());
    ui::Screen screen = toolkit->PrimaryScreen();
    printf("X:%f, Y:%f, W:%f,H:%f\n", static_cast<double>(screen.frame.x), static_cast<double>(screen.frame.y),
           static_cast<double>(screen.frame.width), static_cast<double>(screen.frame.height));
    fflush(stdout);
    // The main screen's own height serves as the deepest height.
    ui::Rect bounds = InitialWindowBounds(screen.frame, screen.frame.height);
    // The rule was made for screens counted from the bottom: keep the window inside the work area.
    if (screen.workArea.width > 0 && screen.workArea.height > 0) {
        bounds = ui::ClampToWorkArea(bounds, screen.workArea);
    }
    context->GetRootWindowRegistry()->CreateRootWindow(false, false,
                                                       CefRect(bounds.x, bounds.y, bounds.width, bounds.height), "");
}
