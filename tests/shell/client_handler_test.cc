// The client handler's policies and the program's start-up rules on the fake engine and toolkit:
// navigation and popup decisions, crash recovery, the console log, the router's handler set over
// a browser's life, the first window's bounds and the single-instance rule.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/constants.h"
#include "shell/client_app.h"
#include "shell/client_handler.h"
#include "shell/sample_tests.h"
#include "tests/common/test_support.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ShellFixture;

// A missing or unreadable file gives an empty string, which the tests compare like any other
// content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the permission bits are returned: a regular file 0100600 gives 0600. A stat failure gives
// -1.
int ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

TEST(ClientPolicies, NavigationTable) {
    const std::string origin = CLIENT_ORIGIN_URL;
    struct Case {
        std::string url;
        uint32_t transition;
        NavigationPolicy expected;
    };
    const Case cases[] = {
        {MAIN_PAGE_URL, TT_EXPLICIT, NavigationPolicy::Load},
        {origin + "ui/other.html?x=1", TT_LINK, NavigationPolicy::Load},
        {"about:blank", TT_LINK, NavigationPolicy::Load},
        {"data:text/html,<p>error</p>", TT_EXPLICIT, NavigationPolicy::Load},
        {"client://tests/request", TT_EXPLICIT, NavigationPolicy::Load},
        {"https://example.org/help", TT_LINK, NavigationPolicy::OpenOutside},
        {"HTTP://example.org/", TT_LINK, NavigationPolicy::OpenOutside},
        {"file:///etc/passwd", TT_LINK, NavigationPolicy::Refuse},
        {"javascript:alert(1)", TT_LINK, NavigationPolicy::Refuse},
        {"zorclient://other/ui/index.html", TT_LINK, NavigationPolicy::Refuse},
        {"", TT_LINK, NavigationPolicy::Refuse},
        // A history step to an entry a link opened is refused; other history steps go ahead.
        {MAIN_PAGE_URL, TT_FORWARD_BACK_FLAG, NavigationPolicy::Refuse},
        {MAIN_PAGE_URL, TT_FORWARD_BACK_FLAG | TT_EXPLICIT, NavigationPolicy::Load},
        {MAIN_PAGE_URL, TT_FORWARD_BACK_FLAG | TT_CHAIN_END_FLAG, NavigationPolicy::Load},
    };
    // Each failure prints the address and the transition value, so the failing row can be found.
    for (const Case& c : cases) {
        EXPECT_EQ(DecideNavigation(c.url, c.transition), c.expected) << c.url << " " << c.transition;
    }
}

TEST(ClientPolicies, CrashRecoveryTable) {
    struct Case {
        const char* start;
        const char* current;
        CrashRecovery expected;
    };
    // Reload happens when the current page is the start page, even in other letter case or with a
    // fragment, and also when either address is empty. Any other application page returns to the
    // start page.
    const Case cases[] = {
        {MAIN_PAGE_URL, MAIN_PAGE_URL, CrashRecovery::Reload},
        {MAIN_PAGE_URL, ZOR_CLIENT_ORIGIN "UI/INDEX.HTML#call", CrashRecovery::Reload},
        {MAIN_PAGE_URL, ZOR_CLIENT_ORIGIN "ui/settings.html", CrashRecovery::LoadStartPage},
        {MAIN_PAGE_URL, "", CrashRecovery::Reload},
        {"", ZOR_CLIENT_ORIGIN "ui/popup.html", CrashRecovery::Reload},
    };
    for (const Case& c : cases) EXPECT_EQ(DecideCrashRecovery(c.start, c.current), c.expected) << c.current;
}

TEST(ClientPolicies, ConsoleLogIsPrivateAndBounded) {
    zor_test::TempDir folder;
    const std::string file = folder / "trace/console.log";
    const std::string record = FormatConsoleLine("hello", "zorclient://app/ui/a.js", 7);
    EXPECT_EQ(record, "Message: hello\nSource: zorclient://app/ui/a.js\nLine: 7\n-----------------------");
    // The bound is 100 bytes. The record plus its newline is just under 80 bytes, so the first
    // append fits, and the call creates the folder at 0700 and the file at 0600.
    AppendConsoleLine(file, record, 100);
    EXPECT_EQ(ReadFile(file), record + "\n");
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(ModeOf(folder / "trace"), 0700);
    // Two records would pass 100 bytes, so the old file moves to console.log.1 and the new one
    // starts with this record alone.
    AppendConsoleLine(file, record, 100);
    EXPECT_EQ(ReadFile(file), record + "\n") << "the second record would pass the bound: the file rotated";
    EXPECT_EQ(ReadFile(file + ".1"), record + "\n");
    // A record longer than the bound is cut so the file stays within 100 bytes.
    AppendConsoleLine(file, std::string(1000, 'x'), 100);
    EXPECT_LE(ReadFile(file).size(), 100u) << "one huge record is cut to the bound";
}

TEST(StartUp, InitialWindowBoundsTable) {
    struct Case {
        ui::Rect screen;
        ui::Rect expected;
    };
    // In the first three rows, width is the smaller of 1280 and the screen width, and height the
    // smaller of 800 and the screen height less 120: 900 gives 780, 1080 gives 800, 768 gives 648.
    // The offset screen's row is checked exactly as listed.
    const Case cases[] = {
        {{0, 0, 1440, 900}, {0, 0, 1280, 780}},
        {{0, 0, 1920, 1080}, {0, 0, 1280, 800}},
        {{0, 0, 1024, 768}, {0, 0, 1024, 648}},
        {{200, 0, 1280, 1024}, {0, 904, 1080, 800}},
    };
    for (const Case& c : cases) {
        ui::Rect bounds = InitialWindowBounds(c.screen, c.screen.height);
        EXPECT_EQ(bounds, c.expected) << c.screen.width << "x" << c.screen.height << " at " << c.screen.x;
    }
}

TEST(StartUp, OnlyOneCopyRunsAndTheSecondShowsTheDesignedText) {
    zor_test::TempDir folder;
    // Pointing XDG_RUNTIME_DIR at a temporary folder keeps the lock away from other runs.
    zor_test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    ui::FakeToolkit toolkit;
    std::unique_ptr<ui::SingleInstanceLock> first, second;
    // The first call takes the lock, returns false and shows no alert.
    EXPECT_FALSE(IsAnotherCopyRunning(first));
    ASSERT_TRUE(first);
    EXPECT_TRUE(toolkit.alerts.empty());
    // The second call finds the lock held, returns true, leaves second empty and shows exactly one
    // alert beginning with the designed text.
    EXPECT_TRUE(IsAnotherCopyRunning(second));
    EXPECT_FALSE(second);
    ASSERT_EQ(toolkit.alerts.size(), 1u);
    EXPECT_EQ(toolkit.alerts[0].rfind("Another copy of ZOR Client is already running.", 0), 0u);
    first.reset();
    EXPECT_FALSE(IsAnotherCopyRunning(second)) << "the lock ends with its holder";
}

// Counts how many handlers of the router's set are alive.
int g_liveHandlers = 0;
// The constructor and destructor move the global count, so tests see when the router's set creates
// or deletes a handler.
struct CountedHandler : CefMessageRouterBrowserSide::Handler {
    CountedHandler() { ++g_liveHandlers; }
    ~CountedHandler() override { --g_liveHandlers; }
};

class ClientHandlerTest : public ShellFixture {
protected:
    // The factory adds one counted handler on each call. The opener records addresses instead of
    // launching anything, and the app data folder is temporary so console logs land in it.
    void SetUp() override {
        ShellFixture::SetUp();
        SetRouterHandlerFactory([this](RouterHandlerSet& set) {
            ++factoryCalls;
            set.insert(std::make_unique<CountedHandler>());
        });
        SetExternalOpener([this](const std::string& url) { opened.push_back(url); });
        context->SetAppDataDir(folder.path());
    }
    // Hooks are cleared after the fixture's teardown, so no later test calls lambdas that capture
    // this finished fixture.
    void TearDown() override {
        ShellFixture::TearDown();
        SetRouterHandlerFactory(nullptr);
        SetExternalOpener(nullptr);
    }
    CefRefPtr<RootWindow> Open() {
        CefRefPtr<RootWindow> root = Registry().CreateRootWindow(false, false, CefRect(0, 0, 400, 300), "");
        // Pumping runs the queued creation, so the root window has a browser when it is returned.
        Pump();
        return root;
    }

    zor_test::TempDir folder;
    int factoryCalls = 0;
    std::vector<std::string> opened;
};

// One browser means one factory call and one live handler. Closing the only window deletes the set
// and quits the loop once.
TEST_F(ClientHandlerTest, RouterHandlersLiveWithTheBrowser) {
    CefRefPtr<RootWindow> root = Open();
    ASSERT_TRUE(root->CurrentBrowser());
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(g_liveHandlers, 1);
    WindowOf(root)->PerformClose();
    Pump();
    EXPECT_EQ(g_liveHandlers, 0) << "the last browser's close deletes the handler set";
    EXPECT_EQ(loop->quits, 1);
}

TEST_F(ClientHandlerTest, NavigationOutsideTheApplicationNeverLoadsInTheWindow) {
    CefRefPtr<RootWindow> root = Open();
    webfw::ViewEvents& events = ViewOf(root)->Events();
    // OnBeforeBrowse returns true to cancel. Only the web address reaches the opener; the file
    // address is cancelled and opened nowhere.
    EXPECT_FALSE(events.OnBeforeBrowse(MAIN_PAGE_URL, TT_EXPLICIT, false));
    EXPECT_TRUE(events.OnBeforeBrowse("https://example.org/x", TT_LINK, false));
    EXPECT_TRUE(events.OnBeforeBrowse("file:///etc/passwd", TT_LINK, false));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/x"});
    WindowOf(root)->PerformClose();
}

TEST_F(ClientHandlerTest, LinksForABackgroundTabOpenARootWindowWithControls) {
    CefRefPtr<RootWindow> root = Open();
    webfw::ViewEvents& events = ViewOf(root)->Events();
    const std::string page = std::string(CLIENT_ORIGIN_URL) + "ui/settings.html";
    struct Case {
        std::string url;
        cef_window_open_disposition_t disposition;
        bool gesture;
        bool taken;
        size_t windows;
    };
    // Only a background tab the user asked for is taken: an application page becomes a root
    // window, a web address opens outside, anything else is dropped.
    const Case cases[] = {
        {page, WOD_NEW_BACKGROUND_TAB, true, true, 2},
        {page, WOD_NEW_BACKGROUND_TAB, false, false, 1},
        {page, WOD_NEW_FOREGROUND_TAB, true, false, 1},
        {page, WOD_NEW_WINDOW, true, false, 1},
        {"https://example.org/x", WOD_NEW_BACKGROUND_TAB, true, true, 1},
        {"file:///etc/passwd", WOD_NEW_BACKGROUND_TAB, true, true, 1},
    };
    // Each row starts from one window. A row that adds a second window closes it before the next
    // row runs.
    for (const Case& c : cases) {
        EXPECT_EQ(events.OnOpenFromClick(c.url, c.disposition, c.gesture), c.taken) << c.url << " " << c.disposition;
        Pump();
        EXPECT_EQ(Registry().Count(), c.windows) << c.url << " " << c.disposition;
        if (Registry().Count() == 2) {
            CefRefPtr<CefBrowser> browser;
            // Window ids are searched from 0 up to 99 for the window that is not root; the search
            // stops once a browser is found.
            for (int id = 0; id < 100 && !browser; ++id) {
                CefRefPtr<RootWindow> other = Registry().FindRootWindow(id);
                if (other && other.get() != root.get()) {
                    EXPECT_TRUE(other->WithControls());
                    EXPECT_FALSE(other->IsPopup());
                    browser = other->CurrentBrowser();
                    ASSERT_TRUE(browser);
                    // The new window's first load must be the clicked address itself.
                    EXPECT_EQ(ViewOf(other)->loads.front(), c.url);
                    WindowOf(other)->PerformClose();
                    Pump();
                }
            }
            EXPECT_TRUE(browser);
        }
    }
    // Among all the rows, only the web address in a user-requested background tab reaches the
    // opener.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/x"});
    WindowOf(root)->PerformClose();
}

TEST_F(ClientHandlerTest, CrashedPageLoadsTheStartPageAgain) {
    CefRefPtr<RootWindow> root = Open();
    webfw::FakeView* view = ViewOf(root);
    view->LoadURL(std::string(CLIENT_ORIGIN_URL) + "ui/settings.html");
    // The address change makes settings the current page, so the crash leads to the start page
    // rather than a reload.
    view->Events().OnAddressChange(std::string(CLIENT_ORIGIN_URL) + "ui/settings.html");
    view->Events().OnRenderProcessTerminated(TS_PROCESS_CRASHED);
    Pump();
    ASSERT_FALSE(view->loads.empty());
    EXPECT_EQ(view->loads.back(), MAIN_PAGE_URL);
    WindowOf(root)->PerformClose();
}

TEST_F(ClientHandlerTest, FailedLoadsShowTheErrorPageAndAbortedOnesNothing) {
    CefRefPtr<RootWindow> root = Open();
    webfw::FakeView* view = ViewOf(root);
    const size_t loads = view->loads.size();
    // An aborted load, such as a download a page leaves, adds no load.
    view->Events().OnLoadError(ERR_ABORTED, "aborted", "https://example.org/file.zip");
    EXPECT_EQ(view->loads.size(), loads);
    // Any other error loads an error page as a data:text/html address.
    view->Events().OnLoadError(ERR_NAME_NOT_RESOLVED, "no such host", std::string(CLIENT_ORIGIN_URL) + "x");
    ASSERT_EQ(view->loads.size(), loads + 1);
    EXPECT_EQ(view->loads.back().rfind("data:text/html", 0), 0u) << view->loads.back();
    WindowOf(root)->PerformClose();
}

TEST_F(ClientHandlerTest, ConsoleMessagesGoToTheTraceFolder) {
    CefRefPtr<RootWindow> root = Open();
    ViewOf(root)->Events().OnConsoleMessage(LOGSEVERITY_INFO, "page says hi", "zorclient://app/ui/app.js", 3);
    const std::string file = folder / "trace/console.log";
    // The console log path comes from the app data folder the fixture set.
    EXPECT_EQ(context->GetConsoleLogFile(), file);
    EXPECT_NE(ReadFile(file).find("Message: page says hi\nSource: zorclient://app/ui/app.js\nLine: 3\n"),
              std::string::npos);
    EXPECT_EQ(ModeOf(file), 0600);
    // Debug lines carry the page's payloads: kept out of the console log, written only to the file
    // the test runner's setting names.
    ViewOf(root)->Events().OnConsoleMessage(LOGSEVERITY_DEBUG, "answer pw1", "zorclient://app/ui/app.js", 4);
    // The first debug line, sent before this variable is set, is written nowhere; only the second
    // reaches the payload file.
    const std::string payloads = folder / "payloads.log";
    setenv("ZOR_CONSOLE_PAYLOAD_LOG", payloads.c_str(), 1);
    ViewOf(root)->Events().OnConsoleMessage(LOGSEVERITY_DEBUG, "answer pw2", "zorclient://app/ui/app.js", 5);
    unsetenv("ZOR_CONSOLE_PAYLOAD_LOG");
    // Neither debug line may reach the console log.
    EXPECT_EQ(ReadFile(file).find("answer pw"), std::string::npos) << ReadFile(file);
    EXPECT_EQ(ReadFile(payloads), "Message: answer pw2\nSource: zorclient://app/ui/app.js\nLine: 5\n-----------------------\n");
    WindowOf(root)->PerformClose();
}

struct RecordingCallback : CefMessageRouterBrowserSide::Callback {
    void Success(const CefString& response) override { answers.push_back("success:" + response.ToString()); }
    void Failure(int code, const CefString& message) override {
        // Code and message are joined with no separator, as the expected strings must match.
        answers.push_back("failure:" + std::to_string(code) + message.ToString());
    }
    std::vector<std::string> answers;
    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

TEST(SampleTests, PromptAnswersAndScaleFactorText) {
    struct Case {
        const char* request;
        bool taken;
    };
    // Any request of the form "Prompt." plus a name and a colon is taken and answered with an
    // empty success, even an unknown name or a value that is not a number. Without the colon, or
    // without the prefix, the request is not taken and gets no answer.
    const Case cases[] = {
        {"Prompt.DSF:1.5", true}, {"Prompt.FPS:null", true}, {"Prompt.FPS:abc", true},
        {"Prompt.XYZ:5", true},   {"Prompt.DSF", false},     {"tesselTest", false},
    };
    PromptQueryHandler handler;
    for (const Case& c : cases) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback();
        EXPECT_EQ(handler.OnQuery(nullptr, nullptr, 1, c.request, false, callback.get()), c.taken) << c.request;
        EXPECT_EQ(callback->answers, c.taken ? std::vector<std::string>{"success:"} : std::vector<std::string>{})
            << c.request;
    }
    // A whole number is written without a decimal part.
    EXPECT_EQ(FormatScaleFactor(2.0f), "2");
    EXPECT_EQ(FormatScaleFactor(1.5f), "1.5");
    EXPECT_EQ(PromptScript("DSF", "Enter Device Scale Factor", "2"),
              "window.cefQuery({'request': 'Prompt.DSF:' + prompt('Enter Device Scale Factor', '2')});");
}

TEST_F(ClientHandlerTest, SampleTestsActOnTheBrowser) {
    CefRefPtr<RootWindow> root = Open();
    CefRefPtr<CefBrowser> browser = root->CurrentBrowser();
    webfw::FakeView* view = ViewOf(root);
    const size_t loads = view->loads.size();
    // The numbers just outside the known range, and a null browser, must change nothing.
    RunSampleTest(browser, kTestGetSource - 1);
    RunSampleTest(browser, kTestPrintToPdf + 1);
    RunSampleTest(nullptr, kTestOtherTests);
    EXPECT_EQ(view->loads.size(), loads) << "unknown numbers and no browser do nothing";
    RunSampleTest(browser, kTestOtherTests);
    EXPECT_EQ(view->loads.back(), "client://tests/other_tests");
    const double zoom = browser->GetHost()->GetZoomLevel();
    RunSampleTest(browser, kTestZoomIn);
    // Zoom in raises the level by 0.5, and reset brings it back to 0.
    EXPECT_NEAR(browser->GetHost()->GetZoomLevel(), zoom + 0.5, 1e-9);
    RunSampleTest(browser, kTestZoomReset);
    EXPECT_DOUBLE_EQ(browser->GetHost()->GetZoomLevel(), 0.0);
    RunSampleTest(browser, kTestNewWindow);
    Pump();
    EXPECT_EQ(Registry().Count(), 2u);
    // Closes the new window and the first together, so no root window outlives the test.
    Registry().CloseAllRootWindows(false);
}

}  // namespace
