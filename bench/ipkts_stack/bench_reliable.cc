// Reliable messages to the fake call server on loopback, which echoes each one back as server
// signalling, against plain UDP datagrams echoed by the same server process. One iteration is a
// batch of messages, all posted at once and all answered.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bench/common/bench_ratio.h"
#include "ipkts/stack/ipkts_stack.h"
#include "tests/ipkts_stack/call_server_peer.h"
#include "tests/ipkts_stack/stack_test_util.h"

namespace {

using namespace ipkts_test;

constexpr int kBatch = 16;
const Bytes kMessage = AppMessage(60, Bytes(32, 0x5A));

void Reliable_Baseline(benchmark::State& state) {
    CallServerPeer peer({"--quiet"});
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.2");
    to.sin_port = htons(peer.EchoPort());
    if (!peer.Ready() || connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        state.SkipWithError("no echo server");
        close(sock);
        return;
    }
    uint8_t buf[2048];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) send(sock, kMessage.data(), kMessage.size(), 0);
        for (int i = 0; i < kBatch; ++i) {
            pollfd pfd{sock, POLLIN, 0};
            if (poll(&pfd, 1, 2000) <= 0) {
                state.SkipWithError("datagram lost");
                break;
            }
            recv(sock, buf, sizeof buf, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(sock);
}
BENCHMARK(Reliable_Baseline);  // the ratio reporter finds the baseline by this exact name

// Argument: the share of arriving messages that the server drops, in percent.
void Reliable_Loss(benchmark::State& state) {
    CallServerPeer peer({"--quiet", "--echo", "--loss", std::to_string(state.range(0))});
    zor_test::TempDir dir;
    if (!peer.Ready() ||
        ptKTSProtInitialize(inet_addr("127.0.0.1"), nullptr, nullptr, dir.path().c_str()) != 0) {
        state.SkipWithError("no stack or server");
        return;
    }
    const int app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
    const int tx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    uint8_t addr[10];
    ptTaskAddrMake(addr, HostIp("127.0.0.2"), peer.Port());
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ptKTSProtPostMsg(tx, PT_SRC_APP, 5, 1, addr, sizeof addr, kMessage.data(),
                             static_cast<uint16_t>(kMessage.size()));
        }
        for (int i = 0; i < kBatch; ++i) {
            if (!ReadPosting(app, std::chrono::seconds(10))) {
                state.SkipWithError("message not answered");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ptKTSProtCloseQueue(tx);
    ptKTSProtCloseQueue(app);
    ptKTSProtRelease();
}
BENCHMARK(Reliable_Loss)->Arg(0)->Arg(10)->UseRealTime()->MinTime(3.0);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
