#pragma once
// Big-endian reads and writes of 1 to 8 byte numbers (private to messaging/).
#include <cstdint>

namespace zor_wire {

inline void PutBigEndian(uint8_t* out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

inline uint64_t GetBigEndian(const uint8_t* in, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | in[i];
    return value;
}

}  // namespace zor_wire
