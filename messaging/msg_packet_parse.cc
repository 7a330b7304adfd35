// Reassembling a received message from fragments of either framing, one fragment at a time.
#include <cstring>

#include "messaging/big_endian.h"
#include "messaging/msg_packet.h"

using zor_wire::GetBigEndian;

namespace {

// Reads four bytes at p as one big-endian number, e.g. 00 00 01 02 gives 258; the caller must
// already have checked that the four bytes lie inside the buffer.
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(GetBigEndian(p, 4));
}
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(GetBigEndian(p, 2));
}

}  // namespace

// Forgets a message in progress or read, keeping the framing and the packet's purpose.
void CMsgPacket::ClearMessage() {
    m_listParam.clear();
    m_nEncodedTotal = 0;
    m_itParam = kNoCursor;
    m_vecRcvBuf.clear();
    m_mapSendBuf.clear();
    m_wLength = 0;
    // Setting m_nFragCount back to zero is what lets a later fragment number 1 start a new message
    // instead of being answered with MSG_PARSE_NEW_MESSAGE.
    m_nFragNo = m_nFragCount = 0;
    m_nDirection = m_nSvrBlk = m_nCliBlk = 0;
    m_dwSelfKey = m_dwPeerKey = m_dwCallID = m_dwDeviceKey = 0;
    m_nReserved23 = m_nMFC = m_nSFC = 0;
    m_wFCode = 0;
    m_dwTail = {};
    // Once m_bComplete is false again, the parsers take fragments; while it is true they return
    // MSG_PARSE_NOT_MINE.
    m_bComplete = false;
}

// Collects a continuation piece; false when the body would pass its 16-bit length.
bool CMsgPacket::AppendPiece(const uint8_t* piece, int length) {
    // The check runs before anything is inserted, so a refused piece leaves the collected bytes
    // untouched.
    if (m_vecRcvBuf.size() + static_cast<size_t>(length) > MSG_BODY_MAX_LENGTH) return false;
    m_vecRcvBuf.insert(m_vecRcvBuf.end(), piece, piece + length);
    // m_wLength follows the bytes collected so far, and the Finish methods set it again to the
    // whole body length.
    m_wLength = static_cast<uint16_t>(m_vecRcvBuf.size());
    return true;
}

// Reads the parameters of a whole body; a parameter cut short, the end marker or fewer than four
// bytes end the reading, and bytes after the end marker are ignored.
void CMsgPacket::ReadBody(const uint8_t* body, int length) {
    const uint8_t* pos = body;
    int left = length;
    // Parse gives null when nothing follows, at the end marker, or when a parameter does not fit.
    // A last parameter that ends exactly at the body's end is still stored, because IsParsed is
    // checked before the loop stops.
    while (pos != nullptr) {
        auto param = std::make_unique<CMsgParam>();
        int rest = 0;
        // The value is copied (copy is true) because the body can be m_vecRcvBuf, which is freed
        // just below.
        const uint8_t* next = param->Parse(pos, left, &rest, true);
        if (param->IsParsed()) m_listParam.push_back(std::move(param));
        pos = next;
        left = rest;
    }
    // This must come after the loop, since `body` may point into this buffer.
    m_vecRcvBuf.clear();
    m_vecRcvBuf.shrink_to_fit();
}

// Takes the function code and tail from the fragment that completes the message. For a single
// fragment that is the first one; otherwise it is the last one. Bytes 24 and 25 are also read
// together, so 0x12 0x34 gives MFC 0x12, SFC 0x34 and FCode 0x1234.
int CMsgPacket::FinishSip(const uint8_t* fragment, const uint8_t* body, int length) {
    m_nMFC = fragment[24];
    m_nSFC = fragment[25];
    m_wFCode = Read16(fragment + 24);
    std::memcpy(m_dwTail.data(), fragment + 26, m_dwTail.size());
    m_wLength = static_cast<uint16_t>(length);
    // Until ClearMessage runs, further fragments are answered with MSG_PARSE_NOT_MINE.
    m_bComplete = true;
    ReadBody(body, length);
    return Keep(MSG_PARSE_ACCEPTED);
}

// The same as FinishSip with the code at bytes 4-5. IPKTS framing has no tail.
int CMsgPacket::FinishIPKTS(const uint8_t* fragment, const uint8_t* body, int length) {
    m_nMFC = fragment[4];
    m_nSFC = fragment[5];
    m_wFCode = Read16(fragment + 4);
    m_wLength = static_cast<uint16_t>(length);
    m_bComplete = true;
    ReadBody(body, length);
    return Keep(MSG_PARSE_ACCEPTED);
}

int CMsgPacket::ParseRcvBuf(const uint8_t* data, int length, int* remaining) {
    // The first call fixes the framing, so a packet serves only one of the two parsers from then
    // on.
    if (m_nFraming == MSG_FRAMING_IPKTS) return MSG_PARSE_OTHER_FRAMING;
    m_nFraming = MSG_FRAMING_SIP;
    // *remaining starts as the whole input, so every early return consumes nothing. Only
    // `consumed` moves it past this fragment.
    if (remaining) *remaining = length;
    if (m_bComplete) return MSG_PARSE_NOT_MINE;
    if (data == nullptr || length < SIP_FRAME_HEADER_SIZE) return MSG_PARSE_SHORT;
    const int fragmentLength = Read16(data);
    // The first two bytes count the whole fragment with its header. For example, length 100 with
    // fragmentLength 60 leaves 40 bytes for the next fragment in the same buffer.
    if (fragmentLength < SIP_FRAME_HEADER_SIZE || fragmentLength > length) return MSG_PARSE_SHORT;

    const int number = data[2];
    const int count = data[3];
    const uint8_t* piece = data + SIP_FRAME_HEADER_SIZE;
    const int pieceLength = fragmentLength - SIP_FRAME_HEADER_SIZE;
    auto consumed = [&](int result) {
        if (remaining) *remaining = length - fragmentLength;
        return result;
    };
    // For example, number 3 of count 2 is consumed and dropped. Count 0 always lands here for
    // number 1.
    if (number > count) return consumed(Keep(MSG_PARSE_OUT_OF_ORDER));

    if (number == 1) {
        // A multi-fragment message is still being collected. The new first fragment is neither
        // consumed nor applied, so the message in progress stays intact.
        if (m_nFragCount != 0) return Keep(MSG_PARSE_NEW_MESSAGE);
        ClearMessage();
        m_nDirection = data[4];
        m_nSvrBlk = data[5];
        m_nCliBlk = data[6];
        m_dwSelfKey = Read32(data + 7);
        m_dwPeerKey = Read32(data + 11);
        m_dwCallID = Read32(data + 15);
        m_dwDeviceKey = Read32(data + 19);
        m_nReserved23 = data[23];
        m_nFragNo = 1;
        m_nFragCount = static_cast<uint8_t>(count);
        // A single-fragment message completes at once from its own piece.
        if (count == 1) return consumed(FinishSip(data, piece, pieceLength));
        // The buffer is empty here, so this only fails for a piece larger than the whole body
        // limit.
        AppendPiece(piece, pieceLength);
        return consumed(Keep(MSG_PARSE_ACCEPTED));
    }

    // A continuation must carry the call ID (bytes 15-18) and own key (bytes 7-10) of the first
    // fragment. Otherwise it is left unconsumed for another packet.
    if (Read32(data + 15) != m_dwCallID || Read32(data + 7) != m_dwSelfKey) {
        return Keep(MSG_PARSE_NOT_MINE);
    }
    // Only the very next number with the same count is taken. After fragment 1 of 3, fragment 3 is
    // consumed and dropped, and the partial message waits for fragment 2.
    if (count != m_nFragCount || number != m_nFragNo + 1) {
        return consumed(Keep(MSG_PARSE_OUT_OF_ORDER));
    }
    if (!AppendPiece(piece, pieceLength)) {
        ClearMessage();  // the message would pass its 16-bit length: drop it whole
        return consumed(Keep(MSG_PARSE_OUT_OF_ORDER));
    }
    m_nFragNo = static_cast<uint8_t>(number);
    // The collected buffer is parsed, while the function code and tail are taken from this last
    // fragment's header.
    if (number == count) {
        return consumed(FinishSip(data, m_vecRcvBuf.data(), static_cast<int>(m_vecRcvBuf.size())));
    }
    return consumed(Keep(MSG_PARSE_ACCEPTED));
}

// Unlike the SIP parser, this one has no remaining count. Bytes 10-11 give the piece length
// without the header, and bytes after the piece are ignored.
int CMsgPacket::ParseRcvBufIPKTS(const uint8_t* data, int length) {
    if (m_nFraming == MSG_FRAMING_SIP) return MSG_PARSE_OTHER_FRAMING;
    m_nFraming = MSG_FRAMING_IPKTS;
    if (m_bComplete) return MSG_PARSE_NOT_MINE;
    if (data == nullptr || length < IPKTS_FRAME_HEADER_SIZE) return MSG_PARSE_SHORT;
    const int pieceLength = Read16(data + 10);
    if (length < IPKTS_FRAME_HEADER_SIZE + pieceLength) return MSG_PARSE_SHORT;

    const int number = data[8];
    const int count = data[9];
    const uint8_t* piece = data + IPKTS_FRAME_HEADER_SIZE;
    if (number > count) return Keep(MSG_PARSE_OUT_OF_ORDER);

    // Number 255 of 255 would otherwise pass as a continuation. It is treated as a complete
    // message on its own.
    const bool last255 = number == 255 && count == 255;
    // Numbers 0 and 1 start a message. For example, 0 of 5, 1 of 1 and 255 of 255 complete at
    // once, while 1 of 3 starts collecting.
    if (number < 2 || last255) {
        if (m_nFragCount != 0) return Keep(MSG_PARSE_NEW_MESSAGE);
        ClearMessage();
        m_dwCallID = Read32(data);
        m_wIPKTSWord = Read16(data + 6);
        m_nFragNo = static_cast<uint8_t>(number);
        m_nFragCount = static_cast<uint8_t>(count);
        if (number == 0 || count < 2 || last255) return FinishIPKTS(data, piece, pieceLength);
        AppendPiece(piece, pieceLength);
        return Keep(MSG_PARSE_ACCEPTED);
    }

    // Continuations are matched by call ID alone (bytes 0-3).
    if (Read32(data) != m_dwCallID) return Keep(MSG_PARSE_NOT_MINE);
    if (count != m_nFragCount || number != m_nFragNo + 1) return Keep(MSG_PARSE_OUT_OF_ORDER);
    if (!AppendPiece(piece, pieceLength)) {
        ClearMessage();  // the message would pass its 16-bit length: drop it whole
        return Keep(MSG_PARSE_OUT_OF_ORDER);
    }
    m_nFragNo = static_cast<uint8_t>(number);
    if (number == count) {
        return FinishIPKTS(data, m_vecRcvBuf.data(), static_cast<int>(m_vecRcvBuf.size()));
    }
    return Keep(MSG_PARSE_ACCEPTED);
}
