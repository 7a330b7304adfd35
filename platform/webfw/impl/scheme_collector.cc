/*
 * Records the custom schemes an application registers: each name is lowercased and refused when
 * empty, built in or already recorded, otherwise stored with its options.
 */
#include <algorithm>
#include <cctype>

#include "platform/webfw/impl/ui_state.h"

namespace webfw {
namespace {

// Schemes the engine handles itself; an application cannot claim them.
constexpr const char* kBuiltInSchemes[] = {"http", "https", "file", "data", "about", "blob",
                                           "javascript", "ws", "wss", "ftp"};

}  // namespace

bool SchemeCollector::AddCustomScheme(const CefString& schemeName, int options) {
    std::string name = schemeName.ToString();
    // Lowercased byte by byte, so MyApp and myapp count as the same scheme.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.empty() || std::find(std::begin(kBuiltInSchemes), std::end(kBuiltInSchemes), name) !=
                            std::end(kBuiltInSchemes)) {
        return false;
    }
    // The duplicate check runs on the lowercased name, and a refused duplicate keeps the first
    // options.
    for (const auto& scheme : schemes) {
        if (scheme.name == name) return false;
    }
    schemes.push_back({name, options});
    return true;
}

}  // namespace webfw
