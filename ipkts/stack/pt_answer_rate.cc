/*
 * Counts answers in one-second windows, one per tracked source plus one for all sources together,
 * each restarted once a second has passed since it began.
 */
#include "ipkts/stack/pt_answer_rate.h"

namespace {

constexpr uint64_t kWindowUs = 1000000;

}  // namespace

bool PtAnswerRate::Allows(uint32_t ip, uint64_t nowUs) {
    Entry* slot = &m_sources[0];
    for (Entry& e : m_sources) {
        if (e.ip == ip) {
            slot = &e;
            break;
        }
        // When the ip is not found, the slot ends up as the entry with the earliest window start.
        if (e.windowUs < slot->windowUs) slot = &e;  // else the oldest entry is reused
    }
    if (slot->ip != ip || nowUs - slot->windowUs >= kWindowUs) *slot = {ip, nowUs, 0};
    // A refusal for one source does not add to the shared count.
    if (++slot->count > kPerSecond) return false;
    if (nowUs - m_all.windowUs >= kWindowUs) m_all = {0, nowUs, 0};
    return ++m_all.count <= kAllPerSecond;
}

void PtAnswerRate::Reset() {
    for (Entry& e : m_sources) e = {};
    m_all = {};
}
