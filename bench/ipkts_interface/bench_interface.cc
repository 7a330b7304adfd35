// A server call-event message from the socket to IPKTSCallBack's JSON (raw server socket on
// 127.0.0.2, the real stack and interface thread on 127.0.0.1, one message in flight), against
// decoding the same message to JSON alone.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "bench/common/bench_ratio.h"
#include "ipkts/interface/ipkts_interface.h"
#include "ipkts/stack/pt_packet.h"
#include "tests/common/test_support.h"
#include "tests/ipkts_stack/stack_test_util.h"

namespace {

using namespace ipkts_test;

// The same session number goes into the call event, the first message and the interface's
// m_dwSessionCallID.
constexpr uint32_t SESSION = 0x1234;
// The raw server socket binds to this address, and each packet sent to the stack is sealed with
// it, as if it came from the server.
constexpr char SERVER_ADDR[] = "127.0.0.2";

// A call event: caller name and number, display line, call reference, media address.
const Bytes CALL_EVENT = AppMessage(
    0x10,
    {0x2E, 9, 'A', 'l', 'i', 'c', 'e', ' ', 'K', 'i', 'm', 0x37, 11, '+', '4', '9', '3', '0', '1',
     '2', '3', '4', '5', '6', 0x31, 12, 'I', 'n', 'c', 'o', 'm', 'i', 'n', 'g', ' ', 'c', 'a', 'l',
     0x0E, 4, 0, 0, 1, 0x2D, 0x04, 4, 10, 0, 0, 7, 0x09, 2, 0x13, 0xC4},
    2, SESSION);

// Shared between OnEvent on the interface thread and the measuring loop: the loop notes g_reports
// before it sends and waits until it grows, so each iteration ends on its own report.
std::mutex g_lock;
std::condition_variable g_reported;
uint64_t g_reports = 0;

// Called once per reported message; the count rises and waiters are woken under the lock, so a
// waiter can neither miss the change nor see it half done.
void OnEvent(unsigned, int, const std::wstring& json) {
    benchmark::DoNotOptimize(json.data());
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_reports;
    g_reported.notify_all();
}
// The other two callbacks are set so that the interface has all three, but they ignore what they
// get.
void OnZor(CMsgPacket*) {}
void OnControl(int, const std::wstring&, const std::wstring&) {}

// The decoder writes a banner line per message to standard output: while a case runs, that goes
// to /dev/null so that the report stays readable.
class QuietStdout {
public:
    // The original standard output is kept as a duplicate descriptor so that the destructor can
    // put it back.
    QuietStdout() : m_saved(dup(STDOUT_FILENO)) {
        // Flushed before the swap so that text already buffered still reaches the real standard
        // output.
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, standard output stays as it was.
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        // A failed dup leaves m_saved negative, and then there is nothing to restore.
        if (m_saved >= 0) {
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved;
};

void CallEvent_Baseline(benchmark::State& state) {
    QuietStdout quiet;
    for (auto _ : state) {
        CIPKTSPacket packet;
        packet.Decode(CALL_EVENT.data() + 6, CALL_EVENT.size() - 6);
        std::wstring json;
        packet.ToJson(json);
        benchmark::DoNotOptimize(json.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Real time, like the socket case, so that the ratio compares the same measure.
BENCHMARK(CallEvent_Baseline)->UseRealTime();

void CallEvent_SocketToCallBack(benchmark::State& state) {
    QuietStdout quiet;
    zor_test::TempDir dir;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = inet_addr(SERVER_ADDR);
    // The port is left at zero so the kernel picks one; getsockname reads it back for Initialize
    // and the first message.
    socklen_t length = sizeof server;
    if (bind(sock, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
        close(sock);
        state.SkipWithError("cannot bind the server socket");
        return;
    }
    CIPKTSInterface ipkts("IPKTSThread");
    ipkts.m_pfnIPKTSCallBack = &OnEvent;
    ipkts.m_pfnZORCallBack = &OnZor;
    ipkts.m_pfnCtlCallBack = &OnControl;
    ipkts.m_nStopWaitCount = 0;
    ipkts.m_strBaseDir = dir.path();
    if (!ipkts.Initialize("127.0.0.1", nullptr, SERVER_ADDR, ntohs(server.sin_port), 0, 0, nullptr)) {
        close(sock);
        state.SkipWithError("the interface did not start");
        return;
    }
    // The stack takes its server from the first message sent there.
    auto hello = std::make_unique<CIPKTSPacket>();
    hello->BuildFromJson(SESSION, 0, L"127.0.0.2", ntohs(server.sin_port), 0, L"");
    ipkts.SendPacket(L"", std::move(hello));
    ipkts.m_dwSessionCallID = SESSION;
    // Up to two seconds for the first message; its arrival shows that the stack now has its
    // server.
    pollfd hearing{sock, POLLIN, 0};
    uint8_t datagram[2048];
    if (poll(&hearing, 1, 2000) != 1 || recv(sock, datagram, sizeof datagram, 0) <= 0) {
        ipkts.Release();
        close(sock);
        state.SkipWithError("the first message did not reach the server");
        return;
    }
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_addr.s_addr = inet_addr("127.0.0.1");
    client.sin_port = ptKTSProtGetLocalPort();

    // Starts at 1 and grows by one per iteration, so every frame carries a new sequence number.
    uint16_t seq = 1;
    for (auto _ : state) {
        Bytes packet = FramePacket(0x21, 0, CALL_EVENT, seq++, 0x21);
        ptPktSeal(packet.data(), packet.size(), inet_addr(SERVER_ADDR));
        // Taken before sendto, so the callback cannot count this report before `before` is read;
        // wait_for releases the lock while it waits.
        std::unique_lock<std::mutex> lock(g_lock);
        const uint64_t before = g_reports;
        sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&client),
               sizeof client);
        if (!g_reported.wait_for(lock, std::chrono::seconds(2), [&] { return g_reports > before; })) {
            state.SkipWithError("a message did not reach the callback");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ipkts.Release();
    close(sock);
}
// Real time, because the decoding and the callback run on the interface thread, not the one being
// timed.
BENCHMARK(CallEvent_SocketToCallBack)->UseRealTime();

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
