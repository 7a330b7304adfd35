#pragma once
// Small helpers of the stack's test suites: hex text, application messages and reading the
// application queue.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_taskmsg.h"
#include "tests/common/test_support.h"

namespace ipkts_test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Bytes FromHex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// An application message: CallID, SlotID, byte 5, message type, body length, body.
inline Bytes AppMessage(uint8_t type, const Bytes& body, uint8_t byte5 = 0, uint32_t callId = 0x1234) {
    Bytes m(9 + body.size());
    const uint8_t head[9] = {static_cast<uint8_t>(callId >> 24), static_cast<uint8_t>(callId >> 16),
                             static_cast<uint8_t>(callId >> 8), static_cast<uint8_t>(callId), 3,
                             byte5, type, static_cast<uint8_t>(body.size() >> 8),
                             static_cast<uint8_t>(body.size())};
    std::copy(head, head + 9, m.begin());
    std::copy(body.begin(), body.end(), m.begin() + 9);
    return m;
}

inline uint32_t HostIp(const char* dotted) { return ntohl(inet_addr(dotted)); }

// A framed packet with its checksum filled in (the authentication code left 0).
inline Bytes FramePacket(uint8_t cls, uint8_t flags, const Bytes& payload, uint16_t seq,
                         uint8_t appId) {
    Bytes p(PT_HEADER_SIZE + payload.size());
    IPKTSHeader h;
    h.version = 19;
    h.appId = appId;
    h.msgClass = cls;
    h.flags = flags;
    h.length = static_cast<uint16_t>(payload.size());
    h.seqNo = seq;
    ptPktPutHeader(p.data(), h);
    std::copy(payload.begin(), payload.end(), p.begin() + PT_HEADER_SIZE);
    ptPutBe16(p.data() + PT_OFF_CHECKSUM, ptPktChecksum(p.data(), p.size()));
    return p;
}

// Fills a queue through a write handle with postings of type 9 in falling sizes, so that less
// room is left than the smallest posting needs; returns how many were posted.
inline int FillQueue(int writer) {
    int count = 0;
    for (size_t size : {200, 40, 8, 0}) {
        const Bytes filler(size, 0xEE);
        while (ptKTSProtPostMsg(writer, PT_SRC_TX, 9, 9, nullptr, 0, filler.data(),
                                static_cast<uint16_t>(filler.size())) > 0) {
            ++count;
        }
    }
    return count;
}

// One task message read from a queue handle within the limit.
struct AppPosting {
    uint8_t source = 0;
    uint8_t type = 0;
    uint32_t code = 0;
    Bytes payload;
};

inline std::optional<AppPosting> ReadPosting(int handle, std::chrono::milliseconds limit =
                                                             std::chrono::seconds(5)) {
    uint8_t buf[PT_TASK_MSG_MAX];
    int n = -1;
    zor_test::WaitFor([&] { return (n = ptKTSProtReceive(handle, buf, sizeof buf)) > 0; }, limit);
    if (n <= 0) return std::nullopt;
    AppPosting p;
    uint8_t* payload = nullptr;
    uint16_t length = 0;
    ptKTSProtGetMsgSource(buf, &p.source);
    ptKTSProtGetMsgType(buf, &p.type);
    if (ptKTSProtGetMsgParts(buf, &p.code, nullptr, nullptr, &payload, &length) != 0)
        return std::nullopt;
    p.payload.assign(payload, payload + length);
    return p;
}

}  // namespace ipkts_test
