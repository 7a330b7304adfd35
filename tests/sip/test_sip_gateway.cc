// The SIP interface against the fake gateway, over UDP and over TCP, and the SIP layer's
// registration retry against the gateway's refusals and Retry-After.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/wire_constants.h"
#include "messaging/sip/body_scramble.h"
#include "platform/sipkit/sipkit.h"
#include "tests/sip/sip_fixture.h"
#include "tests/sipkit/sipkit_test_util.h"

namespace sip_test {
namespace {

using zor_test::PeerProcess;
using namespace std::chrono_literals;

class SipGatewayTest : public ::testing::TestWithParam<bool> {
protected:
    bool Tcp() const { return GetParam(); }
    std::string Proto() const { return Tcp() ? "tcp" : "udp"; }
};

// The SIP library keeps a descriptor of its own from its first use on.
void WarmUpSipLibrary() {
    struct Quiet : sipkit::Handler {
        bool OnMessage(const sipkit::IncomingMessage&) override { return true; }
        sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    } handler;
    sipkit::Config config;
    config.m_strLocalAddress = "127.0.0.1";
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(config, &handler));
}

TEST_P(SipGatewayTest, LoginRegisterChatBothWaysAndNoDescriptorLeft) {
    WarmUpSipLibrary();
    const int fdsBefore = zor_test::CountOpenFds();
    {
        SipFixture f;
        ASSERT_TRUE(f.m_gateway->Ready());
        const int fdsWithPeer = zor_test::CountOpenFds();
        ASSERT_TRUE(f.Start(Tcp())) << f.m_pSip->GetLastError();
        const uint16_t port = dllGetHeaderTexts().m_nLocalPort;
        EXPECT_GE(port, 49152);

        // The login fragment goes out unscrambled, with the designed header texts.
        auto login = MakePacket(1, 0x77, 0x01, 0x01, {{0x0D01, "user"}});
        const std::string loginHex = Hex(login->GetSendBuf(1), login->GetSendBufLen(1));
        f.Login();
        auto req = f.m_gateway->Await({"REQ", "MESSAGE"});
        ASSERT_TRUE(req);
        EXPECT_EQ((*req)[2], Proto());
        EXPECT_EQ(PeerProcess::Field(*req, "login"), "1");
        EXPECT_EQ(PeerProcess::Field(*req, "raw"), loginHex + "00");
        EXPECT_EQ(PeerProcess::Field(*req, "ct"), "application/zor+relay;devicekey=00000000;encryption=1");
        const std::string from = "<sip:00000000@127.0.0.1:" + std::to_string(port) + ">";
        EXPECT_EQ(PeerProcess::Field(*req, "from").substr(0, from.size()), from);

        // The answer reached ZORCallBack once, and the client registered with the device key.
        ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 1; }));
        EXPECT_EQ(Seen().Packet(0).m_wFCode, 0x0102);
        auto reg = f.m_gateway->Await({"REQ", "REGISTER"});
        ASSERT_TRUE(reg);
        EXPECT_EQ(PeerProcess::Field(*reg, "ct"), "application/zor+relay;devicekey=abcd1234");
        const std::string tp = Tcp() ? ";transport=TCP" : "";
        EXPECT_EQ(PeerProcess::Field(*reg, "contact"),
                  "<sip:00000131@127.0.0.1:" + std::to_string(port) + tp + ">");
        EXPECT_EQ(f.m_pSip->GetUserKey(), "00000131");
        EXPECT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("DeviceKey:********"); }));
        EXPECT_FALSE(Seen().HasLine("abcd1234")) << Seen().AllLines();

        // A chat message to the gateway: scrambled on the wire, the fragment byte for byte after.
        auto chat = MakePacket(0, 0x78, 0x03, 0x05, {{0x0D8E, "hello there"}, {0x0101, "\x05"}});
        const std::vector<uint8_t> fragment(chat->GetSendBuf(1),
                                            chat->GetSendBuf(1) + chat->GetSendBufLen(1));
        ASSERT_TRUE(f.m_pSip->SendMsgPacket(nullptr, std::move(chat)));
        auto sent = f.m_gateway->Await({"REQ", "MESSAGE"});
        ASSERT_TRUE(sent);
        EXPECT_EQ(PeerProcess::Field(*sent, "login"), "0");
        EXPECT_EQ(PeerProcess::Field(*sent, "ct"), "application/zor+relay;devicekey=abcd1234;encryption=1");
        EXPECT_EQ(PeerProcess::Field(*sent, "plain"), Hex(fragment.data(), fragment.size()));
        std::vector<uint8_t> scrambled = AppScrambleBody(fragment.data(), fragment.size());
        scrambled.push_back(0);
        EXPECT_EQ(PeerProcess::Field(*sent, "raw"), Hex(scrambled.data(), scrambled.size()));
        EXPECT_EQ(PeerProcess::Field(*sent, "raw").substr(0, 4), Hex(fragment.data(), 2));
        EXPECT_FALSE(f.m_gateway->Count({"BADHDR"})) << "header texts";

        // A full 1024-byte fragment (1025 bytes with its zero byte) stays on the chosen transport.
        auto big = MakePacket(0, 0x79, 0x03, 0x05, {{0x0D01, std::string(1500, 'b')}});
        ASSERT_EQ(big->GetSendBufLen(1), 1024);
        ASSERT_TRUE(f.m_pSip->SendMsgPacket(nullptr, std::move(big)));
        for (int piece = 1; piece <= 2; ++piece) {
            auto request = f.m_gateway->Await({"REQ", "MESSAGE"});
            ASSERT_TRUE(request);
            EXPECT_EQ((*request)[2], Proto());
            if (piece == 1) {
                EXPECT_EQ(PeerProcess::Field(*request, "len"), "1025");
            }
        }

        // A chat message from the gateway, sent three times (retransmissions): delivered once.
        auto incoming = MakePacket(0, 0x99, 0x03, 0x06, {{0x0D8E, "from the gateway"}});
        ASSERT_TRUE(f.m_gateway->Command(
            "send " + Hex(incoming->GetSendBuf(1), incoming->GetSendBufLen(1)) + "00 times 3"));
        ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() >= 2; }));
        ASSERT_TRUE(f.m_gateway->Await({"RESP", "200", "MESSAGE"}));
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(Seen().Packets(), 2u);
        const Received got = Seen().Packet(1);
        EXPECT_EQ(got.m_wFCode, 0x0306);
        EXPECT_EQ(got.m_dwCallID, 0x99u);
        ASSERT_EQ(got.m_params.size(), 1u);
        EXPECT_EQ(got.m_params[0].second, "from the gateway");

        ASSERT_TRUE(f.m_pSip->Release());
        // Shutting down un-registers.
        auto unreg = f.m_gateway->Await({"REQ", "REGISTER"});
        ASSERT_TRUE(unreg);
        EXPECT_EQ(PeerProcess::Field(*unreg, "expires"), "0");
        f.m_pSip.reset();
        EXPECT_EQ(zor_test::CountOpenFds(), fdsWithPeer);

    }
    EXPECT_EQ(zor_test::CountOpenFds(), fdsBefore);
}

TEST_P(SipGatewayTest, InviteGetsReliable180WithOwnSdpUntilPrackThenCancelGives487) {
    SipFixture f;
    ASSERT_TRUE(f.Start(Tcp()));
    f.Login();
    f.AwaitRegistered();
    const int fdsBefore = zor_test::CountOpenFds();

    ASSERT_TRUE(f.m_gateway->Command("invite prack 1300 cancel"));
    auto first = f.m_gateway->Wait("R180", 5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(PeerProcess::Field(*first, "require"), "100rel");
    EXPECT_EQ(PeerProcess::Field(*first, "ct"), "application/sdp");
    EXPECT_FALSE(PeerProcess::Field(*first, "rseq").empty());
    std::string sdp;
    const std::string hex = PeerProcess::Field(*first, "sdp");
    for (size_t i = 0; i + 1 < hex.size(); i += 2) sdp += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_NE(sdp.find("o=00000131 2890844527 2890844527 IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("s=180 ring wait..\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=x-session:77665544\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("m=application 0 TCP 0\r\n"), std::string::npos);
    EXPECT_EQ(zor_test::CountOpenFds(), fdsBefore + 3);  // the call's three sockets

    // Repeated until the PRACK (sent 1.3 s after the first 180, T1 is 0.5 s) ...
    ASSERT_TRUE(f.m_gateway->Await({"RESP", "200", "PRACK"})) << f.m_gateway->Transcript();
    const int repeats = f.m_gateway->Count({"R180"});
    EXPECT_GE(repeats, 2);
    // ... then CANCEL ends the call with 487 and the call's sockets are closed.
    ASSERT_TRUE(f.m_gateway->Await({"RESP", "487", "INVITE"})) << f.m_gateway->Transcript();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(f.m_gateway->Count({"R180"}), repeats) << "no 180 after the PRACK";
    EXPECT_TRUE(zor_test::WaitFor([&] { return zor_test::CountOpenFds() == fdsBefore; }));
    EXPECT_EQ(Seen().Packets(), 1u) << "nothing of a call reaches the page";
}

// A peer on another address, sending from the gateway's own port: over UDP the kernel drops its
// datagrams (no answer, nothing kept), over TCP its connection attempt (no connection, nothing
// kept). Nothing reaches the page.
TEST_P(SipGatewayTest, StrangersAreRefusedOrDroppedAndTheGatewayStillServed) {
    SipFixture f;
    ASSERT_TRUE(f.Start(Tcp()));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    const uint16_t port = dllGetHeaderTexts().m_nLocalPort;
    auto packet = MakePacket(0, 0x42, 0x03, 0x06, {{0x0D8E, "spoofed"}});
    const std::string hex = Hex(packet->GetSendBuf(1), packet->GetSendBufLen(1)) + "00";
    if (Tcp()) {
        const int fd = ConnectFrom("127.0.0.2", port);
        ASSERT_GE(fd, 0);
        pollfd p{fd, POLLOUT, 0};
        EXPECT_EQ(poll(&p, 1, 1000), 0) << "a stranger's connection attempt is never answered";
        EXPECT_FALSE(Established(fd));
        close(fd);
    } else {
        PeerProcess stranger("tests/peers/sip/gateway.py", {"--addr", "127.0.0.2"});
        ASSERT_TRUE(stranger.Ready());
        ASSERT_TRUE(stranger.Command("target udp 127.0.0.1 " + std::to_string(port)));
        for (const char* command : {"send", "invite", "request OPTIONS", "request REFER"}) {
            ASSERT_TRUE(stranger.Command(std::string(command) == "send" ? "send " + hex : command));
        }
        // The gateway's own address from another port is no gateway either.
        const int answered = f.m_gateway->Count({"RESP", "200", "MESSAGE"});
        ASSERT_TRUE(f.m_gateway->Command("send " + hex + " other"));
        ASSERT_TRUE(f.m_gateway->Command("invite other"));
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(stranger.Count({"RESP"}), 0) << stranger.Transcript();
        EXPECT_EQ(stranger.Count({"R180"}), 0);
        EXPECT_EQ(f.m_gateway->Count({"RESP", "200", "MESSAGE"}), answered) << f.m_gateway->Transcript();
        EXPECT_EQ(f.m_gateway->Count({"R180"}), 0);
    }
    EXPECT_EQ(Seen().Packets(), 1u) << "only the login answer";

    // The gateway itself: OPTIONS answered, a chat delivered, unknown methods refused with a final
    // status (sofia answers a subscription without event packages with 489 and an unknown method
    // with 501).
    ASSERT_TRUE(f.m_gateway->Command("request OPTIONS"));
    EXPECT_TRUE(f.m_gateway->Await({"RESP", "200", "OPTIONS"})) << f.m_gateway->Transcript();
    ASSERT_TRUE(f.m_gateway->Command("send " + hex));
    EXPECT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 2; }));
    for (const char* method : {"SUBSCRIBE", "REFER", "PUBLISH", "FROBNICATE"}) {
        ASSERT_TRUE(f.m_gateway->Command(std::string("request ") + method));
        int code = 0;
        ASSERT_TRUE(zor_test::WaitFor([&] {
            for (int c : {405, 489, 500, 501}) {
                if (f.m_gateway->Count({"RESP", std::to_string(c), method}) > 0) code = c;
            }
            return code != 0;
        })) << method << "\n" << f.m_gateway->Transcript();
    }
}

// Bodies up to the receive buffer's 1500 bytes are taken; one byte more is refused with 413.
TEST_P(SipGatewayTest, BodyOfFifteenHundredBytesTakenOneMoreRefused) {
    SipFixture f;
    ASSERT_TRUE(f.Start(Tcp()));
    f.Login();
    ASSERT_TRUE(f.m_gateway->Await({"REQ", "REGISTER"}));
    ASSERT_TRUE(f.m_gateway->Command("big 1501"));
    EXPECT_TRUE(f.m_gateway->Await({"RESP", "413", "MESSAGE"})) << f.m_gateway->Transcript();
    ASSERT_TRUE(f.m_gateway->Command("big 1500"));
    EXPECT_TRUE(f.m_gateway->Await({"RESP", "200", "MESSAGE"})) << f.m_gateway->Transcript();
    ASSERT_TRUE(f.m_gateway->Command("invite bytes 1501"));
    EXPECT_TRUE(f.m_gateway->Await({"RESP", "413", "INVITE"})) << f.m_gateway->Transcript();
    ASSERT_TRUE(f.m_gateway->Command("invite bytes 1500"));
    EXPECT_TRUE(f.m_gateway->Wait("R180")) << f.m_gateway->Transcript();
}

// Calls that ring and are never answered nor ended end after the ring bound: their slots and
// sockets are freed, so a new call finds room after 55 abandoned ones.
TEST_P(SipGatewayTest, AbandonedCallsEndAndFreeTheirSlots) {
    SipFixture f;
    ASSERT_TRUE(f.Start(Tcp(), 2000));
    f.Login();
    f.AwaitRegistered();
    const int fdsBefore = zor_test::CountOpenFds();
    ASSERT_TRUE(f.m_gateway->Command("invite prack 100 count 55"));
    ASSERT_TRUE(zor_test::WaitFor([&] {
        return f.m_gateway->Count({"RESP", "200", "PRACK"}) == SIP_CALL_SLOTS &&
               f.m_gateway->Count({"RESP", "486", "INVITE"}) == 5;
    })) << f.m_gateway->Transcript();
    const int fdsRinging = zor_test::CountOpenFds();
    EXPECT_GE(fdsRinging, fdsBefore + 3 * SIP_CALL_SLOTS);
    ASSERT_TRUE(zor_test::WaitFor([&] {
        return f.m_gateway->Count({"RESP", "480", "INVITE"}) == SIP_CALL_SLOTS;
    })) << f.m_gateway->Transcript();
    EXPECT_TRUE(zor_test::WaitFor([&] { return zor_test::CountOpenFds() == fdsRinging - 3 * SIP_CALL_SLOTS; }))
        << "every call's three sockets closed";
    const int ringing = f.m_gateway->Count({"R180"});
    ASSERT_TRUE(f.m_gateway->Command("invite"));
    EXPECT_TRUE(zor_test::WaitFor([&] { return f.m_gateway->Count({"R180"}) > ringing; }))
        << f.m_gateway->Transcript();
}

INSTANTIATE_TEST_SUITE_P(Transports, SipGatewayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// A registration with the gateway as the application makes it; the device key tells two apart.
sipkit::Registration GatewayRegistration(uint16_t localPort, const std::string& deviceKey) {
    const std::string gateway = "127.0.0.1:" + std::to_string(SIP_GATEWAY_PORT);
    const std::string client = "<sip:00000131@127.0.0.1:" + std::to_string(localPort) + ">";
    return {"sip:" + gateway, "<sip:gateway@" + gateway + ">", client, client,
            "application/zor+relay;devicekey=" + deviceKey};
}

// When the gateway received a REGISTER: its at= field reads the monotonic clock, as steady_clock
// does.
std::chrono::steady_clock::time_point ReceivedAt(const PeerProcess::Event& request) {
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(std::stoll(PeerProcess::Field(request, "at"))));
}

long long MsBetween(std::chrono::steady_clock::time_point from,
                    std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// What the test does while the retry is pending.
enum class During { Nothing, Stop, NewRegistration };

struct RegisterRetryCase {
    const char* m_pszName;
    const char* m_pszCodes;  // the gateway's answers to the REGISTERs in turn (then 200)
    const char* m_pszLine;   // the stack's trace line on the last of them, when it has its own
    During m_eDuring;
    int m_nPauseMs;   // when a retry of the REGISTER answered last falls due
    bool m_bRetried;  // it comes then; else no REGISTER of the retry ever does
    const char* m_pszExpires = nullptr;  // the Expires the retry carries, when it has one
};

// A plain 503 is retried after the first pause of a second, one with a Retry-After after that, a
// 423 at once.
constexpr RegisterRetryCase kRegisterRetryCases[] = {
    {"403 ends the retry", "403", "REGISTER refused 403: the registration is not retried",
     During::Nothing, 1000, false},
    {"404 ends it, its Retry-After notwithstanding", "404/1",
     "REGISTER refused 404: the registration is not retried", During::Nothing, 1000, false},
    {"503 with Retry-After 2 s is sent again after 2 s", "503/2",
     "REGISTER failed 503: sent again in 2000 ms", During::Nothing, 2000, true},
    {"a stop during the pause ends the retry", "503", "REGISTER failed 503: sent again in 1000 ms",
     During::Stop, 1000, false},
    {"a stop during a Retry-After pause ends the retry", "503/1",
     "REGISTER failed 503: sent again in 1000 ms", During::Stop, 1000, false},
    {"a new registration during the pause is sent at once and ends the retry", "503",
     "REGISTER failed 503: sent again in 1000 ms", During::NewRegistration, 1000, false},
    {"a new registration during a Retry-After pause is sent at once and ends the retry", "503/2",
     "REGISTER failed 503: sent again in 2000 ms", During::NewRegistration, 2000, false},
    {"423 with Min-Expires is sent again at once with that expiry", "423/min=7200",
     "REGISTER refused 423: sent again at once with Expires 7200", During::Nothing, 0, true, "7200"},
    {"423 on a refresh is sent again at once with that expiry", "200/exp=1 423/min=7200",
     "REGISTER refused 423: sent again at once with Expires 7200", During::Nothing, 0, true, "7200"},
    {"a 503 after a 423 is retried with the Min-Expires kept", "423/min=7200 503/1",
     "REGISTER failed 503: sent again in 1000 ms", During::Nothing, 1000, true, "7200"},
    {"423 asking no more than was sent ends it", "423/min=7200 423/min=7200",
     "REGISTER refused 423: the registration is not retried", During::Nothing, 1000, false},
    {"423 lengthens it three times in a row at most", "423/min=4000 423/min=5000 423/min=6000 423/min=7000",
     "REGISTER refused 423: the registration is not retried", During::Nothing, 1000, false},
    {"302 ends it, the redirect is not followed", "302/contact",
     "REGISTER redirected 302: the registration ends", During::Nothing, 1000, false},
};

// The SIP layer over UDP: a REGISTER refused or redirected is not sent again, one answered 503
// with a Retry-After is sent again after it and not before, one answered 423 at once with the
// Min-Expires, and a stop or a new registration ends a pending retry. A REGISTER that must not
// come is watched for until a while after it would be due.
TEST(SipRegistrationRetry, RefusalsEndItRetryAfterIsKeptStopAndNewRegistrationEndIt) {
    constexpr auto kWatchedPastDue = 600ms;
    for (const RegisterRetryCase& c : kRegisterRetryCases) {
        SCOPED_TRACE(c.m_pszName);
        PeerProcess gateway("tests/peers/sip/gateway.py");
        ASSERT_TRUE(gateway.Ready());
        ASSERT_TRUE(gateway.Command(std::string("regcodes ") + c.m_pszCodes));
        sipkit_test::WatchingHandler watch;
        const sipkit::Config config = sipkit_test::LoopbackConfig(sipkit::Transport::Udp);
        sipkit::Stack stack;
        ASSERT_TRUE(stack.Start(config, &watch));
        ASSERT_TRUE(stack.Register(GatewayRegistration(stack.LocalPort(), "00000000")));
        std::istringstream codes(c.m_pszCodes);
        int registers = 0;  // REGISTERs the gateway is to see in all
        size_t grants = 1;  // REGISTERs it grants in all
        std::optional<PeerProcess::Event> last;
        for (std::string code; codes >> code; ++registers) {
            if (code[0] == '2') ++grants;
            last = gateway.Await({"REQ", "REGISTER"});
            ASSERT_TRUE(last) << gateway.Transcript();
        }
        if (c.m_pszLine != nullptr) {
            ASSERT_TRUE(zor_test::WaitFor([&] { return watch.HasLine(c.m_pszLine); }))
                << watch.Lines();
        }
        const auto due = ReceivedAt(*last) + std::chrono::milliseconds(c.m_nPauseMs);

        if (c.m_eDuring == During::Stop) {
            stack.Stop();
            const auto stopped = std::chrono::steady_clock::now();
            ASSERT_LT(stopped, due) << "stopped within the pause";
            printf("%s: stopped %lld ms before the retry was due\n", c.m_pszName,
                   MsBetween(stopped, due));
        } else if (c.m_eDuring == During::NewRegistration) {
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_TRUE(stack.Register(GatewayRegistration(stack.LocalPort(), "abcd1234")));
            const auto next = gateway.Await({"REQ", "REGISTER"});
            ASSERT_TRUE(next) << gateway.Transcript();
            EXPECT_EQ(PeerProcess::Field(*next, "ct"), "application/zor+relay;devicekey=abcd1234");
            EXPECT_LT(ReceivedAt(*next), due) << "sent at once, not at the retry";
            EXPECT_TRUE(zor_test::WaitFor([&] { return watch.Answered(200) == grants; }))
                << watch.Lines();
            printf("%s: at the gateway %lld ms after Register, %lld ms before the retry's time\n",
                   c.m_pszName, MsBetween(asked, ReceivedAt(*next)),
                   MsBetween(ReceivedAt(*next), due));
            ++registers;
        }
        if (c.m_bRetried) {
            const auto retry =
                gateway.Await({"REQ", "REGISTER"}, std::chrono::milliseconds(c.m_nPauseMs) + 5s);
            ASSERT_TRUE(retry) << gateway.Transcript();
            const long long gapMs = MsBetween(ReceivedAt(*last), ReceivedAt(*retry));
            printf("%s: sent again %lld ms after the REGISTER answered last\n", c.m_pszName, gapMs);
            EXPECT_GE(gapMs, c.m_nPauseMs - 50);
            EXPECT_LT(gapMs, c.m_nPauseMs + 1000);
            if (c.m_pszExpires != nullptr) {
                EXPECT_EQ(PeerProcess::Field(*retry, "expires"), c.m_pszExpires);
            }
            EXPECT_TRUE(zor_test::WaitFor([&] { return watch.Answered(200) == grants; }))
                << watch.Lines();
            ++registers;
        }
        gateway.ReadUntil(due + kWatchedPastDue);
        if (!c.m_bRetried) {
            printf("%s: watched %lld ms from the REGISTER answered last\n", c.m_pszName,
                   MsBetween(ReceivedAt(*last), due + kWatchedPastDue));
        }
        EXPECT_EQ(gateway.Count({"REQ", "REGISTER"}), registers) << gateway.Transcript();
        EXPECT_EQ(gateway.Count({"BADHDR"}), 0) << gateway.Transcript();
    }
}

}  // namespace
}  // namespace sip_test
