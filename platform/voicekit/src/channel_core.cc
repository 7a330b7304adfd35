/*
 * Base channel setters: codec choices are only checked against the engine, features live in one
 * atomic bit mask, and the conversation is held weakly behind a mutex.
 */
#include "platform/voicekit/src/channel_core.h"

#include "platform/voicekit/src/conversation_core.h"
#include "platform/voicekit/src/engine_core.h"

namespace voicekit::detail {

ChannelCore::ChannelCore(std::shared_ptr<EngineCore> engine, StreamingMode mode)
    : m_engine(std::move(engine)), m_mode(mode) {}

ChannelCore::~ChannelCore() = default;

// The base keeps no codec; it only lets the engine refuse one it cannot use.
void ChannelCore::SetSendCodec(const CodecChoice& codec) {
    m_engine->CheckUsable(codec.id);
}

void ChannelCore::SetReceiveCodec(const CodecChoice& codec) {
    m_engine->CheckUsable(codec.id);
}

void ChannelCore::SetFeature(Feature feature, bool on) {
    uint32_t bit = static_cast<uint32_t>(feature);
    // Atomic or and and keep concurrent changes of different features from undoing each other.
    if (on) m_features.fetch_or(bit); else m_features.fetch_and(~bit);
}

bool ChannelCore::HasFeature(Feature feature) const {
    return (m_features.load() & static_cast<uint32_t>(feature)) != 0;
}

// Null when none was set or the conversation is gone; the mutex keeps this read apart from
// SetConversation.
std::shared_ptr<ConversationCore> ChannelCore::Conversation() const {
    std::lock_guard<std::mutex> lock(m_conversationMutex);
    return m_conversation.lock();
}

void ChannelCore::SetConversation(const std::shared_ptr<ConversationCore>& conversation) {
    std::lock_guard<std::mutex> lock(m_conversationMutex);
    m_conversation = conversation;
}

}  // namespace voicekit::detail
