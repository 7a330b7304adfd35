/*
 * Runs the UI-process side on WebKitGTK. Initialize starts GTK, builds the one web context with
 * its data manager, registers the program's URI schemes and connects initialize-web-extensions.
 * That handler packs the helper command line and extra information into the "(as@ay)" value the
 * web process's backend reads. Custom-scheme requests become CefRequest objects, merged with any
 * pending page request the view holds, and go to the view's events with a SchemeSink that finishes
 * or fails the WebKit request. The loop methods map to gtk_main and main-context iterations.
 * WakeMainThread queues an idle that runs MainQueue's pending tasks.
 */
#include "platform/webfw/webkit/webkit_backend.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>

#include "platform/webfw/impl/main_queue.h"
#include "platform/webfw/webkit/message_codec.h"
#include "platform/webfw/webkit/webkit_download.h"
#include "platform/webfw/webkit/webkit_page_signals.h"
#include "platform/webfw/webkit/webkit_tables.h"
#include "platform/webfw/webkit/webkit_view.h"

namespace webfw {
namespace {

// Where the web-process extension module lives, from the executable's folder.
constexpr char kExtensionDirFromExecutable[] = "/../lib/zor-client/web-extensions";
// The program name the extension's entry sees.
constexpr char kHelperProgram[] = "zor-client-helper";
// Reading a request body stops once this much is read: a longer body reaches the handler cut.
constexpr gsize kMaxRequestBody = 64 * 1024 * 1024;

std::string ExecutableDir() {
    // The /proc/self/exe link names the running executable. If it cannot be read, "." is used.
    char* target = g_file_read_link("/proc/self/exe", nullptr);
    if (!target) return ".";
    char* dir = g_path_get_dirname(target);
    std::string result = dir;
    g_free(dir);
    g_free(target);
    return result;
}

std::string Canonical(const std::string& path) {
    // An unresolved path is returned as given. realpath allocates its result with malloc, hence
    // free.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result = resolved;
    free(resolved);
    return result;
}

gboolean RunPendingTasks(gpointer) {
    // Each wake runs the pending tasks once.
    MainQueue::Get().RunPending();
    return G_SOURCE_REMOVE;
}

// Finishes a URI scheme request with what the layer produced; a request left unfinished is
// failed when the sink goes away.
class SchemeSink : public ResourceSink {
public:
    // The sink holds its own request reference until it finishes or fails.
    explicit SchemeSink(WebKitURISchemeRequest* request)
        : m_pRequest(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~SchemeSink() override {
        // A request the layer never finished is failed as cancelled.
        if (m_pRequest) Fail(ERR_ABORTED);
    }

    void Finish(ResourceResponse response) override {
        if (!m_pRequest) return;
        gsize size = response.body.size();
        // The body is copied, and the stream frees the copy with g_free when done.
        gpointer data = g_memdup2(response.body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                              response.statusText.empty() ? nullptr : response.statusText.c_str());
        webkit_uri_scheme_response_set_content_type(answer, response.mimeType.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(m_pRequest, answer);
        g_object_unref(answer);
        g_object_unref(stream);
        // Release makes any later Finish, Fail or destructor call a no-op, so each request is
        // finished exactly once.
        Release();
    }

    void Fail(cef_errorcode_t error) override {
        if (!m_pRequest) return;
        GError* failure = g_error_new(WEBKIT_NETWORK_ERROR,
                                      error == ERR_ABORTED ? WEBKIT_NETWORK_ERROR_CANCELLED
                                                           : WEBKIT_NETWORK_ERROR_FAILED,
                                      "request failed (%d)", static_cast<int>(error));
        webkit_uri_scheme_request_finish_error(m_pRequest, failure);
        g_error_free(failure);
        Release();
    }

private:
    void Release() {
        g_object_unref(m_pRequest);
        m_pRequest = nullptr;
    }

    WebKitURISchemeRequest* m_pRequest;
};

// The bytes as the request's one post-data element; none when empty.
void SetBody(CefRequest& request, const std::string& bytes) {
    // An empty body leaves the request without post data.
    if (bytes.empty()) return;
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(bytes.size(), bytes.data());
    CefRefPtr<CefPostData> postData = CefPostData::Create();
    postData->AddElement(element);
    request.SetPostData(postData);
}

CefRefPtr<CefRequest> RequestOf(WebKitURISchemeRequest* schemeRequest) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(webkit_uri_scheme_request_get_uri(schemeRequest));
    const char* method = webkit_uri_scheme_request_get_http_method(schemeRequest);
    // A missing method is treated as GET.
    request->SetMethod(method ? method : "GET");
    CefRequest::HeaderMap headers;
    if (SoupMessageHeaders* soupHeaders = webkit_uri_scheme_request_get_http_headers(schemeRequest)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soupHeaders);
        const char* name;
        const char* value;
        while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace(name, value);
    }
    request->SetHeaderMap(headers);
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(schemeRequest)) {
        std::string bytes;
        char buffer[16384];
        gssize count;
        // The size test runs after each read. A chunk read once the limit is reached is dropped,
        // and the kept body can pass the limit by less than one buffer. A read error (negative
        // count) also ends the loop.
        while ((count = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0 &&
               bytes.size() < kMaxRequestBody) {
            bytes.append(buffer, static_cast<size_t>(count));
        }
        // Releases the stream reference the request getter returned.
        g_object_unref(body);
        SetBody(*request, bytes);
    }
    return request;
}

}  // namespace

WebKitBackend::~WebKitBackend() = default;

bool WebKitBackend::Initialize(const CefSettings& settings, const std::vector<SchemeRegistration>& schemes,
                               CefRefPtr<CefBrowserProcessHandler> handler) {
    // Without a display nothing is set up, and Initialize returns false.
    if (!gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr, "webfw: GTK cannot start (no display)\n");
        return false;
    }
    std::string dataPath = settings.user_data_path.ToString();
    // An empty user_data_path gives an ephemeral manager that stores nothing on disk. Otherwise,
    // data and cache go to subfolders of that path.
    WebKitWebsiteDataManager* manager =
        dataPath.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new("base-data-directory", (dataPath + "/data").c_str(),
                                                           "base-cache-directory", (dataPath + "/cache").c_str(),
                                                           nullptr);
    // Certificate errors always fail the load, whatever the settings ask.
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    m_pContext = webkit_web_context_new_with_website_data_manager(manager);
    // Drops this function's reference once the context has been created with the manager.
    g_object_unref(manager);
    webkit_web_context_set_cache_model(m_pContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WatchDownloads(m_pContext);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_pContext);
    for (const SchemeRegistration& scheme : schemes) {
        // Every scheme goes to the same handler with this backend as its data.
        webkit_web_context_register_uri_scheme(m_pContext, scheme.name.c_str(), OnSchemeRequest, this, nullptr);
        tables::ApplySchemeOptions(security, scheme.name.c_str(), scheme.options);
    }

    std::string extensionDir = settings.browser_subprocess_path.ToString();
    // browser_subprocess_path here names the extension folder. When it is empty, the folder is
    // found relative to the executable, and either way the path is canonicalized.
    m_extensionDir = Canonical(extensionDir.empty() ? ExecutableDir() + kExtensionDirFromExecutable : extensionDir);
    if (!g_file_test(m_extensionDir.c_str(), G_FILE_TEST_IS_DIR)) {
        // A missing folder is only reported. Initialize still succeeds.
        fprintf(stderr, "webfw: no web-process extension folder at %s\n", m_extensionDir.c_str());
    }
    m_userAgent = settings.user_agent.ToString();
    m_handler = handler;
    // The handler runs as each web process starts, so it reads the handler and settings as they
    // are at that time.
    g_signal_connect(m_pContext, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), this);
    return true;
}

void WebKitBackend::Shutdown() {
    if (!m_pContext) return;
    // Disconnects this backend's handlers before the context reference is dropped.
    g_signal_handlers_disconnect_by_data(m_pContext, this);
    g_object_unref(m_pContext);
    m_pContext = nullptr;
    m_handler = nullptr;
    // Let WebKit finish what the closed views left behind.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void WebKitBackend::OnInitializeWebExtensions(WebKitWebContext* context, gpointer self) {
    auto* me = static_cast<WebKitBackend*>(self);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    // The program name and renderer type are set first, so the handler sees them and can add its
    // own switches before argv is read.
    commandLine->SetProgram(kHelperProgram);
    commandLine->AppendSwitchWithValue("type", "renderer");
    CefRefPtr<CefListValue> extraInfo = CefListValue::Create();
    if (me->m_handler) {
        me->m_handler->OnBeforeChildProcessLaunch(commandLine);
        // Whatever the handler puts in extraInfo is encoded into the user data below.
        me->m_handler->OnRenderProcessThreadCreated(extraInfo);
    }
    std::vector<CefString> argv;
    commandLine->GetArgv(argv);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const CefString& arg : argv) g_variant_builder_add(&args, "s", arg.ToString().c_str());
    // Every web process gets the same folder and the same user data.
    webkit_web_context_set_web_extensions_directory(context, me->m_extensionDir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(as@ay)", &args, codec::EncodeList(*extraInfo)));
}

void WebKitBackend::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    auto sink = std::make_unique<SchemeSink>(request);
    // A request from no known view is failed as cancelled.
    WebKitView* view = WebKitView::From(webkit_uri_scheme_request_get_web_view(request));
    if (!view) {
        sink->Fail(ERR_ABORTED);
        return;
    }
    CefRefPtr<CefRequest> asked = RequestOf(request);
    PageRequest loaded;
    // A pending request is matched by URL. Its headers are added with emplace, and its method and
    // body replace WebKit's.
    if (view->TakePendingRequest(asked->GetURL().ToString(), loaded)) {
        // A page load the layer started with a method, headers and body WebKit cannot carry.
        CefRequest::HeaderMap headers;
        asked->GetHeaderMap(headers);
        for (const auto& [name, value] : loaded.headers) headers.emplace(name, value);
        asked->SetHeaderMap(headers);
        asked->SetMethod(loaded.method);
        SetBody(*asked, loaded.body);
    }
    // Ownership of the sink passes to the view's handler. If the handler drops it unfinished, the
    // destructor fails the request.
    view->Events().OnResourceRequest(asked, std::move(sink));
}

void WebKitBackend::RunMessageLoop() {
    ++m_nLoopDepth;
    // A quit requested before the loop starts skips the loop. The flag is then reset either way.
    if (!m_bQuitRequested) gtk_main();
    m_bQuitRequested = false;
    --m_nLoopDepth;
}

void WebKitBackend::QuitMessageLoop() {
    // When no gtk_main is running, the request is stored so the next RunMessageLoop returns at
    // once.
    if (m_nLoopDepth > 0 && gtk_main_level() > 0) {
        gtk_main_quit();
    } else {
        m_bQuitRequested = true;
    }
}

void WebKitBackend::DoMessageLoopWork() {
    // At most 8 non-blocking iterations, so a busy main context cannot hold the caller for long.
    for (int i = 0; i < 8 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// Each call queues its own idle source on the default context, and each runs the pending tasks
// once.
void WebKitBackend::WakeMainThread() { g_idle_add_full(G_PRIORITY_DEFAULT, RunPendingTasks, nullptr, nullptr); }

std::unique_ptr<BrowserView> WebKitBackend::CreateView(ViewEvents& events, const CefWindowInfo& windowInfo,
                                                       const CefBrowserSettings& settings) {
    GtkWidget* parent = windowInfo.parent_window;
    if (!m_pContext) return nullptr;
    // A windowed view needs a GTK container as parent. A windowless one may have no parent at all.
    if (!windowInfo.windowless_rendering_enabled && (!parent || !GTK_IS_CONTAINER(parent))) return nullptr;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_pContext, nullptr));
    // Sinks the floating reference so this function owns one. It is dropped once WebKitView has
    // been made from the view.
    g_object_ref_sink(view);
    PlaceNewView(view, windowInfo, settings, m_userAgent);
    auto result = std::make_unique<WebKitView>(events, view);
    g_object_unref(view);
    return result;
}

// Does nothing: the requested schemes are ignored.
void WebKitBackend::SetCookieSchemes(const std::vector<std::string>&) {
    // WebKit keeps cookies for http and https, which is what the program asks; it has no
    // setting for further schemes.
}

}  // namespace webfw
