#pragma once
// What both backends do while the sound server is away: the call goes on a frame at a time
// (silence for the far end, the speaker's frames taken), and the devices are tried again after
// kFirstRetry, then after twice as long each time, up to kLastRetry.
#include <algorithm>
#include <chrono>

namespace voicekit::detail {

inline constexpr std::chrono::microseconds kLostFrame{20'000};
inline constexpr std::chrono::microseconds kFirstRetry{100'000};
inline constexpr std::chrono::microseconds kLastRetry{2'000'000};

constexpr std::chrono::microseconds NextRetry(std::chrono::microseconds pause) {
    return std::min(2 * pause, kLastRetry);
}

}  // namespace voicekit::detail
