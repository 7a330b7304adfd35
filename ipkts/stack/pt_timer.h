#pragma once
// The stack's timer service: one list of timers sorted by expiry on the monotonic clock, polled
// by the receive thread. An expired timer posts a short task message to its queue and/or calls
// its callback; callbacks run on the receive thread without the timer lock, so they may arm and
// kill timers. Retransmission timers (keys 0xCAFE0000 | SeqNo) also keep the send window of one
// packet per destination (insertion kinds 1 and 2, acknowledgement and negative acknowledgement).
#include <cstdint>

using PtTimerCallback = void (*)(int32_t id, uint32_t key, void* userData);

inline constexpr int32_t PT_TIMER_NONE = -256;
inline constexpr uint32_t PT_RETX_KEY = 0xCAFE0000;
inline constexpr bool ptIsRetxKey(uint32_t key) { return (key & 0xFFFF0000) == PT_RETX_KEY; }

enum PtTimerKind : int {
    PT_TIMER_PLAIN = 0,      // insert by expiry
    PT_TIMER_RETX_NEW = 1,   // a new reliable packet: waits behind one in flight to its destination
    PT_TIMER_RETX_AGAIN = 2, // a re-armed retransmission: the waiting packets move behind it
};

// Starts and stops the service (stop drops every timer without running it).
void ptTimerStart();
void ptTimerStop();

// Arms a timer of `ms` milliseconds. queueIndex names a queue for the expiry message (-1 none).
// For the retransmission kinds, destIp is the packet's destination (host order) and *waits tells
// whether the packet must wait behind an unacknowledged one. Returns the timer id or -256.
int32_t ptTimerSet(uint32_t ms, uint32_t key, void* userData, int queueIndex,
                   PtTimerCallback callback, int kind, uint32_t destIp = 0, bool* waits = nullptr);
int ptTimerKill(int32_t id);

// Runs every expired timer, earliest first.
void ptTimerPoll();

// Retransmission end by acknowledgement: removes the timer of that SeqNo when its destination is
// `fromIp` (or `altIp` when not 0) and returns its user data (null when none); the waiting packets
// of the same destination become due now.
void* ptTimerAck(uint16_t seqNo, uint32_t fromIp, uint32_t altIp);
// Negative acknowledgement: the packet's timer becomes due now. False when not found.
bool ptTimerNak(uint16_t seqNo, uint32_t fromIp, uint32_t altIp);

// Counts for tests and diagnostics: active timers, and how many of them came from the heap.
int ptTimerActiveCount(int* fromHeap = nullptr);

// Monotonic clock in microseconds.
uint64_t ptNowUs();
