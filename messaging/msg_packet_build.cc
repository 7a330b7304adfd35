// Building a packet for sending and cutting it into fragments of either framing.
#include <cstring>

#include "messaging/big_endian.h"
#include "messaging/msg_packet.h"

using zor_wire::PutBigEndian;

namespace {
constexpr size_t kEndMarkerSize = 2;
}  // namespace

// The cursor starts unset, so GetNextParam returns null until GetFirstParam has been called.
CMsgPacket::CMsgPacket(bool bForSend) : m_itParam(kNoCursor), m_bForSend(bForSend) {}

CMsgPacket::~CMsgPacket() = default;

bool CMsgPacket::AddParam(uint16_t id, uint16_t length, const void* value) {
    if (!m_bForSend) return false;
    // Counts the parameter header and the end marker as well, so that a SIP body (parameters plus
    // the 0xFF 0xFF marker) stays within MSG_BODY_MAX_LENGTH. After a successful Build, the total
    // grows by the encoded size Build actually produced.
    if (m_nEncodedTotal + MSG_PARAM_HEADER_SIZE + length + kEndMarkerSize > MSG_BODY_MAX_LENGTH) {
        return false;
    }
    auto param = std::make_unique<CMsgParam>();
    if (!param->Build(id, length, value)) return false;
    m_nEncodedTotal += param->Encoded().size();
    m_listParam.push_back(std::move(param));
    return true;
}

// Encoded parameters are concatenated in the order they were added, and the marker comes from
// CMsgParam::BuildEnd.
std::vector<uint8_t> CMsgPacket::BuildBody(bool withEndMarker) const {
    std::vector<uint8_t> body;
    body.reserve(m_nEncodedTotal + kEndMarkerSize);
    for (const auto& param : m_listParam) {
        const auto& encoded = param->Encoded();
        body.insert(body.end(), encoded.begin(), encoded.end());
    }
    if (withEndMarker) {
        CMsgParam end;
        end.BuildEnd();
        body.insert(body.end(), end.Encoded().begin(), end.Encoded().end());
    }
    return body;
}

// Fragment i (from 1) carries body bytes from maxPiece * (i - 1) on; the last one carries the
// rest, so a body that is a multiple of maxPiece ends with an empty piece.
void CMsgPacket::StoreFragments(const std::vector<uint8_t>& body, int headerSize, int maxPiece,
                                void (CMsgPacket::*writeHeader)(uint8_t*, int, int, int) const) {
    const int length = static_cast<int>(body.size());
    // Adding 1 makes room for the final piece, even when it is empty. With the SIP piece of 994
    // bytes, a 1000-byte body gives pieces of 994 and 6, a 994-byte body gives 994 and 0, and an
    // empty body gives one header-only fragment.
    const int count = length / maxPiece + 1;
    // Earlier fragments are discarded, so a rebuild reflects only the current parameters and
    // header fields.
    m_mapSendBuf.clear();
    for (int i = 1; i <= count; ++i) {
        int piece = i < count ? maxPiece : length % maxPiece;
        std::vector<uint8_t> fragment(static_cast<size_t>(headerSize + piece));
        (this->*writeHeader)(fragment.data(), piece, i, count);
        if (piece > 0) {
            std::memcpy(fragment.data() + headerSize, body.data() + maxPiece * (i - 1),
                        static_cast<size_t>(piece));
        }
        m_mapSendBuf[i] = std::move(fragment);
    }
    // Setting m_bComplete is what lets GetSendBuf and GetSendBufLen return the fragments.
    m_bComplete = true;
    m_nFragNo = 1;
    m_nFragCount = static_cast<uint8_t>(count);
    m_wLength = 0;
}

void CMsgPacket::WriteSipHeader(uint8_t* out, int pieceLength, int number, int count) const {
    // The first two bytes hold the whole fragment's length including the 30-byte header. Byte 2 is
    // the fragment number and byte 3 the count, then direction and the two block bytes, four
    // big-endian 32-bit fields from byte 7, the reserved byte 23, MFC and SFC, and the 4 tail
    // bytes at 26 to 29.
    PutBigEndian(out, static_cast<uint64_t>(pieceLength + SIP_FRAME_HEADER_SIZE), 2);
    out[2] = static_cast<uint8_t>(number);
    out[3] = static_cast<uint8_t>(count);
    out[4] = m_nDirection;
    out[5] = m_nSvrBlk;
    out[6] = m_nCliBlk;
    PutBigEndian(out + 7, m_dwSelfKey, 4);
    PutBigEndian(out + 11, m_dwPeerKey, 4);
    PutBigEndian(out + 15, m_dwCallID, 4);
    PutBigEndian(out + 19, m_dwDeviceKey, 4);
    out[23] = m_nReserved23;
    out[24] = m_nMFC;
    out[25] = m_nSFC;
    std::memcpy(out + 26, m_dwTail.data(), m_dwTail.size());
}

void CMsgPacket::WriteIPKTSHeader(uint8_t* out, int pieceLength, int number, int count) const {
    // The IPKTS header holds the call id, MFC, SFC, the 0xFFFF word, then number and count. Its
    // last two bytes give the piece length without the 12-byte header, unlike the SIP length.
    PutBigEndian(out, m_dwCallID, 4);
    out[4] = m_nMFC;
    out[5] = m_nSFC;
    PutBigEndian(out + 6, m_wIPKTSWord, 2);
    out[8] = static_cast<uint8_t>(number);
    out[9] = static_cast<uint8_t>(count);
    PutBigEndian(out + 10, static_cast<uint64_t>(pieceLength), 2);
}

bool CMsgPacket::MakeSendBuf(uint8_t direction, uint8_t svrBlk, uint8_t cliBlk, uint32_t selfKey,
                             uint32_t peerKey, uint32_t callId, uint8_t mfc, uint8_t sfc,
                             uint32_t deviceKey) {
    // The first build fixes the framing, and the same framing may be rebuilt later.
    if (!m_bForSend || m_nFraming == MSG_FRAMING_IPKTS) return false;
    m_nFraming = MSG_FRAMING_SIP;
    m_nDirection = direction;
    m_nSvrBlk = svrBlk;
    m_nCliBlk = cliBlk;
    m_dwSelfKey = selfKey;
    m_dwPeerKey = peerKey;
    m_dwCallID = callId;
    m_dwDeviceKey = deviceKey;
    m_nMFC = mfc;
    m_nSFC = sfc;
    // For example, MFC 0x12 with SFC 0x34 gives 0x1234.
    m_wFCode = static_cast<uint16_t>(mfc << 8 | sfc);
    m_nReserved23 = 0;
    // Reserved byte and tail are zeroed in every SIP fragment sent.
    m_dwTail = {};
    StoreFragments(BuildBody(true), SIP_FRAME_HEADER_SIZE, SIP_FRAME_MAX_PIECE,
                   &CMsgPacket::WriteSipHeader);
    return true;
}

bool CMsgPacket::MakeSendBufIPKTS(uint32_t callId, uint8_t mfc, uint8_t sfc) {
    if (!m_bForSend || m_nFraming == MSG_FRAMING_SIP) return false;
    m_nFraming = MSG_FRAMING_IPKTS;
    m_dwCallID = callId;
    m_nMFC = mfc;
    m_nSFC = sfc;
    m_wFCode = static_cast<uint16_t>(mfc << 8 | sfc);
    m_wIPKTSWord = IPKTS_FRAME_WORD;
    StoreFragments(BuildBody(false), IPKTS_FRAME_HEADER_SIZE, IPKTS_FRAME_MAX_PIECE,
                   &CMsgPacket::WriteIPKTSHeader);
    return true;
}

const uint8_t* CMsgPacket::GetSendBuf(int n) const {
    // A received packet can be complete yet has no fragments, so the lookup then finds nothing and
    // returns null.
    if (!m_bComplete) return nullptr;
    auto it = m_mapSendBuf.find(n);
    return it == m_mapSendBuf.end() ? nullptr : it->second.data();
}

uint16_t CMsgPacket::GetSendBufLen(int n) const {
    if (!m_bComplete) return 0;
    auto it = m_mapSendBuf.find(n);
    return it == m_mapSendBuf.end() ? 0 : static_cast<uint16_t>(it->second.size());
}

const uint8_t* CMsgPacket::GetParam(uint16_t id, int* length) const {
    for (const auto& param : m_listParam) {
        // Built parameters carry no value and are skipped. For a repeated id, the first one
        // received wins.
        if (param->Value() != nullptr && param->ID() == id) {
            if (length) *length = param->ValueLength();
            return param->Value();
        }
    }
    if (length) *length = 0;
    return nullptr;
}

const uint8_t* CMsgPacket::GetFirstParam(uint16_t* id, uint16_t* length) {
    m_itParam = 0;
    return GetNextParam(id, length);
}

const uint8_t* CMsgPacket::GetNextParam(uint16_t* id, uint16_t* length) {
    // Outputs are zeroed first, so the end of the list reads as id 0 and length 0.
    if (id) *id = 0;
    if (length) *length = 0;
    if (m_itParam == kNoCursor) return nullptr;
    if (m_itParam >= m_listParam.size()) {
        // Passing the end unsets the cursor, so further calls return null until GetFirstParam
        // starts again.
        m_itParam = kNoCursor;
        return nullptr;
    }
    const CMsgParam& param = *m_listParam[m_itParam++];
    if (id) *id = param.ID();
    if (length) *length = param.ValueLength();
    return param.Value();
}
