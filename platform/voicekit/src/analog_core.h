#pragma once
// The inside of a sound-device channel: capture processing (gain, mute, echo canceller, noise
// suppression, automatic gain, comfort noise) once per microphone frame through Capture, and
// playback processing once per speaker frame through Play; the sound-device group never runs the
// two at once. Everything runs at the conversation's mixing rate; the device's rate is met at the
// edge, by one resampler each way. Settings arrive through atomics and are applied at the next frame.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/voicekit/src/audio_processing.h"
#include "platform/voicekit/src/channel_core.h"
#include "platform/voicekit/src/echo_delay.h"
#include "platform/voicekit/src/resampler.h"

namespace voicekit::detail {

class AnalogCore : public ChannelCore {
public:
    AnalogCore(std::shared_ptr<EngineCore> engine, EchoMode echoMode);

    bool Produce(int16_t* frame, int rate) override;
    void Consume(const int16_t* mix, int rate) override;
    bool IsClock() const override { return true; }

    // One 20 ms frame of the microphone, at the device's rate: processed and mixed for the others.
    void Capture(const int16_t* captured, int deviceRate);
    // One 20 ms frame for the speaker, at the device's rate: what the others say now.
    void Play(int16_t* played, int deviceRate);
    // The microphone's audio from here on was recorded this many samples (at the device's rate)
    // later than its count says (below 0: earlier): capture was skipped, or silence stood in for
    // capture still to come. Keeps the echo canceller's far end in step with the echo.
    void SlipCapture(std::ptrdiff_t samples, int deviceRate);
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

    std::atomic<bool> m_captureMute{false};
    std::atomic<float> m_captureGain{1.0f};
    std::atomic<float> m_playbackGain{1.0f};
    std::atomic<EchoMode> m_echoMode;
    std::atomic<bool> m_echoComfortNoise{false};
    std::atomic<int> m_echoProfileMode{kDefaultEchoMode};
    std::atomic<int> m_echoGain{0};

    // The device's rate met at the edge: one resampler for a pair of rates, made again when they change.
    struct Edge {
        std::unique_ptr<FrameResampler> resampler;
        int from = 0;
        int to = 0;
        FrameResampler& For(int fromRate, int toRate);
    };

    // Mixing halves only.
    std::unique_ptr<CaptureProcessor> m_capture;
    std::unique_ptr<PlaybackAgc> m_playbackAgc;
    Edge m_down;  // device rate to the mixing rate
    Edge m_up;
    std::array<int16_t, kMaxMixFrameSamples> m_contribution{};
    std::array<int16_t, kMaxMixFrameSamples> m_mix{};
    // The echo canceller's far end: what the speaker played, at m_playedRate, the newest
    // kPlayedFrames frames of it. Each microphone frame takes the samples played a fixed count of
    // samples from it, set when the first one is taken: both devices take their frames at the same
    // pace, however unevenly they are handed over, so the canceller sees one unbroken far end in
    // step with the echo. A slip of the capture moves the count by as much; only samples not played
    // yet or no longer kept (a device that lost or gained audio) set it again, to the newest frame.
    // Where the echo is measured to lie outside the canceller's reach (a device that lost or
    // gained audio unseen), the count moves to put it back, and the canceller starts afresh.
    static constexpr int64_t kPlayedFrames = 50;
    static_assert((kPlayedFrames - 1) * 20 > EchoDelayEstimator::kLatestMs,
                  "the far end can move back to the latest echo measured");
    void KeepPlayed(int rate);
    const int16_t* TakePlayed(int rate);
    void FollowEcho(int rate);
    EchoDelayEstimator m_echoDelay;
    int64_t m_takenFrom = -1;  // where the latest frame's far end started
    int m_echoAway = 0;          // frames in a row the echo was measured out of place
    int64_t m_echoAt = -1;       // where the echo was measured first since the far end last moved
    bool m_farEndMoved = false;  // the far end moved against the echo since the latest frame
    std::array<int16_t, kPlayedFrames * kMaxMixFrameSamples> m_played{};
    int64_t m_playedSamples = 0;
    int64_t m_takenSamples = 0;
    int64_t m_playedAhead = 0;
    int64_t m_slipRest = 0;  // what a slip left below a sample at m_playedRate, times the device's rate
    bool m_inStep = false;
    int m_playedRate = 0;
    std::array<int16_t, kMaxMixFrameSamples> m_farEnd{};
    bool m_heardMix = false;
};

}  // namespace voicekit::detail
