/*
 * Keeps the members of one mixing group and runs its two mixing halves. Add, Remove and RemoveAll
 * change m_members under m_mutex, then tell the channel outside the lock. Each half copies the
 * members into m_snapshot under the lock, mixes from that copy, and drops its references
 * afterwards. MixForSpeaker records each other member's frame and their sum, and MixFromMicrophone
 * reuses that sum, less each member's own part, together with the sound-device frame.
 */
#include "platform/voicekit/src/conversation_core.h"

#include <algorithm>

#include "platform/voicekit/error.h"

namespace voicekit::detail {

ConversationCore::ConversationCore() {
    // Add refuses members past kMaxMembers, so this reservation means push_back never reallocates.
    m_members.reserve(kMaxMembers);
}

ConversationCore::~ConversationCore() = default;

void ConversationCore::Add(const std::shared_ptr<ChannelCore>& member) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& existing : m_members) {
            // A repeated Add returns here before the sound-device check, so adding the
            // sound-device channel again does not throw.
            if (existing == member) return;
            if (existing->IsClock() && member->IsClock())
                throw StateError("a conversation takes one sound-device channel");
        }
        if (auto other = member->Conversation(); other && other.get() != this)
            throw StateError("the channel belongs to another conversation");
        if (m_members.size() >= kMaxMembers) throw StateError("the conversation is full");
        m_members.push_back(member);
    }
    // This runs after the lock is released. shared_from_this requires this core to already be
    // owned by a shared_ptr.
    member->SetConversation(shared_from_this());
    member->OnJoined();
}

void ConversationCore::Remove(ChannelCore* member) {
    std::shared_ptr<ChannelCore> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = std::find_if(m_members.begin(), m_members.end(),
                                  [member](const auto& each) { return each.get() == member; });
        if (found == m_members.end()) return;
        // The local copy keeps the channel alive through SetConversation and OnLeft, even when the
        // list held its last reference.
        removed = *found;
        m_members.erase(found);
    }
    removed->SetConversation(nullptr);
    removed->OnLeft();
}

bool ConversationCore::Contains(const ChannelCore* member) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_members.begin(), m_members.end(),
                       [member](const auto& each) { return each.get() == member; });
}

size_t ConversationCore::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_members.size();
}

void ConversationCore::RemoveAll() {
    std::vector<std::shared_ptr<ChannelCore>> members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        members.swap(m_members);
        // The swap moved the capacity into the local vector, so it is reserved again here.
        m_members.reserve(kMaxMembers);
    }
    for (const auto& member : members) {
        member->SetConversation(nullptr);
        member->OnLeft();
    }
}

int ConversationCore::Rate() const {
    int rate = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& member : m_members) rate = std::max(rate, member->WantedRate());
    // If every member wants 0, the result is kMixRate. If one wants more than kMaxMixRate, the
    // result is capped at kMaxMixRate.
    return rate > 0 ? std::min(rate, kMaxMixRate) : kMixRate;
}

size_t ConversationCore::Snapshot() {
    size_t count = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // No bound check is needed here, because Add caps the member list at kMaxMembers.
    for (const auto& member : m_members) m_snapshot[count++] = member;
    return count;
}

// A member removed meanwhile is released here, after the half that used it.
void ConversationCore::Release(size_t count) {
    for (size_t i = 0; i < count; ++i) m_snapshot[i].reset();
}

void ConversationCore::MixForSpeaker(int rate) {
    // Rate / 50 is one 20 ms frame, for example 960 samples at 48000.
    const size_t samples = static_cast<size_t>(rate / 50);
    const size_t count = Snapshot();
    std::fill(m_heardSum.begin(), m_heardSum.begin() + static_cast<long>(samples), 0);
    m_heardCount = 0;
    m_heardRate = rate;
    ChannelCore* speaker = nullptr;
    for (size_t i = 0; i < count; ++i) {
        ChannelCore& member = *m_snapshot[i];
        if (member.IsClock()) {
            speaker = &member;
            continue;
        }
        auto& frame = m_heard[m_heardCount];
        // When a member produces nothing, m_heardCount does not advance, so the next member reuses
        // that slot.
        if (!member.Produce(frame.data(), rate)) continue;
        m_heardFrom[m_heardCount++] = &member;
        for (size_t s = 0; s < samples; ++s) m_heardSum[s] += frame[s];
    }
    // Without a sound-device member, nothing is played, but the sum is still kept for
    // MixFromMicrophone.
    if (speaker) {
        for (size_t s = 0; s < samples; ++s)
            m_out[s] = static_cast<int16_t>(std::clamp<int32_t>(m_heardSum[s], -32768, 32767));
        speaker->Consume(m_out.data(), rate);
    }
    Release(count);
}

void ConversationCore::MixFromMicrophone(int rate) {
    const size_t samples = static_cast<size_t>(rate / 50);
    const size_t count = Snapshot();
    bool spoke = false;
    // Only the first sound-device member that produces a frame supplies m_said.
    for (size_t i = 0; i < count && !spoke; ++i)
        if (m_snapshot[i]->IsClock()) spoke = m_snapshot[i]->Produce(m_said.data(), rate);
    // What the others said counts only at the rate it was mixed at.
    const bool heard = m_heardRate == rate;
    for (size_t i = 0; i < count; ++i) {
        ChannelCore& member = *m_snapshot[i];
        if (member.IsClock()) continue;
        const int16_t* own = nullptr;
        for (size_t k = 0; heard && k < m_heardCount && !own; ++k)
            if (m_heardFrom[k] == &member) own = m_heard[k].data();
        for (size_t s = 0; s < samples; ++s) {
            // For example, with said 200, sum 1000 and own part 300, the value is 200 + 700 = 900.
            int32_t value = (spoke ? m_said[s] : 0) + (heard ? m_heardSum[s] - (own ? own[s] : 0) : 0);
            m_out[s] = static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
        }
        member.Consume(m_out.data(), rate);
    }
    Release(count);
}

}  // namespace voicekit::detail
