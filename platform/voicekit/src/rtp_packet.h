#pragma once
// RTP fixed header (RFC 3550 section 5.1), read and written.
#include <cstddef>
#include <cstdint>

namespace voicekit::detail {

inline constexpr size_t kRtpHeaderSize = 12;

struct RtpHeader {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
};

// False unless it is a version-2 packet whose CSRC list, extension and padding fit its length.
bool ParseRtp(const uint8_t* data, size_t length, RtpHeader& out);

// Writes the 12-byte header without CSRCs or extension.
size_t WriteRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc);

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace voicekit::detail
