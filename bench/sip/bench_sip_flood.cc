// What a flood of requests from a stranger (not the gateway) costs the client: the CPU time of
// every thread but the sender's, and the growth of resident memory, per 1,000 requests, for the
// SIP layer against a plain UDP socket whose thread reads and drops every datagram, in the same
// run. One iteration is 1,000 requests sent back to back from 127.0.0.2; the time shown is that
// CPU time (manual time), so the ratio compares the two costs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "bench/sip/bench_sip_cost.h"
#include "platform/sipkit/sipkit.h"
#include "tests/sip/stranger.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kIterations = 20;
constexpr auto kSettle = std::chrono::milliseconds(20);  // lets the receiving side finish its work

sockaddr_in Loopback(const char* address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

// The stranger: MESSAGE requests, each a new transaction, from 127.0.0.2.
class Stranger {
public:
    bool Ready() const { return m_socket.Bound(); }

    // With `read`, waits after each tenth of the batch until the receiver has read what was sent,
    // so that a plain socket's buffer never overflows.
    void SendBatch(uint16_t port, const std::function<long()>& read = {}) {
        for (int i = 0; i < kBatch; ++i, ++m_nSent) {
            if (read && i % (kBatch / 10) == 0) WaitUntilRead(read);
            m_socket.Send("MESSAGE", m_nSent, port);
        }
    }

    bool WaitUntilRead(const std::function<long()>& read) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read() < m_nSent) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    long Answers() { return m_socket.Answers(); }

private:
    sip_test::StrangerSocket m_socket{"127.0.0.2", 0};
    long m_nSent = 0;
};

// A UDP socket whose thread reads every datagram and drops it.
class Dropper {
public:
    Dropper() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback("127.0.0.1", 0);
        socklen_t size = sizeof addr;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size);
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~Dropper() {
        m_bStop = true;
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_nPort; }
    long Dropped() const { return m_nDropped.load(); }

private:
    void Loop() {
        char buf[65536];
        while (!m_bStop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            while (recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++m_nDropped;
        }
    }

    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::atomic<long> m_nDropped{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class Quiet : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override {
        m_nDelivered.fetch_add(1);
        return true;
    }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    std::atomic<long> m_nDelivered{0};
};

void Flood_Baseline(benchmark::State& state) {
    Dropper dropper;
    Stranger stranger;
    if (!stranger.Ready()) {
        state.SkipWithError("no socket on 127.0.0.2");
        return;
    }
    const long rssBefore = sip_test::ResidentKiB();
    double total = 0;
    const auto read = [&dropper] { return dropper.Dropped(); };
    for (auto _ : state) {
        const double before = sip_bench::OthersCpuSeconds();
        stranger.SendBatch(dropper.Port(), read);
        const bool all = stranger.WaitUntilRead(read);
        std::this_thread::sleep_for(kSettle);
        const double spent = sip_bench::OthersCpuSeconds() - before;
        state.SetIterationTime(spent);
        total += spent;
        if (!all) {
            state.SkipWithError("the plain socket did not read every datagram");
            break;
        }
    }
    sip_bench::Report(state, total, rssBefore);
}

void Flood_SipStack(benchmark::State& state) {
    Quiet handler;
    sipkit::Config config;
    config.m_strLocalAddress = "127.0.0.1";
    config.m_strGatewayAddress = "127.0.0.1";
    config.m_nGatewayPort = 25060;
    sipkit::Stack stack;
    Stranger stranger;
    if (!stranger.Ready() || !stack.Start(config, &handler)) {
        state.SkipWithError("no socket on 127.0.0.2 or the stack did not start");
        return;
    }
    const long rssBefore = sip_test::ResidentKiB();
    double total = 0;
    for (auto _ : state) {
        const double before = sip_bench::OthersCpuSeconds();
        stranger.SendBatch(stack.LocalPort());
        std::this_thread::sleep_for(kSettle);
        const double spent = sip_bench::OthersCpuSeconds() - before;
        state.SetIterationTime(spent);
        total += spent;
    }
    sip_bench::Report(state, total, rssBefore);
    if (stranger.Answers() != 0 || handler.m_nDelivered.load() != 0) {
        state.SkipWithError("a stranger's request was answered or delivered");
    }
}

BENCHMARK(Flood_Baseline)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(Flood_SipStack)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
