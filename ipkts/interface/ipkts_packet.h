#pragma once
// CIPKTSPacket: one IPKTS application message. Built from the page's JSON (or around a ZOR
// message, type 0xC7) and cut into ready-to-post messages, or decoded from the call server's
// message and turned into the page's JSON (or, for type 0xD7, the embedded ZOR message).
// A packet is used once and by one thread at a time; it has no lock.
//
// Wire header (9 bytes, big-endian): CallID (4), SlotID (1), Reserved = 2 (1), MsgType (1),
// MsgLength (2, bytes after the header). The body is a list of information elements, or a fixed
// body for the record and command types.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipkts/interface/display_code_page.h"
#include "ipkts/interface/ie_value.h"
#include "ipkts/interface/ipkts_record.h"
#include "messaging/code_page.h"
#include "messaging/msg_packet.h"
#include "messaging/server_version.h"

inline constexpr size_t IPKTS_HEADER_SIZE = 9;
inline constexpr uint8_t IPKTS_HEADER_RESERVED = 2;

// Reads the header fields of a received message; false when fewer than 9 bytes are given.
struct IPKTSMsgHeader {
    uint32_t dwCallID = 0;
    uint8_t nSlotID = 0;
    uint8_t nMsgType = 0;
    uint16_t wMsgLength = 0;
    bool Read(const uint8_t* message, size_t size);
};

class CIPKTSPacket {
public:
    enum State : uint8_t {
        STATE_EMPTY = 0,
        STATE_BARE_LIST = 1,
        STATE_DECODED = 2,
        STATE_EMBEDDED = 3,
        STATE_BUILT_JSON = 12,
        STATE_BUILT_MSG = 13,
    };

    CIPKTSPacket();
    virtual ~CIPKTSPacket();
    CIPKTSPacket(const CIPKTSPacket&) = delete;
    CIPKTSPacket& operator=(const CIPKTSPacket&) = delete;

    // Stores the language and its platform encoding and rebuilds the display-text converter from
    // the current system type (so set m_nSystemType first).
    void SetLanguage(uint8_t language, PlatformEncoding languageData);
    void SetServerVersion(const ServerVersion* version);
    bool CopyServerVersion(ServerVersion* out) const;

    // Builders; each refuses a packet that was already built or decoded. `values` is a flat JSON
    // object of element id (hexadecimal, "x" or "e" and a two-digit occurrence before it) to
    // text; an empty text gives a message without elements. A key that is not a hexadecimal
    // number, or a 0xA0 value that is not a decimal byte, refuses the build.
    bool BuildFromJson(uint32_t callId, uint16_t slotId, const std::wstring& serverAddr,
                       uint16_t port, uint8_t msgType, const std::wstring& values);
    // Takes ownership of `packet` (already framed for IPKTS) on success.
    bool BuildFromMsgPacket(uint32_t callId, uint16_t slotId, const std::wstring& serverAddr,
                            uint16_t port, std::unique_ptr<CMsgPacket> packet);

    int GetFragmentCount() const;
    // Message n (from 1), header included, ready to post; false when the packet was not built.
    bool GetFragment(uint8_t slot, std::vector<uint8_t>& out, int n) const;

    // Decodes a received message from its MsgType byte on; `size` is the bytes received from
    // there. The body read is bounded by the bytes received, whatever MsgLength says.
    bool Decode(const uint8_t* message, size_t size);
    // A bare element list (the stack's own events): id, length, value.
    bool DecodeIEs(const uint8_t* data, uint16_t length);

    bool ToJson(std::wstring& out) const;

    bool GetIEText(uint8_t id, std::wstring& out) const;
    void AddIE(uint8_t id, const std::wstring& text);
    void RemoveIE(uint8_t id);
    // Encodes every element with the coding of the message type; out null: length only.
    uint16_t EncodeIEs(uint8_t* out) const;

    uint8_t GetState() const { return m_nState; }
    uint8_t GetMsgType() const { return m_nMsgType; }
    uint16_t GetMsgLength() const { return m_wMsgLength; }
    uint16_t GetSlotID() const { return m_wSlotID; }
    uint32_t GetCallID() const { return m_dwCallID; }
    uint8_t GetLanguage() const { return m_nLanguage; }
    PlatformEncoding GetLanguageData() const { return m_pLanguageData; }
    const std::string& GetServerAddr() const { return m_strServerAddr; }
    uint16_t GetServerPort() const { return m_wServerPort; }
    CMsgPacket* GetMsgPacket() const { return m_pMsgPacket.get(); }
    size_t GetIECount() const { return m_mapIE.size(); }

    uint32_t m_nSystemType = 0;
    CodePageEncodingFn m_pfnGetEncoding = nullptr;
    CodePageDecodeFn m_pfnDecodeText = nullptr;
    CodePageEncodeFn m_pfnEncodeText = nullptr;
    bool m_bIsSlave = false;  // the CallID is sent again as element 0x60

private:
    IEValueSettings Settings() const;
    std::unique_ptr<CIEValue> NewElement() const;
    void LearnFrom(const CIEValue& element);
    bool ReadJsonValues(const std::wstring& values);
    void DecodeRecord(const uint8_t* body, uint16_t length);
    void DecodeElements(const uint8_t* body, uint16_t length);
    uint16_t BodyLength(int n) const;

    uint8_t m_nState = STATE_EMPTY;
    uint8_t m_nMsgType = 255;
    uint16_t m_wMsgLength = 0;
    std::multimap<uint8_t, std::unique_ptr<CIEValue>> m_mapIE;
    uint32_t m_dwCallID = 0;
    uint16_t m_wSlotID = 0;
    std::string m_strServerAddr;
    uint16_t m_wServerPort = 0;
    uint8_t m_nCommandValue = 0;
    CIPKTSRecord m_Record;
    std::unique_ptr<CMsgPacket> m_pMsgPacket;
    uint8_t m_nLanguage = 0;
    PlatformEncoding m_pLanguageData = 0;
    CDisplayCodePage m_CodePage;  // elements point at it; rebuilt in place
    std::unique_ptr<ServerVersion> m_pServerVersion;
};
