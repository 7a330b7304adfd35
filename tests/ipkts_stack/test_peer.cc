// The whole stack against the fake call server on loopback: the client on 127.0.0.1, the server
// on 127.0.0.2.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/wire_constants.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_tcp.h"
#include "ipkts/stack/pt_transmit.h"
#include "tests/ipkts_stack/call_server_peer.h"
#include "tests/ipkts_stack/stack_test_util.h"
#include "tests/common/test_support.h"

using namespace ipkts_test;
using std::chrono::milliseconds;

namespace {

int CountThreads() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// A second server-side socket that frames its packets by hand, for what the fake call server
// does not send: damaged and oversize packets, and a direct look at the stack's answers.
class RawPeer {
public:
    explicit RawPeer(const char* addr) : m_addr(addr) {
        m_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(addr);
        m_bound = bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawPeer() { close(m_sock); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Ready() const { return m_bound; }

    // A server packet sealed with this peer's address as key (the key of class-2 packets).
    Bytes Frame(uint8_t cls, uint8_t flags, uint16_t seq, const Bytes& payload) const {
        Bytes p = FramePacket(cls, flags, payload, seq, 0x21);
        ptPktSeal(p.data(), p.size(), inet_addr(m_addr));
        return p;
    }

    // A reliable NAT-test request to the client on `port`, naming this peer in attribute 1 (its
    // key) and the client in attribute 2.
    void SendNatRequest(uint16_t seq, uint16_t port) const {
        Bytes payload = {1, 1};
        auto address = [&](uint8_t id, uint32_t ip, uint16_t atPort) {
            const Bytes attr = {id, 8, 0, 1, static_cast<uint8_t>(atPort >> 8),
                                static_cast<uint8_t>(atPort), static_cast<uint8_t>(ip >> 24),
                                static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
                                static_cast<uint8_t>(ip)};
            payload.insert(payload.end(), attr.begin(), attr.end());
        };
        address(1, HostIp(m_addr), 0);
        address(2, HostIp("127.0.0.1"), port);
        SendTo(Frame(0x53, PT_FLAG_NAT | PT_FLAG_RELIABLE, seq, payload), port);
    }

    // Takes every datagram that has come back, noting the SeqNos of NAT-test answers (class 0x54;
    // their retransmissions keep the SeqNo).
    void TakeAnswers(std::set<uint16_t>* answers) const {
        while (auto got = Answer(milliseconds(0)))
            if (got->msgClass == 0x54) answers->insert(got->seqNo);
    }

    void SendTo(const Bytes& packet, uint16_t port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        to.sin_port = htons(port);
        sendto(m_sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // A reliable packet damaged after sealing (one payload bit flipped).
    void SendDamaged(uint16_t seq, uint16_t port) const {
        Bytes p = Frame(0x21, 0x04, seq, AppMessage(40, {1, 2, 3}));
        p[PT_HEADER_SIZE + 10] ^= 0x10;
        SendTo(p, port);
    }

    // Whether the next datagram that comes back is the (negative) acknowledgement of `seq`.
    ::testing::AssertionResult Answers(uint8_t flags, uint16_t seq) const {
        auto answer = Answer();
        if (!answer) return ::testing::AssertionFailure() << "no answer";
        if (answer->msgClass != 0x12 || answer->flags != flags || answer->ackNo != seq) {
            return ::testing::AssertionFailure()
                   << "answer of class " << int(answer->msgClass) << ", flags "
                   << int(answer->flags) << " for " << answer->ackNo;
        }
        return ::testing::AssertionSuccess();
    }

    // The next datagram that comes back, as a header; nothing when none comes in time.
    std::optional<IPKTSHeader> Answer(milliseconds limit = milliseconds(3000)) const {
        pollfd pfd{m_sock, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        uint8_t buf[2048];
        const ssize_t n = recv(m_sock, buf, sizeof buf, 0);
        if (n < static_cast<ssize_t>(PT_HEADER_SIZE)) return std::nullopt;
        return ptPktGetHeader(buf);
    }

private:
    const char* m_addr;
    int m_sock = -1;
    bool m_bound = false;
};

class StackWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_peer.Ready());
        ASSERT_EQ(ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr,
                                      m_dir.path().c_str()),
                  0);
        m_app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
        m_tx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
        ASSERT_GE(m_app, 0);
        ASSERT_GE(m_tx, 0);
        m_peer.Command("target 127.0.0.1 " + std::to_string(ntohs(ptKTSProtGetLocalPort())));
    }

    void TearDown() override {
        ptKTSProtSetNATOverTCP(0);
        ptKTSProtCloseQueue(m_tx);
        ptKTSProtCloseQueue(m_app);
        ptKTSProtRelease();
    }

    // Reliable signalling to the call server, as the interface thread posts it.
    void PostToServer(const Bytes& payload) {
        uint8_t addr[10];
        const size_t addrLen = ptTaskAddrMake(addr, HostIp("127.0.0.2"), m_peer.Port());
        ASSERT_GT(ptKTSProtPostMsg(m_tx, PT_SRC_APP, 5, 1, addr, static_cast<uint16_t>(addrLen),
                                   payload.data(), static_cast<uint16_t>(payload.size())),
                  0);
    }

    // The stack learns its server from the first signalling it sends there.
    void LogIn() {
        PostToServer(AppMessage(1, {0x01, 0x02}));
        ASSERT_TRUE(m_peer.Wait("RX"));
        ASSERT_TRUE(zor_test::WaitFor([] { return ptPktPendingCount() == 0; }));
    }

    // The application queue holds this payload and nothing behind it.
    void ExpectOnlyPosting(const Bytes& payload) {
        auto got = ReadPosting(m_app);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, payload);
        EXPECT_FALSE(ReadPosting(m_app, milliseconds(50)));
    }

    zor_test::TempDir m_dir;
    CallServerPeer m_peer;
    int m_app = -1;
    int m_tx = -1;
};

TEST_F(StackWithServer, PostedMessageReachesServerAndIsAcknowledged) {
    const Bytes first = AppMessage(1, {0xAA, 0x00, 0xFF});
    const Bytes second = AppMessage(2, {});
    PostToServer(first);
    PostToServer(second);

    auto rx1 = m_peer.Wait("RX");
    auto rx2 = m_peer.Wait("RX");
    ASSERT_TRUE(rx1 && rx2);
    EXPECT_EQ((*rx1)[2], "22");
    EXPECT_EQ((*rx1)[3], "04");
    EXPECT_EQ((*rx1)[4], Hex(first));
    EXPECT_EQ((*rx2)[4], Hex(second));
    EXPECT_NE((*rx1)[1], (*rx2)[1]);
    EXPECT_TRUE(zor_test::WaitFor([] { return ptPktPendingCount() == 0; }));
    EXPECT_EQ(m_peer.Count("RX"), 2);
    EXPECT_EQ(m_peer.Count("BAD"), 0);
}

TEST_F(StackWithServer, SecondMessageWaitsUntilFirstIsAcknowledged) {
    m_peer.Command("drop 1");
    PostToServer(AppMessage(1, {1}));
    PostToServer(AppMessage(2, {2}));
    auto dropped = m_peer.Wait("DROP");
    auto rx1 = m_peer.Wait("RX", milliseconds(3000));
    auto rx2 = m_peer.Wait("RX", milliseconds(3000));
    ASSERT_TRUE(dropped && rx1 && rx2);
    // Only the first went out at once; the second followed its retransmission and acknowledgement.
    EXPECT_EQ((*rx1)[1], (*dropped)[1]);
    EXPECT_EQ((*rx1)[4], Hex(AppMessage(1, {1})));
    EXPECT_EQ((*rx2)[4], Hex(AppMessage(2, {2})));
    EXPECT_EQ(m_peer.Count("DROP"), 1);
}

TEST_F(StackWithServer, MessageArrivesAfterTwoLostTransmissions) {
    m_peer.Command("drop 2");
    const Bytes payload = AppMessage(1, {9, 8, 7});
    PostToServer(payload);
    auto drop1 = m_peer.Wait("DROP");
    auto drop2 = m_peer.Wait("DROP", milliseconds(2000));
    auto rx = m_peer.Wait("RX", milliseconds(2000));
    ASSERT_TRUE(drop1 && drop2 && rx);
    EXPECT_EQ((*drop1)[1], (*rx)[1]);  // retransmissions keep the SeqNo
    EXPECT_EQ((*drop2)[1], (*rx)[1]);
    EXPECT_EQ((*rx)[4], Hex(payload));
    EXPECT_TRUE(zor_test::WaitFor([] { return ptPktPendingCount() == 0; }));
}

TEST_F(StackWithServer, UnansweredMessageIsGivenUpAfterFiveSendsAndTheNextOneGoes) {
    m_peer.Command("drop 5");
    const Bytes lost = AppMessage(1, {1});
    const Bytes next = AppMessage(2, {2});
    PostToServer(lost);
    PostToServer(next);
    std::string seq;
    for (int i = 0; i < 5; ++i) {
        auto drop = m_peer.Wait("DROP", milliseconds(2000));
        ASSERT_TRUE(drop) << "transmission " << i + 1;
        if (i == 0) seq = (*drop)[1];
        EXPECT_EQ((*drop)[1], seq);
    }
    auto rx = m_peer.Wait("RX", milliseconds(2000));
    ASSERT_TRUE(rx);
    EXPECT_EQ((*rx)[4], Hex(next));
    EXPECT_TRUE(zor_test::WaitFor([] { return ptPktPendingCount() == 0; }));
    EXPECT_EQ(m_peer.Count("DROP"), 5);
    EXPECT_EQ(m_peer.Count("RX"), 1);
}

// Sent at 0, 300, 470, 660 and 870 ms (steps of 150 ms growing by 20 ms, each counted from when
// the send was due), then given up at 1100 ms, when the waiting message goes.
TEST_F(StackWithServer, RetransmissionsKeepTheirSchedule) {
    m_peer.Command("drop 5");
    PostToServer(AppMessage(1, {1}));
    PostToServer(AppMessage(2, {2}));
    std::vector<double> at;
    for (int i = 0; i < 5; ++i) {
        auto drop = m_peer.Wait("DROP", milliseconds(2000));
        ASSERT_TRUE(drop) << "transmission " << i + 1;
        at.push_back(std::stod(drop->back()));
    }
    auto next = m_peer.Wait("RX", milliseconds(2000));
    ASSERT_TRUE(next);
    at.push_back(std::stod(next->back()));
    const double due[] = {0, 300, 470, 660, 870, 1100};
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[0], due[i] - 10) << "send " << i + 1;
        EXPECT_LE(at[i] - at[0], due[i] + 50) << "send " << i + 1;
    }
}

// A damaged reliable packet is answered with a negative acknowledgement naming it; one too long
// for the receive buffer is dropped at the socket and answered with nothing.
TEST_F(StackWithServer, DamagedPacketIsRefusedAndOversizeOneIsDropped) {
    LogIn();
    RawPeer raw("127.0.0.2");
    ASSERT_TRUE(raw.Ready());
    const uint16_t port = ntohs(ptKTSProtGetLocalPort());

    Bytes oversize = raw.Frame(0x21, 0x04, 700, AppMessage(40, Bytes(1007 - 9, 1)));
    ASSERT_EQ(oversize.size(), 1021u);
    raw.SendTo(oversize, port);
    raw.SendDamaged(701, port);
    EXPECT_TRUE(raw.Answers(PT_FLAG_NAK, 701));  // the first answer: none for the oversize one

    // The largest packet that fits is taken and acknowledged.
    const Bytes largest = AppMessage(40, Bytes(1006 - 9, 2));
    raw.SendTo(raw.Frame(0x21, 0x04, 702, largest), port);
    EXPECT_TRUE(raw.Answers(PT_FLAG_ACK, 702));
    ExpectOnlyPosting(largest);
}

// While the application's queue is full, server messages are not acknowledged; the server's
// retransmission delivers them once the application reads again, each exactly once.
TEST_F(StackWithServer, FullApplicationQueueDefersTheAcknowledgement) {
    LogIn();
    RawPeer raw("127.0.0.2");
    ASSERT_TRUE(raw.Ready());
    const uint16_t port = ntohs(ptKTSProtGetLocalPort());
    const int fillers = FillQueue(ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE_NB, 0));

    const Bytes message = AppMessage(40, {7, 7, 7});
    const Bytes packet = raw.Frame(0x21, 0x04, 800, message);
    raw.SendTo(packet, port);
    raw.SendDamaged(801, port);
    EXPECT_TRUE(raw.Answers(PT_FLAG_NAK, 801));  // the first answer: none for the message

    for (int i = 0; i < fillers; ++i) ASSERT_TRUE(ReadPosting(m_app)) << i;
    EXPECT_FALSE(ReadPosting(m_app, milliseconds(50)));
    for (int copy = 0; copy < 2; ++copy) {  // the retransmission, then a repeat of it
        raw.SendTo(packet, port);
        EXPECT_TRUE(raw.Answers(PT_FLAG_ACK, 800));
    }
    ExpectOnlyPosting(message);
}

TEST_F(StackWithServer, NegativeAcknowledgementResendsAtOnce) {
    m_peer.Command("nak 1");
    const Bytes payload = AppMessage(1, {5});
    PostToServer(payload);
    auto nak = m_peer.Wait("NAKSENT");
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(nak && rx);
    EXPECT_EQ((*nak)[1], (*rx)[1]);
    // Without the negative acknowledgement the retransmission timer (300 ms) would resend it.
    EXPECT_LT(std::stod((*rx).back()) - std::stod((*nak).back()), 250.0);
}

TEST_F(StackWithServer, ServerMessageSentTwiceReachesApplicationOnce) {
    LogIn();
    const Bytes message = AppMessage(40, {1, 2, 3});
    const Bytes marker = AppMessage(41, {});
    m_peer.Command("send 21 04 " + Hex(message) + " twice");
    ASSERT_TRUE(m_peer.Wait("ACKED"));
    ASSERT_TRUE(m_peer.Wait("ACKED"));  // the repeat is acknowledged too
    m_peer.Command("send 21 00 " + Hex(marker));

    auto got = ReadPosting(m_app);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->source, PT_SRC_RX);
    EXPECT_EQ(got->type, 4);
    EXPECT_EQ(got->code, 2u);
    EXPECT_EQ(got->payload, message);
    auto next = ReadPosting(m_app);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload, marker);
}

TEST_F(StackWithServer, ServerClassesFromAnotherSenderAreDropped) {
    LogIn();
    CallServerPeer impostor({"--addr", "127.0.0.3", "--port", "0"});
    ASSERT_TRUE(impostor.Ready());
    impostor.Command("target 127.0.0.1 " + std::to_string(ntohs(ptKTSProtGetLocalPort())));
    impostor.Command("send 21 00 " + Hex(AppMessage(40, {0x66})));
    impostor.Command("send 23 00 " + Hex(AppMessage(40, {0x67})));
    ASSERT_TRUE(impostor.Wait("SENT"));
    ASSERT_TRUE(impostor.Wait("SENT"));
    std::this_thread::sleep_for(milliseconds(100));
    const Bytes marker = AppMessage(41, {});
    m_peer.Command("send 21 00 " + Hex(marker));
    auto got = ReadPosting(m_app);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, marker);

    // A reliable one is dropped before anything goes back to its sender: the first answer the
    // impostor gets is the refusal of a damaged packet sent after it.
    RawPeer raw("127.0.0.3");
    ASSERT_TRUE(raw.Ready());
    const uint16_t port = ntohs(ptKTSProtGetLocalPort());
    raw.SendTo(raw.Frame(0x21, 0x04, 900, AppMessage(40, {0x68})), port);
    raw.SendDamaged(901, port);
    EXPECT_TRUE(raw.Answers(PT_FLAG_NAK, 901));
    EXPECT_FALSE(ReadPosting(m_app, milliseconds(50)));
}

TEST_F(StackWithServer, ContainerIsPostedMessageByMessage) {
    LogIn();
    const Bytes parts[3] = {AppMessage(50, {1}), AppMessage(51, {2, 2}), AppMessage(52, {})};
    Bytes body;
    for (const Bytes& p : parts) body.insert(body.end(), p.begin(), p.end());
    m_peer.Command("send 21 04 " + Hex(AppMessage(28, body)));
    for (const Bytes& p : parts) {
        auto got = ReadPosting(m_app);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, p);
    }
}

TEST_F(StackWithServer, ShortCodeAfterServerAnnouncesVersion) {
    LogIn();
    m_peer.Command("send 21 00 " + Hex(AppMessage(40, {})));  // Version 19 from the server
    ASSERT_TRUE(ReadPosting(m_app));
    const Bytes payload = AppMessage(3, {1, 2, 3, 4}, 2);
    PostToServer(payload);
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(rx);
    EXPECT_EQ((*rx)[3], "84");
    EXPECT_EQ((*rx)[4], Hex(payload));
    EXPECT_EQ(m_peer.Count("BAD"), 0);
    // The server's acknowledgement (flags 0x81, keyed with the fixed key) ends the
    // retransmission: the server sees no repeat.
    EXPECT_TRUE(zor_test::WaitFor([] { return ptPktPendingCount() == 0; }));
    EXPECT_EQ(m_peer.Count("DUP"), 0);
}

// The elements of a NAT report: mapped IPv4 and port, host order.
std::pair<uint32_t, uint16_t> ReportedAddress(const AppPosting& p) {
    uint32_t ip = 0;
    uint16_t port = 0;
    ptTaskAddrGet(p.payload.data(), p.payload.size(), PT_ADDR_ELEM_IPV4, &ip, sizeof ip);
    ptTaskAddrGet(p.payload.data(), p.payload.size(), PT_ADDR_ELEM_PORT, &port, sizeof port);
    return {ip, port};
}

// Plan 0: the server's response names the address under which it sees the client; the client
// then keys its packets with that address, which the server checks.
TEST_F(StackWithServer, NatTestLearnsMappedAddressAndKeysWithIt) {
    ptKTSProtSetNATReport(1);
    m_peer.Command("natmap 203.0.113.5 40000");
    EXPECT_EQ(ptKTSProtGetMappedAddr(nullptr, nullptr), -1);  // no test has ended
    ASSERT_EQ(ptKTSProtStartNATCheck(0, HostIp("127.0.0.2"), m_peer.Port()), 0);
    auto report = ReadPosting(m_app);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->source, PT_SRC_RX);
    EXPECT_EQ(report->type, 3);
    EXPECT_EQ(report->code, 28u);
    EXPECT_EQ(ReportedAddress(*report), std::make_pair(HostIp("203.0.113.5"), uint16_t{40000}));
    EXPECT_EQ(ptKTSProtGetNATState(), 16);

    uint32_t ip = 0, ip1 = 0, ip2 = 0;
    uint16_t port = 0, port1 = 0, port2 = 0;
    ASSERT_EQ(ptKTSProtGetMappedAddr(&ip, &port), 0);
    EXPECT_EQ(ip, HostIp("203.0.113.5"));
    EXPECT_EQ(port, 40000);
    ASSERT_EQ(ptKTSProtGetNATAddrs(&ip1, &port1, &ip2, &port2), 0);
    EXPECT_EQ(ip1, HostIp("127.0.0.2"));  // the server's own address, as it states it
    EXPECT_EQ(port1, m_peer.Port());
    EXPECT_EQ(ip2, HostIp("127.0.0.2"));  // where the response came from
    EXPECT_EQ(ptKTSProtIsSymmetricNAT(), 0);

    auto request = m_peer.Wait("RX");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)[2], "53");
    EXPECT_EQ((*request)[3], "44");
    const Bytes payload = AppMessage(1, {4, 5});
    PostToServer(payload);
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(rx);
    EXPECT_EQ((*rx)[4], Hex(payload));
    EXPECT_TRUE(zor_test::WaitFor([] { return ptPktPendingCount() == 0; }));
    EXPECT_EQ(m_peer.Count("BAD"), 0);
}

// Plan 0 over TCP: the request goes over a connection the stack opens to the server, names that
// connection's local port in attribute 1 and is not sent by UDP; the answer comes back over it.
TEST_F(StackWithServer, NatTestOverTcp) {
    ptKTSProtSetNATReport(1);
    m_peer.Command("natmap 203.0.113.7 40001");
    m_peer.Command("tcplisten");
    ASSERT_EQ(ptKTSProtSetNATOverTCP(1), 0);
    ASSERT_EQ(ptKTSProtStartNATCheck(0, HostIp("127.0.0.2"), m_peer.Port()), 0);
    auto accepted = m_peer.Wait("TCPIN");
    ASSERT_TRUE(accepted);
    const uint16_t tcpPort = static_cast<uint16_t>(std::stoi((*accepted)[1]));
    EXPECT_EQ(ptKTSProtTCPGetLocalPort(HostIp("127.0.0.2"), m_peer.Port()), tcpPort);
    auto request = m_peer.Wait("TRX");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)[2], "53");
    EXPECT_EQ((*request)[3], "40");  // not reliable: nothing over TCP is acknowledged
    const std::string sender = "0108" "0001" +
                               Hex({static_cast<uint8_t>(tcpPort >> 8), static_cast<uint8_t>(tcpPort)}) +
                               "7f000001";
    EXPECT_EQ((*request)[4].substr(0, 4 + sender.size()), "0101" + sender);

    auto report = ReadPosting(m_app);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 28u);
    EXPECT_EQ(ReportedAddress(*report), std::make_pair(HostIp("203.0.113.7"), uint16_t{40001}));
    EXPECT_EQ(ptKTSProtGetNATState(), 16);
    EXPECT_EQ(m_peer.Count("RX"), 0);
    EXPECT_EQ(m_peer.Count("BAD"), 0);
}

// Plan 0 against a server that never answers: the request is given up after its retransmissions
// and the test fails with a time-out report; a new test may start at once.
TEST_F(StackWithServer, NatTestAgainstSilentServerFails) {
    ptKTSProtSetNATReport(1);
    m_peer.Command("drop 5");
    ASSERT_EQ(ptKTSProtStartNATCheck(0, HostIp("127.0.0.2"), m_peer.Port()), 0);
    EXPECT_EQ(ptKTSProtGetNATState(), 8);
    EXPECT_EQ(ptKTSProtStartNATCheck(0, HostIp("127.0.0.2"), m_peer.Port()), -1);  // running
    auto report = ReadPosting(m_app);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->source, PT_SRC_TX);
    EXPECT_EQ(report->code, 33u);
    EXPECT_EQ(ReportedAddress(*report), std::make_pair(uint32_t{0}, uint16_t{0}));
    EXPECT_EQ(ptKTSProtGetNATState(), 32);
    EXPECT_EQ(m_peer.Count("DROP"), 5);
    uint32_t ip = 1;
    EXPECT_EQ(ptKTSProtGetMappedAddr(&ip, nullptr), 0);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(ptKTSProtStartNATCheck(0, HostIp("127.0.0.2"), m_peer.Port()), 0);
}

// The responder answers the requester's source: with the address it saw (129), from the
// discovery port when asked to change the port, and with error 8 when asked to change the address.
TEST_F(StackWithServer, NatResponderAnswersTheRequester) {
    const std::string peerAddr = "0001" + Hex({static_cast<uint8_t>(m_peer.Port() >> 8),
                                               static_cast<uint8_t>(m_peer.Port())}) + "7f000002";
    const std::string ownAddr = "0001" + Hex({static_cast<uint8_t>(ntohs(ptKTSProtGetLocalPort()) >> 8),
                                              static_cast<uint8_t>(ntohs(ptKTSProtGetLocalPort()))}) +
                                "7f000001";
    const std::string response = "0102" "0108" + ownAddr + "0208" + peerAddr + "8108" + peerAddr +
                                 "8208" "0001" "186e" "00000000";
    m_peer.Command("natreq 0");
    auto plain = m_peer.Wait("RX");
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[2], "54");
    EXPECT_EQ((*plain)[3], "44");
    EXPECT_EQ((*plain)[4], response);
    EXPECT_EQ((*plain)[5], std::to_string(ntohs(ptKTSProtGetLocalPort())));

    m_peer.Command("natreq 2");
    auto changed = m_peer.Wait("RX");
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)[4], response);
    EXPECT_EQ((*changed)[5], "6254");

    m_peer.Command("natreq 1");
    auto refused = m_peer.Wait("RX");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[4], "0103" "0108" + ownAddr + "0208" + peerAddr + "8402" "0008");
    EXPECT_EQ(m_peer.Count("BAD"), 0);
}

// Strangers on four addresses flood the responder with requests and never acknowledge an answer:
// the answers keep to the cap per source and in all (20 a second), the oldest unacknowledged ones
// give way past the bound on those kept, and memory stays flat.
TEST_F(StackWithServer, NatRequestFloodKeepsAnswersBounded) {
    std::vector<std::unique_ptr<RawPeer>> strangers;
    for (const char* addr : {"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        strangers.push_back(std::make_unique<RawPeer>(addr));
        ASSERT_TRUE(strangers.back()->Ready());
    }
    const uint16_t port = ntohs(ptKTSProtGetLocalPort());
    const long rssBefore = zor_test::StatusKiB("VmRSS");
    const uint64_t droppedBefore = ptPktAnswersDropped();
    std::set<uint16_t> answers;
    int sent = 0, mostPending = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto floodFor = std::chrono::seconds(4);
    for (uint16_t seq = 1; std::chrono::steady_clock::now() - start < floodFor; ++seq) {
        if (seq == 0xFFFF) seq = 1;
        for (const auto& stranger : strangers) stranger->SendNatRequest(seq, port);
        sent += static_cast<int>(strangers.size());
        if (seq % 64 == 0) {
            for (const auto& stranger : strangers) stranger->TakeAnswers(&answers);
            mostPending = std::max(mostPending, ptPktPendingCount());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& stranger : strangers) stranger->TakeAnswers(&answers);
    mostPending = std::max(mostPending, ptPktPendingCount());
    const long rssGrowth = zor_test::StatusKiB("VmRSS") - rssBefore;
    std::printf("%d requests in %.1f s: %zu answers, at most %d pending, %llu dropped, RSS %+ld KiB\n",
                sent, seconds, answers.size(), mostPending,
                static_cast<unsigned long long>(ptPktAnswersDropped() - droppedBefore), rssGrowth);
    EXPECT_GT(answers.size(), 0u);
    EXPECT_LE(answers.size(), static_cast<size_t>(20 * (seconds + 1)));
    EXPECT_LE(mostPending, 32);
    EXPECT_GT(ptPktAnswersDropped(), droppedBefore);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside for a while: resident memory tells nothing there.
    (void)rssGrowth;
#else
    EXPECT_LT(rssGrowth, 4096);
#endif
}

// An echo request comes back unchanged as an echo reply; an echo reply reaches the application.
TEST_F(StackWithServer, EchoBothWays) {
    const Bytes data = {9, 8, 7, 6, 5};
    m_peer.Command("send 53 10 " + Hex(data));
    auto reply = m_peer.Wait("RX");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[2], "54");
    EXPECT_EQ((*reply)[3], "20");
    EXPECT_EQ((*reply)[4], Hex(data));

    m_peer.Command("send 54 20 " + Hex(data));
    auto got = ReadPosting(m_app);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, 3);
    EXPECT_EQ(got->code, 27u);
    EXPECT_EQ(got->payload, data);
}

// A discovery payload: code, attributes '1' to '7' (words, MAC and IPv4 as given), then extra
// elements.
std::string Discovery(uint8_t code, uint16_t index, uint16_t type, const char* ip,
                      uint16_t senderType, const Bytes& extra = {}) {
    auto word = [](uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; };
    const uint32_t host = HostIp(ip);
    const Bytes addr = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                        static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    Bytes p = {2, code};
    auto add = [&](char id, const Bytes& v) {
        p.push_back(static_cast<uint8_t>(id));
        p.push_back(static_cast<uint8_t>(v.size()));
        p.insert(p.end(), v.begin(), v.end());
    };
    add('1', word(index));
    add('2', word(type));
    add('3', Bytes(6, 0));
    add('4', addr);
    add('5', word(senderType));
    add('6', {2, 0, 0, 0, 0, 7});
    add('7', {127, 0, 0, 2});
    p.insert(p.end(), extra.begin(), extra.end());
    return Hex(p);
}

// A query is answered on the group, or to its source when it asks for a unicast reply; a query
// for another device type is not answered.
TEST_F(StackWithServer, DiscoveryQueryIsAnswered) {
    m_peer.Command("disc group " + Discovery(17, 0, 0x0216, "0.0.0.0", 0x1111));  // not this type
    m_peer.Command("disc group " + Discovery(17, 0, 0x0116, "0.0.0.0", 0x2222));
    auto group = m_peer.Wait("GRX");
    ASSERT_TRUE(group);
    EXPECT_EQ((*group)[2], "54");
    EXPECT_EQ((*group)[3], "48");
    EXPECT_EQ((*group)[4], "0214" "31020000" "32022222" "3306020000000007" "34047f000002"
                           "35020516" "3606000000000000" "37047f000001" "210100");

    m_peer.Command("disc group " + Discovery(17, 0, 0, "127.0.0.1", 0x3333, {0x11, 1, 1}));
    auto direct = m_peer.Wait("RX");
    ASSERT_TRUE(direct);
    EXPECT_EQ((*direct)[2], "54");
    EXPECT_EQ((*direct)[3], "44");
    EXPECT_EQ((*direct)[4].substr(0, 16), "021431020000" "3202");
    EXPECT_EQ((*direct)[4].substr(16, 4), "3333");
    EXPECT_FALSE(m_peer.Wait("GRX", milliseconds(200)));
}

// The client is assigned to the first party that asks; a second one is refused and the first
// assignment stays; the first may release it.
TEST_F(StackWithServer, DiscoveryAssignment) {
    const Bytes unicast = {0x11, 1, 1};
    m_peer.Command("disc group " + Discovery(33, 5, 1302, "127.0.0.1", 0x0777, unicast));
    auto first = m_peer.Wait("RX");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[4].substr(0, 4), "0224");
    EXPECT_EQ((*first)[4].substr((*first)[4].size() - 6), "210100");
    EXPECT_EQ((*first)[4].substr(4, 16), "3102000532020777");

    m_peer.Command("disc group " + Discovery(33, 6, 1302, "127.0.0.1", 0x0888, unicast));
    auto second = m_peer.Wait("RX");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[4].substr((*second)[4].size() - 6), "210101");  // refused
    EXPECT_EQ((*second)[4].substr(4, 16), "3102000632020888");           // its own request echoed

    m_peer.Command("disc group " + Discovery(34, 5, 1302, "127.0.0.1", 0x0777, unicast));
    auto released = m_peer.Wait("RX");
    ASSERT_TRUE(released);
    EXPECT_EQ((*released)[4].substr(0, 4), "0228");
    EXPECT_EQ((*released)[4].substr((*released)[4].size() - 6), "210100");
    EXPECT_EQ((*released)[4].substr(4, 16), "3102000532020777");
}

// A flood of queries from one source gets a bounded number of answers.
TEST_F(StackWithServer, DiscoveryAnswersAreRateLimited) {
    m_peer.Command("disc group " + Discovery(17, 0, 0, "0.0.0.0", 0x1111) + " 20");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_peer.Wait("GRX")) << i;
    EXPECT_FALSE(m_peer.Wait("GRX", milliseconds(300)));
}

// Queries from 40 sources, ten each within a second, get no more answers than the cap on all
// answers per second (20), whatever each source's own share.
TEST_F(StackWithServer, DiscoveryAnswersAreCappedOverAllSources) {
    const Bytes query = FromHex(Discovery(17, 0, 0, "0.0.0.0", 0x1111));
    std::vector<std::pair<int, Bytes>> sources;
    for (int i = 1; i <= 40; ++i) {
        const std::string addr = "127.0.1." + std::to_string(i);
        const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(addr.c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const in_addr lo{inet_addr("127.0.0.1")};
        setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        Bytes packet = FramePacket(0x53, PT_FLAG_NAT | PT_FLAG_MULTICAST, query,
                                   static_cast<uint16_t>(i), 0x21);
        ptPktSeal(packet.data(), packet.size(), inet_addr(addr.c_str()));
        sources.emplace_back(sock, packet);
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = htonl(IPKTS_DISCOVERY_GROUP);
    group.sin_port = htons(IPKTS_DISCOVERY_PORT);
    for (int round = 0; round < 10; ++round) {
        for (const auto& [sock, packet] : sources) {
            sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                   sizeof group);
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    int answers = 0;
    while (auto seen = m_peer.Wait("GRX", milliseconds(500)))
        answers += (*seen)[4].compare(0, 4, "0214") == 0;
    EXPECT_GT(answers, 0);
    EXPECT_LE(answers, 20);
    for (const auto& source : sources) close(source.first);
}

// A requester on the server's address but another port sends ten NAT-test requests and ten
// discovery queries a second and never acknowledges an answer: the answers wait in windows of
// their own, so the application's messages to the server still arrive at once.
TEST_F(StackWithServer, NatRequestsFromServerAddressDoNotHoldBackSignalling) {
    LogIn();
    RawPeer requester("127.0.0.2");
    ASSERT_TRUE(requester.Ready());
    const uint16_t port = ntohs(ptKTSProtGetLocalPort());
    const Bytes query = FromHex(Discovery(17, 0, 0, "127.0.0.1", 0x3333, {0x11, 1, 1}));
    std::atomic<bool> stop{false};
    std::set<uint16_t> answers;
    std::thread flood([&] {
        for (uint16_t seq = 1; !stop.load(); ++seq) {
            requester.SendNatRequest(seq, port);
            requester.SendTo(requester.Frame(0x53, PT_FLAG_NAT, 0, query), port);
            requester.TakeAnswers(&answers);
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    auto nowMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);  // the peer's clock for its event times
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    constexpr int kMessages = 10;
    std::vector<double> postedAt;
    for (int i = 0; i < kMessages; ++i) {
        postedAt.push_back(nowMs());
        PostToServer(AppMessage(1, {static_cast<uint8_t>(i)}));
        std::this_thread::sleep_for(milliseconds(1000));  // the pace of the load, not a wait
    }
    std::vector<double> delays(kMessages, -1);
    while (auto rx = m_peer.Wait("RX", milliseconds(3000))) {
        const Bytes payload = FromHex((*rx)[4]);
        if (payload.size() == 10 && payload[9] < kMessages)
            delays[payload[9]] = std::stod(rx->back()) - postedAt[payload[9]];
        if (std::count(delays.begin(), delays.end(), -1) == 0) break;
    }
    stop.store(true);
    flood.join();
    const double worst = *std::max_element(delays.begin(), delays.end());
    std::printf("%zu answers to the requester; worst delay of a message %.0f ms\n", answers.size(),
                worst);
    EXPECT_GT(answers.size(), 0u);
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_GE(delays[i], 0) << "message " << i << " never arrived";
        EXPECT_LT(delays[i], 1000) << "message " << i;
    }
}

// Packets over TCP: two in one write and one split across writes arrive whole; a stream that
// does not start like a packet is dropped; an echo request comes back over the connection.
TEST_F(StackWithServer, TcpFramingBothWays) {
    LogIn();
    ptKTSProtSetTCPReport(1);
    m_peer.Command("tcpconnect " + std::to_string(IPKTS_PORT));
    auto connected = m_peer.Wait("TCPOK");
    ASSERT_TRUE(connected);
    const uint16_t peerPort = static_cast<uint16_t>(std::stoi((*connected)[1]));
    auto opened = ReadPosting(m_app);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->source, PT_SRC_TCP);
    EXPECT_EQ(opened->code, 9u);
    EXPECT_EQ(opened->payload.size(), 35u);
    EXPECT_EQ(opened->payload[2], 0);  // event: opened
    EXPECT_EQ(ptKTSProtTCPGetLocalPort(HostIp("127.0.0.2"), peerPort), IPKTS_PORT);

    const Bytes m1 = AppMessage(40, {1}), m2 = AppMessage(41, Bytes(30, 2)), m3 = AppMessage(42, {3});
    m_peer.Command("tcpsend 21 00 " + Hex(m1) + "," + Hex(m2));
    m_peer.Command("tcpsend 21 00 " + Hex(m3) + " split");
    for (const Bytes* m : {&m1, &m2, &m3}) {
        auto got = ReadPosting(m_app);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, *m);
    }
    m_peer.Command("tcpraw " + Hex(Bytes(20, 0x55)));
    std::this_thread::sleep_for(milliseconds(100));
    m_peer.Command("tcpsend 21 00 " + Hex(m1));
    ExpectOnlyPosting(m1);

    const Bytes data = {7, 7, 0, 7};
    m_peer.Command("tcpsend 53 10 " + Hex(data));
    auto echo = m_peer.Wait("TRX");
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)[2], "54");
    EXPECT_EQ((*echo)[3], "20");
    EXPECT_EQ((*echo)[4], Hex(data));
    EXPECT_EQ(m_peer.Count("BAD"), 0);
}

// The transport element: mode 3 needs an existing connection (none: not sent at all); mode 2
// takes UDP when there is none.
TEST_F(StackWithServer, TcpModesWithoutConnection) {
    auto post = [&](const Bytes& payload, uint8_t mode) {
        uint8_t addr[16];
        size_t addrLen = ptTaskAddrMake(addr, HostIp("127.0.0.2"), m_peer.Port());
        const uint8_t element[5] = {0x7F, 3, 0x68, 1, mode};
        std::copy(element, element + 5, addr + addrLen);
        addrLen += 5;
        ASSERT_GT(ptKTSProtPostMsg(m_tx, PT_SRC_APP, 5, 1, addr, static_cast<uint16_t>(addrLen),
                                   payload.data(), static_cast<uint16_t>(payload.size())),
                  0);
    };
    post(AppMessage(1, {3}), 3);
    post(AppMessage(1, {2}), 2);
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(rx);
    EXPECT_EQ((*rx)[4], Hex(AppMessage(1, {2})));

    // Mode 1 connects; nobody listens on the peer's UDP port over TCP, so the connect fails at
    // once (event 2) and nothing goes by UDP either.
    ptKTSProtSetTCPReport(1);
    post(AppMessage(1, {1}), 1);
    auto failed = ReadPosting(m_app);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->source, PT_SRC_TCP);
    EXPECT_EQ(failed->code, 9u);
    ASSERT_EQ(failed->payload.size(), 35u);
    EXPECT_EQ(failed->payload[2], 2);
    EXPECT_FALSE(m_peer.Wait("RX", milliseconds(200)));
}

// A TCP connection from `from` to the stack's listener (blocking connect); -1 when refused.
int ConnectFrom(const char* from, uint16_t port = IPKTS_PORT) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Whether the stack's listener has taken every connection the kernel completed for it (the
// receive queue of a listening socket in /proc/net/tcp is its accept queue).
bool ListenerQueueEmpty() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char listener[32];
    std::snprintf(listener, sizeof listener, "0100007F:%04X", IPKTS_PORT);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local == listener && state == "0A") return queues.substr(queues.find(':') + 1) == "00000000";
    }
    return true;
}

// Whether the other side closed the connection within the limit.
bool ClosedWithin(int sock, milliseconds limit) {
    pollfd pfd{sock, POLLIN, 0};
    char byte;
    return poll(&pfd, 1, static_cast<int>(limit.count())) == 1 && recv(sock, &byte, 1, 0) <= 0;
}

// Takes the stack's connection events until none has come for a while.
void DrainConnectionEvents(int app) {
    while (auto got = ReadPosting(app, milliseconds(300))) EXPECT_EQ(got->source, PT_SRC_TCP);
}

// Opens 100 connections from a stranger, one at a time, so that none waits for a retry of a
// handshake the kernel dropped while the stack had not yet taken the ones before.
void HoldStrangerConnections(std::vector<int>* held) {
    for (int i = 0; i < 100; ++i) {
        const int sock = ConnectFrom("127.0.0.5");
        ASSERT_GE(sock, 0) << i;
        held->push_back(sock);
        ASSERT_TRUE(zor_test::WaitFor(ListenerQueueEmpty)) << i;
    }
}

// A stranger holding 100 idle connections open fills the table; the call server's new connection
// still delivers its packet (acknowledged by UDP to the connection's port) and keeps its place
// when the stranger opens 100 more; the stack still opens a connection of its own for an outgoing
// TCP message.
TEST_F(StackWithServer, IdleConnectionsMakeRoomForNewOnes) {
    LogIn();
    ptKTSProtSetTCPReport(1);
    std::vector<int> held;
    HoldStrangerConnections(&held);
    DrainConnectionEvents(m_app);
    ptKTSProtSetTCPReport(0);

    m_peer.Command("tcpconnect " + std::to_string(IPKTS_PORT) + " sameport");
    ASSERT_TRUE(m_peer.Wait("TCPOK"));
    for (const Bytes& message : {AppMessage(40, {4, 5, 6}), AppMessage(41, {7})}) {
        m_peer.Command("tcpsend 21 04 " + Hex(message));
        auto got = ReadPosting(m_app);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, message);
        EXPECT_TRUE(m_peer.Wait("ACKED"));
        if (held.size() < 200) HoldStrangerConnections(&held);
    }

    // The stack's own connection, to a listener of the test.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.6");
    socklen_t atLen = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &atLen);
    uint8_t addr[16];
    size_t addrLen = ptTaskAddrMake(addr, HostIp("127.0.0.6"), ntohs(at.sin_port));
    addrLen += ptTcpAddrElement(addr + addrLen, 1);
    const Bytes outgoing = AppMessage(1, {7, 7});
    ASSERT_GT(ptKTSProtPostMsg(m_tx, PT_SRC_APP, 5, 1, addr, static_cast<uint16_t>(addrLen),
                               outgoing.data(), static_cast<uint16_t>(outgoing.size())),
              0);
    pollfd pfd{listener, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    uint8_t buf[256];
    pfd = {accepted, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    const ssize_t n = recv(accepted, buf, sizeof buf, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(PT_HEADER_SIZE + outgoing.size()));
    EXPECT_EQ(Bytes(buf + PT_HEADER_SIZE, buf + n), outgoing);
    close(accepted);
    close(listener);
    for (int sock : held) close(sock);
}

// With the table full (32), the connection idle the longest gives way to a new one: neither the
// one opened last nor the first one opened, which has since carried a packet.
TEST_F(StackWithServer, LongestIdleConnectionGivesWay) {
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(ConnectFrom("127.0.0.5"));
        ASSERT_GE(held.back(), 0) << i;
        ASSERT_TRUE(zor_test::WaitFor(ListenerQueueEmpty)) << i;
    }
    Bytes echo = FramePacket(0x53, PT_FLAG_ECHO_REQ, {1, 2, 3}, 1, 0x21);
    ptPktSeal(echo.data(), echo.size(), inet_addr("127.0.0.5"));
    ASSERT_EQ(send(held[0], echo.data(), echo.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(echo.size()));
    pollfd pfd{held[0], POLLIN, 0};
    uint8_t reply[64];
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    ASSERT_EQ(recv(held[0], reply, sizeof reply, 0), static_cast<ssize_t>(echo.size()));

    const int newest = ConnectFrom("127.0.0.5");
    ASSERT_GE(newest, 0);
    EXPECT_TRUE(ClosedWithin(held[1], milliseconds(5000)));
    for (int sock : {held[0], held[2], held[31], newest})
        EXPECT_FALSE(ClosedWithin(sock, milliseconds(100)));
    for (int sock : held) close(sock);
    close(newest);
}

// Connections without a whole packet for the idle bound are closed: one silent, one that trickles
// the start of a packet a byte at a time.
TEST_F(StackWithServer, IdleConnectionsAreClosed) {
    ptKTSProtTCPStop();
    {
        zor_test::ScopedEnv idle("ZOR_IPKTS_TCP_IDLE", "1");
        ASSERT_EQ(ptKTSProtTCPStart(), 0);
    }
    const int silent = ConnectFrom("127.0.0.5");
    const int trickle = ConnectFrom("127.0.0.5");
    ASSERT_GE(silent, 0);
    ASSERT_GE(trickle, 0);
    const auto start = std::chrono::steady_clock::now();
    const Bytes packet = FramePacket(0x21, 0, AppMessage(40, {1}), 1, 0x21);
    bool trickleClosed = false;
    for (size_t i = 0; i < 10 && !trickleClosed; ++i) {
        send(trickle, &packet[i], 1, MSG_NOSIGNAL);
        trickleClosed = ClosedWithin(trickle, milliseconds(300));
    }
    EXPECT_TRUE(trickleClosed);
    EXPECT_TRUE(ClosedWithin(silent, milliseconds(2000)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(900));
    close(silent);
    close(trickle);
}

TEST(StackLifecycle, ReleaseLeavesNoFilesThreadsOrDescriptors) {
    zor_test::TempDir dir;
    CallServerPeer peer;
    ASSERT_TRUE(peer.Ready());
    const int fds = zor_test::CountOpenFds();
    const int threads = CountThreads();

    ASSERT_EQ(ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr, dir.path().c_str()), 0);
    // A second initialisation while it runs opens nothing more.
    const int fdsRunning = zor_test::CountOpenFds();
    ASSERT_EQ(ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr, dir.path().c_str()), 0);
    EXPECT_EQ(zor_test::CountOpenFds(), fdsRunning);

    const int app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ, 0);
    const int tx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    ASSERT_GE(app, 0);
    uint8_t addr[10];
    ptTaskAddrMake(addr, HostIp("127.0.0.2"), peer.Port());
    const Bytes payload = AppMessage(1, {});
    ptKTSProtPostMsg(tx, 0, 5, 1, addr, 10, payload.data(), static_cast<uint16_t>(payload.size()));
    ASSERT_TRUE(peer.Wait("RX"));

    // The application's reader blocks on its queue; the release wakes it.
    int readResult = 0;
    std::thread reader([&] {
        uint8_t buf[PT_TASK_MSG_MAX];
        readResult = ptKTSProtReceive(app, buf, sizeof buf);
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(ptKTSProtRelease(), 0);
    reader.join();
    EXPECT_EQ(readResult, -1);
    EXPECT_EQ(ptKTSProtCloseQueue(app), -1);  // closed with the table

    EXPECT_TRUE(std::filesystem::is_empty(dir / "msg"));
    EXPECT_EQ(zor_test::CountOpenFds(), fds);
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_EQ(ptKTSProtGetLocalPort(), 0xFFFF);
    EXPECT_EQ(ptKTSProtRelease(), 0);  // a stopped stack stays stopped
}

// Release and restart while messages go both ways, over UDP and TCP: each release leaves no
// queue file, descriptor or thread behind.
TEST(StackLifecycle, RestartUnderTraffic) {
    zor_test::TempDir dir;
    CallServerPeer peer({"--echo"});
    ASSERT_TRUE(peer.Ready());
    const int fds = zor_test::CountOpenFds();
    const int threads = CountThreads();
    const Bytes payload = AppMessage(60, Bytes(40, 1));
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr, dir.path().c_str()), 0);
        const int app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
        const int tx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
        peer.Command("target 127.0.0.1 " + std::to_string(ntohs(ptKTSProtGetLocalPort())));
        if (round == 0) peer.Command("tcpconnect " + std::to_string(IPKTS_PORT));
        uint8_t addr[10];
        ptTaskAddrMake(addr, HostIp("127.0.0.2"), peer.Port());
        for (int i = 0; i < 50; ++i) {
            ptKTSProtPostMsg(tx, PT_SRC_APP, 5, 1, addr, sizeof addr, payload.data(),
                             static_cast<uint16_t>(payload.size()));
        }
        ASSERT_TRUE(ReadPosting(app)) << round;  // answers are on their way back
        EXPECT_EQ(ptKTSProtRelease(), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "msg")) << round;
        EXPECT_EQ(zor_test::CountOpenFds(), fds) << round;
        EXPECT_EQ(CountThreads(), threads) << round;
    }
}

TEST(StackLifecycle, NatAndTcpCallsWithoutAPeer) {
    zor_test::TempDir dir;
    ASSERT_EQ(ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr, dir.path().c_str()), 0);
    EXPECT_EQ(ptKTSProtIsNATEnabled(), 1);  // the stack starts with the NAT module on
    EXPECT_EQ(ptKTSProtGetNATState(), 2);
    EXPECT_EQ(ptKTSProtStartNATCheck(3, HostIp("127.0.0.2"), 5588), -1);  // no such plan
    EXPECT_EQ(ptKTSProtGetMappedAddr(nullptr, nullptr), -1);
    EXPECT_EQ(ptKTSProtGetNATAddrs(nullptr, nullptr, nullptr, nullptr), -1);
    ptKTSProtSetNATMode(0);
    EXPECT_EQ(ptKTSProtGetNATState(), 1);
    EXPECT_EQ(ptKTSProtStartNATCheck(0, HostIp("127.0.0.2"), 5588), -1);  // module off
    ptKTSProtSetNATMode(1);
    ptKTSProtSetNATMode(1);
    EXPECT_EQ(ptKTSProtGetNATState(), 2);
    EXPECT_EQ(ptKTSProtSetNATOverTCP(1), 0);
    EXPECT_EQ(ptKTSProtSetNATOverTCP(2), -1);
    EXPECT_EQ(ptKTSProtTCPStart(), 0);  // runs with the stack already
    EXPECT_EQ(ptKTSProtTCPGetLocalPort(HostIp("127.0.0.2"), 5588), 0xFFFF);  // no connection
    EXPECT_EQ(ptKTSProtTCPStop(), 0);
    EXPECT_EQ(ptKTSProtTCPStart(), 0);
    EXPECT_EQ(ptKTSProtRelease(), 0);
}

TEST(StackLifecycle, MainSocketTakesNextFreePort) {
    zor_test::TempDir dir;
    // A loopback address of this process's own, so that no other run takes its ports.
    const std::string localText = "127.77." + std::to_string(getpid() % 250 + 1) + ".7";
    const char* local = localText.c_str();
    std::vector<int> blockers;
    auto block = [&](uint16_t port) {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(local);
        a.sin_port = htons(port);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        blockers.push_back(s);
    };
    block(5588);
    ASSERT_EQ(ptKTSProtInitialize(inet_addr(local), nullptr, nullptr, dir.path().c_str()), 0);
    EXPECT_EQ(ptKTSProtGetLocalPort(), htons(5589));
    ptKTSProtRelease();

    for (uint16_t port = 5589; port < 5620; ++port) block(port);
    const int fds = zor_test::CountOpenFds();
    EXPECT_EQ(ptKTSProtInitialize(inet_addr(local), nullptr, nullptr, dir.path().c_str()), -2);
    EXPECT_EQ(ptKTSProtGetLocalPort(), 0xFFFF);
    EXPECT_EQ(zor_test::CountOpenFds(), fds);  // a failed start leaves nothing open
    EXPECT_TRUE(std::filesystem::is_empty(dir / "msg"));
    for (int s : blockers) close(s);
}

}  // namespace
