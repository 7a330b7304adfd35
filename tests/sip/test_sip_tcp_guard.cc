// The SIP interface's TCP listener against raw-socket strangers and against the gateway's own
// address: a stranger never gets a connection, the gateway's connections are capped and end when
// idle or half-sent, running out of descriptors neither locks the gateway out nor spins, and past
// the transaction cap every INVITE is answered 503 with a Retry-After.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/wire_constants.h"
#include "platform/sipkit/sipkit.h"
#include "tests/sip/sip_fixture.h"
#include "tests/sipkit/sipkit_test_util.h"

namespace sip_test {
namespace {

using zor_test::PeerProcess;
using namespace std::chrono_literals;

// A setting for the stack constructed while it lives.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : m_pszName(name) { setenv(name, value, 1); }
    ~ScopedSetting() { unsetenv(m_pszName); }

private:
    const char* m_pszName;
};

// The gateway's address in these tests is 127.0.0.1; strangers come from 127.0.0.9.
constexpr char kGatewayAddress[] = "127.0.0.1";
constexpr char kStrangerAddress[] = "127.0.0.9";
constexpr size_t kMaxStreams = 32;  // the setting's default

// Starts the client over TCP, logged in and registered; returns its SIP port.
uint16_t StartRegisteredOverTcp(SipFixture& f) {
    EXPECT_TRUE(f.Start(true));
    f.Login();
    f.AwaitRegistered();
    return dllGetHeaderTexts().m_nLocalPort;
}

// Delivers a chat from the gateway and waits for it to reach the page.
void ExpectGatewayServed(SipFixture& f, size_t packetsBefore) {
    auto chat = MakePacket(0, 0x42, 0x03, 0x06, {{0x0D8E, "still served"}});
    ASSERT_TRUE(f.m_gateway->Command("send " + Hex(chat->GetSendBuf(1), chat->GetSendBufLen(1)) + "00"));
    EXPECT_TRUE(zor_test::WaitFor([&] { return Seen().Packets() == packetsBefore + 1; }, 20s))
        << f.m_gateway->Transcript();
}

// Connections the client has not ended among these.
size_t StillOpen(const std::vector<int>& fds) {
    size_t open = 0;
    for (int fd : fds) open += EndedByClient(fd) ? 0 : 1;
    return open;
}

// Peer ports of the connections the client holds accepted on its port (its own descriptors).
std::vector<uint16_t> PeerPortsAcceptedOn(uint16_t port) {
    std::vector<uint16_t> peers;
    for (int fd = 0; fd < 8192; ++fd) {
        sockaddr_in local{}, remote{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
            continue;
        }
        length = sizeof remote;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0) {
            peers.push_back(ntohs(remote.sin_port));
        }
    }
    return peers;
}

// Connections the client has accepted on its port (the listener and its connection to the
// gateway's port aside).
size_t AcceptedByClient(uint16_t port) {
    const std::vector<uint16_t> peers = PeerPortsAcceptedOn(port);
    return peers.size() - static_cast<size_t>(std::count(peers.begin(), peers.end(), SIP_GATEWAY_PORT));
}

// True when the client holds a connection accepted on its port from this peer port.
bool AcceptedFrom(uint16_t port, uint16_t peerPort) {
    const std::vector<uint16_t> peers = PeerPortsAcceptedOn(port);
    return std::find(peers.begin(), peers.end(), peerPort) != peers.end();
}

// Descriptors of the test's own ends, closed however the case ends.
struct Descriptors : std::vector<int> {
    ~Descriptors() { CloseAll(); }
    void CloseAll() {
        for (int fd : *this) close(fd);
        clear();
    }
};

void RaiseOwnDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A stranger floods the client with INVITEs over TCP at 800 connections a second: none of them is
// ever connected, so nothing is kept and the client spends nothing on them.
TEST(SipTcpGuard, StrangerInviteFloodGetsNoConnection) {
    SipFixture f;
    const uint16_t port = StartRegisteredOverTcp(f);
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kRate = 800;
    constexpr int kSeconds = 10;
    constexpr size_t kPending = 200;  // attempts kept before the oldest is given up
    const long rssBefore = ResidentKiB();
    const long cpuBefore = ClientCpuMs();
    std::deque<int> pending;
    int established = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kRate * kSeconds; ++n) {
        if (n % 8 == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / kRate));
        const int fd = ConnectFrom(kStrangerAddress, port);
        if (fd < 0) continue;
        pending.push_back(fd);
        if (pending.size() > kPending) {
            const int oldest = pending.front();
            pending.pop_front();
            if (Established(oldest)) {
                ++established;
                const std::string invite = StreamRequest("INVITE", kStrangerAddress, n, port);
                send(oldest, invite.data(), invite.size(), MSG_NOSIGNAL);
            }
            close(oldest);
        }
    }
    for (int fd : pending) {
        established += Established(fd) ? 1 : 0;
        close(fd);
    }
    const long grown = ResidentKiB() - rssBefore;
    const long cpu = ClientCpuMs() - cpuBefore;
    printf("stranger TCP flood: %d attempts in %d s, %d connected, resident memory grew %ld KiB, "
           "client CPU %ld ms\n", kRate * kSeconds, kSeconds, established, grown, cpu);
    EXPECT_EQ(established, 0);
    EXPECT_LT(grown, 20 * 1024);
    EXPECT_LT(cpu, 2000);
    ExpectGatewayServed(f, 1);
}

// 1,000 connections from the gateway's address each hold 120,000 bytes of a message that never
// ends: at most the cap of them are open at once (the longest idle makes room), memory stays
// bounded, and the last ones end once the half-sent bound has passed. A stranger's 1,000 never
// connect.
TEST(SipTcpGuard, HalfSentMessagesAreCappedAndEndWithinTheBound) {
    RaiseOwnDescriptorLimit();
    ScopedSetting messageBound("ZOR_SIP_STREAM_MESSAGE_SECONDS", "2");
    ScopedSetting idleBound("ZOR_SIP_STREAM_IDLE_SECONDS", "8");
    SipFixture f;
    const uint16_t port = StartRegisteredOverTcp(f);
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kConnections = 1000;
    constexpr size_t kHeld = 120000;
    std::string partial = "MESSAGE sip:00000000@127.0.0.1 SIP/2.0\r\nX-Pad: ";
    partial.resize(kHeld, 'x');
    const long rssBefore = ResidentKiB();
    const size_t accepted = AcceptedByClient(port);
    Descriptors fromGateway, fromStranger;
    size_t mostOpen = 0;
    for (int n = 0; n < kConnections; ++n) {
        const int fd = ConnectFrom(kGatewayAddress, port);
        ASSERT_GE(fd, 0);
        const int room = 1 << 18;  // the whole message waits in our send buffer
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ASSERT_TRUE(zor_test::WaitFor([&] { return Established(fd); }));
        EXPECT_EQ(send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kHeld));
        fromGateway.push_back(fd);
        fromStranger.push_back(ConnectFrom(kStrangerAddress, port));
        if (n % 50 == 49) mostOpen = std::max(mostOpen, AcceptedByClient(port));
    }
    const auto sent = std::chrono::steady_clock::now();
    const long grown = ResidentKiB() - rssBefore;
    // Well before the idle bound could end them.
    ASSERT_TRUE(zor_test::WaitFor([&] { return StillOpen(fromGateway) == 0; }, 6s))
        << StillOpen(fromGateway) << " still open";
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    size_t strangersConnected = 0;
    for (int fd : fromStranger) strangersConnected += Established(fd) ? 1 : 0;
    printf("half-sent: %d connections of %zu bytes, at most %zu open, resident memory grew %ld KiB, "
           "the last ended %lld ms after the last was sent; %zu of %d strangers connected\n",
           kConnections, kHeld, mostOpen, grown, static_cast<long long>(ended.count()),
           strangersConnected, kConnections);
    // Connections just evicted are counted until the library has read their end.
    EXPECT_LE(mostOpen, 2 * kMaxStreams);
    // The library lets go of a connection it ended for a half-sent message at the idle bound.
    EXPECT_TRUE(zor_test::WaitFor([&] { return AcceptedByClient(port) <= accepted; }, 20s));
    EXPECT_LT(grown, 30 * 1024);
    EXPECT_EQ(strangersConnected, 0u);
    fromGateway.CloseAll();
    fromStranger.CloseAll();
    ExpectGatewayServed(f, 1);
}

// Connections that carry nothing, from the start or after a request, end after the idle bound.
TEST(SipTcpGuard, IdleConnectionsEndAfterTheBound) {
    ScopedSetting idleBound("ZOR_SIP_STREAM_IDLE_SECONDS", "2");
    SipFixture f;
    const uint16_t port = StartRegisteredOverTcp(f);
    ASSERT_FALSE(HasFatalFailure());
    Descriptors silent, afterRequest;
    for (int n = 0; n < 4; ++n) {
        silent.push_back(ConnectFrom(kGatewayAddress, port));
        afterRequest.push_back(ConnectFrom(kGatewayAddress, port));
        ASSERT_TRUE(zor_test::WaitFor([&] { return Established(silent.back()) && Established(afterRequest.back()); }));
        const std::string options = StreamRequest("OPTIONS", kGatewayAddress, n, port);
        ASSERT_EQ(send(afterRequest.back(), options.data(), options.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(options.size()));
    }
    EXPECT_EQ(StillOpen(silent) + StillOpen(afterRequest), 8u);
    EXPECT_TRUE(zor_test::WaitFor([&] { return StillOpen(silent) == 0; }, 20s)) << StillOpen(silent);
    EXPECT_TRUE(zor_test::WaitFor([&] { return StillOpen(afterRequest) == 0; }, 20s)) << StillOpen(afterRequest);
    silent.CloseAll();
    afterRequest.CloseAll();
}

// A child process that opens connections to the client when told and holds them until it is
// ended, so that they use none of the client's descriptors (nor does telling it). It only makes
// system calls after the fork.
class ConnectingChild {
public:
    ConnectingChild(const char* address, uint16_t port, int count) {
        int go[2], ready[2];
        if (pipe(go) != 0) return;
        if (pipe(ready) != 0) {
            close(go[0]);
            close(go[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(go[1]);
            close(ready[0]);
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
            char byte = 0;
            if (read(go[0], &byte, 1) == 1) {
                for (int n = 0; n < count; ++n) ConnectFrom(address, port);
                (void)!write(ready[1], &byte, 1);
            }
            pause();
            _exit(0);
        }
        close(go[0]);
        close(ready[1]);
        m_fdGo = go[1];
        m_fdReady = ready[0];
    }
    ~ConnectingChild() {
        if (m_fdGo >= 0) close(m_fdGo);
        if (m_fdReady >= 0) close(m_fdReady);
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    ConnectingChild(const ConnectingChild&) = delete;
    ConnectingChild& operator=(const ConnectingChild&) = delete;

    // Has the child open its connections; true once they are.
    bool Connect() {
        char byte = 1;
        return m_pid > 0 && write(m_fdGo, &byte, 1) == 1 && read(m_fdReady, &byte, 1) == 1;
    }

private:
    pid_t m_pid = -1;
    int m_fdGo = -1;
    int m_fdReady = -1;
};

int HighestFd() {
    int highest = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) highest = std::max(highest, atoi(entry->d_name));
        closedir(dir);
    }
    return highest;
}

// Client CPU over a second of what should be rest.
long RestingCpuMs() {
    const long before = ClientCpuMs();
    std::this_thread::sleep_for(1s);
    return ClientCpuMs() - before;
}

// With the usual 1,024 descriptors, 1,100 idle connections from a stranger and as many from the
// gateway's address neither lock the gateway out nor busy the client; with no descriptor left at
// all, the connections waiting are closed and the client does not spin on its failing accept.
TEST(SipTcpGuard, RunningOutOfDescriptorsNeitherLocksTheGatewayOutNorSpins) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    {
        ScopedSetting idleBound("ZOR_SIP_STREAM_IDLE_SECONDS", "3");
        SipFixture f;
        const uint16_t port = StartRegisteredOverTcp(f);
        ASSERT_FALSE(HasFatalFailure());
        const size_t accepted = AcceptedByClient(port);
        {
            ConnectingChild strangers(kStrangerAddress, port, 1100);
            ConnectingChild gatewayAddress(kGatewayAddress, port, 1100);
            ASSERT_TRUE(strangers.Connect());
            ASSERT_TRUE(gatewayAddress.Connect());
            ExpectGatewayServed(f, 1);
            const long resting = RestingCpuMs();
            printf("1,100 + 1,100 idle connections at 1,024 descriptors: client CPU %ld ms in 1 s, "
                   "%d descriptors open\n", resting, zor_test::CountOpenFds());
            EXPECT_LT(resting, 300);
            EXPECT_LT(zor_test::CountOpenFds(), 200);
        }
        // Every descriptor of those connections freed (one whose end was lost at the idle bound),
        // so that none frees while the descriptors are used up.
        ASSERT_TRUE(zor_test::WaitFor([&] { return AcceptedByClient(port) <= accepted; }, 20s));
        {
            ConnectingChild gatewayAddress(kGatewayAddress, port, 100);
            rlimit none = usual;
            none.rlim_cur = static_cast<rlim_t>(HighestFd() + 1);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
            Descriptors fillers;  // every free descriptor number below the limit
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
            ASSERT_TRUE(gatewayAddress.Connect());
            const long resting = RestingCpuMs();
            printf("no descriptor left, 100 connections waiting: client CPU %ld ms in 1 s\n", resting);
            EXPECT_LT(resting, 300);
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
        EXPECT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("no descriptor left"); }));
        ExpectGatewayServed(f, 2);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

// The stat files of the process's threads, opened while descriptors are free: they are read
// again from their start whatever the descriptor limit is then.
class ThreadStats {
public:
    ThreadStats() {
        if (DIR* dir = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) m_files[atol(entry->d_name)] = fd;
            }
            closedir(dir);
        }
    }
    ~ThreadStats() {
        for (const auto& [tid, fd] : m_files) close(fd);
    }
    ThreadStats(const ThreadStats&) = delete;
    ThreadStats& operator=(const ThreadStats&) = delete;

    // The most CPU any thread but the excepted ones used over the period, in percent of a core.
    long BusiestPercent(std::chrono::milliseconds period, const std::vector<long>& except) const {
        const auto before = Ticks();
        std::this_thread::sleep_for(period);
        long busiest = 0;
        for (const auto& [tid, ticks] : Ticks()) {
            if (std::find(except.begin(), except.end(), tid) != except.end()) continue;
            const long used = ticks - before.at(tid);
            busiest = std::max(busiest, used * 1000 / sysconf(_SC_CLK_TCK) * 100 / period.count());
        }
        return busiest;
    }

private:
    // User and system clock ticks of each thread.
    std::map<long, long> Ticks() const {
        std::map<long, long> ticks;
        for (const auto& [tid, fd] : m_files) {
            char buf[1024];
            const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
            if (n <= 0) continue;
            const std::string line(buf, static_cast<size_t>(n));
            const size_t end = line.rfind(')');  // the name may hold blanks
            if (end == std::string::npos) continue;
            std::istringstream fields(line.substr(end + 2));
            std::string field;
            long used = 0;
            for (int at = 3; at <= 15 && fields >> field; ++at) {
                if (at == 14 || at == 15) used += std::stol(field);  // utime, stime
            }
            ticks[tid] = used;
        }
        return ticks;
    }

    std::map<long, int> m_files;  // thread id: its stat file
};

// Another thread of the process that takes every descriptor that is free or freed, until stopped;
// then it closes them all.
class DescriptorTaker {
public:
    DescriptorTaker() {
        m_thread = std::thread([this] {
            m_nTid = syscall(SYS_gettid);
            while (!m_bStop.load(std::memory_order_relaxed)) {
                const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd >= 0) m_fds.push_back(fd);
                if (fd < 0) m_bFull = true;
            }
            for (int fd : m_fds) close(fd);
        });
        zor_test::WaitFor([this] { return m_bFull.load(); });
    }
    ~DescriptorTaker() { Stop(); }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    long Tid() const { return m_nTid.load(); }

private:
    std::vector<int> m_fds;  // its thread only
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFull{false};
    std::atomic<long> m_nTid{0};
    std::thread m_thread;
};

// At a 256-descriptor limit, another thread takes every descriptor the client frees, its spare
// one too, while the gateway's connections wait: no thread of the client spins on the failing
// accept, and once descriptors are free again its listener serves the gateway. The thread's win
// of each race is made certain by lowering the limit below every number it could free.
TEST(SipTcpGuard, DescriptorsTakenByAnotherThreadSpinNoThreadAndTheGatewayIsServedAfter) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = std::min<rlim_t>(256, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        SipFixture f;
        const uint16_t port = StartRegisteredOverTcp(f);
        ASSERT_FALSE(HasFatalFailure());
        {
            ConnectingChild gatewayAddress(kGatewayAddress, port, 100);
            const ThreadStats threads;
            DescriptorTaker taker;
            rlimit none = limit;
            none.rlim_cur = 3;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
            ASSERT_TRUE(gatewayAddress.Connect());
            ASSERT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("no descriptor left"); }));
            const long busiest = threads.BusiestPercent(2s, {syscall(SYS_gettid)});
            printf("descriptors taken by another thread, 100 connections waiting: busiest thread of "
                   "the client at %ld%% of a core\n", busiest);
            EXPECT_LT(busiest, 10);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        const int gateway = ConnectFrom(kGatewayAddress, port);
        ASSERT_GE(gateway, 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(gateway, reinterpret_cast<sockaddr*>(&local), &length);
        EXPECT_TRUE(zor_test::WaitFor([&] { return AcceptedFrom(port, ntohs(local.sin_port)); }));
        EXPECT_FALSE(EndedByClient(gateway));
        close(gateway);
        ExpectGatewayServed(f, 1);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

// A handler that refuses every call, as a client with every call slot taken does.
class BusyHandler : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override { return true; }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
};

// Past the cap every INVITE over TCP is answered 503 with a Retry-After (none goes unanswered),
// and once the transactions counted have ended, calls are taken again.
TEST(SipTcpGuard, PastTheCapEveryInviteGets503AndTheCapRecovers) {
    PeerProcess gateway("tests/peers/sip/gateway.py");
    ASSERT_TRUE(gateway.Ready());
    BusyHandler handler;
    sipkit::Config config = sipkit_test::LoopbackConfig(sipkit::Transport::Tcp);
    config.m_nMaxTransactions = 20;
    config.m_nLingerMs = 2000;
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(config, &handler));
    ASSERT_TRUE(gateway.Command("target tcp 127.0.0.1 " + std::to_string(stack.LocalPort())));
    ASSERT_TRUE(gateway.Command("flood 100 1 invite"));
    ASSERT_TRUE(gateway.Wait("FLOODED", 10s));
    const auto flooded = std::chrono::steady_clock::now();
    ASSERT_TRUE(zor_test::WaitFor([&] { return GatewayCount(gateway, {"ANSWERED"}) == 100; }))
        << gateway.Transcript();
    EXPECT_EQ(GatewayCount(gateway, {"COUNT", "486", "INVITE"}), 20);
    EXPECT_EQ(GatewayCount(gateway, {"COUNT", "503", "INVITE"}), 80);
    EXPECT_EQ(GatewayCount(gateway, {"NORETRYAFTER"}), 0);

    // Every request of the flood, refused ones too, lingers until the bound after its arrival.
    std::this_thread::sleep_until(flooded + std::chrono::milliseconds(config.m_nLingerMs));
    const int refused = gateway.Count({"RESP", "486", "INVITE"});
    ASSERT_TRUE(gateway.Command("invite"));
    EXPECT_TRUE(zor_test::WaitFor([&] { return gateway.Count({"RESP", "486", "INVITE"}) > refused; }))
        << gateway.Transcript();
}

}  // namespace
}  // namespace sip_test
