#pragma once
// Encoders and decoders behind the codec table. Samples are at the codec's clock rate.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/voicekit/codec.h"

namespace voicekit::detail {

class Encoder {
public:
    virtual ~Encoder() = default;
    // Encodes `samples` (a multiple of the codec's 10 ms frame) into out; returns the bytes written.
    virtual size_t Encode(const int16_t* pcm, size_t samples, uint8_t* out) = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual size_t Decode(const uint8_t* payload, size_t bytes, int16_t* out) = 0;
    // Stands in for lost audio.
    virtual void Conceal(int16_t* out, size_t samples) = 0;
};

struct CodecSpec {
    CodecId id;
    const char* name;
    int payloadType;
    int clockRate;
    bool needsRegistration;
    std::unique_ptr<Encoder> (*makeEncoder)();
    std::unique_ptr<Decoder> (*makeDecoder)();
    // Samples a payload of this many bytes decodes to; 0 when no payload has that length.
    size_t (*payloadSamples)(size_t bytes);
};

const CodecSpec& SpecOf(CodecId id);
// Largest encoded size of `samples` samples, for buffers.
size_t MaxEncodedBytes(size_t samples);

}  // namespace voicekit::detail
