// Text conversions, formatting, comparison and splitting.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <stdexcept>

#include "core/utilities.h"

namespace {

// Every conversion failure throws std::range_error, so callers never get partly converted text.
[[noreturn]] void ThrowConversionError() {
    throw std::range_error("invalid UTF-8 or wide text in conversion");
}

// Decodes one code point starting at text[i]; advances i. Rejects overlong forms, surrogates
// and values above U+10FFFF.
char32_t DecodeUtf8(const unsigned char* text, size_t length, size_t& i) {
    unsigned char lead = text[i++];
    if (lead < 0x80) return lead;
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte's top bits give the number of continuation bytes (1, 2 or 3) and the smallest
    // code point that length may hold. A stray continuation byte or a lead of 0xF8 and above
    // throws.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        ThrowConversionError();
    }
    // Checks that enough bytes remain before reading any continuation byte.
    if (length - i < static_cast<size_t>(extra)) ThrowConversionError();
    for (int k = 0; k < extra; ++k) {
        unsigned char c = text[i++];
        if ((c & 0xC0) != 0x80) ThrowConversionError();
        cp = (cp << 6) | (c & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80, so it throws.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ThrowConversionError();
    return cp;
}

// Writes the shortest encoding: U+20AC becomes E2 82 AC, and U+1F600 takes four bytes.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ThrowConversionError();
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::wstring DecodeUtf8Text(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::wstring out;
    // One byte per code point is the most a valid input can yield, so reserving length is enough.
    out.reserve(length);
    for (size_t i = 0; i < length;) out += static_cast<wchar_t>(DecodeUtf8(bytes, length, i));
    return out;
}

}  // namespace

std::wstring CUtilities::Utf8ToWideN(const char* text, unsigned length) {
    if (text == nullptr) return {};
    // A length of 0 means the text is measured up to its NUL. A null pointer gives empty text.
    return DecodeUtf8Text(text, length == 0 ? std::strlen(text) : length);
}

std::wstring CUtilities::Utf8ToWide(const std::string& text) {
    return DecodeUtf8Text(text.data(), text.size());
}

std::string CUtilities::WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::string CUtilities::WideToMultiByte(const std::wstring& text) {
    // At most 4 bytes per wide character plus room for the terminator. The zero-filled buffer
    // keeps the result terminated when wcsrtombs stops early. The conversion follows the current
    // LC_CTYPE locale, as set by SelectUtf8Locale.
    size_t size = text.size() * 4 + 4;
    std::unique_ptr<char[]> buffer(new char[size]());
    const wchar_t* src = text.c_str();
    mbstate_t state{};
    // A character the locale cannot represent ends the conversion; what came before is kept.
    std::wcsrtombs(buffer.get(), &src, size - 1, &state);
    return std::string(buffer.get());
}

void CUtilities::CopyWideAsMultiByte(std::string& out, const std::wstring& text) {
    out = WideToMultiByte(text);
}

std::wstring CUtilities::MultiByteToWide(const std::string& text) {
    // Each wide character uses at least one input byte, so two per byte plus two cannot run short.
    // The result is cut at the first NUL and depends on the current locale.
    size_t size = text.size() * 2 + 2;
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[size]());
    const char* src = text.c_str();
    mbstate_t state{};
    std::mbsrtowcs(buffer.get(), &src, size - 1, &state);
    return std::wstring(buffer.get());
}

std::string CUtilities::MultiByteToUtf8(const std::string& text) {
    if (text.empty()) return {};
    // Goes through wide text. A wide value that is not a code point, such as a surrogate, throws
    // in AppendUtf8.
    return WideToUtf8(MultiByteToWide(text));
}

std::string CUtilities::ToLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A null string sorts before a non-null one, and at most n characters are compared. "abc" against
// "ABD" with n 3 gives 'c' - 'd', which is -1. When a is longer than b, the result is 1.
int CUtilities::CompareNoCase(const char* a, const char* b, long n) {
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    long i = 0;
    for (; i < n && a[i] != '\0'; ++i) {
        if (b[i] == '\0') return 1;
        auto ca = static_cast<signed char>(std::tolower(static_cast<unsigned char>(a[i])));
        auto cb = static_cast<signed char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (ca != cb) return ca - cb;
    }
    // Reaching n means the first n characters matched. Otherwise a ended first, and the strings
    // are equal only if b ends at the same place.
    if (i == n) return 0;
    return b[i] == '\0' ? 0 : -1;
}

bool CUtilities::SelectUtf8Locale() {
    // Sets LC_ALL for the whole process. The first name the system accepts is kept.
    for (const char* name : {"en_US.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) return true;
    }
    return false;
}

int CUtilities::FormatString(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = FormatStringV(out, format, args);
    va_end(args);
    return length;
}

int CUtilities::FormatStringV(std::string& out, const char* format, va_list args) {
    out.clear();
    if (format == nullptr) return 0;
    va_list copy;
    // The first vsnprintf consumes a copy, because a va_list can be walked only once. The original
    // is kept for the real write.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        // One extra byte for vsnprintf's terminator, trimmed afterwards. A negative length (format
        // error) leaves out empty and is returned as is.
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(length));
    }
    return length;
}

int CUtilities::FormatStringW(std::wstring& out, const wchar_t* format, ...) {
    constexpr size_t kBufferSize = 2048;
    out.clear();
    // A null format gives -1 here, while FormatString gives 0.
    if (format == nullptr) return -1;
    wchar_t buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    int length = std::vswprintf(buffer, kBufferSize, format, args);
    va_end(args);
    // vswprintf returns a negative value when the text does not fit, so output over 2047
    // characters gives -1 with out empty.
    if (length < 0 || length > static_cast<int>(kBufferSize) - 1) return -1;
    out.assign(buffer, static_cast<size_t>(length));
    return length;
}

void CUtilities::SplitString(const std::string& text, const std::string& separators,
                             std::vector<std::string>& out) {
    tokenize(text, separators, out);
}
