/*
 * Sets up a resource manager's URL filter and providers for the internal origin. The filter
 * rewrites URLs before the providers see them, and the providers are tried in ascending order
 * number.
 */
#include "shell/resource_routes.h"

#include <vector>

#include "core/app_folder.h"
#include "core/constants.h"
#include "platform/webfw/cef_stream.h"
#include "shell/request_dump.h"

namespace {

const std::string& RoutesOrigin() {
    // Built once, on first use, from the origin constant.
    static const std::string origin = CLIENT_ORIGIN_URL;
    return origin;
}

}  // namespace

std::string FilterResourceUrl(const std::string& url) {
    const std::string& origin = RoutesOrigin();
    if (url.compare(0, origin.size(), origin) != 0) return url;
    size_t suffixAt = url.find('?');
    // A '#' is looked for only when there is no '?'. Example: origin + "about?x=1" becomes origin
    // + "about.html?x=1".
    if (suffixAt == std::string::npos) suffixAt = url.find('#');
    std::string base = url.substr(0, suffixAt);
    std::string suffix = suffixAt == std::string::npos ? std::string() : url.substr(suffixAt);
    size_t slash = base.rfind('/');
    if (slash == std::string::npos) return url;
    // A dot after the last slash means the name already has an extension, as in "app.js", so the
    // URL is kept as it is.
    if (base.find('.', slash) != std::string::npos) return url;
    return base + ".html" + suffix;
}

bool RequestDumpProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
    // Only the exact request.html address is answered here; any other URL falls through to the
    // next provider.
    if (request->url() != m_strUrl) return false;
    const std::string page = RequestDumpPage(request->request());
    CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(page.data(), page.size());
    request->Continue(new CefStreamResourceHandler("text/html", stream));
    return true;
}

void ConfigureResourceRoutes(CefRefPtr<CefResourceManager> manager) {
    manager->SetUrlFilter(FilterResourceUrl);
    manager->AddProvider(new RequestDumpProvider(RoutesOrigin() + "request.html"), 0, std::string());
    // Files the user chose for the page (the web folder is read-only), served first under the same
    // names; the program entry creates the folder, and a missing one serves nothing.
    const std::string userWebDir = UserWebFolderPath();
    // Order 50 is tried before the web folder's 100, so a user's file shadows a built one of the
    // same name.
    if (!userWebDir.empty()) manager->AddDirectoryProvider(RoutesOrigin(), userWebDir, 50, std::string());
    std::string webBuildDir;
    if (GetWebBuildDir(webBuildDir)) manager->AddDirectoryProvider(RoutesOrigin(), webBuildDir, 100, std::string());
}
