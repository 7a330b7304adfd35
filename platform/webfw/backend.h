#pragma once
// webfw (this program's layer over WebKitGTK): the narrow interface between the framework-shaped
// layer and an engine backend. Two backends implement it: `webkit` (WebKitGTK in the UI process,
// its web-process extension in the renderer) and `fake` (in-process, for unit tests). A backend
// registers itself before CefInitialize (UI process) or CefExecuteProcess (child process); the
// layer never names a concrete backend.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webfw/backend_offscreen.h"
#include "platform/webfw/backend_page_events.h"
#include "platform/webfw/cef_app.h"

namespace webfw {

// The answer path of a message whose sender waits for a reply; answered at most once.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void Send(CefRefPtr<CefProcessMessage> reply) = 0;
};

// A frame as the web process reports it.
struct FrameInfo {
    int64 id = 0;
    std::string url;
    bool isMain = false;
};

// A request as a page load carries it (CefFrame::LoadRequest).
struct PageRequest {
    std::string url;
    std::string method = "GET";
    std::multimap<std::string, std::string> headers;
    std::string body;
};

struct PluginInfo {
    std::string name;
    std::string path;
    std::string version;
    std::string description;
};

// An in-process answer to a request of a custom scheme.
struct ResourceResponse {
    int status = 200;
    std::string statusText = "OK";
    std::string mimeType;
    std::multimap<std::string, std::string> headers;
    std::string body;
};

class ResourceSink {
public:
    virtual ~ResourceSink() = default;
    virtual void Finish(ResourceResponse response) = 0;
    virtual void Fail(cef_errorcode_t error) = 0;
};

// What an engine reports about one browser, on the UI thread. Implemented by the layer.
class ViewEvents {
public:
    virtual void OnLoadingStateChange(bool isLoading, bool canGoBack, bool canGoForward) = 0;
    virtual void OnLoadStart() = 0;
    virtual void OnLoadEnd(int httpStatusCode) = 0;
    virtual void OnLoadError(cef_errorcode_t code, const std::string& text, const std::string& url) = 0;
    virtual void OnAddressChange(const std::string& url) = 0;
    virtual void OnTitleChange(const std::string& title) = 0;
    // True cancels the navigation.
    virtual bool OnBeforeBrowse(const std::string& url, cef_transition_type_t transition,
                                bool isRedirect) = 0;
    // A link clicked so as to open elsewhere: true when the client opened it, false when the
    // view is to load it itself.
    virtual bool OnOpenFromClick(const std::string& /*url*/, cef_window_open_disposition_t /*disposition*/,
                                 bool /*userGesture*/) {
        return false;
    }
    virtual void OnMessageFromRenderer(const FrameInfo& source, CefRefPtr<CefProcessMessage> message,
                                       std::unique_ptr<ReplyChannel> reply) = 0;
    virtual void OnResourceRequest(CefRefPtr<CefRequest> request, std::unique_ptr<ResourceSink> sink) = 0;
    virtual void OnRenderProcessTerminated(cef_termination_status_t status) = 0;
    // The page agreed to close (or asked to, with window.close()).
    virtual void OnCloseRequested() = 0;
    // The view is gone; no further event follows.
    virtual void OnViewDestroyed() = 0;

    // What the page asks of its window (backend_page_events.h).
    virtual void OnFullscreenChange(bool fullscreen) = 0;
    // True when the layer answers the dialog (through the reply); false: the engine shows its own.
    virtual bool OnScriptDialog(const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) = 0;
    // True when no menu is to be shown; info.separatorsToAdd says what to append otherwise.
    virtual bool OnContextMenu(ContextMenuInfo& info) = 0;
    virtual void OnConsoleMessage(cef_log_severity_t level, const std::string& message, const std::string& source,
                                  int line) = 0;
    // Before the load error of a refused certificate.
    virtual void OnCertificateError(cef_errorcode_t code, const std::string& url,
                                    const CertificateDetails& details) = 0;
    // The page opens a window: true when the maker was asked for the popup's view.
    virtual bool OnCreatePopup(const std::string& url, const std::string& frameName,
                               const CefPopupFeatures& features, PopupViewMaker& maker) = 0;
    // A download of this view asks for its destination (answered through the control, now or
    // later), and later reports its progress and end.
    virtual void OnDownloadStarted(const DownloadInfo& /*info*/, std::shared_ptr<DownloadControl> control) {
        control->Cancel();
    }
    virtual void OnDownloadUpdated(const DownloadInfo& /*info*/, std::shared_ptr<DownloadControl> /*control*/) {}
    // The page asks for the user's location; the reply refuses unless answered otherwise.
    virtual void OnGeolocationRequest(const std::string& /*url*/, std::unique_ptr<PermissionReply> /*reply*/) {}
    // Something is dragged onto the view; true refuses it.
    virtual bool OnDragEnter(const DragInfo& /*info*/) { return false; }
    // What an off-screen view reports; none for a browser without a render handler.
    virtual OffscreenEvents* Offscreen() { return nullptr; }

protected:
    ~ViewEvents() = default;
};

// One browser's view in the engine; UI thread only.
class BrowserView {
public:
    virtual ~BrowserView() = default;
    // The browser identifier, the same number the renderer side reports.
    virtual int Id() = 0;
    virtual void LoadURL(const std::string& url) = 0;
    virtual void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int line) = 0;
    // The message stays the sender's: a view that keeps it past the call keeps a copy.
    virtual void SendToRenderer(CefRefPtr<CefProcessMessage> message) = 0;
    // Runs the page's beforeunload; OnCloseRequested follows unless the page refuses.
    virtual void TryClose() = 0;
    // Destroys the view now; OnViewDestroyed follows.
    virtual void Destroy() = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Reload() = 0;
    virtual void StopLoad() = 0;
    virtual bool CanGoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual std::string GetURL() = 0;
    // Zoom as a factor (1.0 = 100 %).
    virtual double GetZoomFactor() = 0;
    virtual void SetZoomFactor(double factor) = 0;
    // The engine's developer tools for this view.
    virtual void ShowInspector() {}
    virtual void CloseInspector() {}
    // The main resource's bytes, or the document's text as shown; handed later, on the UI thread
    // (empty when the view has none).
    virtual void GetSource(std::function<void(const std::string&)> done) { done(std::string()); }
    virtual void GetText(std::function<void(const std::string&)> done) { done(std::string()); }
    // Shows the HTML as the page of the address, without loading the address.
    virtual void LoadString(const std::string& /*html*/, const std::string& /*url*/) {}
    virtual void LoadRequest(const PageRequest& /*request*/) {}
    // The engine's print dialog (returns once closed), then printing as chosen there.
    virtual void Print() {}
    // Prints into a PDF file without a dialog; done(true) once written, done(false) on failure.
    virtual void PrintToPdf(const std::string& /*path*/, std::function<void(bool)> done) { done(false); }
    // The input side of an off-screen view; none for a view in a window.
    virtual OffscreenInput* Offscreen() { return nullptr; }
};

struct SchemeRegistration {
    std::string name;
    int options = 0;  // cef_scheme_options_t bits
};

// The UI-process engine.
class Backend {
public:
    virtual ~Backend() = default;
    // On the thread that becomes the UI thread; the schemes come from the application object.
    virtual bool Initialize(const CefSettings& settings, const std::vector<SchemeRegistration>& schemes,
                            CefRefPtr<CefBrowserProcessHandler> handler) = 0;
    virtual void Shutdown() = 0;
    virtual void RunMessageLoop() = 0;
    virtual void QuitMessageLoop() = 0;
    virtual void DoMessageLoopWork() = 0;
    // From any thread: the layer's task queue has work; run MainQueue::RunPending soon.
    virtual void WakeMainThread() = 0;
    // None when the window information does not name a usable container.
    virtual std::unique_ptr<BrowserView> CreateView(ViewEvents& events, const CefWindowInfo& windowInfo,
                                                    const CefBrowserSettings& settings) = 0;
    virtual void SetCookieSchemes(const std::vector<std::string>& schemes) = 0;
    // The engine's web plugins, handed later on the UI thread.
    virtual void ListPlugins(std::function<void(std::vector<PluginInfo>)> done) { done({}); }
};

void RegisterBackend(Backend* backend);
void UnregisterBackend(Backend* backend);
Backend* ActiveBackend();

// A script extension as the layer installs it: code rewritten so that its native function
// declarations read `nativesKey` (a global property the engine sets to an object holding the
// native functions just before it runs the code, and which the code deletes at once).
struct ExtensionInfo {
    std::string name;
    std::string code;
    std::string nativesKey;
    std::vector<std::string> natives;
    CefRefPtr<CefV8Handler> handler;
    std::string allowedOrigin;  // empty: every frame
};

// A script context of an engine, which also makes that engine's values.
class EngineContext : public CefV8Context {
public:
    // Entries are counted; while entered the context is the current one. An invalid context
    // cannot be entered.
    bool Enter() override;
    bool Exit() override;

    virtual CefRefPtr<CefV8Value> MakeUndefined() = 0;
    virtual CefRefPtr<CefV8Value> MakeNull() = 0;
    virtual CefRefPtr<CefV8Value> MakeBool(bool value) = 0;
    virtual CefRefPtr<CefV8Value> MakeNumber(double value) = 0;
    virtual CefRefPtr<CefV8Value> MakeString(const CefString& value) = 0;
    virtual CefRefPtr<CefV8Value> MakeObject() = 0;
    virtual CefRefPtr<CefV8Value> MakeArray(int length) = 0;
    virtual CefRefPtr<CefV8Value> MakeFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) = 0;
    // Engines without these answer none or false (script_extras.cc).
    virtual CefRefPtr<CefV8Value> MakeDate(double millisecondsSinceEpoch);
    virtual CefRefPtr<CefV8Value> MakeAccessorObject(CefRefPtr<CefV8Accessor> accessor);
    virtual bool DeclareAccessor(CefRefPtr<CefV8Value> object, const std::string& key, int attribute);
    virtual bool Evaluate(const std::string& code, CefRefPtr<CefV8Value>& retval,
                          CefRefPtr<CefV8Exception>& exception);

private:
    int m_nEntered = 0;
};

// Marks a context as current for the lifetime of the scope (native calls, Enter/Exit).
class CurrentContextScope {
public:
    explicit CurrentContextScope(CefRefPtr<EngineContext> context);
    ~CurrentContextScope();
    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;
};
void PushCurrentContext(CefRefPtr<EngineContext> context);
void PopCurrentContext();

// What the renderer side of the layer is told by a child-process engine, on the main thread.
class RendererHost {
public:
    virtual CefRefPtr<CefBrowser> BrowserCreated(int browserId) = 0;
    virtual void BrowserDestroyed(int browserId) = 0;
    // The browser and frame objects a new context belongs to.
    virtual CefRefPtr<CefBrowser> FindBrowser(int browserId) = 0;
    virtual CefRefPtr<CefFrame> UpdateFrame(int browserId, const FrameInfo& frame) = 0;
    virtual void FrameDetached(int browserId, int64 frameId) = 0;
    // Installs the registered extensions that admit the frame, then reports the context.
    virtual void ContextCreated(CefRefPtr<EngineContext> context) = 0;
    virtual void ContextReleased(CefRefPtr<EngineContext> context) = 0;
    // True when the message was handled.
    virtual bool MessageReceived(int browserId, CefRefPtr<CefProcessMessage> message) = 0;
    virtual void FocusedNodeChanged(int browserId, int64 frameId, CefRefPtr<CefDOMNode> node) = 0;
    virtual void UncaughtException(CefRefPtr<EngineContext> context, CefRefPtr<CefV8Exception> exception) = 0;

protected:
    ~RendererHost() = default;
};

// The child-process engine (the web process's extension, or the fake).
class ChildBackend {
public:
    virtual ~ChildBackend() = default;
    // What the UI process handed to this renderer.
    virtual CefRefPtr<CefListValue> ExtraInfo() = 0;
    // The renderer side is ready: report to the host from now on. Returns the exit code.
    virtual int StartRenderer(RendererHost& host) = 0;
    // A process kind the engine has no use for; returns its exit code.
    virtual int RunOtherProcess(const std::string& kind) = 0;
    // The message stays the sender's: a backend that keeps it past the call keeps a copy.
    virtual void SendToBrowser(int browserId, const FrameInfo& frame,
                               CefRefPtr<CefProcessMessage> message, bool wantsReply) = 0;
    virtual void InstallExtension(CefRefPtr<EngineContext> context, const ExtensionInfo& extension) = 0;
};

void RegisterChildBackend(ChildBackend* backend);
void UnregisterChildBackend(ChildBackend* backend);
ChildBackend* ActiveChildBackend();

}  // namespace webfw
