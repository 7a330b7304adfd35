/*
 * Scrambles outgoing and unscrambles incoming SIP MESSAGE bodies with one routine. The two
 * directions differ only in which byte feeds the state. The parameters for each direction are read
 * from settings on every call, falling back to the built-in defaults.
 */
#include "messaging/sip/body_scramble.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/wire_constants.h"

namespace {

constexpr size_t kPlainBytes = 2;

// The setting's value when it is a number within `max`, else its built-in default.
unsigned SettingNumber(const CSetting& setting, unsigned max) {
    // The current value is tried first, then the default. With base 0, strtoul also takes "0x"
    // hexadecimal and leading-zero octal. A leading '-' is refused because strtoul would wrap it
    // to a large number.
    for (const std::string& text : {setting.Value(), std::string(setting.DefaultValue())}) {
        char* end = nullptr;
        errno = 0;
        unsigned long value = std::strtoul(text.c_str(), &end, 0);
        if (!text.empty() && text[0] != '-' && errno == 0 && *end == '\0' && value <= max) {
            return static_cast<unsigned>(value);
        }
    }
    return 0;
}

uint16_t Step(uint16_t state, uint8_t feedback, const ScrambleParams& p) {
    // The feedback byte is sign-extended, so 0xF0 adds -16 to the state. The product then wraps to
    // 16 bits.
    const int sum = static_cast<int8_t>(feedback) + state;
    return static_cast<uint16_t>(static_cast<uint32_t>(sum) * p.m_nMultiplier + p.m_nIncrement);
}

std::vector<uint8_t> Transform(const uint8_t* in, size_t length, const ScrambleParams& p,
                               bool feedbackIsOutput) {
    std::vector<uint8_t> out(in, in + length);
    if (length <= kPlainBytes) return out;
    // Byte 2 is masked with the fixed first mask. The state starts acting from byte 3.
    out[kPlainBytes] = in[kPlainBytes] ^ p.m_nFirstMask;
    uint16_t state = p.m_nStartState;
    for (size_t i = kPlainBytes + 1; i < length; ++i) {
        // Both directions feed the scrambled byte, since it is the output when scrambling and the
        // input when unscrambling. This keeps the two states in step.
        state = Step(state, feedbackIsOutput ? out[i - 1] : in[i - 1], p);
        out[i] = in[i] ^ static_cast<uint8_t>(state >> 8);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> ScrambleStream(const uint8_t* in, size_t length, const ScrambleParams& params) {
    return Transform(in, length, params, true);
}

std::vector<uint8_t> UnscrambleStream(const uint8_t* in, size_t length,
                                      const ScrambleParams& params) {
    return Transform(in, length, params, false);
}

ScrambleParams OutgoingScrambleParams() {
    const auto key = static_cast<uint16_t>(SettingNumber(SIP_SCRAMBLE_KEY, 0xFFFF));
    // One key gives both values. For example, 0x1234 gives first mask 0x12 and start state 0x1234.
    return {static_cast<uint8_t>(key >> 8), key, SIP_SCRAMBLE_MULTIPLIER, SIP_SCRAMBLE_INCREMENT};
}

ScrambleParams IncomingScrambleParams() {
    return {static_cast<uint8_t>(SettingNumber(SIP_UNSCRAMBLE_MASK, 0xFF)),
            static_cast<uint16_t>(SettingNumber(SIP_UNSCRAMBLE_STATE, 0xFFFF)),
            SIP_SCRAMBLE_MULTIPLIER, SIP_SCRAMBLE_INCREMENT};
}

std::vector<uint8_t> AppScrambleBody(const uint8_t* in, size_t length) {
    return ScrambleStream(in, length, OutgoingScrambleParams());
}

std::vector<uint8_t> AppUnscrambleBody(const uint8_t* in, size_t length) {
    return UnscrambleStream(in, length, IncomingScrambleParams());
}
