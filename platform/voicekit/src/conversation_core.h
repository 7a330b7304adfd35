#pragma once
// A mixing group: every member hears the sum of the others. Mix runs once per 20 ms frame on the
// mixing thread of the group whose sound-device channel is a member; membership changes on the
// owner's thread under a lock, and a mix works on a snapshot, so removal never frees a channel
// that the running mix still uses. No allocation while mixing.
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/voicekit/src/channel_core.h"

namespace voicekit::detail {

class ConversationCore : public std::enable_shared_from_this<ConversationCore> {
public:
    static constexpr size_t kMaxMembers = 16;

    ConversationCore();
    ~ConversationCore();

    void Add(const std::shared_ptr<ChannelCore>& member);
    // Removing a channel that is not a member does nothing.
    void Remove(ChannelCore* member);
    bool Contains(const ChannelCore* member) const;
    size_t Count() const;
    void RemoveAll();

    // The rate to mix at now: the highest rate a member wants, kMixRate when none names one.
    int Rate() const;
    // One frame of the conversation at `rate` (mixing thread of the clock member).
    void Mix(int rate);

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ChannelCore>> m_members;

    // Mixing-thread scratch.
    std::array<std::shared_ptr<ChannelCore>, kMaxMembers> m_snapshot;
    std::array<std::array<int16_t, kMaxMixFrameSamples>, kMaxMembers> m_frames{};
    std::array<bool, kMaxMembers> m_spoke{};
    std::array<int32_t, kMaxMixFrameSamples> m_sum{};
    std::array<int16_t, kMaxMixFrameSamples> m_out{};
};

}  // namespace voicekit::detail
