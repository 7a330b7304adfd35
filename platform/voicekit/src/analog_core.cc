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

CaptureSettings AnalogCore::WantedSettings() const {
    CaptureSettings settings;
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
    m_lastPlayed.fill(0);
}

void AnalogCore::Tick(const int16_t* captured, int16_t* played) {
    auto conversation = Conversation();
    if (!conversation) {
        std::memset(played, 0, kMixFrameSamples * sizeof(int16_t));
        m_lastPlayed.fill(0);
        return;
    }
    // Settings changed since the last frame: rebuild the processors (the mixer thread's only
    // allocation, and only on a change).
    CaptureSettings wanted = WantedSettings();
    if (!m_capture || m_capture->Settings() != wanted) m_capture = std::make_unique<CaptureProcessor>(wanted);
    bool rxAgc = HasFeature(Feature::ReceiveAgc);
    if (rxAgc != static_cast<bool>(m_playbackAgc)) m_playbackAgc = rxAgc ? std::make_unique<PlaybackAgc>() : nullptr;

    std::memcpy(m_contribution.data(), captured, sizeof(m_contribution));
    ApplyGain(m_contribution.data(), kMixFrameSamples, m_captureGain);
    if (m_captureMute) m_contribution.fill(0);
    m_capture->Process(m_contribution.data(), m_lastPlayed.data());
    if (m_txMute) m_contribution.fill(0);

    m_heardMix = false;
    conversation->Mix();
    if (!m_heardMix) m_mix.fill(0);

    if (m_playbackAgc) m_playbackAgc->Process(m_mix.data());
    ApplyGain(m_mix.data(), kMixFrameSamples, m_playbackGain);
    std::memcpy(played, m_mix.data(), sizeof(m_mix));
    m_lastPlayed = m_mix;
}

bool AnalogCore::Produce(int16_t* frame) {
    std::memcpy(frame, m_contribution.data(), sizeof(m_contribution));
    return true;
}

void AnalogCore::Consume(const int16_t* mix) {
    std::memcpy(m_mix.data(), mix, sizeof(m_mix));
    m_heardMix = true;
}

}  // namespace voicekit::detail
