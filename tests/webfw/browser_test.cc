// A browser's life on the fake engine: asynchronous creation, the close handshake, what the
// client hears of navigations, loads and renderer messages, and shut-down with browsers open.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/webfw/cef_app.h"
#include "platform/webfw/fake/fake_backend.h"

namespace {

// The address every browser in these tests is created with; the first test checks that the view's
// first load is exactly this string.
constexpr char kPage[] = "zorclient://app/index.html";

// Records each callback it receives as a short string in events, so a test can compare the exact
// order of callbacks with one vector; it also keeps the browser it was given on creation.
class EventClient : public CefClient,
                    public CefLifeSpanHandler,
                    public CefLoadHandler,
                    public CefDisplayHandler,
                    public CefRequestHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    // Storing the browser here is what Create and the tests rely on: until the UI queue is pumped,
    // browser stays null.
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        events.push_back("created");
        browser = created;
    }
    // Returning closeParentMyself decides the handshake: when true, the "client closes its window"
    // case stops at "do-close" and "before-close" only follows once the view is destroyed.
    bool DoClose(CefRefPtr<CefBrowser>) override {
        events.push_back("do-close");
        return closeParentMyself;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { events.push_back("before-close"); }
    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame) override {
        events.push_back(std::string("load-start ") + (frame->IsMain() ? "main" : "sub"));
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override {
        events.push_back("load-end " + std::to_string(status));
    }
    void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) override {
        events.push_back("address " + url.ToString());
    }
    // Non-main frames are labelled "frame?". The result is true only for TT_FORWARD_BACK_FLAG, so
    // the back navigation in the navigation test is cancelled: Navigate returns false and no load
    // or address events follow it.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool) override {
        events.push_back("browse " + request->GetURL().ToString() + (frame->IsMain() ? " main" : " frame?"));
        return request->GetTransitionType() == TT_FORWARD_BACK_FLAG;
    }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t status) override {
        events.push_back("terminated " + std::to_string(status));
    }
    // Frame 7 is the id the navigation test sends from, so a found frame yields its URL; "?" is
    // written when the lookup fails. Returning true marks the message handled.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> from, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        EXPECT_EQ(source, PID_RENDERER);
        CefRefPtr<CefFrame> frame = from->GetFrame(7);
        events.push_back("message " + message->GetName().ToString() + " from " +
                         (frame ? frame->GetURL().ToString() : std::string("?")));
        return true;
    }

    std::vector<std::string> events;
    CefRefPtr<CefBrowser> browser;
    bool closeParentMyself = false;
    // CEF's macro supplies the reference counting that CefRefPtr<EventClient> needs.
    IMPLEMENT_REFCOUNTING(EventClient);
};

// Each test starts with a fresh CefInitialize and its own fake backend, which holds the UI queue
// that PumpUi drains.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr)); }
    void TearDown() override {
        // The client is a fixture member that would otherwise keep its browser reference until the
        // fixture is destroyed, after CefShutdown has run.
        client->browser = nullptr;
        CefShutdown();
    }

    // Creation is asynchronous: OnAfterCreated arrives only when the UI queue is pumped, so the
    // browser is asserted after PumpUi.
    void Create() {
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), kPage, CefBrowserSettings(), nullptr));
        fake.PumpUi();
        ASSERT_TRUE(client->browser);
    }

    webfw::FakeBackend fake;
    CefRefPtr<EventClient> client = new EventClient();
};

// Nothing may be reported before PumpUi; after it, exactly one "created" and one load of kPage.
TEST_F(BrowserTest, CreationIsReportedLaterAndLoadsTheAddress) {
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), kPage, CefBrowserSettings(), nullptr));
    EXPECT_TRUE(client->events.empty());
    fake.PumpUi();
    EXPECT_EQ(client->events, std::vector<std::string>{"created"});
    ASSERT_TRUE(client->browser);
    EXPECT_EQ(fake.View(client->browser)->loads, std::vector<std::string>{kPage});
    EXPECT_EQ(client->browser->GetHost()->GetClient(), client);
}

// A creation requested on another thread is only queued; PumpUi on the test thread delivers
// "created".
TEST_F(BrowserTest, CreationFromAnotherThreadHappensOnTheUiThread) {
    std::thread([this] {
        EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), kPage, CefBrowserSettings(), nullptr));
    }).join();
    fake.PumpUi();
    EXPECT_EQ(client->events, std::vector<std::string>{"created"});
}

// FailNextView makes CreateBrowser return false, and pumping afterwards must produce no callback
// at all.
TEST_F(BrowserTest, AViewThatCannotBeMadeIsNoBrowser) {
    fake.FailNextView();
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), kPage, CefBrowserSettings(), nullptr));
    fake.PumpUi();
    EXPECT_TRUE(client->events.empty());
}

// Example: "page refuses" leaves only "created", so the browser is still open: a late message
// still sends, the main frame stays valid, and destroying the view then yields "before-close".
TEST_F(BrowserTest, CloseHandshake) {
    struct Case {
        const char* name;
        bool force;
        bool pageRefuses;
        bool clientClosesParent;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"plain close", false, false, false, {"created", "do-close", "before-close"}},
        {"page refuses", false, true, false, {"created"}},
        {"forced past a refusing page", true, true, false, {"created", "do-close", "before-close"}},
        {"client closes its window", false, false, true, {"created", "do-close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case makes events start empty, and the fixture's TearDown later uses
        // whichever client was set last.
        client = new EventClient();
        client->closeParentMyself = c.clientClosesParent;
        Create();
        CefRefPtr<CefBrowser> browser = client->browser;
        fake.View(browser)->refuseClose = c.pageRefuses;
        browser->GetHost()->CloseBrowser(c.force);
        fake.PumpUi();
        EXPECT_EQ(client->events, c.events);
        // Whether the browser closed is read from the last recorded event rather than tracked
        // separately.
        bool closed = client->events.back() == "before-close";
        EXPECT_EQ(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("late")), !closed);
        EXPECT_EQ(browser->GetMainFrame()->IsValid(), !closed);
        if (!closed) {
            // The parent goes away (or the test ends): the view goes with it.
            fake.View(browser)->Destroy();
            fake.PumpUi();
            EXPECT_EQ(client->events.back(), "before-close");
        }
        // Dropping the reference before the next case lets this case's browser go away before
        // another is created.
        client->browser = nullptr;
    }
}

// Shutting down with a browser open reports "before-close" without "do-close"; re-initializing
// lets TearDown call CefShutdown again.
TEST_F(BrowserTest, ShutDownClosesOpenBrowsers) {
    Create();
    CefShutdown();
    EXPECT_EQ(client->events, (std::vector<std::string>{"created", "before-close"}));
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
}

TEST_F(BrowserTest, NavigationsLoadsAndTheRendererReachTheClient) {
    Create();
    CefRefPtr<CefBrowser> browser = client->browser;
    // Clearing drops "created" so only the events caused below are compared.
    client->events.clear();
    EXPECT_TRUE(fake.Navigate(browser, "zorclient://app/next.html", TT_LINK));
    EXPECT_FALSE(fake.Navigate(browser, "zorclient://app/back.html", TT_FORWARD_BACK_FLAG));
    fake.SendFromRenderer(browser, webfw::FrameInfo{7, "zorclient://app/frame.html", false},
                          CefProcessMessage::Create("hello"));
    fake.TerminateRenderer(browser, TS_PROCESS_CRASHED);
    EXPECT_EQ(client->events, (std::vector<std::string>{
                                  "browse zorclient://app/next.html frame?",
                                  "load-start main",
                                  "address zorclient://app/next.html",
                                  "load-end 200",
                                  "browse zorclient://app/back.html frame?",
                                  "message hello from zorclient://app/frame.html",
                                  "terminated " + std::to_string(TS_PROCESS_CRASHED),
                              }));
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "zorclient://app/next.html");
    // After the renderer terminates, frame 7 can no longer be found, while the main frame keeps
    // the last committed address.
    EXPECT_FALSE(browser->GetFrame(7)) << "the renderer's frames went with it";
}

TEST_F(BrowserTest, MainFrameCommandsReachTheView) {
    Create();
    CefRefPtr<CefBrowser> browser = client->browser;
    // The script runs from the test thread and the load is requested from another thread; the
    // check waits until PumpUi has delivered both to the view.
    browser->GetMainFrame()->ExecuteJavaScript("alert(1)", "", 0);
    std::thread([browser] { browser->GetMainFrame()->LoadURL("zorclient://app/other.html"); }).join();
    fake.PumpUi();
    auto* view = fake.View(browser);
    EXPECT_EQ(view->scripts, std::vector<std::string>{"alert(1)"});
    EXPECT_EQ(view->loads.back(), "zorclient://app/other.html");
    // As in Chromium, the zoom factor is 1.2 raised to the level, so level 1.0 gives 1.2, and
    // reading the level back gives 1.0.
    browser->GetHost()->SetZoomLevel(1.0);
    EXPECT_NEAR(view->GetZoomFactor(), 1.2, 1e-9);
    EXPECT_NEAR(browser->GetHost()->GetZoomLevel(), 1.0, 1e-9);
}

}  // namespace
