/*
 * Detects repeated reliable packets by remembering only the SeqNo and checksum of the latest
 * packet from each sender address and port. ptPktDupFilter checks each packet and then records it.
 * Entries older than IPKTS_DUP_KEEP_MS stop counting and are purged lazily, and ptPktDupReset
 * empties both buckets.
 */
#include <algorithm>
#include <vector>

#include "core/wire_constants.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_timer.h"

namespace {

constexpr int kBuckets = 2;
constexpr size_t kBucketReserve = 20;  // entries kept without allocating
constexpr int kSweepEvery = 23;

struct PtDupEntry {
    uint32_t srcIp;
    uint16_t srcPort;
    uint16_t seqNo;
    uint16_t checksum;
    uint64_t seenUs;
};

// The last reliable packet of each sender, in two buckets by the sum of its address bytes.
struct PtDupFilter {
    std::vector<PtDupEntry> buckets[kBuckets];
    int calls = 0;
    int nextSweep = 0;
};

PtDupFilter& ptDup() {
    return ptProcessWide<PtDupFilter>();
}

int ptBucketOf(uint32_t ip) {
    return static_cast<int>(((ip >> 24) + ((ip >> 16) & 0xFF) + ((ip >> 8) & 0xFF) + (ip & 0xFF)) %
                            kBuckets);
}

bool ptExpired(const PtDupEntry& e, uint64_t now) {
    // An entry counts for IPKTS_DUP_KEEP_MS milliseconds after it was seen and expires once that
    // is exceeded.
    return now - e.seenUs > uint64_t{IPKTS_DUP_KEEP_MS} * 1000u;
}

}  // namespace

bool ptPktDupSeen(uint32_t srcIp, uint16_t srcPort, uint16_t seqNo, uint16_t checksum) {
    const PtDupFilter& f = ptDup();
    const uint64_t now = ptNowUs();
    for (const PtDupEntry& e : f.buckets[ptBucketOf(srcIp)]) {
        // Each sender has at most one entry, so the first live match decides. It is a duplicate
        // only if both the SeqNo and the checksum equal the last packet's; an older packet resent
        // after a newer one is not caught.
        if (e.srcIp == srcIp && e.srcPort == srcPort && !ptExpired(e, now))
            return e.seqNo == seqNo && e.checksum == checksum;
    }
    return false;
}

void ptPktDupRemember(uint32_t srcIp, uint16_t srcPort, uint16_t seqNo, uint16_t checksum) {
    PtDupFilter& f = ptDup();
    const uint64_t now = ptNowUs();
    const int bucket = ptBucketOf(srcIp);
    // Every 23rd call purges expired entries from one bucket in turn. The current bucket is
    // skipped, since it is purged below anyway.
    if (++f.calls % kSweepEvery == 0) {
        const int sweep = f.nextSweep;
        f.nextSweep = (f.nextSweep + 1) % kBuckets;
        if (sweep != bucket) {
            auto& other = f.buckets[sweep];
            other.erase(std::remove_if(other.begin(), other.end(),
                                       [now](const PtDupEntry& e) { return ptExpired(e, now); }),
                        other.end());
        }
    }
    auto& entries = f.buckets[bucket];
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const PtDupEntry& e) {
                                     return (e.srcIp == srcIp && e.srcPort == srcPort) ||
                                            ptExpired(e, now);
                                 }),
                  entries.end());
    // Duplicates are recorded too, which renews their time.
    entries.push_back({srcIp, srcPort, seqNo, checksum, now});
}

int ptPktDupFilter(uint32_t srcIp, uint16_t srcPort, uint16_t seqNo, uint16_t checksum) {
    const bool duplicate = ptPktDupSeen(srcIp, srcPort, seqNo, checksum);
    ptPktDupRemember(srcIp, srcPort, seqNo, checksum);
    return duplicate ? 1 : 0;
}

void ptPktDupReset() {
    PtDupFilter& f = ptDup();
    for (auto& bucket : f.buckets) {
        bucket.clear();
        bucket.reserve(kBucketReserve);
    }
    f.calls = 0;
    f.nextSweep = 0;
}
