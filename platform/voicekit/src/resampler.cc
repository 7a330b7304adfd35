#include "platform/voicekit/src/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "platform/voicekit/error.h"

namespace voicekit::detail {

FrameResampler::FrameResampler(int inRate, int outRate, size_t inFrame, size_t outFrame,
                               int quality)
    : m_inFrame(inFrame), m_outFrame(outFrame) {
    if (inRate != outRate) {
        int error = 0;
        m_state = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                       static_cast<spx_uint32_t>(outRate), quality, &error);
        if (!m_state) throw Error("resampler could not be made");
        speex_resampler_skip_zeros(m_state);
    }
    m_carry.assign(outFrame * 2 + 64, 0);
    m_scratch.assign(outFrame * 2 + 64, 0);
}

FrameResampler::~FrameResampler() {
    if (m_state) speex_resampler_destroy(m_state);
}

void FrameResampler::Reset() {
    if (m_state) {
        speex_resampler_reset_mem(m_state);
        speex_resampler_skip_zeros(m_state);
    }
    m_carryCount = 0;
}

void FrameResampler::Process(const int16_t* in, int16_t* out) {
    if (!m_state) {
        std::memcpy(out, in, m_outFrame * sizeof(int16_t));
        return;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(m_inFrame);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(m_scratch.size());
    speex_resampler_process_int(m_state, 0, in, &inLen, m_scratch.data(), &outLen);
    size_t room = m_carry.size() - m_carryCount;
    size_t take = std::min<size_t>(outLen, room);
    std::memcpy(m_carry.data() + m_carryCount, m_scratch.data(), take * sizeof(int16_t));
    m_carryCount += take;
    // Until the filter has produced a whole frame (start-up), the front is padded with silence.
    size_t have = std::min(m_carryCount, m_outFrame);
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
