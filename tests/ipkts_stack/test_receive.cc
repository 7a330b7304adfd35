// Verification and dispatch of received packets, fed to the receive path directly.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_nat.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "tests/ipkts_stack/stack_test_util.h"

using namespace ipkts_test;
using std::chrono::milliseconds;

namespace {

constexpr char kServer[] = "192.0.2.10";

class ReceivePath : public ::testing::Test {
protected:
    void SetUp() override {
        ptQueueSetBaseDir(m_dir.path());
        ASSERT_TRUE(ptQueueMakeFolder());
        ASSERT_TRUE(ptPktRxOpen());
        m_app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
        ptStack().localIp = HostIp("192.0.2.1");
        ptStack().serverIp = HostIp(kServer);
    }
    void TearDown() override {
        ptPktRxClose();
        ptQueueCloseAll();
        ptQueueSetBaseDir("");
        ptStack().serverIp = 0;
        ptStack().altAuthIp = 0;
        ptStack().mac = 0;
    }

    // A packet sealed with `key` (the sender's address unless the class has a fixed key).
    static PtRxRecord Record(uint8_t cls, uint8_t flags, const Bytes& payload,
                             const char* sender = kServer, uint8_t appId = 0x21,
                             const char* key = nullptr) {
        PtRxRecord rec;
        const Bytes packet = FramePacket(cls, flags, payload, ++s_seq, appId);
        std::memcpy(rec.data, packet.data(), packet.size());
        rec.count = static_cast<int>(packet.size());
        rec.srcIp = HostIp(sender);
        rec.srcPort = 5588;
        const uint32_t recvKey = ptPktRecvKey(rec.srcIp, cls, flags, payload.data(),
                                              payload.size(), ptPktAuthParams());
        ptPktSeal(rec.data, static_cast<size_t>(rec.count),
                  key ? inet_addr(key) : htonl(recvKey));
        return rec;
    }

    std::optional<AppPosting> Posted() { return ReadPosting(m_app, milliseconds(50)); }

    static inline uint16_t s_seq = 0;
    zor_test::TempDir m_dir;
    int m_app = -1;
};

TEST_F(ReceivePath, DispatchByClassAndSender) {
    const Bytes msg = AppMessage(40, {1, 2});
    struct Case {
        const char* name;
        uint8_t cls, flags, appId;
        const char* sender;
        int type;  // -1: nothing reaches the application
        uint32_t code;
    } cases[] = {
        {"server signalling", 0x21, 0x00, 0x21, kServer, 4, 2},
        {"bit 7 of the AppID is ignored", 0x21, 0x00, 0xA1, kServer, 4, 2},
        {"group flag", 0x21, 0x08, 0x21, kServer, 4, 4},
        {"class 0x23", 0x23, 0x00, 0x21, kServer, 6, 2},
        {"class 0x24 on the group", 0x24, 0x08, 0x21, kServer, 7, 4},
        {"server class from a client AppID", 0x21, 0x00, 0x16, kServer, -1, 0},
        {"server class from another address", 0x21, 0x00, 0x21, "192.0.2.66", -1, 0},
        {"class 3, sub-type 1", 0x31, 0x00, 0x16, "192.0.2.77", 0, 11},
        {"class 3, sub-type 4", 0x34, 0x00, 0x29, "192.0.2.77", 3, 31},
        {"class 3 from the server AppID", 0x33, 0x00, 0x21, kServer, -1, 0},
        {"class 0x22 is ignored", 0x22, 0x00, 0x21, kServer, -1, 0},
        {"other class-1 packets", 0x11, 0x00, 0x21, kServer, -1, 0},
        {"class 4", 0x41, 0x00, 0x21, kServer, -1, 0},
        {"class 6 and above", 0x61, 0x00, 0x21, kServer, -1, 0},
        {"sub-type 0", 0x30, 0x00, 0x16, kServer, -1, 0},
    };
    for (const Case& c : cases) {
        const int result = ptPktReceive(Record(c.cls, c.flags, msg, c.sender, c.appId));
        auto got = Posted();
        if (c.type < 0) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        EXPECT_EQ(result, 0) << c.name;
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->source, PT_SRC_RX) << c.name;
        EXPECT_EQ(got->type, c.type) << c.name;
        EXPECT_EQ(got->code, c.code) << c.name;
        EXPECT_EQ(got->payload, msg) << c.name;
    }
}

TEST_F(ReceivePath, DamagedPacketsAreDropped) {
    const Bytes msg = AppMessage(40, {1, 2, 3});
    PtRxRecord checksum = Record(0x21, 0x00, msg);
    checksum.data[PT_HEADER_SIZE + 9] ^= 0x01;
    PtRxRecord code = Record(0x21, 0x00, msg);
    code.data[PT_OFF_AUTHCODE] ^= 0x40;
    PtRxRecord wrongKey = Record(0x21, 0x00, msg, kServer, 0x21, "192.0.2.200");
    PtRxRecord longer = Record(0x21, 0x00, msg);
    longer.count += 1;
    PtRxRecord shorter = Record(0x21, 0x00, msg);
    shorter.count = 13;
    for (const PtRxRecord* rec : {&checksum, &code, &wrongKey, &longer, &shorter}) {
        EXPECT_EQ(ptPktReceive(*rec), -1);
        EXPECT_FALSE(Posted());
    }
    // A code that matches only under the alternative key address is accepted once it is set.
    ptKTSProtSetAltAuthAddr(HostIp("192.0.2.200"));
    EXPECT_EQ(ptPktReceive(wrongKey), 0);
    EXPECT_TRUE(Posted());
}

TEST_F(ReceivePath, ContainerPartsAndTheirLimits) {
    Bytes body;
    const Bytes parts[3] = {AppMessage(50, {1}), AppMessage(51, Bytes(30, 2)), AppMessage(52, {})};
    for (const Bytes& p : parts) body.insert(body.end(), p.begin(), p.end());
    ptPktReceive(Record(0x21, 0x00, AppMessage(28, body)));
    for (const Bytes& p : parts) {
        auto got = Posted();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, p);
    }
    EXPECT_FALSE(Posted());

    // A container longer than the packet is dropped whole; a part that runs past the container's
    // end ends it.
    Bytes cut = AppMessage(28, body);
    cut[8] = static_cast<uint8_t>(cut[8] + 5);
    ptPktReceive(Record(0x21, 0x00, cut));
    EXPECT_FALSE(Posted());
    Bytes overlong = AppMessage(28, body);
    overlong[9 + parts[0].size() + 8] = 0xF0;  // the second part claims 240 bytes
    ptPktReceive(Record(0x21, 0x00, overlong));
    auto first = Posted();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, parts[0]);
    EXPECT_FALSE(Posted());
}

TEST_F(ReceivePath, GroupSlotAssignmentMustNameThisClient) {
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint64_t packed = 0;
    for (int i = 0; i < 6; ++i) packed |= uint64_t{mac[i]} << (8 * i);
    ptStack().mac = packed;
    auto assign = [&](const Bytes& element) { return AppMessage(31, element); };
    const Bytes mine = assign({0x01, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    const Bytes other = assign({0x01, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x56});
    const Bytes none = assign({0x02, 1, 7});

    ptPktReceive(Record(0x21, 0x08, other));
    ptPktReceive(Record(0x21, 0x08, none));
    EXPECT_FALSE(Posted());
    ptPktReceive(Record(0x21, 0x08, mine));
    auto got = Posted();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, 4u);
    EXPECT_EQ(got->payload, mine);

    // Without the group flag the element is not looked at.
    ptPktReceive(Record(0x21, 0x00, other));
    EXPECT_TRUE(Posted());

    // Before the stack knows its server, group traffic from anywhere is accepted, but only what
    // was really sent to the group: the group flag on a datagram sent to this host does not count.
    ptStack().serverIp = 0;
    PtRxRecord group = Record(0x21, 0x08, mine, "192.0.2.99");
    group.multicast = group.toGroup = true;
    PtRxRecord toPort = group;  // sent to the discovery port of this host directly
    toPort.toGroup = false;
    struct Case {
        const char* name;
        PtRxRecord rec;
        bool posted;
    } cases[] = {
        {"group traffic", group, true},
        {"unicast to the discovery socket", toPort, false},
        {"group flag on the main socket", Record(0x21, 0x08, mine, "192.0.2.99"), false},
        {"directed traffic", Record(0x21, 0x00, mine, "192.0.2.99"), false},
    };
    for (const Case& c : cases) {
        ptPktReceive(c.rec);
        EXPECT_EQ(Posted().has_value(), c.posted) << c.name;
    }
}

// A reliable packet that the application queue cannot take is neither posted nor remembered by
// the duplicate filter: the sender's retransmission brings it once the queue has room.
TEST_F(ReceivePath, FullApplicationQueueLeavesPacketToRetransmission) {
    const int writer = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE_NB, 0);
    ASSERT_GE(writer, 0);
    const Bytes single = AppMessage(40, {1, 2, 3});
    Bytes body;
    for (uint8_t type : {50, 51, 52}) {
        const Bytes part = AppMessage(type, Bytes(20, type));
        body.insert(body.end(), part.begin(), part.end());
    }
    const Bytes container = AppMessage(28, body);
    for (const Bytes* payload : {&single, &container}) {
        const int fillers = FillQueue(writer);
        const PtRxRecord rec = Record(0x21, 0x04, *payload);
        EXPECT_EQ(ptPktReceive(rec), -1);
        for (int i = 0; i < fillers; ++i) {
            auto got = Posted();
            ASSERT_TRUE(got);
            ASSERT_EQ(got->type, 9);
        }
        EXPECT_FALSE(Posted());

        // The retransmission is taken whole; a further copy is a duplicate.
        EXPECT_EQ(ptPktReceive(rec), 0);
        int postings = 0;
        while (Posted()) ++postings;
        EXPECT_EQ(postings, payload == &single ? 1 : 3);
        EXPECT_EQ(ptPktReceive(rec), -1);
        EXPECT_FALSE(Posted());
    }
}

// NAT-test answers count only from the server the test was sent to, and an incomplete one from
// there fails the test.
TEST_F(ReceivePath, NatAnswersOnlyFromTheTestedServer) {
    ptNatReset(true);
    ASSERT_EQ(ptKTSProtStartNATCheck(0, HostIp(kServer), 5588), 0);
    auto address = [](uint8_t id, uint32_t ip, uint16_t port) {
        return Bytes{id, 8, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                     static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                     static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
    };
    auto response = [&](const char* from, bool complete) {
        Bytes p = {1, 2};
        for (const Bytes& a : {address(1, HostIp(from), 5588), address(129, HostIp("203.0.113.9"), 7),
                               address(130, 0, 6254)}) {
            if (a[0] == 130 && !complete) continue;
            p.insert(p.end(), a.begin(), a.end());
        }
        return Record(0x54, 0x40, p, from);
    };
    ptPktReceive(response("192.0.2.66", true));
    EXPECT_EQ(ptKTSProtGetNATState(), 8);
    ptPktReceive(response(kServer, true));
    EXPECT_EQ(ptKTSProtGetNATState(), 16);
    uint32_t ip = 0;
    ASSERT_EQ(ptKTSProtGetMappedAddr(&ip, nullptr), 0);
    EXPECT_EQ(ip, HostIp("203.0.113.9"));

    ptPktReceive(response(kServer, false));  // without attribute 130: fails even when not running
    EXPECT_EQ(ptKTSProtGetNATState(), 32);
    ptNatReset(false);
}

}  // namespace
