// The program's page-query handler behind a real WebKitGTK page at the internal origin: the page
// asks for the echo test, opens the common database and sends an unknown text; then an event
// sent from a reporter thread reaches the function it registered with app.setMessageCallback.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>

#include "controller/page_events.h"
#include "controller/query_handler.h"
#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "tests/common/test_support.h"
#include "tests/webfw/page_client.h"

namespace {

gboolean GiveUp(gpointer timedOut) {
    *static_cast<bool*>(timedOut) = true;
    CefQuitMessageLoop();
    return G_SOURCE_REMOVE;
}

TEST(ControllerEndToEnd, RealPageQueriesTheHandlerAndReceivesAnEvent) {
    zor_test::TempDir folder;
    zor_test::ScopedEnv dataHome("XDG_DATA_HOME", folder.path().c_str());
    zor_test::ScopedEnv home("HOME", folder.path().c_str());

    webfw::InstallPlatformBackend();
    char program[] = "test_controller_e2e";
    char* argv[] = {program, nullptr};
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), CefSettings(), new BrowserApp(), nullptr));

    QueryHandlerSet handlers;
    CreateMessageHandlers(handlers);
    ASSERT_EQ(handlers.size(), 1u);
    CefRefPtr<PageClient> client = new PageClient(handlers.begin()->get());
    client->Serve(CLIENT_ORIGIN_URL, zor_test::SourceDir() + "/tests/controller/pages/app");

    std::map<std::string, std::string> reports;
    std::thread reporter;
    client->onOtherMessage = [&](CefRefPtr<CefProcessMessage> message) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (message->GetName() != "e2e.report" || args->GetSize() != 2) return;
        reports[args->GetString(0).ToString()] = args->GetString(1).ToString();
        if (reports.size() == 3 && !reporter.joinable()) {
            // Every query is answered, so the handler keeps the page's browser: report an event
            // from a thread of its own, as the desktop monitors and interfaces do.
            reporter = std::thread([] { NotifyCallBack(3000, L"{\"state\":\"\u00fc\"}"); });
        }
        if (reports.count("event")) CefQuitMessageLoop();
    };

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_widget_show(window);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 640, 480));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(),
                                              std::string(CLIENT_ORIGIN_URL) + "index.html",
                                              CefBrowserSettings(), nullptr));
    bool timedOut = false;
    guint timer = g_timeout_add_seconds(20, GiveUp, &timedOut);
    CefRunMessageLoop();
    if (!timedOut) g_source_remove(timer);
    if (reporter.joinable()) reporter.join();

    EXPECT_FALSE(timedOut) << "the page did not report everything in time";
    EXPECT_EQ(reports["echo"],
              "success \xf0\x9f\x98\x80\xc3\xa9"
              "ba");
    EXPECT_EQ(reports["database"], "success success");
    EXPECT_EQ(reports["unknown"], "failure 1 Invalid Command");
    EXPECT_EQ(
        reports["event"],
        "tessel_evt|2|{\"CmdType\":\"notify\", \"NotifyType\":3000}|{\"state\":\"\xc3\xbc\"}");
    struct stat database {};
    EXPECT_EQ(stat((folder / "ZOR Client/UserData/zor.db").c_str(), &database), 0);

    ASSERT_TRUE(client->browser);
    client->browser->GetHost()->CloseBrowser(true);
    zor_test::WaitFor(
        [&] {
            CefDoMessageLoopWork();
            return client->closed;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(client->closed);
    client->browser = nullptr;
    client = nullptr;
    handlers.clear();
    gtk_widget_destroy(window);
    CefShutdown();
}

}  // namespace
