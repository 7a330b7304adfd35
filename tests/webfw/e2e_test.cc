// A real WebKitGTK browser through the layer: a page at the internal origin, served from a test
// folder, asks native code (answered from a worker thread), receives an event sent from another
// worker thread in the function it registered with app.setMessageCallback, fetches its own files,
// is scripted by a same-origin child frame, sends text and messages that test the boundary's
// conversions and bounds, and holds frames of other origins (another host, another port, data:,
// srcdoc) that get no `app` and whose queries the program's own query handler refuses, and sends
// queries in one script turn that travel as one batch yet are answered and cancelled one by one.
// Then it leaves for a second document: its unanswered query is cancelled and its registrations
// are gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/query_handler.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/cef_parser.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

constexpr char kFocusMessage[] = "ClientRenderer.FocusedNodeChanged";
// Everything the page reports, and the other origin's frame.
const std::vector<std::string> kExpectedReports = {
    "app",  "reserved", "badargs", "event",  "removed",      "foreign-host", "foreign-port", "foreign-data",
    "echo", "fail",     "focused", "fetch",  "xhr",          "parent",       "text",         "bounds",
    "foreign-srcdoc", "turn"};

// Answers the queries of the internal origin's frames for the test; every other frame's query goes
// to the program's own query handler, which must refuse it.
class TestQueryHandler : public CefMessageRouterBrowserSide::Handler {
public:
    explicit TestQueryHandler(CefMessageRouterBrowserSide::Handler* program) : m_pProgram(program) {}
    ~TestQueryHandler() override {
        for (auto& worker : m_workers) worker.join();
    }

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId, const CefString& request,
                 bool, CefRefPtr<Callback> callback) override {
        const std::string text = request.ToString();
        if (!webfw::IsSameOrigin(frame->GetURL(), CLIENT_ORIGIN_URL)) {
            const bool taken = m_pProgram->OnQuery(browser, frame, queryId, request, false, callback);
            refused.push_back(frame->GetURL().ToString() + " " + text + (taken ? " taken" : ""));
            return taken;
        }
        if (text.rfind("echo:", 0) == 0) {
            std::u16string rest = CefString(text.substr(5)).ToString16();
            m_workers.emplace_back([callback, rest] {
                callback->Success(std::u16string(rest.rbegin(), rest.rend()));
            });
        } else if (text == "fail:") {
            callback->Failure(7, "failed on purpose");
        } else if (text == "hold") {
            heldQuery = queryId;
        } else if (text == "wait") {
            waitingQuery = queryId;
        } else if (text.rfind("turn:", 0) == 0) {
            callback->Success(text.substr(5));
        } else if (text == "ready") {
            queryFrame = frame->GetURL().ToString();
            queryBrowserId = browser->GetIdentifier();
            callback->Success("");
            // The event leaves from a thread of its own, as the protocol interfaces send theirs.
            m_workers.emplace_back([browser] {
                CefRefPtr<CefProcessMessage> event = CefProcessMessage::Create("tessel_evt");
                event->GetArgumentList()->SetString(0, "{\"CmdType\":\"test\"}");
                event->GetArgumentList()->SetString(1, "payload \xc3\xbc");
                browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, event);
            });
        } else if (text.rfind("report:", 0) == 0) {
            std::string entry = text.substr(7);
            size_t equals = entry.find('=');
            reports[entry.substr(0, equals)] = entry.substr(equals + 1);
            callback->Success("");
            bool complete = true;
            for (const auto& key : kExpectedReports) complete = complete && reports.count(key);
            if (complete && !navigated) {
                // Phase two: the page leaves for a second document.
                navigated = true;
                browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("go_next"));
            }
            if (reports.count("second")) CefQuitMessageLoop();
        } else {
            callback->Failure(1, "Invalid Command");
        }
        return true;
    }

    void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64 queryId) override {
        canceled.push_back(queryId);
    }

    std::map<std::string, std::string> reports;
    std::vector<std::string> refused;
    std::vector<int64> canceled;
    int64 heldQuery = 0;
    int64 waitingQuery = 0;
    bool navigated = false;
    std::string queryFrame;
    int queryBrowserId = 0;

private:
    CefMessageRouterBrowserSide::Handler* m_pProgram;
    std::vector<std::thread> m_workers;
};

gboolean GiveUp(gpointer timedOut) {
    *static_cast<bool*>(timedOut) = true;
    CefQuitMessageLoop();
    return G_SOURCE_REMOVE;
}

TEST(WebfwEndToEnd, PageQueriesEventsAndForeignFrame) {
    zor_test::TempDir folder;
    zor_test::ScopedEnv dataHome("XDG_DATA_HOME", folder.path().c_str());
    zor_test::ScopedEnv home("HOME", folder.path().c_str());
    // The web process inherits the bound; the page sends arrays just below and above it.
    zor_test::ScopedEnv bound("ZOR_MESSAGE_MAX_ELEMENTS", "10000");
    webfw::InstallPlatformBackend();
    char program[] = "test_webfw_e2e";
    char* argv[] = {program, nullptr};
    CefSettings settings;
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, new BrowserApp(), nullptr));

    QueryHandlerSet programHandlers;
    CreateMessageHandlers(programHandlers);
    ASSERT_EQ(programHandlers.size(), 1u);
    TestQueryHandler handler(programHandlers.begin()->get());
    CefRefPtr<PageClient> client = new PageClient(&handler);
    const std::string pages = zor_test::SourceDir() + "/tests/webfw/pages";
    client->Serve(CLIENT_ORIGIN_URL, pages + "/app");
    client->Serve(std::string(CLIENT_ORIGIN_SCHEME) + "://other/", pages + "/other");
    client->Serve(std::string(CLIENT_ORIGIN_SCHEME) + "://app:8080/", pages + "/other");
    std::vector<bool> focusNotices;
    std::string customMessage;
    std::vector<std::u16string> pageText;
    size_t bigSize = 0;
    client->onOtherMessage = [&](CefRefPtr<CefProcessMessage> message) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (message->GetName() == kFocusMessage) {
            focusNotices.push_back(args->GetBool(0));
        } else if (message->GetName() == "page.custom" && args->GetSize() == 3) {
            customMessage = std::to_string(args->GetInt(0)) + "," + args->GetString(1).ToString() + "," +
                            (args->GetList(2)->GetBool(0) ? "true" : "false");
        } else if (message->GetName() == "page.text") {
            for (size_t i = 0; i < args->GetSize(); ++i) pageText.push_back(args->GetString(i).ToString16());
        } else if (message->GetName() == "page.big") {
            bigSize = args->GetSize();
        }
    };
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 800, 600));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), std::string(CLIENT_ORIGIN_URL) + "index.html",
                                              CefBrowserSettings(), nullptr));

    bool timedOut = false;
    guint timer = g_timeout_add_seconds(60, GiveUp, &timedOut);
    CefRunMessageLoop();
    if (!timedOut) g_source_remove(timer);

    EXPECT_FALSE(timedOut) << "the page did not report everything in time";
    ASSERT_TRUE(client->browser);
    EXPECT_EQ(handler.queryBrowserId, client->browser->GetIdentifier());
    EXPECT_EQ(handler.queryFrame, std::string(CLIENT_ORIGIN_URL) + "index.html");
    auto& reports = handler.reports;
    EXPECT_EQ(reports["app"], "object,function,function");
    EXPECT_EQ(reports["reserved"], "Invalid method arguments");
    EXPECT_EQ(reports["badargs"], "Invalid method arguments");
    EXPECT_EQ(reports["echo"], "\xc3\xa9" "cba");
    EXPECT_EQ(reports["fail"], "7 failed on purpose");
    EXPECT_EQ(reports["event"], "tessel_evt|2|{\"CmdType\":\"test\"}|payload \xc3\xbc");
    EXPECT_EQ(reports["removed"], "true,false");
    // No foreign frame gets `app`, and the program's handler answers none of their queries.
    for (const char* kind : {"host", "port", "data", "srcdoc"}) {
        EXPECT_EQ(reports[std::string("foreign-") + kind], "app=undefined failure -1") << kind;
    }
    std::sort(handler.refused.begin(), handler.refused.end());
    ASSERT_EQ(handler.refused.size(), 4u);
    EXPECT_EQ(handler.refused[0], "about:srcdoc echo:srcdoc");
    EXPECT_EQ(handler.refused[1].rfind("data:text/html,", 0), 0u);
    EXPECT_EQ(handler.refused[1].substr(handler.refused[1].size() - 10), " echo:data");
    EXPECT_EQ(handler.refused[2], "zorclient://app:8080/frame.html?kind=port echo:port");
    EXPECT_EQ(handler.refused[3], "zorclient://other/frame.html?kind=host&from=zorclient://app/ echo:host");
    EXPECT_EQ(reports["fetch"], "fetched");
    EXPECT_EQ(reports["xhr"], "200 fetched");
    EXPECT_EQ(reports["parent"], "webfw test page,object");
    // "a\uD800b\0c" reversed by the handler: whole, the lone surrogate as U+FFFD.
    EXPECT_EQ(reports["text"], "99 0 98 65533 97");
    EXPECT_EQ(pageText,
              (std::vector<std::u16string>{std::u16string(u"a\xFFFD" u"b"), std::u16string(u"nul\0tail", 8)}));
    EXPECT_EQ(reports["bounds"],
              "Invalid method arguments,Invalid method arguments,Invalid method arguments,no exception");
    EXPECT_EQ(bigSize, 10000u);

    EXPECT_EQ(reports["focused"], "field");
    EXPECT_EQ(reports["second"], "object,false");
    EXPECT_NE(handler.heldQuery, 0);
    EXPECT_EQ(reports["turn"], "b=7,c=x,d=1,e=y,a=12");
    EXPECT_NE(handler.waitingQuery, 0);
    EXPECT_EQ(handler.canceled, (std::vector<int64>{handler.waitingQuery, handler.heldQuery}))
        << "the page's cancel, then the old document's query";
    EXPECT_EQ(focusNotices, std::vector<bool>{true});
    EXPECT_EQ(customMessage, "1,two,true");
    client->browser->GetHost()->CloseBrowser(true);
    zor_test::WaitFor([&] {
        CefDoMessageLoopWork();
        return client->closed;
    }, std::chrono::seconds(5));
    EXPECT_TRUE(client->closed);
    client->browser = nullptr;
    client = nullptr;
    programHandlers.clear();
    gtk_widget_destroy(window);
    CefShutdown();
}

}  // namespace
