#pragma once
// A mixing group: every member hears the sum of the others. The group whose sound-device channel
// is a member mixes it in two halves, once per 20 ms frame each, never at once: as the speaker
// asks, what the other members say is mixed for it (MixForSpeaker), and as the microphone's frame
// comes, what it says is mixed for the others with what they said for the speaker last
// (MixFromMicrophone), so neither direction waits for the other's clock. Membership changes on the
// owner's thread under a lock, and each half works on a snapshot, so removal never frees a channel
// that a running half still uses. No allocation while mixing.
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
    // One frame at `rate` for the sound-device member: the sum of what the others say.
    void MixForSpeaker(int rate);
    // One frame at `rate` for every other member: what the sound-device member says now, with
    // what the others said for the speaker's latest frame, less the member's own part.
    void MixFromMicrophone(int rate);

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ChannelCore>> m_members;

    // Takes the members into m_snapshot; returns how many.
    size_t Snapshot();
    void Release(size_t count);

    // Scratch of the mixing halves, which the sound-device group never runs at once.
    std::array<std::shared_ptr<ChannelCore>, kMaxMembers> m_snapshot;
    std::array<int16_t, kMaxMixFrameSamples> m_said{};
    std::array<int16_t, kMaxMixFrameSamples> m_out{};
    // What the other members said for the speaker's latest frame, at m_heardRate: each one's part
    // (known by address only, never used to reach it) and their sum.
    std::array<const ChannelCore*, kMaxMembers> m_heardFrom{};
    std::array<std::array<int16_t, kMaxMixFrameSamples>, kMaxMembers> m_heard{};
    std::array<int32_t, kMaxMixFrameSamples> m_heardSum{};
    size_t m_heardCount = 0;
    int m_heardRate = 0;
};

}  // namespace voicekit::detail
