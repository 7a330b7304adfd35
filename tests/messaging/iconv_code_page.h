#pragma once
// A code-page service on glibc iconv for the messaging tests, fuzz targets and benchmarks: the
// same three plain functions the controller hands to the message objects.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "messaging/code_page.h"

namespace zor_test {

struct IconvCodePage {
    uint32_t number;  // as the servers name their code page
    const char* charset;
};

// The identifier handed to the callbacks is the row's index + 1; 0 stays "none" (ASCII).
inline constexpr IconvCodePage kIconvCodePages[] = {
    {65001, "UTF-8"}, {949, "CP949"}, {1251, "CP1251"}, {28591, "ISO-8859-1"}, {936, "CP936"}};

inline PlatformEncoding IconvEncodingOf(uint32_t number) {
    for (size_t i = 0; i < sizeof(kIconvCodePages) / sizeof(kIconvCodePages[0]); ++i) {
        if (kIconvCodePages[i].number == number) return i + 1;
    }
    return 0;
}

inline const char* IconvCharset(PlatformEncoding encoding) {
    if (encoding == 0) return "ASCII";
    if (encoding > sizeof(kIconvCodePages) / sizeof(kIconvCodePages[0])) return nullptr;
    return kIconvCodePages[encoding - 1].charset;
}

// Converts `length` bytes between charsets; false on bytes the source charset does not hold or
// characters the target cannot represent.
inline bool IconvConvert(const char* to, const char* from, const char* in, size_t length,
                         std::string& out) {
    if (to == nullptr || from == nullptr) return false;
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1)) return false;
    std::unique_ptr<void, int (*)(iconv_t)> guard(handle, &iconv_close);
    std::string result(length * 4 + 16, '\0');
    char* src = const_cast<char*>(in);
    char* dst = &result[0];
    size_t srcLeft = length, dstLeft = result.size();
    if (iconv(handle, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
    result.resize(result.size() - dstLeft);
    out = result;
    return true;
}

inline PlatformEncoding IconvGetEncoding(uint32_t number) {
    return IconvEncodingOf(number);
}

inline bool IconvDecode(PlatformEncoding encoding, const char* bytes, int length,
                        std::string* out) {
    if (out == nullptr) return false;
    if (bytes == nullptr || length <= 0) {
        out->clear();
        return true;
    }
    return IconvConvert("UTF-8", IconvCharset(encoding), bytes,
                        strnlen(bytes, static_cast<size_t>(length)), *out);
}

inline bool IconvEncode(PlatformEncoding encoding, const std::wstring* text, std::string* out) {
    if (text == nullptr || out == nullptr) return false;
    return IconvConvert(IconvCharset(encoding), "WCHAR_T",
                        reinterpret_cast<const char*>(text->data()), text->size() * sizeof(wchar_t),
                        *out);
}

}  // namespace zor_test
