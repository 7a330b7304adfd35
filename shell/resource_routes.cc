#include "shell/resource_routes.h"

#include <unistd.h>

#include <vector>

#include "core/app_folder.h"
#include "core/constants.h"
#include "platform/webfw/cef_stream.h"
#include "shell/request_dump.h"

namespace {

const std::string& RoutesOrigin() {
    static const std::string origin = CLIENT_ORIGIN_URL;
    return origin;
}

}  // namespace

bool GetWebBuildDir(std::string& dir) {
    // The link's length is not known beforehand: grow the buffer until the whole path fits.
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            dir.clear();
            break;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            dir.assign(buffer.data(), static_cast<size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos) dir.erase(slash);
    dir += WEB_BUILD_PATH;
    return true;
}

std::string FilterResourceUrl(const std::string& url) {
    const std::string& origin = RoutesOrigin();
    if (url.compare(0, origin.size(), origin) != 0) return url;
    size_t suffixAt = url.find('?');
    if (suffixAt == std::string::npos) suffixAt = url.find('#');
    std::string base = url.substr(0, suffixAt);
    std::string suffix = suffixAt == std::string::npos ? std::string() : url.substr(suffixAt);
    size_t slash = base.rfind('/');
    if (slash == std::string::npos) return url;
    if (base.find('.', slash) != std::string::npos) return url;
    return base + ".html" + suffix;
}

bool RequestDumpProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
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
    if (!userWebDir.empty()) manager->AddDirectoryProvider(RoutesOrigin(), userWebDir, 50, std::string());
    std::string webBuildDir;
    if (GetWebBuildDir(webBuildDir)) manager->AddDirectoryProvider(RoutesOrigin(), webBuildDir, 100, std::string());
}
