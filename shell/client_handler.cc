/*
 * Decides, for each browser of a root window, what may load, open outside or run, and passes the
 * browser's events to the ClientHandlerListener. DecideNavigation is the one admission rule,
 * shared by plain navigation, popups and new background tabs. The message router and its handlers
 * are created with the first browser and dropped with the last, so m_nBrowserCount must count
 * every OnAfterCreated against every OnBeforeClose. Downloads ask for a target through a save
 * panel, and console messages are appended to size-limited log files. The router handler factory
 * and external opener are process-wide and must be set before the first browser or link needs
 * them.
 */
#include "shell/client_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/constants.h"
#include "platform/webfw/cef_parser.h"
#include "platform/webfw/cef_frame.h"
#include "platform/webfw/cef_request.h"
#include "shell/app_context.h"
#include "shell/certificate_page.h"
#include "shell/download_target.h"
#include "shell/error_page.h"
#include "shell/resource_routes.h"
#include "shell/root_window_registry.h"

namespace {

// Function-local statics, so a factory or opener set before any browser exists is seen by every
// handler.
RouterHandlerFactory& HandlerFactory() {
    static RouterHandlerFactory factory;
    return factory;
}

ExternalOpener& Opener() {
    static ExternalOpener opener;
    return opener;
}

// Addresses that load besides the web application's origin: generated pages, blank pages and
// the sample scheme.
constexpr const char* kLoadablePrefixes[] = {"about:blank", "data:", "client://tests/"};
// The only prefix whose external scheme the desktop may run.
constexpr char kExecutablePrefix[] = "spotify:";
// Schemes the engine loads itself: never handed to the desktop as external schemes.
constexpr const char* kEngineSchemes[] = {"http", "https", "file", "data", "about", "blob", "javascript", "client"};

// Network error codes −200 down to −299 are the certificate errors.
bool IsCertificateError(cef_errorcode_t code) { return code <= -200 && code > -300; }

// The text before the first colon, lowercased; no colon gives an empty scheme.
std::string SchemeOf(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos) return std::string();
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return scheme;
}

}  // namespace

void SetRouterHandlerFactory(RouterHandlerFactory factory) { HandlerFactory() = std::move(factory); }

void SetExternalOpener(ExternalOpener opener) { Opener() = std::move(opener); }

NavigationPolicy DecideNavigation(const std::string& url, uint32_t transition) {
    // Compared for equality: a transition of exactly TT_FORWARD_BACK_FLAG is refused before any
    // other rule.
    if (transition == TT_FORWARD_BACK_FLAG) return NavigationPolicy::Refuse;
    if (webfw::IsSameOrigin(url, CLIENT_ORIGIN_URL)) return NavigationPolicy::Load;
    std::string scheme = SchemeOf(url);
    for (const char* prefix : kLoadablePrefixes) {
        if (url.rfind(prefix, 0) == 0) return NavigationPolicy::Load;
    }
    CefURLParts parts;
    // Only an http or https address that parses is sent outside; any other scheme is refused here.
    if ((scheme == "http" || scheme == "https") && CefParseURL(url, parts)) return NavigationPolicy::OpenOutside;
    return NavigationPolicy::Refuse;
}

// Case-sensitive prefix test against kExecutablePrefix.
bool AllowsProtocolExecution(const std::string& url) { return url.rfind(kExecutablePrefix, 0) == 0; }

bool AllowsGeolocation(const std::string& requestingUrl) {
    return webfw::IsSameOrigin(requestingUrl, CLIENT_ORIGIN_URL);
}

std::string DownloadedText(const std::string& path) { return "File \"" + path + "\" downloaded successfully."; }

CrashRecovery DecideCrashRecovery(const std::string& startUrl, const std::string& currentUrl) {
    // With either address unknown, reloading is the choice; otherwise a page under the start
    // address, compared without case, is reloaded and anything else goes back to the start page.
    if (startUrl.empty() || currentUrl.empty()) return CrashRecovery::Reload;
    std::string start = startUrl, current = currentUrl;
    for (char& c : start) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char& c : current) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return current.rfind(start, 0) == 0 ? CrashRecovery::Reload : CrashRecovery::LoadStartPage;
}

std::string FormatConsoleLine(const std::string& message, const std::string& source, int line) {
    return "Message: " + message + "\nSource: " + source + "\nLine: " + std::to_string(line) +
           "\n-----------------------";
}

void AppendConsoleLine(const std::string& file, const std::string& line, size_t maxBytes) {
    size_t slash = file.rfind('/');
    // Only the last folder level is made (mode 0700); an existing folder or a failure is ignored,
    // and open then decides.
    if (slash != std::string::npos && slash > 0) mkdir(file.substr(0, slash).c_str(), 0700);
    struct stat info {};
    // Before a line would push the file past maxBytes, the file moves to ".1", replacing any
    // earlier one, so the log stays under maxBytes with one older generation.
    if (stat(file.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) + line.size() + 1 > maxBytes) {
        rename(file.c_str(), (file + ".1").c_str());
    }
    // O_NOFOLLOW makes the open fail when the log's last path part is a symbolic link; fchmod then
    // sets 0600 on a file that already existed with other bits.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    // A single line longer than the limit is cut so that with its newline it fills exactly
    // maxBytes.
    std::string record = line.size() + 1 > maxBytes ? line.substr(0, maxBytes - 1) : line;
    record += '\n';
    ssize_t written = write(fd, record.data(), record.size());
    (void)written;
    close(fd);
}

std::string ConsoleFileFor(cef_log_severity_t level, const std::string& consoleLog) {
    // Debug-level messages go only to the file named by the environment variable; with it unset
    // they are not logged.
    if (level != LOGSEVERITY_DEBUG) return consoleLog;
    const char* payloadLog = getenv("ZOR_CONSOLE_PAYLOAD_LOG");
    return payloadLog ? payloadLog : "";
}

ClientHandler::ClientHandler(ClientHandlerListener* listener, const std::string& startUrl)
    : m_pListener(listener), m_strStartUrl(startUrl), m_resourceManager(new CefResourceManager()) {
    // The routes are set up once per handler, before any request reaches the resource manager.
    ConfigureResourceRoutes(m_resourceManager);
}

void ClientHandler::DetachListener() {
    CEF_REQUIRE_UI_THREAD();
    // From here on listener callbacks are dropped; the browser may still send events.
    m_pListener = nullptr;
}

void ClientHandler::OpenDevToolsFor(CefRefPtr<CefBrowser> browser) {
    if (browser) browser->GetHost()->ShowDevTools();
}

void ClientHandler::CloseDevToolsFor(CefRefPtr<CefBrowser> browser) {
    if (browser) browser->GetHost()->CloseDevTools();
}

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
    // A separator is added at the end only for page or frame menus that already have items.
    if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) != 0 && model->GetCount() > 0) {
        model->AddSeparator();
    }
}

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                     const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) {
    CEF_REQUIRE_UI_THREAD();
    AppContext* context = AppContext::Instance();
    std::string folder = context ? context->GetDownloadDir() : std::string();
    std::string target = DownloadTarget(folder, suggestedName.ToString());
    ui::Toolkit* toolkit = ui::Current();
    // Without a toolkit there is no panel: the download goes straight to the computed target.
    if (!toolkit) {
        callback->Continue(target);
        return;
    }
    ui::FileChooserConfig config;
    config.save = true;
    config.folder = folder;
    config.proposedName = target.empty() ? SafeDownloadName(suggestedName.ToString())
                                         : target.substr(target.rfind('/') + 1);
    const uint32_t id = item->GetId();
    std::unique_ptr<ui::FileChooser> panel = toolkit->CreateFileChooser(config);
    ui::FileChooser* opened = panel.get();
    // The panel is kept by download id so it lives while open; a second panel for the same id
    // replaces the first.
    m_savePanels[id] = std::move(panel);
    // The lambda holds a reference to the handler, so the handler outlives the panel's answer.
    CefRefPtr<ClientHandler> self = this;
    opened->Begin([self, id, callback](bool chosen, const std::string& path) {
        // Closed without a choice: the dropped callback cancels the download.
        if (chosen) callback->Continue(path);
        if (ui::Toolkit* current = ui::Current()) {
            // The erase is posted instead of done here, since erasing now would destroy the panel
            // while its own completion is still running.
            current->PostToUi([self, id] { self->m_savePanels.erase(id); });
        }
    });
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback>) {
    if (item->IsComplete()) ShowPageAlert(browser, DownloadedText(item->GetFullPath().ToString()));
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, int mask) {
    // Returning true cancels the drag, so only drags that allow a link operation are refused.
    return (mask & DRAG_OPERATION_LINK) != 0;
}

bool ClientHandler::OnRequestGeolocationPermission(CefRefPtr<CefBrowser>, const CefString& requestingUrl, int,
                                                   CefRefPtr<CefGeolocationCallback> callback) {
    // Only pages of the application's origin get the position.
    callback->Continue(AllowsGeolocation(requestingUrl.ToString()));
    return true;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString&, int64 newSize,
                                   CefRefPtr<CefRequestCallback> callback) {
    // Quotas up to kMaxQuotaBytes are granted, larger ones refused; true means the request is
    // answered here.
    callback->Continue(newSize <= kMaxQuotaBytes);
    return true;
}

void ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                                       const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo) {
    CEF_REQUIRE_UI_THREAD();
    if (!browser) return;
    // The certificate table goes in as markup, which is why its texts are escaped in advance;
    // OnLoadError skips this error later.
    LoadErrorPage(browser->GetMainFrame(), requestUrl.ToString(), certError, CertificateInfoTable(sslInfo),
                  ExtraInfo::Markup);
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString& url, bool& allowOsExecution) {
    allowOsExecution = AllowsProtocolExecution(url.ToString());
}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) {
    if (m_pListener) m_pListener->FullscreenChanged(fullscreen);
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, const std::vector<CefDraggableRegion>& regions) {
    if (m_pListener) m_pListener->DraggableRegionsChanged(regions);
}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                             CefRefPtr<CefProcessMessage> message) {
    CEF_REQUIRE_UI_THREAD();
    return m_router && m_router->OnProcessMessageReceived(browser, sourceProcess, message);
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl,
                                  const CefString&, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
    // Only pages the application may show become popup root windows; web addresses of other
    // origins open outside, the rest is refused.
    std::string url = targetUrl.ToString();
    // The popup is judged as a link from the application.
    switch (DecideNavigation(url, TT_LINK)) {
        case NavigationPolicy::Load: {
            AppContext* context = AppContext::Instance();
            RootWindowRegistry* registry = context ? context->GetRootWindowRegistry() : nullptr;
            if (!registry) return true;
            // Returning false lets the framework create the popup with the window info, client and
            // settings the registry filled in; without a registry the popup is cancelled.
            registry->CreatePopupRootWindow(true, IsOsr(), popupFeatures, windowInfo, client, settings);
            return false;
        }
        case NavigationPolicy::OpenOutside:
            if (Opener()) Opener()(url);
            return true;
        case NavigationPolicy::Refuse:
            break;
    }
    return true;
}

bool ClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl,
                                     cef_window_open_disposition_t targetDisposition, bool userGesture) {
    // Only a background tab opened by a user gesture is handled; anything else takes the default
    // behaviour.
    if (targetDisposition != WOD_NEW_BACKGROUND_TAB || !userGesture) return false;
    // The same admission as a popup's: other origins open outside, the rest is refused.
    std::string url = targetUrl.ToString();
    switch (DecideNavigation(url, TT_LINK)) {
        case NavigationPolicy::Load:
            if (AppContext* context = AppContext::Instance()) {
                if (RootWindowRegistry* registry = context->GetRootWindowRegistry()) {
                    // An admitted address opens in a new root window of its own, with default
                    // bounds.
                    registry->CreateRootWindow(true, IsOsr(), CefRect(), url);
                }
            }
            break;
        case NavigationPolicy::OpenOutside:
            if (Opener()) Opener()(url);
            break;
        case NavigationPolicy::Refuse:
            break;
    }
    // Every handled case returns true, so the tab never opens in the ordinary way.
    return true;
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                                     const CefString& source, int line) {
    AppContext* context = AppContext::Instance();
    if (!context) return false;
    // A message with no file to go to is not written anywhere.
    std::string file = ConsoleFileFor(level, context->GetConsoleLogFile());
    if (file.empty()) return false;
    AppendConsoleLine(file, FormatConsoleLine(message.ToString(), source.ToString(), line), kConsoleLogMaxBytes);
    // Returning false leaves the framework's own console output in place.
    return false;
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool) {
    CEF_REQUIRE_UI_THREAD();
    std::string url = request ? request->GetURL().ToString() : std::string();
    // Without a request the address is empty and counts as an explicit navigation.
    uint32_t transition = request ? request->GetTransitionType() : TT_EXPLICIT;
    switch (DecideNavigation(url, transition)) {
        case NavigationPolicy::Load:
            // Returning false lets the navigation go on; the router learns of it first.
            if (m_router) m_router->OnBeforeBrowse(browser, frame);
            return false;
        case NavigationPolicy::OpenOutside:
            if (Opener()) Opener()(url);
            return true;
        case NavigationPolicy::Refuse:
            break;
    }
    // A scheme the engine cannot load may belong to an application of the desktop.
    std::string scheme = SchemeOf(url);
    // Refused addresses with no scheme, or with a scheme the engine loads, stop here; for example
    // an address starting with kExecutablePrefix has a scheme outside kEngineSchemes and passes
    // OnProtocolExecution, so it goes to the opener.
    bool engineScheme = scheme.empty();
    for (const char* known : kEngineSchemes) engineScheme = engineScheme || scheme == known;
    if (!engineScheme && transition != TT_FORWARD_BACK_FLAG) {
        bool allow = false;
        OnProtocolExecution(browser, url, allow);
        if (allow && Opener()) Opener()(url);
    }
    return true;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t) {
    CEF_REQUIRE_UI_THREAD();
    // The router is told before the reload, so its pending queries for the dead page end first.
    if (m_router) m_router->OnRenderProcessTerminated(browser);
    if (!browser) return;
    // A window whose page is gone answers nothing: its page, or its start page, loads again.
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    std::string current = frame ? frame->GetURL().ToString() : std::string();
    if (DecideCrashRecovery(m_strStartUrl, current) == CrashRecovery::LoadStartPage && frame) {
        frame->LoadURL(m_strStartUrl);
    } else {
        browser->Reload();
    }
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    // One router per handler, shared by all its browsers; the factory fills m_routerHandlers,
    // which are appended in their order.
    if (!m_router) {
        m_router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
        if (HandlerFactory()) HandlerFactory()(m_routerHandlers);
        for (const auto& handler : m_routerHandlers) m_router->AddHandler(handler.get(), false);
    }
    // Counted here and in OnBeforeClose; the last close depends on the two matching.
    ++m_nBrowserCount;
    if (m_pListener) m_pListener->BrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    if (m_pListener) m_pListener->BrowserClosing(browser);
    // Returning false lets the standard close go on once the listener knows.
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    --m_nBrowserCount;
    if (m_router) {
        m_router->OnBeforeClose(browser);
        // The last browser is gone: handlers are removed before the list that owns them is
        // cleared.
        if (m_nBrowserCount == 0) {
            // The last browser is gone: the handlers (the page-query handler among them) go too.
            for (const auto& handler : m_routerHandlers) m_router->RemoveHandler(handler.get());
            m_routerHandlers.clear();
            m_router = nullptr;
        }
    }
    // Save panels still open go with the last browser; their downloads are cancelled.
    if (m_nBrowserCount == 0) m_savePanels.clear();
    if (m_pListener) m_pListener->BrowserClosed(browser);
}

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) {
    // Only the main frame's address is reported; subframe changes are ignored.
    if (m_pListener && frame && frame->IsMain()) m_pListener->AddressChanged(url.ToString());
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
    if (m_pListener) m_pListener->TitleChanged(title.ToString());
}

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack, bool canGoForward) {
    if (m_pListener) m_pListener->LoadingStateChanged(isLoading, canGoBack, canGoForward);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                                const CefString& errorText, const CefString& failedUrl) {
    CEF_REQUIRE_UI_THREAD();
    // A refused certificate has shown its own page already.
    if (!frame || errorCode == ERR_ABORTED || IsCertificateError(errorCode)) return;
    // An unknown-scheme error from a frame whose address starts with the executable prefix shows
    // no page.
    if (errorCode == ERR_UNKNOWN_URL_SCHEME && frame->GetURL().ToString().rfind("spotify:", 0) == 0) return;
    LoadErrorPage(frame, failedUrl.ToString(), errorCode, errorText.ToString());
}

cef_return_value_t ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefRequestCallback> callback) {
    // Resource loading and handlers go through the resource manager set up in the constructor.
    return m_resourceManager->OnBeforeResourceLoad(browser, frame, request, callback);
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request) {
    return m_resourceManager->GetResourceHandler(browser, frame, request);
}
