/*
 * Uses the utf8-cpp library. Input is validated once with the checked call, and the unchecked
 * conversions then run only on bytes known to be valid, either the originals or a repaired copy,
 * so conversion never throws.
 */
#include "ipkts/interface/wire_text.h"

#include <utf8.h>

#include <iterator>

namespace {
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
}  // namespace

bool IsValidUtf8(const uint8_t* bytes, size_t length) {
    // An empty input counts as valid without its pointer being read, so a null pointer is fine
    // when length is 0.
    return length == 0 || utf8::is_valid(bytes, bytes + length);
}

std::wstring Utf8BytesToWide(const uint8_t* bytes, size_t length) {
    std::wstring out;
    if (length == 0) return out;
    out.reserve(length);
    if (IsValidUtf8(bytes, length)) {
        utf8::unchecked::utf8to32(bytes, bytes + length, std::back_inserter(out));
        return out;
    }
    std::string repaired;
    // The copy has each invalid sequence replaced by the UTF-8 encoding of U+FFFD, which makes the
    // unchecked pass below valid.
    utf8::replace_invalid(bytes, bytes + length, std::back_inserter(repaired),
                          static_cast<utf8::uint32_t>(REPLACEMENT_CHARACTER));
    utf8::unchecked::utf8to32(repaired.begin(), repaired.end(), std::back_inserter(out));
    return out;
}

std::string WideToUtf8Bytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        auto cp = static_cast<uint32_t>(c);
        // Surrogates and values above U+10FFFF cannot be encoded, so they are mapped to U+FFFD
        // before the unchecked append.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHARACTER;
        utf8::unchecked::append(cp, std::back_inserter(out));
    }
    return out;
}

size_t Utf8PrefixLength(const std::string& utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8.size();
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before a lead byte: for "aé"
    // (61 C3 A9) with maxBytes 2, byte 2 is A9, so the result is 1.
    size_t length = maxBytes;
    while (length > 0 && (static_cast<uint8_t>(utf8[length]) & 0xC0) == 0x80) --length;
    return length;
}

void AppendDecimal(std::wstring& text, uint64_t value) {
    // Twenty slots hold every digit of the largest uint64_t (18446744073709551615); the do-while
    // makes a value of 0 give "0".
    wchar_t digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) text += digits[--count];
}
