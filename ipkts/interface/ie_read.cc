/*
 * Renders an element value as text according to its ReadKind. Each kind has one reader in
 * READER_LIST, which IndexReaders spreads at compile time into READERS, an array indexed by kind.
 * A static_assert fails the build if any kind lacks a reader. ReadValue presets covered to the
 * value length and calls the reader. The reader writes text and may also set covered, failed,
 * version, countryCode or serverSystemType in the same ValueRead.
 */
#include "ipkts/interface/ie_read.h"

#include <algorithm>
#include <array>

#include "ipkts/interface/telephone_digits.h"
#include "ipkts/interface/wire_text.h"

namespace {

constexpr wchar_t HEX_LOWER[] = L"0123456789abcdef";
constexpr wchar_t HEX_UPPER[] = L"0123456789ABCDEF";

constexpr wchar_t SMS_TEXT_REPLACEMENT[] = L"Invalid Format SMS Data";
constexpr wchar_t SMS_NAME_REPLACEMENT[] = L"????";
constexpr size_t SMS_NUMBER_MAX_BYTES = 20;
constexpr size_t SMS_DATE_TIME_BYTES = 8;
constexpr size_t HEX_GROUP_8 = 8;
constexpr size_t HEX_GROUP_9 = 9;
constexpr uint8_t SYSTEM_TYPE_CODE_PAGE = 7;

// High nibble first: 0xA7 becomes "a7" with HEX_LOWER.
void AppendHex(std::wstring& text, uint8_t byte, const wchar_t* digits) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
}

// Dotted decimal of exactly four bytes; each caller checks the length first.
void AppendAddress(std::wstring& text, const uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += L'.';
        AppendDecimal(text, bytes[i]);
    }
}

// The bytes in decimal in place of each "%d" of the pattern, in order.
void AppendPattern(std::wstring& text, const wchar_t* pattern, const uint8_t* bytes) {
    // Each "%d" consumes the next byte, so the caller must supply as many bytes as the pattern has
    // "%d"s. A '%' that is not followed by 'd' is copied as is.
    for (const wchar_t* p = pattern; *p; ++p) {
        if (p[0] == L'%' && p[1] == L'd') {
            AppendDecimal(text, *bytes++);
            ++p;
        } else {
            text += *p;
        }
    }
}

std::wstring Utf8(const uint8_t* bytes, size_t length) {
    return Utf8BytesToWide(bytes, length);
}

void ReadNone(ValueRead&) {}

void ReadNumber(ValueRead& r) {
    // Only widths 1-4 and 8 produce text; any other length leaves the text as it was. Example: 01
    // 02 gives "258".
    switch (r.length) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 8:
            AppendDecimal(r.text, ReadBigEndian(r.value, r.length));
            break;
        default:
            break;
    }
}

void ReadText(ValueRead& r) {
    r.text = Utf8(r.value, r.length);
}

void ReadDisplayText(ValueRead& r) {
    if (r.display) r.text = DecodeDisplayText(*r.display, r.value, r.length);
}

void ReadDisplayIfType7(ValueRead& r) {
    // System type 7 reads through the display tables, any other through UTF-8.
    if (r.systemType == SYSTEM_TYPE_CODE_PAGE) {
        ReadDisplayText(r);
    } else {
        ReadText(r);
    }
}

void ReadMac(ValueRead& r) {
    // Exactly 6 bytes, written as 12 lowercase hex digits with no separators.
    if (r.length != 6) return;
    for (size_t i = 0; i < 6; ++i) AppendHex(r.text, r.value[i], HEX_LOWER);
}

void ReadIPv4(ValueRead& r) {
    if (r.length == 4) AppendAddress(r.text, r.value);
}

void ReadBytes(ValueRead& r) {
    // Each byte in decimal, followed by a blank: 01 0A gives "1 10 ".
    for (size_t i = 0; i < r.length; ++i) AppendPattern(r.text, L"%d ", r.value + i);
}

void ReadDialDigits(ValueRead& r) {
    r.text = KeepDialCharacters(ReadTelephoneDigits(r.value, r.length, NibbleZero::Blank));
}

// 4-byte big-endian groups, each in decimal and a blank; only for 5 bytes or more, a multiple
// of 4.
void AppendNumberGroups(std::wstring& text, const uint8_t* bytes, size_t length) {
    // Example: 8 bytes 00 00 00 01 00 00 00 02 give "1 2 ". 4 bytes give nothing, since a single
    // group is below the minimum of 5.
    if (length < 5 || length % 4 != 0) return;
    for (size_t i = 0; i < length; i += 4) {
        AppendDecimal(text, ReadBigEndian(bytes + i, 4));
        text += L' ';
    }
}

void ReadKindedNumber(ValueRead& r) {
    // The first byte picks the layout: 1 reads the rest as one number, limited to ReadNumber's
    // widths, and anything else reads the rest as 4-byte groups. Example: 01 01 00 gives "256".
    if (r.length == 0) return;
    const size_t rest = r.length - 1;
    if (r.value[0] == 1) {
        // A copy with the value advanced by one, so ReadNumber sees only the rest; its text then
        // replaces r.text.
        ValueRead number = r;
        number.value = r.value + 1;
        number.length = rest;
        ReadNumber(number);
        r.text = number.text;
    } else {
        AppendNumberGroups(r.text, r.value + 1, rest);
    }
}

void ReadServerVersion(ValueRead& r) {
    // Needs exactly 4 bytes. Kind byte 2 gives 'T', 1 gives 'R' and any other 'E'; major, minor
    // and patch come from bytes 1-3.
    if (r.length != 4) return;
    // Each byte as the character of the same value.
    for (size_t i = 0; i < 4; ++i) r.text += static_cast<wchar_t>(r.value[i]);
    ServerVersion version;
    version.m_nKind = r.value[0] == 2 ? 'T' : r.value[0] == 1 ? 'R' : 'E';
    version.m_nMajor = r.value[1];
    version.m_nMinor = r.value[2];
    version.m_nPatch = r.value[3];
    r.version = version;
}

void ReadCountryCode(ValueRead& r) {
    // At most 6 bytes go to the digit text. The key is the first two bytes big-endian, e.g. 49 FF
    // gives 0x49FF, the form that LanguageFromCountry looks up.
    const size_t digits = r.length < 6 ? r.length : 6;
    r.text = KeepDialCharacters(ReadTelephoneDigits(r.value, digits, NibbleZero::Digit));
    if (r.length >= 2) r.countryCode = static_cast<uint16_t>(ReadBigEndian(r.value, 2));
}

void ReadValidated(ValueRead& r, const wchar_t* replacement) {
    // A value that is not valid UTF-8 is replaced as a whole by the fixed replacement.
    r.text = IsValidUtf8(r.value, r.length) ? Utf8(r.value, r.length) : replacement;
}

void ReadSmsText(ValueRead& r) {
    ReadValidated(r, SMS_TEXT_REPLACEMENT);
}
void ReadSmsName(ValueRead& r) {
    ReadValidated(r, SMS_NAME_REPLACEMENT);
}

// "MM-DD hh:mm" from the ASCII digits of month, day, hour and minute; needs all 8 bytes.
void ReadSmsDateTime(ValueRead& r) {
    // Example: the ASCII bytes "03150930" give "03-15 09:30"; bytes beyond 8 are ignored.
    if (r.length < SMS_DATE_TIME_BYTES) return;
    const uint8_t* v = r.value;
    const wchar_t parts[] = {v[0], v[1], L'-', v[2], v[3], L' ', v[4], v[5], L':', v[6], v[7]};
    r.text.assign(parts, sizeof(parts) / sizeof(parts[0]));
}

void ReadSmsNumber(ValueRead& r) {
    // Any other system type reads digits only up to the first zero byte, and at most 20 bytes.
    if (r.systemType == SYSTEM_TYPE_CODE_PAGE) {
        ReadText(r);
        return;
    }
    size_t length = 0;
    while (length < r.length && length < SMS_NUMBER_MAX_BYTES && r.value[length] != 0) ++length;
    r.text = ReadTelephoneDigits(r.value, length, NibbleZero::Blank);
}

// Fixed byte layouts: the first pattern whose length matches (0: any even length of 2 or more).
struct BytePattern {
    ReadKind kind;
    uint8_t length;
    const wchar_t* pattern;
};
// Rows of a kind are tried in order and the first match wins. PairOrNumber gives "5" for 1 byte,
// and for 4 bytes "5-6" from the first two only. PortRange with 4 bytes gives "1-2 3-4". A length
// that no row of the kind accepts writes nothing.
constexpr BytePattern BYTE_PATTERNS[] = {
    {ReadKind::PairBlankEnd, 2, L"%d %d "}, {ReadKind::PairOrNumber, 1, L"%d"},
    {ReadKind::PairOrNumber, 0, L"%d-%d"},  {ReadKind::PortRange, 4, L"%d-%d %d-%d"},
    {ReadKind::PortRange, 1, L"%d"},        {ReadKind::PairBlank, 2, L"%d %d"},
};

template <ReadKind K>
void ReadBytePattern(ValueRead& r) {
    for (const BytePattern& p : BYTE_PATTERNS) {
        if (p.kind != K) continue;
        const bool matches = p.length ? r.length == p.length : (r.length >= 2 && r.length % 2 == 0);
        if (matches) {
            AppendPattern(r.text, p.pattern, r.value);
            return;
        }
    }
}

// L counts 8-byte groups: the value covers 8 x L bytes, or what remains of the list when less.
void ReadHexGroups8(ValueRead& r) {
    // Example: L = 2 with 20 bytes available covers 16 and writes two 16-digit groups, each
    // followed by a blank. With 10 available it covers 10 and writes nothing.
    const size_t wanted = r.length * HEX_GROUP_8;
    r.covered = wanted <= r.available ? wanted : r.available;
    if (wanted > r.available) return;
    for (size_t i = 0; i < wanted; ++i) {
        AppendHex(r.text, r.value[i], HEX_LOWER);
        if (i % HEX_GROUP_8 == HEX_GROUP_8 - 1) r.text += L' ';
    }
}

void ReadHexGroups9(ValueRead& r) {
    // Rounds down to whole 9-byte groups: 20 bytes give two groups and the last 2 bytes are
    // dropped.
    const size_t bytes = r.length / HEX_GROUP_9 * HEX_GROUP_9;
    for (size_t i = 0; i < bytes; ++i) {
        AppendHex(r.text, r.value[i], HEX_LOWER);
        if (i % HEX_GROUP_9 == HEX_GROUP_9 - 1) r.text += L' ';
    }
}

void ReadNumberGroups(ValueRead& r) {
    AppendNumberGroups(r.text, r.value, r.length);
}

// L counts entries of a length byte and display text; each entry must fit in what remains.
void ReadDisplayList(ValueRead& r) {
    size_t at = 0;
    for (size_t entry = 0; entry < r.length; ++entry) {
        // A length byte outside the list, or text that would run past it, sets failed and stops
        // with covered still at the value length.
        if (at >= r.available || r.value[at] > r.available - at - 1) {
            r.failed = true;
            return;
        }
        const size_t size = r.value[at];
        if (entry > 0) r.text += L',';
        if (r.display) r.text += DecodeDisplayText(*r.display, r.value + at + 1, size);
        at += 1 + size;
    }
    // Example: L = 2 over 02 'a' 'b' 01 'c' covers 5 bytes and gives "ab,c" when the tables map
    // those bytes to themselves. With no display source, only the comma is written.
    r.covered = at;
}

void ReadBytePairs(ValueRead& r) {
    if (r.length < 2 || r.length % 2 != 0) return;
    // Example: 01 02 03 04 gives "1-2 3-4 ".
    for (size_t i = 0; i < r.length; i += 2) AppendPattern(r.text, L"%d-%d ", r.value + i);
}

void ReadHexBytes(ValueRead& r) {
    // Replaces any text: 0A FF gives "x0AFF".
    r.text = L"x";
    for (size_t i = 0; i < r.length; ++i) AppendHex(r.text, r.value[i], HEX_UPPER);
}

void ReadSystemType(ValueRead& r) {
    ReadNumber(r);
    // The first byte is recorded even when ReadNumber writes nothing for the length, e.g. for 5
    // bytes.
    if (r.length > 0) r.serverSystemType = r.value[0];
}

void ReadEverySecondByte(ValueRead& r) {
    // Bytes at offsets 0, 2, 4 and so on; an odd length still includes the last byte.
    for (size_t i = 0; i < r.length; i += 2) AppendPattern(r.text, L"%d ", r.value + i);
}

void ReadAddressList(ValueRead& r) {
    // Under 4 bytes gives a zero address. A partial group at the end is dropped, so 9 bytes give
    // two addresses.
    if (r.length < 4) {
        r.text = L"0.0.0.0";
        return;
    }
    for (size_t i = 0; i + 4 <= r.length; i += 4) {
        if (i > 0) r.text += L' ';
        AppendAddress(r.text, r.value + i);
    }
}

void ReadFirstAddress(ValueRead& r) {
    if (r.length >= 4) AppendAddress(r.text, r.value);
}

void ReadAddressPort(ValueRead& r) {
    if (r.length != 6) return;
    AppendAddress(r.text, r.value);
    r.text += L':';
    AppendDecimal(r.text, ReadBigEndian(r.value + 4, 2));
}

void ReadDigitPairs(ValueRead& r) {
    for (size_t i = 0; i + 2 <= r.length; i += 2) {
        if (i > 0) r.text += L' ';
        r.text += ReadTelephoneDigits(r.value + i, 2, NibbleZero::Blank);
    }
}

// UTF-8 up to the first zero byte (the padding of a fixed-size field).
std::wstring FieldText(const uint8_t* bytes, size_t size) {
    size_t length = 0;
    while (length < size && bytes[length] != 0) ++length;
    return Utf8(bytes, length);
}

void ReadSevenByteTexts(ValueRead& r) {
    // Needs at least 7 bytes, and a trailing partial field is dropped: 15 bytes give two texts.
    if (r.length <= 6) return;
    for (size_t i = 0; i + 7 <= r.length; i += 7) {
        if (i > 0) r.text += L' ';
        r.text += FieldText(r.value + i, 7);
    }
}

// After one skipped byte: entries of n, n bytes of packed digits (at most 9 read), m, m bytes of
// UTF-8 (at most 39 read). An entry that does not fit ends the list.
void ReadNumberNameEntries(ValueRead& r) {
    constexpr size_t MAX_DIGIT_BYTES = 9;
    constexpr size_t MAX_NAME_BYTES = 39;
    size_t at = 1;
    while (at < r.length) {
        const size_t digits = r.value[at];
        const size_t nameAt = at + 1 + digits;
        // The nameAt check also catches a digit count that runs past the value. The full n and m
        // are skipped even when only 9 or 39 bytes are read. Example: x 02 12 34 03 'a' 'b' 'c'
        // reads one entry named "abc" and stops at offset 8.
        if (nameAt >= r.length || r.value[nameAt] > r.length - nameAt - 1) break;
        const size_t name = r.value[nameAt];
        if (!r.text.empty()) r.text += L' ';
        r.text += ReadTelephoneDigits(r.value + at + 1, std::min(digits, MAX_DIGIT_BYTES),
                                      NibbleZero::Blank);
        r.text += L'-';
        r.text += Utf8(r.value + nameAt + 1, std::min(name, MAX_NAME_BYTES));
        at = nameAt + 1 + name;
    }
}

void ReadFirstByteNumber(ValueRead& r) {
    if (r.length > 0) AppendDecimal(r.text, r.value[0]);
}

using ReadFn = void (*)(ValueRead&);

struct Reader {
    ReadKind kind;
    ReadFn read;
};

// Escape elements are split into their inner elements by the element itself.
constexpr Reader READER_LIST[] = {
    {ReadKind::None, ReadNone},
    {ReadKind::Number, ReadNumber},
    {ReadKind::Text, ReadText},
    {ReadKind::DisplayText, ReadDisplayText},
    {ReadKind::DisplayIfType7, ReadDisplayIfType7},
    {ReadKind::Mac, ReadMac},
    {ReadKind::IPv4, ReadIPv4},
    {ReadKind::Bytes, ReadBytes},
    {ReadKind::DialDigits, ReadDialDigits},
    {ReadKind::KindedNumber, ReadKindedNumber},
    {ReadKind::ServerVersion, ReadServerVersion},
    {ReadKind::CountryCode, ReadCountryCode},
    {ReadKind::SmsText, ReadSmsText},
    {ReadKind::SmsDateTime, ReadSmsDateTime},
    {ReadKind::SmsNumber, ReadSmsNumber},
    {ReadKind::SmsName, ReadSmsName},
    {ReadKind::PairBlankEnd, ReadBytePattern<ReadKind::PairBlankEnd>},
    {ReadKind::PairOrNumber, ReadBytePattern<ReadKind::PairOrNumber>},
    {ReadKind::PortRange, ReadBytePattern<ReadKind::PortRange>},
    {ReadKind::PairBlank, ReadBytePattern<ReadKind::PairBlank>},
    {ReadKind::HexGroups8, ReadHexGroups8},
    {ReadKind::HexGroups9, ReadHexGroups9},
    {ReadKind::NumberGroups, ReadNumberGroups},
    {ReadKind::DisplayList, ReadDisplayList},
    {ReadKind::BytePairs, ReadBytePairs},
    {ReadKind::HexBytes, ReadHexBytes},
    {ReadKind::SystemType, ReadSystemType},
    {ReadKind::Escape, ReadNone},
    {ReadKind::EverySecondByte, ReadEverySecondByte},
    {ReadKind::AddressList, ReadAddressList},
    {ReadKind::FirstAddress, ReadFirstAddress},
    {ReadKind::AddressPort, ReadAddressPort},
    {ReadKind::DigitPairs, ReadDigitPairs},
    {ReadKind::SevenByteTexts, ReadSevenByteTexts},
    {ReadKind::NumberNameEntries, ReadNumberNameEntries},
    {ReadKind::FirstByteNumber, ReadFirstByteNumber},
};

constexpr std::array<ReadFn, READ_KIND_COUNT> IndexReaders() {
    // A kind missing from READER_LIST would stay null, which the static_assert below rules out; a
    // kind listed twice takes its last reader.
    std::array<ReadFn, READ_KIND_COUNT> readers{};
    for (const Reader& reader : READER_LIST)
        readers[static_cast<size_t>(reader.kind)] = reader.read;
    return readers;
}
constexpr std::array<ReadFn, READ_KIND_COUNT> READERS = IndexReaders();

constexpr bool EveryKindHasReader() {
    bool seen[READ_KIND_COUNT] = {};
    for (const Reader& reader : READER_LIST) seen[static_cast<size_t>(reader.kind)] = true;
    for (bool kind : seen) {
        if (!kind) return false;
    }
    return true;
}
static_assert(EveryKindHasReader(), "a reader for every read kind");

}  // namespace

uint64_t ReadBigEndian(const uint8_t* bytes, size_t width) {
    // Each byte shifts the earlier ones up by 8: 01 02 03 gives 0x010203. Widths above 8 lose the
    // leading bytes.
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

void ReadValue(ReadKind kind, ValueRead& read) {
    // kind must be below READ_KIND_COUNT. Readers that cover another span, HexGroups8 and
    // DisplayList, overwrite this default.
    read.covered = read.length;
    READERS[static_cast<size_t>(kind)](read);
}
