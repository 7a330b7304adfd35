#pragma once
// Turns the text of one element to send into its value bytes, by write kind. Private to
// ipkts/interface/.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ipkts/interface/ie_rules.h"
#include "messaging/code_page.h"

// Largest value of an element with a one-byte length, and of an element with a 16-bit length
// (whose whole element, header included, must not pass 65535 bytes either).
inline constexpr size_t IE_VALUE_MAX = 255;
inline constexpr size_t IE_LONG_VALUE_MAX = 65535 - 3;

struct ValueWrite {
    const std::wstring* text = nullptr;
    uint32_t systemType = 0;
    PlatformEncoding encoding = 0;             // the server's code page
    CodePageEncodeFn pfnEncodeText = nullptr;  // none: code-page texts go as UTF-8
    size_t maxLength = IE_VALUE_MAX;
};

// The value bytes, never more than write.maxLength: texts that do not fit are cut between
// characters, number lists that do not fit are refused. False: the element is not sent.
bool WriteValue(WriteKind kind, const ValueWrite& write, std::string& value);

// The inner id that the text of an escape element to send names in its first part (decimal, or
// hexadecimal after "x"); false when the text has fewer than two parts.
bool EscapeInnerId(const std::wstring& text, uint8_t& innerId);
