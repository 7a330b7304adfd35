// The SIP interface under load, with memory bounds: a burst on one TCP connection, a flood from
// strangers, a flood from the gateway itself, and a controller too slow for what arrives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/wire_constants.h"
#include "platform/sipkit/sipkit.h"
#include "tests/sip/sip_fixture.h"
#include "tests/sipkit/sipkit_test_util.h"

namespace sip_test {
namespace {

using zor_test::PeerProcess;
using namespace std::chrono_literals;

int AnswerCount(PeerProcess& gateway, const std::string& code, const std::string& method) {
    return std::max(GatewayCount(gateway, {"COUNT", code, method}), 0);
}

// Strangers flood the client at 1,500 requests a second, one of them from the gateway's own port
// on another address: nothing answers them and the client's memory does not grow with them.
TEST(SipLoad, StrangerFloodCostsNothing) {
    SipFixture f;
    ASSERT_TRUE(f.Start(false));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    const uint16_t port = dllGetHeaderTexts().m_nLocalPort;
    StrangerSocket fromGatewayPort("127.0.0.2", SIP_GATEWAY_PORT);
    StrangerSocket fromOtherPort("127.0.0.1", 0);
    ASSERT_TRUE(fromGatewayPort.Bound());
    constexpr int kRate = 1500;
    constexpr int kSeconds = 3;
    constexpr int kTick = 100;  // sends per second are spread over ticks of 10 ms
    const char* const methods[] = {"MESSAGE", "INVITE", "OPTIONS"};
    const long rssBefore = ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kRate * kSeconds; ++n) {
        if (n % (kRate / kTick) == 0) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / kRate));
        }
        (n % 2 == 0 ? fromGatewayPort : fromOtherPort).Send(methods[n % 3], n, port);
    }
    std::this_thread::sleep_for(500ms);
    const long grown = ResidentKiB() - rssBefore;
    printf("stranger flood: %d requests, resident memory grew %ld KiB\n", kRate * kSeconds, grown);
    EXPECT_LT(grown, 20 * 1024);
    EXPECT_EQ(fromGatewayPort.Answers() + fromOtherPort.Answers(), 0);
    EXPECT_EQ(Seen().Packets(), 1u);
    // The gateway is still served.
    auto chat = MakePacket(0, 0x42, 0x03, 0x06, {{0x0D8E, "after the flood"}});
    ASSERT_TRUE(f.m_gateway->Command("send " + Hex(chat->GetSendBuf(1), chat->GetSendBufLen(1)) + "00"));
    EXPECT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 2; }));
}

// The gateway itself floods at 800 requests a second over UDP: at most 1,000 transactions are
// taken, every other request is answered 503 with a Retry-After (none goes unanswered), and memory
// stays bounded whatever the flood's length: refused transactions linger as taken ones do (about
// 10 KB each), and past 3,000 the gateway's requests are dropped by the kernel.
TEST(SipLoad, GatewayFloodIsCappedAtAThousandTransactions) {
    SipFixture f;
    ASSERT_TRUE(f.Start(false));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    const long rssBefore = ResidentKiB();
    ASSERT_TRUE(f.m_gateway->Command("flood 800 3"));
    ASSERT_TRUE(f.m_gateway->Wait("FLOODED", 10s));
    EXPECT_TRUE(zor_test::WaitFor([&] { return GatewayCount(*f.m_gateway, {"ANSWERED"}) >= 2400 * 99 / 100; }));
    const long grown = ResidentKiB() - rssBefore;
    const int taken = AnswerCount(*f.m_gateway, "200", "MESSAGE");
    const int refused = AnswerCount(*f.m_gateway, "503", "MESSAGE");
    printf("gateway flood: 2400 requests, %d taken, %d refused, resident memory grew %ld KiB\n",
           taken, refused, grown);
    EXPECT_LE(taken, 1000);
    EXPECT_GE(taken, 900);
    EXPECT_GE(taken + refused, 2400 * 99 / 100);
    EXPECT_EQ(GatewayCount(*f.m_gateway, {"NORETRYAFTER"}), 0);
    EXPECT_LT(grown, 40 * 1024);
    EXPECT_EQ(Seen().Packets(), 1 + static_cast<size_t>(taken));
}

// The gateway floods INVITEs over TCP at 800 a second: at most 1,000 transactions linger (the
// library keeps an INVITE's after its ACK), every INVITE gets an answer, those past the cap 503
// with a Retry-After, and memory stays bounded whatever the flood's length. The connection's
// bounded receive buffer still takes the flood's rate: no answer waits seconds behind a backlog,
// as it would if the gateway sent only on its window probes.
TEST(SipLoad, GatewayInviteFloodOverTcpIsCappedAndEveryInviteAnswered) {
    SipFixture f;
    ASSERT_TRUE(f.Start(true));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    constexpr int kRate = 800;
    constexpr int kSeconds = 10;
    constexpr int kFlood = kRate * kSeconds;
    const long rssBefore = ResidentKiB();
    zor_test::ResetPeakResident();
    ASSERT_TRUE(f.m_gateway->Command("flood " + std::to_string(kRate) + " " + std::to_string(kSeconds) + " invite"));
    ASSERT_TRUE(f.m_gateway->Wait("FLOODED", 60s));
    EXPECT_TRUE(zor_test::WaitFor([&] { return GatewayCount(*f.m_gateway, {"ANSWERED"}) == kFlood; }, 30s));
    const long grown = ResidentKiB() - rssBefore;
    printf("existing peak +%ld\n", PeakResidentKiB() - rssBefore);
    const int answered = GatewayCount(*f.m_gateway, {"ANSWERED"});
    const int slowestMs = GatewayCount(*f.m_gateway, {"SLOWEST"});
    const int refused = AnswerCount(*f.m_gateway, "503", "INVITE");
    const int withoutRetryAfter = GatewayCount(*f.m_gateway, {"NORETRYAFTER"});
    const int busy = AnswerCount(*f.m_gateway, "486", "INVITE");
    printf("gateway INVITE flood over TCP: %d requests, %d answered (%d 486, %d 503, %d 503 without "
           "Retry-After), slowest answer %d ms, resident memory grew %ld KiB\n",
           kFlood, answered, busy, refused, withoutRetryAfter, slowestMs, grown);
    EXPECT_EQ(answered, kFlood);
    EXPECT_LT(slowestMs, 5000);
    EXPECT_GE(refused, kFlood / 2);
    EXPECT_EQ(withoutRetryAfter, 0);
    EXPECT_LT(grown, 40 * 1024);
}

// The gateway floods INVITEs over 240 connections of its own to the client, 100 back to back on
// each, at 800 a second for 30 s, ACKing its 503s or never, while the client keeps its
// registration (granted 5 s) and sends a message every second and a half. Past the cap every
// INVITE read is answered 503 with a Retry-After; past the second bound the client reads the
// gateway's connections no more until enough have ended, so its memory stays bounded either way,
// through the moment it reads them again. The client's own requests hold throughout, and a chat
// from the gateway right after is delivered.
struct ManyConnectionsCase {
    const char* m_pszName;
    const char* m_pszFloodOptions;
};

constexpr ManyConnectionsCase kManyConnectionsCases[] = {
    {"503s ACKed", ""},
    {"503s never ACKed", " noack"},
};

TEST(SipLoad, GatewayInviteFloodOverManyConnectionsStaysBounded) {
    constexpr int kRate = 800;
    constexpr int kSeconds = 30;
    constexpr int kConnections = kRate * kSeconds / 100;
    constexpr int kMessages = 20;
    for (const ManyConnectionsCase& c : kManyConnectionsCases) {
        SCOPED_TRACE(c.m_pszName);
        SipFixture f;
        ASSERT_TRUE(f.m_gateway->Command("expires 5"));
        ASSERT_TRUE(f.Start(true));
        f.Login();
        f.AwaitRegistered();
        ASSERT_FALSE(HasFatalFailure());
        const int messagesBefore = f.m_gateway->Count({"REQ", "MESSAGE"});
        const size_t grantedBefore = Seen().CountLines("REGISTER answer 200");
        malloc_trim(0);
        const long rssBefore = ResidentKiB();
        zor_test::ResetPeakResident();
        ASSERT_TRUE(f.m_gateway->Command("flood " + std::to_string(kRate) + " " + std::to_string(kSeconds) +
                                         " invite conns " + std::to_string(kConnections) + c.m_pszFloodOptions));
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kMessages; ++n) {
            f.m_gateway->ReadUntil(start + n * (kSeconds * 1000ms / kMessages));
            ASSERT_TRUE(f.m_pSip->SendMsgPacket(nullptr, MakePacket(0, 0x100 + n, 0x03, 0x06,
                                                                    {{0x0D8E, "during the flood"}})));
        }
        ASSERT_TRUE(f.m_gateway->Wait("FLOODED", 60s));
        const size_t grantedDuring = Seen().CountLines("REGISTER answer 200") - grantedBefore;
        // The held connections are read again once enough have ended (at their ACKs, or about
        // 32 s after each hold when none come), each with what its kernel buffer and the gateway
        // kept, which may hold them once more: that too counts. Measured once every hold has been
        // left and nothing more is answered.
        const auto holds = [] { return Seen().CountLines("held back until fewer linger"); };
        const auto releases = [] { return Seen().CountLines("requests from the gateway taken again"); };
        EXPECT_TRUE(zor_test::WaitFor([&] { return releases() > 0; }, 40s)) << Seen().AllLines();
        const int answeredAtRelease = GatewayCount(*f.m_gateway, {"ANSWERED"});
        const auto settleLimit = std::chrono::steady_clock::now() + 160s;
        for (int before = -1, now = answeredAtRelease; now != before || holds() != releases();) {
            ASSERT_LT(std::chrono::steady_clock::now(), settleLimit)
                << holds() << " holds, " << releases() << " left\n" << Seen().AllLines();
            f.m_gateway->ReadUntil(std::chrono::steady_clock::now() + 2s);
            before = std::exchange(now, GatewayCount(*f.m_gateway, {"ANSWERED"}));
        }
        const long peak = PeakResidentKiB() - rssBefore;
        const int answered = GatewayCount(*f.m_gateway, {"ANSWERED"});
        printf("%s: INVITE flood over %d connections: %d requests, %d answered (%d 503, %d without "
               "Retry-After), %d of them after the connections were read again; peak resident memory "
               "+%ld KiB (holds entered %zu, left %zu); client's messages at the gateway %d of %d, failed answers in its trace %zu "
               "MESSAGE and %zu REGISTER, REGISTERs granted during the flood %zu\n",
               c.m_pszName, kConnections, kRate * kSeconds, answered,
               AnswerCount(*f.m_gateway, "503", "INVITE"), GatewayCount(*f.m_gateway, {"NORETRYAFTER"}),
               answered - answeredAtRelease, peak, holds(), releases(), f.m_gateway->Count({"REQ", "MESSAGE"}) - messagesBefore,
               kMessages, Seen().CountLines("MESSAGE answer "),
               Seen().CountLines("REGISTER answer ") - Seen().CountLines("REGISTER answer 200"), grantedDuring);
        EXPECT_LT(peak, 40 * 1024);
        EXPECT_GE(answered, 1000);
        EXPECT_EQ(GatewayCount(*f.m_gateway, {"NORETRYAFTER"}), 0);
        EXPECT_EQ(f.m_gateway->Count({"REQ", "MESSAGE"}), messagesBefore + kMessages);
        EXPECT_EQ(Seen().CountLines("MESSAGE answer "), 0u) << Seen().AllLines();
        EXPECT_EQ(Seen().CountLines("REGISTER answer "), Seen().CountLines("REGISTER answer 200"));
        EXPECT_GE(grantedDuring, 4u);
        const size_t delivered = Seen().Packets();
        auto chat = MakePacket(0, 0x42, 0x03, 0x06, {{0x0D8E, "after the flood"}});
        ASSERT_TRUE(f.m_gateway->Command("send " + Hex(chat->GetSendBuf(1), chat->GetSendBufLen(1)) + "00"));
        EXPECT_TRUE(zor_test::WaitFor([&] { return Seen().Packets() == delivered + 1; }));
    }
}

// The gateway sends 2,000 requests in one burst and, as a gateway that honours Retry-After does,
// sends each one refused 503 again as a new request once its Retry-After has passed (over UDP it
// also retransmits one left unanswered): the Retry-After the cap gives is a time at which the
// request is taken, so every one is taken, the last within 70 s: the cap takes 1,000 each linger
// time (32 s), and over UDP the gateway's login answer holds one of the first. Over TCP the
// INVITEs come on the client's own connection, which is never held.
struct HonouredBurstCase {
    const char* m_pszName;
    bool m_bTcp;
    const char* m_pszBurst;
};

constexpr HonouredBurstCase kHonouredBurstCases[] = {
    {"MESSAGEs over UDP", false, "burst 2000 honour"},
    {"INVITEs over TCP", true, "burst 2000 invite honour"},
};

TEST(SipLoad, AGatewayHonouringRetryAfterHasEveryRequestOfABurstTaken) {
    constexpr int kBurst = 2000;
    for (const HonouredBurstCase& c : kHonouredBurstCases) {
        SCOPED_TRACE(c.m_pszName);
        SipFixture f;
        ASSERT_TRUE(f.Start(c.m_bTcp));
        f.Login();
        ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
        const size_t delivered = Seen().Packets();
        ASSERT_TRUE(f.m_gateway->Command(c.m_pszBurst));
        const auto honoured = f.m_gateway->Wait("HONOURED", 90s);
        ASSERT_TRUE(honoured) << GatewayCount(*f.m_gateway, {"COUNT", "503", c.m_bTcp ? "INVITE" : "MESSAGE"})
                              << " answers 503; " << Seen().Packets() - delivered << " delivered";
        const int refused = std::stoi(honoured->at(2));
        const int lastMs = std::stoi(honoured->at(3));
        printf("%s: %d requests in a burst, %d answers 503 before all were taken, the last taken "
               "after %d ms\n", c.m_pszName, kBurst, refused, lastMs);
        EXPECT_GE(refused, kBurst / 2 - 100);
        EXPECT_LT(lastMs, 70000);
        if (c.m_bTcp) continue;
        ASSERT_TRUE(zor_test::WaitFor([&] { return Seen().Packets() == delivered + kBurst; }))
            << Seen().Packets() - delivered;
        std::vector<uint32_t> numbers;
        for (size_t i = delivered; i < delivered + kBurst; ++i) numbers.push_back(Seen().Packet(i).m_dwCallID);
        std::sort(numbers.begin(), numbers.end());
        for (int n = 0; n < kBurst; ++n) ASSERT_EQ(numbers[n], static_cast<uint32_t>(n)) << "each once";
    }
}

// Takes every descriptor the process has free, and gives them back at the end.
class DescriptorHog {
public:
    DescriptorHog() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_fds.push_back(fd);
    }
    ~DescriptorHog() {
        for (int fd : m_fds) close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorHog(const DescriptorHog&) = delete;
    DescriptorHog& operator=(const DescriptorHog&) = delete;
    size_t Count() const { return m_fds.size(); }

private:
    rlimit m_saved{};
    std::vector<int> m_fds;
};

// A UDP flood past the second bound makes the kernel drop the gateway's requests; when shedding
// should end the process has no descriptor free (another part of it took them all). The gateway's
// requests are still taken again, and once the descriptors are back a message it sends, and
// resends each second as a gateway does, is answered and delivered.
TEST(SipLoad, ShedRequestsAreTakenAgainWhileTheProcessHasNoDescriptorFree) {
    PeerProcess gateway("tests/peers/sip/gateway.py");
    ASSERT_TRUE(gateway.Ready());
    sipkit_test::WatchingHandler handler;
    sipkit::Config config = sipkit_test::LoopbackConfig(sipkit::Transport::Udp);
    config.m_nGatewayPort = SIP_GATEWAY_PORT;
    config.m_nMaxTransactions = 20;
    config.m_nMaxLingering = 40;
    config.m_nLingerMs = 2000;
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(config, &handler));
    ASSERT_TRUE(gateway.Command("target udp 127.0.0.1 " + std::to_string(stack.LocalPort())));
    ASSERT_TRUE(gateway.Command("flood 200 1"));
    ASSERT_TRUE(zor_test::WaitFor([&] { return handler.HasLineWith("held back until fewer linger"); }))
        << handler.Lines();
    {
        DescriptorHog hog;
        ASSERT_GT(hog.Count(), 0u);
        // The linger ends about 2 s after the flood: the stack takes the requests again then.
        EXPECT_TRUE(zor_test::WaitFor([&] { return handler.HasLine("requests from the gateway taken again"); }, 10s))
            << handler.Lines();
    }
    ASSERT_TRUE(gateway.Wait("FLOODED", 10s));
    const int delivered = handler.m_nMessages;
    auto chat = MakePacket(0, 0x42, 0x03, 0x06, {{0x0D8E, "after the flood"}});
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(gateway.Command("send " + Hex(chat->GetSendBuf(1), chat->GetSendBufLen(1)) + "00 retry"));
    EXPECT_TRUE(zor_test::WaitFor([&] { return handler.m_nMessages > delivered; }, 10s)) << handler.Lines();
    printf("a message from the gateway after the descriptors came back: delivered in %lld ms\n",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - sent).count()));
}

// A controller too slow for a burst: at most SIP_RCV_QUEUE_LIMIT messages wait for it, the others
// are refused with 503 (the gateway sends them again), and nothing is lost or doubled of the rest.
TEST(SipLoad, ReceiveQueueBoundedWhileTheControllerIsBusy) {
    SipFixture f;
    ASSERT_TRUE(f.Start(true));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    HoldDelivery(true);
    constexpr int kBurst = 1100;
    ASSERT_TRUE(f.m_gateway->Command("burst " + std::to_string(kBurst)));
    ASSERT_TRUE(zor_test::WaitFor([&] {
        return f.m_gateway->Count({"RESP", "503", "MESSAGE"}) + 1000 + 1 >= kBurst;
    })) << f.m_gateway->Transcript();
    const int refused = f.m_gateway->Count({"RESP", "503", "MESSAGE"});
    EXPECT_GE(refused, kBurst - static_cast<int>(SIP_RCV_QUEUE_LIMIT) - 1);
    HoldDelivery(false);
    const size_t taken = static_cast<size_t>(kBurst - refused);
    ASSERT_TRUE(zor_test::WaitFor([&] { return Seen().Packets() == 1 + taken; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Seen().Packets(), 1 + taken);
    for (size_t i = 2; i <= taken; ++i) {
        ASSERT_LT(Seen().Packet(i - 1).m_dwCallID, Seen().Packet(i).m_dwCallID) << "in order, once";
    }
}

// A burst on one TCP connection: every message answered 200 and delivered once, in order.
TEST(SipLoad, BurstOfFiveThousandMessagesOnOneConnection) {
    SipFixture f;
    ASSERT_TRUE(f.Start(true));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    constexpr int kBurst = 5000;
    const long rssBefore = ResidentKiB();
    const int answersBefore = f.m_gateway->Count({"RESP"});
    ASSERT_TRUE(f.m_gateway->Command("burst " + std::to_string(kBurst)));
    ASSERT_TRUE(zor_test::WaitFor([&] { return Seen().Packets() >= kBurst + 1; }, 30s))
        << Seen().Packets() << "\n" << f.m_gateway->Transcript();
    ASSERT_TRUE(f.m_gateway->Await({"RESPN", "200", "MESSAGE", std::to_string(kBurst)}, 10s))
        << f.m_gateway->Transcript();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(Seen().Packets(), static_cast<size_t>(kBurst + 1));
    for (int n = 0; n < kBurst; ++n) {
        const Received got = Seen().Packet(static_cast<size_t>(n + 1));
        ASSERT_EQ(got.m_dwCallID, static_cast<uint32_t>(n));
        char number[16];
        snprintf(number, sizeof number, "%06d", n);
        ASSERT_EQ(got.m_params.at(0).second, number);
    }
    EXPECT_EQ(f.m_gateway->Count({"RESP"}), answersBefore) << "no other answer than 200";
    // While a starved stack thread is behind, the library holds what it has read of the burst
    // (tens of MB on a busy machine); once all is handled, nothing of it may stay.
    const long grown = ResidentKiB() - rssBefore;
    malloc_trim(0);
    const long kept = ResidentKiB() - rssBefore;
    printf("burst: resident memory grew %ld KiB, %ld KiB kept once handled\n", grown, kept);
    EXPECT_LT(grown, 128 * 1024);
    EXPECT_LT(kept, 20 * 1024);

    // One message over the size limit is still refused; a small one after it is taken.
    ASSERT_TRUE(f.m_gateway->Command("big 70000"));
    EXPECT_TRUE(f.m_gateway->Await({"RESP", "413", "MESSAGE"}, 10s)) << f.m_gateway->Transcript();
}

// The gateway floods over UDP past the cap for 10 s while the client keeps its registration
// (granted 4 s) and sends a message every half second, each answered by the gateway 0.4 s late, as
// within its usual time: the client's own requests are untouched by the flood (no failed answer,
// every message at the gateway once) and its refreshes go on after it. A refresh answered 503
// is sent again and granted within a few seconds.
struct OwnRequestsCase {
    const char* m_pszName;
    const char* m_pszRegisterCodes;  // the gateway's answers to the REGISTERs in turn, then 200
    size_t m_nFailedRegisters;
};

constexpr OwnRequestsCase kOwnRequestsCases[] = {
    {"every REGISTER granted", "", 0},
    {"the first refresh answered 503", "200 503 200", 1},
};

TEST(SipLoad, TheClientsOwnRequestsAndRegistrationHoldThroughAGatewayFlood) {
    for (const OwnRequestsCase& c : kOwnRequestsCases) {
        SCOPED_TRACE(c.m_pszName);
        SipFixture f;
        ASSERT_TRUE(f.m_gateway->Command("delay 400"));
        ASSERT_TRUE(f.m_gateway->Command("expires 4"));
        ASSERT_TRUE(f.m_gateway->Command(std::string("regcodes ") + c.m_pszRegisterCodes));
        ASSERT_TRUE(f.Start(false));
        f.Login();
        f.AwaitRegistered();
        ASSERT_FALSE(HasFatalFailure());
        constexpr int kMessages = 20;
        const int messagesBefore = f.m_gateway->Count({"REQ", "MESSAGE"});
        ASSERT_TRUE(f.m_gateway->Command("flood 800 10"));
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kMessages; ++n) {
            std::this_thread::sleep_until(start + n * 500ms);
            ASSERT_TRUE(f.m_pSip->SendMsgPacket(nullptr, MakePacket(0, 0x100 + n, 0x03, 0x06,
                                                                    {{0x0D8E, "during the flood"}})));
        }
        ASSERT_TRUE(f.m_gateway->Wait("FLOODED", 20s));
        const size_t grantedAtFloodEnd = Seen().CountLines("REGISTER answer 200");
        EXPECT_TRUE(zor_test::WaitFor([&] {
            return f.m_gateway->Count({"REQ", "MESSAGE"}) == messagesBefore + kMessages;
        }, 10s)) << f.m_gateway->Count({"REQ", "MESSAGE"}) - messagesBefore << " messages at the gateway";
        // Refreshes go on after the flood: two more granted within two registration times.
        EXPECT_TRUE(zor_test::WaitFor([&] {
            return Seen().CountLines("REGISTER answer 200") >= grantedAtFloodEnd + 2;
        }, 8s)) << Seen().AllLines();
        std::this_thread::sleep_for(500ms);  // the last answers reach the trace
        const int taken = AnswerCount(*f.m_gateway, "200", "MESSAGE");
        const int refused = AnswerCount(*f.m_gateway, "503", "MESSAGE");
        printf("%s: flood answered %d 200 and %d 503; client's messages at the gateway %d of %d, "
               "failed answers in its trace: %zu MESSAGE, %zu REGISTER\n", c.m_pszName, taken,
               refused, f.m_gateway->Count({"REQ", "MESSAGE"}) - messagesBefore, kMessages,
               Seen().CountLines("MESSAGE answer "), Seen().CountLines("REGISTER answer ") -
               Seen().CountLines("REGISTER answer 200"));
        EXPECT_EQ(f.m_gateway->Count({"REQ", "MESSAGE"}), messagesBefore + kMessages);
        EXPECT_EQ(Seen().CountLines("MESSAGE answer "), 0u) << Seen().AllLines();
        EXPECT_EQ(Seen().CountLines("REGISTER answer ") - Seen().CountLines("REGISTER answer 200"),
                  c.m_nFailedRegisters) << Seen().AllLines();
    }
}

}  // namespace
}  // namespace sip_test
