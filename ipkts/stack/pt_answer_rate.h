#pragma once
// The cap on the stack's answers to other parties' requests (discovery, the NAT-test responder):
// so many per source and second, and so many in all, so that a flood of requests from however
// many sources can neither make the client an amplifier nor fill its send windows. Not
// thread-safe: its owner guards it.
#include <cstdint>

class PtAnswerRate {
public:
    // Whether `ip` (host order) may have one more answer at `nowUs` (monotonic); counts it when so.
    bool Allows(uint32_t ip, uint64_t nowUs);
    // Forgets every source (at each start of the stack).
    void Reset();

    static constexpr int kSources = 16;
    static constexpr int kPerSecond = 5;
    static constexpr int kAllPerSecond = 20;

private:
    struct Entry {
        uint32_t ip = 0;
        uint64_t windowUs = 0;
        int count = 0;
    };
    Entry m_sources[kSources];
    Entry m_all;  // every source together
};
