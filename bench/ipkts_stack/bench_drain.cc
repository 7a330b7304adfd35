// How fast the stack drains a backlog of reliable messages to one call server, which it sends one
// at a time (each after the acknowledgement of the one before), against a plain UDP echo with one
// datagram in flight. Both peers are threads of this process on loopback: the server verifies
// each packet and acknowledges it at once, so the time per message is one round trip plus the
// stack's own work, and the ratio shows whether that work grows with the backlog.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_transmit.h"
#include "tests/common/test_support.h"
#include "tests/ipkts_stack/stack_test_util.h"

namespace {

using namespace ipkts_test;
using Clock = std::chrono::steady_clock;

constexpr char kStackAddr[] = "127.0.0.1";
constexpr char kPeerAddr[] = "127.0.0.2";
const Bytes kMessage = AppMessage(60, Bytes(32, 0x5A));

// A UDP socket on the peer address with a thread that serves it until destroyed.
class PeerThread {
public:
    PeerThread() {
        m_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_stop = eventfd(0, EFD_CLOEXEC);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(kPeerAddr);
        socklen_t len = sizeof a;
        if (bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_sock, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            m_port = ntohs(a.sin_port);
        }
    }
    virtual ~PeerThread() { Stop(); }
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    uint16_t Port() const { return m_port; }
    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            if (write(m_stop, &one, sizeof one) != sizeof one) return;
            m_thread.join();
        }
        if (m_sock >= 0) close(m_sock);
        if (m_stop >= 0) close(m_stop);
        m_sock = m_stop = -1;
    }

protected:
    // One datagram from `from`.
    virtual void Serve(const uint8_t* data, size_t length, const sockaddr_in& from) = 0;
    int Sock() const { return m_sock; }

private:
    void Run() {
        uint8_t buf[2048];
        pollfd fds[2] = {{m_sock, POLLIN, 0}, {m_stop, POLLIN, 0}};
        while (poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_sock, buf, sizeof buf, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) Serve(buf, static_cast<size_t>(n), from);
        }
    }

    int m_sock = -1;
    int m_stop = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

class EchoPeer : public PeerThread {
    void Serve(const uint8_t* data, size_t length, const sockaddr_in& from) override {
        sendto(Sock(), data, length, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
};

// Verifies every packet as the call server would and acknowledges the reliable ones; counts the
// distinct messages and the longest wait between two of them.
class AckPeer : public PeerThread {
public:
    std::atomic<int> distinct{0};
    std::atomic<int> bad{0};
    double maxGapMs = 0;          // read after Stop()
    Clock::time_point lastAt;    // when the last new message arrived; read after Stop()

private:
    void Serve(const uint8_t* data, size_t length, const sockaddr_in& from) override {
        const IPKTSHeader h = ptPktGetHeader(data);
        const bool whole = (h.flags & PT_FLAG_SHORT_AUTH) == 0;
        if (length != PT_HEADER_SIZE + h.length || h.checksum != ptPktChecksum(data, length) ||
            h.authCode != ptPktAuthCode(data, length, inet_addr(kStackAddr), whole)) {
            ++bad;
            return;
        }
        if (!(h.flags & PT_FLAG_RELIABLE)) return;
        Bytes ack = FramePacket(0x12, PT_FLAG_ACK, {}, ++m_seq, 0x21);
        ptPutBe16(ack.data() + PT_OFF_ACKNO, h.seqNo);
        ptPktSeal(ack.data(), ack.size(), inet_addr(kPeerAddr));
        sendto(Sock(), ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&from),
               sizeof from);
        if (h.seqNo == m_lastSeq) return;  // a retransmission
        m_lastSeq = h.seqNo;
        const Clock::time_point now = Clock::now();
        if (distinct.load() > 0) {
            maxGapMs = std::max(
                maxGapMs, std::chrono::duration<double, std::milli>(now - lastAt).count());
        }
        lastAt = now;
        ++distinct;
    }

    uint16_t m_seq = 0;
    uint16_t m_lastSeq = 0;
};

// CPU time of the whole process (all its threads), in microseconds.
double ProcessCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// One round trip of one datagram at a time, as many as the backlog of the case it is the
// baseline of; the time reported is per message.
void Drain_Baseline(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    EchoPeer echo;
    echo.Start();
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(kPeerAddr);
    to.sin_port = htons(echo.Port());
    if (echo.Port() == 0 || connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        state.SkipWithError("no echo peer");
        close(sock);
        return;
    }
    uint8_t buf[2048];
    const double cpuStart = ProcessCpuUs();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) {
            send(sock, kMessage.data(), kMessage.size(), 0);
            pollfd pfd{sock, POLLIN, 0};
            if (poll(&pfd, 1, 2000) != 1) {
                state.SkipWithError("datagram lost");
                break;
            }
            recv(sock, buf, sizeof buf, 0);
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count() / count);
    }
    state.counters["cpu_us_per_msg"] =
        (ProcessCpuUs() - cpuStart) /
        static_cast<double>(count * std::max<int64_t>(state.iterations(), 1));
    close(sock);
}

// Argument: messages queued before the server answers. The time reported is per message.
void Drain_Backlog(benchmark::State& state) {
    const int backlog = static_cast<int>(state.range(0));
    zor_test::TempDir dir;
    if (ptKTSProtInitialize(inet_addr(kStackAddr), nullptr, nullptr, dir.path().c_str()) != 0) {
        state.SkipWithError("stack did not start");
        return;
    }
    const int app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
    const int tx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    double maxGapMs = 0;
    double cpuUs = 0;
    for (auto _ : state) {
        AckPeer server;
        uint8_t addr[10];
        ptTaskAddrMake(addr, HostIp(kPeerAddr), server.Port());
        for (int i = 0; i < backlog; ++i) {
            ptKTSProtPostMsg(tx, PT_SRC_APP, 5, 1, addr, sizeof addr, kMessage.data(),
                             static_cast<uint16_t>(kMessage.size()));
        }
        // All framed: one in flight (unanswered so far), the rest waiting behind it.
        if (!zor_test::WaitFor([&] { return ptPktPendingCount() == backlog; },
                               std::chrono::seconds(30))) {
            state.SkipWithError("messages not queued");
            break;
        }
        const Clock::time_point start = Clock::now();
        const double cpuStart = ProcessCpuUs();
        server.Start();
        if (!zor_test::WaitFor([&] { return server.distinct.load() >= backlog; },
                               std::chrono::seconds(120))) {
            state.SkipWithError("backlog not drained");
            break;
        }
        zor_test::WaitFor([] { return ptPktPendingCount() == 0; });
        server.Stop();
        cpuUs += ProcessCpuUs() - cpuStart;
        // Up to the arrival of the last message: each one left the stack only when the one
        // before it was acknowledged.
        const std::chrono::duration<double> took = server.lastAt - start;
        state.SetIterationTime(took.count() / backlog);
        maxGapMs = std::max(maxGapMs, server.maxGapMs);
        if (server.bad.load() != 0) {
            state.SkipWithError("packets failed verification");
            break;
        }
    }
    state.counters["max_gap_ms"] = maxGapMs;
    state.counters["cpu_us_per_msg"] =
        cpuUs / static_cast<double>(backlog * std::max<int64_t>(state.iterations(), 1));
    ptKTSProtCloseQueue(tx);
    ptKTSProtCloseQueue(app);
    ptKTSProtRelease();
}
// About the same number of messages at each depth; each depth has its baseline of the same
// shape (the ratio reporter pairs them by the options the runner appends).
BENCHMARK(Drain_Baseline)->Arg(1000)->UseManualTime()->Iterations(15);
BENCHMARK(Drain_Backlog)->Arg(1000)->UseManualTime()->Iterations(15);
BENCHMARK(Drain_Baseline)->Arg(5000)->UseManualTime()->Iterations(4);
BENCHMARK(Drain_Backlog)->Arg(5000)->UseManualTime()->Iterations(4);
BENCHMARK(Drain_Baseline)->Arg(20000)->UseManualTime()->Iterations(2);
BENCHMARK(Drain_Backlog)->Arg(20000)->UseManualTime()->Iterations(2);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
