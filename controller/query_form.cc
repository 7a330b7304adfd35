/*
 * Reads the page's family queries. It splits the text after its prefix at the values separator,
 * reads flat JSON objects with missing keys as empty text, and parses numbers strictly, with digit
 * limits that keep every accepted value inside its integer type.
 */
#include "controller/query_form.h"

#include <cerrno>
#include <cstdlib>

namespace query_form {

namespace {
constexpr wchar_t kValuesSeparator[] = L"tslValues:";
}

bool SplitHeaderAndValues(const std::wstring& text, size_t prefixLength, std::wstring& header,
                          std::wstring& values) {
    // A prefix as long as the text or longer leaves nothing to split.
    const std::wstring rest = prefixLength < text.size() ? text.substr(prefixLength) : L"";
    const size_t at = rest.find(kValuesSeparator);
    if (at == std::wstring::npos) {
        header = rest;
        values.clear();
        return false;
    }
    header = rest.substr(0, at);
    // Skips the separator's ten characters: its array length less the terminator.
    values = rest.substr(at + (sizeof kValuesSeparator / sizeof(wchar_t) - 1));
    return true;
}

JsonMapW ReadObject(const std::wstring& text) {
    JsonMapW object;
    CUtilities::ParseFlatJsonW(text, object);
    return object;
}

std::wstring ValueOf(const JsonMapW& object, const wchar_t* key) {
    auto it = object.find(key);
    return it == object.end() ? std::wstring() : it->second;
}

std::optional<uint32_t> ReadHex32(const std::wstring& text) {
    std::wstring digits = text;
    // The 0x is stripped only when a digit may follow: "0x" alone stays and fails on the x, and
    // "0X1f" reads as 31.
    if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (wchar_t c : digits) {
        int nibble;
        if (c >= L'0' && c <= L'9') nibble = c - L'0';
        else if (c >= L'a' && c <= L'f') nibble = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F') nibble = c - L'A' + 10;
        else return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(nibble);
    }
    return value;
}

std::optional<int64_t> ReadDecimal(const std::wstring& text) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
        negative = text[0] == L'-';
        i = 1;
    }
    // A sign with no digits, or more than 18 digits, is refused; 18 digits stay below the int64
    // limit, so the loop cannot overflow.
    if (i == text.size() || text.size() - i > 18) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    return negative ? -value : value;
}

std::optional<int64_t> ReadLeadingDecimal(const std::wstring& text, int64_t min, int64_t max) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    const size_t first = i;
    // Beyond 18 digits the value has left every range a key may ask for.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // For example, " -12ab" reads as -12 and fails only if -12 lies outside [min, max]; a 19th
        // digit refuses the whole text.
        if (i - first >= 18) return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    if (i == first) return std::nullopt;
    if (negative) value = -value;
    if (value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace query_form
