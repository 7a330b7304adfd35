/*
 * Serves resource requests from an ordered list of providers. OnBeforeResourceLoad builds a shared
 * Pending record, and Offer walks the providers in ascending order until one takes the request.
 * That provider answers later, from any thread, through its Request by Continue or Stop. Decide
 * moves each answer to the UI thread and then either tries the next provider or finishes. Finish
 * stores the chosen handler under the request identifier and resumes the load, and
 * GetResourceHandler hands that handler out once.
 */
#include "platform/webfw/cef_resource_manager.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/webfw/cef_parser.h"
#include "platform/webfw/cef_stream.h"

namespace {

// Cuts at the first '?' or '#'; with neither, find_first_of gives npos and the whole URL is kept.
std::string WithoutQueryOrFragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Percent-decodes a URL path; false for a decoded NUL byte or a malformed escape.
bool DecodePath(const std::string& path, std::string& out) {
    out.clear();
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // An escape needs two hex digits after the '%': "a%4" or "%zz" fails the whole path.
        if (i + 2 >= path.size() || !isxdigit(static_cast<unsigned char>(path[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            return false;
        }
        // Decoding happens before the segment checks in FileFor, so "%2E%2E" is caught there as
        // "..", and "%2F" splits a segment like a literal slash.
        char byte = static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        if (byte == '\0') return false;
        out += byte;
        i += 2;
    }
    return true;
}

// Resolves symlinks, "." and ".." through the file system; any failure, such as a missing file,
// gives an empty string, which the later prefix checks reject.
std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string DefaultMimeType(const std::string& url) {
    return webfw::MimeTypeOfPath(WithoutQueryOrFragment(url));
}

// Serves one stored text with a fixed MIME type for a URL that must exactly equal the request's
// filtered URL, whose query and fragment are already stripped.
class ContentProvider : public CefResourceManager::Provider {
public:
    ContentProvider(std::string url, std::string content, std::string mimeType)
        : m_url(std::move(url)), m_content(std::move(content)), m_mimeType(std::move(mimeType)) {}

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        if (request->url() != m_url) return false;
        request->Continue(new CefStreamResourceHandler(
            m_mimeType, CefStreamReader::CreateForData(m_content.data(), m_content.size())));
        return true;
    }

private:
    std::string m_url;
    std::string m_content;
    std::string m_mimeType;
};

// Files of one folder; nothing outside it is ever opened.
class DirectoryProvider : public CefResourceManager::Provider {
public:
    DirectoryProvider(std::string urlPath, const std::string& directory)
        : m_urlPath(std::move(urlPath)), m_root(CanonicalPath(directory)) {
        if (!m_urlPath.empty() && m_urlPath.back() != '/') m_urlPath += '/';
    }

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        const std::string url = request->url();
        // An unresolvable folder leaves m_root empty, so this provider then declines every
        // request.
        if (m_root.empty() || url.rfind(m_urlPath, 0) != 0) return false;
        std::string file = FileFor(url.substr(m_urlPath.size()));
        if (file.empty()) return false;
        CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForFile(file);
        if (!stream) return false;
        // The MIME type comes from the manager's resolver, or from DefaultMimeType when none was
        // set.
        request->Continue(new CefStreamResourceHandler(request->mime_type_resolver()(url), stream));
        return true;
    }

private:
    // The regular file for a relative URL path inside the folder, or empty.
    std::string FileFor(const std::string& relative) const {
        std::string decoded;
        if (!DecodePath(relative, decoded)) return std::string();
        size_t start = 0;
        // Splits on '/' and rejects any "." or ".." segment, so "js/../x" fails here; empty
        // segments, as in "a//b" or after a trailing slash, pass.
        while (start <= decoded.size()) {
            size_t end = decoded.find('/', start);
            std::string segment = decoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (segment == ".." || segment == ".") return std::string();
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // Canonicalising follows symlinks, so a link inside the folder that points outside fails
        // the prefix check below; the folder itself fails it too, since its canonical path lacks
        // the trailing slash.
        std::string canonical = CanonicalPath(m_root + "/" + decoded);
        if (canonical.rfind(m_root + "/", 0) != 0) return std::string();
        struct stat info;
        // Only a regular file is served; a directory or a missing path makes the provider decline.
        if (stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
        return canonical;
    }

    std::string m_urlPath;
    std::string m_root;
};

}  // namespace

// Shared by the manager, every Request handed out and any posted task, so it lives until the last
// of them lets go.
struct CefResourceManager::Pending {
    std::string url;
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefRequest> request;
    UrlFilter filter;
    MimeTypeResolver resolver;
    CefRefPtr<CefRequestCallback> callback;
    // Index of the provider now holding the request; answers carrying any other index are stale.
    size_t current = 0;
    bool done = false;
};

std::string CefResourceManager::Request::url() const { return m_pending->url; }
CefRefPtr<CefBrowser> CefResourceManager::Request::browser() const { return m_pending->browser; }
CefRefPtr<CefFrame> CefResourceManager::Request::frame() const { return m_pending->frame; }
CefRefPtr<CefRequest> CefResourceManager::Request::request() const { return m_pending->request; }
CefResourceManager::UrlFilter CefResourceManager::Request::url_filter() const { return m_pending->filter; }
CefResourceManager::MimeTypeResolver CefResourceManager::Request::mime_type_resolver() const {
    return m_pending->resolver;
}

// A null handler passes the request on to the next provider; a non-null one ends the search with
// it.
void CefResourceManager::Request::Continue(CefRefPtr<CefResourceHandler> handler) {
    m_manager->Decide(m_pending, m_nIndex, handler, handler != nullptr);
}

// Ends the search with no handler, so the load resumes and GetResourceHandler returns null for it.
void CefResourceManager::Request::Stop() { m_manager->Decide(m_pending, m_nIndex, nullptr, true); }

CefResourceManager::CefResourceManager() = default;
CefResourceManager::~CefResourceManager() = default;

void CefResourceManager::AddEntry(std::unique_ptr<Provider> provider, int order, const std::string& identifier) {
    // With orders 0, 10, 10, 20, a new entry of order 10 lands after both tens and before 20, so
    // equal orders keep the order they were added in.
    auto position = std::upper_bound(m_providers.begin(), m_providers.end(), order,
                                     [](int value, const ProviderEntry& entry) { return value < entry.order; });
    m_providers.insert(position, ProviderEntry{std::move(provider), order, identifier});
}

void CefResourceManager::AddContentProvider(const std::string& url, const std::string& content,
                                            const std::string& mimeType, int order,
                                            const std::string& identifier) {
    AddEntry(std::make_unique<ContentProvider>(url, content, mimeType), order, identifier);
}

void CefResourceManager::AddDirectoryProvider(const std::string& urlPath, const std::string& directoryPath,
                                              int order, const std::string& identifier) {
    AddEntry(std::make_unique<DirectoryProvider>(urlPath, directoryPath), order, identifier);
}

// The manager takes ownership of a non-null provider; null is ignored.
void CefResourceManager::AddProvider(Provider* provider, int order, const std::string& identifier) {
    if (provider) AddEntry(std::unique_ptr<Provider>(provider), order, identifier);
}

void CefResourceManager::RemoveProviders(const std::string& identifier) {
    m_providers.erase(std::remove_if(m_providers.begin(), m_providers.end(),
                                     [&](const ProviderEntry& e) { return e.identifier == identifier; }),
                      m_providers.end());
}

void CefResourceManager::RemoveAllProviders() { m_providers.clear(); }

void CefResourceManager::SetMimeTypeResolver(const MimeTypeResolver& resolver) { m_resolver = resolver; }

void CefResourceManager::SetUrlFilter(const UrlFilter& filter) { m_filter = filter; }

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                            CefRefPtr<CefFrame> frame,
                                                            CefRefPtr<CefRequest> request,
                                                            CefRefPtr<CefRequestCallback> callback) {
    CEF_REQUIRE_UI_THREAD();
    // With no providers nothing is recorded and the load goes on without waiting.
    if (m_providers.empty()) return RV_CONTINUE;
    auto pending = std::make_shared<Pending>();
    std::string url = request->GetURL().ToString();
    // The filter sees the full URL; query and fragment are stripped after it, so providers match
    // on the bare path.
    pending->url = WithoutQueryOrFragment(m_filter ? m_filter(url) : url);
    pending->browser = browser;
    pending->frame = frame;
    pending->request = request;
    pending->filter = m_filter;
    pending->resolver = m_resolver ? m_resolver : MimeTypeResolver(DefaultMimeType);
    pending->callback = callback;
    Offer(pending, 0);
    // The load now waits until Finish calls the callback.
    return RV_CONTINUE_ASYNC;
}

void CefResourceManager::Offer(const std::shared_ptr<Pending>& pending, size_t index) {
    for (; index < m_providers.size(); ++index) {
        pending->current = index;
        // A provider returning true keeps the request and must answer later through Continue or
        // Stop; false moves on at once. If every provider declines, the search ends with no
        // handler.
        if (m_providers[index].provider->OnRequest(new Request(pending, this, index))) return;
    }
    Finish(pending, nullptr);
}

void CefResourceManager::Decide(const std::shared_ptr<Pending>& pending, size_t index,
                                CefRefPtr<CefResourceHandler> handler, bool final) {
    // The posted task holds a reference to the manager, keeping it alive until the task runs.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<CefResourceManager> self(this);
        CefPostTask(TID_UI, [self, pending, index, handler, final] { self->Decide(pending, index, handler, final); });
        return;
    }
    // Drops answers that arrive after the request finished, or that come from a provider other
    // than the one now holding it.
    if (pending->done || pending->current != index) return;
    if (final) {
        Finish(pending, handler);
    } else {
        Offer(pending, index + 1);
    }
}

void CefResourceManager::Finish(const std::shared_ptr<Pending>& pending, CefRefPtr<CefResourceHandler> handler) {
    if (pending->done) return;
    pending->done = true;
    // Keyed by request identifier for GetResourceHandler; with no handler nothing is stored.
    if (handler) m_ready[pending->request->GetIdentifier()] = handler;
    CefRefPtr<CefRequestCallback> callback = pending->callback;
    // The callback is cleared before Continue, and done is set above, so a request is resumed only
    // once.
    pending->callback = nullptr;
    if (callback) callback->Continue(true);
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(CefRefPtr<CefBrowser>,
                                                                     CefRefPtr<CefFrame>,
                                                                     CefRefPtr<CefRequest> request) {
    CEF_REQUIRE_UI_THREAD();
    // Each stored handler is handed out once and then erased.
    auto it = m_ready.find(request->GetIdentifier());
    if (it == m_ready.end()) return nullptr;
    CefRefPtr<CefResourceHandler> handler = it->second;
    m_ready.erase(it);
    return handler;
}
