#pragma once
// Minimal RTCP (RFC 3550 section 6): sender and receiver reports with one report block, and the
// SDES CNAME that a compound packet must carry.
#include <cstddef>
#include <cstdint>
#include <string>

namespace voicekit::detail {

struct SenderInfo {
    uint64_t ntp = 0;  // 32.32 fixed point
    uint32_t rtpTimestamp = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};

struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  // 24-bit signed on the wire
    uint32_t highestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
};

struct RtcpInfo {
    uint32_t ssrc = 0;
    bool hasSender = false;
    SenderInfo sender;
    bool hasBlock = false;
    ReportBlock block;  // the first report block
};

// A compound packet must start with a sender or receiver report; other packet kinds are skipped.
bool ParseRtcp(const uint8_t* data, size_t length, RtcpInfo& out);

// SR (when sender is set) or RR, then SDES with the CNAME. Returns the length, 0 if it does not fit.
size_t BuildRtcp(uint8_t* out, size_t capacity, uint32_t ssrc, const SenderInfo* sender,
                 const ReportBlock* block, const std::string& cname);

// The middle 32 bits of an NTP time, as report blocks carry it.
inline uint32_t NtpMiddle(uint64_t ntp) {
    return static_cast<uint32_t>(ntp >> 16);
}

}  // namespace voicekit::detail
