#pragma once
// Text on the IPKTS wire: UTF-8 and wide conversions that never throw (the server's bytes are
// outside input), and cuts at character boundaries.
#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 bytes to wide text; invalid sequences become U+FFFD.
std::wstring Utf8BytesToWide(const uint8_t* bytes, size_t length);
bool IsValidUtf8(const uint8_t* bytes, size_t length);
// Wide text to UTF-8; values that are no Unicode scalar (surrogates, above U+10FFFF) become U+FFFD.
std::string WideToUtf8Bytes(const std::wstring& text);
// Length of the longest prefix of `utf8` of at most `maxBytes` bytes that ends between characters.
size_t Utf8PrefixLength(const std::string& utf8, size_t maxBytes);

// The decimal digits of the value appended to the text.
void AppendDecimal(std::wstring& text, uint64_t value);
