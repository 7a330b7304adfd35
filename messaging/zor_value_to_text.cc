// From a received parameter's bytes to the page's text and JSON member.
#include <cstring>

#include "core/debug_trace.h"
#include "core/utilities.h"
#include "messaging/big_endian.h"
#include "messaging/zor_interface.h"
#include "messaging/zor_param_kinds.h"
#include "messaging/zor_text.h"
#include "messaging/zor_text_rules.h"

using zor_wire::GetBigEndian;

namespace {

const char* AsChars(const uint8_t* bytes) {
    return reinterpret_cast<const char*>(bytes);
}

// Reads the four big-endian bytes as a two's-complement number: FF FF FF FE gives -2.
int32_t Signed32(const uint8_t* bytes) {
    return static_cast<int32_t>(GetBigEndian(bytes, 4));
}

// ParamToJson escapes the text after this, so these quotes reach the page as \" inside the
// member's string.
std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

template <class... Args>
std::wstring Format(const wchar_t* format, Args... args) {
    std::wstring text;
    CUtilities::FormatStringW(text, format, args...);
    return text;
}

// Every byte as a number followed by a blank.
std::wstring ByteList(const uint8_t* value, uint16_t length) {
    // Bytes 1 and 20 give "1 20 ", trailing blank included.
    std::wstring text;
    for (uint16_t i = 0; i < length; ++i) text += std::to_wstring(value[i]) + L" ";
    return text;
}

// 1 and 2 bytes as unsigned, 4 bytes as a signed 32-bit number; `with8` adds 8 bytes unsigned.
bool NumberByLength(const uint8_t* value, uint16_t length, bool with8, std::wstring& text) {
    // Example: the 2 bytes 01 00 give 256, and the 4 bytes FF FF FF FF give -1.
    switch (length) {
        case 1:
        case 2:
            text = std::to_wstring(GetBigEndian(value, length));
            return true;
        case 4:
            text = std::to_wstring(Signed32(value));
            return true;
        case 8:
            if (!with8) return false;
            text = std::to_wstring(GetBigEndian(value, 8));
            return true;
        default:
            return false;
    }
}

// Groups of `width` bytes (4, or 6 for a 4-byte and a 2-byte number), each followed by a blank;
// empty unless the length is a non-zero multiple of the width.
std::wstring NumberGroups(const uint8_t* value, uint16_t length, int width) {
    std::wstring text;
    // Example with width 6: 00 00 00 05 00 07 gives "5-7 "; a length of 7 gives empty text.
    if (length == 0 || length % width != 0) return text;
    for (int i = 0; i < length; i += width) {
        text += std::to_wstring(Signed32(value + i));
        if (width == 6) text += L"-" + std::to_wstring(GetBigEndian(value + i + 4, 2));
        text += L" ";
    }
    return text;
}

std::wstring MacText(const uint8_t* v) {
    return Format(L"%02x:%02x:%02x:%02x:%02x:%02x", v[0], v[1], v[2], v[3], v[4], v[5]);
}

}  // namespace

// For a first occurrence, the key is x followed by the identifier in four hex digits; later
// occurrences use e and a two-digit hex index before it. So 0x0DA9 seen twice gives x0da9, then
// e010da9. BuildPacket strips these prefixes again.
bool CZORInterface::ParamToJson(uint16_t id, int index, const uint8_t* value, uint16_t length,
                                std::wstring& member) {
    std::wstring text;
    if (value == nullptr || !ConvertValue(id, value, length, text)) return false;
    CUtilities::EscapeJsonTextW(text);
    member = index == 0 ? Format(L"\"x%04x\":", id) : Format(L"\"e%02x%04x\":", index, id);
    member += L"\"" + text + L"\"";
    return true;
}

bool CZORInterface::ConvertValue(uint16_t id, const uint8_t* value, uint16_t length,
                                 std::wstring& text) {
    // A false result makes PacketToJson leave the member out; a true result with empty text still
    // gives a member with an empty string.
    switch (TextFormOf(id)) {
        case TextForm::Omit:
            return false;
        case TextForm::FirstByte:
            if (length < 1) return false;
            text = std::to_wstring(value[0]);
            return true;
        case TextForm::Utf8Of10:
            return length == 10 && ConvStringToString(value, length, text, true);
        case TextForm::Number124:
            return NumberByLength(value, length, false, text);
        case TextForm::ByLength:
            return NumberByLength(value, length, true, text);
        case TextForm::MonthDayTime:
            if (length != 5) return false;
            text = Format(L"%02d-%02d %02d:%02d:%02d", value[0], value[1], value[2], value[3],
                          value[4]);
            return true;
        case TextForm::DotPair:
            if (length != 5) return false;
            text = Format(L"%d.%d", Signed32(value), value[4]);
            return true;
        case TextForm::Utf8:
            return ConvStringToString(value, length, text, true);
        // A wrong length still returns true, so the member appears with empty text instead of
        // being left out.
        case TextForm::MacQuoted:
            if (length == 6) text = Quoted(MacText(value));
            return true;
        case TextForm::Utf8Of17:
            // Any length other than 17 returns true without converting, giving empty text.
            return length != 17 || ConvStringToString(value, length, text, true);
        case TextForm::Dash4Quoted:
            if (length >= 4) {
                text = Quoted(Format(L"%d-%d-%d-%d", value[0], value[1], value[2], value[3]));
            }
            return true;
        case TextForm::MultiByte:
            text = zor_text::FromMultiByte(AsChars(value), length);
            return true;
        case TextForm::MultiByteOf8:
            if (length != 8) return false;
            text = zor_text::FromMultiByte(AsChars(value), length);
            return true;
        case TextForm::IPv4Quoted:
            if (length == 4) {
                text = Quoted(Format(L"%d.%d.%d.%d", value[0], value[1], value[2], value[3]));
            }
            return true;
        case TextForm::WordQuoted:
            if (length == 2) text = Quoted(std::to_wstring(GetBigEndian(value, 2)));
            return true;
        case TextForm::Empty:
            return true;
        case TextForm::ByteList:
            text = ByteList(value, length);
            return true;
        case TextForm::DWordList:
            text = NumberGroups(value, length, 4);
            return true;
        case TextForm::DWordWordList:
            text = NumberGroups(value, length, 6);
            return true;
        case TextForm::FixedText:
            return ConvFixedStringToString(id, value, length, text);
    }
    return false;
}

bool CZORInterface::ConvFixedStringToString(uint16_t id, const uint8_t* value, uint16_t length,
                                            std::wstring& text) {
    // Only kind 0x0D reaches here. A few low bytes are handled separately; the rest fall through
    // to text read in UTF-8 or in the server's code page.
    const auto low = static_cast<uint8_t>(id & 0xFF);
    switch (low) {
        case 0x35: {
            // Two hex characters per byte, so three bytes give six characters.
            std::string hex(2u * length, '\0');
            CUtilities::HexEncode(value, length, &hex[0], static_cast<int>(hex.size()));
            text.assign(hex.begin(), hex.end());
            return true;
        }
        case 0x90:
            text = ByteList(value, length);
            return true;
        case 0x8E:
            // On the IPKTS path this is plain UTF-8; otherwise it is the packed chat text.
            if (m_bIPKTS) return ConvStringToString(value, length, text, true);
            if (!DecodeChattingText(text, value, length)) {
                m_strLastError = L"String Decoding Fail! ";
                ZOR_TRACE(m_pTrace, TRACE_ERROR, "Chatting Decode Fail to string!!");
                return false;
            }
            return true;
        case 0x56:
            // Under function code 0x0314, this parameter is shown with empty text.
            if (m_wFCode == 0x0314) return true;
            break;
        case 0xA0:
            // The version is learned before the text conversion below, which still runs, so the
            // value is also shown.
            if (m_wFCode == 0x0102) LearnVersion(value, length);
            break;
        default:
            break;
    }
    // m_wFCode comes from the packet in PacketToJson, and a server version learned from an earlier
    // parameter of the same packet already counts here.
    bool utf8 = ReadTextAsUtf8(low, m_wFCode, m_bIPKTS, m_pServerVersion.get());
    bool converted = ConvStringToString(value, length, text, utf8);
    // The encoding is learned after this value is converted, so the value itself is read under the
    // encoding known before it, and later parameters use the new one; strnlen stops at the first
    // zero byte.
    if (low == 0xA9) LearnEncoding(std::string(AsChars(value), strnlen(AsChars(value), length)));
    return converted;
}

// UTF-8, or the server's code page through the decode callback (SIP path), or the locale's
// multibyte text. Text that cannot be converted is left out.
bool CZORInterface::ConvStringToString(const uint8_t* value, uint16_t length, std::wstring& text,
                                       bool utf8) {
    // Tried in order: UTF-8 when asked for; then the code-page callback when not on IPKTS, with an
    // encoding known and a callback set; else the locale's multibyte reading, which cannot report
    // failure.
    bool decoded = true;
    if (utf8) {
        decoded = zor_text::FromUtf8(AsChars(value), length, text);
    } else if (!m_bIPKTS && m_nEncoding != 0 && m_pfnDecodeText != nullptr) {
        std::string bytes(AsChars(value), length);  // c_str() adds the terminating zero byte
        std::string converted;
        // The callback's output is taken as UTF-8, so both the callback and the UTF-8 reading must
        // succeed.
        decoded = m_pfnDecodeText(m_nEncoding, bytes.c_str(), length, &converted) &&
                  zor_text::FromUtf8(converted.data(), converted.size(), text);
    } else {
        text = zor_text::FromMultiByte(AsChars(value), length);
    }
    // A failed conversion clears the text and returns false, so the member is left out.
    if (!decoded) {
        text.clear();
        m_strLastError = L"String Encoding Fail :";
        ZOR_TRACE(m_pTrace, TRACE_ERROR, "Language Convert Fail to UTF8!!");
    }
    return decoded;
}
