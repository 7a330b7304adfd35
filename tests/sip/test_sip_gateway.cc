// The SIP interface against the fake gateway, over UDP and over TCP.
#include <gtest/gtest.h>

#include "messaging/sip/body_scramble.h"
#include "platform/sipkit/sipkit.h"
#include "tests/sip/sip_fixture.h"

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

}  // namespace
}  // namespace sip_test
