#pragma once
// One direction of SRTP and SRTCP (libsrtp2, AES_CM_128_HMAC_SHA1_80) for any SSRC: outbound
// protects what a channel sends, inbound checks and decrypts what it receives. Not thread-safe;
// the owner serialises calls.
#include <cstddef>
#include <cstdint>

struct srtp_ctx_t_;

namespace voicekit::detail {

// Room that protecting may add to a packet.
inline constexpr size_t kSrtpOverhead = 148;

class SrtpSession {
public:
    enum class Direction { Outbound, Inbound };

    // key: 16 bytes of master key followed by 14 bytes of master salt.
    SrtpSession(Direction direction, const uint8_t* key, size_t length);
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // In place; length is updated. False when the packet is refused (authentication, replay).
    bool ProtectRtp(uint8_t* packet, size_t& length);
    bool UnprotectRtp(uint8_t* packet, size_t& length);
    bool ProtectRtcp(uint8_t* packet, size_t& length);
    bool UnprotectRtcp(uint8_t* packet, size_t& length);

private:
    srtp_ctx_t_* m_session = nullptr;
};

}  // namespace voicekit::detail
