#pragma once
// Adaptive jitter buffer of one received RTP stream. Packets are kept by timestamp, so reordered
// packets play in order and packets that arrive after their play-out time are dropped. The play-out
// delay follows the measured inter-arrival jitter (RFC 3550) within the configured bounds: it
// starts a talk-spurt when the oldest packet has waited the target delay, to the sample (its first
// frame begins with silence up to that moment), drops audio when the
// buffer stays well above the target or, by the excess, when every packet of the last second waited
// longer than the target (a late first packet would otherwise delay the whole talk-spurt), and
// re-buffers after a silence longer than the maximum or when packets keep coming too late to play.
//
// Put runs on the receive thread, Get on the mixing thread; a mutex guards the packets. Times are
// milliseconds of the channel's media clock. Allocates only when constructed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace voicekit::detail {

class Decoder;

struct JitterStats {
    uint64_t packets = 0;    // accepted into the buffer
    uint64_t late = 0;       // arrived after their play-out time
    uint64_t duplicates = 0;
    uint64_t discarded = 0;  // dropped to keep the delay down, or for lack of room
    uint64_t concealedSamples = 0;
    double jitterMs = 0;
    int targetMs = 0;
};

class JitterBuffer {
public:
    static constexpr size_t kSlots = 64;
    static constexpr size_t kMaxPayload = 1280;
    static constexpr size_t kMaxPacketSamples = 2048;

    explicit JitterBuffer(int clockRate = 8000);

    void SetBounds(int minMs, int maxMs);
    void SetClockRate(int clockRate);
    void Reset();

    // samples: how much audio the payload carries (from the codec).
    void Put(uint32_t timestamp, const uint8_t* payload, size_t length, size_t samples, int64_t arrivalMs);
    // Writes `samples` samples; false (and silence) while no talk-spurt is playing.
    bool Get(Decoder& decoder, int16_t* out, size_t samples, int64_t nowMs);

    JitterStats Stats() const;

private:
    // What is looked up at every frame stays together in a few cache lines; the payloads, read
    // once each, lie apart (slot i's payload is m_payloads[i]).
    struct Slot {
        bool used = false;
        uint32_t timestamp = 0;
        uint32_t samples = 0;
        uint32_t length = 0;
        int64_t arrivalMs = 0;
    };

    void ResetLocked();
    // Waits for the target again before playing what is kept.
    void RestartLocked();
    int TargetMsLocked() const;
    Slot* Oldest();
    Slot* At(uint32_t timestamp);
    uint8_t* PayloadOf(const Slot& slot) { return m_payloads[static_cast<size_t>(&slot - m_slots.data())].data(); }
    void DropBehindLocked();
    int LevelMsLocked() const;
    void StageLocked(Decoder& decoder, Slot& slot);
    void SkipLocked(Decoder& decoder, size_t samples);

    mutable std::mutex m_mutex;
    int m_clockRate;
    int m_minMs = 80;
    int m_maxMs = 150;
    std::array<Slot, kSlots> m_slots;
    std::array<std::array<uint8_t, kMaxPayload>, kSlots> m_payloads;

    bool m_started = false;
    uint32_t m_playTs = 0;
    std::array<int16_t, kMaxPacketSamples> m_staging{};
    size_t m_stagingLength = 0;
    size_t m_stagingPos = 0;
    int m_emptyMs = 0;
    int m_overTicks = 0;
    int m_lateInRow = 0;
    size_t m_lastPacketSamples = 160;

    // The shortest wait from arrival to play-out among the packets played lately.
    int64_t m_windowMinWaitMs = 0;
    int m_windowPackets = 0;

    bool m_haveTransit = false;
    int64_t m_lastTransit = 0;
    double m_jitter = 0;  // timestamp units
    JitterStats m_stats;
};

}  // namespace voicekit::detail
