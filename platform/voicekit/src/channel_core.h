#pragma once
// The shared inside of every channel. The public channel objects are handles over a core; a
// conversation holds cores by shared_ptr, so a channel removed (or its handle destroyed) during a
// mix lives until that mix has let go of it.
//
// Threads: setters run on the owner's thread; Produce runs as the conversation's speaker asks for a
// frame and Consume as its microphone delivers one (the sound-device group's callbacks, which take
// turns but may be two threads). Plain settings are atomics; anything bigger is guarded by the
// subclass.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/voicekit/codec.h"
#include "platform/voicekit/types.h"

namespace voicekit::detail {

class ConversationCore;
class EngineCore;

// A codec as chosen for a direction: the packetization is read when the choice is made.
struct CodecChoice {
    CodecId id = CodecId::Pcmu;
    int packetMs = 20;
};

class ChannelCore {
public:
    explicit ChannelCore(std::shared_ptr<EngineCore> engine, StreamingMode mode);
    virtual ~ChannelCore();
    ChannelCore(const ChannelCore&) = delete;
    ChannelCore& operator=(const ChannelCore&) = delete;

    // One 20 ms frame at the conversation's rate (rate / 50 samples): what this member says
    // (false: nothing), then the conversation's mix without this member's own part.
    virtual bool Produce(int16_t* frame, int rate) = 0;
    virtual void Consume(const int16_t* mix, int rate) = 0;
    // The clock rate this member's audio needs (its codecs'); 0: any.
    virtual int WantedRate() const { return 0; }
    // A sound-device channel: the conversation is mixed on its group's clock.
    virtual bool IsClock() const { return false; }
    // Joined or left a conversation (owner's thread).
    virtual void OnJoined() {}
    virtual void OnLeft() {}
    // The handle is being destroyed: stop threads and close sockets now.
    virtual void Shutdown() {}

    virtual void SetSendCodec(const CodecChoice& codec);
    virtual void SetReceiveCodec(const CodecChoice& codec);
    virtual void SetStreamingMode(StreamingMode mode) { m_mode = mode; }

    StreamingMode Mode() const { return m_mode; }
    void SetFeature(Feature feature, bool on);
    bool HasFeature(Feature feature) const;
    void SetTransmitMute(bool mute) { m_txMute = mute; }
    bool TransmitMuted() const { return m_txMute; }

    std::shared_ptr<ConversationCore> Conversation() const;
    void SetConversation(const std::shared_ptr<ConversationCore>& conversation);
    EngineCore& Engine() const { return *m_engine; }

protected:
    std::shared_ptr<EngineCore> m_engine;
    std::atomic<StreamingMode> m_mode;
    std::atomic<uint32_t> m_features{0};
    std::atomic<bool> m_txMute{false};

private:
    mutable std::mutex m_conversationMutex;
    std::weak_ptr<ConversationCore> m_conversation;
};

}  // namespace voicekit::detail
