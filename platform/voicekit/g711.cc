#include "platform/voicekit/g711.h"

namespace voicekit::g711 {

namespace {

constexpr int kMuLawBias = 0x84;
constexpr int kMuLawClip = 32635;
// Upper ends of the A-law segments, for 13-bit magnitudes.
constexpr int kALawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

// Index of the highest set bit among bits 7..14 of a biased magnitude, as the mu-law exponent
// (the bias sets bit 7, so the magnitude is never below 0x80).
int MuLawExponent(int magnitude) {
    return 24 - __builtin_clz(static_cast<unsigned>(magnitude));
}

}  // namespace

uint8_t LinearToMuLaw(int16_t sample) {
    int value = sample;
    int sign = 0;
    if (value < 0) {
        value = -value;
        sign = 0x80;
    }
    if (value > kMuLawClip) value = kMuLawClip;
    value += kMuLawBias;
    int exponent = MuLawExponent(value);
    int mantissa = (value >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t MuLawToLinear(uint8_t code) {
    int u = ~code & 0xFF;
    int magnitude = (((u & 0x0F) << 3) + kMuLawBias) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? (kMuLawBias - magnitude) : (magnitude - kMuLawBias));
}

uint8_t LinearToALaw(int16_t sample) {
    int value = sample >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > kALawSegmentEnds[segment]) ++segment;
    if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
    int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude += 0x108;
        magnitude <<= segment - 1;
    }
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

}  // namespace voicekit::g711
