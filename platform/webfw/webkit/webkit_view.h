#pragma once
// One browser's WebKitWebView: it reports the view's signals to the layer and carries out the
// layer's requests. UI thread only.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/webfw/backend.h"
#include "platform/webfw/webkit/webkit_offscreen.h"

namespace webfw {

class AnswerBatch;

class WebKitView : public BrowserView {
public:
    // Takes a reference to the view; the view is in its parent already.
    WebKitView(ViewEvents& events, WebKitWebView* view);
    ~WebKitView() override;

    // The view object behind a WebKitWebView, or none.
    static WebKitView* From(WebKitWebView* view);
    ViewEvents& Events() { return m_events; }

    int Id() override;
    void LoadURL(const std::string& url) override;
    void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int line) override;
    void SendToRenderer(CefRefPtr<CefProcessMessage> message) override;
    void TryClose() override;
    void Destroy() override;
    CefWindowHandle GetWindowHandle() override;
    void SetFocus(bool focus) override;
    void SetVisible(bool visible) override;
    void GoBack() override;
    void GoForward() override;
    void Reload() override;
    void StopLoad() override;
    bool CanGoBack() override;
    bool CanGoForward() override;
    bool IsLoading() override;
    std::string GetURL() override;
    double GetZoomFactor() override;
    void SetZoomFactor(double factor) override;
    void ShowInspector() override;
    void CloseInspector() override;
    OffscreenInput* Offscreen() override { return m_offscreen.get(); }
    // Page content and printing (webkit_page_content.cc).
    void GetSource(std::function<void(const std::string&)> done) override;
    void GetText(std::function<void(const std::string&)> done) override;
    void LoadString(const std::string& html, const std::string& url) override;
    void LoadRequest(const PageRequest& request) override;
    void Print() override;
    void PrintToPdf(const std::string& path, std::function<void(bool)> done) override;
    // The method, headers and body of the request LoadRequest started for this address, taken
    // once by the request of the layer's scheme that loads it.
    bool TakePendingRequest(const std::string& url, PageRequest& request);

private:
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error,
                                 gpointer self);
    static gboolean OnTlsError(WebKitWebView* view, char* uri, GTlsCertificate* certificate,
                               GTlsCertificateFlags errors, gpointer self);
    static void OnUriChanged(WebKitWebView* view, GParamSpec* spec, gpointer self);
    static void OnTitleChanged(WebKitWebView* view, GParamSpec* spec, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    static void OnClose(WebKitWebView* view, gpointer self);
    static void OnDestroy(GtkWidget* widget, gpointer self);

    void ReportLoadingState(bool isLoading);

    ViewEvents& m_events;
    WebKitWebView* m_pView;
    // The answers to a batch of renderer messages, gathered while the batch is handed on.
    std::shared_ptr<AnswerBatch> m_answers;
    bool m_bDestroyed = false;
    // Views made for windowless rendering: their off-screen window and its frames.
    std::unique_ptr<OffscreenSurface> m_offscreen;
    std::unique_ptr<PageRequest> m_pendingRequest;
};

}  // namespace webfw
