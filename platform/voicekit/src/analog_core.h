#pragma once
// The inside of a sound-device channel: capture processing (gain, mute, echo canceller, noise
// suppression, automatic gain, comfort noise) and playback processing, run once per frame through
// Tick on the group's capture thread. Everything runs at the conversation's mixing rate; the
// device's rate is met at the edge, by one resampler each way. Settings arrive through atomics and
// are applied at the next frame.
#include <array>
#include <atomic>
#include <memory>

#include "platform/voicekit/src/audio_processing.h"
#include "platform/voicekit/src/channel_core.h"
#include "platform/voicekit/src/resampler.h"

namespace voicekit::detail {

class AnalogCore : public ChannelCore {
public:
    AnalogCore(std::shared_ptr<EngineCore> engine, EchoMode echoMode);

    bool Produce(int16_t* frame, int rate) override;
    void Consume(const int16_t* mix, int rate) override;
    bool IsClock() const override { return true; }

    // Mixing thread: one 20 ms frame of the microphone in, one for the speaker out, both at the
    // device's rate.
    void Tick(const int16_t* captured, int16_t* played, int deviceRate);
    // Before the first frame of a run.
    void ResetRun();

    // Owner's thread.
    void SetCaptureMute(bool mute) { m_captureMute = mute; }
    bool CaptureMuted() const { return m_captureMute; }
    void SetCaptureGain(double db);
    void SetPlaybackGain(double db);
    void SetEchoMode(EchoMode mode);
    EchoMode GetEchoMode() const { return m_echoMode; }
    void SetEchoConfig(bool comfortNoise, int mode, int gainDb);

private:
    CaptureSettings WantedSettings(int rate) const;
    void SetRates(int deviceRate, int mixRate);

    std::atomic<bool> m_captureMute{false};
    std::atomic<float> m_captureGain{1.0f};
    std::atomic<float> m_playbackGain{1.0f};
    std::atomic<EchoMode> m_echoMode;
    std::atomic<bool> m_echoComfortNoise{false};
    std::atomic<int> m_echoProfileMode{kDefaultEchoMode};
    std::atomic<int> m_echoGain{0};

    // Mixing thread only.
    std::unique_ptr<CaptureProcessor> m_capture;
    std::unique_ptr<PlaybackAgc> m_playbackAgc;
    std::unique_ptr<FrameResampler> m_down;  // device rate to the mixing rate
    std::unique_ptr<FrameResampler> m_up;
    int m_deviceRate = 0;
    int m_rate = 0;
    size_t m_samples = 0;
    std::array<int16_t, kMaxMixFrameSamples> m_contribution{};
    std::array<int16_t, kMaxMixFrameSamples> m_mix{};
    std::array<int16_t, kMaxMixFrameSamples> m_lastPlayed{};
    bool m_heardMix = false;
};

}  // namespace voicekit::detail
