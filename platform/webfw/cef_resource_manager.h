#pragma once
// webfw (this program's layer over WebKitGTK): a resource manager for a browser's request
// handler. It runs each request's URL through an optional filter, then offers it to providers in
// ascending order (equal orders in the order they were added) until one serves it. Requests no
// provider serves get no handler (for a custom scheme the layer then answers 404). It runs on
// the UI thread; a provider may answer later from any thread through Request::Continue.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webfw/cef_client.h"

class CefResourceManager : public CefBaseRefCounted {
    // One request on its way through the providers.
    struct Pending;

public:
    using UrlFilter = std::function<std::string(const std::string& url)>;
    using MimeTypeResolver = std::function<std::string(const std::string& url)>;

    class Request : public CefBaseRefCounted {
    public:
        // The filtered URL without query and fragment.
        std::string url() const;
        CefRefPtr<CefBrowser> browser() const;
        CefRefPtr<CefFrame> frame() const;
        CefRefPtr<CefRequest> request() const;
        UrlFilter url_filter() const;
        MimeTypeResolver mime_type_resolver() const;
        // A handler serves the request; none hands it to the next provider. Any thread.
        void Continue(CefRefPtr<CefResourceHandler> handler);
        // No further provider is asked; the request gets no handler. Any thread.
        void Stop();

    private:
        friend class CefResourceManager;
        Request(std::shared_ptr<Pending> pending, CefRefPtr<CefResourceManager> manager, size_t index)
            : m_pending(std::move(pending)), m_manager(manager), m_nIndex(index) {}

        std::shared_ptr<Pending> m_pending;
        CefRefPtr<CefResourceManager> m_manager;
        size_t m_nIndex;
        IMPLEMENT_REFCOUNTING(Request);
    };

    class Provider {
    public:
        virtual ~Provider() = default;
        // True when the provider takes the request and will call Continue or Stop on it.
        virtual bool OnRequest(CefRefPtr<Request> request) = 0;
        virtual void OnRequestCanceled(CefRefPtr<Request> /*request*/) {}
    };

    CefResourceManager();
    ~CefResourceManager() override;

    // Serves the content for exactly this URL.
    void AddContentProvider(const std::string& url, const std::string& content,
                            const std::string& mimeType, int order, const std::string& identifier);
    // Serves files under directoryPath for URLs under urlPath. Paths that leave the folder (a ".."
    // segment, also percent-encoded, or a link pointing outside) and missing files are not served.
    void AddDirectoryProvider(const std::string& urlPath, const std::string& directoryPath, int order,
                              const std::string& identifier);
    // Takes ownership of the provider.
    void AddProvider(Provider* provider, int order, const std::string& identifier);
    void RemoveProviders(const std::string& identifier);
    void RemoveAllProviders();
    void SetMimeTypeResolver(const MimeTypeResolver& resolver);
    void SetUrlFilter(const UrlFilter& filter);

    // For the client's CefRequestHandler methods of the same names.
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback);
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                     CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request);

private:
    struct ProviderEntry {
        std::unique_ptr<Provider> provider;
        int order;
        std::string identifier;
    };
    void AddEntry(std::unique_ptr<Provider> provider, int order, const std::string& identifier);
    // Offers the request to the providers from index on, until one takes it.
    void Offer(const std::shared_ptr<Pending>& pending, size_t index);
    // The decision of the provider at index (stale decisions are ignored); UI thread.
    void Decide(const std::shared_ptr<Pending>& pending, size_t index, CefRefPtr<CefResourceHandler> handler,
                bool final);
    void Finish(const std::shared_ptr<Pending>& pending, CefRefPtr<CefResourceHandler> handler);

    std::vector<ProviderEntry> m_providers;
    UrlFilter m_filter;
    MimeTypeResolver m_resolver;
    std::map<uint64_t, CefRefPtr<CefResourceHandler>> m_ready;
    IMPLEMENT_REFCOUNTING(CefResourceManager);
};
