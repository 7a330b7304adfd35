#pragma once
// Speech processing of a sound-device channel (speexdsp), run on the mixer thread in 20 ms frames
// at the mixing rate. The processors are rebuilt (the only allocation) when settings change.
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
inline constexpr int kEchoModes = 5;

struct CaptureSettings {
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
    const CaptureSettings& Settings() const { return m_settings; }

private:
    CaptureSettings m_settings;
    SpeexEchoState_* m_echo = nullptr;
    SpeexPreprocessState_* m_preprocess = nullptr;
    int16_t m_cancelled[kMixFrameSamples]{};
    ComfortNoise m_noise;
};

// Automatic gain of what the speaker plays.
class PlaybackAgc {
public:
    PlaybackAgc();
    ~PlaybackAgc();
    PlaybackAgc(const PlaybackAgc&) = delete;
    PlaybackAgc& operator=(const PlaybackAgc&) = delete;
    void Process(int16_t* frame);

private:
    SpeexPreprocessState_* m_state = nullptr;
};

// Multiplies by a linear factor, saturating.
void ApplyGain(int16_t* frame, size_t samples, float factor);
bool IsQuiet(const int16_t* frame, size_t samples);

}  // namespace voicekit::detail
