#include "platform/voicekit/src/packetizer.h"

namespace voicekit::detail {

void Packetizer::Configure(const CodecChoice& codec) {
    const CodecSpec& spec = SpecOf(codec.id);
    size_t frame = static_cast<size_t>(spec.clockRate / 50);
    m_codec = codec;
    m_encoder = spec.makeEncoder();
    m_resampler = std::make_unique<FrameResampler>(kMixRate, spec.clockRate, kMixFrameSamples, frame);
    m_samplesPerPacket = static_cast<size_t>(spec.clockRate) * static_cast<size_t>(codec.packetMs) / 1000;
    m_frame.assign(frame, 0);
    m_pcm.assign(m_samplesPerPacket, 0);
    m_payload.assign(MaxEncodedBytes(m_samplesPerPacket), 0);
    m_gathered = 0;
}

void Packetizer::Reset() {
    m_gathered = 0;
    if (m_resampler) m_resampler->Reset();
}

}  // namespace voicekit::detail
