// The SIP layer against programs nobody here wrote: kamailio as registrar and proxy, and SIPp as
// an independent check of the reliable 180. Both run on loopback in the test's own namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "messaging/sip/body_scramble.h"
#include "tests/sip/child_program.h"
#include "tests/sip/sip_fixture.h"

namespace sip_test {
namespace {

using namespace std::chrono_literals;

// True only when a TCP connect to the loopback port succeeds at once; the tests poll it to learn
// when kamailio is listening.
bool PortOpen(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return open;
}

// The SIP interface without the fake gateway (the port is the real peer's).
class Client {
public:
    // Starts the trace writer with lines sent to the shared collector, empties the collector,
    // applies a 500 ms T1 before the interface is built, then initialises it on loopback;
    // m_bStarted records whether that worked.
    explicit Client(bool tcp) {
        m_pTrace = std::make_unique<CDebugTrace>("DebugTread", m_dir.path(), "trace", "ZORClient",
                                                 "[Tsl]", "1.0", nullptr);
        m_pTrace->m_nTraceLevel = 4;
        m_pTrace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, &CollectLine, nullptr);
        m_pTrace->StartThread(0);
        // Lines traced before the writer runs go to its file only, not to the collector.
        zor_test::WaitFor([this] { return m_pTrace->IsRunning(); });
        {
            // The collector's own mutex guards the clear, because the callbacks may add packets
            // and lines to it from other threads.
            std::lock_guard<std::mutex> lock(Seen().m_mtx);
            Seen().m_packets.clear();
            Seen().m_lines.clear();
        }
        SipAppTuning tuning;
        tuning.m_nT1Ms = 500;
        dllSetTuning(tuning);
        m_pSip = std::make_unique<CSIPInterface>("SIPInterface");
        m_pSip->m_pfnZORCallBack = &CollectPacket;
        m_pSip->m_pfnCtlCallBack = &IgnoreCtl;
        m_pSip->m_bTraceOn = true;
        // Port 0 is passed here; the port actually in use is read back later from
        // dllGetHeaderTexts().m_nLocalPort.
        m_bStarted = m_pSip->Initialize("127.0.0.1", "127.0.0.1", 0, "", tcp ? 1 : 0, m_pTrace.get());
    }
    // The interface is released before the trace thread stops, because the trace object was handed
    // to Initialize and the interface may still trace while releasing.
    ~Client() {
        m_pSip->Release();
        m_pSip.reset();
        m_pTrace->StopThreadAndWait();
    }
    zor_test::TempDir m_dir;
    std::unique_ptr<CDebugTrace> m_pTrace;
    std::unique_ptr<CSIPInterface> m_pSip;
    bool m_bStarted = false;
};

// Each case runs twice: false means UDP and true means TCP, as named at the instantiation below.
class RealPeerTest : public ::testing::TestWithParam<bool> {
protected:
    bool Tcp() const { return GetParam(); }
    zor_test::TempDir m_dir;
};

TEST_P(RealPeerTest, KamailioRegistersTheClientAndRelaysAMessageToIt) {
    // Kamailio runs in the foreground with its runtime and working files in the test's temporary
    // directory, and its output goes to kamailio.log for failure messages.
    ChildProgram kamailio({"kamailio", "-f", zor_test::SourceDir() + "/tests/peers/sip/kamailio.cfg",
                           "-DD", "-E", "-Y", m_dir.path(), "-w", m_dir.path(), "-m", "16", "-M", "4"},
                          m_dir / "kamailio.log");
    // Accepting TCP on 25060 is taken as the sign that kamailio is ready; the wait gives up after
    // 10 s.
    ASSERT_TRUE(zor_test::WaitFor([] { return PortOpen(25060); }, 10s)) << kamailio.Log();
    Client client(Tcp());
    ASSERT_TRUE(client.m_bStarted);
    // A return of 1 only starts the registration; the traced "REGISTER answered 200" line confirms
    // the registrar accepted it.
    ASSERT_EQ(PtcRegister(0, nullptr), 1);
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("REGISTER answered 200"); }))
        << Seen().AllLines() << kamailio.Log();

    // A MESSAGE for the registered name, sent to kamailio by another party over UDP.
    auto packet = MakePacket(0, 0x31, 0x03, 0x06, {{0x0D8E, "through the proxy"}});
    // The body is scrambled with the incoming constants, as the gateway would send it, and is
    // followed by a trailing zero byte.
    std::vector<uint8_t> body = ScrambleStream(packet->GetSendBuf(1), packet->GetSendBufLen(1),
                                               IncomingScrambleParams());
    body.push_back(0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof self;
    // Binding to port 0 lets the system pick a port, which getsockname reads back so that Via and
    // From route the answer to this socket.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size);
    const std::string port = std::to_string(ntohs(self.sin_port));
    std::string request =
        "MESSAGE sip:gateway@127.0.0.1:25060 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-kam-1;rport\r\n"
        "Max-Forwards: 70\r\n"
        "From: <sip:server@127.0.0.1:" + port + ">;tag=srv1\r\n"
        "To: <sip:gateway@127.0.0.1:25060>\r\n"
        "Call-ID: kam-msg-1@127.0.0.1\r\n"
        "CSeq: 1 MESSAGE\r\n"
        "Content-Type: application/zor+relay;devicekey=00000000;encryption=1\r\n"
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request.append(reinterpret_cast<const char*>(body.data()), body.size());
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(25060);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&proxy),
                     sizeof proxy),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() >= 1; })) << kamailio.Log();
    // The client's 200 comes back through the proxy.
    pollfd pfd{fd, POLLIN, 0};
    // Up to 5 s is allowed for the client's answer, relayed by the proxy; rfind at position 0
    // tests that the reply starts with "SIP/2.0 200".
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    char answer[2048];
    const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(answer, static_cast<size_t>(n)).rfind("SIP/2.0 200", 0), 0u);
    close(fd);
    // After a pause for any duplicate to arrive, a count of exactly one shows the request was
    // neither relayed twice nor delivered twice.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(Seen().Packets(), 1u) << "relayed once, delivered once";
    EXPECT_EQ(Seen().Packet(0).m_params.at(0).second, "through the proxy");
}

TEST_P(RealPeerTest, SippSeesAReliable180WithOwnSdpThenPrackAndCancel) {
    Client client(Tcp());
    ASSERT_TRUE(client.m_bStarted);
    const uint16_t port = dllGetHeaderTexts().m_nLocalPort;
    // SIPp plays the scenario once against the client's port, over one socket of the chosen
    // transport, and writes its errors to sipp_errors.log.
    ChildProgram run({"sipp", "-sf", zor_test::SourceDir() + "/tests/peers/sip/invite_100rel.xml",
                      "-i", "127.0.0.1", "-p", "25060", "-t", Tcp() ? "t1" : "u1", "-m", "1",
                      "-timeout", "15s", "-timeout_error", "-trace_err", "-error_file",
                      m_dir / "sipp_errors.log", "-nostdin", "127.0.0.1:" + std::to_string(port)},
                     m_dir / "sipp.log");
    // This waits 20 s, longer than SIPp's own 15 s timeout, so a stalled scenario ends with SIPp's
    // error status.
    const int status = run.Exit(20s);
    std::ifstream errors(m_dir / "sipp_errors.log");
    std::stringstream text;
    text << errors.rdbuf();
    // A status of 0 means the scenario passed; on failure, SIPp's log and error file are printed.
    EXPECT_EQ(status, 0) << run.Log() << text.str();
}

INSTANTIATE_TEST_SUITE_P(Transports, RealPeerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
}  // namespace sip_test
