/*
 * Test helpers that turn spaced hex text into bytes and bytes back into hex, copy the send
 * fragments of a framed CMsgPacket, and replay those fragments into a fresh receiving packet.
 * Fragments walks the send buffers by their 1-based number, up to GetSendBufCount. Reassemble then
 * parses each fragment the way the sender framed it, so a test can round-trip a packet without a
 * socket.
 */
#pragma once
// Helpers of the messaging tests: hex texts, fragments of built packets, received packets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/msg_packet.h"

namespace zor_test {

using Bytes = std::vector<uint8_t>;

// Spaces are dropped and each pair of digits becomes one byte, so "0A0B 00" gives {0x0A, 0x0B,
// 0x00}; a lone trailing digit is ignored, and stoul throws on a non-hex pair.
inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

inline std::vector<Bytes> Fragments(const CMsgPacket& packet) {
    std::vector<Bytes> out;
    for (int n = 1; n <= packet.GetSendBufCount(); ++n) {
        const uint8_t* data = packet.GetSendBuf(n);
        out.emplace_back(data, data + packet.GetSendBufLen(n));
    }
    return out;
}

// Feeds the fragments of a framed packet, in order, into a new packet for receiving.
inline std::unique_ptr<CMsgPacket> Reassemble(const CMsgPacket& sent) {
    auto received = std::make_unique<CMsgPacket>(false);
    for (const Bytes& fragment : Fragments(sent)) {
        int remaining = 0;
        int size = static_cast<int>(fragment.size());
        // The parse results and the remaining count are ignored, so callers judge the outcome by
        // the receiving packet's m_bComplete and m_nLastResult.
        if (sent.GetFraming() == MSG_FRAMING_IPKTS) {
            received->ParseRcvBufIPKTS(fragment.data(), size);
        } else {
            received->ParseRcvBuf(fragment.data(), size, &remaining);
        }
    }
    return received;
}

}  // namespace zor_test
