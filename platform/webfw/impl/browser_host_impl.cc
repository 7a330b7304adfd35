/*
 * BrowserHostImpl ties one backend BrowserView to a client's handlers. Create or CreatePopup
 * builds the view and stores the browser, under the view's id, in a UI-thread registry that keeps
 * it alive. NotifyCreated then reports OnAfterCreated once. Public calls may come from any thread:
 * OnUi moves them to the UI thread, and each one checks m_view, which becomes null once the view
 * is destroyed. View events arrive as On* methods and are forwarded to the client's handlers. The
 * main frame is one fixed object, while subframes are made on demand by FrameFor and detached on a
 * new load, on renderer exit and on close. Closing runs through CloseBrowser, OnCloseRequested and
 * OnViewDestroyed, which reports OnBeforeClose and removes the browser from the registry.
 */
#include "platform/webfw/impl/browser_host_impl.h"

#include <cmath>

#include "platform/webfw/impl/message_transport.h"
#include "platform/webfw/impl/resource_dispatch.h"
#include "platform/webfw/impl/ui_state.h"

namespace webfw {
namespace {

// Open browsers by identifier; UI thread only.
std::map<int, CefRefPtr<BrowserHostImpl>>& Browsers() {
    // Holds a strong reference to each browser until OnViewDestroyed erases it.
    static std::map<int, CefRefPtr<BrowserHostImpl>> browsers;
    return browsers;
}

// One zoom level step is a factor of 1.2, level 0 is 100 %.
constexpr double kZoomStep = 1.2;

}  // namespace

BrowserHostImpl::BrowserHostImpl(CefRefPtr<CefClient> client) : m_client(client) {
    // The main frame starts with id 0 and an empty URL; FrameFor and OnAddressChange update it
    // later.
    m_mainFrame = new FrameImpl(this, 0, std::string(), true);
}

BrowserHostImpl::~BrowserHostImpl() = default;

CefRefPtr<BrowserHostImpl> BrowserHostImpl::Create(const CefWindowInfo& windowInfo,
                                                   CefRefPtr<CefClient> client, const std::string& url,
                                                   const CefBrowserSettings& settings) {
    CEF_REQUIRE_UI_THREAD();
    Backend* backend = UiState::CurrentBackend();
    // Returns null before initialization or when the backend cannot make a view; in either case
    // nothing is registered.
    if (!backend) return nullptr;
    CefRefPtr<BrowserHostImpl> browser = new BrowserHostImpl(client);
    // Only a positive rate replaces the default; 0 or a negative value keeps it.
    if (settings.windowless_frame_rate > 0) browser->m_nFrameRate = settings.windowless_frame_rate;
    browser->m_view = backend->CreateView(*browser, windowInfo, settings);
    if (!browser->m_view) {
        // The unused main frame is detached before the browser is dropped.
        browser->m_mainFrame->Detach();
        return nullptr;
    }
    // The registry key is the view's id, which is also what IsSame compares.
    browser->m_nId = browser->m_view->Id();
    Browsers()[browser->m_nId] = browser;
    if (!url.empty()) browser->m_view->LoadURL(url);
    return browser;
}

// Like Create, but the view comes from maker, no URL is loaded and creation is not reported here.
CefRefPtr<BrowserHostImpl> BrowserHostImpl::CreatePopup(CefRefPtr<CefClient> client, PopupViewMaker& maker,
                                                        const CefWindowInfo& windowInfo,
                                                        const CefBrowserSettings& settings) {
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<BrowserHostImpl> popup = new BrowserHostImpl(client);
    popup->m_bPopup = true;
    if (settings.windowless_frame_rate > 0) popup->m_nFrameRate = settings.windowless_frame_rate;
    popup->m_view = maker.MakeView(*popup, windowInfo, settings);
    if (!popup->m_view) {
        popup->m_mainFrame->Detach();
        return nullptr;
    }
    popup->m_nId = popup->m_view->Id();
    Browsers()[popup->m_nId] = popup;
    return popup;
}

std::vector<CefRefPtr<BrowserHostImpl>> BrowserHostImpl::All() {
    // A copy, so callers can destroy views while looping even if that removes entries from the
    // registry.
    std::vector<CefRefPtr<BrowserHostImpl>> all;
    for (const auto& entry : Browsers()) all.push_back(entry.second);
    return all;
}

void BrowserHostImpl::CloseAllNow() {
    for (const auto& browser : All()) {
        // Destroys each view directly, without DoClose or TryClose.
        if (browser->m_view) browser->m_view->Destroy();
    }
}

void BrowserHostImpl::NotifyCreated() {
    CEF_REQUIRE_UI_THREAD();
    // OnAfterCreated fires at most once, although both the posted creation task and
    // OnViewDestroyed may call this.
    if (m_bCreatedReported) return;
    m_bCreatedReported = true;
    if (auto lifeSpan = LifeSpan()) lifeSpan->OnAfterCreated(this);
}

void BrowserHostImpl::OnUi(std::function<void()> action) {
    if (CefCurrentlyOn(TID_UI)) {
        action();
        return;
    }
    // The posted task holds a reference, so the browser outlives the task even though the action
    // uses the raw this.
    CefRefPtr<BrowserHostImpl> self(this);
    CefPostTask(TID_UI, [self, action] { action(); });
}

CefRefPtr<CefLifeSpanHandler> BrowserHostImpl::LifeSpan() {
    return m_client ? m_client->GetLifeSpanHandler() : nullptr;
}

bool BrowserHostImpl::IsSame(CefRefPtr<CefBrowser> that) {
    // Both the identifier and the host object must match.
    return that && that->GetIdentifier() == m_nId && that->GetHost().get() == this;
}

CefRefPtr<CefFrame> BrowserHostImpl::GetMainFrame() { return m_mainFrame; }

CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(int64 identifier) {
    // The main frame is checked without the lock; subframes are guarded by m_mtxFrames because
    // this may run off the UI thread.
    if (m_mainFrame->GetIdentifier() == identifier) return m_mainFrame;
    std::lock_guard<std::mutex> lock(m_mtxFrames);
    auto it = m_subFrames.find(identifier);
    return it == m_subFrames.end() ? nullptr : CefRefPtr<CefFrame>(it->second);
}

void BrowserHostImpl::GetFrameIdentifiers(std::vector<int64>& identifiers) {
    // The main frame's id comes first, then the subframe ids in ascending order.
    identifiers.assign(1, m_mainFrame->GetIdentifier());
    std::lock_guard<std::mutex> lock(m_mtxFrames);
    for (const auto& entry : m_subFrames) identifiers.push_back(entry.first);
}

bool BrowserHostImpl::CanGoBack() {
    CEF_REQUIRE_UI_THREAD();
    // Reads the view's state synchronously; once the view is gone the answer is false.
    return m_view && m_view->CanGoBack();
}

bool BrowserHostImpl::CanGoForward() {
    CEF_REQUIRE_UI_THREAD();
    return m_view && m_view->CanGoForward();
}

bool BrowserHostImpl::IsLoading() {
    CEF_REQUIRE_UI_THREAD();
    return m_view && m_view->IsLoading();
}

void BrowserHostImpl::GoBack() {
    OnUi([this] { if (m_view) m_view->GoBack(); });
}

void BrowserHostImpl::GoForward() {
    OnUi([this] { if (m_view) m_view->GoForward(); });
}

void BrowserHostImpl::Reload() {
    OnUi([this] { if (m_view) m_view->Reload(); });
}

void BrowserHostImpl::StopLoad() {
    OnUi([this] { if (m_view) m_view->StopLoad(); });
}

bool BrowserHostImpl::SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) {
    // Only the renderer can be targeted; any other target, or a null message, gives false.
    if (targetProcess != PID_RENDERER || !message) return false;
    // On the UI thread the view encodes the message at once; a task keeps a copy.
    if (CefCurrentlyOn(TID_UI)) {
        if (!m_view) return false;
        SendNow(message);
        return true;
    }
    // Off the UI thread, true means only that the task was posted; if the view is gone when it
    // runs, SendNow drops the message.
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    CefRefPtr<BrowserHostImpl> self(this);
    return CefPostTask(TID_UI, [self, copy] { self->SendNow(copy); });
}

void BrowserHostImpl::SendNow(CefRefPtr<CefProcessMessage> message) {
    if (m_view) m_view->SendToRenderer(message);
}

void BrowserHostImpl::CloseBrowser(bool forceClose) {
    OnUi([this, forceClose] {
        // Ignored once closing has started or the view is gone. A forced close goes straight to
        // OnCloseRequested; otherwise the view's TryClose decides.
        if (m_bClosing || !m_view) return;
        if (forceClose) {
            OnCloseRequested();
        } else {
            m_view->TryClose();
        }
    });
}

CefWindowHandle BrowserHostImpl::GetWindowHandle() {
    CEF_REQUIRE_UI_THREAD();
    return m_view ? m_view->GetWindowHandle() : nullptr;
}

void BrowserHostImpl::SetFocus(bool focus) {
    OnUi([this, focus] { if (m_view) m_view->SetFocus(focus); });
}

void BrowserHostImpl::SetWindowVisibility(bool visible) {
    OnUi([this, visible] { if (m_view) m_view->SetVisible(visible); });
}

double BrowserHostImpl::GetZoomLevel() {
    CEF_REQUIRE_UI_THREAD();
    if (!m_view) return 0.0;
    // The level is the logarithm of the factor to base 1.2: factor 1.44 gives level 2 and factor 1
    // gives level 0.
    return std::log(m_view->GetZoomFactor()) / std::log(kZoomStep);
}

void BrowserHostImpl::SetZoomLevel(double zoomLevel) {
    // The inverse of GetZoomLevel: level -1 gives a factor of 1/1.2, about 0.833.
    OnUi([this, zoomLevel] { if (m_view) m_view->SetZoomFactor(std::pow(kZoomStep, zoomLevel)); });
}

void BrowserHostImpl::LoadMainFrame(const std::string& url) {
    OnUi([this, url] { if (m_view) m_view->LoadURL(url); });
}

void BrowserHostImpl::ExecuteInMainFrame(const std::string& code, const std::string& scriptUrl, int line) {
    OnUi([this, code, scriptUrl, line] { if (m_view) m_view->ExecuteJavaScript(code, scriptUrl, line); });
}

void BrowserHostImpl::OnLoadingStateChange(bool isLoading, bool canGoBack, bool canGoForward) {
    if (auto handler = m_client ? m_client->GetLoadHandler() : nullptr) {
        handler->OnLoadingStateChange(this, isLoading, canGoBack, canGoForward);
    }
}

void BrowserHostImpl::OnLoadStart() {
    DetachSubFrames();  // a new main document: the frames of the old one are gone
    if (auto handler = m_client ? m_client->GetLoadHandler() : nullptr) handler->OnLoadStart(this, m_mainFrame);
}

void BrowserHostImpl::OnLoadEnd(int httpStatusCode) {
    if (auto handler = m_client ? m_client->GetLoadHandler() : nullptr) {
        handler->OnLoadEnd(this, m_mainFrame, httpStatusCode);
    }
}

void BrowserHostImpl::OnLoadError(cef_errorcode_t code, const std::string& text, const std::string& url) {
    if (auto handler = m_client ? m_client->GetLoadHandler() : nullptr) {
        handler->OnLoadError(this, m_mainFrame, code, text, url);
    }
}

void BrowserHostImpl::OnAddressChange(const std::string& url) {
    // Keeps the frame's id and replaces only its URL.
    m_mainFrame->Update(m_mainFrame->GetIdentifier(), url);
    if (auto handler = m_client ? m_client->GetDisplayHandler() : nullptr) {
        handler->OnAddressChange(this, m_mainFrame, url);
    }
}

void BrowserHostImpl::OnTitleChange(const std::string& title) {
    if (auto handler = m_client ? m_client->GetDisplayHandler() : nullptr) handler->OnTitleChange(this, title);
}

bool BrowserHostImpl::OnBeforeBrowse(const std::string& url, cef_transition_type_t transition,
                                     bool isRedirect) {
    auto handler = m_client ? m_client->GetRequestHandler() : nullptr;
    if (!handler) return false;
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetTransitionType(transition);
    // WebKit does not say which frame navigates: the frame reported is none of the known ones.
    CefRefPtr<FrameImpl> frame = new FrameImpl(this, -1, std::string(), false);
    // A true result cancels the navigation; without a request handler it goes ahead. The temporary
    // frame is detached afterwards, so a handler that keeps it holds a detached frame.
    bool cancel = handler->OnBeforeBrowse(this, frame, request, isRedirect);
    frame->Detach();
    return cancel;
}

bool BrowserHostImpl::OnOpenFromClick(const std::string& url, cef_window_open_disposition_t disposition,
                                      bool userGesture) {
    auto handler = m_client ? m_client->GetRequestHandler() : nullptr;
    // Returns the handler's result, or false when there is no request handler.
    return handler && handler->OnOpenURLFromTab(this, m_mainFrame, url, disposition, userGesture);
}

void BrowserHostImpl::DetachSubFrames() {
    std::lock_guard<std::mutex> lock(m_mtxFrames);
    // Each frame is detached before the map is cleared, so references the client still holds see a
    // detached frame.
    for (auto& entry : m_subFrames) entry.second->Detach();
    m_subFrames.clear();
}

CefRefPtr<FrameImpl> BrowserHostImpl::FrameFor(const FrameInfo& source) {
    if (source.isMain) {
        // The main frame takes the id the renderer reports.
        m_mainFrame->Update(source.id, source.url);
        return m_mainFrame;
    }
    std::lock_guard<std::mutex> lock(m_mtxFrames);
    // operator[] inserts an empty slot for a new id; an existing frame is updated, so one id
    // always maps to the same object.
    CefRefPtr<FrameImpl>& frame = m_subFrames[source.id];
    if (!frame) {
        frame = new FrameImpl(this, source.id, source.url, false);
    } else {
        frame->Update(source.id, source.url);
    }
    return frame;
}

void BrowserHostImpl::OnMessageFromRenderer(const FrameInfo& source, CefRefPtr<CefProcessMessage> message,
                                            std::unique_ptr<ReplyChannel> reply) {
    // Dropped when the view is gone or the message is null; the reply channel is destroyed with
    // it.
    if (!m_view || !message) return;
    MessageTransport& transport = MessageTransportAccess::Of(*message);
    // The source frame and the reply channel are attached to the message before the client sees
    // it.
    transport.sourceFrame = FrameFor(source);
    transport.reply = std::move(reply);
    if (m_client) m_client->OnProcessMessageReceived(this, PID_RENDERER, message);
}

void BrowserHostImpl::OnResourceRequest(CefRefPtr<CefRequest> request, std::unique_ptr<ResourceSink> sink) {
    // Every resource request is attributed to the main frame.
    StartResourceRequest(this, m_mainFrame, request, std::move(sink));
}

void BrowserHostImpl::OnRenderProcessTerminated(cef_termination_status_t status) {
    // Only subframes are dropped; the main frame object stays in place.
    DetachSubFrames();
    if (auto handler = m_client ? m_client->GetRequestHandler() : nullptr) {
        handler->OnRenderProcessTerminated(this, status);
    }
}

void BrowserHostImpl::OnCloseRequested() {
    if (m_bClosing || !m_view) return;
    // Set first, so closing starts at most once per browser.
    m_bClosing = true;
    auto lifeSpan = LifeSpan();
    // If DoClose returns true the client closes the window itself; otherwise the view is destroyed
    // now.
    bool clientCloses = lifeSpan && lifeSpan->DoClose(this);
    if (!clientCloses && m_view) m_view->Destroy();
}

void BrowserHostImpl::OnViewDestroyed() {
    // Runs once: m_view is moved out below, so a later call returns here.
    if (!m_view) return;
    CefRefPtr<BrowserHostImpl> self(this);
    // If the view dies before the posted creation task has run, OnAfterCreated is sent now, so the
    // client sees it before OnBeforeClose.
    if (!m_bCreatedReported) NotifyCreated();
    m_bClosing = true;
    // The engine object is released by a later task: this call may come from inside it.
    std::shared_ptr<BrowserView> view(std::move(m_view));
    // The empty task holds the last reference to the view, so the view is released when that task
    // is run or discarded.
    CefPostTask(TID_UI, [self, view] {});
    if (auto lifeSpan = LifeSpan()) lifeSpan->OnBeforeClose(this);
    DetachSubFrames();
    m_mainFrame->Detach();
    // Erasing drops the registry's reference; self keeps the object alive until this method
    // returns.
    Browsers().erase(m_nId);
}

}  // namespace webfw

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext>) {
    // Fails before CefInitialize.
    if (!webfw::UiState::IsInitialized()) return false;
    std::string address = url.ToString();
    // Captures copies of every argument, so the same closure can run now or in a posted task.
    auto create = [windowInfo, client, address, settings] {
        auto browser = webfw::BrowserHostImpl::Create(windowInfo, client, address, settings);
        // OnAfterCreated is reported from a later task, never inside CreateBrowser.
        if (browser) CefPostTask(TID_UI, [browser] { browser->NotifyCreated(); });
        return browser != nullptr;
    };
    if (CefCurrentlyOn(TID_UI)) return create();
    // Off the UI thread the result only says whether the task was posted, not whether a browser
    // was created.
    return CefPostTask(TID_UI, [create] { create(); });
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& settings,
                                                        CefRefPtr<CefRequestContext>) {
    // Must run on the UI thread; OnAfterCreated has fired before this returns, and the result is
    // null on failure.
    CEF_REQUIRE_UI_THREAD();
    auto browser = webfw::BrowserHostImpl::Create(windowInfo, client, url.ToString(), settings);
    if (browser) browser->NotifyCreated();
    return browser;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    // GlobalContext overrides nothing; one instance is shared by the whole process.
    class GlobalContext : public CefRequestContext {
        IMPLEMENT_REFCOUNTING(GlobalContext);
    };
    static CefRefPtr<CefRequestContext> context = new GlobalContext();
    return context;
}
