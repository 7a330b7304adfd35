/*
 * Runs a resource request through the client's request handler and the registered scheme handler
 * factories, and hands the result to a ResourceSink. A ResourceJob goes through
 * OnBeforeResourceLoad, handler lookup, ProcessRequest, the response headers and the body reads.
 * Each step that may finish later gets a JobCallback holding the job, so the job lives while a
 * callback may still resume it. Fail and Finish each take the sink away, so the sink hears only
 * one outcome. Factories live in a global map keyed by lower-case scheme and domain.
 */
#include "platform/webfw/impl/resource_dispatch.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/webfw/cef_client.h"
#include "platform/webfw/cef_parser.h"

namespace webfw {
namespace {

std::mutex g_mtxFactories;
std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> g_factories;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

CefRefPtr<CefSchemeHandlerFactory> FindFactory(const std::string& scheme, const std::string& host) {
    std::lock_guard<std::mutex> lock(g_mtxFactories);
    // The exact host is tried first, then the empty domain; for host 'x.com', a factory for
    // ('app', 'x.com') wins over one for ('app', '').
    for (const std::string& domain : {host, std::string()}) {
        auto it = g_factories.find({scheme, domain});
        if (it != g_factories.end()) return it->second;
    }
    return nullptr;
}

class JobCallback;

// One request on its way through the handlers; kept alive by the callbacks that may resume it.
class ResourceJob : public std::enable_shared_from_this<ResourceJob> {
public:
    ResourceJob(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                std::unique_ptr<ResourceSink> sink)
        : m_browser(browser), m_frame(frame), m_request(request), m_sink(std::move(sink)) {}

    void Start();

private:
    // A callback that goes on with the step, or fails the request when cancelled.
    CefRefPtr<JobCallback> Then(void (ResourceJob::*step)());
    void FindHandler();
    void HandlerReady();
    void ReadBody();
    void Fail(cef_errorcode_t error);
    void Finish(ResourceResponse response);

    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    CefRefPtr<CefRequest> m_request;
    std::unique_ptr<ResourceSink> m_sink;
    CefRefPtr<CefResourceHandler> m_handler;
    ResourceResponse m_response;
};

// The callbacks a handler gets: continue or cancel the job (once), from any thread.
class JobCallback : public CefCallback, public CefRequestCallback {
public:
    JobCallback(std::shared_ptr<ResourceJob> job, std::function<void(ResourceJob&, bool)> next)
        : m_job(std::move(job)), m_next(std::move(next)) {}
    void Continue() override { Done(true); }
    void Continue(bool allow) override { Done(allow); }
    void Cancel() override { Done(false); }

private:
    // Swapping the job and the step out under the lock makes only the first Continue or Cancel
    // count; later calls find no job and return.
    void Done(bool proceed) {
        std::shared_ptr<ResourceJob> job;
        std::function<void(ResourceJob&, bool)> next;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            job.swap(m_job);
            next.swap(m_next);
        }
        if (!job) return;
        // A resumed step runs at once when already on the UI thread, and is posted there
        // otherwise.
        if (CefCurrentlyOn(TID_UI)) {
            next(*job, proceed);
        } else {
            CefPostTask(TID_UI, [job, next, proceed] { next(*job, proceed); });
        }
    }

    std::mutex m_mtx;
    std::shared_ptr<ResourceJob> m_job;
    std::function<void(ResourceJob&, bool)> m_next;
    IMPLEMENT_REFCOUNTING(JobCallback);
};

CefRefPtr<JobCallback> ResourceJob::Then(void (ResourceJob::*step)()) {
    return new JobCallback(shared_from_this(), [step](ResourceJob& job, bool proceed) {
        if (proceed) {
            (job.*step)();
        } else {
            job.Fail(ERR_ABORTED);
        }
    });
}

void ResourceJob::Start() {
    CefRefPtr<CefClient> client = m_browser ? m_browser->GetHost()->GetClient() : nullptr;
    CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
    if (!handler) {
        FindHandler();
        return;
    }
    CefRefPtr<JobCallback> callback = Then(&ResourceJob::FindHandler);
    // RV_CONTINUE also goes through the callback, so FindHandler runs on the same path as an
    // asynchronous continue. With RV_CONTINUE_ASYNC the handler keeps the callback and calls it
    // later.
    switch (handler->OnBeforeResourceLoad(m_browser, m_frame, m_request, callback.get())) {
        case RV_CANCEL:
            callback->Cancel();
            break;
        case RV_CONTINUE:
            callback->Continue(true);
            break;
        case RV_CONTINUE_ASYNC:
            break;
    }
}

void ResourceJob::FindHandler() {
    CefRefPtr<CefClient> client = m_browser ? m_browser->GetHost()->GetClient() : nullptr;
    CefRefPtr<CefRequestHandler> requestHandler = client ? client->GetRequestHandler() : nullptr;
    // A resource handler from the request handler takes precedence over any scheme factory.
    if (requestHandler) m_handler = requestHandler->GetResourceHandler(m_browser, m_frame, m_request);
    if (!m_handler) {
        CefURLParts parts;
        if (CefParseURL(m_request->GetURL(), parts)) {
            std::string scheme = parts.scheme.ToString();
            if (auto factory = FindFactory(scheme, parts.host.ToString())) {
                m_handler = factory->Create(m_browser, m_frame, scheme, m_request);
            }
        }
    }
    // With no handler from either source, the request completes as a 404 plain-text response
    // rather than failing.
    if (!m_handler) {
        ResourceResponse notFound;
        notFound.status = 404;
        notFound.statusText = "Not Found";
        notFound.mimeType = "text/plain";
        notFound.body = "Not Found";
        Finish(std::move(notFound));
        return;
    }
    CefRefPtr<JobCallback> callback = Then(&ResourceJob::HandlerReady);
    // A false return from ProcessRequest cancels the callback, which fails the job with
    // ERR_ABORTED.
    if (!m_handler->ProcessRequest(m_request, callback.get())) {
        callback->Cancel();
    }
}

void ResourceJob::HandlerReady() {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64 length = -1;
    CefString redirect;
    m_handler->GetResponseHeaders(response, length, redirect);
    if (response->GetError() != ERR_NONE) {
        Fail(response->GetError());
        return;
    }
    // A status of 0 becomes 200, and a non-empty redirect turns the response into a 302 with a
    // Location header. A known length, say 1000, reserves that many bytes for the body.
    m_response.status = response->GetStatus() ? response->GetStatus() : 200;
    m_response.statusText = response->GetStatusText().ToString();
    m_response.mimeType = response->GetMimeType().ToString();
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    for (const auto& [name, value] : headers) m_response.headers.emplace(name.ToString(), value.ToString());
    if (!redirect.empty()) {
        m_response.status = 302;
        m_response.headers.emplace("Location", redirect.ToString());
    }
    if (length > 0) m_response.body.reserve(static_cast<size_t>(length));
    ReadBody();
}

void ResourceJob::ReadBody() {
    constexpr int kChunk = 65536;
    char buffer[kChunk];
    for (;;) {
        int bytesRead = 0;
        CefRefPtr<JobCallback> callback = Then(&ResourceJob::ReadBody);
        // Each round gets a fresh callback. A false return ends the body and finishes; true with
        // bytes appends them and reads on. True with no bytes means the handler will call the
        // callback, which enters ReadBody again.
        if (!m_handler->ReadResponse(buffer, kChunk, bytesRead, callback.get())) break;
        if (bytesRead <= 0) return;  // the handler continues later
        m_response.body.append(buffer, static_cast<size_t>(bytesRead));
    }
    Finish(std::move(m_response));
}

void ResourceJob::Fail(cef_errorcode_t error) {
    if (!m_sink) return;
    // The handler is cancelled only if one was found. Moving the sink out makes any later Fail or
    // Finish do nothing.
    if (m_handler) m_handler->Cancel();
    std::unique_ptr<ResourceSink> sink = std::move(m_sink);
    sink->Fail(error);
}

void ResourceJob::Finish(ResourceResponse response) {
    if (!m_sink) return;
    // When no MIME type was given, it comes from the extension of the URL's path, or is
    // 'application/octet-stream' when that gives nothing.
    if (response.mimeType.empty()) {
        CefURLParts parts;
        bool parsed = CefParseURL(m_request->GetURL(), parts);
        response.mimeType = MimeTypeOfPath(parsed ? parts.path.ToString() : std::string());
    }
    std::unique_ptr<ResourceSink> sink = std::move(m_sink);
    sink->Finish(std::move(response));
}

}  // namespace

void StartResourceRequest(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefRequest> request, std::unique_ptr<ResourceSink> sink) {
    // The job lives in a shared_ptr so callbacks can keep it; after Start returns, only the
    // callbacks that are still held keep it alive.
    std::make_shared<ResourceJob>(browser, frame, request, std::move(sink))->Start();
}

void ClearResourceDispatch() { CefClearSchemeHandlerFactories(); }

}  // namespace webfw

bool CefRegisterSchemeHandlerFactory(const CefString& schemeName, const CefString& domainName,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
    if (schemeName.empty()) return false;
    std::lock_guard<std::mutex> lock(webfw::g_mtxFactories);
    // Scheme and domain are lower-cased to match the lower-case parts that FindFactory receives; a
    // null factory removes the entry instead.
    auto key = std::make_pair(webfw::Lower(schemeName.ToString()), webfw::Lower(domainName.ToString()));
    if (factory) {
        webfw::g_factories[key] = factory;
    } else {
        webfw::g_factories.erase(key);
    }
    return true;
}

bool CefClearSchemeHandlerFactories() {
    // The old map is swapped out under the lock; since dropped is declared first, its factories
    // are released after the lock is freed.
    std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> dropped;
    std::lock_guard<std::mutex> lock(webfw::g_mtxFactories);
    dropped.swap(webfw::g_factories);
    return true;
}
