#pragma once
// Scrambling of SIP MESSAGE bodies. Bytes 0-1 (the first fragment's length) stay plain; from byte 2
// on the whole body is one stream, even when it holds several fragments. The state is 16 bits:
// each byte is XORed with the state's high byte, then the state becomes
// (previous scrambled byte as a signed 8-bit number + state) * multiplier + increment (mod 65536).
#include <cstddef>
#include <cstdint>
#include <vector>

struct ScrambleParams {
    uint8_t m_nFirstMask;    // XORed into byte 2
    uint16_t m_nStartState;  // state for the step after byte 2
    uint16_t m_nMultiplier;
    uint16_t m_nIncrement;
};

// Outgoing: the stream is made from the plain bytes; the feedback is each output byte.
std::vector<uint8_t> ScrambleStream(const uint8_t* in, size_t length, const ScrambleParams& params);
// Incoming: the feedback is each input (scrambled) byte.
std::vector<uint8_t> UnscrambleStream(const uint8_t* in, size_t length, const ScrambleParams& params);

// The program's two directions with the shared constants (settings with built-in defaults).
std::vector<uint8_t> AppScrambleBody(const uint8_t* in, size_t length);
std::vector<uint8_t> AppUnscrambleBody(const uint8_t* in, size_t length);
ScrambleParams OutgoingScrambleParams();
ScrambleParams IncomingScrambleParams();
