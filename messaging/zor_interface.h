#pragma once
// CZORInterface: turns the page's text form of a ZOR message into a framed CMsgPacket, and a
// received CMsgPacket into the page's JSON text. One object per request or received packet, used
// by one thread: the controller's when building, the delivering interface thread when decoding.
//
// Every parameter identifier carries its value kind in its high byte; the kind decides how the
// page's text becomes bytes and back. Text goes to the server in UTF-8 or in its code page
// (through the code-page callbacks), by path, parameter, function code and server version.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/code_page.h"
#include "messaging/msg_packet.h"
#include "messaging/server_version.h"

class CDebugTrace;

class CZORInterface {
public:
    CZORInterface();
    virtual ~CZORInterface();
    CZORInterface(const CZORInterface&) = delete;
    CZORInterface& operator=(const CZORInterface&) = delete;

    // Builds and frames a packet from the page's value text (a one-level object whose keys are
    // parameter identifiers in hexadecimal, optionally written "xIIII" or "eNNIIII"). False on a
    // second build, an empty text, a text that ends before its object closes, or a framing
    // refusal; a parameter that cannot be added is left out, with m_strLastError set.
    bool BuildPacket(uint32_t callId, uint8_t mfc, uint8_t sfc, const std::wstring& values,
                     uint8_t direction, uint8_t svrBlk, uint8_t cliBlk, uint32_t selfKey,
                     uint32_t peerKey, uint32_t deviceKey);
    // Hands over the built packet; the interface forgets it.
    std::unique_ptr<CMsgPacket> DetachPacket() { return std::move(m_pPacket); }

    // The page's JSON text of a received packet whose last reassembly step accepted a fragment.
    // May learn m_nEncoding (parameter 0x0DA9) and the server version (0x0DA0 of the login answer).
    bool PacketToJson(const CMsgPacket* packet, std::wstring& out);

    void SetServerVersion(const ServerVersion* version);
    bool CopyServerVersion(ServerVersion* out) const;
    ServerVersion* GetServerVersion() const { return m_pServerVersion.get(); }

    // The packed form of a chat text: UTF-8, zlib, the chat table, base64. Fails when the packed
    // text would not fit in 16 bits.
    static bool EncodeChattingText(std::vector<uint8_t>& out, const std::wstring& text);
    // Appends the chat text packed in `data`; a length of 0 appends nothing and succeeds.
    static bool DecodeChattingText(std::wstring& out, const uint8_t* data, uint16_t length);

    bool m_bIPKTS = false;             // the message travels inside IPKTS
    PlatformEncoding m_nEncoding = 0;  // the server's code page; 0: none known
    std::wstring m_strLastError;       // the last conversion or value failure
    CodePageEncodingFn m_pfnGetEncoding = nullptr;
    CodePageDecodeFn m_pfnDecodeText = nullptr;
    CodePageEncodeFn m_pfnEncodeText = nullptr;
    uint16_t m_wFCode = 0;            // MFC in the high byte, SFC in the low byte
    CDebugTrace* m_pTrace = nullptr;  // not owned; may be null

private:
    bool AddValue(const std::wstring& key, const std::wstring& value);
    bool AddBytes(uint16_t id, const void* bytes, size_t length);
    bool AddFixedStringString(uint16_t id, const std::wstring& text);
    bool AddStringString(uint16_t id, const std::wstring& text, bool utf8);
    bool AddCipherText(uint16_t id, const std::wstring& text);
    bool RefuseValue(uint16_t id);

    bool ParamToJson(uint16_t id, int index, const uint8_t* value, uint16_t length,
                     std::wstring& member);
    bool ConvertValue(uint16_t id, const uint8_t* value, uint16_t length, std::wstring& text);
    bool ConvFixedStringToString(uint16_t id, const uint8_t* value, uint16_t length,
                                 std::wstring& text);
    bool ConvStringToString(const uint8_t* value, uint16_t length, std::wstring& text, bool utf8);
    void LearnVersion(const uint8_t* value, uint16_t length);
    void LearnEncoding(const std::string& text);

    std::unique_ptr<CMsgPacket> m_pPacket;
    std::unique_ptr<ServerVersion> m_pServerVersion;
};
