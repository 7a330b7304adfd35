// CMsgAssembler: walking received bodies through the packets in assembly, with its bounds.
#include <gtest/gtest.h>

#include "messaging/msg_assembler.h"
#include "tests/messaging/msg_test_util.h"

using namespace zor_test;

namespace {

// TestClock reads this value; SetUp resets it to 1000 for every test, and tests advance it by hand
// to age the packets in assembly.
int64_t g_nowMs = 0;
int64_t TestClock() {
    return g_nowMs;
}

// The fragments of a SIP-framed message with one parameter of `valueLength` bytes.
std::vector<Bytes> Message(uint32_t callId, size_t valueLength) {
    // A 1500-byte value becomes two SIP fragments, 2500 bytes becomes three and 10 bytes becomes
    // one; every value byte equals the low byte of callId.
    CMsgPacket packet(true);
    Bytes value(valueLength, static_cast<uint8_t>(callId));
    packet.AddParam(0x0201, static_cast<uint16_t>(valueLength), value.data());
    packet.MakeSendBuf(1, 0, 0, 0x77, 0, callId, 3, 4, 0);
    return Fragments(packet);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class Assembler : public testing::Test {
protected:
    void SetUp() override { g_nowMs = 1000; }

    // Completed packets accumulate in m_complete across every Feed call of a test, in the order
    // they finished.
    CMsgAssembler::Outcome Feed(CMsgAssembler& assembler, const Bytes& body) {
        return assembler.Feed(body.data(), static_cast<int>(body.size()), m_complete);
    }

    std::vector<uint32_t> CompletedCallIds() const {
        std::vector<uint32_t> ids;
        for (const auto& packet : m_complete) ids.push_back(packet->m_dwCallID);
        return ids;
    }

    std::vector<std::unique_ptr<CMsgPacket>> m_complete;
};

}  // namespace

TEST_F(Assembler, FragmentsBackToBackCompleteInOneBody) {
    CMsgAssembler assembler;
    auto a = Message(1, 1500);
    auto outcome = Feed(assembler, Join({a[0], a[1]}));
    EXPECT_TRUE(outcome.m_bConsumed);
    EXPECT_EQ(outcome.m_nUnread, 0);
    EXPECT_EQ(CompletedCallIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(assembler.InAssembly(), 0u);
}

TEST_F(Assembler, InterleavedMessagesCompleteIndependently) {
    CMsgAssembler assembler;
    auto a = Message(1, 1500);
    auto b = Message(2, 2500);
    auto c = Message(3, 10);
    Feed(assembler, a[0]);
    Feed(assembler, b[0]);
    EXPECT_EQ(assembler.InAssembly(), 2u);
    // The first piece continues b and the second completes a, so a is the first packet to finish.
    Feed(assembler, Join({b[1], a[1]}));
    // A whole message, a repeated (out-of-order) fragment and the rest of another share a body.
    auto outcome = Feed(assembler, Join({c[0], b[1], b[2]}));
    EXPECT_TRUE(outcome.m_bConsumed);
    EXPECT_EQ(outcome.m_nUnread, 0);
    EXPECT_EQ(CompletedCallIds(), (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_EQ(assembler.InAssembly(), 0u);
}

TEST_F(Assembler, BytesNoPacketTakesAreReported) {
    CMsgAssembler assembler;
    auto a = Message(1, 1500);
    // No packet in assembly takes a lone continuation, so the whole body is reported unread and it
    // is not counted as a short tail.
    auto outcome = Feed(assembler, a[1]);  // a continuation of no message in assembly
    EXPECT_FALSE(outcome.m_bConsumed);
    EXPECT_FALSE(outcome.m_bShortTail);
    EXPECT_EQ(outcome.m_nUnread, static_cast<int>(a[1].size()));

    auto whole = Message(2, 10);
    // The twelve trailing zero bytes are fewer than a fragment header, so they count as a short
    // tail after the whole message is consumed.
    outcome = Feed(assembler, Join({whole[0], Bytes(12, 0)}));
    EXPECT_TRUE(outcome.m_bConsumed);
    EXPECT_TRUE(outcome.m_bShortTail);
    EXPECT_EQ(outcome.m_nUnread, 12);
    EXPECT_EQ(CompletedCallIds(), std::vector<uint32_t>{2});
    EXPECT_EQ(assembler.InAssembly(), 0u);
}

TEST_F(Assembler, PacketsPastTheTimeLimitAreDropped) {
    // The limits are a count of packets in assembly and an age in milliseconds; with a 30000 ms
    // limit, a packet that is 30001 ms old is dropped.
    CMsgAssembler assembler(CMsgAssembler::Limits{16, 30000}, &TestClock);
    auto a = Message(1, 1500);
    auto b = Message(2, 1500);
    Feed(assembler, a[0]);
    g_nowMs += 20000;
    Feed(assembler, b[0]);
    g_nowMs += 10001;  // a is 30001 ms old, b 10001 ms
    // a was dropped for its age, so its continuation finds no packet; b is still waiting.
    auto outcome = Feed(assembler, a[1]);
    EXPECT_FALSE(outcome.m_bConsumed);
    EXPECT_EQ(assembler.InAssembly(), 1u);
    Feed(assembler, b[1]);
    EXPECT_EQ(CompletedCallIds(), std::vector<uint32_t>{2});
}

TEST_F(Assembler, AtTheLimitTheOldestPacketGoes) {
    // With room for two packets, c's first fragment evicts a, the oldest, so a's continuation is
    // refused below.
    CMsgAssembler assembler(CMsgAssembler::Limits{2, 30000}, &TestClock);
    auto a = Message(1, 1500);
    auto b = Message(2, 1500);
    auto c = Message(3, 1500);
    Feed(assembler, a[0]);
    Feed(assembler, b[0]);
    Feed(assembler, c[0]);
    EXPECT_EQ(assembler.InAssembly(), 2u);
    EXPECT_FALSE(Feed(assembler, a[1]).m_bConsumed);
    Feed(assembler, Join({c[1], b[1]}));
    EXPECT_EQ(CompletedCallIds(), (std::vector<uint32_t>{3, 2}));

    CMsgAssembler single(CMsgAssembler::Limits{1, 30000}, &TestClock);
    Feed(single, a[0]);
    // With room for one packet, b replaces a. m_complete is shared with the first half of the
    // test, so 2 is appended after 3, 2.
    Feed(single, b[0]);  // replaces a
    Feed(single, b[1]);
    EXPECT_EQ(CompletedCallIds(), (std::vector<uint32_t>{3, 2, 2}));
    EXPECT_EQ(single.InAssembly(), 0u);
}

TEST_F(Assembler, ClearDropsEverything) {
    CMsgAssembler assembler;
    auto a = Message(1, 1500);
    Feed(assembler, a[0]);
    assembler.Clear();
    EXPECT_EQ(assembler.InAssembly(), 0u);
    EXPECT_FALSE(Feed(assembler, a[1]).m_bConsumed);
    // A null body is not consumed even with a nonzero length.
    EXPECT_FALSE(assembler.Feed(nullptr, 5, m_complete).m_bConsumed);
}
