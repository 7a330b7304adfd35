// Socket framework on loopback: port search, address resolution, and client sessions served by
// a worker thread against peers that close, reset, stay silent or read slowly.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/net/client_thread.h"
#include "core/net/port_search.h"
#include "core/net/session.h"
#include "core/net/sock_address.h"
#include "net_test_support.h"
#include "tests/common/test_support.h"

namespace {

using net_test::LoopbackListener;
using zor_test::WaitFor;

// A range whose start equals its end finds nothing. A start above the end is returned as it is,
// without being tried.
TEST(PortSearch, RangeRules) {
    EXPECT_EQ(FindFreePort(PORT_KIND_TCP, 5000, 5000, false), 0);
    EXPECT_EQ(FindFreePort(PORT_KIND_UDP, 6000, 5000, false), 6000);  // returned untried
}

// The listener holds its port, so the one-port range yields 0. An end of 0 lets the search move
// past the busy port.
TEST(PortSearch, SkipsPortsInUse) {
    LoopbackListener tcp;
    EXPECT_EQ(FindFreeTcpPort(tcp.Port(), tcp.Port() + 1, false), 0);
    EXPECT_NE(FindFreeTcpPort(tcp.Port(), 0, false), tcp.Port());

    // Binding to port 0 makes the kernel choose a port, and getsockname reads it back. Once the
    // socket is closed, the same range finds that port.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t port = ntohs(address.sin_port);
    EXPECT_EQ(FindFreeUdpPort(port, port + 1, false), 0);
    close(udp);
    EXPECT_EQ(FindFreeUdpPort(port, port + 1, false), port);
}

// Resolve fills the address only for dotted IPv4 text: 16 bytes, with the port kept in network
// order. Names, IPv6 text and "1.2.3" return true but leave the length and port at 0.
TEST(SockAddress, ResolvesOnlyDottedIPv4) {
    struct Case {
        const char* host;
        bool result;
        const char* text;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"10.1.2.3", true, "10.1.2.3"},
        {"localhost", true, ""},  // names stay empty
        {"::1", true, ""},
        {"1.2.3", true, ""},
        {"999.1.1.1", false, ""},  // the numeric lookup fails
    };
    for (const auto& c : cases) {
        CSockAddress address;
        EXPECT_EQ(address.Resolve(c.host, htons(8080)), c.result) << c.host;
        EXPECT_EQ(address.GetText(), c.text) << c.host;
        bool filled = *c.text != '\0';
        EXPECT_EQ(address.GetLength(), filled ? 16u : 0u) << c.host;
        EXPECT_EQ(address.GetPort(), filled ? htons(8080) : 0) << c.host;
    }
}

// Sends what it is given and records what arrives and what happens to it.
class TestProcess : public CSessionTCPProcess {
public:
    // TestProcess serves its string from m_nTaken onward and moves the offset forward on each
    // copy. OnRecv returns 0 and does nothing with what arrives.
    explicit TestProcess(std::string data) : m_strData(std::move(data)) {}
    size_t GetSendData(void* dst, size_t count) override {
        size_t n = std::min(count, m_strData.size() - m_nTaken);
        std::memcpy(dst, m_strData.data() + m_nTaken, n);
        m_nTaken += n;
        return n;
    }
    size_t GetSendDataSize() override { return m_strData.size() - m_nTaken; }
    int OnRecv(CCircularBuffer&, CHttpHeaderClient&) override { return 0; }

private:
    std::string m_strData;
    size_t m_nTaken = 0;
};

// SessionLog's strings are written on the worker thread and read by the test, so they are used
// under the mutex. The counters are atomic.
struct SessionLog {
    std::mutex mutex;
    std::string received;
    std::string closeReason;
    std::atomic<int> closes{0};
    std::atomic<int> removals{0};
    std::atomic<int> connects{0};
};

class TestSession : public CSessionTCPSock {
public:
    explicit TestSession(SessionLog& log) : CSessionTCPSock("test", 0, 4096), m_log(log) {}
    // Write interest is kept on only while the process still has bytes to send.
    void OnTick() override { m_bWantWrite = HasPendingSend(); }
    // The whole ring is drained on each call. Returning true keeps the session open.
    bool OnReceive() override {
        std::string bytes(m_ring.GetDataSize(), '\0');
        m_ring.Read(bytes.data(), bytes.size(), false);
        std::lock_guard<std::mutex> lock(m_log.mutex);
        m_log.received += bytes;
        return true;
    }
    bool OnSend() override { return true; }
    void OnClose() override {
        ++m_log.closes;
        CloseSocket();
    }
    void OnConnected() override { ++m_log.connects; }
    // Returning false on a FIN ends the session; PeerCloseEndsTheSessionOnce sees it removed with
    // "Rcv Fin from Peer".
    bool OnReceiveFin() override { return false; }

private:
    SessionLog& m_log;
};

class SessionWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // The observer runs as the worker removes a session, so the reason is copied under the
        // lock while the session still exists.
        m_worker.m_fnRemovedObserver = [this](CSessionTCPSock* session) {
            std::lock_guard<std::mutex> lock(m_log.mutex);
            m_log.closeReason = session->m_strCloseReason;
            ++m_log.removals;
        };
        ASSERT_TRUE(m_worker.StartThread(0));
    }
    void TearDown() override { m_worker.StopThreadAndWait(); }

    // A session connected to the listener, reading, with optional bytes to send.
    std::unique_ptr<TestSession> Connect(const LoopbackListener& listener, std::string data = {}) {
        auto session = std::make_unique<TestSession>(m_log);
        CSockAddress peer;
        peer.Resolve("127.0.0.1", htons(listener.Port()));
        EXPECT_TRUE(session->InitChild(false, -1, peer, false));
        EXPECT_EQ(session->m_nState.load(), SESSION_CONNECTING);  // the worker completes the connect
        session->m_bWantRead = true;
        if (!data.empty()) session->m_pProcess = std::make_unique<TestProcess>(std::move(data));
        return session;
    }

    std::string CloseReason() {
        std::lock_guard<std::mutex> lock(m_log.mutex);
        return m_log.closeReason;
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(m_log.mutex);
        return m_log.received;
    }

    class Worker : public CClientTCPThread {
    public:
        Worker() : CClientTCPThread("net test worker") {}
        ~Worker() override { StopThreadAndWait(); }

    protected:
        // Returning true lets the worker thread start its loop.
        bool BeforeThread() override { return true; }
        void AfterThread() override {}
    };

    SessionLog m_log;
    Worker m_worker;
};

// The peer sends 5 bytes and closes. The session must deliver them, close once, be removed once,
// and leave the worker with no load.
TEST_F(SessionWorker, PeerCloseEndsTheSessionOnce) {
    LoopbackListener listener;
    ASSERT_EQ(m_worker.AddSession(Connect(listener)), 0);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "hello", 5), 5);
    close(peer);
    ASSERT_TRUE(WaitFor([&] { return m_log.removals.load() == 1; }));
    EXPECT_EQ(Received(), "hello");
    EXPECT_EQ(CloseReason(), "Rcv Fin from Peer");
    EXPECT_EQ(m_log.closes.load(), 1);
    EXPECT_EQ(m_log.connects.load(), 1);
    EXPECT_EQ(m_worker.GetLoad(), 0);
}

// 8 MiB is more than loopback buffers hold, so the reset lands while the session is still sending.
TEST_F(SessionWorker, PeerResetDuringSendsDropsTheSessionWithoutSignal) {
    LoopbackListener listener;
    m_worker.AddSession(Connect(listener, std::string(8 << 20, 'x')));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    char block[1024];
    ASSERT_GT(read(peer, block, sizeof(block)), 0);
    net_test::ResetConnection(peer);
    ASSERT_TRUE(WaitFor([&] { return m_log.removals.load() == 1; }));
    // A reset seen by a receive or a send names it; one seen as a lost peer names nothing.
    const std::set<std::string> reasons = {"Receive fail!", "Send fail!", ""};
    EXPECT_EQ(reasons.count(CloseReason()), 1u) << CloseReason();
}

// The accepted peer never writes, so only the timer can end the session.
TEST_F(SessionWorker, SilenceBeyondTheTimerEndsTheSession) {
    LoopbackListener listener;
    auto session = Connect(listener);
    session->StartTimer(1);
    m_worker.AddSession(std::move(session));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitFor([&] { return m_log.removals.load() == 1; }));
    EXPECT_EQ(CloseReason(), "Session Timeout");
    EXPECT_EQ(m_log.closes.load(), 1);
    close(peer);
}

TEST_F(SessionWorker, LargeSendToASlowReaderLosesNoBytes) {
    std::string data(6 << 20, '\0');
    // The pattern mixes the index with the 4096-byte block number, so a lost, repeated or
    // reordered block changes the bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    LoopbackListener listener;
    m_worker.AddSession(Connect(listener, data));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    std::string got;
    char block[65536];
    // The pause lets the sender fill the socket buffers, so it has to resume each time the reader
    // frees space.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the sender fill up
    while (got.size() < data.size()) {
        ssize_t n = read(peer, block, sizeof(block));
        if (n <= 0) break;
        got.append(block, static_cast<size_t>(n));
    }
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size();
    // Backpressure alone must not end the session.
    EXPECT_EQ(m_log.removals.load(), 0);
    close(peer);
}

// Runs the connect steps as a worker would, until the connect is made or has failed.
CSessionTCPSock::ConnectProgress ConnectNow(CSessionTCPSock& session) {
    CSessionTCPSock::ConnectProgress progress = CSessionTCPSock::ConnectProgress::Waiting;
    WaitFor([&] {
        progress = session.ContinueConnect();
        return progress != CSessionTCPSock::ConnectProgress::Waiting;
    });
    return progress;
}

TEST(SessionConnect, FailuresLeaveTheirErrno) {
    SessionLog log;
    {
        TestSession session(log);
        CSockAddress name;
        // "localhost" resolves to an empty address, so the connect fails and the state falls back
        // to SESSION_NOT_CONNECTED.
        ASSERT_TRUE(name.Resolve("localhost", htons(80)));
        ASSERT_TRUE(session.InitChild(false, -1, name, false));
        EXPECT_EQ(ConnectNow(session), CSessionTCPSock::ConnectProgress::Failed);
        EXPECT_EQ(session.m_nState.load(), SESSION_NOT_CONNECTED);
    }
    // The listener's scope ends here, which closes the port, so a connect to it is refused.
    uint16_t closedPort;
    {
        LoopbackListener listener;
        closedPort = listener.Port();
    }
    TestSession session(log);
    CSockAddress peer;
    peer.Resolve("127.0.0.1", htons(closedPort));
    ASSERT_TRUE(session.InitChild(false, -1, peer, false));
    EXPECT_EQ(ConnectNow(session), CSessionTCPSock::ConnectProgress::Failed);
    EXPECT_EQ(session.m_nLastErrno, ECONNREFUSED);
    EXPECT_EQ(log.connects.load(), 0);
    // A failed connect closes the socket, and OnConnected is never called.
    EXPECT_EQ(session.GetSocket(), -1);

    LoopbackListener listener;
    TestSession made(log);
    peer.Resolve("127.0.0.1", htons(listener.Port()));
    ASSERT_TRUE(made.InitChild(false, -1, peer, false));
    EXPECT_EQ(ConnectNow(made), CSessionTCPSock::ConnectProgress::Connected);
    EXPECT_EQ(made.m_nState.load(), SESSION_CONNECTED);
    EXPECT_EQ(log.connects.load(), 1);
}

// InitChild must return within 100 ms while the handshake hangs. ContinueConnect then fails after
// the 200 ms connect timeout with ETIMEDOUT.
TEST(SessionConnect, UnansweredConnectTimesOut) {
    net_test::FullListener listener;  // its handshakes hang
    SessionLog log;
    TestSession session(log);
    session.m_nConnectTimeoutMs = 200;
    CSockAddress peer;
    peer.Resolve("127.0.0.1", htons(listener.Port()));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.InitChild(false, -1, peer, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(ConnectNow(session), CSessionTCPSock::ConnectProgress::Failed);
    EXPECT_EQ(session.m_nLastErrno, ETIMEDOUT);
}

TEST(TcpSocket, ReceiveWithNothingToReadWouldBlock) {
    LoopbackListener listener;
    CTCPSocket socket;
    ASSERT_TRUE(socket.CreateSocket(false));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    // ConnectWithTimeout returns 0 once the blocking connect succeeds, before the socket is made
    // non-blocking.
    ASSERT_EQ(ConnectWithTimeout(socket.GetSocket(), reinterpret_cast<sockaddr*>(&address),
                                 sizeof(address), 1000),
              0);
    int peer = listener.Accept();
    ASSERT_TRUE(socket.SetNonBlocking(true));
    char block[16];
    // With no data, a non-blocking Recv reports SOCK_WOULD_BLOCK, keeps EAGAIN, and leaves the
    // socket counted as connected.
    EXPECT_EQ(socket.Recv(block, sizeof(block), 0), SOCK_WOULD_BLOCK);
    EXPECT_EQ(socket.m_nLastErrno, EAGAIN);
    EXPECT_TRUE(socket.IsConnected());
    net_test::ResetConnection(peer);
    ASSERT_TRUE(WaitFor([&] { return !socket.IsConnected(); }));
    // A send after the peer's reset returns -1.
    EXPECT_EQ(socket.Send("x", 1, 0), -1);  // no SIGPIPE
}

// Add hands out ids in order, 0 then 1. CloseSocket takes a socket out of the registry, clearing
// its pointer and setting its id to -1. Leave returns 0 for a member and -1 for null.
TEST(SocketRegistry, CloseLeavesTheRegistry) {
    CSocketRegistry registry;
    CTCPSocket first, second;
    ASSERT_TRUE(first.CreateSocket(false));
    ASSERT_TRUE(second.CreateSocket(false));
    EXPECT_EQ(registry.Add(&first), 0);
    EXPECT_EQ(registry.Add(&second), 1);
    EXPECT_TRUE(first.CloseSocket());
    EXPECT_EQ(first.m_pRegistry, nullptr);
    EXPECT_EQ(first.m_nRegistryId, -1);
    EXPECT_EQ(registry.Leave(&second), 0);
    EXPECT_EQ(registry.Leave(nullptr), -1);
}

}  // namespace
