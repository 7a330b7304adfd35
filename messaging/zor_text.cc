/*
 * Wraps the utilities' conversions so that a std::range_error from either UTF-8 direction becomes
 * a false result; `out` is assigned only on success, so a failure leaves it as it was.
 */
#include "messaging/zor_text.h"

#include <stdexcept>

#include "core/utilities.h"

namespace zor_text {

bool ToUtf8(const std::wstring& text, std::string& out) {
    try {
        out = CUtilities::WideToUtf8(text);
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

bool FromUtf8(const char* bytes, size_t length, std::wstring& out) {
    try {
        out = CUtilities::Utf8ToWide(std::string(bytes, length));
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

std::wstring FromMultiByte(const char* bytes, size_t length) {
    return CUtilities::MultiByteToWide(std::string(bytes, length));
}

}  // namespace zor_text
