// The timer service with the send window of retransmission timers, the packet-buffer ring and
// the duplicate filter.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_arena.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_timer.h"
#include "tests/ipkts_stack/stack_test_util.h"

using namespace ipkts_test;

namespace {

std::vector<uint32_t> g_fired;  // keys of fired timers, in order (the test thread polls)

void Record(int32_t, uint32_t key, void*) { g_fired.push_back(key); }

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        g_fired.clear();
        ptQueueSetBaseDir(m_dir.path());
        ASSERT_TRUE(ptQueueMakeFolder());
        ptTimerStart();
    }
    void TearDown() override {
        ptTimerStop();
        ptQueueCloseAll();
        ptQueueSetBaseDir("");
    }
    // Polls until `count` timers have fired (or a generous limit passes).
    void PollUntil(size_t count) {
        zor_test::WaitFor([&] {
            ptTimerPoll();
            return g_fired.size() >= count;
        });
    }
    int32_t Retx(uint16_t seq, uint32_t dest, int kind, bool* waits = nullptr, uint32_t ms = 300) {
        return ptTimerSet(ms, PT_RETX_KEY | seq, nullptr, -1, Record, kind, dest, waits);
    }

    zor_test::TempDir m_dir;
};

TEST_F(Timers, RunInExpiryOrderWithTiesInArmingOrder) {
    for (auto [ms, key] : {std::pair{30u, 4u}, {10u, 2u}, {20u, 3u}, {10u, 22u}, {0u, 1u}})
        EXPECT_NE(ptTimerSet(ms, key, nullptr, -1, Record, PT_TIMER_PLAIN), PT_TIMER_NONE);
    PollUntil(5);
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{1, 2, 22, 3, 4}));
    EXPECT_EQ(ptTimerActiveCount(), 0);
}

TEST_F(Timers, PoolOfTwentyThenHeap) {
    for (uint32_t k = 0; k < 25; ++k) ptTimerSet(0, k, nullptr, -1, Record, PT_TIMER_PLAIN);
    int fromHeap = 0;
    EXPECT_EQ(ptTimerActiveCount(&fromHeap), 25);
    EXPECT_EQ(fromHeap, 5);
    PollUntil(25);
    EXPECT_EQ(ptTimerActiveCount(&fromHeap), 0);
    EXPECT_EQ(fromHeap, 0);
}

TEST_F(Timers, KillAndRefusals) {
    const int32_t id = ptTimerSet(1000, 9, nullptr, -1, Record, PT_TIMER_PLAIN);
    EXPECT_EQ(ptTimerKill(id), 0);
    EXPECT_EQ(ptTimerKill(id), -1);
    EXPECT_EQ(ptTimerSet(0, 9, nullptr, -1, nullptr, PT_TIMER_PLAIN), PT_TIMER_NONE);  // no target
    ptTimerStop();
    EXPECT_EQ(ptTimerSet(0, 9, nullptr, -1, Record, PT_TIMER_PLAIN), PT_TIMER_NONE);  // not running
}

TEST_F(Timers, ExpiryIsPostedToItsQueue) {
    const int r = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
    int marker = 0;
    const int32_t id = ptTimerSet(0, 0x77, &marker, PT_QUEUE_APPMAIN, nullptr, PT_TIMER_PLAIN);
    ASSERT_NE(id, PT_TIMER_NONE);
    uint8_t buf[PT_TASK_MSG_MAX];
    int n = -1;
    zor_test::WaitFor([&] {
        ptTimerPoll();
        return (n = ptKTSProtReceive(r, buf, sizeof buf)) > 0;
    });
    ASSERT_EQ(n, 20);
    uint32_t first = 0, second = 0;
    uint64_t third = 0;
    ASSERT_EQ(ptKTSProtGetTimerInfo(buf, &first, &second, &third), 0);
    EXPECT_EQ(buf[0], PT_SRC_TIMER);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(static_cast<int32_t>(first), id);
    EXPECT_EQ(second, 0x77u);
    EXPECT_EQ(third, reinterpret_cast<uintptr_t>(&marker));
}

TEST_F(Timers, OnePacketInFlightPerDestination) {
    const uint32_t a = HostIp("10.0.0.1"), b = HostIp("10.0.0.2");
    bool waits = true;
    Retx(1, a, PT_TIMER_RETX_NEW, &waits);
    EXPECT_FALSE(waits);
    Retx(2, a, PT_TIMER_RETX_NEW, &waits);
    EXPECT_TRUE(waits);  // behind packet 1
    Retx(3, a, PT_TIMER_RETX_NEW, &waits);
    EXPECT_TRUE(waits);
    Retx(4, b, PT_TIMER_RETX_NEW, &waits);
    EXPECT_FALSE(waits);  // another destination

    // Only the named destination may acknowledge; then the waiting ones are due at once.
    EXPECT_EQ(ptTimerAck(1, b, 0), nullptr);
    EXPECT_EQ(ptTimerActiveCount(), 4);
    ptTimerAck(1, a, 0);
    EXPECT_EQ(ptTimerActiveCount(), 3);
    ptTimerPoll();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_KEY | 2, PT_RETX_KEY | 3}));
}

TEST_F(Timers, ReArmedPacketKeepsWaitingOnesBehind) {
    const uint32_t a = HostIp("10.0.0.1");
    Retx(1, a, PT_TIMER_RETX_NEW, nullptr, 0);
    bool waits = false;
    Retx(2, a, PT_TIMER_RETX_NEW, &waits, 0);
    ASSERT_TRUE(waits);
    // Packet 1 is re-armed as its retransmission callback would do: packet 2 moves behind it.
    Retx(1, a, PT_TIMER_RETX_AGAIN, nullptr, 60000);
    ptTimerPoll();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_KEY | 1}));  // the old timer of packet 1
    EXPECT_EQ(ptTimerActiveCount(), 2);
}

// An answer to another party's request has a window of its own beside the application's to the
// same address, and keeps it and its age when re-armed; past the bound the oldest answer gives
// way (a window's packet in flight before those behind it), never an application packet.
TEST_F(Timers, AnswersHaveWindowsOfTheirOwnAndTheOldestGivesWay) {
    const uint32_t a = HostIp("10.0.0.1"), b = HostIp("10.0.0.2");
    int tag[6] = {};
    auto arm = [&](uint16_t seq, uint32_t dest, int kind) {
        const uint64_t before = ptNowUs();
        while (ptNowUs() == before) {
        }  // each packet armed at a time of its own
        bool waits = false;
        ptTimerSet(60000, PT_RETX_KEY | seq, &tag[seq], -1, Record, kind, dest, &waits);
        return waits;
    };
    EXPECT_FALSE(arm(1, a, PT_TIMER_RETX_ANSWER));
    EXPECT_TRUE(arm(3, a, PT_TIMER_RETX_ANSWER));
    EXPECT_FALSE(arm(4, b, PT_TIMER_RETX_ANSWER));
    EXPECT_FALSE(arm(1, a, PT_TIMER_RETX_AGAIN));  // re-armed as its retransmission would be
    EXPECT_FALSE(arm(2, a, PT_TIMER_RETX_NEW));    // the application's packet goes at once
    EXPECT_TRUE(arm(5, a, PT_TIMER_RETX_NEW));

    EXPECT_EQ(ptTimerDropOldestAnswer(3), nullptr);  // 1, 3 and 4
    EXPECT_EQ(ptTimerDropOldestAnswer(2), &tag[1]);
    EXPECT_EQ(ptTimerDropOldestAnswer(1), &tag[3]);
    EXPECT_EQ(ptTimerDropOldestAnswer(1), nullptr);
    EXPECT_EQ(ptTimerAck(4, b, 0), &tag[4]);  // acknowledged like any packet
    EXPECT_EQ(ptTimerAck(2, a, 0), &tag[2]);
    ptTimerPoll();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_KEY | 5}));
}

TEST_F(Timers, NegativeAcknowledgementMakesPacketDueNow) {
    const uint32_t a = HostIp("10.0.0.1");
    Retx(1, a, PT_TIMER_RETX_NEW, nullptr, 60000);
    ptTimerSet(30000, 5, nullptr, -1, Record, PT_TIMER_PLAIN);
    EXPECT_FALSE(ptTimerNak(1, HostIp("10.9.9.9"), 0));
    EXPECT_TRUE(ptTimerNak(1, HostIp("10.9.9.9"), a));  // the alternative address counts
    ptTimerPoll();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_KEY | 1}));
}

// Re-arms itself once from its callback, counting from when it was due; a minute later, so that
// even a very late poll cannot find the new one due as well.
uint64_t g_dueSeen = 0;
void ReArm(int32_t, uint32_t key, void*) {
    g_fired.push_back(key);
    g_dueSeen = ptTimerFiringDueUs();
    ptTimerSet(60000, key, nullptr, -1, Record, PT_TIMER_RETX_AGAIN, HostIp("10.0.0.1"), nullptr,
               g_dueSeen);
}

TEST_F(Timers, ReArmCountsFromWhenTheTimerWasDue) {
    ptTimerSet(0, PT_RETX_KEY | 1, nullptr, -1, ReArm, PT_TIMER_RETX_NEW, HostIp("10.0.0.1"));
    const uint64_t due = ptTimerNextDueUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a late poll
    ptTimerPoll();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_dueSeen, due);
    EXPECT_EQ(ptTimerNextDueUs(), due + 60000000);
    EXPECT_EQ(ptTimerFiringDueUs(), 0u);  // outside a callback
}

// The poller sleeps until the first timer; a timer armed earlier by another thread wakes it.
TEST_F(Timers, SleepLastsUntilTheFirstTimerAndEarlierOnesWake) {
    auto woken = [] {
        pollfd pfd{ptTimerWakeFd(), POLLIN, 0};
        return poll(&pfd, 1, 0) == 1;
    };
    EXPECT_EQ(ptTimerSleepMs(), -1);  // nothing armed: no time-out at all
    std::thread([] { ptTimerSet(5000, 1, nullptr, -1, Record, PT_TIMER_PLAIN); }).join();
    EXPECT_TRUE(woken());
    ptTimerAwake();
    EXPECT_FALSE(woken());
    const int ms = ptTimerSleepMs();
    EXPECT_GT(ms, 4000);
    EXPECT_LE(ms, 5000);
    ptTimerSet(9000, 2, nullptr, -1, Record, PT_TIMER_PLAIN);  // later: no reason to wake
    EXPECT_FALSE(woken());
    ptTimerSet(100, 3, nullptr, -1, Record, PT_TIMER_PLAIN);
    EXPECT_TRUE(woken());
    ptTimerAwake();
    ptTimerSet(50, 4, nullptr, -1, Record, PT_TIMER_PLAIN);  // awake: it reads the list itself
    EXPECT_FALSE(woken());
    EXPECT_LE(ptTimerSleepMs(), 50);
}

// Long waiting lines to two destinations: once the packets in flight are acknowledged, each
// packet given up (fired, not re-armed) lets the next of its own destination go at the same
// poll, in the order they were posted.
TEST_F(Timers, LongWaitingLinesKeepTheirOrder) {
    const uint32_t a = HostIp("10.0.0.1"), b = HostIp("10.0.0.2");
    constexpr int kPerDest = 500;
    for (int i = 0; i < kPerDest; ++i) {
        bool waits = false;
        Retx(static_cast<uint16_t>(2 * i + 1), a, PT_TIMER_RETX_NEW, &waits, 60000);
        EXPECT_EQ(waits, i > 0);
        Retx(static_cast<uint16_t>(2 * i + 2), b, PT_TIMER_RETX_NEW, &waits, 60000);
        EXPECT_EQ(waits, i > 0);
    }
    int fromHeap = 0;
    EXPECT_EQ(ptTimerActiveCount(&fromHeap), 2 * kPerDest);
    EXPECT_EQ(fromHeap, 2 * kPerDest - 20);
    ptTimerAck(3, a, 0);  // waiting, never sent: not acknowledged
    ptTimerPoll();
    EXPECT_TRUE(g_fired.empty());

    ptTimerAck(1, a, 0);
    ptTimerAck(2, b, 0);
    ptTimerPoll();
    std::vector<uint32_t> firedA, firedB, expectedA, expectedB;
    for (uint32_t key : g_fired) ((key & 1) ? firedA : firedB).push_back(key);
    for (int i = 1; i < kPerDest; ++i) {
        expectedA.push_back(PT_RETX_KEY | (2 * i + 1));
        expectedB.push_back(PT_RETX_KEY | (2 * i + 2));
    }
    EXPECT_EQ(firedA, expectedA);
    EXPECT_EQ(firedB, expectedB);
    EXPECT_EQ(ptTimerActiveCount(&fromHeap), 0);
    EXPECT_EQ(fromHeap, 0);
}

TEST(PacketArena, RingInAllocationOrderThenHeap) {
    PtArena arena;
    std::vector<PtPktBuf*> bufs;
    // 1000-byte packets take 1048 bytes each: nine fit the 10240-byte ring.
    for (int i = 0; i < 9; ++i) {
        bufs.push_back(arena.Alloc(1000));
        ASSERT_NE(bufs.back(), nullptr);
        EXPECT_FALSE(bufs.back()->onHeap);
        arena.MarkPending(bufs.back(), static_cast<uint16_t>(i));
    }
    PtPktBuf* heap = arena.Alloc(1000);
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(heap->onHeap);
    arena.MarkPending(heap, 99);
    EXPECT_EQ(arena.PendingCount(), 10);

    // A released buffer behind the oldest gives no room until the oldest goes too.
    arena.Release(bufs[1]);
    PtPktBuf* extra = arena.Alloc(1000);
    EXPECT_TRUE(extra->onHeap);
    arena.Release(extra);
    arena.Release(bufs[0]);
    PtPktBuf* wrapped = arena.Alloc(2000);  // does not fit at the end: goes back to the start
    ASSERT_NE(wrapped, nullptr);
    EXPECT_FALSE(wrapped->onHeap);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(wrapped), reinterpret_cast<uint8_t*>(bufs[0]));
    arena.Release(wrapped);

    for (int i = 2; i < 9; ++i) arena.Release(bufs[i]);
    EXPECT_EQ(arena.RingUsed(), 0u);
    EXPECT_EQ(arena.HeapCount(), 1);
    arena.Reset();
    EXPECT_EQ(arena.HeapCount(), 0);
    EXPECT_EQ(arena.PendingCount(), 0);
}

TEST(DuplicateFilter, RemembersTheLastReliablePacketOfEachSender) {
    ptPktDupReset();
    const uint32_t a = HostIp("10.0.0.1"), b = HostIp("10.0.0.2");
    EXPECT_EQ(ptPktDupFilter(a, 5588, 10, 0x1111), 0);
    EXPECT_EQ(ptPktDupFilter(a, 5588, 10, 0x1111), 1);  // repeated
    EXPECT_EQ(ptPktDupFilter(a, 5588, 10, 0x2222), 0);  // same SeqNo, other content
    EXPECT_EQ(ptPktDupFilter(a, 5589, 10, 0x2222), 0);  // other port
    EXPECT_EQ(ptPktDupFilter(b, 5588, 10, 0x2222), 0);  // other sender
    EXPECT_EQ(ptPktDupFilter(a, 5588, 11, 0x3333), 0);
    EXPECT_EQ(ptPktDupFilter(a, 5588, 10, 0x2222), 0);  // only the last one is remembered
    for (int i = 0; i < 50; ++i) ptPktDupFilter(HostIp("10.1.0.0") + i, 1, 1, 1);  // sweeps run
    EXPECT_EQ(ptPktDupFilter(b, 5588, 10, 0x2222), 1);
    ptPktDupReset();
    EXPECT_EQ(ptPktDupFilter(b, 5588, 10, 0x2222), 0);
}

}  // namespace
