// What strangers over TCP cost the client: the CPU time of every thread but the stranger's, and
// the growth of resident memory, per 1,000 connection attempts from 127.0.0.9 and per 1,000
// INVITEs sent on them, for the SIP layer against a plain listening socket whose thread accepts
// and closes every connection, in the same run. The time shown is that CPU time (manual time),
// so the ratio compares the two costs. The SIP layer's listener lets only the gateway connect.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "bench/sip/bench_sip_cost.h"
#include "platform/sipkit/sipkit.h"
#include "tests/sip/stranger.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kIterations = 10;
constexpr char kStranger[] = "127.0.0.9";
constexpr auto kSettle = std::chrono::milliseconds(20);  // lets the listening side finish its work

// A TCP socket on 127.0.0.1 whose thread accepts every connection and closes it at once.
class AcceptAndClose {
public:
    AcceptAndClose() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, SOMAXCONN);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size);
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~AcceptAndClose() {
        m_bStop = true;
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_nPort; }
    long Accepted() const { return m_nAccepted.load(); }

private:
    void Loop() {
        while (!m_bStop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            for (int fd; (fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                close(fd);
                ++m_nAccepted;
            }
        }
    }

    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::atomic<long> m_nAccepted{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class Quiet : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override { return true; }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override {
        m_nInvites.fetch_add(1);
        return {486, {}};
    }
    std::atomic<long> m_nInvites{0};
};

// One batch from the stranger: connection attempts, each given up at once unless the listener's
// kernel took it, when it carries one INVITE (withRequest) and is closed. Returns how many were
// taken.
long StrangerBatch(uint16_t port, bool withRequest, long& sent) {
    long taken = 0;
    for (int i = 0; i < kBatch; ++i, ++sent) {
        const int fd = sip_test::ConnectFrom(kStranger, port);
        if (fd < 0) continue;
        if (sip_test::Established(fd)) {
            ++taken;
            if (withRequest) {
                const std::string invite = sip_test::StreamRequest("INVITE", kStranger, sent, port);
                send(fd, invite.data(), invite.size(), MSG_NOSIGNAL);
            }
        }
        close(fd);
    }
    return taken;
}

void RunBaseline(benchmark::State& state, bool withRequest) {
    AcceptAndClose listener;
    const long rssBefore = sip_test::ResidentKiB();
    double total = 0;
    long sent = 0;
    for (auto _ : state) {
        const double before = sip_bench::OthersCpuSeconds();
        const long taken = StrangerBatch(listener.Port(), withRequest, sent);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (listener.Accepted() < sent && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(kSettle);
        const double spent = sip_bench::OthersCpuSeconds() - before;
        state.SetIterationTime(spent);
        total += spent;
        if (taken != kBatch || listener.Accepted() != sent) {
            state.SkipWithError("the plain socket did not accept every connection");
            break;
        }
    }
    sip_bench::Report(state, total, rssBefore);
}

void RunSipStack(benchmark::State& state, bool withRequest) {
    Quiet handler;
    sipkit::Config config;
    config.m_strLocalAddress = "127.0.0.1";
    config.m_eTransport = sipkit::Transport::Tcp;
    config.m_strGatewayAddress = "127.0.0.1";
    sipkit::Stack stack;
    if (!stack.Start(config, &handler)) {
        state.SkipWithError("the stack did not start");
        return;
    }
    const long rssBefore = sip_test::ResidentKiB();
    double total = 0;
    long sent = 0;
    long taken = 0;
    for (auto _ : state) {
        const double before = sip_bench::OthersCpuSeconds();
        taken += StrangerBatch(stack.LocalPort(), withRequest, sent);
        std::this_thread::sleep_for(kSettle);
        const double spent = sip_bench::OthersCpuSeconds() - before;
        state.SetIterationTime(spent);
        total += spent;
    }
    sip_bench::Report(state, total, rssBefore);
    // The listener was there all along: the gateway's address still connects.
    const int probe = sip_test::ConnectFrom("127.0.0.1", stack.LocalPort());
    pollfd p{probe, POLLOUT, 0};
    const bool listening = probe >= 0 && poll(&p, 1, 2000) == 1 && sip_test::Established(probe);
    if (probe >= 0) close(probe);
    if (sent != static_cast<long>(state.iterations()) * kBatch || taken != 0 || !listening ||
        handler.m_nInvites.load() != 0) {
        state.SkipWithError("a stranger was connected or served, or the listener was gone");
    }
}

void StrangerConnections_Baseline(benchmark::State& state) { RunBaseline(state, false); }
void StrangerConnections_SipStack(benchmark::State& state) { RunSipStack(state, false); }
void StrangerRequests_Baseline(benchmark::State& state) { RunBaseline(state, true); }
void StrangerRequests_SipStack(benchmark::State& state) { RunSipStack(state, true); }

BENCHMARK(StrangerConnections_Baseline)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(StrangerConnections_SipStack)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(StrangerRequests_Baseline)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(StrangerRequests_SipStack)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
