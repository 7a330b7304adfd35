#pragma once
// CMsgPacket: one ZOR message (main and sub function code, header fields, ordered parameters),
// built for sending and cut into fragments, or reassembled from received fragments.
//
// Two framings:
//  - SIP: fragments of at most 1024 bytes with a 30-byte header; the body is the parameters
//    followed by the end marker 0xFF 0xFF; one fragment per SIP MESSAGE body.
//  - IPKTS: fragments of at most 812 bytes with a 12-byte header; the body is the parameters
//    alone; one fragment per IPKTS message 0xC7 (sent) or 0xD7 (received).
// A packet is used by one thread at a time and passes between threads by owner pointer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "messaging/msg_param.h"

inline constexpr int SIP_FRAME_HEADER_SIZE = 30;
inline constexpr int SIP_FRAME_MAX_SIZE = 1024;
inline constexpr int SIP_FRAME_MAX_PIECE = SIP_FRAME_MAX_SIZE - SIP_FRAME_HEADER_SIZE;
inline constexpr int IPKTS_FRAME_HEADER_SIZE = 12;
inline constexpr int IPKTS_FRAME_MAX_PIECE = 800;
inline constexpr uint16_t IPKTS_FRAME_WORD = 0xFFFF;
// A message body is counted in 16 bits; longer messages are refused or dropped.
inline constexpr size_t MSG_BODY_MAX_LENGTH = 0xFFFF;

// Results of ParseRcvBuf and ParseRcvBufIPKTS.
enum MsgParseResult : int {
    MSG_PARSE_ACCEPTED = 1,        // fragment taken; m_bComplete tells whether the message is whole
    MSG_PARSE_NEW_MESSAGE = 2,     // a first fragment, but this packet holds another message
    MSG_PARSE_NOT_MINE = 0,        // another message's fragment, or this packet is complete
    MSG_PARSE_SHORT = -2,          // the bytes are too short for the fragment
    MSG_PARSE_OUT_OF_ORDER = -3,   // consumed and dropped; the packet is unchanged
    MSG_PARSE_OTHER_FRAMING = -4,  // the packet already uses the other framing
};

enum MsgFraming : int { MSG_FRAMING_NONE = 0, MSG_FRAMING_SIP = 1, MSG_FRAMING_IPKTS = 2 };

class CMsgPacket {
public:
    explicit CMsgPacket(bool bForSend);
    ~CMsgPacket();
    CMsgPacket(const CMsgPacket&) = delete;
    CMsgPacket& operator=(const CMsgPacket&) = delete;

    // Appends one parameter; false on a packet for receiving, for a null value, or when the
    // body would no longer fit in MSG_BODY_MAX_LENGTH. Parameters added after framing are not sent.
    bool AddParam(uint16_t id, uint16_t length, const void* value);
    // Builds the SIP-framing fragments; false when not for sending or framed for IPKTS.
    bool MakeSendBuf(uint8_t direction, uint8_t svrBlk, uint8_t cliBlk, uint32_t selfKey,
                     uint32_t peerKey, uint32_t callId, uint8_t mfc, uint8_t sfc,
                     uint32_t deviceKey);
    // Builds the IPKTS-framing fragments; false when not for sending or framed for SIP.
    bool MakeSendBufIPKTS(uint32_t callId, uint8_t mfc, uint8_t sfc);
    // Fragment n (from 1) of a framed packet and its length; null and 0 otherwise.
    const uint8_t* GetSendBuf(int n) const;
    uint16_t GetSendBufLen(int n) const;
    int GetSendBufCount() const { return static_cast<int>(m_mapSendBuf.size()); }

    // Offers one SIP-framing fragment at the start of `data`. *remaining tells how many bytes
    // follow the fragment after results 1 and -3; it equals `length` after any other result.
    int ParseRcvBuf(const uint8_t* data, int length, int* remaining);
    // Offers one IPKTS-framing fragment.
    int ParseRcvBufIPKTS(const uint8_t* data, int length);

    // Parameters of a received packet (built parameters carry no value).
    const uint8_t* GetParam(uint16_t id, int* length) const;
    const uint8_t* GetFirstParam(uint16_t* id, uint16_t* length);
    const uint8_t* GetNextParam(uint16_t* id, uint16_t* length);
    size_t GetParamCount() const { return m_listParam.size(); }
    const CMsgParam& GetParamAt(size_t index) const { return *m_listParam[index]; }

    bool IsForSend() const { return m_bForSend; }
    int GetFraming() const { return m_nFraming; }
    // True while fragments of an incomplete message are held.
    bool InAssembly() const { return m_nFragCount != 0 && !m_bComplete; }

    // Header fields, read by the controller for the page's event header.
    uint16_t m_wLength = 0;
    uint8_t m_nFragNo = 0;
    uint8_t m_nFragCount = 0;
    uint8_t m_nDirection = 0;
    uint8_t m_nSvrBlk = 0;
    uint8_t m_nCliBlk = 0;
    uint32_t m_dwSelfKey = 0;
    uint32_t m_dwPeerKey = 0;
    uint32_t m_dwCallID = 0;
    uint32_t m_dwDeviceKey = 0;
    uint8_t m_nReserved23 = 0;
    uint8_t m_nMFC = 0;
    uint8_t m_nSFC = 0;
    uint16_t m_wFCode = 0;
    std::array<uint8_t, 4> m_dwTail{};
    bool m_bComplete = false;
    int m_nLastResult = -1;
    // Set by the IPKTS side on packets that arrived inside IPKTS message 0xD7.
    bool m_bViaIPKTS = false;

private:
    std::vector<uint8_t> BuildBody(bool withEndMarker) const;
    void StoreFragments(const std::vector<uint8_t>& body, int headerSize, int maxPiece,
                        void (CMsgPacket::*writeHeader)(uint8_t*, int, int, int) const);
    void WriteSipHeader(uint8_t* out, int pieceLength, int number, int count) const;
    void WriteIPKTSHeader(uint8_t* out, int pieceLength, int number, int count) const;
    void ClearMessage();
    bool AppendPiece(const uint8_t* piece, int length);
    void ReadBody(const uint8_t* body, int length);
    int FinishSip(const uint8_t* fragment, const uint8_t* body, int length);
    int FinishIPKTS(const uint8_t* fragment, const uint8_t* body, int length);

    static constexpr size_t kNoCursor = static_cast<size_t>(-1);
    int Keep(int result) { return m_nLastResult = result; }

    std::vector<std::unique_ptr<CMsgParam>> m_listParam;
    size_t m_nEncodedTotal = 0;  // encoded bytes of the parameters built so far
    size_t m_itParam;            // cursor of GetFirstParam / GetNextParam; npos: not started
    bool m_bForSend;
    std::vector<uint8_t> m_vecRcvBuf;
    int m_nFraming = MSG_FRAMING_NONE;
    uint16_t m_wIPKTSWord = 0;
    std::map<int, std::vector<uint8_t>> m_mapSendBuf;
};
