#pragma once
// The common form of the page's family queries: prefix, a header object, "tslValues:", a values
// object. Numbers in headers are read strictly: a missing or malformed value is reported, never
// taken as 0 by accident.
#include <cstdint>
#include <optional>
#include <string>

#include "core/utilities.h"

namespace query_form {

// Splits the text after `prefixLength` characters at the first "tslValues:". False when the
// separator is missing; `header` then holds everything after the prefix.
bool SplitHeaderAndValues(const std::wstring& text, size_t prefixLength, std::wstring& header,
                          std::wstring& values);

// The flat JSON object of a query part; a key the text lacks reads as an empty text.
JsonMapW ReadObject(const std::wstring& text);
std::wstring ValueOf(const JsonMapW& object, const wchar_t* key);

// Hexadecimal (optional 0x) and decimal numbers of a header; nothing for an empty, malformed or
// out-of-range text.
std::optional<uint32_t> ReadHex32(const std::wstring& text);
std::optional<int64_t> ReadDecimal(const std::wstring& text);

// A number of a payload key as the media and file families read it: leading white space and a
// sign, then the digits up to the first other character. Nothing when no digit follows or the
// value leaves [min, max].
std::optional<int64_t> ReadLeadingDecimal(const std::wstring& text, int64_t min, int64_t max);

}  // namespace query_form
