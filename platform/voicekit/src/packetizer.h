#pragma once
// Turns the mixer's 20 ms frames into encoded packets of the chosen codec and packetization:
// resamples to the codec's rate when the conversation mixes at another, gathers samples and
// encodes whole packets. Configure allocates; Add only when the mixing rate changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/voicekit/src/channel_core.h"
#include "platform/voicekit/src/codecs.h"
#include "platform/voicekit/src/resampler.h"

namespace voicekit::detail {

class Packetizer {
public:
    void Configure(const CodecChoice& codec);
    void Reset();
    bool Configured() const { return m_encoder != nullptr; }
    const CodecChoice& Codec() const { return m_codec; }
    size_t SamplesPerPacket() const { return m_samplesPerPacket; }
    size_t MaxPayload() const { return m_payload.size(); }

    // One mixing frame at `rate` in; emit(payload, bytes, samples) for each packet completed.
    template <typename Emit>
    void Add(const int16_t* mixFrame, int rate, Emit&& emit) {
        if (rate != m_mixRate) SetMixRate(rate);
        m_resampler->Process(mixFrame, m_frame.data());
        size_t at = 0;
        while (at < m_frame.size()) {
            size_t n = std::min(m_frame.size() - at, m_samplesPerPacket - m_gathered);
            std::copy(m_frame.begin() + static_cast<long>(at), m_frame.begin() + static_cast<long>(at + n),
                      m_pcm.begin() + static_cast<long>(m_gathered));
            m_gathered += n;
            at += n;
            if (m_gathered == m_samplesPerPacket) {
                size_t bytes = m_encoder->Encode(m_pcm.data(), m_samplesPerPacket, m_payload.data());
                m_gathered = 0;
                emit(m_payload.data(), bytes, m_samplesPerPacket);
            }
        }
    }

private:
    void SetMixRate(int rate);

    CodecChoice m_codec;
    int m_mixRate = 0;
    std::unique_ptr<Encoder> m_encoder;
    std::unique_ptr<FrameResampler> m_resampler;
    std::vector<int16_t> m_frame;  // one frame at the codec's rate
    std::vector<int16_t> m_pcm;    // one packet's samples
    std::vector<uint8_t> m_payload;
    size_t m_samplesPerPacket = 0;
    size_t m_gathered = 0;
};

}  // namespace voicekit::detail
