/*
 * Plugs an AES-128 counter-mode cipher and an HMAC-SHA1 authenticator built on OpenSSL into
 * libsrtp2. Each is a type table of function pointers that libsrtp2 calls. For the cipher, alloc
 * makes one OpenSSL context, init loads the key and keeps the salt, set-IV loads a fresh counter
 * for each packet, and encrypt and decrypt run the same keystream XOR. For the authenticator, init
 * keys one MAC context, start resets it for each packet, and update and compute feed data and cut
 * the tag. InstallSrtpCrypto swaps both tables in once per process and records whether they were
 * accepted.
 */
#include "platform/voicekit/src/srtp_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace voicekit::detail {

namespace {

// The first 16 of the 30 bytes given to IcmInit are the AES key; the remaining 14 are salt.
constexpr int kAesKeyLength = 16;
constexpr int kIcmKeyAndSalt = 30;  // key, then the 14-byte salt the counter starts from
constexpr int kBlock = 16;
// The counter's low 16 bits count the blocks of one packet: past that the keystream would repeat.
constexpr unsigned kMaxKeystream = 0xffff * kBlock;
// SHA-1 digest size, also used as the upper bound for accepted key and tag lengths.
constexpr int kSha1Length = 20;

// Lives as long as libsrtp2's cipher object. The OpenSSL context stays keyed between packets, and
// IcmSetIv only replaces its counter.
struct IcmState {
    EVP_CIPHER_CTX* context = nullptr;
    // Sixteen bytes, of which IcmInit fills only 14. The last two stay zero, so the XOR in
    // IcmSetIv passes the IV's two low bytes, the block counter, through unchanged.
    uint8_t salt[kBlock] = {};
    unsigned used = 0;  // keystream bytes since the counter was set
};

// Frees the OpenSSL context, wipes the salt, then deletes both objects. A cipher whose state is
// null is still deleted.
srtp_err_status_t IcmDealloc(srtp_cipher_t* cipher) {
    if (!cipher) return srtp_err_status_bad_param;
    auto* state = static_cast<IcmState*>(cipher->state);
    if (state) {
        EVP_CIPHER_CTX_free(state->context);
        explicit_bzero(state->salt, sizeof(state->salt));
        delete state;
    }
    delete cipher;
    return srtp_err_status_ok;
}

// Declared ahead because kIcmType names IcmAlloc and IcmAlloc stores a pointer to kIcmType.
srtp_err_status_t IcmAlloc(srtp_cipher_t** result, int keyLength, int tagLength);

// The salt buffer is zeroed before the 14 salt bytes are copied in. Initialising with the salt as
// IV gives the context a valid counter even before IcmSetIv runs.
srtp_err_status_t IcmInit(void* opaque, const uint8_t* key) {
    auto* state = static_cast<IcmState*>(opaque);
    std::memset(state->salt, 0, sizeof(state->salt));
    std::memcpy(state->salt, key + kAesKeyLength, kIcmKeyAndSalt - kAesKeyLength);
    if (EVP_EncryptInit_ex(state->context, EVP_aes_128_ctr(), nullptr, key, state->salt) != 1)
        return srtp_err_status_init_fail;
    state->used = 0;
    return srtp_err_status_ok;
}

// Counter = salt XOR the packet IV libsrtp2 passes. Null cipher and key keep the existing key
// schedule and change only the counter. The direction is ignored because counter mode is the same
// both ways.
srtp_err_status_t IcmSetIv(void* opaque, uint8_t* iv, srtp_cipher_direction_t) {
    auto* state = static_cast<IcmState*>(opaque);
    uint8_t counter[kBlock];
    for (int i = 0; i < kBlock; ++i) counter[i] = static_cast<uint8_t>(state->salt[i] ^ iv[i]);
    if (EVP_EncryptInit_ex(state->context, nullptr, nullptr, nullptr, counter) != 1) return srtp_err_status_cipher_fail;
    state->used = 0;
    return srtp_err_status_ok;
}

// Counter mode: encrypting and decrypting are the same XOR with the keystream.
srtp_err_status_t IcmCrypt(void* opaque, uint8_t* buffer, unsigned int* length) {
    auto* state = static_cast<IcmState*>(opaque);
    // Written as a subtraction so the sum cannot overflow. used never exceeds kMaxKeystream,
    // because it grows only after this check passes. With used 0, up to 65535 × 16 = 1048560 bytes
    // are allowed.
    if (*length > kMaxKeystream - state->used) return srtp_err_status_terminus;
    int written = 0;
    // A zero length skips OpenSSL. The XOR runs in place, and counter mode outputs exactly as many
    // bytes as it takes, so written is not checked.
    if (*length > 0 && EVP_EncryptUpdate(state->context, buffer, &written, buffer, static_cast<int>(*length)) != 1)
        return srtp_err_status_cipher_fail;
    state->used += *length;
    return srtp_err_status_ok;
}

// The counter-mode keystream of RFC 3711, appendix B.2.
const uint8_t kIcmKey[kIcmKeyAndSalt] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                                         0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
                                         0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
uint8_t g_icmIndex[kBlock] = {};
// A zero plaintext makes the expected ciphertext the keystream itself.
const uint8_t kIcmPlain[32] = {};
const uint8_t kIcmKeystream[32] = {0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1,
                                   0x6d, 0xd9, 0x2b, 0x4e, 0xb4, 0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02,
                                   0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};
// Known-answer test libsrtp2 runs when the type is registered: 30 bytes of key and salt, 32 bytes
// in, 32 expected out, with no AAD, no tag and no further case.
const srtp_cipher_test_case_t kIcmTest = {
    kIcmKeyAndSalt, kIcmKey, g_icmIndex, sizeof(kIcmPlain), kIcmPlain, sizeof(kIcmKeystream), kIcmKeystream,
    0,              nullptr, 0,          nullptr};

// The entries for setting AAD and getting a tag are null because counter mode has neither. The
// same function serves as both encrypt and decrypt.
const srtp_cipher_type_t kIcmType = {
    IcmAlloc, IcmDealloc, IcmInit,    nullptr, IcmCrypt, IcmCrypt, IcmSetIv, nullptr,
    "AES-128 integer counter mode (OpenSSL)", &kIcmTest, SRTP_AES_ICM_128};

// Only a 30-byte key-and-salt is accepted; the tag length is ignored. nothrow allocation turns
// out-of-memory into srtp_err_status_alloc_fail rather than an exception.
srtp_err_status_t IcmAlloc(srtp_cipher_t** result, int keyLength, int) {
    if (keyLength != kIcmKeyAndSalt) return srtp_err_status_bad_param;
    auto* cipher = new (std::nothrow) srtp_cipher_t{};
    auto* state = new (std::nothrow) IcmState{};
    // If either allocation or the context fails, both pointers are deleted; deleting a null
    // pointer does nothing.
    if (!cipher || !state || !(state->context = EVP_CIPHER_CTX_new())) {
        delete state;
        delete cipher;
        return srtp_err_status_alloc_fail;
    }
    cipher->type = &kIcmType;
    cipher->state = state;
    cipher->key_len = keyLength;
    cipher->algorithm = SRTP_AES_ICM_128;
    *result = cipher;
    return srtp_err_status_ok;
}

// HMAC-SHA1: the key's inner and outer pads are worked out once; each packet restarts from them.
struct HmacState {
    // Keyed once in HmacInit and reused for every packet of the session key.
    EVP_MAC_CTX* context = nullptr;
};

// Frees the MAC context, then both objects. A null state is skipped.
srtp_err_status_t HmacDealloc(srtp_auth_t* auth) {
    if (!auth) return srtp_err_status_bad_param;
    auto* state = static_cast<HmacState*>(auth->state);
    if (state) {
        EVP_MAC_CTX_free(state->context);
        delete state;
    }
    delete auth;
    return srtp_err_status_ok;
}

// OSSL_PARAM_construct_utf8_string takes a non-const char pointer, hence the local array. A size
// of 0 lets OpenSSL take the string's length.
srtp_err_status_t HmacInit(void* opaque, const uint8_t* key, int keyLength) {
    auto* state = static_cast<HmacState*>(opaque);
    char digest[] = "SHA1";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
    return EVP_MAC_init(state->context, key, static_cast<size_t>(keyLength), parameters) == 1
               ? srtp_err_status_ok
               : srtp_err_status_auth_fail;
}

// Called before each packet. A null key restarts the MAC with the key set by HmacInit, so each tag
// covers only that packet's data.
srtp_err_status_t HmacStart(void* opaque) {
    auto* state = static_cast<HmacState*>(opaque);
    return EVP_MAC_init(state->context, nullptr, 0, nullptr) == 1 ? srtp_err_status_ok : srtp_err_status_auth_fail;
}

// A negative length is refused because converting it to size_t would give a huge count.
srtp_err_status_t HmacUpdate(void* opaque, const uint8_t* buffer, int length) {
    auto* state = static_cast<HmacState*>(opaque);
    if (length < 0) return srtp_err_status_bad_param;
    return EVP_MAC_update(state->context, buffer, static_cast<size_t>(length)) == 1 ? srtp_err_status_ok
                                                                                     : srtp_err_status_auth_fail;
}

// Feeds the final piece of data, produces the full 20-byte digest, then copies its first tagLength
// bytes; for the 80-bit suite that is bytes 0-9. Another packet needs HmacStart before more data.
srtp_err_status_t HmacCompute(void* opaque, const uint8_t* buffer, int length, int tagLength, uint8_t* tag) {
    if (tagLength < 0 || tagLength > kSha1Length) return srtp_err_status_bad_param;
    if (srtp_err_status_t status = HmacUpdate(opaque, buffer, length); status != srtp_err_status_ok) return status;
    uint8_t full[kSha1Length];
    size_t written = 0;
    if (EVP_MAC_final(static_cast<HmacState*>(opaque)->context, full, &written, sizeof(full)) != 1 ||
        written != sizeof(full))
        return srtp_err_status_auth_fail;
    std::memcpy(tag, full, static_cast<size_t>(tagLength));
    return srtp_err_status_ok;
}

// Declared ahead because kHmacType names HmacAlloc and HmacAlloc points back at kHmacType.
srtp_err_status_t HmacAlloc(srtp_auth_t** result, int keyLength, int outLength);

// RFC 2202, test case 1.
const uint8_t kHmacKey[kSha1Length] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                                       0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kHmacData[] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kHmacTag[kSha1Length] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                                       0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
// A 20-byte key, 8 bytes of data and a 20-byte expected tag, with no further case.
const srtp_auth_test_case_t kHmacTest = {kSha1Length, kHmacKey, sizeof(kHmacData), kHmacData,
                                         kSha1Length, kHmacTag, nullptr};

const srtp_auth_type_t kHmacType = {HmacAlloc,  HmacDealloc, HmacInit, HmacCompute, HmacUpdate,
                                    HmacStart,  "HMAC-SHA1 (OpenSSL)",  &kHmacTest, SRTP_HMAC_SHA1};

// Key and output lengths must lie in 0-20. The MAC algorithm is fetched only when both objects
// exist. It is freed straight away because the new context holds its own reference to it.
srtp_err_status_t HmacAlloc(srtp_auth_t** result, int keyLength, int outLength) {
    if (keyLength < 0 || keyLength > kSha1Length || outLength < 0 || outLength > kSha1Length)
        return srtp_err_status_bad_param;
    auto* auth = new (std::nothrow) srtp_auth_t{};
    auto* state = new (std::nothrow) HmacState{};
    EVP_MAC* mac = auth && state ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr;
    if (mac) state->context = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!auth || !state || !state->context) {
        delete state;
        delete auth;
        return srtp_err_status_alloc_fail;
    }
    auth->type = &kHmacType;
    auth->state = state;
    auth->out_len = outLength;
    auth->key_len = keyLength;
    // No keystream prefix is prepended to the tag.
    auth->prefix_len = 0;
    *result = auth;
    return srtp_err_status_ok;
}

}  // namespace

namespace {
// Atomic so SrtpCryptoInstalled may be read from any thread.
std::atomic<bool> g_installed{false};
}  // namespace

// call_once keeps registration to one attempt, and later calls return that first result. The &&
// means the authenticator is not offered when the cipher was refused.
bool InstallSrtpCrypto() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_installed = srtp_replace_cipher_type(&kIcmType, SRTP_AES_ICM_128) == srtp_err_status_ok &&
                      srtp_replace_auth_type(&kHmacType, SRTP_HMAC_SHA1) == srtp_err_status_ok;
    });
    return g_installed;
}

// False until InstallSrtpCrypto has run and succeeded.
bool SrtpCryptoInstalled() {
    return g_installed;
}

}  // namespace voicekit::detail
