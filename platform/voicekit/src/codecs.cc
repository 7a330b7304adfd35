/*
 * Encoders and decoders for each codec, and a table tying a CodecId to its name, payload type,
 * clock rate, factories and a function that turns a payload size into a sample count. SpecOf looks
 * an id up in that table and throws on an unknown one; AudioCodecInfo and CodecForPayloadType read
 * their answers from it. Encoders return bytes written and decoders samples produced, so callers
 * size buffers by MaxEncodedBytes and the payload-size function.
 */
#include "platform/voicekit/src/codecs.h"

#include <algorithm>
#include <cstring>

#include "platform/voicekit/error.h"
#include "platform/voicekit/g711.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace voicekit {
namespace detail {
namespace {

constexpr size_t kG729FrameSamples = 80;  // 10 ms
constexpr size_t kG729FrameBytes = 10;
constexpr size_t kG729SidBytes = 2;

template <uint8_t (*Compress)(int16_t)>
class G711Encoder : public Encoder {
public:
    // One byte per sample, so out must hold `samples` bytes.
    size_t Encode(const int16_t* pcm, size_t samples, uint8_t* out) override {
        for (size_t i = 0; i < samples; ++i) out[i] = Compress(pcm[i]);
        return samples;
    }
};

template <int16_t (*Expand)(uint8_t)>
class G711Decoder : public Decoder {
public:
    size_t Decode(const uint8_t* payload, size_t bytes, int16_t* out) override {
        for (size_t i = 0; i < bytes; ++i) out[i] = Expand(payload[i]);
        return bytes;
    }
    // A lost packet is replaced by silence.
    void Conceal(int16_t* out, size_t samples) override { std::memset(out, 0, samples * sizeof(int16_t)); }
};

class G729Encoder : public Encoder {
public:
    G729Encoder() : m_state(initBcg729EncoderChannel(0)) {
        if (!m_state) throw CodecError("G.729 encoder could not be made");
    }
    ~G729Encoder() override { closeBcg729EncoderChannel(m_state); }
    size_t Encode(const int16_t* pcm, size_t samples, uint8_t* out) override {
        size_t written = 0;
        // Only whole 80-sample (10 ms) frames are encoded and any remainder is dropped; each frame
        // adds as many bytes as the encoder reports.
        for (size_t at = 0; at + kG729FrameSamples <= samples; at += kG729FrameSamples) {
            uint8_t length = 0;
            bcg729Encoder(m_state, pcm + at, out + written, &length);
            written += length;
        }
        return written;
    }

private:
    bcg729EncoderChannelContextStruct* m_state;
};

class G729Decoder : public Decoder {
public:
    G729Decoder() : m_state(initBcg729DecoderChannel()) {
        if (!m_state) throw CodecError("G.729 decoder could not be made");
    }
    ~G729Decoder() override { closeBcg729DecoderChannel(m_state); }
    size_t Decode(const uint8_t* payload, size_t bytes, int16_t* out) override {
        size_t produced = 0;
        size_t at = 0;
        // Each whole 10-byte frame decodes to 80 samples; a 2-byte remainder decodes as a
        // comfort-noise frame, another 80, and any other remainder is ignored. 22 bytes give 240
        // samples.
        for (; at + kG729FrameBytes <= bytes; at += kG729FrameBytes, produced += kG729FrameSamples)
            bcg729Decoder(m_state, payload + at, kG729FrameBytes, 0, 0, 0, out + produced);
        if (bytes - at == kG729SidBytes) {
            bcg729Decoder(m_state, payload + at, kG729SidBytes, 0, 1, 0, out + produced);
            produced += kG729FrameSamples;
        }
        return produced;
    }
    void Conceal(int16_t* out, size_t samples) override {
        size_t at = 0;
        static const uint8_t kNothing[kG729FrameBytes] = {};
        // Each whole 80-sample frame comes from the decoder with an empty payload; a tail shorter
        // than a frame is silence.
        for (; at + kG729FrameSamples <= samples; at += kG729FrameSamples)
            bcg729Decoder(m_state, kNothing, 0, 1, 0, 0, out + at);
        std::memset(out + at, 0, (samples - at) * sizeof(int16_t));
    }

private:
    bcg729DecoderChannelContextStruct* m_state;
};

class LinearEncoder : public Encoder {
public:
    size_t Encode(const int16_t* pcm, size_t samples, uint8_t* out) override {
        for (size_t i = 0; i < samples; ++i) {
            // Little-endian 16-bit: -2 (0xFFFE) is written as FE then FF.
            uint16_t value = static_cast<uint16_t>(pcm[i]);
            out[2 * i] = static_cast<uint8_t>(value & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
        return samples * 2;
    }
};

class LinearDecoder : public Decoder {
public:
    size_t Decode(const uint8_t* payload, size_t bytes, int16_t* out) override {
        // An odd trailing byte is ignored.
        for (size_t i = 0; i < bytes / 2; ++i)
            out[i] = static_cast<int16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
        return bytes / 2;
    }
    void Conceal(int16_t* out, size_t samples) override { std::memset(out, 0, samples * sizeof(int16_t)); }
};

size_t OneBytePerSample(size_t bytes) {
    return bytes;
}

size_t TwoBytesPerSample(size_t bytes) {
    // An odd byte count is rejected as 0 samples.
    return bytes % 2 ? 0 : bytes / 2;
}

// Whole 10-byte frames, optionally followed by one 2-byte comfort-noise frame.
size_t G729Samples(size_t bytes) {
    // 10 and 20 bytes give 80 and 160 samples, 22 gives 240, and 25 gives 0 as malformed.
    size_t rest = bytes % kG729FrameBytes;
    if (rest != 0 && rest != kG729SidBytes) return 0;
    return (bytes / kG729FrameBytes + (rest ? 1 : 0)) * kG729FrameSamples;
}

template <typename T, typename Base>
std::unique_ptr<Base> Make() {
    return std::make_unique<T>();
}

constexpr CodecSpec kCodecs[] = {
    {CodecId::Pcmu, "PCMU", 0, 8000, false, Make<G711Encoder<g711::LinearToMuLaw>, Encoder>,
     Make<G711Decoder<g711::MuLawToLinear>, Decoder>, OneBytePerSample},
    {CodecId::Pcma, "PCMA", 8, 8000, false, Make<G711Encoder<g711::LinearToALaw>, Encoder>,
     Make<G711Decoder<g711::ALawToLinear>, Decoder>, OneBytePerSample},
    {CodecId::G729, "G729", 18, 8000, true, Make<G729Encoder, Encoder>, Make<G729Decoder, Decoder>,
     G729Samples},
    {CodecId::Linear16k, "L16LE/16000", -1, 16000, false, Make<LinearEncoder, Encoder>,
     Make<LinearDecoder, Decoder>, TwoBytesPerSample},
};

}  // namespace

const CodecSpec& SpecOf(CodecId id) {
    for (const auto& spec : kCodecs)
        if (spec.id == id) return spec;
    throw ArgumentError("unknown codec");
}

// Two bytes per sample covers linear 16-bit, the widest codec; G.711 writes one, G.729 at most 10
// per 80.
size_t MaxEncodedBytes(size_t samples) {
    return samples * 2;
}

}  // namespace detail

// Only G.729's and PCMA's payload types are recognised; anything else, unknown values included,
// falls back to PCMU.
CodecId CodecForPayloadType(int payloadType) {
    if (payloadType == detail::SpecOf(CodecId::G729).payloadType) return CodecId::G729;
    if (payloadType == detail::SpecOf(CodecId::Pcma).payloadType) return CodecId::Pcma;
    return CodecId::Pcmu;
}

AudioCodecInfo::AudioCodecInfo(CodecId id) : m_id(id) {
    // Called only to throw on an id not in the table.
    detail::SpecOf(id);
}

const char* AudioCodecInfo::Name() const {
    return detail::SpecOf(m_id).name;
}

int AudioCodecInfo::PayloadType() const {
    return detail::SpecOf(m_id).payloadType;
}

int AudioCodecInfo::ClockRate() const {
    return detail::SpecOf(m_id).clockRate;
}

void AudioCodecInfo::SetPacketization(int ms) {
    // 0 selects the default 20 ms; otherwise 10 to 120 ms in 10 ms steps, so 30 passes while 25 or
    // 130 throw.
    if (ms == 0) ms = 20;
    if (ms < 10 || ms > 120 || ms % 10 != 0)
        throw ArgumentError("packetization must be a multiple of 10 ms up to 120 ms");
    m_packetMs.store(ms);
}

}  // namespace voicekit
