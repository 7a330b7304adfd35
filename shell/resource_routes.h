#pragma once
// The web application's routes: every browser's resource manager answers the internal origin
// (CLIENT_ORIGIN_URL) from the installed web folder, after a URL filter has given extension-less
// page addresses the ending ".html"; the origin followed by "request.html" answers a page that
// dumps the request. Paths that leave the folder and files that do not exist are answered 404,
// never from the network. The filter and the providers run wherever the resource manager calls
// them and keep no state besides their fixed URL.
#include <string>

#include "core/app_folder.h"
#include "platform/webfw/cef_resource_manager.h"

std::string FilterResourceUrl(const std::string& url);

// Filter, request-dump provider (order 0), directory provider of the user's web folder under the
// application data folder (order 50), directory provider of the web folder (order 100).
void ConfigureResourceRoutes(CefRefPtr<CefResourceManager> manager);

class RequestDumpProvider : public CefResourceManager::Provider {
public:
    explicit RequestDumpProvider(const std::string& url) : m_strUrl(url) {}
    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;

private:
    std::string m_strUrl;
};
