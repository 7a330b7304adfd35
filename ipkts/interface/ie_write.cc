/*
 * Converts the text of one outgoing element into its value bytes according to a write kind.
 * WriteValue looks the kind up in a table built at compile time. When that kind has separators, it
 * splits the text into parts. It then hands text and parts to a writer that appends bytes to the
 * value, and drops the result if the writer refuses or the bytes exceed maxLength. Shared helpers
 * write big-endian numbers, cut UTF-8 text, encipher text and lay out address-port pairs. Escape
 * elements recurse through WriteValue with the inner id's kind and two bytes less room.
 */
#include "ipkts/interface/ie_write.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

#include "core/utilities.h"
#include "ipkts/interface/telephone_digits.h"
#include "ipkts/interface/wire_text.h"
#include "messaging/text_cipher_key.h"

namespace {

using Parts = std::vector<std::wstring>;

// Prefix byte written before enciphered text, so an enciphered value is always one byte longer
// than its cipher.
constexpr uint8_t ENCIPHERED_MARK = 0xFA;
// Digits kept before packing: a dial word keeps at most 64, an SMS number at most 40, and further
// digits are dropped.
constexpr size_t DIAL_WORD_MAX_DIGITS = 64;
constexpr size_t SMS_NUMBER_MAX_DIGITS = 40;
// System types that take dial words as UTF-8 text instead of packed digits; type 7 also takes SMS
// numbers as text.
constexpr uint8_t SYSTEM_TYPE_TEXT_WORDS = 1;
constexpr uint8_t SYSTEM_TYPE_CODE_PAGE = 7;
// A date-time text is used only when it splits into exactly this many parts.
constexpr size_t DATE_TIME_PARTS = 4;

// The non-empty pieces of the text between separators.
Parts Split(const std::wstring& text, const wchar_t* separators) {
    Parts parts;
    size_t start = 0;
    // The `<=` runs the loop once more after the last separator so the trailing piece is taken.
    // Empty pieces between adjacent separators are skipped. Example: L"12/05 " with L" /" gives
    // {"12","05"}, and empty text gives no parts.
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A decimal number as the page writes it; text that is no number reads as 0.
uint64_t Decimal(const std::wstring& text) {
    // wcstoll stops at the first non-digit, so "12ab" reads as 12. A negative number converts
    // modulo 2^64, so "-1" later writes as 0xFF at width 1.
    return static_cast<uint64_t>(std::wcstoll(text.c_str(), nullptr, 10));
}

// Appends the low `width` bytes, most significant first, and drops higher bytes. Example: 0x1234
// gives 34 at width 1 and 12 34 at width 2.
void PutNumber(std::string& value, uint64_t number, size_t width) {
    for (size_t i = width; i-- > 0;) value += static_cast<char>((number >> (8 * i)) & 0xFF);
}

// Appends as much of the UTF-8 text as Utf8PrefixLength allows within `room` bytes. It always
// reports success, so a long text is cut rather than refused.
bool PutText(std::string& value, const std::string& utf8, size_t room) {
    value.append(utf8, 0, Utf8PrefixLength(utf8, room));
    return true;
}

// Each part as a number of `width` bytes; refused when they do not all fit.
bool PutNumbers(std::string& value, const Parts& parts, size_t first, size_t width,
                size_t maxLength) {
    // The total is checked before anything is written, so a refused list leaves the value
    // unchanged. Example: 5 parts from `first` 1 at width 4 need 16 bytes, so maxLength 10 refuses
    // them.
    if (parts.size() > first && (parts.size() - first) * width > maxLength) return false;
    for (size_t i = first; i < parts.size(); ++i) PutNumber(value, Decimal(parts[i]), width);
    return true;
}

// 1-byte, 2-byte, 2-byte numbers of the first three parts (missing parts 0).
void PutTriple(std::string& value, const Parts& parts) {
    static constexpr size_t WIDTHS[3] = {1, 2, 2};
    // Always exactly 5 bytes, however many parts there are.
    for (size_t i = 0; i < 3; ++i)
        PutNumber(value, i < parts.size() ? Decimal(parts[i]) : 0, WIDTHS[i]);
}

bool PutEnciphered(std::string& value, const std::wstring& text, size_t maxLength) {
    // One byte is kept for the mark, so the plain text is cut to maxLength - 1 bytes. The cipher
    // buffer has the same length, giving at most maxLength bytes in all.
    if (maxLength < 1) return false;
    std::string plain = WideToUtf8Bytes(text);
    plain.resize(Utf8PrefixLength(plain, maxLength - 1));
    std::string cipher(plain.size(), '\0');
    // Empty text skips the cipher call and writes the mark alone.
    if (!plain.empty() &&
        !CUtilities::Type1Encrypt(plain.data(), static_cast<long>(plain.size()), &cipher[0],
                                  static_cast<long>(cipher.size()), TextCipherKey(), false)) {
        return false;
    }
    value += static_cast<char>(ENCIPHERED_MARK);
    value += cipher;
    return true;
}

// "a.b.c.d:port", or the address and the port as two parts.
bool PutAddressPort(std::string& value, const Parts& parts) {
    // The first part is skipped, and the address is taken from parts[1].
    if (parts.size() < 2) return false;
    std::wstring address = parts[1];
    std::wstring port = parts.size() > 2 ? parts[2] : L"";
    const size_t colon = address.find(L':');
    if (colon != std::wstring::npos) {
        port = address.substr(colon + 1);
        address.resize(colon);
    }
    const uint32_t network = CUtilities::WideToIPv4(address);
    // The four address bytes are copied in the memory order WideToIPv4 returns them, then the port
    // follows as two big-endian bytes.
    value.append(reinterpret_cast<const char*>(&network), 4);
    PutNumber(value, Decimal(port), 2);
    return true;
}

using WriteFn = bool (*)(const ValueWrite&, const Parts&, std::string&);

// Always refuses, so WriteValue reports the element as not sent.
bool WriteNotSent(const ValueWrite&, const Parts&, std::string&) {
    return false;
}
// Succeeds with no bytes, so the element goes with an empty value.
bool WriteEmpty(const ValueWrite&, const Parts&, std::string&) {
    return true;
}

bool WriteText(const ValueWrite& w, const Parts&, std::string& value) {
    return PutText(value, WideToUtf8Bytes(*w.text), w.maxLength);
}

// The longest beginning of the text whose code-page form fits; false when it cannot be encoded.
bool WriteCodePageText(const ValueWrite& w, const Parts& parts, std::string& value) {
    // Without an encoder, the text goes as UTF-8 and is cut like plain text.
    if (!w.pfnEncodeText) return WriteText(w, parts, value);
    std::string bytes;
    if (!w.pfnEncodeText(w.encoding, w.text, &bytes)) return false;
    // Binary search on the character count. `fits` always names a prefix length that fits and
    // `tooLong` one that does not, starting with the whole text; a prefix that fails to encode
    // counts as too long. Example: 10 characters of 2 bytes each with maxLength 7 try 5 (too
    // long), 2 (fits), 3 (fits), 4 (too long), leaving 3 characters in 6 bytes.
    if (bytes.size() > w.maxLength) {
        size_t fits = 0, tooLong = w.text->size();
        while (tooLong - fits > 1) {
            const size_t middle = fits + (tooLong - fits) / 2;
            const std::wstring prefix = w.text->substr(0, middle);
            std::string candidate;
            if (w.pfnEncodeText(w.encoding, &prefix, &candidate) &&
                candidate.size() <= w.maxLength) {
                fits = middle;
            } else {
                tooLong = middle;
            }
        }
        const std::wstring prefix = w.text->substr(0, fits);
        bytes.clear();
        // The fitting prefix is encoded again because the loop keeps only its length.
        if (!w.pfnEncodeText(w.encoding, &prefix, &bytes)) return false;
    }
    value += bytes;
    return true;
}

// Exactly 12 hexadecimal digits; anything else is not sent.
bool WriteMac(const ValueWrite& w, const Parts&, std::string& value) {
    std::string bytes;
    // Both the text length and the decoded size are checked. Example: L"001122AABBCC" gives the
    // six bytes 00 11 22 AA BB CC.
    if (w.text->size() != 12 || !CUtilities::HexDecodeW(*w.text, bytes) || bytes.size() != 6) {
        return false;
    }
    value += bytes;
    return true;
}

bool WriteIPv4(const ValueWrite& w, const Parts&, std::string& value) {
    // Same four-byte layout as the address in PutAddressPort, without a port.
    const uint32_t network = CUtilities::WideToIPv4(*w.text);
    value.append(reinterpret_cast<const char*>(&network), 4);
    return true;
}

// The text's decimal number in Width big-endian bytes, with higher bytes dropped.
template <size_t Width>
bool WriteNumber(const ValueWrite& w, const Parts&, std::string& value) {
    PutNumber(value, Decimal(*w.text), Width);
    return true;
}

// Writes four bytes: a kind byte (2 for 'T', 1 for 'R', 3 for any other kind, including none),
// then major, minor and patch as one byte each.
bool WriteServerVersion(const ValueWrite& w, const Parts&, std::string& value) {
    std::string text = CUtilities::WideToMultiByte(*w.text);
    bool shortForm = false;
    int major = 0, minor = 0, patch = 0;
    char kind = 0;
    CUtilities::ParseVersionText(text, &shortForm, &major, &minor, &patch, &kind);
    value += static_cast<char>(kind == 'T' ? 2 : kind == 'R' ? 1 : 3);
    for (int number : {major, minor, patch}) value += static_cast<char>(number);
    return true;
}

// Each word as a length byte and the word: text on servers of system type 1 or 7, packed digits
// (at most 64) on the others. A word that does not fit is cut and ends the list.
bool WriteDialWords(const ValueWrite& w, const Parts& parts, std::string& value) {
    const bool asText =
        w.systemType == SYSTEM_TYPE_TEXT_WORDS || w.systemType == SYSTEM_TYPE_CODE_PAGE;
    for (const std::wstring& word : parts) {
        // Stops once the length byte plus at least one value byte no longer fit; `room` is what
        // remains after the length byte.
        if (value.size() + 1 >= w.maxLength) break;
        const size_t room = w.maxLength - value.size() - 1;
        std::string bytes = asText ? WideToUtf8Bytes(word)
                                   : PackTelephoneDigits(word.substr(0, DIAL_WORD_MAX_DIGITS));
        // Text is cut at a boundary that Utf8PrefixLength picks, packed digits at any byte.
        // Example: maxLength 10 and an empty value give room 9, so a 12-byte first word keeps at
        // most 9 bytes and then ends the list.
        const size_t keep = asText ? Utf8PrefixLength(bytes, room) : std::min(bytes.size(), room);
        value += static_cast<char>(keep);
        value.append(bytes, 0, keep);
        if (keep < bytes.size()) break;
    }
    return true;
}

// Month, day, hour and minute as 8 ASCII digits: from "MM/DD hh:mm", else the current time.
bool WriteDateTime(const ValueWrite& w, const Parts&, std::string& value) {
    // Example: L"03/15 09:05" splits into 03, 15, 09 and 05 and writes "03150905".
    const Parts parts = Split(*w.text, L" /:");
    if (parts.size() == DATE_TIME_PARTS) {
        for (const std::wstring& part : parts) {
            for (size_t i = 0; i < 2; ++i) {
                // A part that is not exactly two characters long becomes two blanks, and a
                // character outside ASCII becomes one blank.
                const wchar_t c = part.size() == 2 ? part[i] : L' ';
                value += (c > 0 && c < 128) ? static_cast<char>(c) : ' ';
            }
        }
        return true;
    }
    // Any other number of parts falls back to the local clock.
    struct tm now {};
    CUtilities::GetLocalTime(&now);
    // Months count from 1, as in every other date this element carries.
    for (int number : {now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min}) {
        // The `% 10` after `/ 10` keeps a single tens digit even for numbers above 99.
        value += static_cast<char>('0' + number / 10 % 10);
        value += static_cast<char>('0' + number % 10);
    }
    return true;
}

bool WriteSmsNumber(const ValueWrite& w, const Parts& parts, std::string& value) {
    // Type-7 servers take the number as UTF-8 text; the others take up to 40 packed digits.
    if (w.systemType == SYSTEM_TYPE_CODE_PAGE) return WriteText(w, parts, value);
    value += PackTelephoneDigits(w.text->substr(0, SMS_NUMBER_MAX_DIGITS));
    return true;
}

// L = parts / 3 x 5; the first three parts fill bytes 0-4, further bytes stay 0.
bool WriteTripleNumbers(const ValueWrite& w, const Parts& parts, std::string& value) {
    // Example: 7 parts give 7 / 3 = 2 groups and 10 bytes. The first three parts fill 5 bytes, and
    // resize pads the other 5 with zeros. Fewer than three parts give an empty value.
    const size_t length = parts.size() / 3 * 5;
    if (length > w.maxLength) return false;
    if (length == 0) return true;
    PutTriple(value, parts);
    value.resize(length, '\0');
    return true;
}

// Always five bytes; only WriteValue's final length check applies.
bool WriteFiveByteTriple(const ValueWrite&, const Parts& parts, std::string& value) {
    PutTriple(value, parts);
    return true;
}

// Every part from the first on, Width bytes each, refused as a whole when they exceed maxLength.
template <size_t Width>
bool WriteNumberParts(const ValueWrite& w, const Parts& parts, std::string& value) {
    return PutNumbers(value, parts, 0, Width, w.maxLength);
}

bool WriteEnciphered(const ValueWrite& w, const Parts&, std::string& value) {
    return PutEnciphered(value, *w.text, w.maxLength);
}

// Writes only the second part, in one byte; the first part is not written.
bool WriteSecondNumber1(const ValueWrite&, const Parts& parts, std::string& value) {
    PutNumber(value, Decimal(parts[1]), 1);
    return true;
}

bool WriteSecondNumber2(const ValueWrite&, const Parts& parts, std::string& value) {
    PutNumber(value, Decimal(parts[1]), 2);
    return true;
}

// Every part after the first, one byte each, refused as a whole when they exceed maxLength.
bool WriteFurtherNumbers1(const ValueWrite& w, const Parts& parts, std::string& value) {
    return PutNumbers(value, parts, 1, 1, w.maxLength);
}

bool WriteSecondText(const ValueWrite& w, const Parts& parts, std::string& value) {
    return PutText(value, WideToUtf8Bytes(parts[1]), w.maxLength);
}

bool WriteEncipheredAfterDash(const ValueWrite& w, const Parts&, std::string& value) {
    // The secret is everything after the first dash, later dashes included: L"5-ab-c" enciphers
    // "ab-c". Without a dash, the mark byte goes alone.
    const size_t dash = w.text->find(L'-');
    const std::wstring secret = dash == std::wstring::npos ? L"" : w.text->substr(dash + 1);
    return PutEnciphered(value, secret, w.maxLength);
}

bool WriteInnerAddressPort(const ValueWrite&, const Parts& parts, std::string& value) {
    return PutAddressPort(value, parts);
}

bool WriteEscape(const ValueWrite& w, const Parts& parts, std::string& value);

// One row of the dispatch table: a kind, its writer, and the separators WriteValue uses to split
// the text before calling the writer.
struct Writer {
    WriteKind kind;
    WriteFn write;
    const wchar_t* separators;  // how the text splits into parts; null: not split
};

constexpr wchar_t BLANKS[] = L" ";
constexpr wchar_t DASHES_AND_BLANKS[] = L"- ";

// Rows may be in any order, because IndexWriters places each row by its kind; a duplicate kind
// would take the later row.
constexpr Writer WRITER_LIST[] = {
    {WriteKind::NotSent, WriteNotSent, nullptr},
    {WriteKind::Empty, WriteEmpty, nullptr},
    {WriteKind::Text, WriteText, nullptr},
    {WriteKind::CodePageText, WriteCodePageText, nullptr},
    {WriteKind::Mac, WriteMac, nullptr},
    {WriteKind::IPv4, WriteIPv4, nullptr},
    {WriteKind::Number1, WriteNumber<1>, nullptr},
    {WriteKind::Number2, WriteNumber<2>, nullptr},
    {WriteKind::Number4, WriteNumber<4>, nullptr},
    {WriteKind::ServerVersion, WriteServerVersion, nullptr},
    {WriteKind::DialWords, WriteDialWords, BLANKS},
    {WriteKind::DateTime, WriteDateTime, nullptr},
    {WriteKind::SmsNumber, WriteSmsNumber, nullptr},
    {WriteKind::TripleNumbers, WriteTripleNumbers, BLANKS},
    {WriteKind::FiveByteTriple, WriteFiveByteTriple, BLANKS},
    {WriteKind::BlankNumbers1, WriteNumberParts<1>, BLANKS},
    {WriteKind::DashNumbers1, WriteNumberParts<1>, DASHES_AND_BLANKS},
    {WriteKind::DashNumbers4, WriteNumberParts<4>, DASHES_AND_BLANKS},
    {WriteKind::Enciphered, WriteEnciphered, nullptr},
    {WriteKind::Escape, WriteEscape, DASHES_AND_BLANKS},
    {WriteKind::SecondNumber1, WriteSecondNumber1, DASHES_AND_BLANKS},
    {WriteKind::SecondNumber2, WriteSecondNumber2, DASHES_AND_BLANKS},
    {WriteKind::FurtherNumbers1, WriteFurtherNumbers1, DASHES_AND_BLANKS},
    {WriteKind::SecondText, WriteSecondText, DASHES_AND_BLANKS},
    {WriteKind::EncipheredAfterDash, WriteEncipheredAfterDash, nullptr},
    {WriteKind::AddressPort, WriteInnerAddressPort, DASHES_AND_BLANKS},
};
// Counts kinds from 0 up to AddressPort, sizing both lookup arrays.
constexpr size_t WRITE_KIND_COUNT = static_cast<size_t>(WriteKind::AddressPort) + 1;

// Built at compile time, so WriteValue finds a writer by indexing with the kind instead of
// searching.
constexpr std::array<const Writer*, WRITE_KIND_COUNT> IndexWriters() {
    std::array<const Writer*, WRITE_KIND_COUNT> writers{};
    for (const Writer& writer : WRITER_LIST) writers[static_cast<size_t>(writer.kind)] = &writer;
    return writers;
}
constexpr std::array<const Writer*, WRITE_KIND_COUNT> WRITERS = IndexWriters();

// Makes compilation fail when any kind up to AddressPort has no row, so WRITERS never holds a null
// entry for those kinds.
constexpr bool EveryKindHasWriter() {
    bool seen[WRITE_KIND_COUNT] = {};
    for (const Writer& writer : WRITER_LIST) seen[static_cast<size_t>(writer.kind)] = true;
    for (bool kind : seen) {
        if (!kind) return false;
    }
    return true;
}
static_assert(EveryKindHasWriter(), "a writer for every write kind");

// Decimal, or hexadecimal after a leading x or X, keeping the low 8 bits. Example: L"x1F" gives
// 31, L"300" gives 44, and text that is no number gives 0.
uint8_t InnerIdOf(const std::wstring& name) {
    const bool hex = !name.empty() && (name[0] == L'x' || name[0] == L'X');
    return static_cast<uint8_t>(std::wcstoul(name.c_str() + (hex ? 1 : 0), nullptr, hex ? 16 : 10));
}

// Fewer than two parts give an escape element without value. An inner value that cannot be
// written is not sent.
bool WriteEscape(const ValueWrite& w, const Parts& parts, std::string& value) {
    if (parts.size() < 2) return true;
    const uint8_t innerId = InnerIdOf(parts[0]);
    // The inner writer sees the same whole text and re-splits it with its own separators. Its room
    // is two bytes smaller, for the id byte and the length byte.
    ValueWrite inner = w;
    inner.maxLength = w.maxLength < 2 ? 0 : w.maxLength - 2;
    std::string innerValue;
    // The kind comes from the inner id, and a refusal there drops the whole escape element.
    if (!WriteValue(InnerWriteKind(innerId), inner, innerValue)) return false;
    value += static_cast<char>(innerId);
    // The inner length is written as one byte, followed by the inner bytes.
    value += static_cast<char>(innerValue.size());
    value += innerValue;
    return true;
}

}  // namespace

bool WriteValue(WriteKind kind, const ValueWrite& write, std::string& value) {
    // Cleared first, so a refusal always leaves the value empty.
    value.clear();
    if (write.text == nullptr) return false;
    const Writer& writer = *WRITERS[static_cast<size_t>(kind)];
    const Parts parts = writer.separators ? Split(*write.text, writer.separators) : Parts{};
    // The final check also bounds writers that do not limit themselves, such as fixed-width
    // numbers, MAC, version or the five-byte triple.
    if (!writer.write(write, parts, value) || value.size() > write.maxLength) {
        value.clear();
        return false;
    }
    return true;
}

bool EscapeInnerId(const std::wstring& text, uint8_t& innerId) {
    // Splits exactly as WriteEscape's row does, so the id named here is the one the escape writer
    // would write.
    const Parts parts = Split(text, DASHES_AND_BLANKS);
    if (parts.size() < 2) return false;
    innerId = InnerIdOf(parts[0]);
    return true;
}
