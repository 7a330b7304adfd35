#pragma once
// ClientHandler: the client of one browser. It serves the web application's routes, owns the
// browser's message router and its handler set (made when the first browser is created, deleted
// when the last one closes), reports the browser's life and display changes to its
// ClientHandlerListener (the browser window) on the UI thread, and carries the browser policies:
// popups, navigation, load errors, refused certificates, render-process ends, the console log,
// downloads, location and storage requests, external schemes, drags, the context menu and the
// developer tools. Once DetachListener has run, nothing reaches the listener any more, not even
// notifications already under way.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/toolkit.h"
#include "platform/webfw/cef_client.h"
#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/cef_resource_manager.h"

// The handlers of one browser's router, owned by its client handler.
using RouterHandlerSet = std::set<std::unique_ptr<CefMessageRouterBrowserSide::Handler>>;
// Fills the handler set of a client's router; the program sets it once before any browser exists.
using RouterHandlerFactory = std::function<void(RouterHandlerSet&)>;
void SetRouterHandlerFactory(RouterHandlerFactory factory);

// What happens to a main-frame navigation: a history step to an entry that a link opened is
// refused; the web application's own pages, the shell's generated pages (data addresses), blank
// pages and the sample scheme load; http and https addresses of other origins open outside the
// application; the rest is refused.
enum class NavigationPolicy { Load, OpenOutside, Refuse };
NavigationPolicy DecideNavigation(const std::string& url, uint32_t transition);

// What a browser does after its render process ended: load its start page again, or load its
// current page again (the start page itself, popups and pages without a start page).
enum class CrashRecovery { LoadStartPage, Reload };
CrashRecovery DecideCrashRecovery(const std::string& startUrl, const std::string& currentUrl);
// Opens an address outside the application (the desktop's default handler); set by the program.
using ExternalOpener = std::function<void(const std::string& url)>;
void SetExternalOpener(ExternalOpener opener);

// Only this external scheme is handed to the desktop (its registered application).
bool AllowsProtocolExecution(const std::string& url);
// Pages may store up to 20 MiB.
constexpr int64 kMaxQuotaBytes = 20971520;
// Location is given to the web application's own pages only.
bool AllowsGeolocation(const std::string& requestingUrl);
// "File "<path>" downloaded successfully."
std::string DownloadedText(const std::string& path);

// One record of the console log: message, source, line and a rule of 23 hyphens.
std::string FormatConsoleLine(const std::string& message, const std::string& source, int line);
// Appends a line to the console log: folder made 0700, file 0600; beyond maxBytes the file
// becomes "<file>.1" (replacing the older one) and a new file starts.
void AppendConsoleLine(const std::string& file, const std::string& line, size_t maxBytes);
constexpr size_t kConsoleLogMaxBytes = 1024 * 1024;
// Where a console message of that level is appended: the console log, but debug-level messages
// (pages put their payloads in clear there: answers, events) go only to the file named by
// ZOR_CONSOLE_PAYLOAD_LOG, which end-to-end test runners set, and nowhere when it is unset.
std::string ConsoleFileFor(cef_log_severity_t level, const std::string& consoleLog);

class ClientHandlerListener {
public:
    virtual void BrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void BrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
    virtual void BrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
    virtual void AddressChanged(const std::string& url) = 0;
    virtual void TitleChanged(const std::string& title) = 0;
    virtual void FullscreenChanged(bool fullscreen) = 0;
    virtual void LoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) = 0;
    virtual void DraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) = 0;

protected:
    virtual ~ClientHandlerListener() = default;
};

class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefGeolocationHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler {
public:
    ClientHandler(ClientHandlerListener* listener, const std::string& startUrl);

    // UI thread; the listener is not called afterwards.
    void DetachListener();
    const std::string& StartUrl() const { return m_strStartUrl; }
    // Off-screen: the popups this client opens render off-screen too.
    virtual bool IsOsr() const { return false; }
    int BrowserCount() const { return m_nBrowserCount; }

    // The developer tools of a browser: WebKit's inspector, in a window of its own.
    virtual void OpenDevToolsFor(CefRefPtr<CefBrowser> browser);
    virtual void CloseDevToolsFor(CefRefPtr<CefBrowser> browser);

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefContextMenuHandler: a separator after the engine's page items; no items of our own.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

    // CefDownloadHandler: the user confirms the file in a save panel that proposes a free name in
    // the download folder; a finished download is announced in the page.
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

    // CefDragHandler: drags that offer to link are refused.
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData, int mask) override;

    // CefGeolocationHandler
    bool OnRequestGeolocationPermission(CefRefPtr<CefBrowser> browser, const CefString& requestingUrl,
                                        int requestId, CefRefPtr<CefGeolocationCallback> callback) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, const CefPopupFeatures& popupFeatures,
                       CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                       CefBrowserSettings& settings) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefDisplayHandler
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                          const CefString& source, int line) override;

    // CefDragHandler
    void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser,
                                   const std::vector<CefDraggableRegion>& regions) override;

    // CefLoadHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    // A failed load shows the error page in its frame (not an aborted one).
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // CefRequestHandler: navigation, the render process, the resource routes.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool isRedirect) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
    // A link the user opens in a new background tab becomes a root window with controls.
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                          cef_window_open_disposition_t targetDisposition, bool userGesture) override;
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override;
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& originUrl, int64 newSize,
                        CefRefPtr<CefRequestCallback> callback) override;
    // A refused certificate: its details replace the page; the load stays cancelled.
    void OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError, const CefString& requestUrl,
                            CefRefPtr<CefSSLInfo> sslInfo) override;
    // An address of a scheme the engine does not load: allowOsExecution hands it to the desktop.
    void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url, bool& allowOsExecution);

protected:
    ClientHandlerListener* Listener() const { return m_pListener; }

private:
    ClientHandlerListener* m_pListener;
    std::string m_strStartUrl;
    int m_nBrowserCount = 0;
    CefRefPtr<CefResourceManager> m_resourceManager;
    CefRefPtr<CefMessageRouterBrowserSide> m_router;
    RouterHandlerSet m_routerHandlers;
    std::map<uint32_t, std::unique_ptr<ui::FileChooser>> m_savePanels;  // by download
    IMPLEMENT_REFCOUNTING(ClientHandler);
};

// The client of a browser that draws into its own native view.
class WindowedClientHandler : public ClientHandler {
public:
    WindowedClientHandler(ClientHandlerListener* listener, const std::string& startUrl)
        : ClientHandler(listener, startUrl) {}
};
