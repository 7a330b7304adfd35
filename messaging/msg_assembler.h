#pragma once
// CMsgAssembler: the packets in assembly on the SIP receive path. Each received MESSAGE body (one
// or more SIP-framing fragments back to back) is offered to the packets in assembly in order; a
// first fragment of a new message starts a new packet, and whole messages are handed out.
// A packet still incomplete after the time limit is dropped, and at most a fixed number are kept
// (the oldest goes first), so a peer cannot make memory grow without limit.
// Used by one thread at a time (the thread that receives the bodies).
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "messaging/msg_packet.h"

class CMsgAssembler {
public:
    struct Limits {
        size_t m_nMaxPackets = 16;    // packets in assembly at the same time
        int64_t m_nMaxAgeMs = 30000;  // from the packet's first fragment
    };
    using Clock = int64_t (*)();  // milliseconds of a clock that never jumps

    struct Outcome {
        bool m_bConsumed = false;   // at least one fragment was taken (or dropped as out of order)
        bool m_bShortTail = false;  // the walk stopped at bytes too short for a fragment
        int m_nUnread = 0;          // bytes that no packet took
    };

    CMsgAssembler();
    explicit CMsgAssembler(Limits limits, Clock clock = nullptr);

    // Offers one body; whole messages are appended to `complete`, in the order they completed.
    Outcome Feed(const uint8_t* body, int length,
                 std::vector<std::unique_ptr<CMsgPacket>>& complete);
    // Drops every packet in assembly.
    void Clear() { m_listPackets.clear(); }
    size_t InAssembly() const { return m_listPackets.size(); }

private:
    struct Entry {
        std::unique_ptr<CMsgPacket> m_pPacket;
        int64_t m_nStartMs;
    };
    using Iterator = std::list<Entry>::iterator;

    Iterator AddPacket(Iterator current, int64_t now);
    void DropExpired(int64_t now);
    void DropIdle();

    Limits m_limits;
    Clock m_pfnClock;
    std::list<Entry> m_listPackets;
};
