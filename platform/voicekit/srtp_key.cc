/*
 * Holds one suite's 30 bytes of SRTP key and salt, checked on construction and wiped with
 * explicit_bzero on destruction.
 */
#include "platform/voicekit/srtp_key.h"

#include <string.h>

#include <cstring>

#include "platform/voicekit/error.h"

namespace voicekit {

SrtpNamedKey::SrtpNamedKey(int suite, const uint8_t* material, size_t length) : m_suite(suite) {
    if (suite != kSrtpSuiteAesCm128HmacSha1_80) throw SrtpError("unsupported SRTP crypto suite");
    // Null material or any length but 30 is refused before the copy.
    if (!material || length != kSrtpKeyAndSaltLength) throw SrtpError("SRTP key needs 30 bytes");
    std::memcpy(m_material.data(), material, length);
}

SrtpNamedKey::~SrtpNamedKey() {
    explicit_bzero(m_material.data(), m_material.size());
}

}  // namespace voicekit
