/*
 * Tracks, for the renderer, the browsers and frames the child backend reports, and forwards engine
 * events to the application's render-process handler. Start resets the state, draws a random
 * natives key and runs the handler's startup callbacks. It then hands control to the backend,
 * which calls back through the RendererHost methods. Each new script context gets the registered
 * extensions whose origin matches before the handler hears of it. Outgoing messages go through
 * SendToBrowser, which takes the reply flag from the message's transport record.
 */
#include "platform/webfw/impl/renderer_process.h"

#include <random>

#include "platform/webfw/cef_parser.h"
#include "platform/webfw/impl/extension_code.h"
#include "platform/webfw/impl/message_transport.h"
#include "platform/webfw/impl/ui_state.h"

namespace webfw {

class RendererFrame;

// A browser as the renderer sees it: mostly a map of frames by identifier. Its navigation calls do
// nothing and GetHost is null.
class RendererBrowser : public CefBrowser {
public:
    explicit RendererBrowser(int id) : m_nId(id) {}

    CefRefPtr<RendererFrame> Update(const FrameInfo& info);
    void Detach(int64 frameId);
    void DetachAll();

    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    int GetIdentifier() override { return m_nId; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that.get() == this; }
    bool IsPopup() override { return false; }
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override {
        identifiers.clear();
        for (const auto& entry : m_frames) identifiers.push_back(entry.first);
    }
    bool CanGoBack() override { return false; }
    bool CanGoForward() override { return false; }
    void GoBack() override {}
    void GoForward() override {}
    bool IsLoading() override { return false; }
    void Reload() override {}
    void StopLoad() override {}
    bool SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) override;

private:
    const int m_nId;
    int64 m_nMainFrameId = -1;
    std::map<int64, CefRefPtr<RendererFrame>> m_frames;
    IMPLEMENT_REFCOUNTING(RendererBrowser);
};

class RendererFrame : public CefFrame {
public:
    RendererFrame(CefRefPtr<RendererBrowser> browser, const FrameInfo& info) : m_browser(browser), m_info(info) {}

    void Update(const FrameInfo& info) { m_info = info; }
    void Detach() {
        m_browser = nullptr;
        m_context = nullptr;
    }
    void SetContext(CefRefPtr<CefV8Context> context) { m_context = context; }
    CefRefPtr<CefV8Context> Context() const { return m_context; }
    const FrameInfo& Info() const { return m_info; }

    bool IsValid() override { return m_browser != nullptr; }
    bool IsMain() override { return m_info.isMain; }
    int64 GetIdentifier() override { return m_info.id; }
    CefString GetURL() override { return m_info.url; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_browser; }
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    // Only messages for the browser process are sent, and none once the frame is detached.
    void SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) override {
        if (targetProcess != PID_BROWSER || !message || !m_browser) return;
        RendererProcess::Get().SendToBrowser(m_browser->GetIdentifier(), m_info, message);
    }
    CefRefPtr<CefV8Context> GetV8Context() override { return m_context; }

private:
    CefRefPtr<RendererBrowser> m_browser;
    FrameInfo m_info;
    CefRefPtr<CefV8Context> m_context;
    IMPLEMENT_REFCOUNTING(RendererFrame);
};

CefRefPtr<RendererFrame> RendererBrowser::Update(const FrameInfo& info) {
    // operator[] inserts an empty slot for a new id, which is filled here. A known frame keeps its
    // object and takes the new info, so references handed out earlier stay current.
    CefRefPtr<RendererFrame>& frame = m_frames[info.id];
    if (!frame) {
        frame = new RendererFrame(this, info);
    } else {
        frame->Update(info);
    }
    // The last frame reported as main becomes the main frame; an earlier main frame stays in the
    // map.
    if (info.isMain) m_nMainFrameId = info.id;
    return frame;
}

void RendererBrowser::Detach(int64 frameId) {
    auto it = m_frames.find(frameId);
    if (it == m_frames.end()) return;
    // Detaching first makes the frame drop its browser and context, so anyone still holding the
    // frame sees IsValid false.
    it->second->Detach();
    m_frames.erase(it);
}

void RendererBrowser::DetachAll() {
    for (auto& entry : m_frames) entry.second->Detach();
    m_frames.clear();
}

// While no main frame has been reported the id is -1, so the result is null unless some frame has
// that id.
CefRefPtr<CefFrame> RendererBrowser::GetMainFrame() { return GetFrame(m_nMainFrameId); }

CefRefPtr<CefFrame> RendererBrowser::GetFrame(int64 identifier) {
    auto it = m_frames.find(identifier);
    return it == m_frames.end() ? nullptr : CefRefPtr<CefFrame>(it->second);
}

bool RendererBrowser::SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) {
    if (targetProcess != PID_BROWSER || !message) return false;
    auto main = m_frames.find(m_nMainFrameId);
    // Without a known main frame the message is sent with a default FrameInfo.
    FrameInfo info = main == m_frames.end() ? FrameInfo{} : main->second->Info();
    RendererProcess::Get().SendToBrowser(m_nId, info, message);
    return true;
}

RendererProcess& RendererProcess::Get() {
    // Lives as long as the process: WebKit ends a web process without tearing its engine down,
    // so nothing here may run engine calls from a static destructor.
    static RendererProcess& process = *new RendererProcess();
    return process;
}

int RendererProcess::Start(CefRefPtr<CefApp> application, ChildBackend& backend) {
    Reset();
    m_app = application;
    m_pBackend = &backend;
    // The key is the one-time global name under which the rewritten extension code finds its
    // natives; two random draws make it differ from one start to the next.
    std::random_device random;
    m_nativesKey = "__webfw_natives_" + std::to_string(random()) + std::to_string(random());
    SchemeCollector registrar;
    if (m_app) m_app->OnRegisterCustomSchemes(&registrar);
    m_handler = m_app ? m_app->GetRenderProcessHandler() : nullptr;
    // m_pBackend is already set, so the handler can register extensions in OnWebKitInitialized;
    // RegisterExtension refuses them before that point.
    if (m_handler) {
        m_handler->OnRenderThreadCreated(backend.ExtraInfo());
        m_handler->OnWebKitInitialized();
    }
    return backend.StartRenderer(*this);
}

void RendererProcess::Reset() {
    for (auto& entry : m_browsers) entry.second->DetachAll();
    m_browsers.clear();
    m_extensions.clear();
    m_handler = nullptr;
    m_app = nullptr;
    m_pBackend = nullptr;
}

bool RendererProcess::RegisterExtension(const CefString& name, const CefString& code,
                                        CefRefPtr<CefV8Handler> handler, const CefString& allowedOrigin) {
    // Names must be non-empty and unique. The code is rewritten once here with the process's
    // natives key, and the backend installs it later, once for each context.
    if (name.empty() || !m_pBackend) return false;
    for (const auto& existing : m_extensions) {
        if (existing.name == name.ToString()) return false;
    }
    RewrittenExtension rewritten = RewriteExtension(code.ToString(), m_nativesKey);
    m_extensions.push_back(ExtensionInfo{name.ToString(), rewritten.code, m_nativesKey, rewritten.natives, handler,
                                         allowedOrigin.ToString()});
    return true;
}

void RendererProcess::SendToBrowser(int browserId, const FrameInfo& frame, CefRefPtr<CefProcessMessage> message) {
    if (!m_pBackend) return;
    MessageTransport* transport = MessageTransportAccess::Find(*message);
    bool wantsReply = transport && transport->wantsReply;
    m_pBackend->SendToBrowser(browserId, frame, message, wantsReply);
}

CefRefPtr<RendererBrowser> RendererProcess::Browser(int browserId) {
    auto it = m_browsers.find(browserId);
    return it == m_browsers.end() ? nullptr : it->second;
}

CefRefPtr<CefBrowser> RendererProcess::BrowserCreated(int browserId) {
    // A repeated report for a known id returns the existing browser without calling
    // OnBrowserCreated again.
    CefRefPtr<RendererBrowser>& browser = m_browsers[browserId];
    if (browser) return browser;
    browser = new RendererBrowser(browserId);
    CefRefPtr<CefBrowser> created = browser;
    if (m_handler) m_handler->OnBrowserCreated(created);
    return created;
}

void RendererProcess::BrowserDestroyed(int browserId) {
    CefRefPtr<RendererBrowser> browser = Browser(browserId);
    if (!browser) return;
    // The handler is told while the browser still has its frames; they are detached and the
    // browser dropped only afterwards.
    if (m_handler) m_handler->OnBrowserDestroyed(browser);
    browser->DetachAll();
    m_browsers.erase(browserId);
}

CefRefPtr<CefBrowser> RendererProcess::FindBrowser(int browserId) { return Browser(browserId); }

CefRefPtr<CefFrame> RendererProcess::UpdateFrame(int browserId, const FrameInfo& frame) {
    CefRefPtr<RendererBrowser> browser = Browser(browserId);
    return browser ? CefRefPtr<CefFrame>(browser->Update(frame)) : nullptr;
}

void RendererProcess::FrameDetached(int browserId, int64 frameId) {
    if (CefRefPtr<RendererBrowser> browser = Browser(browserId)) browser->Detach(frameId);
}

void RendererProcess::ContextCreated(CefRefPtr<EngineContext> context) {
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    CefRefPtr<CefFrame> frame = context->GetFrame();
    if (!browser || !frame) return;
    // The engine's frame is taken to be a RendererFrame that UpdateFrame created.
    static_cast<RendererFrame*>(frame.get())->SetContext(context);
    for (const ExtensionInfo& extension : m_extensions) {
        // An empty allowedOrigin installs the extension in every frame; otherwise the frame's URL
        // must match its scheme, host and port. Extensions go in before OnContextCreated, so the
        // handler can already use them.
        if (extension.allowedOrigin.empty() || IsSameOrigin(frame->GetURL(), extension.allowedOrigin)) {
            m_pBackend->InstallExtension(context, extension);
        }
    }
    if (m_handler) {
        CurrentContextScope scope(context);
        m_handler->OnContextCreated(browser, frame, context);
    }
}

void RendererProcess::ContextReleased(CefRefPtr<EngineContext> context) {
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    CefRefPtr<CefFrame> frame = context->GetFrame();
    if (!browser || !frame) return;
    if (m_handler) {
        CurrentContextScope scope(context);
        m_handler->OnContextReleased(browser, frame, context);
    }
    auto* rendererFrame = static_cast<RendererFrame*>(frame.get());
    // The context is cleared only if the released one is the frame's current context, so a newer
    // context set by ContextCreated is kept.
    if (rendererFrame->Context() && rendererFrame->Context()->IsSame(context)) rendererFrame->SetContext(nullptr);
}

bool RendererProcess::MessageReceived(int browserId, CefRefPtr<CefProcessMessage> message) {
    CefRefPtr<RendererBrowser> browser = Browser(browserId);
    // Returns false when the browser is unknown, there is no handler or there is no message.
    return browser && m_handler && message && m_handler->OnProcessMessageReceived(browser, PID_BROWSER, message);
}

void RendererProcess::FocusedNodeChanged(int browserId, int64 frameId, CefRefPtr<CefDOMNode> node) {
    CefRefPtr<RendererBrowser> browser = Browser(browserId);
    if (browser && m_handler) m_handler->OnFocusedNodeChanged(browser, browser->GetFrame(frameId), node);
}

void RendererProcess::UncaughtException(CefRefPtr<EngineContext> context, CefRefPtr<CefV8Exception> exception) {
    if (!m_handler || !context->GetBrowser()) return;
    CurrentContextScope scope(context);
    // The handler receives a newly created CefV8StackTrace along with the exception.
    m_handler->OnUncaughtException(context->GetBrowser(), context->GetFrame(), context, exception,
                                   new CefV8StackTrace());
}

}  // namespace webfw

// Without an origin the extension is installed in every frame's context.
bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler) {
    return webfw::RendererProcess::Get().RegisterExtension(extensionName, javascriptCode, handler, CefString());
}

bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler, const CefString& allowedOrigin) {
    return webfw::RendererProcess::Get().RegisterExtension(extensionName, javascriptCode, handler, allowedOrigin);
}
