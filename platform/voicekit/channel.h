#pragma once
// What every channel offers: receive and send codec, streaming mode, features and transmit mute.
// A channel is a handle; destroying it takes it out of its conversation and stops its threads.
#include <memory>

#include "platform/voicekit/codec.h"
#include "platform/voicekit/types.h"

namespace voicekit {

namespace detail {
class ChannelCore;
}

class AudioChannel {
public:
    virtual ~AudioChannel();
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // The codec's current packetization is taken along with a send codec.
    void SetReceiveCodec(const AudioCodecInfo& codec);
    void SetSendCodec(const AudioCodecInfo& codec);

    void SetStreamingMode(StreamingMode mode);
    StreamingMode GetStreamingMode() const;

    void EnableFeature(Feature feature);
    void DisableFeature(Feature feature);
    bool IsFeatureEnabled(Feature feature) const;

    // A muted channel keeps sending, with silence.
    void SetTransmitMute(bool mute);
    bool IsTransmitMuted() const;

    const std::shared_ptr<detail::ChannelCore>& Core() const { return m_core; }

protected:
    explicit AudioChannel(std::shared_ptr<detail::ChannelCore> core);
    // Leaves the conversation and stops the core (the destructor does this).
    void Close();

    std::shared_ptr<detail::ChannelCore> m_core;
};

}  // namespace voicekit
