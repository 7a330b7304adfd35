#include "core/app_folder.h"

#include <unistd.h>

#include <vector>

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
