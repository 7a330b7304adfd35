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
    m_down.reset();
    m_up.reset();
    m_deviceRate = m_rate = 0;
    m_lastPlayed.fill(0);
}

void AnalogCore::SetRates(int deviceRate, int mixRate) {
    size_t deviceFrame = static_cast<size_t>(deviceRate / 50);
    m_samples = static_cast<size_t>(mixRate / 50);
    m_down = std::make_unique<FrameResampler>(deviceRate, mixRate, deviceFrame, m_samples);
    m_up = std::make_unique<FrameResampler>(mixRate, deviceRate, m_samples, deviceFrame);
    m_deviceRate = deviceRate;
    m_rate = mixRate;
    m_lastPlayed.fill(0);
}

void AnalogCore::Tick(const int16_t* captured, int16_t* played, int deviceRate) {
    auto conversation = Conversation();
    if (!conversation) {
        std::memset(played, 0, static_cast<size_t>(deviceRate / 50) * sizeof(int16_t));
        m_lastPlayed.fill(0);
        return;
    }
    // The rate or settings changed since the last frame: rebuild what depends on them (the
    // mixer's only allocations, and only on a change).
    int rate = conversation->Rate();
    if (rate != m_rate || deviceRate != m_deviceRate) SetRates(deviceRate, rate);
    CaptureSettings wanted = WantedSettings(rate);
    if (!m_capture || m_capture->Settings() != wanted) m_capture = std::make_unique<CaptureProcessor>(wanted);
    bool rxAgc = HasFeature(Feature::ReceiveAgc);
    if (!rxAgc)
        m_playbackAgc.reset();
    else if (!m_playbackAgc || m_playbackAgc->Rate() != rate)
        m_playbackAgc = std::make_unique<PlaybackAgc>(rate);

    m_down->Process(captured, m_contribution.data());
    ApplyGain(m_contribution.data(), m_samples, m_captureGain);
    if (m_captureMute) std::fill_n(m_contribution.begin(), m_samples, 0);
    m_capture->Process(m_contribution.data(), m_lastPlayed.data());
    if (m_txMute) std::fill_n(m_contribution.begin(), m_samples, 0);

    m_heardMix = false;
    conversation->Mix(rate);
    if (!m_heardMix) std::fill_n(m_mix.begin(), m_samples, 0);

    if (m_playbackAgc) m_playbackAgc->Process(m_mix.data());
    ApplyGain(m_mix.data(), m_samples, m_playbackGain);
    m_up->Process(m_mix.data(), played);
    m_lastPlayed = m_mix;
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
