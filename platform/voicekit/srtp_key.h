#pragma once
// An SRTP master key and salt for one crypto suite. Channels copy the material when the key is
// given to them, so the key object may be released afterwards. The bytes are wiped on destruction.
#include <array>
#include <cstddef>
#include <cstdint>

namespace voicekit {

// Crypto suites by number; 1 is AES_CM_128_HMAC_SHA1_80 with 30 bytes of key and salt.
inline constexpr int kSrtpSuiteAesCm128HmacSha1_80 = 1;
inline constexpr size_t kSrtpKeyAndSaltLength = 30;

class SrtpNamedKey {
public:
    SrtpNamedKey(int suite, const uint8_t* material, size_t length);
    ~SrtpNamedKey();
    SrtpNamedKey(const SrtpNamedKey&) = delete;
    SrtpNamedKey& operator=(const SrtpNamedKey&) = delete;

    int Suite() const { return m_suite; }
    const uint8_t* Material() const { return m_material.data(); }
    size_t Length() const { return m_material.size(); }

private:
    int m_suite;
    std::array<uint8_t, kSrtpKeyAndSaltLength> m_material{};
};

}  // namespace voicekit
