// What a peer (or anyone on the network) can send to an RTP channel: RTP and RTCP packets,
// payloads decoded by the codec their payload type names, queued in a jitter buffer. The input is
// a series of packets, each preceded by its length in one byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/voicekit/codec.h"
#include "platform/voicekit/src/codecs.h"
#include "platform/voicekit/src/jitter_buffer.h"
#include "platform/voicekit/src/rtcp.h"
#include "platform/voicekit/src/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voicekit;
    using namespace voicekit::detail;

    JitterBuffer buffer(8000);
    buffer.SetBounds(0, 100);
    std::unique_ptr<Decoder> decoders[3] = {SpecOf(CodecId::Pcmu).makeDecoder(), SpecOf(CodecId::Pcma).makeDecoder(),
                                            SpecOf(CodecId::G729).makeDecoder()};
    int16_t out[160];
    int64_t now = 0;
    size_t at = 0;
    while (at < size) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        const uint8_t* packet = data + at + 1;
        at += 1 + length;
        now += 20;

        RtcpInfo report;
        ParseRtcp(packet, length, report);
        RtpHeader header;
        if (!ParseRtp(packet, length, header)) continue;
        CodecId codec = CodecForPayloadType(header.payloadType);
        buffer.Put(header.timestamp, packet + header.payloadOffset, header.payloadLength,
                   SpecOf(codec).payloadSamples(header.payloadLength), now - (header.sequence & 0x3F));
        buffer.Get(*decoders[static_cast<int>(codec)], out, 160, now);
    }
    return 0;
}
