#pragma once
// Speech processing of a sound-device channel (speexdsp), run on the mixing thread in 20 ms frames
// at the conversation's mixing rate. The processors are rebuilt (the only allocation) when settings
// or the rate change.
//
// The canceller and the suppressor work in 10 ms steps: the suppressor's overlapping windows hold
// back one step of audio, so a shorter step is a shorter delay.
#include <cstdint>
#include <memory>

#include "platform/voicekit/types.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace voicekit::detail {

struct EchoProfile {
    int tailMs;
    int suppressDb;        // residual echo while the far end talks alone
    int suppressActiveDb;  // residual echo while both talk
};

// The echo profile of a canceller mode (0-4), shifted by a gain in dB.
EchoProfile EchoProfileFor(int mode, int gainDb);
inline constexpr int kDefaultEchoMode = 3;
inline constexpr int kProcessingFrameMs = 10;
inline constexpr int kEchoModes = 5;

struct CaptureSettings {
    int rate = kMixRate;
    bool echo = false;
    EchoProfile profile{};
    bool noiseSuppression = false;
    bool agc = false;
    bool comfortNoise = false;

    bool operator==(const CaptureSettings& other) const;
    bool operator!=(const CaptureSettings& other) const { return !(*this == other); }
};

// Low white noise added to frames that processing left (nearly) silent.
class ComfortNoise {
public:
    void Fill(int16_t* frame, size_t samples);

private:
    uint32_t m_state = 0x12345678u;
};

class CaptureProcessor {
public:
    explicit CaptureProcessor(const CaptureSettings& settings);
    ~CaptureProcessor();
    CaptureProcessor(const CaptureProcessor&) = delete;
    CaptureProcessor& operator=(const CaptureProcessor&) = delete;

    // frame: what the microphone took; farEnd: what the speaker played last.
    void Process(int16_t* frame, const int16_t* farEnd);
    // The far end moved against the echo: what the canceller learnt no longer holds.
    void ResetEcho();
    const CaptureSettings& Settings() const { return m_settings; }

private:
    CaptureSettings m_settings;
    SpeexEchoState_* m_echo = nullptr;
    SpeexPreprocessState_* m_preprocess = nullptr;
    int16_t m_cancelled[kMaxMixFrameSamples]{};
    ComfortNoise m_noise;
};

// Automatic gain of what the speaker plays.
class PlaybackAgc {
public:
    explicit PlaybackAgc(int rate);
    ~PlaybackAgc();
    PlaybackAgc(const PlaybackAgc&) = delete;
    PlaybackAgc& operator=(const PlaybackAgc&) = delete;
    void Process(int16_t* frame);
    int Rate() const { return m_rate; }

private:
    int m_rate;
    SpeexPreprocessState_* m_state = nullptr;
};

// Multiplies by a linear factor, saturating.
void ApplyGain(int16_t* frame, size_t samples, float factor);
bool IsQuiet(const int16_t* frame, size_t samples);

}  // namespace voicekit::detail
