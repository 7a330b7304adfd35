#include "platform/voicekit/src/analog_core.h"

#include <cmath>
#include <cstring>

#include "platform/voicekit/error.h"
#include "platform/voicekit/src/conversation_core.h"
#include "platform/voicekit/src/engine_core.h"

namespace voicekit::detail {

namespace {

float DbToFactor(double db) {
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

}  // namespace

AnalogCore::AnalogCore(std::shared_ptr<EngineCore> engine, EchoMode echoMode)
    : ChannelCore(std::move(engine), StreamingMode::SendReceive), m_echoMode(EchoMode::Off) {
    SetEchoMode(echoMode);
}

void AnalogCore::SetCaptureGain(double db) {
    m_captureGain = DbToFactor(db);
}

void AnalogCore::SetPlaybackGain(double db) {
    m_playbackGain = DbToFactor(db);
}

void AnalogCore::SetEchoMode(EchoMode mode) {
    if (mode != EchoMode::Off && mode != EchoMode::Canceller) throw ArgumentError("unknown echo mode");
    if (mode == EchoMode::Canceller && !m_engine->echoCancellerRegistered)
        throw StateError("the echo canceller is not registered with the engine");
    m_echoMode = mode;
}

void AnalogCore::SetEchoConfig(bool comfortNoise, int mode, int gainDb) {
    m_echoComfortNoise = comfortNoise;
    m_echoProfileMode = mode;
    m_echoGain = gainDb;
}

CaptureSettings AnalogCore::WantedSettings(int rate) const {
    CaptureSettings settings;
    settings.rate = rate;
    settings.echo = m_echoMode == EchoMode::Canceller;
    if (settings.echo) settings.profile = EchoProfileFor(m_echoProfileMode, m_echoGain);
    settings.noiseSuppression = HasFeature(Feature::NoiseSuppression);
    settings.agc = HasFeature(Feature::TransmitAgc);
    settings.comfortNoise = HasFeature(Feature::ComfortNoise) || (settings.echo && m_echoComfortNoise);
    return settings;
}

void AnalogCore::ResetRun() {
    m_capture.reset();
    m_playbackAgc.reset();
    m_down = Edge{};
    m_up = Edge{};
    m_playedRate = 0;
}

FrameResampler& AnalogCore::Edge::For(int fromRate, int toRate) {
    // The mixer's only allocations, and only on a change of rate.
    if (!resampler || fromRate != from || toRate != to) {
        resampler = std::make_unique<FrameResampler>(fromRate, toRate, static_cast<size_t>(fromRate / 50),
                                                     static_cast<size_t>(toRate / 50));
        from = fromRate;
        to = toRate;
    }
    return *resampler;
}

void AnalogCore::Capture(const int16_t* captured, int deviceRate) {
    auto conversation = Conversation();
    if (!conversation) return;
    const int rate = conversation->Rate();
    const size_t samples = static_cast<size_t>(rate / 50);
    CaptureSettings wanted = WantedSettings(rate);
    if (!m_capture || m_capture->Settings() != wanted) m_capture = std::make_unique<CaptureProcessor>(wanted);

    m_down.For(deviceRate, rate).Process(captured, m_contribution.data());
    ApplyGain(m_contribution.data(), samples, m_captureGain);
    if (m_captureMute) std::fill_n(m_contribution.begin(), samples, 0);
    m_capture->Process(m_contribution.data(), TakePlayed(rate));
    if (m_txMute) std::fill_n(m_contribution.begin(), samples, 0);
    conversation->MixFromMicrophone(rate);
}

void AnalogCore::Play(int16_t* played, int deviceRate) {
    auto conversation = Conversation();
    if (!conversation) {
        std::memset(played, 0, static_cast<size_t>(deviceRate / 50) * sizeof(int16_t));
        m_playedRate = 0;
        return;
    }
    const int rate = conversation->Rate();
    const size_t samples = static_cast<size_t>(rate / 50);
    if (!HasFeature(Feature::ReceiveAgc))
        m_playbackAgc.reset();
    else if (!m_playbackAgc || m_playbackAgc->Rate() != rate)
        m_playbackAgc = std::make_unique<PlaybackAgc>(rate);

    m_heardMix = false;
    conversation->MixForSpeaker(rate);
    if (!m_heardMix) std::fill_n(m_mix.begin(), samples, 0);

    if (m_playbackAgc) m_playbackAgc->Process(m_mix.data());
    ApplyGain(m_mix.data(), samples, m_playbackGain);
    m_up.For(rate, deviceRate).Process(m_mix.data(), played);
    KeepPlayed(rate);
}

void AnalogCore::KeepPlayed(int rate) {
    if (rate != m_playedRate) {
        m_playedRate = rate;
        m_playedCount = 0;
        m_inStep = false;
    }
    m_played[static_cast<size_t>(m_playedCount++ % kPlayedFrames)] = m_mix;
}

const int16_t* AnalogCore::TakePlayed(int rate) {
    if (rate != m_playedRate || m_playedCount == 0) {
        m_farEnd.fill(0);
        return m_farEnd.data();
    }
    int64_t frame = m_takenCount + m_playedAhead;
    if (!m_inStep || frame >= m_playedCount || frame < m_playedCount - kPlayedFrames) {
        frame = m_playedCount - 1;
        m_playedAhead = frame - m_takenCount;
        m_inStep = true;
    }
    ++m_takenCount;
    return m_played[static_cast<size_t>(frame % kPlayedFrames)].data();
}

bool AnalogCore::Produce(int16_t* frame, int rate) {
    std::memcpy(frame, m_contribution.data(), static_cast<size_t>(rate / 50) * sizeof(int16_t));
    return true;
}

void AnalogCore::Consume(const int16_t* mix, int rate) {
    std::memcpy(m_mix.data(), mix, static_cast<size_t>(rate / 50) * sizeof(int16_t));
    m_heardMix = true;
}

}  // namespace voicekit::detail
