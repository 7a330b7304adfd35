// The renderer's performance tests in a real page: WebKitGTK with the ZOR Client Helper module. The
// page lists the tests, runs every one of them and tries the edge cases of the three window
// functions; its report comes back as a page query and the test prints the times.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

// Takes the page's report. A query that starts with "perf:" keeps the rest in report, is answered
// with success and quits the CEF message loop, so that the test goes on. Any other query returns
// false and is left unhandled here.
class ReportHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request, bool,
                 CefRefPtr<Callback> callback) override {
        const std::string text = request.ToString();
        if (text.rfind("perf:", 0) != 0) return false;
        report = text.substr(5);
        callback->Success("");
        CefQuitMessageLoop();
        return true;
    }
    std::string report;
};

// Called by the 90-second timer: it marks the time-out through the bool it was given and quits the
// loop. G_SOURCE_REMOVE means it fires only once.
gboolean GiveUp(gpointer timedOut) {
    *static_cast<bool*>(timedOut) = true;
    CefQuitMessageLoop();
    return G_SOURCE_REMOVE;
}

TEST(PerfTestsEndToEnd, EveryTestRunsInAPageAndTheFunctionsKeepTheirRules) {
    zor_test::TempDir folder;
    // Points XDG_DATA_HOME at the temporary folder for this test.
    zor_test::ScopedEnv dataHome("XDG_DATA_HOME", folder.path().c_str());
    webfw::InstallPlatformBackend();
    char program[] = "test_subprocess_perf_e2e";
    char* argv[] = {program, nullptr};
    // CEF gets an argv that holds only the program name.
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), CefSettings(), new BrowserApp(), nullptr));

    ReportHandler handler;
    CefRefPtr<PageClient> client = new PageClient(&handler);
    // CLIENT_ORIGIN_URL is served from the pages folder of the source tree, and perf.html is
    // loaded from there.
    client->Serve(CLIENT_ORIGIN_URL, zor_test::SourceDir() + "/tests/subprocess/pages");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 200, 100));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), std::string(CLIENT_ORIGIN_URL) + "perf.html",
                                              CefBrowserSettings(), nullptr));
    bool timedOut = false;
    // The loop ends either through ReportHandler or through GiveUp, whichever comes first.
    guint timer = g_timeout_add_seconds(90, GiveUp, &timedOut);
    CefRunMessageLoop();
    // A timer that fired has already removed itself, so it is removed here only when the page
    // reported first.
    if (!timedOut) g_source_remove(timer);
    ASSERT_FALSE(timedOut) << "the page did not report";

    std::map<std::string, std::string> checks;
    std::vector<std::string> names;
    std::istringstream lines(handler.report);
    // A line "test <name> <iterations> <ms>" gives one test's result. A line with '=' is a check,
    // split at its first '=': "count=21" makes checks["count"] equal "21". Any other line is
    // ignored. ms starts at -1, so a line that lacks the number fails EXPECT_GE.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("test ", 0) == 0) {
            std::istringstream fields(line.substr(5));
            std::string name;
            long iterations = 0, ms = -1;
            fields >> name >> iterations >> ms;
            names.push_back(name);
            printf("  %-32s %7ld iterations %6ld ms\n", name.c_str(), iterations, ms);
            EXPECT_EQ(iterations, 100000) << name;
            EXPECT_GE(ms, 0) << name << " returned no whole number of milliseconds";
        } else if (size_t equals = line.find('='); equals != std::string::npos) {
            checks[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    EXPECT_EQ(checks.count("error"), 0u) << checks["error"];
    EXPECT_EQ(names.size(), 21u);
    EXPECT_EQ(checks["count"], "21");
    EXPECT_EQ(checks["first"], "V8NullCreate,100000");
    EXPECT_EQ(checks["last"], "V8ContextEval,100000");
    EXPECT_EQ(checks["unknown"], "throws:Unknown test: NoSuchTest");
    for (const char* key : {"noArgument", "number", "twoArguments"}) {
        EXPECT_EQ(checks[key], "throws:Invalid function parameters") << key;
    }
    EXPECT_EQ(checks["returnNone"], "1");
    EXPECT_EQ(checks["returnKinds"],
              "undefined:undefined|null|boolean:true|number:1|number:1|number:1.234|string:Hello, world!|array8");
    EXPECT_EQ(checks["returnDate"], "true");
    EXPECT_EQ(checks["returnObject"], "[object Object]");
    EXPECT_EQ(checks["notImplemented"], "throws:Not implemented");
    // The page calls twice, and each call must throw.
    EXPECT_EQ(checks["notSupported"], "throws:Not supported|throws:Not supported");
    EXPECT_EQ(checks["stringKind"], "value:undefined");
    EXPECT_EQ(checks["readOnly"], "true") << "the page cannot replace the functions";

    // browser may still be null if the page never got one. The client reference is dropped before
    // the window is destroyed and CEF is shut down.
    if (client->browser) client->browser->GetHost()->CloseBrowser(true);
    client = nullptr;
    gtk_widget_destroy(window);
    CefShutdown();
}

}  // namespace
