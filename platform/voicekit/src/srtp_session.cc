/*
 * Owns one libsrtp2 session for a single direction. The constructor starts the library once per
 * process, builds an AES_CM_128_HMAC_SHA1_80 policy for RTP and RTCP from a copy of the 30-byte
 * key, and creates the session. The four protect and unprotect methods pass a packet in place
 * through the matching libsrtp2 call.
 */
#include "platform/voicekit/src/srtp_session.h"

#include <srtp2/srtp.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/voicekit/error.h"
#include "platform/voicekit/src/srtp_crypto.h"

namespace voicekit::detail {

namespace {

constexpr size_t kKeyAndSalt = 30;

// If srtp_init throws, call_once leaves the flag unset, so the next session tries again.
// InstallSrtpCrypto's result is ignored.
void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (srtp_init() != srtp_err_status_ok) throw SrtpError("SRTP library could not start");
        // Without it the library's own ciphers still work, only slower.
        InstallSrtpCrypto();
    });
}

}  // namespace

SrtpSession::SrtpSession(Direction direction, const uint8_t* key, size_t length) {
    // The length is checked before the library starts or any byte is read.
    if (length != kKeyAndSalt) throw SrtpError("SRTP needs 30 bytes of master key and salt");
    InitialiseLibrary();
    // The local copy is wiped right after srtp_create, whether or not creation succeeded.
    std::array<uint8_t, kKeyAndSalt> material{};
    std::memcpy(material.data(), key, kKeyAndSalt);
    srtp_policy_t policy;
    // Zeroing leaves the fields not set below empty, including the next-policy pointer, so this is
    // a single policy.
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction == Direction::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = material.data();
    // Replay window of 128 packets for inbound sequence checks.
    policy.window_size = 128;
    // Protecting the same RTP sequence number twice is refused.
    policy.allow_repeat_tx = 0;
    srtp_err_status_t status = srtp_create(&m_session, &policy);
    explicit_bzero(material.data(), material.size());
    if (status != srtp_err_status_ok) throw SrtpError("SRTP session could not be made");
}

SrtpSession::~SrtpSession() {
    if (m_session) srtp_dealloc(m_session);
}

namespace {

using Transform = srtp_err_status_t (*)(srtp_t, void*, int*);

// libsrtp2 takes the length as an int. On failure, the caller's length is left unchanged.
bool Apply(Transform transform, srtp_t session, uint8_t* packet, size_t& length) {
    int size = static_cast<int>(length);
    if (transform(session, packet, &size) != srtp_err_status_ok) return false;
    length = static_cast<size_t>(size);
    return true;
}

}  // namespace

bool SrtpSession::ProtectRtp(uint8_t* packet, size_t& length) {
    return Apply(srtp_protect, m_session, packet, length);
}

bool SrtpSession::UnprotectRtp(uint8_t* packet, size_t& length) {
    return Apply(srtp_unprotect, m_session, packet, length);
}

bool SrtpSession::ProtectRtcp(uint8_t* packet, size_t& length) {
    return Apply(srtp_protect_rtcp, m_session, packet, length);
}

bool SrtpSession::UnprotectRtcp(uint8_t* packet, size_t& length) {
    return Apply(srtp_unprotect_rtcp, m_session, packet, length);
}

}  // namespace voicekit::detail
