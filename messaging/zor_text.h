#pragma once
// Text conversions of the ZOR converter that report bad input instead of throwing (private to
// messaging/).
#include <cstddef>
#include <string>

namespace zor_text {

// Wide text to UTF-8; false for a character that has no UTF-8 form (a lone surrogate).
bool ToUtf8(const std::wstring& text, std::string& out);
// UTF-8 bytes to wide text; false for bytes that are not UTF-8.
bool FromUtf8(const char* bytes, size_t length, std::wstring& out);
// Bytes in the process locale's multibyte form, up to the first zero byte.
std::wstring FromMultiByte(const char* bytes, size_t length);

}  // namespace zor_text
