#pragma once
// The stack's timer service: one list of timers sorted by expiry on the monotonic clock, polled
// by the receive thread. An expired timer posts a short task message to its queue and/or calls
// its callback; callbacks run on the receive thread without the timer lock, so they may arm and
// kill timers. Retransmission timers (keys 0xCAFE0000 | SeqNo) also keep the send window of one
// packet per destination: a packet that must wait sits in its destination's first-in first-out
// line, off the list, until the one in flight is acknowledged or given up. Every acknowledgement
// and every timer step therefore costs the same however many packets wait. The stack's answers to
// other parties' requests have windows and lines of their own, so that they never hold back the
// application's packets to the same address; how many of them are kept is bounded.
#include <cstdint>

using PtTimerCallback = void (*)(int32_t id, uint32_t key, void* userData);

inline constexpr int32_t PT_TIMER_NONE = -256;
inline constexpr uint32_t PT_RETX_KEY = 0xCAFE0000;
inline constexpr bool ptIsRetxKey(uint32_t key) { return (key & 0xFFFF0000) == PT_RETX_KEY; }

enum PtTimerKind : int {
    PT_TIMER_PLAIN = 0,      // insert by expiry
    PT_TIMER_RETX_NEW = 1,   // a new reliable packet: waits behind one in flight to its destination
    PT_TIMER_RETX_AGAIN = 2, // a re-armed retransmission: the waiting packets stay behind it
    PT_TIMER_RETX_ANSWER = 3, // a new answer: waits only behind answers to its destination
};

// Starts and stops the service (stop drops every timer without running it).
void ptTimerStart();
void ptTimerStop();

// Arms a timer of `ms` milliseconds from `fromUs` (monotonic microseconds; 0 = now). queueIndex
// names a queue for the expiry message (-1 none). For the retransmission kinds, destIp is the
// packet's destination (host order) and *waits tells whether the packet must wait behind an
// unacknowledged one. Returns the timer id or -256.
int32_t ptTimerSet(uint32_t ms, uint32_t key, void* userData, int queueIndex,
                   PtTimerCallback callback, int kind, uint32_t destIp = 0, bool* waits = nullptr,
                   uint64_t fromUs = 0);
int ptTimerKill(int32_t id);

// Runs every expired timer, earliest first.
void ptTimerPoll();
// Inside a callback run by ptTimerPoll: when its timer was due (0 outside a callback). A
// re-armed retransmission counts from there, so late polls do not add up.
uint64_t ptTimerFiringDueUs();

// The polling thread sleeps until the next timer is due: ptTimerSleepMs gives the poll timeout
// (-1 none) and from then on a timer armed earlier by another thread makes ptTimerWakeFd
// readable; ptTimerAwake tells that the thread runs again (and clears the descriptor when it was
// `woken` by it). ptTimerWake wakes it regardless.
int ptTimerSleepMs();
void ptTimerAwake(bool woken = true);
int ptTimerWakeFd();
void ptTimerWake();

// Retransmission end by acknowledgement: removes the timer of that SeqNo when its destination is
// `fromIp` (or `altIp` when not 0) and returns its user data (null when none); the next packet
// waiting for the same destination becomes due now.
void* ptTimerAck(uint16_t seqNo, uint32_t fromIp, uint32_t altIp);
// Negative acknowledgement: the packet's timer becomes due now. False when not found.
bool ptTimerNak(uint16_t seqNo, uint32_t fromIp, uint32_t altIp);

// While more than `keep` answers are armed or waiting, takes the oldest out (never one whose
// callback runs now) and returns its user data; null once no more than `keep` are left.
void* ptTimerDropOldestAnswer(int keep);

// Counts for tests and diagnostics: active timers (waiting packets included), and how many of
// them came from the heap.
int ptTimerActiveCount(int* fromHeap = nullptr);
// Expiry of the earliest timer (0 when none).
uint64_t ptTimerNextDueUs();

// Monotonic clock in microseconds.
uint64_t ptNowUs();
