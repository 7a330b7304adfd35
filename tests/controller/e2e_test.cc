// The program's page-query handlers (the set the shell installs: its own and the controller's)
// behind real WebKitGTK pages at the internal origin: the test page asks for the echo test, opens
// the common database and sends an unknown text, then an event sent from a reporter thread
// reaches the function it registered with app.setMessageCallback; a query far past the query
// bound is refused without its text ever reaching the UI process; and the program's console page
// sends a pasted text of two million characters whole, and keeps one past the bound without
// sending it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "controller/page_events.h"
#include "controller/query_handler.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "shell/shell_query_handlers.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

// The layer is initialised once for the program; data and home folders are temporary.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_dataHome = std::make_unique<zor_test::ScopedEnv>("XDG_DATA_HOME", folder.path().c_str());
        m_home = std::make_unique<zor_test::ScopedEnv>("HOME", folder.path().c_str());
        webfw::InstallPlatformBackend();
        char program[] = "test_controller_e2e";
        char* argv[] = {program, nullptr};
        ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), CefSettings(), new BrowserApp(), nullptr));
    }
    void TearDown() override { CefShutdown(); }
    zor_test::TempDir folder;

private:
    std::unique_ptr<zor_test::ScopedEnv> m_dataHome;
    std::unique_ptr<zor_test::ScopedEnv> m_home;
};
auto* const g_environment =
    static_cast<EngineEnvironment*>(::testing::AddGlobalTestEnvironment(new EngineEnvironment()));

gboolean GiveUp(gpointer timedOut) {
    *static_cast<bool*>(timedOut) = true;
    CefQuitMessageLoop();
    return G_SOURCE_REMOVE;
}

// One page in a window with the program's handlers behind it; what the page reports with
// "e2e.report" messages (a key and a text) is kept by key.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddShellQueryHandlers(handlers);
        ASSERT_GT(handlers.size(), 1u);
        client = new PageClient(handlers);
        client->onOtherMessage = [this](CefRefPtr<CefProcessMessage> message) {
            CefRefPtr<CefListValue> args = message->GetArgumentList();
            if (message->GetName() != "e2e.report" || args->GetSize() != 2) return;
            reports[args->GetString(0).ToString()] = args->GetString(1).ToString();
            if (onReport) onReport();
            if (m_done && m_done()) CefQuitMessageLoop();
        };
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        gtk_widget_show(window);
    }
    void TearDown() override {
        if (client->browser) {
            client->browser->GetHost()->CloseBrowser(true);
            zor_test::WaitFor(
                [&] {
                    CefDoMessageLoopWork();
                    return client->closed;
                },
                std::chrono::seconds(5));
            EXPECT_TRUE(client->closed);
        }
        client->browser = nullptr;
        client = nullptr;
        handlers.clear();
        gtk_widget_destroy(window);
    }

    void Open(const std::string& folder, const std::string& page) {
        client->Serve(CLIENT_ORIGIN_URL, folder);
        CefWindowInfo info;
        info.SetAsChild(window, CefRect(0, 0, 640, 480));
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), std::string(CLIENT_ORIGIN_URL) + page,
                                                  CefBrowserSettings(), nullptr));
    }

    // Runs the loop until done() holds after a report, or the time is up; while it waits, the
    // probe script (if any) runs in the page every 50 ms.
    bool RunUntil(std::function<bool()> done, const std::string& probe = "", int seconds = 60) {
        if (done()) return true;
        m_done = std::move(done);
        bool timedOut = false;
        const guint timer = g_timeout_add_seconds(seconds, GiveUp, &timedOut);
        guint prober = 0;
        if (!probe.empty()) {
            m_probe = probe;
            Run(probe);
            prober = g_timeout_add(50, RunProbe, this);
        }
        CefRunMessageLoop();
        if (!timedOut) g_source_remove(timer);
        if (prober) g_source_remove(prober);
        m_done = nullptr;
        return !timedOut;
    }

    // Runs the script in a scope of its own, beside the page's own names.
    void Run(const std::string& script) {
        if (client->browser) client->browser->GetMainFrame()->ExecuteJavaScript("{" + script + "}", "", 0);
    }

    QueryHandlerSet handlers;
    CefRefPtr<PageClient> client;
    GtkWidget* window = nullptr;
    std::map<std::string, std::string> reports;
    std::function<void()> onReport;

private:
    static gboolean RunProbe(gpointer self) {
        auto* me = static_cast<PageTest*>(self);
        me->Run(me->m_probe);
        return G_SOURCE_CONTINUE;
    }
    std::function<bool()> m_done;
    std::string m_probe;
};

TEST_F(PageTest, RealPageQueriesTheHandlerAndReceivesAnEvent) {
    std::thread reporter;
    onReport = [&] {
        if (reports.size() == 3 && !reporter.joinable()) {
            // Every query is answered, so the handler keeps the page's browser: report an event
            // from a thread of its own, as the desktop monitors and interfaces do.
            reporter = std::thread([] { NotifyCallBack(3000, L"{\"state\":\"\u00fc\"}"); });
        }
    };
    Open(zor_test::SourceDir() + "/tests/controller/pages/app", "index.html");
    const bool inTime = RunUntil([&] { return reports.count("event") != 0; }, "", 20);
    if (reporter.joinable()) reporter.join();

    EXPECT_TRUE(inTime) << "the page did not report everything in time";
    EXPECT_EQ(reports["echo"],
              "success \xf0\x9f\x98\x80\xc3\xa9"
              "ba");
    EXPECT_EQ(reports["database"], "success success");
    EXPECT_EQ(reports["unknown"], "failure 1 Invalid Command");
    EXPECT_EQ(
        reports["event"],
        "tessel_evt|2|{\"CmdType\":\"notify\", \"NotifyType\":3000}|{\"state\":\"\xc3\xbc\"}");
    struct stat database {};
    EXPECT_EQ(stat((g_environment->folder / "ZOR Client/UserData/zor.db").c_str(), &database), 0);
}

// The most memory the process has held at once since the mark was last reset, in bytes.
long PeakResidentBytes() { return zor_test::StatusKiB("VmHWM") * 1024; }

// 100 M characters past the bound: delivered, the engine alone holds 200 MB of them in the UI
// process (its copy of the message and the shared memory it came in), and made UTF-16 they take
// 200 MB more. Offered by its head and length and refused, the text never leaves the web
// process, and the UI process's peak grows by a small part of its size.
TEST_F(PageTest, QueryFarPastTheBoundIsRefusedWithoutConvertingIt) {
    constexpr long kCharacters = 100000000;
    Open(zor_test::SourceDir() + "/tests/controller/pages/app", "index.html");
    ASSERT_TRUE(RunUntil([&] { return reports.count("unknown") != 0; }));
    zor_test::ResetPeakResident();
    const long before = PeakResidentBytes();
    ASSERT_GT(before, 0);
    Run("ask('long', 'sqlite_cmd:42:' + 'x'.repeat(" + std::to_string(kCharacters) + "));");
    ASSERT_TRUE(RunUntil([&] { return reports.count("long") != 0; }));
    EXPECT_EQ(reports["long"], "failure 42 Query too large");
    const long grown = PeakResidentBytes() - before;
    EXPECT_LT(grown, kCharacters / 4) << "the UI process held " << grown << " bytes more at its peak";
    reports.erase("echo");
    Run("ask('echo', 'tesselTestab');");
    ASSERT_TRUE(RunUntil([&] { return reports.count("echo") != 0; }));
    EXPECT_EQ(reports["echo"], "success ba") << "the page's next query is answered";
}

// The console takes a pasted query whole: two million characters reach the program and come back
// reversed. A text past the bound stays in the field as it was, with a visible note, unsent.
TEST_F(PageTest, ConsoleSendsALongQueryWholeAndKeepsOnePastTheBoundUnsent) {
    Open(zor_test::SourceDir() + "/web_build", "ui/index.html");
    ASSERT_TRUE(RunUntil([&] { return reports["state"] == "complete"; },
                         "app.sendMessage('e2e.report', ['state', document.readyState]);"));
    const std::string report =
        "const answer = document.querySelector('#log .answer');"
        "const note = document.getElementById('length');"
        "app.sendMessage('e2e.report', ['console', [answer ? answer.textContent.length : -1, "
        "document.querySelectorAll('#log .query').length, document.getElementById('query').value.length, "
        "note.hidden, document.getElementById('send').disabled].join(' ')]);";
    const long pasted = 2000015;
    Run("const field = document.getElementById('query');"
        "field.value = 'tesselTest' + 'a'.repeat(" + std::to_string(pasted - 10) + ");"
        "field.dispatchEvent(new Event('input'));"
        "document.getElementById('form').requestSubmit();");
    // The answer line: "answer ", the query, " => " and the echo.
    const std::string answered = std::to_string(7 + pasted + 4 + (pasted - 10)) + " 1 0 true false";
    ASSERT_TRUE(RunUntil([&] { return reports["console"] == answered; }, report)) << reports["console"];

    Run("const over = document.getElementById('query');"
        "over.value = 'tesselTest' + 'b'.repeat(" + std::to_string(QUERY_MAX_CHARACTERS.NumberValue() - 9) + ");"
        "over.dispatchEvent(new Event('input'));"
        "over.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));");
    const std::string kept = std::to_string(7 + pasted + 4 + (pasted - 10)) + " 1 " +
                             std::to_string(QUERY_MAX_CHARACTERS.NumberValue() + 1) + " false true";
    ASSERT_TRUE(RunUntil([&] { return reports["console"] == kept; }, report)) << reports["console"];
}

}  // namespace
