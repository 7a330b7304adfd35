#pragma once
// A conversation mixes its members: each hears the sum of all the others. It is mixed on the clock
// of the one sound-device channel among its members (a conversation takes at most one), in 20 ms
// frames; without one nothing is mixed. Destroying it lets every member go.
#include <memory>

#include "platform/voicekit/channel.h"

namespace voicekit {

class Engine;

namespace detail {
class ConversationCore;
}

class ConversationChannelList {
public:
    void Add(AudioChannel& channel);
    // A channel that is not a member is ignored.
    void Remove(AudioChannel& channel);
    bool Contains(const AudioChannel& channel) const;
    size_t Count() const;

private:
    friend class AudioConversation;
    explicit ConversationChannelList(std::shared_ptr<detail::ConversationCore> core);
    std::shared_ptr<detail::ConversationCore> m_core;
};

class AudioConversation {
public:
    explicit AudioConversation(Engine& engine);
    ~AudioConversation();
    AudioConversation(const AudioConversation&) = delete;
    AudioConversation& operator=(const AudioConversation&) = delete;

    ConversationChannelList& Channels() { return m_channels; }
    const ConversationChannelList& Channels() const { return m_channels; }

private:
    std::shared_ptr<detail::ConversationCore> m_core;
    ConversationChannelList m_channels;
};

}  // namespace voicekit
