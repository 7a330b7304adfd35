// The client handler's policies on WebKitGTK: a page of the web application gets the user's
// location (no location service runs here, so it learns that none is available, not that it was
// refused) while a browser whose client does not answer refuses it; a download lands in the
// download folder beside, never over, a file of the same name; the developer tools open WebKit's
// inspector.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "shell/app_context.h"
#include "shell/client_handler.h"
#include "tests/shell/handler_client.h"

namespace {

using namespace handlers_test;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Listener : ClientHandlerListener {
    void BrowserCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
    void BrowserClosing(CefRefPtr<CefBrowser>) override {}
    void BrowserClosed(CefRefPtr<CefBrowser>) override { closed = true; }
    void AddressChanged(const std::string&) override {}
    void TitleChanged(const std::string& text) override { title = text; }
    void FullscreenChanged(bool) override {}
    void LoadingStateChanged(bool, bool, bool) override {}
    void DraggableRegionsChanged(const std::vector<CefDraggableRegion>&) override {}
    CefRefPtr<CefBrowser> browser;
    std::string title;
    bool closed = false;
};

GtkWidget* ShownWindow() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_widget_show(window);
    return window;
}

TEST(ClientEngineEndToEnd, LocationDownloadsAndDeveloperTools) {
    StartEngine("test_shell_client_engine");
    zor_test::TempDir downloads;
    zor_test::TempDir appData;
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    context.SetAppDataDir(appData.path());
    context.SetDownloadDir(downloads.path());
    std::ofstream(downloads / "report.bin") << "mine";
    const std::string source = zor_test::SourceDir() + "/tests/shell/web_build/files/report.bin";

    Listener listener;
    CefRefPtr<ClientHandler> handler = new WindowedClientHandler(&listener, MAIN_PAGE_URL);
    GtkWidget* window = ShownWindow();
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, handler.get(), std::string(CLIENT_ORIGIN_URL) + "ui/geo.html",
                                              CefBrowserSettings(), nullptr));
    EXPECT_TRUE(Spin([&] { return listener.title.rfind("geo:", 0) == 0; })) << listener.title;
    EXPECT_NE(listener.title, "geo:1") << "the web application's page is not refused";
    ASSERT_TRUE(listener.browser);

    // Without a toolkit there is no panel: the download goes to the proposed free name.
    listener.browser->GetMainFrame()->LoadURL(std::string(CLIENT_ORIGIN_URL) + "files/report.bin");
    const std::string expected = ReadFile(source);
    EXPECT_TRUE(Spin([&] { return ReadFile(downloads / "report (1).bin") == expected; }))
        << ReadFile(downloads / "report (1).bin").size();
    EXPECT_EQ(ReadFile(downloads / "report.bin"), "mine");

    auto* view = WEBKIT_WEB_VIEW(listener.browser->GetHost()->GetWindowHandle());
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    handler->OpenDevToolsFor(listener.browser);
    EXPECT_TRUE(Spin([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
    handler->CloseDevToolsFor(listener.browser);
    EXPECT_TRUE(Spin([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));

    // A client that does not answer location requests refuses them.
    CefRefPtr<HandlerClient> plain = new HandlerClient(zor_test::SourceDir() + "/tests/shell/web_build", nullptr);
    GtkWidget* second = ShownWindow();
    CefWindowInfo secondInfo;
    secondInfo.SetAsChild(second, CefRect(0, 0, 400, 300));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(secondInfo, plain.get(), std::string(CLIENT_ORIGIN_URL) + "ui/geo.html",
                                              CefBrowserSettings(), nullptr));
    EXPECT_TRUE(Spin([&] { return plain->title.rfind("geo:", 0) == 0; })) << plain->title;
    EXPECT_EQ(plain->title, "geo:1");

    listener.browser->GetHost()->CloseBrowser(true);
    plain->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Spin([&] { return listener.closed && plain->closed == 1; }, 5));
    listener.browser = nullptr;
    plain->browser = nullptr;
    gtk_widget_destroy(window);
    gtk_widget_destroy(second);
    CefShutdown();
}

}  // namespace
