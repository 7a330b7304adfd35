/*
 * Tests must call StartEngine once before OpenPage, because OpenPage creates a browser with a
 * HandlerClient. Browser creation and every callback arrive only while Spin drives both the
 * engine's message loop and GTK's, so a test spins until a public field of the client shows the
 * expected value and then reads it. The client answers every request under the internal origin
 * from one folder through its resource manager, so test pages and their data load from disk.
 * Popups are parented to the widget the test supplies, and the fields keep only the last value of
 * each single-valued report.
 */
#pragma once
// A browser client for the page handler groups on WebKitGTK: it records script dialogs (answered
// at once, a prompt later from another thread), popup requests (one refused by its address),
// full-screen changes, context menus (suppressed), load errors and refused certificates; and the
// helpers of those tests (the engine's start, a click, a quiet child process, a free port).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_resource_manager.h"
#include "platform/webfw/platform_backend.h"
#include "shell/browser_app.h"
#include "tests/common/test_support.h"

namespace handlers_test {

class HandlerClient : public CefClient,
                      public CefLifeSpanHandler,
                      public CefDisplayHandler,
                      public CefLoadHandler,
                      public CefRequestHandler,
                      public CefJSDialogHandler,
                      public CefContextMenuHandler {
public:
    HandlerClient(const std::string& folder, GtkWidget* popupParent) : m_pPopupParent(popupParent) {
        // Every request under the internal origin is answered from folder; the 100 is the
        // provider's order among the manager's providers.
        m_resources->AddDirectoryProvider(CLIENT_ORIGIN_URL, folder, 100, "");
    }

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }

    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl,
                       const CefString& targetFrameName, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>&, CefBrowserSettings&) override {
        // Each request records its address and frame name, blocked ones included, and the features
        // overwrite those of the previous request.
        popupRequests.push_back(targetUrl.ToString() + " " + targetFrameName.ToString());
        popupFeatures = features;
        // Returning true cancels the popup, for any address that contains "blocked"; the others
        // open as a 200-by-100 child of the popup parent.
        if (targetUrl.ToString().find("blocked") != std::string::npos) return true;
        windowInfo.SetAsChild(m_pPopupParent, CefRect(0, 0, 200, 100));
        return false;
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        // A later popup replaces the stored one, so popup holds only the newest.
        if (created->IsPopup()) {
            popup = created;
        } else {
            browser = created;
        }
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> closing) override { ++closed; (void)closing; }

    void OnTitleChange(CefRefPtr<CefBrowser> from, const CefString& text) override {
        // Popup titles are ignored, so title follows only the main page.
        if (!from->IsPopup()) title = text.ToString();
    }
    bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                          const CefString& source, int line) override {
        // Each entry reads "level message source:line"; returning true keeps the engine from also
        // printing it.
        console.push_back(std::to_string(level) + " " + message.ToString() + " " + source.ToString() + ":" +
                          std::to_string(line));
        return true;
    }
    void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) override {
        fullscreenChanges.push_back(fullscreen);
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t code, const CefString&,
                     const CefString& url) override {
        loadErrors.push_back(std::to_string(code) + " " + url.ToString());
    }
    void OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t code, const CefString& url,
                            CefRefPtr<CefSSLInfo> info) override {
        // Only the latest certificate error is kept, with its SSL info held for the test to
        // inspect.
        certificateError = std::to_string(code) + " " + url.ToString();
        certificate = info;
    }
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> from, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override {
        // Both resource hooks go to the same manager, which serves the folder set up in the
        // constructor.
        return m_resources->OnBeforeResourceLoad(from, frame, request, callback);
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> from, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override {
        return m_resources->GetResourceHandler(from, frame, request);
    }

    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString& originUrl, cef_jsdialog_type_t type,
                    const CefString& message, const CefString& defaultPrompt,
                    CefRefPtr<CefJSDialogCallback> callback, bool&) override {
        // Each dialog is recorded as "type:message:default prompt", and the origin of the last one
        // is kept.
        dialogs.push_back(std::to_string(type) + ":" + message.ToString() + ":" + defaultPrompt.ToString());
        dialogOrigin = originUrl.ToString();
        if (type == JSDIALOGTYPE_PROMPT) {
            // Answered later, from another thread.
            std::thread([callback] { callback->Continue(true, "Zed"); }).detach();
        } else {
            callback->Continue(true, CefString());
        }
        return true;
    }

    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override {
        menuItems = model->GetCount();
        menuAt = std::to_string(params->GetXCoord()) + "," + std::to_string(params->GetYCoord());
        // The count and position are recorded first, then the model is emptied so no menu appears.
        model->Clear();
    }

    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefBrowser> popup;
    int closed = 0;
    std::string title;
    std::vector<std::string> popupRequests;
    CefPopupFeatures popupFeatures;
    std::vector<bool> fullscreenChanges;
    std::vector<std::string> console;
    std::vector<std::string> dialogs;
    std::string dialogOrigin;
    std::vector<std::string> loadErrors;
    std::string certificateError;
    CefRefPtr<CefSSLInfo> certificate;
    // -1 means no context menu has been requested yet.
    int menuItems = -1;
    std::string menuAt;

private:
    GtkWidget* m_pPopupParent;
    CefRefPtr<CefResourceManager> m_resources = new CefResourceManager();
    IMPLEMENT_REFCOUNTING(HandlerClient);
};

template <class F>
inline bool Spin(F condition, int seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        // Each pass first runs the engine's loop work, then sleeps 5 ms only when GTK has nothing
        // pending.
        CefDoMessageLoopWork();
        if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A click of the given button at (x, y) of the view, as the window system would deliver it.
inline void Click(GtkWidget* view, int button, int x, int y) {
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The window is referenced because gdk_event_free releases it along with the event;
        // send_event marks the event as synthesized.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = static_cast<guint>(button);
        gdk_event_set_device(event, pointer);
        // The press and the release are each dispatched at once, before the next is built.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// A file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program quietly and returns its exit code; s_server is left running and its pid returned.
// A free loopback port (closed again, so a server can take it).
inline int FreePort() {
    // The zeroed address has port 0, so the kernel picks a free loopback port; getsockname reads
    // it back before the socket is closed.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

inline int Spawn(const std::vector<std::string>& args) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The child's standard output and error go to /dev/null, which keeps the program quiet.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        // 127 is the exit status when execvp fails; _exit skips the parent's atexit handlers and
        // buffered output in the child.
        _exit(127);
    }
    // A program whose second argument is "s_server" keeps running, so its pid is returned at once
    // and the caller must stop it.
    if (args[1] == "s_server") return child;
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the engine with the staged web-process module.
inline void StartEngine(const char* name) {
    webfw::InstallPlatformBackend();
    // These are static so argv's pointer stays valid after return; only the first call's name is
    // ever kept.
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    CefSettings settings;
    const char* binaryDir = getenv("ZOR_BINARY_DIR");
    // ZOR_BINARY_DIR must be set; otherwise the assertion returns before the engine starts.
    ASSERT_NE(binaryDir, nullptr);
    settings.browser_subprocess_path = std::string(binaryDir) + "/stage/lib/zor-client/web-extensions";
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, new BrowserApp(), nullptr));
}

// A shown 400-by-300 window whose browser, with a HandlerClient, opens a page of tests/shell/pages.
inline GtkWidget* OpenPage(const std::string& page, CefRefPtr<HandlerClient>& client, GtkWidget* popupParent) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_widget_show(window);
    client = new HandlerClient(zor_test::SourceDir() + "/tests/shell/pages", popupParent);
    CefWindowInfo info;
    info.SetAsChild(window, CefRect(0, 0, 400, 300));
    // Browser creation completes later: client->browser is set in OnAfterCreated, so callers spin
    // on it before using the page.
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), std::string(CLIENT_ORIGIN_URL) + page,
                                              CefBrowserSettings(), nullptr));
    return window;
}

}  // namespace handlers_test
