#include "database/versions.h"

#include <cstdlib>
#include <tuple>

namespace {

// Reads one number from the front of the rest and drops through the next ".", if any.
int TakeNumber(std::string& rest) {
    int value = std::atoi(rest.c_str());
    auto dot = rest.find('.');
    if (dot != std::string::npos) rest.erase(0, dot + 1);
    return value;
}

}  // namespace

DbVersion ParseVersion(const std::string& text) {
    std::string rest = text.empty() ? text : text.substr(1);
    DbVersion version;
    version.major = TakeNumber(rest);
    version.minor = TakeNumber(rest);
    version.patch = std::atoi(rest.c_str());
    return version;
}

bool IsVersionOlder(const std::string& reference, const std::string& stored) {
    DbVersion ref = ParseVersion(reference);
    DbVersion sto = ParseVersion(stored);
    return std::tie(sto.major, sto.minor, sto.patch) < std::tie(ref.major, ref.minor, ref.patch);
}
