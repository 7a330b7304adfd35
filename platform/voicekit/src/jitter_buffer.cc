#include "platform/voicekit/src/jitter_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/voicekit/src/codecs.h"

namespace voicekit::detail {

namespace {

// Wrap-aware timestamp difference a - b.
int32_t TsDiff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

// A packet this far ahead of play-out means the sender jumped: start over.
constexpr int kResyncMs = 2000;
// This many packets in a row too late for play-out: play-out waits for the target again.
constexpr int kLateToRebuffer = 3;
// Above target by this much for this many frames: drop a frame of audio.
constexpr int kOverMarginMs = 40;
constexpr int kOverTicks = 10;
// Packets over which the shortest wait is taken; when even that one waited this much longer than
// the target, the excess is dropped, to the sample.
constexpr int kShrinkWindowPackets = 50;
constexpr int kShrinkMarginMs = 5;

}  // namespace

JitterBuffer::JitterBuffer(int clockRate) : m_clockRate(clockRate) {}

void JitterBuffer::SetBounds(int minMs, int maxMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_minMs = std::max(0, minMs);
    m_maxMs = std::max(m_minMs, maxMs);
}

void JitterBuffer::SetClockRate(int clockRate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (clockRate == m_clockRate) return;
    m_clockRate = clockRate;
    ResetLocked();
    m_haveTransit = false;
    m_jitter = 0;
}

void JitterBuffer::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetLocked();
    m_haveTransit = false;
}

void JitterBuffer::ResetLocked() {
    for (auto& slot : m_slots) slot.used = false;
    RestartLocked();
}

void JitterBuffer::RestartLocked() {
    m_started = false;
    m_lateInRow = 0;
    m_stagingLength = m_stagingPos = 0;
    m_emptyMs = 0;
    m_overTicks = 0;
    m_windowPackets = 0;
}

int JitterBuffer::TargetMsLocked() const {
    double jitterMs = m_jitter * 1000.0 / m_clockRate;
    double packetMs = static_cast<double>(m_lastPacketSamples) * 1000.0 / m_clockRate;
    int target = static_cast<int>(std::lround(packetMs + 3 * jitterMs));
    return std::clamp(target, m_minMs, m_maxMs);
}

JitterBuffer::Slot* JitterBuffer::Oldest() {
    Slot* oldest = nullptr;
    for (auto& slot : m_slots)
        if (slot.used && (!oldest || TsDiff(slot.timestamp, oldest->timestamp) < 0)) oldest = &slot;
    return oldest;
}

JitterBuffer::Slot* JitterBuffer::At(uint32_t timestamp) {
    for (auto& slot : m_slots)
        if (slot.used && slot.timestamp == timestamp) return &slot;
    return nullptr;
}

void JitterBuffer::Put(uint32_t timestamp, const uint8_t* payload, size_t length, size_t samples,
                       int64_t arrivalMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (length == 0 || length > kMaxPayload || samples == 0 || samples > kMaxPacketSamples) return;

    int64_t arrivalTs = arrivalMs * m_clockRate / 1000;
    int64_t transit = arrivalTs - static_cast<int64_t>(timestamp);
    if (m_haveTransit) {
        // Wrap-aware difference of transits, as RFC 3550 A.8 computes it.
        int64_t d = static_cast<int32_t>(static_cast<uint32_t>(transit - m_lastTransit));
        m_jitter += (std::fabs(static_cast<double>(d)) - m_jitter) / 16.0;
    }
    m_haveTransit = true;
    m_lastTransit = transit;
    m_lastPacketSamples = samples;

    if (m_started) {
        int32_t ahead = TsDiff(timestamp, m_playTs);
        if (ahead < 0) {
            ++m_stats.late;
            // Play-out has run ahead of the sender (the mixing clock came in a burst): rather than
            // conceal and drop every packet from now on, the talk-spurt starts again from this one.
            if (++m_lateInRow < kLateToRebuffer) return;
            RestartLocked();
        } else {
            m_lateInRow = 0;
            if (ahead > kResyncMs * m_clockRate / 1000) ResetLocked();
        }
    }
    if (At(timestamp)) {
        ++m_stats.duplicates;
        return;
    }
    Slot* free = nullptr;
    for (auto& slot : m_slots)
        if (!slot.used) free = &slot;
    if (!free) {
        free = Oldest();
        ++m_stats.discarded;
    }
    free->used = true;
    free->timestamp = timestamp;
    free->samples = static_cast<uint32_t>(samples);
    free->length = static_cast<uint32_t>(length);
    free->arrivalMs = arrivalMs;
    std::memcpy(PayloadOf(*free), payload, length);
    ++m_stats.packets;
}

void JitterBuffer::DropBehindLocked() {
    for (auto& slot : m_slots) {
        if (slot.used && TsDiff(slot.timestamp, m_playTs) < 0) {
            slot.used = false;
            ++m_stats.late;
        }
    }
}

int JitterBuffer::LevelMsLocked() const {
    int64_t level = static_cast<int64_t>(m_stagingLength - m_stagingPos);
    for (const auto& slot : m_slots) {
        if (!slot.used) continue;
        int64_t end = TsDiff(slot.timestamp, m_playTs) + static_cast<int64_t>(slot.samples) +
                      static_cast<int64_t>(m_stagingLength - m_stagingPos);
        level = std::max(level, end);
    }
    return static_cast<int>(level * 1000 / m_clockRate);
}

void JitterBuffer::StageLocked(Decoder& decoder, Slot& slot) {
    m_stagingLength = std::min<size_t>(decoder.Decode(PayloadOf(slot), slot.length, m_staging.data()), slot.samples);
    m_stagingPos = 0;
    m_playTs += slot.samples;
    slot.used = false;
}

// Drops the next `samples` of play-out; a packet it ends inside is decoded and its rest kept.
void JitterBuffer::SkipLocked(Decoder& decoder, size_t samples) {
    while (samples > 0) {
        if (m_stagingPos < m_stagingLength) {
            size_t n = std::min(samples, m_stagingLength - m_stagingPos);
            m_stagingPos += n;
            samples -= n;
            continue;
        }
        DropBehindLocked();
        Slot* slot = At(m_playTs);
        if (!slot) {
            m_playTs += static_cast<uint32_t>(samples);
            break;
        }
        StageLocked(decoder, *slot);
    }
    DropBehindLocked();
    ++m_stats.discarded;
}

bool JitterBuffer::Get(Decoder& decoder, int16_t* out, size_t samples, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t filled = 0;
    if (!m_started) {
        // A talk-spurt starts inside the frame where its first packet has waited the target, after
        // as much silence as puts that moment in place, rather than at the next whole frame: the
        // frame clock's phase to the sender's would otherwise add up to a frame of delay.
        Slot* oldest = Oldest();
        const int64_t frameMs = static_cast<int64_t>(samples) * 1000 / m_clockRate;
        const int targetMs = TargetMsLocked();
        const int64_t lateMs = oldest ? nowMs - oldest->arrivalMs - targetMs : 0;
        if (lateMs > frameMs) {
            // Play-out began late (the mixer started after the packets came): what a start on time
            // would have played by now is dropped rather than added to the whole talk-spurt's delay.
            const uint32_t from = oldest->timestamp + static_cast<uint32_t>(lateMs * m_clockRate / 1000);
            for (auto& slot : m_slots) {
                if (slot.used && TsDiff(slot.timestamp + slot.samples, from) <= 0) {
                    slot.used = false;
                    ++m_stats.discarded;
                }
            }
            oldest = Oldest();
        }
        const int64_t dueInMs = oldest ? oldest->arrivalMs + targetMs - nowMs : frameMs;
        if (dueInMs >= frameMs) {
            std::memset(out, 0, samples * sizeof(int16_t));
            return false;
        }
        filled = dueInMs > 0 ? std::min(samples, static_cast<size_t>(dueInMs * m_clockRate / 1000)) : 0;
        std::memset(out, 0, filled * sizeof(int16_t));
        m_started = true;
        m_playTs = oldest->timestamp;
        m_stagingLength = m_stagingPos = 0;
        m_emptyMs = 0;
        m_overTicks = 0;
    }

    bool heard = false;
    while (filled < samples) {
        if (m_stagingPos < m_stagingLength) {
            size_t n = std::min(samples - filled, m_stagingLength - m_stagingPos);
            std::memcpy(out + filled, m_staging.data() + m_stagingPos, n * sizeof(int16_t));
            m_stagingPos += n;
            filled += n;
            heard = true;
            continue;
        }
        DropBehindLocked();
        if (Slot* slot = At(m_playTs)) {
            int64_t waited = nowMs + static_cast<int64_t>(filled) * 1000 / m_clockRate - slot->arrivalMs;
            m_windowMinWaitMs = m_windowPackets++ == 0 ? waited : std::min(m_windowMinWaitMs, waited);
            StageLocked(decoder, *slot);
            continue;
        }
        // A gap: conceal up to the next packet, or the rest of the frame when none waits.
        size_t n = samples - filled;
        if (Slot* next = Oldest()) n = std::min(n, static_cast<size_t>(TsDiff(next->timestamp, m_playTs)));
        decoder.Conceal(out + filled, n);
        m_playTs += static_cast<uint32_t>(n);
        m_stats.concealedSamples += n;
        filled += n;
    }

    const int frameMs = static_cast<int>(samples * 1000 / static_cast<size_t>(m_clockRate));
    if (heard || Oldest()) {
        m_emptyMs = 0;
    } else if ((m_emptyMs += frameMs) >= m_maxMs) {
        // The sender went quiet: wait for the next talk-spurt to build up again.
        ResetLocked();
        return true;
    }
    int level = LevelMsLocked();
    int target = TargetMsLocked();
    bool waitedLong = m_windowPackets >= kShrinkWindowPackets && m_windowMinWaitMs >= target + kShrinkMarginMs;
    if (m_windowPackets >= kShrinkWindowPackets) m_windowPackets = 0;
    if (level > m_maxMs + kOverMarginMs || (level > target + kOverMarginMs && ++m_overTicks >= kOverTicks)) {
        SkipLocked(decoder, samples);
        m_overTicks = 0;
        m_windowPackets = 0;
    } else if (waitedLong) {
        int64_t excessMs = std::min<int64_t>(m_windowMinWaitMs - target, frameMs);
        SkipLocked(decoder, static_cast<size_t>(excessMs * m_clockRate / 1000));
        m_overTicks = 0;
        m_windowPackets = 0;
    } else if (level <= target + kOverMarginMs) {
        m_overTicks = 0;
    }
    return true;
}

JitterStats JitterBuffer::Stats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    JitterStats stats = m_stats;
    stats.jitterMs = m_jitter * 1000.0 / m_clockRate;
    stats.targetMs = TargetMsLocked();
    return stats;
}

}  // namespace voicekit::detail
