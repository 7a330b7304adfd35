#include "messaging/msg_assembler.h"

#include <algorithm>

#include "core/utilities.h"

CMsgAssembler::CMsgAssembler() : CMsgAssembler(Limits()) {}

CMsgAssembler::CMsgAssembler(Limits limits, Clock clock)
    : m_limits(limits), m_pfnClock(clock ? clock : &CUtilities::GetMonotonicMs) {
    if (m_limits.m_nMaxPackets == 0) m_limits.m_nMaxPackets = 1;
}

// Appends a new receiving packet; at the limit the oldest packet goes. Returns the position from
// which the walk goes on (`current`, or what followed it when `current` itself was dropped).
CMsgAssembler::Iterator CMsgAssembler::AddPacket(Iterator current, int64_t now) {
    bool droppedCurrent = false;
    if (m_listPackets.size() >= m_limits.m_nMaxPackets) {
        droppedCurrent = current == m_listPackets.begin();
        if (droppedCurrent) {
            current = m_listPackets.erase(current);
        } else {
            m_listPackets.pop_front();
        }
    }
    m_listPackets.push_back(Entry{std::make_unique<CMsgPacket>(false), now});
    if (droppedCurrent && current == m_listPackets.end()) current = std::prev(current);
    return droppedCurrent ? current : std::next(current);
}

void CMsgAssembler::DropExpired(int64_t now) {
    m_listPackets.remove_if(
        [&](const Entry& entry) { return now - entry.m_nStartMs > m_limits.m_nMaxAgeMs; });
}

void CMsgAssembler::DropIdle() {
    m_listPackets.remove_if([](const Entry& entry) { return !entry.m_pPacket->InAssembly(); });
}

CMsgAssembler::Outcome CMsgAssembler::Feed(const uint8_t* body, int length,
                                           std::vector<std::unique_ptr<CMsgPacket>>& complete) {
    Outcome outcome;
    if (body == nullptr || length <= 0) return outcome;
    const int64_t now = m_pfnClock();
    DropExpired(now);

    const uint8_t* pos = body;
    int left = length;
    // Each pass offers the bytes to every packet in turn; a pass that took a fragment is followed
    // by another while bytes remain, so fragments of several messages may share one body.
    for (bool progress = true; progress && left > 0;) {
        progress = false;
        if (m_listPackets.empty()) {
            m_listPackets.push_back(Entry{std::make_unique<CMsgPacket>(false), now});
        }
        for (auto it = m_listPackets.begin(); it != m_listPackets.end() && left > 0;) {
            int rest = left;
            int result = it->m_pPacket->ParseRcvBuf(pos, left, &rest);
            if (result == MSG_PARSE_SHORT) {
                outcome.m_bShortTail = true;
                outcome.m_nUnread = left;
                DropIdle();
                return outcome;
            }
            if (result == MSG_PARSE_NEW_MESSAGE) {
                // One fresh packet per new message: the walk reaches it after the busy ones.
                bool freshWaiting =
                    std::any_of(m_listPackets.begin(), m_listPackets.end(),
                                [](const Entry& e) { return !e.m_pPacket->InAssembly(); });
                it = freshWaiting ? std::next(it) : AddPacket(it, now);
                continue;
            }
            if (result == MSG_PARSE_ACCEPTED || result == MSG_PARSE_OUT_OF_ORDER) {
                pos += left - rest;
                left = rest;
                outcome.m_bConsumed = progress = true;
                if (it->m_pPacket->m_bComplete) {
                    complete.push_back(std::move(it->m_pPacket));
                    it = m_listPackets.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    outcome.m_nUnread = left;
    DropIdle();
    return outcome;
}
