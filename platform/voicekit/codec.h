#pragma once
// Codecs of the voice layer and their per-engine descriptions. An engine has one AudioCodecInfo
// per codec; its packetization is read when a channel's send codec is set, so a change applies to
// send codecs set afterwards.
#include <atomic>
#include <string>

namespace voicekit {

enum class CodecId : int {
    Pcmu = 0,      // G.711 mu-law, RTP payload type 0
    Pcma,          // G.711 A-law, payload type 8
    G729,          // G.729, payload type 18; usable once the engine registered it
    Linear16k,     // 16-bit little-endian linear PCM at 16000 Hz (recording tap), no payload type
};

// Codec by RTP payload type as calls signal it: 18 G.729, 8 A-law, any other mu-law.
CodecId CodecForPayloadType(int payloadType);

class AudioCodecInfo {
public:
    explicit AudioCodecInfo(CodecId id);
    AudioCodecInfo(const AudioCodecInfo&) = delete;
    AudioCodecInfo& operator=(const AudioCodecInfo&) = delete;

    CodecId Id() const { return m_id; }
    const char* Name() const;
    int PayloadType() const;  // -1 when the codec has none
    int ClockRate() const;

    // Milliseconds of audio per packet: a multiple of 10 up to 120; 0 restores the default 20.
    void SetPacketization(int ms);
    int Packetization() const { return m_packetMs.load(); }

private:
    CodecId m_id;
    std::atomic<int> m_packetMs{20};
};

}  // namespace voicekit
