#include "platform/webfw/cef_string.h"

#include <cstdint>

namespace webfw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Reads one code point from UTF-8; advances i past what was read (one byte for a bad sequence).
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t c;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    size_t j = i;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || IsSurrogate(c)) return kReplacement;
    i = j;
    return c;
}

// Writes c as UTF-8 at to; returns the end of what was written.
char* WriteUtf8(char* to, char32_t c) {
    if (c < 0x80) {
        *to++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *to++ = static_cast<char>(0xC0 | (c >> 6));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (c >> 12));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (c >> 18));
        *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return to;
}

// Writes c as UTF-16 at to (what is no code point as U+FFFD); returns the end of what was written.
char16_t* WriteUtf16(char16_t* to, char32_t c) {
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    if (c < 0x10000) {
        *to++ = static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        *to++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *to++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return to;
}

// Reads one code point from UTF-16; an unpaired surrogate gives U+FFFD.
char32_t DecodeUtf16(std::u16string_view s, size_t& i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    }
    return IsSurrogate(c) ? kReplacement : c;
}

// The UTF-8 length of utf16, so that the text is written into its final buffer in one pass.
size_t Utf8Length(std::u16string_view utf16) {
    size_t length = 0;
    for (size_t i = 0; i < utf16.size();) {
        const char16_t unit = utf16[i];
        if (unit < 0x80) {
            ++length, ++i;
            continue;
        }
        const char32_t c = DecodeUtf16(utf16, i);
        length += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return length;
}

}  // namespace

// Each conversion sizes its output once (UTF-8 never has fewer bytes than UTF-16 has units, UTF-16
// never fewer units than wide text has characters) and copies ASCII without decoding it: the
// page's large query texts are mostly ASCII and cross the UI thread.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');
    char16_t* const begin = &out[0];
    char16_t* to = begin;
    for (size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            *to++ = byte;
            ++i;
            continue;
        }
        to = WriteUtf16(to, DecodeUtf8(utf8, i));
    }
    out.resize(static_cast<size_t>(to - begin));
    return out;
}

size_t Utf16Length(std::string_view utf8, size_t limit) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size() && units <= limit;) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++units, ++i;
            continue;
        }
        units += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    AppendAsUtf8(out, utf16);
    return out;
}

void AppendAsUtf8(std::string& out, std::u16string_view utf16) {
    const size_t start = out.size();
    out.resize(start + Utf8Length(utf16));
    char* to = &out[start];
    for (size_t i = 0; i < utf16.size();) {
        if (utf16[i] < 0x80) {
            *to++ = static_cast<char>(utf16[i++]);
            continue;
        }
        to = WriteUtf8(to, DecodeUtf16(utf16, i));
    }
}

std::u16string WideToUtf16(const std::wstring& wide) {
    std::u16string out(2 * wide.size(), u'\0');
    char16_t* const begin = &out[0];
    char16_t* to = begin;
    for (wchar_t c : wide) to = WriteUtf16(to, static_cast<char32_t>(c));
    out.resize(static_cast<size_t>(to - begin));
    return out;
}

std::wstring Utf16ToWide(std::u16string_view utf16) {
    std::wstring out(utf16.size(), L'\0');
    wchar_t* const begin = &out[0];
    wchar_t* to = begin;
    for (size_t i = 0; i < utf16.size();) {
        if (!IsSurrogate(utf16[i])) {
            *to++ = static_cast<wchar_t>(utf16[i++]);
            continue;
        }
        *to++ = static_cast<wchar_t>(DecodeUtf16(utf16, i));
    }
    out.resize(static_cast<size_t>(to - begin));
    return out;
}

}  // namespace webfw

CefString::CefString(const std::string& utf8) : m_str(webfw::Utf8ToUtf16(utf8)) {}
CefString::CefString(const char* utf8) : m_str(webfw::Utf8ToUtf16(utf8 ? utf8 : "")) {}
CefString::CefString(const std::wstring& wide) : m_str(webfw::WideToUtf16(wide)) {}
CefString::CefString(const wchar_t* wide) : m_str(webfw::WideToUtf16(wide ? wide : L"")) {}

std::string CefString::ToString() const { return webfw::Utf16ToUtf8(m_str); }
std::wstring CefString::ToWString() const { return webfw::Utf16ToWide(m_str); }

bool CefString::FromString(const std::string& utf8) {
    m_str = webfw::Utf8ToUtf16(utf8);
    return true;
}

bool CefString::FromWString(const std::wstring& wide) {
    m_str = webfw::WideToUtf16(wide);
    return true;
}
