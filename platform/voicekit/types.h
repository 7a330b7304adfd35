#pragma once
// Small value types shared by the voice layer's objects. The numeric values are the ones callers
// pass around as plain integers (streaming modes 1-3, echo modes 1-2, feature bits).
#include <cstdint>

namespace voicekit {

// Frame size of the engine and of sound-device groups, in 8 kHz samples: 20 ms.
inline constexpr int kFrameSize = 160;
// Conversations are mixed in 20 ms frames at the highest clock rate of their members' codecs: 8 kHz
// for a narrow-band call, 16 kHz (kMixRate) with a wide-band member such as a 16 kHz recording tap,
// and kMixRate when no member names a rate.
inline constexpr int kMixRate = 16000;
inline constexpr int kMixFrameSamples = kMixRate / 50;
inline constexpr int kNarrowBandRate = 8000;
inline constexpr int kMaxMixRate = kMixRate;
inline constexpr int kMaxMixFrameSamples = kMaxMixRate / 50;
inline constexpr int kFrameMs = 20;

enum class StreamingMode : int {
    ReceiveOnly = 1,
    SendOnly = 2,
    SendReceive = 3,
};

inline bool Receives(StreamingMode mode) {
    return mode == StreamingMode::ReceiveOnly || mode == StreamingMode::SendReceive;
}
inline bool Sends(StreamingMode mode) {
    return mode == StreamingMode::SendOnly || mode == StreamingMode::SendReceive;
}

// Echo handling of a sound-device channel.
enum class EchoMode : int {
    Off = 1,
    Canceller = 2,
};

// Audio features that a channel switches on and off one by one.
enum class Feature : uint32_t {
    TransmitAgc = 4,
    NoiseSuppression = 64,
    ComfortNoise = 512,
    ReceiveAgc = 16384,
    Mix = 0x100000,
};

}  // namespace voicekit
