#include "platform/voicekit/src/conversation_core.h"

#include <algorithm>

#include "platform/voicekit/error.h"

namespace voicekit::detail {

ConversationCore::ConversationCore() {
    m_members.reserve(kMaxMembers);
}

ConversationCore::~ConversationCore() = default;

void ConversationCore::Add(const std::shared_ptr<ChannelCore>& member) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& existing : m_members) {
            if (existing == member) return;
            if (existing->IsClock() && member->IsClock())
                throw StateError("a conversation takes one sound-device channel");
        }
        if (auto other = member->Conversation(); other && other.get() != this)
            throw StateError("the channel belongs to another conversation");
        if (m_members.size() >= kMaxMembers) throw StateError("the conversation is full");
        m_members.push_back(member);
    }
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
    return rate > 0 ? std::min(rate, kMaxMixRate) : kMixRate;
}

void ConversationCore::Mix(int rate) {
    const size_t samples = static_cast<size_t>(rate / 50);
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& member : m_members) m_snapshot[count++] = member;
    }
    std::fill(m_sum.begin(), m_sum.begin() + static_cast<long>(samples), 0);
    for (size_t i = 0; i < count; ++i) {
        m_spoke[i] = m_snapshot[i]->Produce(m_frames[i].data(), rate);
        if (!m_spoke[i]) continue;
        for (size_t s = 0; s < samples; ++s) m_sum[s] += m_frames[i][s];
    }
    for (size_t i = 0; i < count; ++i) {
        for (size_t s = 0; s < samples; ++s) {
            int32_t value = m_sum[s] - (m_spoke[i] ? m_frames[i][s] : 0);
            m_out[s] = static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
        }
        m_snapshot[i]->Consume(m_out.data(), rate);
    }
    // A member removed meanwhile is released here, after the mix that used it.
    for (size_t i = 0; i < count; ++i) m_snapshot[i].reset();
}

}  // namespace voicekit::detail
