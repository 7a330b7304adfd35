/*
 * Fake UI-side engine for tests: the layer creates its views here, and every message it sends to a
 * renderer is either recorded or handed to rendererSink. Each FakeView keeps a raw pointer to its
 * backend and is indexed by browser id in m_views until its destructor removes it. The test-facing
 * helpers find that view and call the layer's ViewEvents on it directly, as the engine would. UI
 * tasks run only when PumpUi is called.
 */
#include "platform/webfw/fake/fake_backend.h"

#include <chrono>
#include <thread>

#include "platform/webfw/impl/main_queue.h"
#include "platform/webfw/impl/router_protocol.h"

namespace webfw {
namespace {

// The context id the injected queries claim; the renderer side never hands out this many.
constexpr int kInjectedContextId = 1000000;

// Reply channel for injected queries; every reply it gets is recorded as a reply to its browser.
class RecordingReply : public ReplyChannel {
public:
    RecordingReply(FakeBackend& backend, int browserId) : m_backend(backend), m_nBrowserId(browserId) {}
    void Send(CefRefPtr<CefProcessMessage> reply) override {
        m_backend.RecordSent(FakeBackend::Sent{m_nBrowserId, reply, true});
    }

private:
    FakeBackend& m_backend;
    int m_nBrowserId;
};

// Holds a shared_ptr to the result, so a handler that finishes after LoadResource has given up
// still writes into live memory.
class CapturingSink : public ResourceSink {
public:
    explicit CapturingSink(std::shared_ptr<FakeBackend::LoadResult> result) : m_result(std::move(result)) {}
    void Finish(ResourceResponse response) override {
        m_result->response = std::move(response);
        m_result->finished = true;
    }
    void Fail(cef_errorcode_t error) override {
        m_result->error = error;
        m_result->finished = true;
    }

private:
    std::shared_ptr<FakeBackend::LoadResult> m_result;
};

// How long LoadResource waits for handlers that answer from other threads.
constexpr auto kLoadPatience = std::chrono::seconds(5);

}  // namespace

FakeBackend::FakeBackend() { RegisterBackend(this); }

// CefShutdown runs while this object is still registered, so the layer can still reach this
// backend while it shuts down; unregistering comes after.
FakeBackend::~FakeBackend() {
    CefShutdown();
    UnregisterBackend(this);
}

int FakeBackend::PumpUi() {
    int total = 0;
    // Repeats until a pass runs nothing, so tasks that queue further tasks also run; the return
    // value is the sum of all passes.
    for (int ran; (ran = MainQueue::Get().RunPending()) > 0;) total += ran;
    return total;
}

bool FakeBackend::Initialize(const CefSettings& settings, const std::vector<SchemeRegistration>& schemes,
                             CefRefPtr<CefBrowserProcessHandler>) {
    m_settings = settings;
    m_schemes = schemes;
    return true;
}

void FakeBackend::Shutdown() { m_views.clear(); }

// Returns once the queue is empty as well as on quit, so a test calling this never blocks.
void FakeBackend::RunMessageLoop() {
    m_bQuit = false;
    while (!m_bQuit && PumpUi() > 0) {
    }
}

std::unique_ptr<BrowserView> FakeBackend::CreateView(ViewEvents& events, const CefWindowInfo&,
                                                     const CefBrowserSettings&) {
    // One failure per FailNextView call; the flag is cleared here.
    if (m_bFailNextView) {
        m_bFailNextView = false;
        return nullptr;
    }
    // Browser ids count up from 1. The caller owns the view; the map keeps only a raw pointer,
    // which ~FakeView removes through ViewGone.
    auto view = std::make_unique<FakeView>(*this, events, m_nNextBrowserId++);
    m_views[view->Id()] = view.get();
    return view;
}

CefRefPtr<CefBrowser> FakeBackend::CreateBrowser(CefRefPtr<CefClient> client, const std::string& url) {
    // Goes through the layer's public creation call, so the layer's own path reaches CreateView on
    // this backend.
    return CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client, url, CefBrowserSettings(), nullptr);
}

FakeView* FakeBackend::View(CefRefPtr<CefBrowser> browser) {
    // A null browser or an unknown or destroyed id gives nullptr.
    auto it = browser ? m_views.find(browser->GetIdentifier()) : m_views.end();
    return it == m_views.end() ? nullptr : it->second;
}

void FakeBackend::RecordSent(Sent sent) {
    if (rendererSink) {
        rendererSink(std::move(sent));
    } else {
        m_sent.push_back(std::move(sent));
    }
}

void FakeBackend::SendFromRenderer(CefRefPtr<CefBrowser> browser, const FrameInfo& frame,
                                   CefRefPtr<CefProcessMessage> message, std::unique_ptr<ReplyChannel> reply) {
    if (FakeView* view = View(browser)) view->Events().OnMessageFromRenderer(frame, message, std::move(reply));
}

int FakeBackend::InjectQuery(CefRefPtr<CefBrowser> browser, const std::string& frameUrl,
                             const std::string& request, bool persistent, bool mainFrame) {
    const int requestId = m_nNextRequestId++;
    CefMessageRouterConfig config;
    auto message = router::Encode(config, router::Query{kInjectedContextId, requestId, request, persistent});
    // Frame id 1 is the main frame and 2 a subframe.
    FrameInfo frame{mainFrame ? 1 : 2, frameUrl, mainFrame};
    std::unique_ptr<ReplyChannel> reply;
    // Persistent queries, and queries without a browser, get no reply channel; their answers go
    // out as plain sends.
    if (!persistent && browser) reply = std::make_unique<RecordingReply>(*this, browser->GetIdentifier());
    SendFromRenderer(browser, frame, message, std::move(reply));
    return requestId;
}

void FakeBackend::CancelQuery(CefRefPtr<CefBrowser> browser, int requestId) {
    CefMessageRouterConfig config;
    SendFromRenderer(browser, FrameInfo{1, std::string(), true},
                     router::Encode(config, router::Cancel{kInjectedContextId, requestId}));
}

FakeBackend::QueryAnswers FakeBackend::AnswersFor(int requestId) const {
    CefMessageRouterConfig config;
    QueryAnswers answers;
    // Every recorded message is tried as a router answer; anything else, or an answer to another
    // request, is skipped. Only m_sent is read, so while rendererSink is set nothing is found.
    for (const Sent& sent : m_sent) {
        router::Answer answer;
        if (!router::Decode(config, *sent.message, answer) || answer.contextId != kInjectedContextId ||
            answer.requestId != requestId) {
            continue;
        }
        // Each match counts, but the fields keep only the last one: a persistent query answered
        // twice gives count 2 and the second answer's data.
        ++answers.count;
        answers.success = answer.success;
        answers.response = answer.response.ToString();
        answers.errorCode = answer.errorCode;
        answers.errorMessage = answer.errorMessage.ToString();
        answers.lastWasReply = sent.isReply;
    }
    return answers;
}

FakeBackend::LoadResult FakeBackend::LoadResource(CefRefPtr<CefBrowser> browser, const std::string& url,
                                                  const std::string& method) {
    auto result = std::make_shared<LoadResult>();
    FakeView* view = View(browser);
    // Without a view the result stays unfinished with ERR_NONE.
    if (!view) return *result;
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetMethod(method);
    view->Events().OnResourceRequest(request, std::make_unique<CapturingSink>(result));
    auto end = std::chrono::steady_clock::now() + kLoadPatience;
    // Pumps while UI tasks keep running. Once nothing is left to run, it yields until the sink
    // finishes or five seconds pass; a finished result stops the loop at the first empty pump.
    while (PumpUi() > 0 || (!result->finished && std::chrono::steady_clock::now() < end)) {
        if (!result->finished) std::this_thread::yield();
    }
    return *result;
}

bool FakeBackend::Navigate(CefRefPtr<CefBrowser> browser, const std::string& url,
                           cef_transition_type_t transition) {
    FakeView* view = View(browser);
    // A true result from OnBeforeBrowse cancels the navigation: nothing is recorded and no load
    // events fire.
    if (!view || view->Events().OnBeforeBrowse(url, transition, false)) return false;
    view->loads.push_back(url);
    // Events fire in a fixed order: start, address change, then end with status 200.
    view->Events().OnLoadStart();
    view->Events().OnAddressChange(url);
    view->Events().OnLoadEnd(200);
    return true;
}

void FakeBackend::TerminateRenderer(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
    if (FakeView* view = View(browser)) view->Events().OnRenderProcessTerminated(status);
}

// Removes the map entry so View never returns a pointer to a destroyed view.
FakeView::~FakeView() { m_backend.ViewGone(m_nId); }

void FakeView::SendToRenderer(CefRefPtr<CefProcessMessage> message) {
    // Records a Copy of the message, not the caller's object.
    m_backend.RecordSent(FakeBackend::Sent{m_nId, message->Copy(), false});
}

void FakeView::TryClose() {
    // refuseClose stands for a beforeunload that keeps the page open, so the close request is
    // never raised.
    if (!refuseClose) m_events.OnCloseRequested();
}

void FakeView::Destroy() {
    // Later calls do nothing, so OnViewDestroyed fires once per view.
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    m_events.OnViewDestroyed();
}

}  // namespace webfw
