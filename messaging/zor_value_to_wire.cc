// From the page's text of one parameter to the parameter's bytes.
#include <cstring>
#include <vector>

#include "core/debug_trace.h"
#include "core/utilities.h"
#include "messaging/big_endian.h"
#include "messaging/text_cipher_key.h"
#include "messaging/zor_interface.h"
#include "messaging/zor_param_kinds.h"
#include "messaging/zor_text.h"
#include "messaging/zor_text_rules.h"

using zor_wire::PutBigEndian;

namespace {

// Byte put in front of the cipher text when m_bIPKTS is set; AddCipherText only writes it in that
// mode.
constexpr uint8_t kCipherIPKTSMark = 0xFA;
// Seventeen characters is six hex pairs with five colons between them, as EncodeMac reads them;
// MultiByte17 values must have this same length.
constexpr size_t kText17Length = 17;  // a MAC address text, and the text of 0x0801

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// A decimal number with an optional sign and blanks around it; false for anything else or a
// magnitude beyond 64 bits.
bool ParseDecimal(const std::wstring& text, uint64_t& magnitude, bool& negative) {
    // Blanks are trimmed from both ends first, so " -12 " parses the same as "-12".
    size_t i = 0, end = text.size();
    while (i < end && IsBlank(text[i])) ++i;
    while (end > i && IsBlank(text[end - 1])) --end;
    negative = false;
    if (i < end && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    // Reached when the text is empty, all blanks or a bare sign; all of these are refused.
    if (i == end) return false;
    magnitude = 0;
    for (; i < end; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        auto digit = static_cast<uint64_t>(text[i] - L'0');
        // This is magnitude * 10 + digit <= UINT64_MAX rearranged so that nothing wraps:
        // "18446744073709551615" is accepted, and one more is refused.
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

// A number for a field of `width` bytes: unsigned up to the field's maximum, or negative down to
// the field's signed minimum (sent in two's complement).
bool ParseFixed(const std::wstring& text, int width, uint64_t& bits) {
    uint64_t magnitude = 0;
    bool negative = false;
    if (!ParseDecimal(text, magnitude, negative)) return false;
    // Width 8 is taken apart because shifting a uint64_t by 64 bits is undefined.
    const uint64_t max = width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
    // The largest negative magnitude the field holds: 128 for width 1, so -128 passes and -129 is
    // refused, while the positive side goes up to 255.
    const uint64_t minMagnitude = uint64_t{1} << (8 * width - 1);
    if (negative ? magnitude > minMagnitude : magnitude > max) return false;
    // Negation wraps, and the mask keeps the field's bytes: -1 at width 2 gives 0xFFFF, and -128
    // at width 1 gives 0x80.
    bits = (negative ? uint64_t{0} - magnitude : magnitude) & max;
    return true;
}

// Writes the low `width` bytes of value through PutBigEndian; width must not exceed 8, the size of
// the local buffer.
void AppendNumber(std::string& out, uint64_t value, int width) {
    uint8_t bytes[8];
    PutBigEndian(bytes, value, width);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(width));
}

// Numbers: where a list splits (a single number does not), the widths its numbers take in turn, and
// how many it holds.
struct NumberList {
    WireForm form;
    const wchar_t* separators;
    // Number i takes widths[i % widthCount], so a two-width row alternates between them.
    int widths[2];
    size_t widthCount;
    size_t exactCount;  // 0: any
    size_t maxCount;    // numbers beyond it are ignored; 0: no limit
    size_t padTo;       // missing numbers up to it are 0
};

// Rows by form. DotPair turns "1234.5" into a 4-byte number then a 1-byte one. Bytes4 reads at
// most four bytes and pads with zeros: "10-20" becomes 0A 14 00 00. MonthDayTime needs exactly
// five 1-byte numbers split by '-', ' ' or ':'.
constexpr NumberList kNumberLists[] = {
    {WireForm::Byte, L"", {1, 1}, 1, 1, 0, 0},
    {WireForm::Word, L"", {2, 2}, 1, 1, 0, 0},
    {WireForm::DWord, L"", {4, 4}, 1, 1, 0, 0},
    {WireForm::QWord, L"", {8, 8}, 1, 1, 0, 0},
    {WireForm::Bytes4, L"- ", {1, 1}, 1, 0, 4, 4},
    {WireForm::ByteList, L"- ", {1, 1}, 1, 0, 0, 0},
    {WireForm::DWordList, L"- ", {4, 4}, 1, 0, 0, 0},
    {WireForm::DWordWordList, L"- ", {4, 2}, 2, 0, 0, 0},
    {WireForm::DotPair, L".", {4, 1}, 2, 2, 0, 0},
    {WireForm::MonthDayTime, L"- :", {1, 1}, 1, 5, 0, 0},
};

// Empty pieces (neighbouring separators, a trailing blank) hold no number and are skipped.
bool EncodeNumberList(const NumberList& list, const std::wstring& text, std::string& out) {
    std::vector<std::wstring> pieces;
    CUtilities::tokenize(text, std::wstring(list.separators), pieces);
    std::vector<uint64_t> numbers;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        // Once maxCount is reached, further pieces are not even parsed, so a bad fifth piece of a
        // Bytes4 value is ignored.
        if (list.maxCount != 0 && numbers.size() == list.maxCount) break;
        uint64_t value = 0;
        // The width depends on the number's position in the list, not on its piece's position,
        // because empty pieces were skipped.
        int width = list.widths[numbers.size() % list.widthCount];
        if (!ParseFixed(piece, width, value)) return false;
        numbers.push_back(value);
    }
    if (list.exactCount != 0 && numbers.size() != list.exactCount) return false;
    // Two-width lists must end on a whole pair: three numbers for DWordWordList are refused.
    if (numbers.size() % list.widthCount != 0) return false;
    while (numbers.size() < list.padTo) numbers.push_back(0);
    for (size_t i = 0; i < numbers.size(); ++i) {
        AppendNumber(out, numbers[i], list.widths[i % list.widthCount]);
    }
    return true;
}

bool EncodeMac(const std::wstring& text, std::string& out) {
    if (text.size() != kText17Length) return false;
    // Pairs start at 0, 3, …, 15; the colon check is skipped after the last pair, where i + 2 is
    // 17.
    for (size_t i = 0; i < kText17Length; i += 3) {
        int high = CUtilities::HexDigitValue(text[i]);
        int low = CUtilities::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0 || (i + 2 < kText17Length && text[i + 2] != L':')) return false;
        out += static_cast<char>(high << 4 | low);
    }
    return true;
}

bool EncodeIPv4(const std::wstring& text, std::string& out) {
    uint32_t address = CUtilities::WideToIPv4(text);
    if (address == 0 && text != L"0.0.0.0") return false;
    out.append(reinterpret_cast<const char*>(&address), sizeof(address));  // network order
    return true;
}

// The identifier of a key in hexadecimal: its low 16 bits.
bool ParseKey(const std::wstring& key, uint16_t& id) {
    if (key.empty()) return false;
    uint64_t value = 0;
    for (wchar_t c : key) {
        int digit = CUtilities::HexDigitValue(c);
        if (digit < 0 || value > (UINT64_MAX >> 4)) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    id = static_cast<uint16_t>(value & 0xFFFF);
    return true;
}

}  // namespace

// Always returns false so callers can return its result directly.
bool CZORInterface::RefuseValue(uint16_t id) {
    CUtilities::FormatStringW(m_strLastError, L"Invalid Parameter :%04x", id);
    return false;
}

bool CZORInterface::AddBytes(uint16_t id, const void* bytes, size_t length) {
    // The length is checked first, so AddParam is only reached with a length within
    // MSG_PARAM_MAX_VALUE; either failure reports the same error.
    if (length > static_cast<size_t>(MSG_PARAM_MAX_VALUE) ||
        !m_pPacket->AddParam(id, static_cast<uint16_t>(length), bytes)) {
        CUtilities::FormatStringW(m_strLastError, L"Parameter Too Long :%04x", id);
        return false;
    }
    return true;
}

bool CZORInterface::AddValue(const std::wstring& key, const std::wstring& value) {
    uint16_t id = 0;
    if (!ParseKey(key, id)) {
        m_strLastError = L"Invalid Parameter :" + key;
        return false;
    }
    // The parameter's id alone decides how the text is encoded.
    const WireForm form = WireFormOf(id);
    std::string bytes;
    uint64_t number = 0;
    bool ok = false;
    switch (form) {
        case WireForm::None:
            // Returns without setting m_strLastError.
            return false;
        case WireForm::VarNumber: {
            bool negative = false;
            ok = ParseDecimal(value, number, negative) && !negative;
            // The smallest width that holds the number: 300 gives 2 bytes, 01 2C.
            int width = number <= 0xFF ? 1 : number <= 0xFFFF ? 2 : number <= 0xFFFFFFFFu ? 4 : 8;
            if (ok) AppendNumber(bytes, number, width);
            break;
        }
        case WireForm::Utf8:
            ok = zor_text::ToUtf8(value, bytes);
            break;
        case WireForm::MultiByte17:
            // The wide text's length is checked before conversion; the value then goes on as
            // MultiByte.
            if (value.size() != kText17Length) return RefuseValue(id);
            [[fallthrough]];
        case WireForm::MultiByte:
            bytes = CUtilities::WideToMultiByte(value);
            ok = true;
            break;
        case WireForm::Mac:
            ok = EncodeMac(value, bytes);
            break;
        case WireForm::IPv4:
            ok = EncodeIPv4(value, bytes);
            break;
        case WireForm::Cipher:
            // Any failure of AddCipherText, including an over-long result, ends with the "Invalid
            // Parameter" error.
            return AddCipherText(id, value) || RefuseValue(id);
        case WireForm::Text:
            return AddStringString(id, value, m_bIPKTS);
        case WireForm::FixedText:
            return AddFixedStringString(id, value);
        default:
            for (const auto& list : kNumberLists) {
                // A form with no row leaves ok false, so the value is refused.
                if (list.form == form) ok = EncodeNumberList(list, value, bytes);
            }
            break;
    }
    if (!ok) return RefuseValue(id);
    return AddBytes(id, bytes.data(), bytes.size());
}

bool CZORInterface::AddCipherText(uint16_t id, const std::wstring& text) {
    std::string plain = CUtilities::WideToMultiByte(text);
    const long length = static_cast<long>(plain.size());
    std::string bytes;
    if (m_bIPKTS) {
        bytes.assign(1, static_cast<char>(kCipherIPKTSMark));
        // In IPKTS mode the cipher text takes the same length as the plain text, right after the
        // mark byte; otherwise the output area is twice the plain length.
        bytes.resize(1 + plain.size());
        if (!CUtilities::Type1Encrypt(plain.data(), length, &bytes[1], length, TextCipherKey(),
                                      false)) {
            return false;
        }
    } else {
        bytes.resize(2 * plain.size());
        if (!CUtilities::Type1Encrypt(plain.data(), length, &bytes[0], 2 * length, TextCipherKey(),
                                      true)) {
            return false;
        }
    }
    return AddBytes(id, bytes.data(), bytes.size());
}

bool CZORInterface::AddFixedStringString(uint16_t id, const std::wstring& text) {
    // Only the low byte of the id picks among the hex, chat and plain-text paths.
    const auto low = static_cast<uint8_t>(id & 0xFF);
    if (low == 0x35) {
        std::string bytes;
        // Empty text sends an empty parameter without decoding.
        if (!text.empty() && !CUtilities::HexDecodeW(text, bytes)) return RefuseValue(id);
        return AddBytes(id, bytes.data(), bytes.size());
    }
    if (low == 0x8E && !m_bIPKTS) {
        std::vector<uint8_t> packed;
        if (!EncodeChattingText(packed, text)) {
            m_strLastError = L"String Encoding Fail :" + text;
            ZOR_TRACE(m_pTrace, TRACE_ERROR, "Chatting Encode Fail to string!!");
            return false;
        }
        return AddBytes(id, packed.data(), packed.size());
    }
    bool utf8 = SendTextAsUtf8(low, m_wFCode, m_bIPKTS, m_pServerVersion.get());
    return AddStringString(id, text, utf8);
}

// Text in UTF-8 or, through the encode callback, in the server's code page. Text that the code
// page cannot hold is left out rather than sent garbled.
bool CZORInterface::AddStringString(uint16_t id, const std::wstring& text, bool utf8) {
    std::string bytes;
    // With no encode callback, text always goes as UTF-8.
    if (utf8 || m_pfnEncodeText == nullptr) {
        if (!zor_text::ToUtf8(text, bytes)) {
            m_strLastError = L"String Encoding Fail :" + text;
            return false;
        }
    } else if (!m_pfnEncodeText(m_nEncoding, &text, &bytes)) {
        m_strLastError = L"String Encoding Fail :" + text;
        ZOR_TRACE(m_pTrace, TRACE_ERROR, "Language Convert Fail to Call Server!!");
        return false;
    }
    return AddBytes(id, bytes.data(), bytes.size());
}
