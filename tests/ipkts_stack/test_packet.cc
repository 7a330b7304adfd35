// Packet header, checksum, authentication code, key-address choice and the task-message and
// class tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_taskmsg.h"
#include "ipkts/stack/pt_transmit.h"
#include "tests/ipkts_stack/stack_test_util.h"

using namespace ipkts_test;

namespace {

// Builds a test packet through FramePacket, passing 0x16 as its last argument where RawPeer passes
// 0x21. Sequence number 7 is the default.
Bytes Packet(uint8_t cls, uint8_t flags, const Bytes& payload, uint16_t seq = 7) {
    return FramePacket(cls, flags, payload, seq, 0x16);
}

// Converts the dotted key with inet_addr, so the stack gets it in network order. Calls the
// four-argument ptPktAuthCode, which does not take the explicit PtAuthParams that KnownAnswers
// passes.
uint16_t Code(const Bytes& p, const char* key, bool whole) {
    return ptPktAuthCode(p.data(), p.size(), inet_addr(key), whole);
}

// These expectations match a ones' complement sum of big-endian 16-bit words. In the first case
// the only non-zero word is 0x1300 (Version 19), and its complement is 0xECFF.
TEST(PacketChecksum, KnownVectors) {
    struct Case {
        const char* name;
        Bytes packet;
        uint16_t expected;
    } cases[] = {
        {"header with Version 19 only", Bytes{19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xECFF},
        {"checksum and code fields are not summed",
         Bytes{19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0x12, 0x34}, 0xECFF},
        {"odd final byte counts as a low-order value",
         Bytes{19, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 0xECFD},
        {"carry is folded back", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0000},
        {"bytes beyond Length are not covered",
         Bytes{19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x66}, 0xECFF},
    };
    // The other cases, worked the same way. With an odd length, words 0x1300 and 0x0001 plus the
    // lone byte 0x01 give 0x1302, whose complement is 0xECFD. For the carry case, 0xFFFF + 0xFFFF
    // = 0x1FFFE, which folds to 0xFFFF and complements to 0x0000. Bytes 10 to 13 (checksum and
    // code) and any trailing bytes beyond the length change nothing.
    for (const Case& c : cases)
        EXPECT_EQ(ptPktChecksum(c.packet.data(), c.packet.size()), c.expected) << c.name;
}

TEST(PacketHeader, RoundTripsBigEndian) {
    IPKTSHeader cases[] = {
        {19, 0x16, 0x22, 0x04, 0x0102, 0x0304, 0xFFFF, 0xA1B2, 0xC3D4},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF, 0xFFFE, 0x8000, 0xFFFF, 0x0001},
    };
    // Each header goes to bytes and back. All three cases must survive, including the all-zero and
    // all-ones ones.
    for (const IPKTSHeader& h : cases) {
        uint8_t bytes[PT_HEADER_SIZE];
        ptPktPutHeader(bytes, h);
        const IPKTSHeader back = ptPktGetHeader(bytes);
        // Compares the whole struct byte for byte, so every field must come back unchanged.
        EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    }
    // Pins the wire order as well: with 0x0102 stored as bytes 01 02, every multi-byte field is
    // written most significant byte first.
    uint8_t bytes[PT_HEADER_SIZE];
    ptPktPutHeader(bytes, cases[0]);
    const uint8_t wire[PT_HEADER_SIZE] = {19, 0x16, 0x22, 0x04, 0x01, 0x02, 0x03,
                                          0x04, 0xFF, 0xFF, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(std::memcmp(bytes, wire, sizeof wire), 0);
}

// The test peer computes the code on its own; both must agree on packets of every shape,
// including words with 0x00 and 0xFF bytes that take the escape path.
TEST(PacketAuthCode, AgreesWithTestPeer) {
    struct Case {
        Bytes packet;
        const char* key;
        bool whole;
    } cases[] = {
        {Packet(0x22, 0x04, {}), "127.0.0.1", true},
        {Packet(0x22, 0x04, {0x01}), "127.0.0.1", true},
        {Packet(0x21, 0x00, AppMessage(28, {0, 0xFF, 0, 0xFF, 1})), "192.168.10.200", true},
        {Packet(0x12, 0x81, {}, 0xFFFE), "172.19.1.18", true},
        {Packet(0x33, 0x80, AppMessage(5, Bytes(40, 0xFF))), "0.0.0.0", false},
        {Packet(0x22, 0x84, AppMessage(9, Bytes(300, 0x00), 2)), "255.255.255.255", false},
        {Packet(0x53, 0x44, Bytes(1006, 0x5A)), "10.0.0.1", true},
        {Packet(0xFF, 0xFF, Bytes(9, 0xFF), 0xFFFF), "10.255.0.255", false},
    };
    // The cases go to the peer script through a file. Each line holds the packet in hex, the key
    // in host order (HostIp), and 1 or 0 for whole coverage.
    zor_test::TempDir dir;
    {
        std::ofstream input(dir / "packets");
        for (const Case& c : cases)
            input << Hex(c.packet) << ' ' << HostIp(c.key) << ' ' << (c.whole ? 1 : 0) << '\n';
    }
    const std::string command = "python3 " + zor_test::SourceDir() +
                                "/tests/peers/ipkts/ipkts_wire.py < '" + (dir / "packets") + "'";
    // The script reads that file from stdin and prints one hex checksum/code pair per line, in the
    // same order as the cases.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    for (const Case& c : cases) {
        unsigned checksum = 0, code = 0;
        // If the peer prints fewer than two values for a case, the test stops here instead of
        // comparing against zeros.
        ASSERT_EQ(fscanf(pipe, "%x %x", &checksum, &code), 2);
        EXPECT_EQ(ptPktChecksum(c.packet.data(), c.packet.size()), checksum) << Hex(c.packet);
        EXPECT_EQ(Code(c.packet, c.key, c.whole), code) << Hex(c.packet);
    }
    pclose(pipe);
}

// Known answers worked out step by step from the algorithm, independently of both the stack and
// the test peer, with the masks 0x1005, 0x0203, 0xDFEF, 0xBF7F. For the header-only packet
// (key 127.0.0.1): X = 0xB4D7, Y = 0xCAF2 (no 0x00 or 0xFF byte, mask 0); S1 = 0x7FA4,
// S2 = 0x065E, R = 0xDACF, D = 0xE642, E1 = 0x839B, E2 = 0x9555; the first mixing step (the
// Checksum word 0xCAE4) rotates R to 0xB59F, so q = 0x53DD, s = 0xB540, t = 0xCCBA and
// S1 = F1(0x1087, 0xB540) = 0xA073 (0x1087 * 0xB540 = 0x0BB394C0, folded); after the words
// 0xFFFF, 0x0001, 0x0000, 0x2204, 0x1316, E1 and E2: S1 = 0x20FB, S2 = 0x155E, code 0x35A5.
TEST(PacketAuthCode, KnownAnswers) {
    // Fixed parameters, so the answers do not depend on ptPktAuthParams(); the same masks are the
    // ones traced in the comment above.
    const PtAuthParams params{0x1005, 0x0203, 0xDFEF, 0xBF7F, 0, 0, 0};
    struct Case {
        const char* name;
        const char* packet;  // with its checksum filled in
        const char* key;
        bool whole;
        uint16_t code;
    } cases[] = {
        {"header only", "1316220400000001ffffcae40000", "127.0.0.1", true, 0x35A5},
        {"odd length, escaped bytes", "1316220400030002ffffc8e100000100ff", "192.168.1.20", true,
         0x6473},
        {"short coverage: header and message header, odd end",
         "13162284000d0003ffffa609000000001234030203000409080706", "10.0.0.5", false, 0x33B7},
    };
    for (const Case& c : cases) {
        const Bytes p = FromHex(c.packet);
        // First proves that each hand-made packet carries its own correct checksum. The code is
        // then checked on a self-consistent packet.
        EXPECT_EQ(ptPktChecksum(p.data(), p.size()), ptGetBe16(p.data() + PT_OFF_CHECKSUM)) << c.name;
        EXPECT_EQ(ptPktAuthCode(p.data(), p.size(), inet_addr(c.key), c.whole, params), c.code)
            << c.name;
    }
}

TEST(PacketAuthCode, ShortCoverageIgnoresBodyThatWholeCoverageSees) {
    // Two payload words behind the message header swap places: the checksum cannot tell.
    const Bytes body = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // Exchanges the first two 16-bit words of the body. A ones' complement sum does not depend on
    // word order, so the checksum cannot see this change.
    Bytes swapped = body;
    std::swap(swapped[0], swapped[2]);
    std::swap(swapped[1], swapped[3]);
    const Bytes a = Packet(0x22, 0x84, AppMessage(3, body, 2));
    const Bytes b = Packet(0x22, 0x84, AppMessage(3, swapped, 2));
    ASSERT_EQ(ptGetBe16(a.data() + PT_OFF_CHECKSUM), ptGetBe16(b.data() + PT_OFF_CHECKSUM));
    EXPECT_NE(Code(a, "127.0.0.1", true), Code(b, "127.0.0.1", true));
    EXPECT_EQ(Code(a, "127.0.0.1", false), Code(b, "127.0.0.1", false));
    // Even with short coverage the key still enters the code. Keys that differ only in their last
    // byte give different codes.
    EXPECT_NE(Code(a, "127.0.0.1", false), Code(a, "127.0.0.2", false));

    // A payload of 9 bytes is covered whole even when the short coverage is asked for.
    const Bytes nine = Packet(0x22, 0x84, AppMessage(3, {}));
    EXPECT_EQ(Code(nine, "127.0.0.1", false), Code(nine, "127.0.0.1", true));
    Bytes changed = nine;
    // Flips a bit in the ninth payload byte, the last one the nine-byte payload holds.
    changed[PT_HEADER_SIZE + 8] ^= 1;
    EXPECT_NE(Code(changed, "127.0.0.1", false), Code(nine, "127.0.0.1", false));
}

TEST(PacketAuthCode, SealUsesShortCoverageForFlag80) {
    Bytes p = Packet(0x22, 0x84, AppMessage(3, Bytes(20, 7), 2));
    // Flags 0x84 have bit 0x80 set, so the seal must equal the short-coverage code.
    ptPktSeal(p.data(), p.size(), inet_addr("127.0.0.1"));
    EXPECT_EQ(ptGetBe16(p.data() + PT_OFF_AUTHCODE), Code(p, "127.0.0.1", false));
    // The packet is resealed after the flags change because the flags are part of the covered
    // header. With 0x04 the seal must use whole coverage.
    p[PT_OFF_FLAGS] = 0x04;
    ptPktSeal(p.data(), p.size(), inet_addr("127.0.0.1"));
    EXPECT_EQ(ptGetBe16(p.data() + PT_OFF_AUTHCODE), Code(p, "127.0.0.1", true));
}

TEST(PacketKeyAddress, ChoiceBySendAndReceive) {
    // The fixed keys (keyAck, keyClass3, keyClass4) are read from the stack's default parameters,
    // so the table does not hard-code their values.
    const PtAuthParams& params = ptPktAuthParams();
    const uint32_t local = HostIp("10.0.0.5"), mapped = HostIp("203.0.113.9"),
                   changed = HostIp("198.51.100.4"), sender = HostIp("10.0.0.99");
    const Bytes natReq = {1, 1};
    const Bytes discovery = {2, 17};
    struct Send {
        const char* name;
        bool natOn;
        uint32_t mappedIp;
        uint8_t cls, flags;
        Bytes payload;
        unsigned selector;
        uint32_t expected;
    } sends[] = {
        {"plain signalling", false, mapped, 0x22, 0x04, {}, 0, local},
        {"NAT module on: mapped address", true, mapped, 0x22, 0x04, {}, 0, mapped},
        {"NAT module on, nothing learnt", true, 0, 0x22, 0x04, {}, 0, local},
        {"NAT-test packet keeps the local address", true, mapped, 0x53, 0x44, natReq, 0, local},
        {"discovery packet: mapped address", true, mapped, 0x54, 0x40, discovery, 0, mapped},
        {"selector bit 3: changed address", true, mapped, 0x12, 0x01, {}, 0x08, changed},
        {"selector bit 3 without NAT module", false, mapped, 0x12, 0x01, {}, 0x08, local},
        {"short-coded acknowledgement", true, mapped, 0x12, 0x81, {}, 0x08, params.keyAck},
        {"short-coded negative acknowledgement", false, 0, 0x12, 0x82, {}, 0, params.keyAck},
        {"class 3", true, mapped, 0x33, 0x00, {}, 0, params.keyClass3},
        {"class 4", false, 0, 0x44, 0x00, {}, 0, params.keyClass4},
    };
    for (const Send& c : sends) {
        // A fresh context for each case, so nothing learnt in one send carries over to the next.
        PtKeyContext ctx;
        ctx.localIp = local;
        ctx.natOn = c.natOn;
        ctx.mappedIp = c.mappedIp;
        ctx.changedIp = changed;
        EXPECT_EQ(ptPktSendKey(ctx, c.cls, c.flags, c.payload.data(), c.payload.size(), c.selector,
                               params),
                  c.expected)
            << c.name;
    }

    // Attribute 1 has the same layout SendNatRequest builds: id, length 8, two bytes, then port
    // and IPv4 in big-endian. The expected key is its last four bytes.
    Bytes natWithOwn = {1, 1, 1, 8, 0, 1, 0x15, 0xD4, 192, 0, 2, 33};
    struct Recv {
        const char* name;
        uint8_t cls, flags;
        Bytes payload;
        uint32_t expected;
    } recvs[] = {
        {"server signalling: the sender", 0x21, 0x04, {}, sender},
        {"plain acknowledgement: the sender", 0x12, 0x01, {}, sender},
        {"short-coded acknowledgement", 0x12, 0x81, {}, params.keyAck},
        {"class 3", 0x31, 0x04, {}, params.keyClass3},
        {"NAT test: its attribute 1", 0x53, 0x44, natWithOwn, HostIp("192.0.2.33")},
        {"NAT test without attribute 1", 0x53, 0x44, natReq, sender},
        {"discovery: the sender", 0x53, 0x40, discovery, sender},
    };
    // The receive side takes the sender's address and no context. The key depends only on the
    // sender, class, flags and payload.
    for (const Recv& c : recvs) {
        EXPECT_EQ(ptPktRecvKey(sender, c.cls, c.flags, c.payload.data(), c.payload.size(), params),
                  c.expected)
            << c.name;
    }
}

TEST(TaskMessage, BuildsAndReadsBothForms) {
    uint8_t addr[10];
    // The later checks expect this address block to be 10 bytes long.
    const size_t addrLen = ptTaskAddrMake(addr, 0x7F000002, 5588);
    const Bytes payload = {1, 2, 3};
    uint8_t msg[PT_TASK_MSG_MAX];
    // Rejected before anything is posted, so queue -1 and the address block are never used.
    ASSERT_EQ(ptKTSProtPostMsg(-1, 8, 5, 1, addr, 10, nullptr, 0), -1);  // source above 7

    PtTaskView view;
    view.source = 0;
    view.type = 5;
    view.code = 1;
    view.addr = addr;
    view.addrLen = static_cast<uint16_t>(addrLen);
    view.payload = payload.data();
    view.payloadLen = 3;
    const size_t length = ptTaskMsgBuild(msg, sizeof msg, view);
    // 4 bytes of prefix, a 12-byte fixed part, the 10-byte address and the 3-byte payload make 29.
    ASSERT_EQ(length, 4 + 12 + 10 + 3u);
    EXPECT_EQ(msg[2] << 8 | msg[3], 25);  // rest length, big-endian

    uint32_t code = 0;
    uint8_t *a = nullptr, *p = nullptr;
    uint16_t al = 0, pl = 0;
    // Gives back pointers into msg, not copies, together with their lengths.
    ASSERT_EQ(ptKTSProtGetMsgParts(msg, &code, &a, &al, &p, &pl), 0);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(al, 10);
    EXPECT_EQ(pl, 3);
    EXPECT_EQ(Bytes(p, p + pl), payload);
    uint32_t ip = 0;
    uint16_t port = 0;
    // Both elements are read from the block ptTaskAddrMake wrote. The IPv4 address and port come
    // back in host order as given.
    EXPECT_TRUE(ptTaskAddrGet(a, al, PT_ADDR_ELEM_IPV4, &ip, sizeof ip));
    EXPECT_TRUE(ptTaskAddrGet(a, al, PT_ADDR_ELEM_PORT, &port, sizeof port));
    EXPECT_EQ(ip, 0x7F000002u);
    EXPECT_EQ(port, 5588);

    // Empty parts come back as null pointers; outputs may be left out.
    view.addrLen = 0;
    view.payloadLen = 0;
    // With no address and no payload the message is just its fixed part.
    ptTaskMsgBuild(msg, sizeof msg, view);
    ASSERT_EQ(ptKTSProtGetMsgParts(msg, nullptr, &a, nullptr, &p, nullptr), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(p, nullptr);

    // A rest of 1020 bytes fits, 1021 does not.
    Bytes big(1020 - 12);
    // With no address block, 12 + 1008 = 1020 bytes of rest make a 1024-byte message, the largest
    // accepted.
    view.payload = big.data();
    view.payloadLen = static_cast<uint16_t>(big.size());
    EXPECT_EQ(ptTaskMsgBuild(msg, sizeof msg, view), 1024u);
    view.payloadLen++;
    // The payload pointer must cover the longer length, so a buffer one byte larger replaces big.
    Bytes bigger(big.size() + 1);
    view.payload = bigger.data();
    EXPECT_EQ(ptTaskMsgBuild(msg, sizeof msg, view), 0u);

    // Short form.
    ptTaskMsgBuildShort(msg, PT_SRC_TIMER, 1, 42, 0xCAFE0001, 0x1122334455667788ull);
    // The short form keeps the three values apart: 32-bit, 32-bit and 64-bit, each of which must
    // come back whole.
    uint32_t first = 0, second = 0;
    uint64_t third = 0;
    ASSERT_EQ(ptKTSProtGetTimerInfo(msg, &first, &second, &third), 0);
    EXPECT_EQ(first, 42u);
    EXPECT_EQ(second, 0xCAFE0001u);
    EXPECT_EQ(third, 0x1122334455667788ull);
    // Both calls return -1 when given a short-form message.
    EXPECT_EQ(ptKTSProtGetMsgParts(msg, &code, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ptKTSProtGetMsgType(nullptr, msg), -1);
}

TEST(TaskMessage, RefusesLengthsThatDisagree) {
    uint8_t msg[PT_TASK_MSG_MAX] = {};
    PtTaskView view;
    const Bytes payload(20, 1);
    view.payload = payload.data();
    view.payloadLen = 20;
    // A default view with a 20-byte payload and no address. It gives 4 + 12 + 20 = 36 bytes, so
    // the offsets below fall in the fixed part.
    const size_t length = ptTaskMsgBuild(msg, sizeof msg, view);
    PtTaskView out;
    // Parsing needs the buffer length to agree with the rest length stored in the message.
    EXPECT_TRUE(ptTaskMsgParse(msg, length, &out));
    EXPECT_FALSE(ptTaskMsgParse(msg, length - 1, &out));  // cut short
    uint8_t broken[PT_TASK_MSG_MAX];
    std::memcpy(broken, msg, length);
    // Writes 200 into byte 10 of the fixed part. The test's own comment says this makes the
    // address block longer than the message.
    broken[10] = 200;  // address block longer than the message
    EXPECT_FALSE(ptTaskMsgParse(broken, length, &out));
    std::memcpy(broken, msg, length);
    broken[14] = 21;  // payload length off by one
    EXPECT_FALSE(ptTaskMsgParse(broken, length, &out));
}

TEST(TransmitTables, ClassAndFlagsOfTaskMessages) {
    struct Case {
        uint8_t type, source;
        uint32_t code;
        uint8_t cls;
        int flags;  // -1: the transmit thread does not send it
    } cases[] = {
        {5, 0, 1, 0x22, 0x04}, {5, 0, 3, 0x22, 0x08}, {5, 0, 2, 0x00, -1},
        {6, 1, 1, 0x23, 0x00}, {7, 3, 3, 0x24, 0x08}, {5, 4, 1, 0x22, -1},
        {1, 5, 15, 0x12, 0x01}, {1, 5, 18, 0x12, 0x02}, {1, 0, 15, 0x12, -1},
        {0, 0, 11, 0x31, 0x04}, {1, 2, 22, 0x32, 0x04}, {2, 3, 30, 0x33, 0x00},
        {3, 1, 36, 0x34, 0x00}, {2, 0, 25, 0x53, 0x44}, {2, 5, 25, 0x00, -1},
        {2, 5, 26, 0x53, -1}, {3, 5, 32, 0x54, 0x20}, {3, 0, 35, 0x54, 0x48},
        {0, 4, 1, 0x11, -1}, {4, 0, 1, 0x00, -1}, {0, 4, 0, 0x00, -1},
    };
    // The class depends only on type, source and code. Class 0 appears wherever no class is
    // assigned.
    for (const Case& c : cases) {
        EXPECT_EQ(ptPktClassOf(c.type, c.source, c.code), c.cls)
            << int(c.type) << "/" << int(c.source) << "/" << c.code;
        PtTaskView view;
        view.type = c.type;
        view.source = c.source;
        view.code = c.code;
        uint8_t flags = 0;
        // The flags are meaningful only when this returns true. An unsent message is mapped to -1
        // so that one int column holds both outcomes.
        const bool sent = ptPktTxFlags(view, &flags);
        EXPECT_EQ(sent ? flags : -1, c.flags) << int(c.type) << "/" << int(c.source) << "/" << c.code;
    }
}

}  // namespace
