// Downloads, location requests, drags and the developer tools, turned into the client's handler
// calls.
#include <mutex>

#include "platform/webfw/impl/browser_host_impl.h"

namespace webfw {
namespace {

// The backend reports downloads, location requests and drags to BrowserHostImpl as a plain
// snapshot (DownloadInfo, DragInfo) plus, where an answer is expected, a DownloadControl or
// PermissionReply. Snapshots are copied into read-only CEF objects, and controls are wrapped in
// CEF callbacks that the client may call from any thread. Every answer is sent on to the UI thread
// through OnUiThread. Callbacks that allow only one answer take their control under a mutex, so
// only the first of Continue and the destructor acts, and a callback released without an answer
// gives the default: the download is cancelled and the location request is denied.
class DownloadItem : public CefDownloadItem {
public:
    explicit DownloadItem(const DownloadInfo& info) : m_info(info) {}
    bool IsValid() override { return true; }
    bool IsInProgress() override { return m_info.inProgress; }
    bool IsComplete() override { return m_info.complete; }
    bool IsCanceled() override { return m_info.canceled; }
    int64 GetReceivedBytes() override { return m_info.received; }
    int64 GetTotalBytes() override { return m_info.total; }
    uint32_t GetId() override { return m_info.id; }
    CefString GetURL() override { return m_info.url; }
    CefString GetFullPath() override { return m_info.fullPath; }
    CefString GetSuggestedFileName() override { return m_info.suggestedName; }

private:
    DownloadInfo m_info;
    IMPLEMENT_REFCOUNTING(DownloadItem);
};

// Runs on the UI thread: now when called there, else posted.
void OnUiThread(std::function<void()> action) {
    // On the UI thread the action runs before OnUiThread returns; on any other thread it runs
    // later.
    if (CefCurrentlyOn(TID_UI)) {
        action();
    } else {
        CefPostTask(TID_UI, std::move(action));
    }
}

// The destination of a download; answered once. Dropped unanswered, the download is cancelled.
class BeforeDownloadCallback : public CefBeforeDownloadCallback {
public:
    explicit BeforeDownloadCallback(std::shared_ptr<DownloadControl> control) : m_control(std::move(control)) {}
    // Acts only if Continue never took the control, so releasing the callback without an answer
    // cancels the download.
    ~BeforeDownloadCallback() override {
        if (auto control = Take()) OnUiThread([control] { control->Cancel(); });
    }

    void Continue(const CefString& downloadPath) override {
        // Converted before posting so the task owns a plain copy of the path.
        std::string path = downloadPath.ToString();
        if (auto control = Take()) OnUiThread([control, path] { control->SetDestination(path); });
    }

private:
    // Moves the control out under the lock: the first caller gets it and later callers get null,
    // so a second Continue does nothing and the destructor does nothing after a Continue.
    std::shared_ptr<DownloadControl> Take() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return std::move(m_control);
    }
    std::mutex m_mtx;
    std::shared_ptr<DownloadControl> m_control;
    IMPLEMENT_REFCOUNTING(BeforeDownloadCallback);
};

// Cancels a running download, as often as asked.
class DownloadItemCallback : public CefDownloadItemCallback {
public:
    explicit DownloadItemCallback(std::shared_ptr<DownloadControl> control) : m_control(std::move(control)) {}
    void Cancel() override {
        // Copies the shared control rather than taking it, so each Cancel posts another cancel.
        auto control = m_control;
        OnUiThread([control] { control->Cancel(); });
    }

private:
    std::shared_ptr<DownloadControl> m_control;
    IMPLEMENT_REFCOUNTING(DownloadItemCallback);
};

// Same single-answer rule as BeforeDownloadCallback; if the callback is released unanswered, the
// request is denied.
class GeolocationCallback : public CefGeolocationCallback {
public:
    explicit GeolocationCallback(std::unique_ptr<PermissionReply> reply) : m_reply(std::move(reply)) {}
    ~GeolocationCallback() override {
        if (auto reply = Take()) OnUiThread([reply] { reply->Answer(false); });
    }
    void Continue(bool allow) override {
        if (auto reply = Take()) OnUiThread([reply, allow] { reply->Answer(allow); });
    }

private:
    std::shared_ptr<PermissionReply> Take() {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Turned into a shared_ptr because the lambda given to OnUiThread must be copyable to fit
        // in a std::function.
        return std::shared_ptr<PermissionReply>(std::move(m_reply));
    }
    std::mutex m_mtx;
    std::unique_ptr<PermissionReply> m_reply;
    IMPLEMENT_REFCOUNTING(GeolocationCallback);
};

// What a drag offers while it enters the view: its formats only, the data is read on a drop.
class DragData : public CefDragData {
public:
    explicit DragData(const DragInfo& info) : m_info(info) {}
    // The clone copies only the two flags.
    CefRefPtr<CefDragData> Clone() override { return new DragData(m_info); }
    bool IsLink() override { return m_info.link; }
    bool IsFragment() override { return m_info.fragment; }
    // Never reports files, whatever the snapshot holds; all getters below return empty values or
    // false, and all setters ignore their input.
    bool IsFile() override { return false; }
    CefString GetLinkURL() override { return CefString(); }
    CefString GetLinkTitle() override { return CefString(); }
    CefString GetFragmentText() override { return CefString(); }
    CefString GetFragmentHtml() override { return CefString(); }
    CefString GetFileName() override { return CefString(); }
    size_t GetFileContents(CefRefPtr<CefStreamWriter>) override { return 0; }
    bool GetFileNames(std::vector<CefString>&) override { return false; }
    void SetLinkURL(const CefString&) override {}
    void SetLinkTitle(const CefString&) override {}
    void SetFragmentText(const CefString&) override {}
    void SetFragmentHtml(const CefString&) override {}
    void SetFileContents(const CefString&, const std::string&) override {}
    void ResetFileContents() override {}
    void AddFile(const CefString&, const CefString&) override {}

private:
    DragInfo m_info;
    IMPLEMENT_REFCOUNTING(DragData);
};

}  // namespace

void BrowserHostImpl::OnDownloadStarted(const DownloadInfo& info, std::shared_ptr<DownloadControl> control) {
    auto handler = m_client ? m_client->GetDownloadHandler() : nullptr;
    // Without a download handler the download is cancelled at once.
    if (!handler) {
        control->Cancel();
        return;
    }
    // The control now belongs to the callback; if the handler drops it without calling Continue,
    // the destructor cancels the download.
    handler->OnBeforeDownload(this, new DownloadItem(info), info.suggestedName,
                              new BeforeDownloadCallback(std::move(control)));
}

void BrowserHostImpl::OnDownloadUpdated(const DownloadInfo& info, std::shared_ptr<DownloadControl> control) {
    // Each update gets a new snapshot and a new callback; without a handler nothing is done and
    // the download is left running.
    if (auto handler = m_client ? m_client->GetDownloadHandler() : nullptr) {
        handler->OnDownloadUpdated(this, new DownloadItem(info), new DownloadItemCallback(std::move(control)));
    }
}

void BrowserHostImpl::OnGeolocationRequest(const std::string& url, std::unique_ptr<PermissionReply> reply) {
    // Shared by all browsers; the first request gets 1.
    static int s_nRequestId = 0;
    auto handler = m_client ? m_client->GetGeolocationHandler() : nullptr;
    CefRefPtr<GeolocationCallback> callback = new GeolocationCallback(std::move(reply));
    // If there is no handler or the handler returns false, the request is denied at once, and any
    // later Continue on the same callback is ignored.
    if (!handler || !handler->OnRequestGeolocationPermission(this, url, ++s_nRequestId, callback)) {
        callback->Continue(false);
    }
}

bool BrowserHostImpl::OnDragEnter(const DragInfo& info) {
    auto handler = m_client ? m_client->GetDragHandler() : nullptr;
    // Returns the handler's result, or false when there is no drag handler.
    return handler && handler->OnDragEnter(this, new DragData(info), info.operations);
}

void BrowserHostImpl::ShowDevTools() {
    // Queued to the UI thread; does nothing once the view is gone.
    OnUi([this] { if (m_view) m_view->ShowInspector(); });
}

void BrowserHostImpl::CloseDevTools() {
    OnUi([this] { if (m_view) m_view->CloseInspector(); });
}

}  // namespace webfw
