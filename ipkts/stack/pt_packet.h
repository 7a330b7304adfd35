#pragma once
// IPKTS packet layout and the pure functions over it: the 14-byte big-endian header, the
// checksum, the keyed authentication code and the choice of its key address. No state, no locks:
// callable from any thread.
#include <cstddef>
#include <cstdint>

inline constexpr size_t PT_HEADER_SIZE = 14;
inline constexpr size_t PT_MSG_HEADER_SIZE = 9;  // the application message header in the payload

// Header field offsets.
inline constexpr size_t PT_OFF_VERSION = 0;
inline constexpr size_t PT_OFF_APPID = 1;
inline constexpr size_t PT_OFF_CLASS = 2;
inline constexpr size_t PT_OFF_FLAGS = 3;
inline constexpr size_t PT_OFF_LENGTH = 4;
inline constexpr size_t PT_OFF_SEQNO = 6;
inline constexpr size_t PT_OFF_ACKNO = 8;
inline constexpr size_t PT_OFF_CHECKSUM = 10;
inline constexpr size_t PT_OFF_AUTHCODE = 12;

// Flag bits (header byte 3).
inline constexpr uint8_t PT_FLAG_ACK = 0x01;
inline constexpr uint8_t PT_FLAG_NAK = 0x02;
inline constexpr uint8_t PT_FLAG_RELIABLE = 0x04;
inline constexpr uint8_t PT_FLAG_MULTICAST = 0x08;
inline constexpr uint8_t PT_FLAG_ECHO_REQ = 0x10;
inline constexpr uint8_t PT_FLAG_ECHO_REPLY = 0x20;
inline constexpr uint8_t PT_FLAG_NAT = 0x40;
inline constexpr uint8_t PT_FLAG_SHORT_AUTH = 0x80;

inline constexpr uint16_t PT_NO_ACKNO = 0xFFFF;

struct IPKTSHeader {
    uint8_t version = 0;
    uint8_t appId = 0;
    uint8_t msgClass = 0;
    uint8_t flags = 0;
    uint16_t length = 0;
    uint16_t seqNo = 0;
    uint16_t ackNo = PT_NO_ACKNO;
    uint16_t checksum = 0;
    uint16_t authCode = 0;
};

inline uint16_t ptGetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void ptPutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void ptPutBe32(uint8_t* p, uint32_t v) {
    ptPutBe16(p, static_cast<uint16_t>(v >> 16));
    ptPutBe16(p + 2, static_cast<uint16_t>(v));
}
inline uint32_t ptGetBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Writes and reads the 14 header bytes.
void ptPktPutHeader(uint8_t* packet, const IPKTSHeader& header);
IPKTSHeader ptPktGetHeader(const uint8_t* packet);

// The checksum of a framed packet of `size` bytes (the header's Length + 14 bytes are covered,
// never more than `size`). The result is the value to store big-endian in bytes 10 and 11.
uint16_t ptPktChecksum(const uint8_t* packet, size_t size);

// The code's constants: two OR masks, two AND masks and the three fixed key addresses (host
// order). ptPktAuthParams() gives the installation's values, read once from the settings.
struct PtAuthParams {
    uint16_t orMask1, orMask2, andMask1, andMask2;
    uint32_t keyClass3, keyClass4, keyAck;
};
const PtAuthParams& ptPktAuthParams();

// The authentication code of a framed packet whose Checksum is filled in. keyAddr is an IPv4
// address whose bytes in memory are in network order (as in sin_addr.s_addr); whole = false
// selects the short coverage (header and message header) for packets with a payload of 10 bytes
// or more. The result is the value to store big-endian in bytes 12 and 13.
uint16_t ptPktAuthCode(const uint8_t* packet, size_t size, uint32_t keyAddr, bool whole,
                       const PtAuthParams& params);
uint16_t ptPktAuthCode(const uint8_t* packet, size_t size, uint32_t keyAddr, bool whole);

// Fills in Checksum and AuthCode of a framed packet (whole coverage unless flag 0x80 is set).
void ptPktSeal(uint8_t* packet, size_t size, uint32_t keyAddr);

// Address values that the key-address choice reads. All in host order; 0 = not known.
struct PtKeyContext {
    uint32_t localIp = 0;
    bool natOn = false;
    uint32_t mappedIp = 0;
    uint32_t changedIp = 0;
};

// Key address (host order) of a packet to send; selector bit 3 asks for the changed address.
uint32_t ptPktSendKey(const PtKeyContext& ctx, uint8_t msgClass, uint8_t flags,
                      const uint8_t* payload, size_t payloadLen, unsigned selector,
                      const PtAuthParams& params);
// Key address (host order) of a received packet from senderIp (host order).
uint32_t ptPktRecvKey(uint32_t senderIp, uint8_t msgClass, uint8_t flags, const uint8_t* payload,
                      size_t payloadLen, const PtAuthParams& params);

// The IPv4 address (host order) of address attribute `id` of a NAT-test payload (byte 0 = 1,
// byte 1 = message, then id/length/value attributes); 0 when absent or malformed.
uint32_t ptPktNatAttrAddr(const uint8_t* payload, size_t payloadLen, uint8_t id);

// Finds the general-coding information element `id` in an element list; returns its value and
// length, or null.
const uint8_t* ptPktFindElement(const uint8_t* elements, size_t length, uint8_t id,
                                size_t* valueLen);

// A class-5 payload under construction: the service byte, the message byte, then attributes of
// 1-byte id, 1-byte length and value (multi-byte numbers big-endian).
class PtAttrPayload {
public:
    PtAttrPayload(uint8_t service, uint8_t message) {
        m_bytes[0] = service;
        m_bytes[1] = message;
    }
    // Appends an attribute and returns where its value goes.
    uint8_t* Add(uint8_t id, uint8_t length) {
        m_bytes[m_length] = id;
        m_bytes[m_length + 1] = length;
        m_length += 2 + length;
        return m_bytes + m_length - length;
    }
    void Word(uint8_t id, uint16_t value) { ptPutBe16(Add(id, 2), value); }
    void Ip(uint8_t id, uint32_t ip) { ptPutBe32(Add(id, 4), ip); }
    const uint8_t* Data() const { return m_bytes; }
    uint16_t Length() const { return static_cast<uint16_t>(m_length); }

private:
    uint8_t m_bytes[96] = {};
    size_t m_length = 2;
};
