#pragma once
// The state of one call recording, shared by the recording thread and the caller's thread.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/voicekit/digital_channel.h"

struct RecordingState {
    static constexpr size_t kFrameBytes = 640;  // 20 ms of 16 kHz 16-bit mono
    static constexpr uint32_t kBufferFrames = 200;

    std::unique_ptr<voicekit::DigitalChannel> pChannel;
    std::atomic<bool> bRunning{false};
    FILE* pFile = nullptr;
    uint32_t nBuffered = 0;
    std::atomic<uint32_t> nFrames{0};
    // Set, under the handler's recording lock, by whichever side begins ending the recording.
    bool bEnding = false;
    uint8_t abBuffer[kBufferFrames * kFrameBytes] = {};
};
