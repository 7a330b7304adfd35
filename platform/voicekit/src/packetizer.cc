/*
 * Sets up the packetizer for a codec: its encoder, a resampler from the mixing rate, and buffers
 * sized for one 20 ms frame and one packet; Reset drops a partly gathered packet.
 */
#include "platform/voicekit/src/packetizer.h"

namespace voicekit::detail {

void Packetizer::Configure(const CodecChoice& codec) {
    const CodecSpec& spec = SpecOf(codec.id);
    size_t frame = static_cast<size_t>(spec.clockRate / 50);
    // Assigned before SetMixRate, which reads the codec's rate from m_codec.
    m_codec = codec;
    m_encoder = spec.makeEncoder();
    SetMixRate(spec.clockRate);
    // For example, 8000 Hz and 30 ms give 240 samples.
    m_samplesPerPacket = static_cast<size_t>(spec.clockRate) * static_cast<size_t>(codec.packetMs) / 1000;
    m_frame.assign(frame, 0);
    m_pcm.assign(m_samplesPerPacket, 0);
    m_payload.assign(MaxEncodedBytes(m_samplesPerPacket), 0);
    m_gathered = 0;
}

void Packetizer::SetMixRate(int rate) {
    int codecRate = SpecOf(m_codec.id).clockRate;
    m_resampler = std::make_unique<FrameResampler>(rate, codecRate, static_cast<size_t>(rate / 50),
                                                   static_cast<size_t>(codecRate / 50));
    m_mixRate = rate;
}

void Packetizer::Reset() {
    m_gathered = 0;
    if (m_resampler) m_resampler->Reset();
}

}  // namespace voicekit::detail
