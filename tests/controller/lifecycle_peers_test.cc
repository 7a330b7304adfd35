// The controller's interfaces brought up through its life cycle against real peers on loopback
// (the python call server for IPKTS, the fake gateway for SIP): events reach the page, a release
// leaves no thread, descriptor or queue file behind, and shut-down sends the kept logouts before
// it releases everything in order.
#include <arpa/inet.h>

#include "core/net/http_client.h"
#include "ipkts/interface/ipkts_interface.h"
#include "ipkts/stack/ipkts_stack.h"
#include "tests/common/peer_process.h"
#include "tests/controller/lifecycle_fixture.h"
#include "tests/ipkts_stack/call_server_peer.h"
#include "tests/ipkts_stack/stack_test_util.h"
#include "tests/sip/sip_fixture.h"

namespace zor_test {
namespace {

constexpr uint32_t kSession = 0x00C0FFEE;

class LifecyclePeersTest : public LifecycleTest {
protected:
    // IPKTS up through the controller, with the stack knowing the server.
    void StartIPKTS() {
        if (!m_callServer) m_callServer = std::make_unique<ipkts_test::CallServerPeer>();
        ASSERT_TRUE(m_callServer->Ready());
        ASSERT_TRUE(Access::InitIPKTS(*handler, "lo", "127.0.0.1", "127.0.0.2", m_callServer->Port()));
        CIPKTSInterface& ipkts = *Access::IPKTS(*handler);
        ASSERT_TRUE(m_callServer->Command("target 127.0.0.1 " +
                                         std::to_string(ntohs(ptKTSProtGetLocalPort()))));
        // The stack takes its server from the first message sent there.
        auto packet = std::make_unique<CIPKTSPacket>();
        ASSERT_TRUE(packet->BuildFromJson(kSession, 0x0105, ipkts.m_strServerAddrW,
                                          ipkts.m_wServerPort, 0, L""));
        ipkts.SendPacket(L"", std::move(packet));
        ASSERT_TRUE(m_callServer->Wait("RX"));
        ipkts.m_dwSessionCallID = kSession;
    }

    void ServerSends(uint8_t type, const ipkts_test::Bytes& body, uint8_t slot = 0) {
        ipkts_test::Bytes message = ipkts_test::AppMessage(type, body, 2, kSession);
        message[4] = slot;
        ASSERT_TRUE(m_callServer->Command("send 21 04 " + ipkts_test::Hex(message)));
    }

    void StartSIP() {
        if (!m_gateway) m_gateway = std::make_unique<PeerProcess>("tests/peers/sip/gateway.py");
        ASSERT_TRUE(m_gateway->Ready());
        ASSERT_TRUE(Access::InitSIP(*handler, "127.0.0.1", "127.0.0.1", false));
    }

    // Sends a login; the gateway's answer comes back as a ZOR message.
    void LogIn() {
        ASSERT_TRUE(m_gateway->Command("login 131 0 R6.1.5 abcd1234"));
        ASSERT_TRUE(Access::SIP(*handler)->SendMsgPacket(
            nullptr, sip_test::MakePacket(1, 0x77, 0x01, 0x01, {{0x0D01, "user"}})));
        ASSERT_TRUE(m_gateway->Wait("LOGIN_ANSWERED"));
    }

    bool WaitForEvent(const std::string& headerStart, PageEvent* found = nullptr) {
        return WaitFor([&] {
            for (const PageEvent& event : Events()) {
                if (event.header.rfind(headerStart, 0) != 0) continue;
                if (found) *found = event;
                return true;
            }
            return false;
        });
    }

    // Started by the first StartIPKTS or StartSIP.
    std::unique_ptr<ipkts_test::CallServerPeer> m_callServer;
    std::unique_ptr<PeerProcess> m_gateway;
};

TEST_F(LifecyclePeersTest, IPKTSUpAgainstTheCallServerAndDownWithNothingLeft) {
    ASSERT_TRUE(Ask("tesselTest").success);
    // The first start also makes what stays for the process (the stack's tables, D-Bus).
    ASSERT_NO_FATAL_FAILURE(StartIPKTS());
    Access::ReleaseIPKTS(*handler);
    TakeSleeps();
    const size_t threads = ThreadNames().size();
    const int fds = CountOpenFds();

    // An HTTP operations client made before stays the only one.
    Access::CreateHttpOperations(*handler, "127.0.0.1");
    CHttpClientControl* operations = Access::HttpOperations(*handler).get();
    TakeSleeps();
    ASSERT_NO_FATAL_FAILURE(StartIPKTS());
    EXPECT_EQ(Access::HttpOperations(*handler).get(), operations);
    EXPECT_EQ(TakeSleeps(), std::vector<int>{100});  // no guard wait: the release paused 200 ms
    EXPECT_TRUE(WaitFor([] { return HasThread("IPKTSThread"); }));
    EXPECT_GT(CountFifos(AppDataDir()), 0);
    EXPECT_FALSE(Access::InitIPKTS(*handler, "lo", "127.0.0.1", "127.0.0.2", m_callServer->Port()));

    ServerSends(31, {}, 7);
    ServerSends(0x10, {0x2E, 3, 'B', 'o', 'b', 0x37, 2, '4', '2'});
    PageEvent event;
    ASSERT_TRUE(WaitForEvent("{\"CmdType\":\"ipkts\", \"SlotID\":\"07\",\"CmdID\":\"10\"}", &event));
    EXPECT_EQ(event.payload, "{ \"x2E\":\"Bob\", \"x37\":\"42\"}");

    // The server version learnt from ZOR messages goes with the interface.
    CQueryHandler::ServerState state;
    ASSERT_TRUE(CQueryHandler::ReadServerState(state));
    ServerVersion version{};
    CQueryHandler::LearnServerState(state.instance, nullptr, &version);
    ASSERT_TRUE(handler->CopyServerVersion(nullptr));

    Access::ReleaseIPKTS(*handler);
    EXPECT_FALSE(Access::IPKTS(*handler));
    EXPECT_FALSE(Access::HttpOperations(*handler));
    EXPECT_FALSE(handler->CopyServerVersion(nullptr));
    EXPECT_EQ(TakeSleeps(), std::vector<int>{200});
    EXPECT_FALSE(HasThread("IPKTSThread"));
    // A thread of a library's own pool may still be ending on a loaded machine; ours are joined.
    EXPECT_TRUE(WaitFor([&] { return ThreadNames().size() <= threads; })) << ThreadNames().size() << " > " << threads;
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(CountFifos(AppDataDir()), 0);
    const std::string log = TraceLogUpTo("ipkts");
    EXPECT_EQ(Occurrences(log, "InitIPKTSInterface:"), 1u) << log;
    EXPECT_EQ(Occurrences(log, ": Already Running!\n"), 1u);
    EXPECT_EQ(Occurrences(log, "Interface - IPKTS"), 0u);
}

TEST_F(LifecyclePeersTest, SIPUpAgainstTheGatewayAndDownWithNothingLeft) {
    ASSERT_TRUE(Ask("tesselTest").success);
    ASSERT_NO_FATAL_FAILURE(StartSIP());  // the SIP library keeps a descriptor from its first use
    Access::ReleaseSIP(*handler);
    TakeSleeps();
    const size_t threads = ThreadNames().size();
    const int fds = CountOpenFds();

    // Made again at once: six steps of the 3 s guard after the release's 200 ms pause.
    ASSERT_NO_FATAL_FAILURE(StartSIP());
    EXPECT_EQ(TakeSleeps(), Steps(6));
    EXPECT_TRUE(WaitFor([] { return HasThread("SIPInterface"); }));
    EXPECT_EQ(Access::SIP(*handler)->m_pfnZORCallBack, &ZORCallBack);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    EXPECT_TRUE(WaitForEvent("{\"CmdType\":\"zor\", \"CallID\":\""));

    Access::ReleaseSIP(*handler);
    EXPECT_FALSE(Access::SIP(*handler));
    EXPECT_EQ(TakeSleeps(), std::vector<int>{200});
    EXPECT_FALSE(HasThread("SIPInterface"));
    // A thread of a library's own pool may still be ending on a loaded machine; ours are joined.
    EXPECT_TRUE(WaitFor([&] { return ThreadNames().size() <= threads; })) << ThreadNames().size() << " > " << threads;
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(Occurrences(TraceLogUpTo("sip"), ": Interface - SIP\n"), 1u);

    // Shut-down right after a SIP release waits until 5 s after it.
    DestroyHandler();
    EXPECT_EQ(TakeSleeps(), Steps(10));
}

TEST_F(LifecyclePeersTest, ShutDownSendsTheLogoutsFirstThenReleasesInOrderAndWaits) {
    ASSERT_NO_FATAL_FAILURE(StartIPKTS());
    ASSERT_NO_FATAL_FAILURE(StartSIP());
    ASSERT_TRUE(Access::InitSOAP(*handler, "127.0.0.1", "127.0.0.1", 9, false));
    ASSERT_TRUE(Access::InitMedia(*handler, kLoopbackIPv4, 8006, 8008));
    const std::wstring ipktsLogout = L"iptks_cmd:{\"CmdID\":\"02\"}tslValues:{\"x22\":\"Secret-77\"}";
    const std::wstring zorLogout = L"zor_cmd:{\"FCode\":\"0103\"}tslValues:{\"0D01\":\"Secret-88\"}";
    Access::IPKTSLogoutQuery(*handler) = ipktsLogout;
    Access::ZORLogoutQuery(*handler) = zorLogout;
    TakeSleeps();

    DestroyHandler();
    ASSERT_EQ(m_logouts.size(), 2u);
    EXPECT_TRUE(m_logouts[0].ipkts);
    EXPECT_EQ(m_logouts[0].query, ipktsLogout);
    EXPECT_FALSE(m_logouts[1].ipkts);
    EXPECT_EQ(m_logouts[1].query, zorLogout);
    for (const LogoutSent& sent : m_logouts) {
        EXPECT_TRUE(sent.ipktsUp && sent.sipUp && sent.mediaUp && sent.operationsUp);
    }
    // The pauses of the media, SIP, IPKTS and SOAP releases, then SIP's final wait (5 s after
    // its release, 600 ms of which have passed).
    std::vector<int> expected = {200, 200, 200, 200};
    for (int step : Steps(9)) expected.push_back(step);
    EXPECT_EQ(m_sleeps, expected);

    // Each release pauses once it is done: what was still up at each pause shows the order.
    const std::vector<std::string> upAtPause = {"sip operations ipkts soap ", "operations ipkts soap ",
                                                "soap ", ""};
    ASSERT_GE(m_upAtSleep.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(m_upAtSleep.begin(), m_upAtSleep.begin() + 4), upAtPause);
    const std::string log = TraceLog();
    EXPECT_EQ(log.find("Secret-"), std::string::npos);
}

}  // namespace
}  // namespace zor_test
