#pragma once
// The layer's browser object in the UI process: CefBrowser and CefBrowserHost over an engine
// view, and the receiver of that view's events, which it turns into the client's handler calls.
// Lives on the UI thread; the CefBrowser getters and SendProcessMessage may be called from any
// thread.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/webfw/backend.h"
#include "platform/webfw/cef_client.h"
#include "platform/webfw/impl/frame_impl.h"

namespace webfw {

class BrowserHostImpl : public CefBrowser, public CefBrowserHost, public ViewEvents, public OffscreenEvents {
public:
    // UI thread: makes the view in the backend and starts loading. None on failure.
    static CefRefPtr<BrowserHostImpl> Create(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                             const std::string& url, const CefBrowserSettings& settings);
    // Open browsers (UI thread).
    static std::vector<CefRefPtr<BrowserHostImpl>> All();
    // Destroys every open browser's view at once (shut-down).
    static void CloseAllNow();

    // Reports the browser to the client (OnAfterCreated).
    void NotifyCreated();
    // A popup's browser, its view made by the engine's maker; none when no view was made.
    static CefRefPtr<BrowserHostImpl> CreatePopup(CefRefPtr<CefClient> client, PopupViewMaker& maker,
                                                  const CefWindowInfo& windowInfo, const CefBrowserSettings& settings);

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    int GetIdentifier() override { return m_nId; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool IsPopup() override { return m_bPopup; }
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
    bool CanGoBack() override;
    bool CanGoForward() override;
    void GoBack() override;
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void StopLoad() override;
    bool SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) override;

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    CefRefPtr<CefClient> GetClient() override { return m_client; }
    void CloseBrowser(bool forceClose) override;
    CefWindowHandle GetWindowHandle() override;
    void SetFocus(bool focus) override;
    void SetWindowVisibility(bool visible) override;
    void WasResized() override;
    // Off-screen browsers (browser_host_offscreen.cc).
    bool IsWindowRenderingDisabled() override;
    int GetWindowlessFrameRate() override { return m_nFrameRate; }
    void SetWindowlessFrameRate(int frameRate) override;
    void Invalidate(cef_paint_element_type_t type) override;
    void NotifyScreenInfoChanged() override;
    void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                             int clickCount) override;
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
    void SendKeyEvent(const CefKeyEvent& event) override;
    void SendFocusEvent(bool setFocus) override;
    double GetZoomLevel() override;
    void SetZoomLevel(double zoomLevel) override;
    void ShowDevTools() override;
    void CloseDevTools() override;
    void Print() override;
    void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                    CefRefPtr<CefPdfPrintCallback> callback) override;

    // Main frame operations (UI thread, or posted there).
    void LoadMainFrame(const std::string& url);
    void ExecuteInMainFrame(const std::string& code, const std::string& scriptUrl, int line);
    // What the main frame's content operations ask of the view (browser_page_content.cc).
    void VisitMainFrameText(bool source, CefRefPtr<CefStringVisitor> visitor);
    void LoadStringInMainFrame(const std::string& html, const std::string& url);
    void LoadRequestInMainFrame(PageRequest request);

    // ViewEvents
    void OnLoadingStateChange(bool isLoading, bool canGoBack, bool canGoForward) override;
    void OnLoadStart() override;
    void OnLoadEnd(int httpStatusCode) override;
    void OnLoadError(cef_errorcode_t code, const std::string& text, const std::string& url) override;
    void OnAddressChange(const std::string& url) override;
    void OnTitleChange(const std::string& title) override;
    bool OnBeforeBrowse(const std::string& url, cef_transition_type_t transition, bool isRedirect) override;
    bool OnOpenFromClick(const std::string& url, cef_window_open_disposition_t disposition,
                         bool userGesture) override;
    void OnMessageFromRenderer(const FrameInfo& source, CefRefPtr<CefProcessMessage> message,
                               std::unique_ptr<ReplyChannel> reply) override;
    void OnResourceRequest(CefRefPtr<CefRequest> request, std::unique_ptr<ResourceSink> sink) override;
    void OnRenderProcessTerminated(cef_termination_status_t status) override;
    void OnCloseRequested() override;
    void OnViewDestroyed() override;
    // The page's requests to its window (browser_page_events.cc).
    void OnFullscreenChange(bool fullscreen) override;
    bool OnScriptDialog(const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) override;
    bool OnContextMenu(ContextMenuInfo& info) override;
    void OnConsoleMessage(cef_log_severity_t level, const std::string& message, const std::string& source,
                          int line) override;
    void OnCertificateError(cef_errorcode_t code, const std::string& url, const CertificateDetails& details) override;
    bool OnCreatePopup(const std::string& url, const std::string& frameName, const CefPopupFeatures& features,
                       PopupViewMaker& maker) override;
    // Downloads, location requests and drags (browser_downloads.cc).
    void OnDownloadStarted(const DownloadInfo& info, std::shared_ptr<DownloadControl> control) override;
    void OnDownloadUpdated(const DownloadInfo& info, std::shared_ptr<DownloadControl> control) override;
    void OnGeolocationRequest(const std::string& url, std::unique_ptr<PermissionReply> reply) override;
    bool OnDragEnter(const DragInfo& info) override;
    OffscreenEvents* Offscreen() override;

    // OffscreenEvents
    bool ViewRect(CefRect& rect) override;
    void Paint(const std::vector<CefRect>& dirtyRects, const void* buffer, int width, int height) override;
    int FrameRate() override { return m_nFrameRate; }
    void PopupShow(bool show) override;
    void PopupSize(const CefRect& rect) override;
    void PaintPopup(const std::vector<CefRect>& dirtyRects, const void* buffer, int width, int height) override;
    void CursorChange(const char* name, cef_cursor_type_t type) override;

private:
    explicit BrowserHostImpl(CefRefPtr<CefClient> client);
    ~BrowserHostImpl() override;

    // Runs the action on the UI thread: now when called there, else posted (holding a reference).
    void OnUi(std::function<void()> action);
    void SendNow(CefRefPtr<CefProcessMessage> message);
    CefRefPtr<FrameImpl> FrameFor(const FrameInfo& source);
    // Lets go of every frame but the main one.
    void DetachSubFrames();
    CefRefPtr<CefLifeSpanHandler> LifeSpan();
    CefRefPtr<CefRenderHandler> RenderHandler();
    OffscreenInput* OffscreenView();

    CefRefPtr<CefClient> m_client;
    std::unique_ptr<BrowserView> m_view;  // UI thread
    int m_nId = 0;
    bool m_bClosing = false;              // UI thread
    bool m_bCreatedReported = false;      // UI thread
    bool m_bPopup = false;                // set once at creation
    int m_nFrameRate = 30;                // off-screen only; UI thread
    CefRefPtr<FrameImpl> m_mainFrame;     // set once at creation
    std::mutex m_mtxFrames;
    std::map<int64, CefRefPtr<FrameImpl>> m_subFrames;
    IMPLEMENT_REFCOUNTING(BrowserHostImpl);
};

}  // namespace webfw
