#pragma once
// CIEValue: one information element of an IPKTS application message: its id, its value as the
// text the page sends and receives, and the rules that turn the text into wire bytes and back.
// The rules depend on the element id and on the message type. An element belongs to one packet
// and is used by the thread that uses the packet; it takes its settings from the packet when it
// is made.
//
// Wire coding of an element list: id (1 byte, bit 7 clear), value length L (1 byte), value. A
// byte with bit 7 set where an element should begin is a single-byte element and is skipped.
// Ids 0x7D and 0x7F are escape elements whose value is a list of inner elements (id, length,
// value); each inner element becomes an element of its own. Message 0xB2 uses 16-bit lengths.
#include <cstdint>
#include <memory>
#include <string>

#include "ipkts/interface/display_code_page.h"
#include "messaging/code_page.h"
#include "messaging/server_version.h"

struct DisplayTextSource;
enum class ReadKind : uint8_t;
enum class WriteKind : uint8_t;

// What an element takes from its packet when it is made.
struct IEValueSettings {
    uint8_t nMsgType = 0;
    uint32_t nSystemType = 0;  // call-server system type; 0 unknown
    uint8_t nLanguage = 0;
    PlatformEncoding pLanguageData = 0;  // the platform encoding of the server's country
    CodePageEncodingFn pfnGetEncoding = nullptr;
    CodePageDecodeFn pfnDecodeText = nullptr;
    CodePageEncodeFn pfnEncodeText = nullptr;
    const CDisplayCodePage* pCodePage = nullptr;    // not owned; must outlive the element
    const ServerVersion* pServerVersion = nullptr;  // copied
};

class CIEValue {
public:
    CIEValue() = default;
    explicit CIEValue(const IEValueSettings& settings);
    CIEValue(const CIEValue&) = delete;
    CIEValue& operator=(const CIEValue&) = delete;

    // The element to send.
    void SetText(uint8_t id, const std::wstring& text);

    // Readers of received elements: `data` points at the element, `remaining` bytes follow (the
    // rest of the message body). On success they return the next element and set
    // *remainingCount to `remaining` less what the element consumed; null means the element does
    // not fit and the list ends.
    //
    // The general reader. Inside an escape element it returns one inner element per call: then
    // *innerOffset (0 outside an escape element) holds the place of the next inner element and
    // the returned pointer still points at the escape element, which is consumed with its last
    // inner element. An escape element whose (next) inner element does not fit is passed over.
    const uint8_t* Decode(const uint8_t* data, int remaining, uint16_t* remainingCount,
                          uint16_t* innerOffset);
    const uint8_t* DecodeLong(const uint8_t* data, int remaining, uint16_t* remainingCount);
    const uint8_t* DecodeTextMsg(const uint8_t* data, int remaining, uint16_t* remainingCount);
    // Whole-body readers: the element's id is the message type; it takes the whole body.
    const uint8_t* DecodeDigitPairs(const uint8_t* data, int remaining, uint16_t* remainingCount);
    const uint8_t* DecodeWholeBody(const uint8_t* data, int remaining, uint16_t* remainingCount);
    // Exactly two bytes left form one element with the message type as id (the list ends).
    const uint8_t* ReadTail(const uint8_t* data, int remaining, uint16_t* remainingCount);
    // Bare element lists of the stack's own events: id, length, value, without single-byte
    // elements; ids 0, 1, 3, 5, 6, 7 are numbers, 2 and 4 addresses.
    const uint8_t* DecodeBare(const uint8_t* data, int remaining, uint16_t* remainingCount);
    // The reader of this element's message type: the tail when exactly two bytes are left, else
    // the 16-bit, digit-pair, whole-body, text-message or general reader.
    const uint8_t* DecodeForMessage(const uint8_t* data, int remaining, uint16_t* remainingCount,
                                    uint16_t* innerOffset);

    // Writers: with out null only the length is computed. `length` is the whole element, header
    // included; false means the element is not sent (length 0). `out` must hold the length
    // computed before.
    bool Encode(uint8_t* out, uint16_t& length) const;
    bool EncodeLong(uint8_t* out, uint16_t& length) const;     // message 0xB2
    bool EncodeTextMsg(uint8_t* out, uint16_t& length) const;  // message 0x4D
    bool EncodeForMessage(uint8_t* out, uint16_t& length) const;

    // The JSON member of occurrence k of this id within its packet (counted from 0): key "x" (for
    // k = 0 and every escape element) or "e" and k in two hex digits, the id in two upper-case hex
    // digits and, for escape elements, "_" and the inner id; the value is the escaped text.
    bool ToJson(std::wstring& out, uint8_t occurrence) const;

    bool CopyServerVersion(ServerVersion* out) const;
    void SetServerVersion(const ServerVersion* in);

    uint8_t GetID() const { return m_wIEID; }
    uint8_t GetExtID() const { return m_nExtID; }
    uint16_t GetLength() const { return m_wIELength; }
    const std::wstring& GetText() const { return m_strText; }
    uint32_t GetSystemType() const { return m_nSystemType; }
    uint8_t GetLanguage() const { return m_nLanguage; }
    PlatformEncoding GetLanguageData() const { return m_pLanguageData; }
    // Whether the element is carried enciphered with the text key: never log its text.
    bool IsEnciphered() const;

private:
    DisplayTextSource DisplaySource() const;
    bool ReadAs(ReadKind kind, const uint8_t* value, size_t length, size_t available,
                size_t& covered);
    static const uint8_t* Finish(const uint8_t* next, int remaining, int consumed,
                                 uint16_t* remainingCount);
    const uint8_t* ReadPlain(const uint8_t* data, int remaining, uint16_t* remainingCount,
                             bool skipSingleBytes, ReadKind (*kindOf)(uint8_t id, uint8_t msgType));
    const uint8_t* ReadWholeBody(const uint8_t* data, int remaining, uint16_t* remainingCount,
                                 ReadKind kind);
    bool EncodeAs(uint8_t* out, uint16_t& length, WriteKind kind, int headerBytes,
                  size_t maxValue) const;

    uint8_t m_wIEID = 0;       // element id; 0x7D or 0x7F for escape elements; the message type for
                               // whole-body elements
    uint16_t m_wIELength = 0;  // value length as read
    std::wstring m_strText;
    uint8_t m_nExtID = 0;  // inner id of an escape element
    uint8_t m_nMsgType = 0;
    uint32_t m_nSystemType = 0;
    uint8_t m_nLanguage = 0;
    PlatformEncoding m_pLanguageData = 0;
    CodePageEncodingFn m_pfnGetEncoding = nullptr;
    CodePageDecodeFn m_pfnDecodeText = nullptr;
    CodePageEncodeFn m_pfnEncodeText = nullptr;
    const CDisplayCodePage* m_pCodePage = nullptr;
    std::unique_ptr<ServerVersion> m_pServerVersion;
};
