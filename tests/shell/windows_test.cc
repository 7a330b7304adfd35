// Root windows, their delegate and browser window on the fake engine and the fake toolkit: the
// close handshake, the end of the loop with the last window, placement, controls, the "noti"
// events of the native windows, and the registry's look-ups.
#include <thread>

#include "core/constants.h"
#include "shell/root_window_delegate.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ShellFixture;

// Counts the RootWindowGone notices a root window sends its listener and nothing else: it hands
// out no request context and ignores test and exit requests, so tests can reset gone and compare
// it with the number of notices they expect.
class GoneCounter : public RootWindowListener {
public:
    CefRefPtr<CefRequestContext> RequestContextFor(RootWindow*) override { return nullptr; }
    void RunTestFor(RootWindow*, int) override {}
    void ExitRequested(RootWindow*) override {}
    void RootWindowGone(RootWindow*) override { ++gone; }
    int gone = 0;
};

class RootWindowTest : public ShellFixture {
protected:
    // Builds a root window straight from Setup rather than through the registry, then pumps so the
    // UI work that Setup queues has run before the test looks at the browser, window or view.
    CefRefPtr<RootWindow> Open(bool withControls = false, CefRect bounds = CefRect()) {
        CefRefPtr<RootWindow> root(new RootWindow());
        root->Setup(&listener, withControls, false, bounds, CefBrowserSettings(), MAIN_PAGE_URL);
        Pump();
        return root;
    }
    // A fixture member, so it outlives every root window the test opens; Setup receives its
    // address.
    GoneCounter listener;
};

// Both ways of closing must end in exactly one RootWindowGone, with no browser, no native window
// and no second notice from a later CloseWindow.
TEST_F(RootWindowTest, CloseHandshakeInEitherOrderReportsGoneOnce) {
    struct Case {
        const char* name;
        bool windowFirst;
    };
    for (const Case& c : {Case{"window first", true}, Case{"browser first", false}}) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the count left by the previous case is cleared first.
        listener.gone = 0;
        CefRefPtr<RootWindow> root = Open();
        ASSERT_TRUE(root->CurrentBrowser());
        ui::FakeWindow* window = WindowOf(root);
        ASSERT_NE(window, nullptr);
        if (c.windowFirst) {
            window->PerformClose();  // the browser closes first, then the window
        } else {
            ViewOf(root)->Events().OnCloseRequested();  // the page closes itself
        }
        // The close is a chain of queued UI steps between the fake window and the fake view;
        // pumping runs it to the end.
        Pump();
        EXPECT_EQ(listener.gone, 1);
        EXPECT_FALSE(root->CurrentBrowser());
        EXPECT_EQ(root->window(), nullptr);
        EXPECT_EQ(toolkit.windows.size(), 1u) << "only the hidden parent window is left";
        root->CloseWindow(false);  // nothing left to close: no second notice
        Pump();
        EXPECT_EQ(listener.gone, 1);
    }
}

TEST_F(RootWindowTest, PageThatRefusesToCloseKeepsTheWindow) {
    CefRefPtr<RootWindow> root = Open();
    // Set before the close, so the page answers the close request with a refusal.
    ViewOf(root)->refuseClose = true;
    WindowOf(root)->PerformClose();
    Pump();
    EXPECT_EQ(listener.gone, 0);
    EXPECT_FALSE(WindowOf(root)->IsClosed());
    // A forced close does not ask the page.
    root->CloseWindow(true);
    Pump();
    EXPECT_EQ(listener.gone, 1);
}

TEST_F(RootWindowTest, PlacementIsClampedToTheWorkArea) {
    // A 640 by 480 screen whose work area starts 24 down and is 456 high, so its bottom edge is at
    // 480.
    toolkit.screen = ui::Screen{{0, 0, 640, 480}, {0, 24, 640, 456}};
    struct Case {
        CefRect bounds;
        bool controls;
        ui::Rect frame;
    };
    // Traced for the third case: x 500 plus width 300 is 800, past 640, so x becomes 640 - 300 =
    // 340; y 400 plus 200 is 600, past 480, so y becomes 480 - 200 = 280.
    const Case cases[] = {
        {CefRect(10, 40, 300, 200), false, {10, 40, 300, 200}},
        {CefRect(10, 40, 300, 200), true, {10, 40, 300, 232}},   // the bar adds 32
        {CefRect(500, 400, 300, 200), false, {340, 280, 300, 200}},  // moved in
        {CefRect(-50, 0, 300, 200), false, {0, 24, 300, 200}},    // above the panel: moved down
        {CefRect(0, 0, 0, 0), false, {0, 24, 640, 456}},          // 800 by 600, cut to the area
        {CefRect(0, 0, 2000, 100), false, {0, 24, 640, 100}},
    };
    for (const Case& c : cases) {
        CefRefPtr<RootWindow> root = Open(c.controls, c.bounds);
        EXPECT_EQ(WindowOf(root)->frame, c.frame) << c.bounds.x << "," << c.bounds.y;
        // Forced so no page can keep the window, and pumped so the next case starts without it.
        root->CloseWindow(true);
        Pump();
    }
}

// Opened with controls, so the window carries four buttons and a text field that start disabled
// until a loading state arrives.
TEST_F(RootWindowTest, WindowKeepsProductTitleAndControlsFollowLoadingState) {
    CefRefPtr<RootWindow> root = Open(true);
    ui::FakeWindow* window = WindowOf(root);
    EXPECT_EQ(window->Title(), PRODUCT_NAME);
    EXPECT_FALSE(window->IsClosable()) << "the main window has no close button";
    ASSERT_EQ(window->buttons.size(), 4u);
    for (auto& button : window->buttons) EXPECT_FALSE(button->enabled);
    EXPECT_FALSE(window->textField->enabled);

    // The events are fed through the fake view's event sink as the engine would deliver them; the
    // window title stays the product name regardless of the page title.
    ViewOf(root)->Events().OnTitleChange("Some page");
    ViewOf(root)->Events().OnAddressChange("zorclient://app/ui/next.html");
    ViewOf(root)->Events().OnLoadingStateChange(true, true, false);
    EXPECT_EQ(window->Title(), PRODUCT_NAME);
    EXPECT_EQ(window->textField->text, "zorclient://app/ui/next.html");
    EXPECT_TRUE(window->textField->enabled);
    // These values follow from the three flags above: Back from the second, Forward from the
    // third, while loading Reload is off and Stop is on.
    const bool expected[] = {true, false, false, true};  // Back, Forward, Reload, Stop
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(window->buttons[i]->enabled, expected[i]) << window->buttons[i]->title;

    // Activating the field loads its text through the typed-address rule, so a bare host gains the
    // http scheme.
    window->textField->text = "example.org/page";
    window->textField->Activate();
    EXPECT_EQ(ViewOf(root)->loads.back(), "http://example.org/page");
}

TEST_F(RootWindowTest, ShowModesAndFullscreen) {
    CefRefPtr<RootWindow> root = Open();
    ui::FakeWindow* window = WindowOf(root);
    EXPECT_TRUE(window->visible);
    root->ShowWindow(RootWindow::ShowMinimized);
    EXPECT_TRUE(window->minimized);
    // Minimising also hides the view, and showing normally makes it visible again.
    EXPECT_FALSE(ViewOf(root)->visible) << "a minimised window hides its browser";
    root->ShowWindow(RootWindow::ShowNormal);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(ViewOf(root)->visible);
    root->FullscreenChanged(false);  // neither minimised nor zoomed: nothing
    EXPECT_FALSE(window->zoomed);
    root->FullscreenChanged(true);
    EXPECT_TRUE(window->zoomed);
    root->FullscreenChanged(false);
    EXPECT_FALSE(window->zoomed);
    root->HideWindow();
    EXPECT_FALSE(window->visible);
}

// Opens windows through the registry, which counts them, looks them up by browser and quits the
// loop when none are left.
class RegistryTest : public ShellFixture {};

TEST_F(RegistryTest, LoopEndsWithTheLastWindow) {
    CefRefPtr<RootWindow> first = Registry().CreateRootWindow(false, false, CefRect(), "");
    CefRefPtr<RootWindow> second = Registry().CreateRootWindow(true, false, CefRect(), "");
    Pump();
    ASSERT_EQ(Registry().Count(), 2u);
    EXPECT_EQ(backend.View(first->CurrentBrowser())->loads.front(), MAIN_PAGE_URL) << "empty URL: start page";

    // Look-ups go by browser identifier; the free function and the registry give the same answer,
    // and an identifier no browser has gives null.
    EXPECT_EQ(Registry().FindRootWindow(second->CurrentBrowser()->GetIdentifier()), second);
    EXPECT_EQ(RootWindowOfBrowser(first->CurrentBrowser()->GetIdentifier()), first);
    EXPECT_EQ(Registry().FindRootWindow(12345), nullptr);

    // Closing one of two windows lowers the count but must not quit the loop.
    WindowOf(first)->PerformClose();
    Pump();
    EXPECT_EQ(Registry().Count(), 1u);
    EXPECT_EQ(loop->quits, 0);
    // The test's own references are dropped first, so only the registry holds the windows when
    // they are closed.
    second = nullptr;
    first = nullptr;
    Registry().CloseAllRootWindows(false);
    Pump();
    EXPECT_EQ(Registry().Count(), 0u);
    // The counting loop shows the quit came exactly once, with the last window.
    EXPECT_EQ(loop->quits, 1);
    EXPECT_TRUE(toolkit.windows.size() == 1u) << "only the hidden parent window is left";
}

TEST_F(RegistryTest, CloseAllFromAnotherThreadActsOnTheUiThread) {
    Registry().CreateRootWindow(false, false, CefRect(), "");
    Pump();
    // The thread is joined before the checks, so the count still at 1 shows the close was queued
    // for the UI thread, not run on the calling one; the pump then runs it.
    std::thread([this] { Registry().CloseAllRootWindows(false); }).join();
    EXPECT_EQ(Registry().Count(), 1u);
    Pump();
    EXPECT_EQ(Registry().Count(), 0u);
    EXPECT_EQ(loop->quits, 1);
}

// The popup below never gets a browser, yet closing all windows must still empty the registry and
// quit the loop once.
TEST_F(RegistryTest, PopupWithoutBrowserDoesNotKeepTheProgramRunning) {
    CefRefPtr<RootWindow> main = Registry().CreateRootWindow(false, false, CefRect(), "");
    CefPopupFeatures features;
    // Only the width is marked as set; the flag tells the registry which fields to use.
    features.width = 300;
    features.widthSet = true;
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    // Asked for from another thread, as the engine's popup request may be.
    CefRefPtr<RootWindow> popup;
    std::thread([&] {
        popup = Registry().CreatePopupRootWindow(true, false, features, info, client, settings);
    }).join();
    // The client out-parameter is filled at once, even off the UI thread, while the registration
    // itself is queued.
    EXPECT_TRUE(client) << "the popup's client is the popup window's handler";
    EXPECT_EQ(Registry().Count(), 1u) << "the popup's registration waits for the UI thread";
    Pump();
    EXPECT_EQ(Registry().Count(), 2u);
    main = nullptr;
    popup = nullptr;
    Registry().CloseAllRootWindows(false);
    Pump();
    EXPECT_EQ(Registry().Count(), 0u);
    EXPECT_EQ(loop->quits, 1);
}

// Here x is 30 and the height 200 are set, but the width is not, so the frame is 30, 0 with the
// default 800 by 600: the set height is not used.
TEST_F(RegistryTest, PopupGetsItsWindowWhenItsBrowserArrives) {
    CefPopupFeatures features;
    features.x = 30;
    features.xSet = true;
    features.height = 200;
    features.heightSet = true;
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    CefRefPtr<RootWindow> popup = Registry().CreatePopupRootWindow(false, false, features, info, client, settings);
    Pump();
    EXPECT_EQ(popup->window(), nullptr) << "no window before the browser";
    // The engine makes the popup's browser in the hidden parent, with the client it was given.
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, "zorclient://app/ui/popup.html", settings, nullptr));
    // Pumping delivers the new browser, and only then does the popup build its native window.
    Pump();
    ASSERT_TRUE(popup->CurrentBrowser());
    ASSERT_NE(popup->window(), nullptr);
    EXPECT_TRUE(WindowOf(popup)->IsClosable()) << "a popup keeps its close button";
    EXPECT_EQ(WindowOf(popup)->frame, (ui::Rect{30, 0, 800, 600})) << "width unset: the default size";
    EXPECT_EQ(Registry().FindRootWindow(popup->CurrentBrowser()->GetIdentifier()), popup);
    popup = nullptr;
    Registry().CloseAllRootWindows(false);
    Pump();
    EXPECT_EQ(Registry().Count(), 0u);
}

class DelegateTest : public ShellFixture {
protected:
    // Posts through the fake toolkit's notification centre under the name the delegate listens
    // for.
    void Post(const ui::UserInfo& info) { toolkit.Notifications().Post("CallViewActionNotification", info); }
    // Builds user info with all six keys the noti event reads, in the order its payload lists
    // them.
    static ui::UserInfo Action(const char* noti, const char* event, const char* calling, const char* connected,
                               const char* conv, const char* im) {
        return {{"NOTI_TYPE", noti},
                {"EVENT_TYPE", event},
                {"EVENT_CALLING_ACTION_TYPE", calling},
                {"EVENT_CONNECTED_ACTION_TYPE", connected},
                {"CONV_ID", conv},
                {"EVENT_IM_ACTION_TYPE", im}};
    }
};

TEST_F(DelegateTest, NotiEventTexts) {
    struct Case {
        ui::UserInfo info;
        const char* header;
        const char* payload;
    };
    // The header carries only CmdType and NOTI_TYPE; the payload lists all six keys in a fixed
    // order, gives a missing key an empty string (second case) and escapes quote, backslash and
    // newline (third case).
    const Case cases[] = {
        {Action("1", "1", "1", "0", "0", "0"), R"({"CmdType":"noti","NOTI_TYPE":"1"})",
         R"({"NOTI_TYPE":"1","EVENT_TYPE":"1","EVENT_CALLING_ACTION_TYPE":"1","EVENT_CONNECTED_ACTION_TYPE":"0","CONV_ID":"0","EVENT_IM_ACTION_TYPE":"0"})"},
        {{{"NOTI_TYPE", "2"}, {"EVENT_TYPE", "3"}, {"EVENT_IM_ACTION_TYPE", "2"}},
         R"({"CmdType":"noti","NOTI_TYPE":"2"})",
         R"({"NOTI_TYPE":"2","EVENT_TYPE":"3","EVENT_CALLING_ACTION_TYPE":"","EVENT_CONNECTED_ACTION_TYPE":"","CONV_ID":"","EVENT_IM_ACTION_TYPE":"2"})"},
        {Action("2", "3", "0", "0", "a\"b\\c\n", "1"), R"({"CmdType":"noti","NOTI_TYPE":"2"})",
         R"({"NOTI_TYPE":"2","EVENT_TYPE":"3","EVENT_CALLING_ACTION_TYPE":"0","EVENT_CONNECTED_ACTION_TYPE":"0","CONV_ID":"a\"b\\c\n","EVENT_IM_ACTION_TYPE":"1"})"},
    };
    for (const Case& c : cases) {
        auto [header, payload] = RootWindowDelegate::MakeNotiEvent(c.info);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(payload, c.payload);
    }
}

TEST_F(DelegateTest, ActionsReachOnlyTheMainPageAndBringItForward) {
    CefRefPtr<RootWindow> main = Registry().CreateRootWindow(false, false, CefRect(), "");
    CefRefPtr<RootWindow> other = Registry().CreateRootWindow(false, false, CefRect(), "");
    Pump();
    // Clears what the two windows sent while loading, so each case counts only its own message.
    backend.ClearSent();
    struct Case {
        ui::UserInfo info;
        bool forward;
    };
    const Case cases[] = {
        {Action("2", "3", "0", "0", "77", "1"), true},   // IM open
        {Action("2", "3", "0", "0", "0", "2"), false},   // IM close
        {Action("1", "1", "1", "0", "0", "0"), false},   // answer
        {Action("1", "1", "4", "0", "0", "0"), true},    // transfer, ringing
        {Action("1", "2", "0", "4", "0", "0"), true},    // transfer, connected
        {Action("1", "2", "0", "1", "0", "0"), false},   // hold
    };
    for (const Case& c : cases) {
        // Unfocused and its activation count noted first, so afterwards focus and count show
        // whether this action brought the main window forward.
        WindowOf(main)->SetFocused(false);
        int activations = toolkit.app.activations;
        backend.ClearSent();
        // Posted from another thread: delivered on the UI thread.
        std::thread([&] { Post(c.info); }).join();
        // Nothing may be sent before the pump: the posted notification is only queued for the UI
        // thread.
        EXPECT_TRUE(backend.SentToRenderer().empty());
        Pump();
        ASSERT_EQ(backend.SentToRenderer().size(), 1u);
        const auto& sent = backend.SentToRenderer()[0];
        // Only the first window's browser receives it, even though a second window is open.
        EXPECT_EQ(sent.browserId, main->CurrentBrowser()->GetIdentifier());
        EXPECT_EQ(sent.message->GetName().ToString(), "tessel_evt");
        EXPECT_EQ(sent.message->GetArgumentList()->GetString(1).ToString(),
                  RootWindowDelegate::MakeNotiEvent(c.info).second);
        // By the case list, IM open and both transfer actions bring the window forward; IM close,
        // answer and hold do not.
        EXPECT_EQ(WindowOf(main)->focused, c.forward);
        EXPECT_EQ(toolkit.app.activations - activations, c.forward ? 1 : 0);
    }
}

TEST_F(DelegateTest, OnlyTheMainWindowMakesTheNativeCallAndMessageWindows) {
    CallViewController::AllowAnotherForTesting();
    IMController::AllowAnotherForTesting();
    // Counted relative to whatever notice windows already exist.
    const size_t before = toolkit.noticeWindows.size();
    CefRefPtr<RootWindow> main = Registry().CreateRootWindow(false, false, CefRect(), "");
    Pump();
    EXPECT_EQ(toolkit.noticeWindows.size(), before + 2);  // the call window and the message window
    CefRefPtr<RootWindow> other = Registry().CreateRootWindow(false, false, CefRect(), "");
    Pump();
    // A second window adds no notice windows.
    EXPECT_EQ(toolkit.noticeWindows.size(), before + 2);
}

TEST_F(DelegateTest, TypedAddresses) {
    struct Case {
        const char* typed;
        const char* loaded;
    };
    const Case cases[] = {
        {"example.org", "http://example.org"},
        {"about:blank", "about:blank"},
        {"https://example.org/x", "https://example.org/x"},
        {"not a url", "not a url"},
    };
    for (const Case& c : cases) EXPECT_EQ(RootWindowDelegate::AddressOfTypedText(c.typed), c.loaded);
}

// A browser window that never got a browser: every call must do nothing, there is no native view,
// and the scale factor stays 1.0 after being set to 2.0.
TEST_F(ShellFixture, BrowserWindowWithoutBrowserDoesNothing) {
    struct NullListener : BrowserWindowListener {
        void BrowserReady(CefRefPtr<CefBrowser>) override {}
        void BrowserWindowGone() override {}
        void AddressChanged(const std::string&) override {}
        void TitleChanged(const std::string&) override {}
        void FullscreenChanged(bool) override {}
        void LoadingStateChanged(bool, bool, bool) override {}
        void DraggableRegionsChanged(const std::vector<CefDraggableRegion>&) override {}
    } listener;
    WindowedBrowserWindow window(&listener, MAIN_PAGE_URL);
    window.ShowView();
    window.HideView();
    window.FocusView(true);
    window.ToggleDevTools(true);
    EXPECT_EQ(window.GetNativeView(), nullptr);
    window.SetScaleFactor(2.0f);
    EXPECT_EQ(window.GetScaleFactor(), 1.0f);
    EXPECT_FALSE(window.CurrentBrowser());
}

TEST_F(ShellFixture, ContextAnswers) {
    EXPECT_EQ(context->GetDownloadFile("trace.txt"), "");
    EXPECT_EQ(context->GetStartUrl(), MAIN_PAGE_URL);
    // Opaque white in all four bytes.
    EXPECT_EQ(context->GetBackgroundColour(), 0xFFFFFFFFu);
    std::string cwd = context->GetWorkingDir();
    ASSERT_FALSE(cwd.empty());
    // The log file name is appended straight to the working directory, so the test expects that
    // path to end with its separator.
    EXPECT_EQ(context->GetConsoleLogFile(), cwd + "console.log");
    EXPECT_EQ(AppContext::Instance(), context.get());
    EXPECT_EQ(UiMessageLoop::Current(), loop.get());
    EXPECT_TRUE(loop->OnUiThread());
    bool ran = false;
    // Posted from another thread and run only when the pump drives the UI loop.
    std::thread([&] { loop->PostCallback([&] { ran = true; }); }).join();
    Pump();
    EXPECT_TRUE(ran);
    // With the quit asked for before the loop runs, the test expects RunLoop to return 0 at once
    // rather than block.
    loop->QuitLoop();
    EXPECT_EQ(loop->RunLoop(), 0);
}

TEST(AppContextAlone, RegistryOnlyWhileInitialised) {
    // Declared before the context, so as locals they are destroyed after it.
    webfw::FakeBackend backend;
    ui::FakeToolkit toolkit;
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    // Without the fixture: the registry exists only between Initialize and Shutdown.
    EXPECT_EQ(context.GetRootWindowRegistry(), nullptr);
    char program[] = "test_shell";
    char* argv[] = {program, nullptr};
    ASSERT_TRUE(context.Initialize(CefMainArgs(1, argv), CefSettings(), nullptr, nullptr));
    EXPECT_NE(context.GetRootWindowRegistry(), nullptr);
    context.Shutdown();
    EXPECT_EQ(context.GetRootWindowRegistry(), nullptr);
    EXPECT_TRUE(context.IsShutDown());
}

}  // namespace
