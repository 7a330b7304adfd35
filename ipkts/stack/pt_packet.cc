/*
 * Writes and reads the 14-byte big-endian header and computes two check values over a framed
 * packet: a folded 16-bit checksum and a keyed 16-bit authentication code. The code starts from
 * seed words built from header bytes and a key address. It then mixes the covered payload from the
 * end backwards, then the header words, then two closing words. ptPktSeal stores the checksum
 * before computing the code, because the code reads bytes 10 and 11. ptPktSendKey and ptPktRecvKey
 * choose the key address; a fixed class key from the settings always wins over the local, mapped,
 * sender or attribute address.
 */
#include "ipkts/stack/pt_packet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/wire_constants.h"

// The 16-bit fields are written high byte first, so the bytes on the wire are the same on any
// host.
void ptPktPutHeader(uint8_t* packet, const IPKTSHeader& header) {
    packet[PT_OFF_VERSION] = header.version;
    packet[PT_OFF_APPID] = header.appId;
    packet[PT_OFF_CLASS] = header.msgClass;
    packet[PT_OFF_FLAGS] = header.flags;
    ptPutBe16(packet + PT_OFF_LENGTH, header.length);
    ptPutBe16(packet + PT_OFF_SEQNO, header.seqNo);
    ptPutBe16(packet + PT_OFF_ACKNO, header.ackNo);
    ptPutBe16(packet + PT_OFF_CHECKSUM, header.checksum);
    ptPutBe16(packet + PT_OFF_AUTHCODE, header.authCode);
}

// Does the reverse of ptPktPutHeader; the caller must supply at least PT_HEADER_SIZE readable
// bytes.
IPKTSHeader ptPktGetHeader(const uint8_t* packet) {
    IPKTSHeader header;
    header.version = packet[PT_OFF_VERSION];
    header.appId = packet[PT_OFF_APPID];
    header.msgClass = packet[PT_OFF_CLASS];
    header.flags = packet[PT_OFF_FLAGS];
    header.length = ptGetBe16(packet + PT_OFF_LENGTH);
    header.seqNo = ptGetBe16(packet + PT_OFF_SEQNO);
    header.ackNo = ptGetBe16(packet + PT_OFF_ACKNO);
    header.checksum = ptGetBe16(packet + PT_OFF_CHECKSUM);
    header.authCode = ptGetBe16(packet + PT_OFF_AUTHCODE);
    return header;
}

namespace {

// The header plus the Length field's count, cut to `size` so that a Length larger than the buffer
// never reads past it. Example: Length 20 with size 40 gives 34; Length 300 with size 40 gives 40.
size_t ptPktCovered(const uint8_t* packet, size_t size) {
    return std::min(size, PT_HEADER_SIZE + ptGetBe16(packet + PT_OFF_LENGTH));
}

}  // namespace

uint16_t ptPktChecksum(const uint8_t* packet, size_t size) {
    const size_t n = ptPktCovered(packet, size);
    uint32_t sum = 0;
    if (n % 2 == 1) sum += packet[n - 1];  // a trailing odd byte counts as a low-order value
    // Pairs start at even offsets from 0. The Checksum and AuthCode words are skipped, so the
    // result does not depend on their current contents and a sealed packet can be checked by
    // recomputing. For n = 15, byte 14 was added above and the pairs 0 to 12 are summed here.
    for (size_t off = 0; off + 1 < n; off += 2) {
        if (off == PT_OFF_CHECKSUM || off == PT_OFF_AUTHCODE) continue;
        sum += ptGetBe16(packet + off);
    }
    // One fold of a 32-bit sum can leave a carry, and the second fold absorbs it. Example: 0x2FFFF
    // folds to 0xFFFF + 2 = 0x10001, then to 0x0001 + 1 = 0x0002, and the complement gives 0xFFFD.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

namespace {

// Folded 16x16 multiplication with one end-around carry.
uint16_t ptAuthF1(uint16_t x, uint16_t y) {
    const uint32_t p = uint32_t{x} * y;
    const uint32_t s = (p & 0xFFFF) + (p >> 16);
    return static_cast<uint16_t>(s + (s >> 16));
}

// Folded 16x16 multiplication that counts the high half and the carry twice.
uint16_t ptAuthF2(uint16_t x, uint16_t y) {
    const uint32_t p = uint32_t{x} * y;
    const uint32_t h = p >> 16;
    const uint32_t l = p & 0xFFFF;
    const uint32_t w = (2 * h + 2 * (h >> 15)) & 0xFFFF;
    const uint32_t s = w + l;
    return static_cast<uint16_t>(s + 2 * (s >> 16));
}

// The mask holds one bit per replaced byte. The first byte ends in bit 3 and the last in bit 0, so
// the mask never exceeds 15.
struct PtAuthEscaped {
    uint16_t a, b;
    uint8_t mask;
};

// Replaces the bytes 0x00 and 0xFF of two words, recording each replacement in a mask that is
// doubled before every byte. A replaced byte sets bit 0 of the mask first; then 0x00 becomes the
// mask and 0xFF becomes 0xFF minus the mask (the mask with bit 0 set in both cases).
PtAuthEscaped ptPktAuthEscape(uint16_t x, uint16_t y) {
    // Example: x = 0x00FF, y = 0x1234. Byte 0 sets the mask to 1 and becomes 0x01. Byte 1 doubles
    // it to 2, sets bit 0 to make 3 and becomes 0xFC. The last two bytes only double it, giving a
    // = 0x01FC, b = 0x1234, mask 0x0C.
    uint8_t bytes[4] = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
                        static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y)};
    uint8_t mask = 0;
    for (uint8_t& byte : bytes) {
        mask = static_cast<uint8_t>(mask << 1);
        if (byte == 0x00) {
            mask |= 1;
            byte = mask;
        } else if (byte == 0xFF) {
            mask |= 1;
            byte = static_cast<uint8_t>(0xFF - mask);
        }
    }
    return {static_cast<uint16_t>((bytes[0] << 8) | bytes[1]),
            static_cast<uint16_t>((bytes[2] << 8) | bytes[3]), mask};
}

// Working words of one computation; local to it, so codes may be computed concurrently.
struct PtAuthState {
    // s1 and s2 are the running sums whose XOR is the code; r rotates by one bit per mixed word
    // and, XORed with d, offsets both sums; e1 and e2 are mixed last.
    uint16_t s1, s2, r, d, e1, e2;
    // Points at the caller's parameters, which must outlive the computation.
    const PtAuthParams* params;
};

// Both seed words are escaped, then chains of folded squares and products of them are built with
// F1 and F2. XOR pairs of these chains are escaped again and give the two sums, the rotating word
// with its partner, and the closing pair. The first escape's mask enters s2 through k = (mask + 1)
// squared; for example, mask 0x0C gives 169, and the largest mask, 15, gives 256.
PtAuthState ptPktAuthSchedule(uint16_t x, uint16_t y, const PtAuthParams& params) {
    const PtAuthEscaped ab = ptPktAuthEscape(x, y);
    const uint16_t a = ab.a, b = ab.b;
    const uint16_t a2 = ptAuthF2(a, a), a4 = ptAuthF2(a2, a2), a6 = ptAuthF2(a2, a4),
                   a8 = ptAuthF2(a2, a6);
    const uint16_t b2 = ptAuthF1(a, a), b4 = ptAuthF1(b2, b2), b6 = ptAuthF1(b2, b4),
                   b8 = ptAuthF1(b2, b6);
    const uint16_t c2 = ptAuthF2(b, b), c4 = ptAuthF2(c2, c2), c5 = ptAuthF2(b, c4),
                   c7 = ptAuthF2(c2, c5), c9 = ptAuthF2(c2, c7);
    const uint16_t d2 = ptAuthF1(b, b), d4 = ptAuthF1(d2, d2), d5 = ptAuthF1(b, d4),
                   d7 = ptAuthF1(d2, d5), d9 = ptAuthF1(d2, d7);
    const uint16_t k = static_cast<uint16_t>((ab.mask + 1) * (ab.mask + 1));
    const PtAuthEscaped s = ptPktAuthEscape(b4 ^ a4, ptAuthF2(k, d5 ^ c5));
    const PtAuthEscaped rd = ptPktAuthEscape(b6 ^ a6, d7 ^ c7);
    const PtAuthEscaped e = ptPktAuthEscape(a8 ^ b8, c9 ^ d9);
    return {s.a, s.b, rd.a, rd.b, e.a, e.b, &params};
}

// The rotation happens before each word, so the same words in another order give another code.
void ptPktAuthMix(PtAuthState& st, uint16_t v) {
    st.r = static_cast<uint16_t>((st.r << 1) | (st.r >> 15));
    const uint16_t q = st.r ^ st.d;
    const uint16_t s = st.s1 ^ v;
    const uint16_t t = st.s2 ^ v;
    const PtAuthParams& p = *st.params;
    // The two sums are cross-coupled. s1 becomes t (from s2) plus q, OR-masked then AND-masked,
    // folded-multiplied by s (from s1). s2 does the same with the second masks and F2.
    st.s1 = ptAuthF1(static_cast<uint16_t>(((t + q) & 0xFFFF) | p.orMask1) & p.andMask1, s);
    st.s2 = ptAuthF2(static_cast<uint16_t>(((s + q) & 0xFFFF) | p.orMask2) & p.andMask2, t);
}

// A setting's value as a 16-bit number or a dotted IPv4 address (host order); a value that does
// not parse falls back to the built-in default.
bool ptParseMask(const char* text, uint32_t* out) {
    char* end = nullptr;
    // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal. Trailing text, or a value
    // above 0xFFFF, rejects the whole string; "-1" wraps to a huge value and is rejected too.
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || value > 0xFFFF) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ptParseAddress(const char* text, uint32_t* out) {
    in_addr addr{};
    // Only a full dotted IPv4 address parses; it is turned to host order like the other key
    // addresses.
    if (inet_pton(AF_INET, text, &addr) != 1) return false;
    *out = ntohl(addr.s_addr);
    return true;
}

uint32_t ptSettingValue(const CSetting& setting, bool (*parse)(const char*, uint32_t*)) {
    uint32_t value = 0;
    // Neither parser writes on failure, so if the default text fails too the result stays 0, which
    // ptPktFixedKey reads as no fixed key.
    if (!parse(setting.Value().c_str(), &value)) parse(setting.DefaultValue(), &value);
    return value;
}

PtAuthParams ptPktLoadAuthParams() {
    PtAuthParams p{};
    p.orMask1 = static_cast<uint16_t>(ptSettingValue(IPKTS_AUTH_OR_MASK1, ptParseMask));
    p.orMask2 = static_cast<uint16_t>(ptSettingValue(IPKTS_AUTH_OR_MASK2, ptParseMask));
    p.andMask1 = static_cast<uint16_t>(ptSettingValue(IPKTS_AUTH_AND_MASK1, ptParseMask));
    p.andMask2 = static_cast<uint16_t>(ptSettingValue(IPKTS_AUTH_AND_MASK2, ptParseMask));
    p.keyClass3 = ptSettingValue(IPKTS_AUTH_KEY_CLASS3, ptParseAddress);
    p.keyClass4 = ptSettingValue(IPKTS_AUTH_KEY_CLASS4, ptParseAddress);
    p.keyAck = ptSettingValue(IPKTS_AUTH_KEY_ACK, ptParseAddress);
    return p;
}

}  // namespace

const PtAuthParams& ptPktAuthParams() {
    // A function-local static: the language guarantees one load even when the first calls run
    // concurrently, and later setting changes are not seen.
    static const PtAuthParams params = ptPktLoadAuthParams();
    return params;
}

uint16_t ptPktAuthCode(const uint8_t* packet, size_t size, uint32_t keyAddr, bool whole,
                       const PtAuthParams& params) {
    const uint8_t* k = reinterpret_cast<const uint8_t*>(&keyAddr);  // network order in memory
    const uint8_t* p = packet;
    // Each seed word combines a pair of key bytes (first with last, or the middle two) with header
    // bytes: Version to Flags, Length, SeqNo, AckNo and Checksum. AuthCode never enters, so the
    // code can be computed over a packet whose code field is stale.
    const uint16_t x = static_cast<uint16_t>(
        (((k[0] ^ k[3]) ^ ((p[4] & p[6]) ^ p[10])) << 8) | ((p[0] | p[2]) ^ ((p[5] & p[7]) ^ p[11])));
    const uint16_t y = static_cast<uint16_t>(
        (((k[1] ^ k[2]) ^ ((p[4] & p[8]) ^ p[10])) << 8) | ((p[1] | p[3]) ^ ((p[5] & p[9]) ^ p[11])));
    PtAuthState st = ptPktAuthSchedule(x, y, params);

    size_t n = ptPktCovered(packet, size);
    const uint16_t length = ptGetBe16(packet + PT_OFF_LENGTH);
    // Example: with Length 40 and whole false, n = min(size, 54) becomes 23; a Length below 10
    // keeps the full coverage.
    if (!whole && length >= 10) n = std::min(n, PT_HEADER_SIZE + PT_MSG_HEADER_SIZE);

    // The payload is mixed from its end back to byte 14. An odd last byte goes alone, then the
    // pairs go backwards. Example: n = 23 mixes byte 22, then the words at 20, 18, 16 and 14.
    size_t off = n;
    if (n % 2 == 1) {
        ptPktAuthMix(st, packet[n - 1]);
        off = n - 1;
    }
    while (off >= PT_HEADER_SIZE + 2) {
        off -= 2;
        ptPktAuthMix(st, ptGetBe16(packet + off));
    }
    // Then come the header words in the fixed order 10, 8, 6, 4, 2, 0; AuthCode at 12 is left out.
    for (size_t h : {PT_OFF_CHECKSUM, PT_OFF_ACKNO, PT_OFF_SEQNO, PT_OFF_LENGTH, size_t{2},
                     size_t{0}}) {
        ptPktAuthMix(st, ptGetBe16(packet + h));
    }
    ptPktAuthMix(st, st.e1);
    ptPktAuthMix(st, st.e2);
    return st.s1 ^ st.s2;
}

uint16_t ptPktAuthCode(const uint8_t* packet, size_t size, uint32_t keyAddr, bool whole) {
    return ptPktAuthCode(packet, size, keyAddr, whole, ptPktAuthParams());
}

// The checksum goes in first: the code's seed and its header pass both read it, while the checksum
// itself skips AuthCode.
void ptPktSeal(uint8_t* packet, size_t size, uint32_t keyAddr) {
    ptPutBe16(packet + PT_OFF_CHECKSUM, ptPktChecksum(packet, size));
    const bool whole = (packet[PT_OFF_FLAGS] & PT_FLAG_SHORT_AUTH) == 0;
    ptPutBe16(packet + PT_OFF_AUTHCODE, ptPktAuthCode(packet, size, keyAddr, whole));
}

namespace {

// Classes whose key address is fixed; 0 when the class keeps the address chosen before.
uint32_t ptPktFixedKey(uint8_t msgClass, uint8_t flags, const PtAuthParams& params) {
    // The class is the high nibble of the byte. Class 1 has a fixed key only for short-auth ACK or
    // NAK packets; a setting that parsed to 0 counts as not fixed.
    switch (msgClass >> 4) {
        case 1:
            return ((flags & PT_FLAG_SHORT_AUTH) && (flags & (PT_FLAG_ACK | PT_FLAG_NAK)))
                       ? params.keyAck
                       : 0;
        case 3: return params.keyClass3;
        case 4: return params.keyClass4;
        default: return 0;
    }
}

// Byte 0 of a NAT-test payload, the service, is 1.
bool ptPktIsNatPayload(uint8_t flags, const uint8_t* payload, size_t payloadLen) {
    return (flags & PT_FLAG_NAT) && payloadLen > 0 && payload[0] == 1;
}

}  // namespace

uint32_t ptPktSendKey(const PtKeyContext& ctx, uint8_t msgClass, uint8_t flags,
                      const uint8_t* payload, size_t payloadLen, unsigned selector,
                      const PtAuthParams& params) {
    // The local address is the default. With the NAT module off it is kept unless a fixed class
    // key applies.
    uint32_t key = ctx.localIp;
    if (ctx.natOn) {
        // A NAT-test packet keeps the local address: its receiver keys it with the sender's own
        // address from attribute 1. Other NAT-flagged packets take the mapped address when known.
        if (flags & PT_FLAG_NAT) {
            if (!ptPktIsNatPayload(flags, payload, payloadLen) && ctx.mappedIp != 0)
                key = ctx.mappedIp;
        } else if (selector & 0x08) {
            key = ctx.changedIp;
        } else if (ctx.mappedIp != 0) {
            key = ctx.mappedIp;
        }
    }
    const uint32_t fixed = ptPktFixedKey(msgClass, flags, params);
    return fixed != 0 ? fixed : key;
}

uint32_t ptPktRecvKey(uint32_t senderIp, uint8_t msgClass, uint8_t flags, const uint8_t* payload,
                      size_t payloadLen, const PtAuthParams& params) {
    const uint32_t fixed = ptPktFixedKey(msgClass, flags, params);
    if (fixed != 0) return fixed;
    // The receiving side of ptPktSendKey's rule: a class-5 NAT-test packet is keyed with the
    // address in its attribute 1, and falls back to the source address when that attribute is
    // absent or malformed.
    if ((msgClass >> 4) == 5 && ptPktIsNatPayload(flags, payload, payloadLen)) {
        const uint32_t own = ptPktNatAttrAddr(payload, payloadLen, 1);
        if (own != 0) return own;
    }
    return senderIp;
}

uint32_t ptPktNatAttrAddr(const uint8_t* payload, size_t payloadLen, uint8_t id) {
    // Attributes start after the service and message bytes. An address attribute has an 8-byte
    // value with the IPv4 address in its last four. A truncated attribute ends the search; a
    // matching id of another length gives 0.
    size_t off = 2;
    while (off + 2 <= payloadLen) {
        const uint8_t attrId = payload[off];
        const size_t attrLen = payload[off + 1];
        if (off + 2 + attrLen > payloadLen) break;
        if (attrId == id) return attrLen == 8 ? ptGetBe32(payload + off + 2 + 4) : 0;
        off += 2 + attrLen;
    }
    return 0;
}

const uint8_t* ptPktFindElement(const uint8_t* elements, size_t length, uint8_t id,
                                size_t* valueLen) {
    size_t off = 0;
    while (off < length) {
        // A set top bit marks a one-byte element with no length. Other elements are id, length and
        // value; a truncated element ends the search with null. The first match wins, and
        // *valueLen is written only then.
        if (elements[off] & 0x80) {  // a single-byte element
            ++off;
            continue;
        }
        if (off + 2 > length) break;
        const size_t len = elements[off + 1];
        if (off + 2 + len > length) break;
        if (elements[off] == id) {
            *valueLen = len;
            return elements + off + 2;
        }
        off += 2 + len;
    }
    return nullptr;
}
