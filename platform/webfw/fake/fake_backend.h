#pragma once
// The fake engine for unit tests, UI-process side. Constructing it registers it as the layer's
// backend; the test then calls CefInitialize on its own thread (the UI thread) and drives
// everything by hand: pump the UI task queue, create and close browsers, inject messages and
// router queries as if a page sent them, load resources through the layer, and read what the
// layer sent to the renderers.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/webfw/backend.h"
#include "platform/webfw/cef_message_router.h"

namespace webfw {

class FakeView;

class FakeBackend : public Backend {
public:
    FakeBackend();
    ~FakeBackend() override;
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // Runs queued UI tasks until none is left; returns how many ran.
    int PumpUi();

    // What the layer handed to the engine.
    const CefSettings& Settings() const { return m_settings; }
    const std::vector<SchemeRegistration>& Schemes() const { return m_schemes; }
    const std::vector<std::string>& CookieSchemes() const { return m_cookieSchemes; }
    int WakeCount() const { return m_nWakes.load(); }

    // Browsers. The window information may name no container.
    CefRefPtr<CefBrowser> CreateBrowser(CefRefPtr<CefClient> client, const std::string& url);
    FakeView* View(CefRefPtr<CefBrowser> browser);
    // Makes CreateView fail (a parent that is no container).
    void FailNextView() { m_bFailNextView = true; }

    // A message from a frame of the browser's renderer.
    void SendFromRenderer(CefRefPtr<CefBrowser> browser, const FrameInfo& frame,
                          CefRefPtr<CefProcessMessage> message, std::unique_ptr<ReplyChannel> reply = nullptr);

    // Messages the layer sent to renderers: plain sends and replies, in order.
    struct Sent {
        int browserId = 0;
        CefRefPtr<CefProcessMessage> message;
        bool isReply = false;
    };
    const std::vector<Sent>& SentToRenderer() const { return m_sent; }
    void ClearSent() { m_sent.clear(); }
    // When set, messages to renderers go here instead of SentToRenderer.
    std::function<void(Sent)> rendererSink;

    // A page query from a frame with the given address; returns its request id. Non-persistent
    // queries ask for a reply, as the renderer side does.
    int InjectQuery(CefRefPtr<CefBrowser> browser, const std::string& frameUrl, const std::string& request,
                    bool persistent = false, bool mainFrame = true);
    void CancelQuery(CefRefPtr<CefBrowser> browser, int requestId);
    struct QueryAnswers {
        int count = 0;           // answers received
        bool success = false;    // of the last answer
        std::string response;
        int errorCode = 0;
        std::string errorMessage;
        bool lastWasReply = false;
    };
    QueryAnswers AnswersFor(int requestId) const;

    // A request of a custom scheme served through the layer: UI tasks are pumped until it ends
    // (handlers may finish from other threads; the wait gives up after a few seconds).
    struct LoadResult {
        bool finished = false;
        cef_errorcode_t error = ERR_NONE;
        ResourceResponse response;
    };
    LoadResult LoadResource(CefRefPtr<CefBrowser> browser, const std::string& url,
                            const std::string& method = "GET");

    // A navigation of the page; false when the client cancelled it.
    bool Navigate(CefRefPtr<CefBrowser> browser, const std::string& url, cef_transition_type_t transition);
    void TerminateRenderer(CefRefPtr<CefBrowser> browser, cef_termination_status_t status);

    // Backend
    bool Initialize(const CefSettings& settings, const std::vector<SchemeRegistration>& schemes,
                    CefRefPtr<CefBrowserProcessHandler> handler) override;
    void Shutdown() override;
    void RunMessageLoop() override;
    void QuitMessageLoop() override { m_bQuit = true; }
    void DoMessageLoopWork() override { PumpUi(); }
    void WakeMainThread() override { ++m_nWakes; }
    std::unique_ptr<BrowserView> CreateView(ViewEvents& events, const CefWindowInfo& windowInfo,
                                            const CefBrowserSettings& settings) override;
    void SetCookieSchemes(const std::vector<std::string>& schemes) override { m_cookieSchemes = schemes; }

    // Called by the views.
    void RecordSent(Sent sent);
    void ViewGone(int browserId) { m_views.erase(browserId); }

private:
    CefSettings m_settings;
    std::vector<SchemeRegistration> m_schemes;
    std::vector<std::string> m_cookieSchemes;
    std::atomic<int> m_nWakes{0};
    bool m_bQuit = false;
    bool m_bFailNextView = false;
    int m_nNextBrowserId = 1;
    int m_nNextRequestId = 1;
    std::map<int, FakeView*> m_views;
    std::vector<Sent> m_sent;
};

// A fake browser view: records what the layer asked of it.
class FakeView : public BrowserView {
public:
    FakeView(FakeBackend& backend, ViewEvents& events, int id) : m_backend(backend), m_events(events), m_nId(id) {}
    ~FakeView() override;

    ViewEvents& Events() { return m_events; }
    std::vector<std::string> loads;
    std::vector<std::string> scripts;
    bool refuseClose = false;  // the page's beforeunload keeps it open
    bool focused = false;
    bool visible = true;

    int Id() override { return m_nId; }
    void LoadURL(const std::string& url) override { loads.push_back(url); }
    void ExecuteJavaScript(const std::string& code, const std::string&, int) override { scripts.push_back(code); }
    void SendToRenderer(CefRefPtr<CefProcessMessage> message) override;
    void TryClose() override;
    void Destroy() override;
    CefWindowHandle GetWindowHandle() override { return nullptr; }
    void SetFocus(bool focus) override { focused = focus; }
    void SetVisible(bool show) override { visible = show; }
    void GoBack() override {}
    void GoForward() override {}
    void Reload() override {}
    void StopLoad() override {}
    bool CanGoBack() override { return false; }
    bool CanGoForward() override { return false; }
    bool IsLoading() override { return false; }
    std::string GetURL() override { return loads.empty() ? std::string() : loads.back(); }
    double GetZoomFactor() override { return m_zoom; }
    void SetZoomFactor(double factor) override { m_zoom = factor; }
    void ShowInspector() override { inspectorOpen = true; }
    void CloseInspector() override { inspectorOpen = false; }
    bool inspectorOpen = false;

private:
    FakeBackend& m_backend;
    ViewEvents& m_events;
    int m_nId;
    bool m_bDestroyed = false;
    double m_zoom = 1.0;
};

}  // namespace webfw
