/*
 * Tracks the downloads WebKit starts and the downloads of the layer's own schemes, and reports
 * each one to the view events of its web view. For a WebKit download, a shared Download is made on
 * the context's "download-started" signal and connects to the download's own signals. It keeps
 * itself alive through a heap shared_ptr given to those handlers until "finished". A
 * SchemeDownload asks for a destination, fetches the resource with a GET through
 * OnResourceRequest, and writes the body on the UI thread. Both kinds create their destination
 * with O_EXCL, so no existing file is ever written over.
 */
#include "platform/webfw/webkit/webkit_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "platform/webfw/cef_request.h"
#include "platform/webfw/cef_task.h"

#include "platform/webfw/webkit/webkit_view.h"

namespace webfw {
namespace {

// A "received-data" report goes out only after at least this many bytes (1 MiB) have arrived since
// the last one. For example, after a report at 1,048,576 bytes, the next one comes at 2,097,152
// bytes or later.
constexpr int64_t kProgressStep = 1024 * 1024;

// Turns a null C string from GLib or WebKit into an empty std::string, so a missing URI or name
// never builds a string from null.
std::string Text(const char* text) { return text ? text : ""; }

// One download: lives from "download-started" until "finished" (which also follows "failed").
class Download : public DownloadControl, public std::enable_shared_from_this<Download> {
public:
    // Takes its own reference on the WebKitDownload and drops it in the destructor. Ids come from
    // a process-wide atomic counter, separate from the one SchemeDownload uses.
    explicit Download(WebKitDownload* download) : m_pDownload(WEBKIT_DOWNLOAD(g_object_ref(download))) {
        static std::atomic<uint32_t> s_nextId{1};
        m_info.id = s_nextId++;
        if (WebKitURIRequest* request = webkit_download_get_request(download)) {
            m_info.url = Text(webkit_uri_request_get_uri(request));
        }
    }
    ~Download() override { g_object_unref(m_pDownload); }

    // Must run only after a shared_ptr owns the object, because shared_from_this needs one. All
    // five handlers share one heap-allocated shared_ptr as user data, and OnFinished deletes it.
    void Connect() {
        // The signals hold the object until "finished".
        auto* self = new std::shared_ptr<Download>(shared_from_this());
        g_signal_connect(m_pDownload, "decide-destination", G_CALLBACK(OnDecideDestination), self);
        g_signal_connect(m_pDownload, "received-data", G_CALLBACK(OnReceivedData), self);
        g_signal_connect(m_pDownload, "created-destination", G_CALLBACK(OnCreatedDestination), self);
        g_signal_connect(m_pDownload, "failed", G_CALLBACK(OnFailed), self);
        g_signal_connect(m_pDownload, "finished", G_CALLBACK(OnFinished), self);
    }

    // Only the first call counts, and any call after the end is ignored. An empty or relative path
    // cancels the download. O_EXCL makes open fail when the path already exists. O_NOFOLLOW makes
    // it fail when the last component is a symlink. Either failure cancels the download instead of
    // handing WebKit someone else's file.
    void SetDestination(const std::string& path) override {
        if (m_bDecided || m_bEnded) return;
        m_bDecided = true;
        if (path.empty() || !g_path_is_absolute(path.c_str())) {
            webkit_download_cancel(m_pDownload);
            return;
        }
        // WebKit takes the destination as a file URI. If the conversion fails, open is skipped and
        // the download is cancelled.
        char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        // WebKit deletes the destination of a failed download, even a file it refused to
        // overwrite: the file is made here, new, and only that file is WebKit's to replace.
        int fd = uri ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666) : -1;
        if (fd < 0) {
            g_free(uri);
            webkit_download_cancel(m_pDownload);
            return;
        }
        // Only the new empty file's existence matters, so the descriptor is closed at once; WebKit
        // writes the content itself.
        close(fd);
        webkit_download_set_allow_overwrite(m_pDownload, TRUE);
        webkit_download_set_destination(m_pDownload, uri);
        g_free(uri);
    }

    // Once "finished" has run, WebKit is left alone.
    void Cancel() override {
        if (!m_bEnded) webkit_download_cancel(m_pDownload);
    }

private:
    // Recovers the Download from the signal user data, which is the heap shared_ptr made in
    // Connect.
    static Download& Of(gpointer data) { return **static_cast<std::shared_ptr<Download>*>(data); }

    // The view is looked up on every call instead of being stored. A download whose view is gone,
    // or is not a WebKitView, gets nullptr, and its events are dropped.
    ViewEvents* Events() {
        WebKitView* view = WebKitView::From(webkit_download_get_web_view(m_pDownload));
        return view ? &view->Events() : nullptr;
    }

    // The total is -1 when there is no response or the content length is 0, which means the size
    // is unknown.
    void Report() {
        m_info.received = static_cast<int64_t>(webkit_download_get_received_data_length(m_pDownload));
        WebKitURIResponse* response = webkit_download_get_response(m_pDownload);
        guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
        m_info.total = length > 0 ? static_cast<int64_t>(length) : -1;
        if (ViewEvents* events = Events()) events->OnDownloadUpdated(m_info, shared_from_this());
    }

    // Returning TRUE tells WebKit the destination is being handled, so it waits for
    // SetDestination. With no view to ask, the download is cancelled at once.
    static gboolean OnDecideDestination(WebKitDownload*, char* suggestedName, gpointer data) {
        Download& me = Of(data);
        me.m_info.suggestedName = Text(suggestedName);
        ViewEvents* events = me.Events();
        if (!events) {
            webkit_download_cancel(me.m_pDownload);
            return TRUE;
        }
        // Answered now or later through the control; WebKit waits for it.
        events->OnDownloadStarted(me.m_info, me.shared_from_this());
        return TRUE;
    }

    // The check uses the cumulative received length, not the chunk size. Chunks of 64 KiB
    // therefore cause one report every 16 chunks.
    static void OnReceivedData(WebKitDownload*, guint64, gpointer data) {
        Download& me = Of(data);
        int64_t received = static_cast<int64_t>(webkit_download_get_received_data_length(me.m_pDownload));
        if (received - me.m_nReported < kProgressStep) return;
        me.m_nReported = received;
        me.Report();
    }

    // Records the path WebKit actually created, converted back from its URI. Every download is
    // reported at least once here, whatever its size.
    static void OnCreatedDestination(WebKitDownload*, char* destination, gpointer data) {
        Download& me = Of(data);
        char* path = g_filename_from_uri(destination, nullptr, nullptr);
        me.m_info.fullPath = Text(path);
        g_free(path);
        me.Report();
    }

    // Only records the failure. The final report comes from OnFinished, which always follows.
    static void OnFailed(WebKitDownload*, GError*, gpointer data) {
        Download& me = Of(data);
        me.m_bFailed = true;
    }

    // Disconnects every handler sharing this user data before deleting the holder, so no later
    // signal can reach freed memory. Deleting the holder drops the signals' reference, so the
    // Download lives on only if the client kept the control. A failure, including a cancel, is
    // reported as canceled.
    static void OnFinished(WebKitDownload* download, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<Download>*>(data);
        Download& me = **holder;
        g_signal_handlers_disconnect_by_data(download, data);
        me.m_bEnded = true;
        me.m_info.inProgress = false;
        me.m_info.complete = !me.m_bFailed;
        me.m_info.canceled = me.m_bFailed;
        me.Report();
        delete holder;
    }

    WebKitDownload* m_pDownload;
    DownloadInfo m_info;
    int64_t m_nReported = 0;
    bool m_bDecided = false;
    bool m_bFailed = false;
    bool m_bEnded = false;
};

// A download the layer serves itself: the resource, once fetched, goes into a file made for it
// (never over an existing one). Lives while the client's callback or the fetch holds it.
class SchemeDownload : public DownloadControl, public std::enable_shared_from_this<SchemeDownload> {
public:
    // Holds a reference on the view for the download's whole life, so Events can still look it up
    // after the page moves on.
    SchemeDownload(WebKitWebView* view, const std::string& url)
        : m_pView(WEBKIT_WEB_VIEW(g_object_ref(view))) {
        static std::atomic<uint32_t> s_nextId{0x80000000u};
        m_info.id = s_nextId++;
        m_info.url = url;
        m_info.suggestedName = NameOf(url);
    }
    ~SchemeDownload() override { g_object_unref(m_pView); }

    // With no view events, nothing is reported, and the object is freed when the caller's
    // shared_ptr goes.
    void Start() {
        if (ViewEvents* events = Events()) {
            events->OnDownloadStarted(m_info, shared_from_this());
        }
    }

    // The first call either ends the download or starts the fetch. The path must begin with '/'
    // and the view must still have events. The file itself is made only in Write, once a good
    // response has arrived. The Sink holds a shared_ptr, which keeps the download alive until the
    // fetch answers.
    void SetDestination(const std::string& path) override {
        if (m_bStarted || m_bEnded) return;
        m_bStarted = true;
        ViewEvents* events = Events();
        if (path.empty() || path[0] != '/' || !events) {
            End(false);
            return;
        }
        m_info.fullPath = path;
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(m_info.url);
        request->SetMethod("GET");
        events->OnResourceRequest(request, std::make_unique<Sink>(shared_from_this()));
    }

    void Cancel() override {
        if (!m_bEnded) End(false);
    }

private:
    class Sink : public ResourceSink {
    public:
        explicit Sink(std::shared_ptr<SchemeDownload> owner) : m_owner(std::move(owner)) {}
        // The body goes into a shared_ptr so that the task posted to the UI thread stays cheap to
        // copy.
        void Finish(ResourceResponse response) override {
            auto owner = m_owner;
            auto body = std::make_shared<std::string>(std::move(response.body));
            int status = response.status;
            OnUi([owner, body, status] { owner->Write(status, *body); });
        }
        void Fail(cef_errorcode_t) override {
            auto owner = m_owner;
            OnUi([owner] { owner->End(false); });
        }

    private:
        // Runs the action at once when already on the UI thread, and otherwise posts it there.
        // This keeps all file and state work on the UI thread.
        static void OnUi(std::function<void()> action) {
            if (CefCurrentlyOn(TID_UI)) {
                action();
            } else {
                CefPostTask(TID_UI, std::move(action));
            }
        }
        std::shared_ptr<SchemeDownload> m_owner;
    };

    static std::string NameOf(const std::string& url) {
        std::string path = url.substr(0, url.find_first_of("?#"));
        size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char* decoded = g_uri_unescape_string(name.c_str(), nullptr);
        std::string result = decoded ? decoded : name;
        g_free(decoded);
        return result;
    }

    ViewEvents* Events() {
        WebKitView* view = WebKitView::From(m_pView);
        return view ? &view->Events() : nullptr;
    }

    // A Write that arrives after a Cancel does nothing. A non-2xx status ends the download as
    // canceled without touching the disk. An EINTR write is retried, and a write that returns zero
    // counts as a failure.
    void Write(int status, const std::string& body) {
        if (m_bEnded) return;
        if (status < 200 || status >= 300) {
            End(false);
            return;
        }
        int fd = open(m_info.fullPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        bool written = fd >= 0;
        for (size_t done = 0; written && done < body.size();) {
            ssize_t count = write(fd, body.data() + done, body.size() - done);
            if (count < 0 && errno == EINTR) continue;
            written = count > 0;
            if (written) done += static_cast<size_t>(count);
        }
        if (fd >= 0 && close(fd) != 0) written = false;
        // A file made here but left incomplete goes again; an existing one was never opened.
        if (fd >= 0 && !written) unlink(m_info.fullPath.c_str());
        // Received equals the body size only when every byte reached the file; otherwise it is 0.
        m_info.received = written ? static_cast<int64_t>(body.size()) : 0;
        m_info.total = static_cast<int64_t>(body.size());
        End(written);
    }

    // Sends the one final OnDownloadUpdated. A download that is not complete is reported as
    // canceled.
    void End(bool complete) {
        m_bEnded = true;
        m_info.inProgress = false;
        m_info.complete = complete;
        m_info.canceled = !complete;
        if (ViewEvents* events = Events()) events->OnDownloadUpdated(m_info, shared_from_this());
    }

    WebKitWebView* m_pView;
    DownloadInfo m_info;
    bool m_bStarted = false;
    bool m_bEnded = false;
};

// Connect's holder keeps the Download alive after this temporary shared_ptr goes.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    std::make_shared<Download>(download)->Connect();
}

}  // namespace

void WatchDownloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

bool IsNetworkUrl(const std::string& url) {
    char* scheme = g_uri_parse_scheme(url.c_str());
    std::string name = scheme ? scheme : "";
    g_free(scheme);
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    return name == "http" || name == "https" || name == "file" || name == "data" || name == "blob";
}

// The object stays alive only while the client holds the control passed to OnDownloadStarted, or
// while a fetch is pending.
void StartSchemeDownload(WebKitWebView* view, const std::string& url) {
    std::make_shared<SchemeDownload>(view, url)->Start();
}

}  // namespace webfw
