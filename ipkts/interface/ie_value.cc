/*
 * Turns information elements of a message body into text and back. Each reader picks a reading by
 * element id and message type and hands the value bytes to ReadValue through ReadAs, which stores
 * the text and also records what the value tells about the server: its version, system type,
 * language and encoding. DecodeForMessage chooses the reader: the two-byte tail, a reader from the
 * per-message table, or the general Decode. Decode walks an escape element one inner element per
 * call, keeping its place in *innerOffset between calls. Each writer goes through EncodeAs, which
 * asks WriteValue for the value bytes and puts the id and a 1- or 2-byte length in front of them;
 * a call with out null gives the length to allocate before the real write.
 */
#include "ipkts/interface/ie_value.h"

#include <cstring>

#include "core/utilities.h"
#include "ipkts/interface/ie_read.h"
#include "ipkts/interface/ie_rules.h"
#include "ipkts/interface/ie_write.h"

namespace {

// The header is the id and a 1-byte length; the long header is the id and a 16-bit big-endian
// length.
constexpr int HEADER_BYTES = 2;
constexpr int LONG_HEADER_BYTES = 3;
constexpr int TAIL_BYTES = 2;
// Bit 7 set where an element should begin marks a single-byte element.
constexpr uint8_t SINGLE_BYTE_ELEMENT = 0x80;
// On servers of this system type, display text is decoded with the code page first.
constexpr uint32_t SYSTEM_TYPE_CODE_PAGE = 7;
// Ids whose text IsEnciphered reports, directly or as the inner id of an escape element.
constexpr uint8_t IE_ENCIPHERED_A = 0x6A;
constexpr uint8_t IE_ENCIPHERED_B = 0x6B;
constexpr uint8_t INNER_ENCIPHERED = 0x66;

// 0xB2 uses 16-bit lengths both ways; 0x4D has the text-message writer and 0xCA the text-message
// reader.
constexpr uint8_t MSG_LONG = 0xB2;
constexpr uint8_t MSG_TEXT_SENT = 0x4D;
constexpr uint8_t MSG_TEXT_RECEIVED = 0xCA;

using Reader = const uint8_t* (CIEValue::*)(const uint8_t*, int, uint16_t*);

// Message types with a reader of their own; every other type uses the general reader.
struct MessageReader {
    uint8_t msgType;
    Reader read;
};
// DecodeForMessage scans this table in order and uses the first match. For example, type 0xB7 goes
// to DecodeWholeBody, and a type not listed goes to Decode.
const MessageReader MESSAGE_READERS[] = {
    {MSG_LONG, &CIEValue::DecodeLong},
    {0xB3, &CIEValue::DecodeDigitPairs},
    {0xB7, &CIEValue::DecodeWholeBody},
    {0xB8, &CIEValue::DecodeWholeBody},
    {0xB9, &CIEValue::DecodeWholeBody},
    {0xBB, &CIEValue::DecodeWholeBody},
    {MSG_TEXT_RECEIVED, &CIEValue::DecodeTextMsg},
};

// Skips single-byte elements; returns how many.
int SkipSingleBytes(const uint8_t* data, int remaining) {
    // Stops at `remaining`, so a run of bytes that all have bit 7 set returns `remaining`. For
    // example, 0x81 0x90 0x05 gives 2.
    int skipped = 0;
    while (skipped < remaining && (data[skipped] & SINGLE_BYTE_ELEMENT)) ++skipped;
    return skipped;
}

// Only the low 8 bits of value are written, e.g. 0x6A with the upper-case table gives "6A".
void AppendHex2(std::wstring& out, unsigned value, const wchar_t* digits) {
    out += digits[(value >> 4) & 15];
    out += digits[value & 15];
}

}  // namespace

CIEValue::CIEValue(const IEValueSettings& settings)
    : m_nMsgType(settings.nMsgType),
      m_nSystemType(settings.nSystemType),
      m_nLanguage(settings.nLanguage),
      m_pLanguageData(settings.pLanguageData),
      m_pfnGetEncoding(settings.pfnGetEncoding),
      m_pfnDecodeText(settings.pfnDecodeText),
      m_pfnEncodeText(settings.pfnEncodeText),
      m_pCodePage(settings.pCodePage) {
    // The version is copied, so the settings' object need not outlive the element.
    SetServerVersion(settings.pServerVersion);
}

void CIEValue::SetText(uint8_t id, const std::wstring& text) {
    m_wIEID = id;
    m_strText = text;
    m_nExtID = 0;
    // SetText leaves the length as it was. For an escape id, the inner id comes from the text.
    if (IsEscapeId(id)) EscapeInnerId(text, m_nExtID);
}

DisplayTextSource CIEValue::DisplaySource() const {
    DisplayTextSource display;
    display.pCodePage = m_pCodePage;
    display.pLanguageData = m_pLanguageData;
    display.pfnDecodeText = m_pfnDecodeText;
    // This is true only for system type 7.
    display.bCodePageFirst = m_nSystemType == SYSTEM_TYPE_CODE_PAGE;
    return display;
}

// Reads one value into the text and learns what it carries: the server version (kept when the
// element has none yet), the server's system type, its country's language and code page.
bool CIEValue::ReadAs(ReadKind kind, const uint8_t* value, size_t length, size_t available,
                      size_t& covered) {
    const DisplayTextSource display = DisplaySource();
    ValueRead read;
    read.value = value;
    read.length = length;
    read.available = available;
    read.systemType = m_nSystemType;
    read.display = &display;
    ReadValue(kind, read);
    // A failed read leaves the text, covered and the learned state as they were.
    if (read.failed) return false;
    covered = read.covered;
    m_strText = std::move(read.text);
    // A version already held, for example one from the settings, is not replaced by one read
    // later.
    if (read.version && !m_pServerVersion) {
        m_pServerVersion = std::make_unique<ServerVersion>(*read.version);
    }
    if (read.serverSystemType) m_nSystemType = *read.serverSystemType;
    // The country sets the language and, when the callback is set, the encoding that later reads
    // and writes of this element use.
    if (read.countryCode) {
        m_nLanguage = static_cast<uint8_t>(LanguageFromCountry(*read.countryCode));
        if (m_pfnGetEncoding) {
            m_pLanguageData = m_pfnGetEncoding(EncodingFromCountry(*read.countryCode));
        }
    }
    return true;
}

const uint8_t* CIEValue::Finish(const uint8_t* next, int remaining, int consumed,
                                uint16_t* remainingCount) {
    // For example, remaining 10 and consumed 4 set the count to 6.
    if (remainingCount) *remainingCount = static_cast<uint16_t>(remaining - consumed);
    return next;
}

const uint8_t* CIEValue::ReadPlain(const uint8_t* data, int remaining, uint16_t* remainingCount,
                                   bool skipSingleBytes, ReadKind (*kindOf)(uint8_t, uint8_t)) {
    if (!data || remaining < 0) return nullptr;
    const int skipped = skipSingleBytes ? SkipSingleBytes(data, remaining) : 0;
    const uint8_t* element = data + skipped;
    const int left = remaining - skipped;
    // The declared length must fit in what follows the header. For example, left 5 and L 4 fail
    // because 4 > 3.
    if (left < HEADER_BYTES || element[1] > left - HEADER_BYTES) return nullptr;
    const uint8_t id = element[0];
    size_t covered = 0;
    // `available` reaches past L, and the element is advanced by `covered` as the reading reports
    // it, not by L.
    if (!ReadAs(kindOf(id, m_nMsgType), element + HEADER_BYTES, element[1], left - HEADER_BYTES,
                covered)) {
        return nullptr;
    }
    m_wIEID = id;
    m_wIELength = element[1];
    const int consumed = skipped + HEADER_BYTES + static_cast<int>(covered);
    return Finish(data + consumed, remaining, consumed, remainingCount);
}

const uint8_t* CIEValue::Decode(const uint8_t* data, int remaining, uint16_t* remainingCount,
                                uint16_t* innerOffset) {
    if (!data || remaining < 0) return nullptr;
    // The caller's offset is cleared up front, so it stays 0 unless another inner element remains.
    int innerAt = innerOffset ? *innerOffset : 0;
    if (innerOffset) *innerOffset = 0;
    int skipped = 0;
    for (;;) {
        // A resumed call starts at the escape element itself, so there are no single-byte elements
        // to skip.
        if (innerAt == 0) skipped += SkipSingleBytes(data + skipped, remaining - skipped);
        const uint8_t* element = data + skipped;
        const int left = remaining - skipped;
        if (left < HEADER_BYTES || element[1] > left - HEADER_BYTES) return nullptr;
        if (!IsEscapeId(element[0])) {
            const uint8_t* next = ReadPlain(element, left, remainingCount, false, GeneralReadKind);
            if (next && remainingCount)
                *remainingCount = static_cast<uint16_t>(remaining - (next - data));
            return next;
        }
        // One inner element of the escape element per call.
        const int end = HEADER_BYTES + element[1];
        // A resume offset of 0 or 1 starts at the first inner element.
        const int at = innerAt >= HEADER_BYTES ? innerAt : HEADER_BYTES;
        innerAt = 0;
        // The inner element must lie within the escape value. For example, escape L 5 gives end 7,
        // and inner L 3 at offset 2 needs 2+2+3 = 7, which fits.
        if (at + HEADER_BYTES <= end && at + HEADER_BYTES + element[at + 1] <= end) {
            const uint8_t innerId = element[at];
            const uint8_t innerLength = element[at + 1];
            size_t covered = 0;
            // Here `available` equals the inner length, so the reading cannot go past the inner
            // value.
            ReadAs(InnerReadKind(innerId), element + at + HEADER_BYTES, innerLength, innerLength,
                   covered);
            m_wIEID = element[0];
            m_nExtID = innerId;
            m_wIELength = innerLength;
            const int next = at + HEADER_BYTES + innerLength;
            // With more inner elements left, the escape element is returned again and only the
            // skipped bytes count as consumed. For example, at 2 with L 1 gives next 5 < 7.
            if (next < end && innerOffset) {
                *innerOffset = static_cast<uint16_t>(next);
                return Finish(element, remaining, skipped, remainingCount);
            }
            return Finish(element + end, remaining, skipped + end, remainingCount);
        }
        // Clearing innerAt earlier makes the next pass skip single-byte elements again.
        skipped += end;  // the inner element does not fit: the escape element ends here
    }
}

const uint8_t* CIEValue::DecodeTextMsg(const uint8_t* data, int remaining,
                                       uint16_t* remainingCount) {
    return ReadPlain(data, remaining, remainingCount, true,
                     [](uint8_t id, uint8_t) { return TextMessageReadKind(id); });
}

const uint8_t* CIEValue::DecodeBare(const uint8_t* data, int remaining, uint16_t* remainingCount) {
    return ReadPlain(data, remaining, remainingCount, false,
                     [](uint8_t id, uint8_t) { return BareReadKind(id); });
}

const uint8_t* CIEValue::DecodeLong(const uint8_t* data, int remaining, uint16_t* remainingCount) {
    if (!data || remaining < LONG_HEADER_BYTES) return nullptr;
    // For example, length bytes 0x01 0x2C give 300; no single-byte elements are skipped here.
    const int length = (data[1] << 8) | data[2];
    if (length > remaining - LONG_HEADER_BYTES) return nullptr;
    size_t covered = 0;
    ReadAs(LongReadKind(data[0]), data + LONG_HEADER_BYTES, length, length, covered);
    m_wIEID = data[0];
    m_wIELength = static_cast<uint16_t>(length);
    const int consumed = LONG_HEADER_BYTES + length;
    return Finish(data + consumed, remaining, consumed, remainingCount);
}

const uint8_t* CIEValue::ReadWholeBody(const uint8_t* data, int remaining, uint16_t* remainingCount,
                                       ReadKind kind) {
    if (!data || remaining < 0) return nullptr;
    size_t covered = 0;
    // The reading takes every remaining byte, so the count ends at 0 whatever `covered` says.
    ReadAs(kind, data, remaining, remaining, covered);
    m_wIEID = m_nMsgType;
    m_wIELength = static_cast<uint16_t>(remaining);
    return Finish(data + remaining, remaining, remaining, remainingCount);
}

const uint8_t* CIEValue::DecodeDigitPairs(const uint8_t* data, int remaining,
                                          uint16_t* remainingCount) {
    return ReadWholeBody(data, remaining, remainingCount, ReadKind::DigitPairs);
}

const uint8_t* CIEValue::DecodeWholeBody(const uint8_t* data, int remaining,
                                         uint16_t* remainingCount) {
    return ReadWholeBody(data, remaining, remainingCount, WholeBodyReadKind(m_nMsgType));
}

const uint8_t* CIEValue::ReadTail(const uint8_t* data, int remaining, uint16_t* remainingCount) {
    // Any length other than exactly 2 returns null.
    if (!data || remaining != TAIL_BYTES) return nullptr;
    size_t covered = 0;
    ReadAs(TailReadKind(m_nMsgType), data, TAIL_BYTES, TAIL_BYTES, covered);
    m_wIEID = m_nMsgType;
    m_wIELength = TAIL_BYTES;
    return Finish(data + TAIL_BYTES, remaining, TAIL_BYTES, remainingCount);
}

const uint8_t* CIEValue::DecodeForMessage(const uint8_t* data, int remaining,
                                          uint16_t* remainingCount, uint16_t* innerOffset) {
    const bool insideEscape = innerOffset && *innerOffset != 0;
    // A call that resumes an escape element is never taken as the tail.
    if (remaining == TAIL_BYTES && !insideEscape) return ReadTail(data, remaining, remainingCount);
    for (const MessageReader& reader : MESSAGE_READERS) {
        if (reader.msgType == m_nMsgType)
            return (this->*reader.read)(data, remaining, remainingCount);
    }
    return Decode(data, remaining, remainingCount, innerOffset);
}

bool CIEValue::EncodeAs(uint8_t* out, uint16_t& length, WriteKind kind, int headerBytes,
                        size_t maxValue) const {
    // Cleared first, so a refused element reports length 0.
    length = 0;
    ValueWrite write;
    write.text = &m_strText;
    write.systemType = m_nSystemType;
    write.encoding = m_pLanguageData;
    write.pfnEncodeText = m_pfnEncodeText;
    write.maxLength = maxValue;
    std::string value;
    if (!WriteValue(kind, write, value)) return false;
    // For example, a 2-byte number with the 2-byte header gives 4.
    length = static_cast<uint16_t>(headerBytes + value.size());
    if (out) {
        out[0] = m_wIEID;
        if (headerBytes == LONG_HEADER_BYTES) {
            // The long length is big-endian: a value of 300 bytes gives 0x01, 0x2C.
            out[1] = static_cast<uint8_t>(value.size() >> 8);
            out[2] = static_cast<uint8_t>(value.size() & 0xFF);
        } else {
            out[1] = static_cast<uint8_t>(value.size());
        }
        std::memcpy(out + headerBytes, value.data(), value.size());
    }
    return true;
}

bool CIEValue::Encode(uint8_t* out, uint16_t& length) const {
    return EncodeAs(out, length, GeneralWriteKind(m_wIEID, m_nMsgType), HEADER_BYTES, IE_VALUE_MAX);
}

bool CIEValue::EncodeLong(uint8_t* out, uint16_t& length) const {
    return EncodeAs(out, length, LongWriteKind(m_wIEID), LONG_HEADER_BYTES, IE_LONG_VALUE_MAX);
}

bool CIEValue::EncodeTextMsg(uint8_t* out, uint16_t& length) const {
    return EncodeAs(out, length, TextMessageWriteKind(m_wIEID), HEADER_BYTES, IE_VALUE_MAX);
}

bool CIEValue::EncodeForMessage(uint8_t* out, uint16_t& length) const {
    if (m_nMsgType == MSG_LONG) return EncodeLong(out, length);
    if (m_nMsgType == MSG_TEXT_SENT) return EncodeTextMsg(out, length);
    // Every other type, 0xCA included, uses the general writer.
    return Encode(out, length);
}

bool CIEValue::ToJson(std::wstring& out, uint8_t occurrence) const {
    static constexpr wchar_t LOWER[] = L"0123456789abcdef";
    static constexpr wchar_t UPPER[] = L"0123456789ABCDEF";
    const bool escape = IsEscapeId(m_wIEID);
    // The text is escaped in a copy, so the stored text stays raw.
    std::wstring text = m_strText;
    CUtilities::EscapeJsonTextW(text);
    out = L"\"";
    // For example, occurrence 2 of id 0x21 gives key "e0221", and escape 0x7D with inner 0x66
    // gives "x7D_66".
    if (occurrence == 0 || escape) {
        out += L'x';
    } else {
        out += L'e';
        AppendHex2(out, occurrence, LOWER);
    }
    AppendHex2(out, m_wIEID, UPPER);
    if (escape) {
        out += L'_';
        AppendHex2(out, m_nExtID, UPPER);
    }
    out += L"\":\"";
    out += text;
    out += L'"';
    return true;
}

bool CIEValue::CopyServerVersion(ServerVersion* out) const {
    // This reports whether a version is known; a null `out` only tests for one.
    if (!m_pServerVersion) return false;
    if (out) *out = *m_pServerVersion;
    return true;
}

void CIEValue::SetServerVersion(const ServerVersion* in) {
    // A null `in` keeps the version already held.
    if (in) m_pServerVersion = std::make_unique<ServerVersion>(*in);
}

bool CIEValue::IsEnciphered() const {
    return m_wIEID == IE_ENCIPHERED_A || m_wIEID == IE_ENCIPHERED_B ||
           (IsEscapeId(m_wIEID) && m_nExtID == INNER_ENCIPHERED);
}
