#pragma once
// Rewrites a script extension for an engine without native function declarations: each
// "native function NAME(...);" becomes a variable bound to the native function NAME, read from
// an object that the engine puts under a one-time global name just before the code runs. The
// code runs inside a block, so the object is reachable by the extension's own functions only.
#include <string>
#include <vector>

namespace webfw {

struct RewrittenExtension {
    std::string code;
    std::vector<std::string> natives;
};

RewrittenExtension RewriteExtension(const std::string& code, const std::string& nativesKey);

}  // namespace webfw
