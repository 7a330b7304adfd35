#pragma once
// The inside of a sound-device channel: capture processing (gain, mute, echo canceller, noise
// suppression, automatic gain, comfort noise) and playback processing, run once per frame by the
// group's mixer thread through Tick. Settings arrive through atomics and are applied at the next
// frame.
#include <array>
#include <atomic>
#include <memory>

#include "platform/voicekit/src/audio_processing.h"
#include "platform/voicekit/src/channel_core.h"

namespace voicekit::detail {

class AnalogCore : public ChannelCore {
public:
    AnalogCore(std::shared_ptr<EngineCore> engine, EchoMode echoMode);

    bool Produce(int16_t* frame) override;
    void Consume(const int16_t* mix) override;
    bool IsClock() const override { return true; }

    // Mixer thread: one frame of the microphone in, one frame for the speaker out.
    void Tick(const int16_t* captured, int16_t* played);
    // Mixer thread, before the first frame of a run.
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
    CaptureSettings WantedSettings() const;

    std::atomic<bool> m_captureMute{false};
    std::atomic<float> m_captureGain{1.0f};
    std::atomic<float> m_playbackGain{1.0f};
    std::atomic<EchoMode> m_echoMode;
    std::atomic<bool> m_echoComfortNoise{false};
    std::atomic<int> m_echoProfileMode{kDefaultEchoMode};
    std::atomic<int> m_echoGain{0};

    // Mixer thread only.
    std::unique_ptr<CaptureProcessor> m_capture;
    std::unique_ptr<PlaybackAgc> m_playbackAgc;
    std::array<int16_t, kMixFrameSamples> m_contribution{};
    std::array<int16_t, kMixFrameSamples> m_mix{};
    std::array<int16_t, kMixFrameSamples> m_lastPlayed{};
    bool m_heardMix = false;
};

}  // namespace voicekit::detail
