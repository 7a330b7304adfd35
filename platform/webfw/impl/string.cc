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

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Reads one code point from UTF-16; an unpaired surrogate gives U+FFFD.
char32_t DecodeUtf16(const std::u16string& s, size_t& i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    }
    return IsSurrogate(c) ? kReplacement : c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, i));
    return out;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
    std::string out;
    AppendAsUtf8(out, utf16);
    return out;
}

void AppendAsUtf8(std::string& out, const std::u16string& utf16) {
    out.reserve(out.size() + utf16.size());
    for (size_t i = 0; i < utf16.size();) AppendUtf8(out, DecodeUtf16(utf16, i));
}

std::u16string WideToUtf16(const std::wstring& wide) {
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) AppendUtf16(out, static_cast<char32_t>(c));
    return out;
}

std::wstring Utf16ToWide(const std::u16string& utf16) {
    std::wstring out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size();) out += static_cast<wchar_t>(DecodeUtf16(utf16, i));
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
