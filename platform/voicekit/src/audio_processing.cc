/*
 * Builds and runs the speexdsp stages of a sound-device channel. EchoProfileFor turns a canceller
 * mode and a gain into a tail length and suppression levels. CaptureSettings compares field by
 * field, so a caller can tell when a CaptureProcessor must be rebuilt. CaptureProcessor owns a
 * canceller and a preprocessor made to match its settings, runs them in 10 ms steps over a 20 ms
 * frame, then adds comfort noise to quiet results. PlaybackAgc runs a gain-only preprocessor over
 * whole 20 ms frames.
 */
#include "platform/voicekit/src/audio_processing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/voicekit/error.h"

namespace voicekit::detail {

namespace {

// By echo-path loudness: quiet earpiece or headset, earpiece, loud earpiece, speakerphone,
// loud speakerphone.
constexpr EchoProfile kEchoProfiles[kEchoModes] = {
    {64, -25, -10}, {96, -30, -15}, {128, -35, -20}, {192, -40, -25}, {256, -45, -30},
};

constexpr int kComfortNoiseAmplitude = 24;  // about -66 dBFS
constexpr int64_t kQuietEnergy = 40 * 40;   // mean square below about -58 dBFS
constexpr int kAgcLevel = 8000;

}  // namespace

// Out-of-range modes clamp to the nearest profile, and the gain shifts both suppression levels
// within -90..-1 dB: mode 3 with gain +10 gives -30 and -15 dB, and with gain -60 gives -90 and
// -85.
EchoProfile EchoProfileFor(int mode, int gainDb) {
    EchoProfile profile = kEchoProfiles[std::clamp(mode, 0, kEchoModes - 1)];
    profile.suppressDb = std::clamp(profile.suppressDb + gainDb, -90, -1);
    profile.suppressActiveDb = std::clamp(profile.suppressActiveDb + gainDb, -90, -1);
    return profile;
}

// EchoProfile has no comparison of its own, so its three fields are compared one by one.
bool CaptureSettings::operator==(const CaptureSettings& other) const {
    return rate == other.rate && echo == other.echo && profile.tailMs == other.profile.tailMs &&
           profile.suppressDb == other.profile.suppressDb &&
           profile.suppressActiveDb == other.profile.suppressActiveDb &&
           noiseSuppression == other.noiseSuppression && agc == other.agc && comfortNoise == other.comfortNoise;
}

// A xorshift generator, seeded the same in every ComfortNoise, gives each sample an offset in
// -24..24 (state modulo 49, less 24), which is added and then clamped to 16 bits.
void ComfortNoise::Fill(int16_t* frame, size_t samples) {
    for (size_t i = 0; i < samples; ++i) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        int noise = static_cast<int>(m_state % (2 * kComfortNoiseAmplitude + 1)) - kComfortNoiseAmplitude;
        frame[i] = static_cast<int16_t>(std::clamp(frame[i] + noise, -32768, 32767));
    }
}

// Compares total energy with the mean-square limit times the count instead of dividing: 320
// samples are quiet below 512000. Zero samples are never quiet.
bool IsQuiet(const int16_t* frame, size_t samples) {
    int64_t energy = 0;
    for (size_t i = 0; i < samples; ++i) energy += static_cast<int64_t>(frame[i]) * frame[i];
    return energy < kQuietEnergy * static_cast<int64_t>(samples);
}

// A factor of exactly 1 leaves the frame untouched; otherwise each product is rounded and
// saturated, so 20000 at factor 2 becomes 32767.
void ApplyGain(int16_t* frame, size_t samples, float factor) {
    if (factor == 1.0f) return;
    for (size_t i = 0; i < samples; ++i)
        frame[i] = static_cast<int16_t>(std::clamp(std::lround(frame[i] * factor), -32768L, 32767L));
}

CaptureProcessor::CaptureProcessor(const CaptureSettings& settings) : m_settings(settings) {
    if (settings.rate <= 0 || settings.rate > kMaxMixRate) throw ArgumentError("unsupported processing rate");
    int rate = settings.rate;
    const int frame = rate / 1000 * kProcessingFrameMs;
    if (settings.echo) {
        // The tail goes from ms to samples: mode 3's 192 ms at 16000 Hz is 3072 samples, with a
        // 160-sample step.
        m_echo = speex_echo_state_init(frame, settings.profile.tailMs * rate / 1000);
        if (!m_echo) throw Error("echo canceller could not be made");
        speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    if (settings.echo || settings.noiseSuppression || settings.agc) {
        m_preprocess = speex_preprocess_state_init(frame, rate);
        if (!m_preprocess) throw Error("speech preprocessor could not be made");
        // Residual echo suppression works inside the noise suppressor, so it runs whenever either
        // is wanted; without noise suppression it only takes out the echo.
        int denoise = settings.echo || settings.noiseSuppression ? 1 : 0;
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
        // Denoising may be on only for residual echo; a noise attenuation of -1 dB then leaves
        // background noise nearly untouched.
        if (!settings.noiseSuppression) {
            int none = -1;
            speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &none);
        }
        int agc = settings.agc ? 1 : 0;
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_AGC, &agc);
        if (settings.agc) {
            float level = kAgcLevel;
            speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
        }
        // Linking the canceller lets the preprocessor take out residual echo at the profile's two
        // levels, for far end alone and for double talk.
        if (m_echo) {
            speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echo);
            int suppress = settings.profile.suppressDb;
            int active = settings.profile.suppressActiveDb;
            speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
            speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
        }
    }
}

// The preprocessor, which was handed the echo state, is destroyed first.
CaptureProcessor::~CaptureProcessor() {
    if (m_preprocess) speex_preprocess_state_destroy(m_preprocess);
    if (m_echo) speex_echo_state_destroy(m_echo);
}

void CaptureProcessor::Process(int16_t* frame, const int16_t* farEnd) {
    const size_t samples = static_cast<size_t>(m_settings.rate / 50);
    const size_t step = static_cast<size_t>(m_settings.rate / 1000 * kProcessingFrameMs);
    // Each 10 ms step is cancelled into m_cancelled and copied back, then preprocessed in place;
    // farEnd is read at the same offsets, so it must hold a whole frame.
    for (size_t at = 0; at < samples; at += step) {
        if (m_echo) {
            speex_echo_cancellation(m_echo, frame + at, farEnd + at, m_cancelled);
            std::memcpy(frame + at, m_cancelled, step * sizeof(int16_t));
        }
        if (m_preprocess) speex_preprocess_run(m_preprocess, frame + at);
    }
    // Judged after processing, so a frame that echo or noise removal left near silent gets noise.
    if (m_settings.comfortNoise && IsQuiet(frame, samples)) m_noise.Fill(frame, samples);
}

void CaptureProcessor::ResetEcho() {
    if (m_echo) speex_echo_state_reset(m_echo);
}

PlaybackAgc::PlaybackAgc(int rate) : m_rate(rate) {
    // Unlike capture, this preprocessor takes whole 20 ms frames, with denoising off and automatic
    // gain aiming at the capture level.
    m_state = speex_preprocess_state_init(rate / 50, rate);
    if (!m_state) throw Error("speech preprocessor could not be made");
    int off = 0, on = 1;
    float level = kAgcLevel;
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
}

PlaybackAgc::~PlaybackAgc() {
    speex_preprocess_state_destroy(m_state);
}

// The frame must hold rate / 50 samples at the constructor's rate.
void PlaybackAgc::Process(int16_t* frame) {
    speex_preprocess_run(m_state, frame);
}

}  // namespace voicekit::detail
