/*
 * Converts call-log records between the page's JSON and fixed binary bodies. To send, ParseJson
 * fills members through JSON_MEMBERS, then WriteD1, WriteD3 or WriteD6 lays them out through a
 * field table into a zeroed buffer; WriteD0 writes only zeros. To receive, SetDisplay is called
 * first to set text decoding, then DecodeF0, F3 or F5 (one record), DecodeF1 (a list) or DecodeF2
 * builds m_strJson, with RecordToJson reading fields at the offsets RECEIVED_FIELDS gives for each
 * record kind. Two free functions format phone-command and lamp-list bytes as JSON.
 */
#include "ipkts/interface/ipkts_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale>

#include "core/utilities.h"
#include "ipkts/interface/display_text.h"
#include "ipkts/interface/ie_read.h"
#include "ipkts/interface/wire_text.h"

namespace {

constexpr size_t NUMBER_BYTES = 26;
constexpr size_t NAME_BYTES = 32;
constexpr size_t STAMP_BYTES = 8;
constexpr size_t STAMP_DIGITS = 14;

// Members of a record to send, by their JSON key.
struct JsonMember {
    const wchar_t* key;
    std::string CIPKTSRecord::*text;
    uint16_t CIPKTSRecord::*word;
    uint8_t CIPKTSRecord::*byte;
};
using R = CIPKTSRecord;
// Each entry sets exactly one of the three member pointers; ParseJson treats entries with a text
// pointer as text and the others as numbers.
const JsonMember JSON_MEMBERS[] = {
    {L"date_time_1", &R::m_strDateTime1, nullptr, nullptr},
    {L"number", &R::m_strNumber, nullptr, nullptr},
    {L"name", &R::m_strName, nullptr, nullptr},
    {L"asc_port", nullptr, &R::m_wAscPort, nullptr},
    {L"asc_co", nullptr, &R::m_wAscCo, nullptr},
    {L"direction", nullptr, nullptr, &R::m_nDirection},
    {L"unanswer", nullptr, nullptr, &R::m_nUnanswer},
    {L"callback_done", nullptr, nullptr, &R::m_nCallbackDone},
    {L"call_type", nullptr, nullptr, &R::m_nCallType},
    {L"ext_type", nullptr, nullptr, &R::m_nExtType},
    {L"int_type", nullptr, nullptr, &R::m_nIntType},
    {L"display_sec", nullptr, nullptr, &R::m_nDisplaySec},
    {L"absence_reason", nullptr, nullptr, &R::m_nAbsenceReason},
    {L"read_confirm", nullptr, nullptr, &R::m_nReadConfirm},
    {L"date_time_2", &R::m_strDateTime2, nullptr, nullptr},
};

// Fields of the records sent: where each member goes, as in JSON_MEMBERS.
enum class SentFormat : uint8_t { Stamp, LeftText, RightText, Word, Byte };
struct SentField {
    SentFormat format;
    uint8_t offset;
    uint8_t size;  // texts: the field's bytes
    std::string CIPKTSRecord::*text;
    uint16_t CIPKTSRecord::*word;
    uint8_t CIPKTSRecord::*byte;
};
// Packed fields: number 0-25, name 26-57, words 58-61, bytes 62-66; this table has no stamp.
const SentField D1_FIELDS[] = {
    {SentFormat::LeftText, 0, NUMBER_BYTES, &R::m_strNumber, nullptr, nullptr},
    {SentFormat::LeftText, 26, NAME_BYTES, &R::m_strName, nullptr, nullptr},
    {SentFormat::Word, 58, 2, nullptr, &R::m_wAscPort, nullptr},
    {SentFormat::Word, 60, 2, nullptr, &R::m_wAscCo, nullptr},
    {SentFormat::Byte, 62, 1, nullptr, nullptr, &R::m_nCallType},
    {SentFormat::Byte, 63, 1, nullptr, nullptr, &R::m_nExtType},
    {SentFormat::Byte, 64, 1, nullptr, nullptr, &R::m_nIntType},
    {SentFormat::Byte, 65, 1, nullptr, nullptr, &R::m_nDisplaySec},
    {SentFormat::Byte, 66, 1, nullptr, nullptr, &R::m_nAbsenceReason},
};
// Stamp 0-7, number right-aligned in 8-33, port 34-35, then two bytes; this is the layout of a
// received short record.
const SentField D3_FIELDS[] = {
    {SentFormat::Stamp, 0, STAMP_BYTES, nullptr, nullptr, nullptr},
    {SentFormat::RightText, 8, NUMBER_BYTES, &R::m_strNumber, nullptr, nullptr},
    {SentFormat::Word, 34, 2, nullptr, &R::m_wAscPort, nullptr},
    {SentFormat::Byte, 36, 1, nullptr, nullptr, &R::m_nDirection},
    {SentFormat::Byte, 37, 1, nullptr, nullptr, &R::m_nCallType},
};
const SentField D6_FIELDS[] = {
    {SentFormat::Stamp, 0, STAMP_BYTES, nullptr, nullptr, nullptr},
};

// Fields of the records received, in JSON order, with their offset in each kind of record (-1:
// not in that kind): full, list entry, short, time only.
enum class ReceivedFormat : uint8_t { Stamp, Number, Name, Word, Byte };
struct ReceivedField {
    const wchar_t* key;
    ReceivedFormat format;
    int8_t offset[4];
};
// Full and list-entry records share one layout: stamp 0-7, number 8-33, name 34-65, words 66-69,
// bytes 70-78, then stamps at 79 and, in a full record only, at 87.
const ReceivedField RECEIVED_FIELDS[] = {
    {L"date_time_1", ReceivedFormat::Stamp, {0, 0, 0, 0}},
    {L"number", ReceivedFormat::Number, {8, 8, 8, -1}},
    {L"name", ReceivedFormat::Name, {34, 34, -1, -1}},
    {L"asc_port", ReceivedFormat::Word, {66, 66, 34, -1}},
    {L"asc_co", ReceivedFormat::Word, {68, 68, -1, -1}},
    {L"direction", ReceivedFormat::Byte, {70, 70, 36, -1}},
    {L"unanswer", ReceivedFormat::Byte, {71, 71, -1, -1}},
    {L"callback_done", ReceivedFormat::Byte, {72, 72, -1, -1}},
    {L"call_type", ReceivedFormat::Byte, {73, 73, 37, -1}},
    {L"ext_type", ReceivedFormat::Byte, {74, 74, -1, -1}},
    {L"int_type", ReceivedFormat::Byte, {75, 75, -1, -1}},
    {L"display_sec", ReceivedFormat::Byte, {76, 76, -1, -1}},
    {L"absence_reason", ReceivedFormat::Byte, {77, 77, -1, -1}},
    {L"read_confirm", ReceivedFormat::Byte, {78, 78, -1, -1}},
    {L"date_time_2", ReceivedFormat::Stamp, {79, 79, -1, -1}},
    {L"date_time_3", ReceivedFormat::Stamp, {87, -1, -1, -1}},
};
// Indexed by RecordKind; DecodeOne refuses a body shorter than the size for its kind.
constexpr uint16_t RECORD_SIZES[4] = {RECORD_FULL_SIZE, RECORD_LIST_ENTRY_SIZE, RECORD_SHORT_SIZE,
                                      RECORD_TIME_SIZE};

void PutWord(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value & 0xFF);
}

// Two characters of the text as a decimal number; 0 when either is missing or no digit.
int DigitPair(const std::string& text, size_t at) {
    // For example, "2405" read at 0 gives 24; a pair cut off at the end of the text gives 0.
    if (at + 1 >= text.size()) return 0;
    const char high = text[at], low = text[at + 1];
    if (high < '0' || high > '9' || low < '0' || low > '9') return 0;
    return (high - '0') * 10 + (low - '0');
}

// "YY-MM-DD hh:mm:ss.f" of a received time stamp; one-digit values get a leading "0".
std::wstring StampText(const uint8_t* stamp) {
    wchar_t text[64];
    // The year and the fraction are not padded: bytes 5,1,2,3,4,6 with fraction 7 give "5-01-02
    // 03:04:06.7".
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%d-%02d-%02d %02d:%02d:%02d.%d", stamp[0],
                  stamp[1], stamp[2], stamp[3], stamp[4], stamp[5],
                  static_cast<int>(ReadBigEndian(stamp + 6, 2)));
    return text;
}

// One member of a JSON object that begins with "{"; the value is escaped.
void AppendMember(std::wstring& object, const wchar_t* key, std::wstring value) {
    CUtilities::EscapeJsonTextW(value);
    // A comma is added only once the object holds more than its opening brace.
    if (object.size() > 1) object += L',';
    object += L'"';
    object += key;
    object += L"\":\"";
    object += value;
    object += L'"';
}

// Colour of a lamp by the high nibble of its state byte.
constexpr uint8_t LAMP_COLOURS[16] = {3, 4, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 4};

}  // namespace

bool CIPKTSRecord::ParseJson(const std::wstring& json) {
    JsonMapW values;
    CUtilities::ParseFlatJsonW(json, values);
    for (const JsonMember& member : JSON_MEMBERS) {
        const auto found = values.find(member.key);
        if (member.text) {
            // A missing text member is reset to empty.
            this->*member.text =
                found == values.end() ? std::string() : WideToUtf8Bytes(found->second);
            continue;
        }
        // A missing or empty number keeps its earlier value. Otherwise the text is read as decimal
        // and cut to the member's width: 300 in a byte gives 44, and a non-number gives 0.
        if (found == values.end() || found->second.empty()) continue;
        const long number = std::wcstol(found->second.c_str(), nullptr, 10);
        if (member.word) this->*member.word = static_cast<uint16_t>(number);
        if (member.byte) this->*member.byte = static_cast<uint8_t>(number);
    }
    return true;
}

// Year to second from characters 1-12 of date_time_1, then characters 13-14 as a 16-bit number.
void CIPKTSRecord::WriteStamp(uint8_t* out) const {
    // For example, "24050112304599" gives bytes 24, 5, 1, 12, 30, 45 and the word 99; missing
    // digits give 0.
    for (size_t i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(DigitPair(m_strDateTime1, 2 * i));
    PutWord(out + 6, static_cast<uint16_t>(DigitPair(m_strDateTime1, STAMP_DIGITS - 2)));
}

namespace {

template <size_t N>
bool WriteFields(const CIPKTSRecord& record, const SentField (&fields)[N], uint8_t* out,
                 uint16_t length, uint16_t size, void (CIPKTSRecord::*writeStamp)(uint8_t*) const) {
    // `length` is the room in `out`; all `size` bytes are zeroed first, so unset fields and text
    // padding are zero.
    if (!out || length < size) return false;
    std::memset(out, 0, size);
    for (const SentField& field : fields) {
        uint8_t* at = out + field.offset;
        switch (field.format) {
            case SentFormat::Stamp:
                (record.*writeStamp)(at);
                break;
            case SentFormat::LeftText:
            case SentFormat::RightText: {
                const std::string& text = record.*field.text;
                // Utf8PrefixLength limits the text to at most the field's bytes. RightText puts
                // the padding in front: "123" in a 26-byte field follows 23 zero bytes.
                const size_t used = Utf8PrefixLength(text, field.size);
                const size_t pad = field.format == SentFormat::RightText ? field.size - used : 0;
                std::memcpy(at + pad, text.data(), used);
                break;
            }
            case SentFormat::Word:
                PutWord(at, record.*field.word);
                break;
            case SentFormat::Byte:
                *at = record.*field.byte;
                break;
        }
    }
    return true;
}

}  // namespace

bool CIPKTSRecord::WriteD0(uint8_t* out, uint16_t length) const {
    if (!out || length < RECORD_D0_SIZE) return false;
    // A 0xD0 body is all zeros and uses no members.
    std::memset(out, 0, RECORD_D0_SIZE);
    return true;
}

bool CIPKTSRecord::WriteD1(uint8_t* out, uint16_t length) const {
    return WriteFields(*this, D1_FIELDS, out, length, RECORD_D1_SIZE, &CIPKTSRecord::WriteStamp);
}

bool CIPKTSRecord::WriteD3(uint8_t* out, uint16_t length) const {
    return WriteFields(*this, D3_FIELDS, out, length, RECORD_D3_SIZE, &CIPKTSRecord::WriteStamp);
}

bool CIPKTSRecord::WriteD6(uint8_t* out, uint16_t length) const {
    return WriteFields(*this, D6_FIELDS, out, length, RECORD_D6_SIZE, &CIPKTSRecord::WriteStamp);
}

void CIPKTSRecord::SetDisplay(uint8_t systemType, uint8_t language, PlatformEncoding languageData,
                              CodePageDecodeFn pfnDecodeText) {
    m_CodePage.SetSystemType(systemType);
    m_CodePage.SetLanguage(language);
    m_pLanguageData = languageData;
    m_pfnDecodeText = pfnDecodeText;
}

// The object is appended to m_strJson, not put in its place, which lets DecodeF1 build a list. A
// number stops at its first zero byte or after 26 bytes; a name is decoded with the display
// settings and trimmed.
void CIPKTSRecord::RecordToJson(const uint8_t* record, RecordKind kind) {
    DisplayTextSource display;
    display.pCodePage = &m_CodePage;
    display.pLanguageData = m_pLanguageData;
    display.pfnDecodeText = m_pfnDecodeText;
    std::wstring object = L"{";
    for (const ReceivedField& field : RECEIVED_FIELDS) {
        const int offset = field.offset[kind];
        if (offset < 0) continue;
        const uint8_t* at = record + offset;
        std::wstring value;
        switch (field.format) {
            case ReceivedFormat::Stamp:
                value = StampText(at);
                break;
            case ReceivedFormat::Number:
                value =
                    Utf8BytesToWide(at, strnlen(reinterpret_cast<const char*>(at), NUMBER_BYTES));
                break;
            case ReceivedFormat::Name:
                value = CUtilities::trim(DecodeDisplayText(display, at, NAME_BYTES),
                                         std::locale::classic());
                break;
            case ReceivedFormat::Word:
                AppendDecimal(value, ReadBigEndian(at, 2));
                break;
            case ReceivedFormat::Byte:
                AppendDecimal(value, *at);
                break;
        }
        AppendMember(object, field.key, std::move(value));
    }
    m_strJson += object;
    m_strJson += L'}';
}

bool CIPKTSRecord::DecodeOne(const uint8_t* body, uint16_t length, RecordKind kind) {
    m_strJson.clear();
    // A body shorter than its kind's size gives "{}" and false.
    if (!body || length < RECORD_SIZES[kind]) {
        m_strJson = L"{}";
        return false;
    }
    RecordToJson(body, kind);
    return true;
}

bool CIPKTSRecord::DecodeF0(const uint8_t* body, uint16_t length) {
    return DecodeOne(body, length, RECORD_FULL);
}

bool CIPKTSRecord::DecodeF3(const uint8_t* body, uint16_t length) {
    return DecodeOne(body, length, RECORD_SHORT);
}

bool CIPKTSRecord::DecodeF5(const uint8_t* body, uint16_t length) {
    return DecodeOne(body, length, RECORD_TIME_ONLY);
}

// Records that do not fit in the body, or a record size below a list entry's, are left out.
bool CIPKTSRecord::DecodeF1(const uint8_t* records, uint16_t length, uint8_t count,
                            uint8_t recordSize) {
    m_strJson = L"[";
    bool complete = true;
    if (records && length > 0 && count > 0) {
        // Entries are read at steps of recordSize, but only their first list-entry bytes. The list
        // stops at the first entry that would pass the end and returns false with the entries read
        // so far. No records, or a count of 0, gives "[]" and true.
        complete = recordSize >= RECORD_LIST_ENTRY_SIZE;
        for (size_t i = 0; complete && i < count; ++i) {
            const size_t at = i * recordSize;
            if (at + RECORD_LIST_ENTRY_SIZE > length) {
                complete = false;
                break;
            }
            if (i > 0) m_strJson += L',';
            RecordToJson(records + at, RECORD_LIST_ENTRY);
        }
    }
    m_strJson += L"]";
    return complete;
}

bool CIPKTSRecord::DecodeF2(const uint8_t* body, uint16_t length) {
    if (!body || length < 2) {
        m_strJson = L"{}";
        return false;
    }
    m_strJson = L"{\"delete_type\":\"";
    // For example, body 00 03 gives {"delete_type":"3"}.
    AppendDecimal(m_strJson, ReadBigEndian(body, 2));
    m_strJson += L"\"}";
    return true;
}

bool PhoneCommandToJson(std::wstring& out, const uint8_t* data, uint16_t length) {
    out.clear();
    // The high nibble of the first byte must be 7. The key is always "x70": bytes 71 05 09 give {
    // "phone_cmd_type":1, "x70":"5 9"}.
    if (!data || length < 3 || (data[0] & 0xF0) != 0x70) return false;
    return CUtilities::FormatStringW(out, L"{ \"phone_cmd_type\":%d, \"x%02x\":\"%d %d\"}", 1, 0x70,
                                     data[1], data[2]) > 0;
}

bool LampListToJson(std::wstring& out, const uint8_t* data, uint16_t count, uint16_t length) {
    out.clear();
    if (!data) return false;
    // One state byte per lamp; the count is capped by LAMP_LIST_MAX and by the bytes given.
    const size_t lamps = std::min<size_t>({count, LAMP_LIST_MAX, length});
    if (lamps == 0) return false;
    std::wstring entry;
    CUtilities::FormatStringW(out, L"{ \"phone_cmd_type\":%d,  \"count\":%d, \"values\":[", 2,
                              static_cast<int>(lamps));
    for (size_t i = 0; i < lamps; ++i) {
        const uint8_t state = data[i];
        // Lamps 0-23 get ids 64-87, and later lamps get 74 + i, so the ids continue at 98 and
        // 88-97 are not used.
        const int id = static_cast<int>(i < 24 ? 64 + i : 74 + i);
        const int colour = LAMP_COLOURS[state >> 4];
        CUtilities::FormatStringW(entry, L"{\"ledid\":%d, \"color\":%d, \"flashingrate\":%d}", id,
                                  colour, state & 15);
        if (i > 0) out += L',';
        out += entry;
    }
    out += L"]}";
    return true;
}
