/*
 * Converts mono 16-bit audio between sample rates, frame by frame or as a whole buffer.
 * FrameResampler chooses a path once, at construction: HalfBandResampler when both the rates and
 * the frame sizes are in an exact 2:1 or 1:2 ratio, speexdsp for other rate changes, and a plain
 * copy when the rates match. Each path keeps filter history between Process calls, so frames must
 * arrive in stream order, and Reset restores the silent start.
 */
#include "platform/voicekit/src/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/voicekit/error.h"

namespace voicekit::detail {

namespace {

constexpr double kKaiserBeta = 7.0;

// Modified Bessel function of the first kind, order 0 (series; converges fast for the window).
double BesselI0(double x) {
    // Each term is the previous one times (x/2k)^2, which builds the series (x/2)^(2k)/(k!)^2.
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Rounded to the nearest sample, saturating (inline: no library call per sample).
int16_t ToSample(float value) {
    // Adding 0.5 (or subtracting it for negatives) before the cast, which truncates toward zero,
    // rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    value = std::clamp(value, -32768.0f, 32767.0f);
    return static_cast<int16_t>(value >= 0 ? value + 0.5f : value - 0.5f);
}

}  // namespace

// History is 23 past inputs for 1:2, whose taps are one input apart, and 46 for 2:1, whose taps
// are two inputs apart.
HalfBandResampler::HalfBandResampler(bool up, size_t inFrame)
    : m_up(up), m_inFrame(inFrame), m_history(up ? kHalfLength : 2 * kHalfLength) {
    // Windowed sinc with its cut-off at a quarter of the higher rate: h[0] = 1/2, h[even] = 0.
    const double pi = std::acos(-1.0);
    double sum = 0;
    for (size_t i = 0; i < kPairs; ++i) {
        double d = static_cast<double>(2 * i + 1);
        double ratio = d / (kHalfLength + 1);
        double window = BesselI0(kKaiserBeta * std::sqrt(1 - ratio * ratio)) / BesselI0(kKaiserBeta);
        double tap = std::sin(pi * d / 2) / (pi * d) * window;
        m_taps[i] = static_cast<float>(tap);
        sum += 2 * tap;
    }
    // Unity gain at 0 Hz; doubling the rate needs twice the gain on the interpolated samples.
    const double scale = 0.5 / sum * (up ? 2.0 : 1.0);
    for (auto& tap : m_taps) tap = static_cast<float>(tap * scale);
    m_line.assign(m_history + inFrame, 0.0f);
}

void HalfBandResampler::Reset() {
    std::fill(m_line.begin(), m_line.end(), 0.0f);
}

void HalfBandResampler::Process(const int16_t* in, int16_t* out) {
    float* line = m_line.data();
    for (size_t i = 0; i < m_inFrame; ++i) line[m_history + i] = in[i];
    if (m_up) {
        // Output 2j+1 is an input sample delayed (the centre tap); output 2j lies halfway
        // between it and the one before.
        for (size_t j = 0; j < m_inFrame; ++j) {
            // Input j sits at index j + 23 and the centre at j + 12, so the taps read indices j to
            // j + 23 and the direct output lags by 11 inputs.
            const size_t centre = j + (kHalfLength + 1) / 2;
            float value = 0;
            for (size_t i = 0; i < kPairs; ++i) value += m_taps[i] * (line[centre - 1 - i] + line[centre + i]);
            out[2 * j] = ToSample(value);
            out[2 * j + 1] = ToSample(line[centre]);
        }
    } else {
        for (size_t m = 0; m < m_inFrame / 2; ++m) {
            // Input 2m sits at index 2m + 46, so taps reaching 23 either side of the centre read
            // indices 2m to 2m + 46.
            const size_t centre = 2 * m + kHalfLength;
            float value = 0.5f * line[centre];
            for (size_t i = 0; i < kPairs; ++i)
                value += m_taps[i] * (line[centre - 2 * i - 1] + line[centre + 2 * i + 1]);
            out[m] = ToSample(value);
        }
    }
    // The newest m_history samples move to the front; with 160-sample frames at 1:2, indices 160
    // to 182 become 0 to 22.
    std::memmove(line, line + m_inFrame, m_history * sizeof(float));
}

FrameResampler::FrameResampler(int inRate, int outRate, size_t inFrame, size_t outFrame,
                               int quality)
    : m_inFrame(inFrame), m_outFrame(outFrame) {
    // 16000 to 8000 Hz with 320- and 160-sample frames qualifies; with 320 and 161 samples it goes
    // to speexdsp.
    if ((outRate == 2 * inRate && outFrame == 2 * inFrame) || (inRate == 2 * outRate && inFrame == 2 * outFrame)) {
        m_halfBand = std::make_unique<HalfBandResampler>(outRate > inRate, inFrame);
    } else if (inRate != outRate) {
        int error = 0;
        m_state = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                       static_cast<spx_uint32_t>(outRate), quality, &error);
        if (!m_state) throw Error("resampler could not be made");
        // Skipping the leading zeros means the first frames come up short, which Process covers
        // with padding.
        speex_resampler_skip_zeros(m_state);
    }
    m_carry.assign(outFrame * 2 + 64, 0);
    m_scratch.assign(outFrame * 2 + 64, 0);
}

FrameResampler::~FrameResampler() {
    if (m_state) speex_resampler_destroy(m_state);
}

void FrameResampler::Reset() {
    if (m_halfBand) m_halfBand->Reset();
    if (m_state) {
        speex_resampler_reset_mem(m_state);
        speex_resampler_skip_zeros(m_state);
    }
    m_carryCount = 0;
}

void FrameResampler::Process(const int16_t* in, int16_t* out) {
    if (m_halfBand) {
        m_halfBand->Process(in, out);
        return;
    }
    if (!m_state) {
        std::memcpy(out, in, m_outFrame * sizeof(int16_t));
        return;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(m_inFrame);
    // outLen goes in as the scratch capacity and comes back as the count produced, which varies
    // between calls.
    spx_uint32_t outLen = static_cast<spx_uint32_t>(m_scratch.size());
    speex_resampler_process_int(m_state, 0, in, &inLen, m_scratch.data(), &outLen);
    size_t room = m_carry.size() - m_carryCount;
    size_t take = std::min<size_t>(outLen, room);
    std::memcpy(m_carry.data() + m_carryCount, m_scratch.data(), take * sizeof(int16_t));
    m_carryCount += take;
    // Until the filter has produced a whole frame (start-up), the front is padded with silence.
    size_t have = std::min(m_carryCount, m_outFrame);
    // E.g. with 160-sample frames and 150 carried, out gets 10 zeros followed by those 150; a call
    // yielding more than 160 leaves the rest for the next frame.
    size_t pad = m_outFrame - have;
    std::memset(out, 0, pad * sizeof(int16_t));
    std::memcpy(out + pad, m_carry.data(), have * sizeof(int16_t));
    std::memmove(m_carry.data(), m_carry.data() + have, (m_carryCount - have) * sizeof(int16_t));
    m_carryCount -= have;
}

std::vector<int16_t> ResampleBuffer(const std::vector<int16_t>& in, int inRate, int outRate) {
    if (inRate == outRate || in.empty()) return in;
    int error = 0;
    SpeexResamplerState* state = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                                      static_cast<spx_uint32_t>(outRate), 5, &error);
    if (!state) throw Error("resampler could not be made");
    speex_resampler_skip_zeros(state);
    // The result keeps the input's duration: the filter's delay is drained with silence.
    const size_t expected = in.size() * static_cast<size_t>(outRate) / static_cast<size_t>(inRate);
    std::vector<int16_t> input = in;
    // Latency + 1 trailing zeros flush the last real samples out of the filter.
    input.resize(in.size() + static_cast<size_t>(speex_resampler_get_input_latency(state)) + 1, 0);
    std::vector<int16_t> out(expected + 64);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(input.size());
    spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(state, 0, input.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(state);
    out.resize(std::min<size_t>(outLen, expected));
    return out;
}

}  // namespace voicekit::detail
