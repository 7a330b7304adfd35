// The client handler's policies on WebKitGTK: a page of the web application gets the user's
// location (no location service runs here, so it learns that none is available, not that it was
// refused) while a browser whose client does not answer refuses it; a download lands in the
// download folder beside, never over, a file of the same name; the developer tools open WebKit's
// inspector. A download that WebKit's network process loads (from a loopback server whose name
// points out of the folder) lands inside the folder, and one aimed at an existing file fails
// without touching it.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <atomic>
#include <thread>

#include "shell/app_context.h"
#include "shell/client_handler.h"
#include "shell/download_target.h"
#include "tests/shell/handler_client.h"

namespace {

using namespace handlers_test;

// Records what the test waits on: the created browser, the latest title and whether the browser
// closed.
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

// A client that saves downloads into a folder under the shell's naming rule, or over one fixed
// path when it is set.
class DownloadClient : public HandlerClient, public CefDownloadHandler {
public:
    DownloadClient(const std::string& pages, std::string folder)
        : HandlerClient(pages, nullptr), m_strFolder(std::move(folder)) {}
    // Returning this makes the engine deliver both download callbacks to this client.
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& suggestedName,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override {
        suggested = suggestedName.ToString();
        // With fixedPath empty, the shell's DownloadTarget names the file inside the folder; a set
        // fixedPath aims the download at that exact file.
        callback->Continue(fixedPath.empty() ? DownloadTarget(m_strFolder, suggested) : fixedPath);
    }
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback>) override {
        // Progress updates are skipped, so ends gets one entry per download, marked "complete" or
        // "failed" with the final path.
        if (item->IsInProgress()) return;
        ends.push_back((item->IsComplete() ? "complete " : "failed ") + item->GetFullPath().ToString());
    }
    std::string fixedPath;
    std::string suggested;
    std::vector<std::string> ends;

private:
    std::string m_strFolder;
    IMPLEMENT_REFCOUNTING(DownloadClient);
};

// Answers every connection on a loopback port with one attachment, until stopped.
class AttachmentServer {
public:
    // Binds an ephemeral loopback port and reads it back through getsockname, so tests build the
    // address from port. Serving starts only after listen.
    explicit AttachmentServer(std::string body) : m_strBody(std::move(body)) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        listen(m_fd, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    // shutdown makes the blocked accept fail, so Serve returns and join can finish; m_bStop is set
    // first so a connection accepted meanwhile ends the loop.
    ~AttachmentServer() {
        m_bStop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    int port = 0;

private:
    // Reads the request once and ignores it; every connection gets the same answer, so the test's
    // second load of the address downloads again.
    void Serve() {
        while (!m_bStop) {
            int client = accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            ssize_t got = recv(client, request, sizeof request, 0);
            (void)got;
            // The suggested filename climbs two directories, so the test can check that the saved
            // file still lands inside the target folder.
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment; filename=\"../../escape.txt\"\r\n"
                                 "Content-Length: " + std::to_string(m_strBody.size()) +
                                 "\r\nConnection: close\r\n\r\n" + m_strBody;
            // MSG_NOSIGNAL turns a client that already hung up into a failed send instead of
            // SIGPIPE.
            ssize_t sent = send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            (void)sent;
            close(client);
        }
    }
    std::string m_strBody;
    int m_fd = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// A shown toplevel window serves as the parent that SetAsChild embeds each browser in.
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
    // A file already named report.bin forces the download to take a free name; its content "mine"
    // is checked afterwards.
    std::ofstream(downloads / "report.bin") << "mine";
    const std::string source = zor_test::SourceDir() + "/tests/shell/web_build/files/report.bin";

    Listener listener;
    CefRefPtr<ClientHandler> handler = new WindowedClientHandler(&listener, MAIN_PAGE_URL);
    GtkWidget* window = ShownWindow();
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, handler.get(), std::string(CLIENT_ORIGIN_URL) + "ui/geo.html",
                                              CefBrowserSettings(), nullptr));
    // The page puts its geolocation result in the title as "geo:" plus a code. In the Web API,
    // error code 1 is a denied permission.
    EXPECT_TRUE(Spin([&] { return listener.title.rfind("geo:", 0) == 0; })) << listener.title;
    EXPECT_NE(listener.title, "geo:1") << "the web application's page is not refused";
    ASSERT_TRUE(listener.browser);

    // Without a toolkit there is no panel: the download goes to the proposed free name.
    listener.browser->GetMainFrame()->LoadURL(std::string(CLIENT_ORIGIN_URL) + "files/report.bin");
    // The whole file is compared on every spin, so a half-written download does not pass.
    const std::string expected = ReadFile(source);
    EXPECT_TRUE(Spin([&] { return ReadFile(downloads / "report (1).bin") == expected; }))
        << ReadFile(downloads / "report (1).bin").size();
    EXPECT_EQ(ReadFile(downloads / "report.bin"), "mine");

    // The cast holds only because the host's window handle here is the page's WebKitWebView.
    auto* view = WEBKIT_WEB_VIEW(listener.browser->GetHost()->GetWindowHandle());
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector has a web view only while it is shown, so spinning on it confirms the open and
    // then the close.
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

    // Downloads through WebKit's network process.
    zor_test::TempDir netFolder;
    // 200000 bytes of 'z'; after completion the saved file must match all of it.
    const std::string body(200000, 'z');
    AttachmentServer server(body);
    CefRefPtr<DownloadClient> saver = new DownloadClient(zor_test::SourceDir() + "/tests/shell/web_build",
                                                         netFolder / "in");
    // The subfolder must exist before the browser loads the address, because the download lands in
    // it as soon as the response arrives.
    ASSERT_EQ(mkdir((netFolder / "in").c_str(), 0700), 0);
    GtkWidget* third = ShownWindow();
    CefWindowInfo thirdInfo;
    thirdInfo.SetAsChild(third, CefRect(0, 0, 400, 300));
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port) + "/get";
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(thirdInfo, saver.get(), address, CefBrowserSettings(), nullptr));
    EXPECT_TRUE(Spin([&] { return !saver->ends.empty(); }));
    // The suggested name must carry no '/', so the "../.." part is gone before DownloadTarget sees
    // it.
    EXPECT_EQ(saver->suggested.find('/'), std::string::npos) << saver->suggested;
    EXPECT_EQ(saver->ends, std::vector<std::string>{"complete " + (netFolder / "in/escape.txt")});
    EXPECT_EQ(ReadFile(netFolder / "in/escape.txt"), body);
    // A file one level up would mean the name escaped the "in" folder.
    EXPECT_NE(access((netFolder / "escape.txt").c_str(), F_OK), 0);

    std::ofstream(netFolder / "in/kept.txt") << "kept";
    // Aiming at a file that already exists must fail the download and leave the file's content as
    // it was.
    saver->fixedPath = netFolder / "in/kept.txt";
    saver->ends.clear();
    saver->browser->GetMainFrame()->LoadURL(address);
    EXPECT_TRUE(Spin([&] { return !saver->ends.empty(); }));
    ASSERT_EQ(saver->ends.size(), 1u);
    EXPECT_EQ(saver->ends[0].rfind("failed", 0), 0u) << saver->ends[0];
    EXPECT_EQ(ReadFile(netFolder / "in/kept.txt"), "kept");

    listener.browser->GetHost()->CloseBrowser(true);
    plain->browser->GetHost()->CloseBrowser(true);
    saver->browser->GetHost()->CloseBrowser(true);
    // All three browsers must report closing before their references are dropped and the windows
    // destroyed.
    EXPECT_TRUE(Spin([&] { return listener.closed && plain->closed == 1 && saver->closed == 1; }, 5));
    listener.browser = nullptr;
    plain->browser = nullptr;
    saver->browser = nullptr;
    gtk_widget_destroy(window);
    gtk_widget_destroy(second);
    gtk_widget_destroy(third);
    // Shutdown comes last, once no browser reference or parent window remains.
    CefShutdown();
}

}  // namespace
