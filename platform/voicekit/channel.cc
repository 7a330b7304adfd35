/*
 * Implements the public channel and conversation handles over their shared cores. Each
 * AudioChannel method forwards to its ChannelCore, and the conversation list forwards membership
 * to a ConversationCore, keyed by core pointer. Close takes a channel out of whatever conversation
 * its core reports and then shuts the core down. A conversation's destructor removes every member.
 */
#include "platform/voicekit/channel.h"

#include "platform/voicekit/conversation.h"
#include "platform/voicekit/engine.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/src/channel_core.h"
#include "platform/voicekit/src/conversation_core.h"
#include "platform/voicekit/src/engine_core.h"

namespace voicekit {

namespace {

// Rejects values cast into StreamingMode that match none of the three enumerators.
bool KnownMode(StreamingMode mode) {
    return mode == StreamingMode::ReceiveOnly || mode == StreamingMode::SendOnly ||
           mode == StreamingMode::SendReceive;
}

}  // namespace

AudioChannel::AudioChannel(std::shared_ptr<detail::ChannelCore> core) : m_core(std::move(core)) {}

AudioChannel::~AudioChannel() {
    Close();
}

void AudioChannel::Close() {
    // A handle without a core has nothing to leave or stop.
    if (!m_core) return;
    // The core leaves its conversation before Shutdown, so it is no longer a member when it stops.
    if (auto conversation = m_core->Conversation()) conversation->Remove(m_core.get());
    m_core->Shutdown();
}

void AudioChannel::SetReceiveCodec(const AudioCodecInfo& codec) {
    m_core->SetReceiveCodec({codec.Id(), codec.Packetization()});
}

void AudioChannel::SetSendCodec(const AudioCodecInfo& codec) {
    // Only the id and the packetization are passed to the core. Packetization is read now, so
    // later SetPacketization calls on the codec info do not reach this channel.
    m_core->SetSendCodec({codec.Id(), codec.Packetization()});
}

void AudioChannel::SetStreamingMode(StreamingMode mode) {
    if (!KnownMode(mode)) throw ArgumentError("unknown streaming mode");
    m_core->SetStreamingMode(mode);
}

StreamingMode AudioChannel::GetStreamingMode() const {
    return m_core->Mode();
}

void AudioChannel::EnableFeature(Feature feature) {
    m_core->SetFeature(feature, true);
}

void AudioChannel::DisableFeature(Feature feature) {
    m_core->SetFeature(feature, false);
}

bool AudioChannel::IsFeatureEnabled(Feature feature) const {
    return m_core->HasFeature(feature);
}

void AudioChannel::SetTransmitMute(bool mute) {
    m_core->SetTransmitMute(mute);
}

bool AudioChannel::IsTransmitMuted() const {
    return m_core->TransmitMuted();
}

ConversationChannelList::ConversationChannelList(std::shared_ptr<detail::ConversationCore> core)
    : m_core(std::move(core)) {}

void ConversationChannelList::Add(AudioChannel& channel) {
    // Members are passed as the shared core, while Remove and Contains compare by raw core
    // pointer.
    m_core->Add(channel.Core());
}

void ConversationChannelList::Remove(AudioChannel& channel) {
    m_core->Remove(channel.Core().get());
}

bool ConversationChannelList::Contains(const AudioChannel& channel) const {
    return m_core->Contains(channel.Core().get());
}

size_t ConversationChannelList::Count() const {
    return m_core->Count();
}

AudioConversation::AudioConversation(Engine& engine)
    : m_core((engine.Core()->CheckStarted("conversation"), std::make_shared<detail::ConversationCore>())),
      m_channels(m_core) {}

AudioConversation::~AudioConversation() {
    m_core->RemoveAll();
}

}  // namespace voicekit
