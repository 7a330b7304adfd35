#include "platform/voicekit/src/analog_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/voicekit/error.h"
#include "platform/voicekit/src/conversation_core.h"
#include "platform/voicekit/src/engine_core.h"

namespace voicekit::detail {

namespace {

// The far end moves to put the echo kEchoLeadMs after its start (or a quarter of a shorter tail)
// once the echo is measured out of the canceller's reach for kEchoAwayFrames frames in a row, or
// kEchoMovedMs or more away from where it was measured first for kEchoMovedFrames (a measure that
// wanders a block or so, as with speech, moves nothing).
constexpr int kEchoAwayFrames = 3;
constexpr int kEchoMovedFrames = 10;
constexpr int64_t kEchoMovedMs = 8;
constexpr int64_t kEchoLeadMs = 16;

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
    if (wanted.echo) FollowEcho(rate);
    const int16_t* farEnd = TakePlayed(rate);
    if (m_farEndMoved) {
        // The far end moved against the echo, by measurement or for want of audio: what the
        // canceller learnt no longer holds, nor what was measured against the old far end.
        m_farEndMoved = false;
        m_capture->ResetEcho();
        m_echoDelay.Restart();
        m_echoAway = 0;
        m_echoAt = -1;
    }
    if (wanted.echo) m_echoDelay.Captured(m_contribution.data(), samples, m_takenFrom);
    m_capture->Process(m_contribution.data(), farEnd);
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
        m_playedSamples = 0;
        m_slipRest = 0;
        m_inStep = false;
        m_echoDelay.Reset(rate);
    }
    // The history holds whole frames, so a frame never wraps around its end.
    const int64_t samples = rate / 50;
    if (m_echoMode == EchoMode::Canceller) m_echoDelay.Played(m_mix.data(), static_cast<size_t>(samples), m_playedSamples);
    std::copy_n(m_mix.begin(), samples, m_played.begin() + m_playedSamples % (kPlayedFrames * samples));
    m_playedSamples += samples;
}

const int16_t* AnalogCore::TakePlayed(int rate) {
    if (rate != m_playedRate || m_playedSamples == 0) {
        m_farEnd.fill(0);
        m_takenFrom = -1;
        return m_farEnd.data();
    }
    const int64_t samples = rate / 50;
    const int64_t kept = kPlayedFrames * samples;
    int64_t from = m_takenSamples + m_playedAhead;
    if (!m_inStep || from + samples > m_playedSamples || from < std::max<int64_t>(0, m_playedSamples - kept)) {
        m_farEndMoved = true;
        from = m_playedSamples - samples;
        m_playedAhead = from - m_takenSamples;
        m_inStep = true;
    }
    m_takenFrom = from;
    m_takenSamples += samples;
    const int64_t at = from % kept;
    const int64_t first = std::min(samples, kept - at);
    std::copy_n(m_played.begin() + at, first, m_farEnd.begin());
    std::copy_n(m_played.begin(), samples - first, m_farEnd.begin() + first);
    return m_farEnd.data();
}

void AnalogCore::FollowEcho(int rate) {
    const std::optional<int64_t> delay = m_echoDelay.Delay();
    if (!delay || !m_capture) return;
    // The echo is kept a little after the far end's start, where a small error either way stays
    // within the canceller's tail; once measured there, it is expected to stay where it is.
    const int64_t ms = rate / 1000;
    const int64_t tail = m_capture->Settings().profile.tailMs * ms;
    const int64_t lead = std::min<int64_t>(kEchoLeadMs * ms, tail / 4);
    const bool reached = *delay >= lead / 4 && *delay <= tail - lead;
    const bool stayed = m_echoAt < 0 || std::abs(*delay - m_echoAt) < kEchoMovedMs * ms;
    if (reached && stayed) {
        if (m_echoAt < 0) m_echoAt = *delay;
        m_echoAway = 0;
        return;
    }
    if (++m_echoAway < (reached ? kEchoMovedFrames : kEchoAwayFrames)) return;
    m_playedAhead += lead - *delay;
    m_farEndMoved = true;
}

void AnalogCore::SlipCapture(std::ptrdiff_t samples, int deviceRate) {
    if (!m_inStep || deviceRate <= 0) return;
    const int64_t scaled = static_cast<int64_t>(samples) * m_playedRate + m_slipRest;
    m_playedAhead += scaled / deviceRate;
    m_slipRest = scaled % deviceRate;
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
