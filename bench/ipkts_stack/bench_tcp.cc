// Signalling over the TCP transport: the stack sends each message over a connection it opens to
// the server, which answers it at once on the same connection. One iteration is a batch of
// messages, all posted at once and all answered. Against raw TCP requests and answers of the
// same size and batch on loopback, in the same run. Both servers are threads of this process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_packet.h"
#include "tests/common/test_support.h"
#include "tests/ipkts_stack/stack_test_util.h"

namespace {

using namespace ipkts_test;

constexpr char kStackAddr[] = "127.0.0.1";
constexpr char kPeerAddr[] = "127.0.0.2";
const Bytes kMessage = AppMessage(60, Bytes(32, 0x5A));
constexpr int kBatch = 16;

bool ReadAll(int sock, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(sock, out + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A TCP server thread on the peer address that serves one connection with `serve` until it ends.
class TcpServer {
public:
    template <typename Serve>
    explicit TcpServer(Serve serve) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(kPeerAddr);
        socklen_t len = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, serve] {
            const int conn = accept(m_listener, nullptr, nullptr);
            if (conn < 0) return;
            const int on = 1;
            setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_conn = conn;
            serve(conn);
        });
    }
    ~TcpServer() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_conn >= 0) shutdown(m_conn, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_conn >= 0) close(m_conn);
        close(m_listener);
    }
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;
    uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    std::atomic<int> m_conn{-1};
    uint16_t m_port = 0;
    std::thread m_thread;
};

void Tcp_Baseline(benchmark::State& state) {
    const size_t size = PT_HEADER_SIZE + kMessage.size();
    TcpServer server([size](int conn) {
        uint8_t buf[2048];
        while (ReadAll(conn, buf, size) && send(conn, buf, size, MSG_NOSIGNAL) > 0) {
        }
    });
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(kPeerAddr);
    to.sin_port = htons(server.Port());
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (server.Port() == 0 || connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        state.SkipWithError("no server");
        close(sock);
        return;
    }
    uint8_t out[2048] = {}, in[2048];
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < kBatch; ++i)
            ok = ok && send(sock, out, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
        for (int i = 0; i < kBatch; ++i) ok = ok && ReadAll(sock, in, size);
        if (!ok) {
            state.SkipWithError("connection lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(sock);
}
BENCHMARK(Tcp_Baseline);  // the ratio reporter finds the baseline by this exact name

// The server cuts the stack's packets from the stream and answers each with server signalling.
// It reads what has arrived in one call, as the baseline's server reads a whole request.
void ServePackets(int conn) {
    uint8_t in[8192];
    size_t have = 0;
    uint16_t seq = 0;
    const uint32_t key = inet_addr(kPeerAddr);
    for (;;) {
        const ssize_t n = recv(conn, in + have, sizeof in - have, 0);
        if (n <= 0) return;
        have += static_cast<size_t>(n);
        size_t used = 0;
        while (have - used >= PT_HEADER_SIZE) {
            const uint8_t* p = in + used;
            const size_t size = PT_HEADER_SIZE + ptGetBe16(p + PT_OFF_LENGTH);
            if (have - used < size) break;
            Bytes answer = FramePacket(0x21, 0x00, Bytes(p + PT_HEADER_SIZE, p + size), ++seq, 0x21);
            ptPktSeal(answer.data(), answer.size(), key);
            if (send(conn, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) return;
            used += size;
        }
        std::memmove(in, in + used, have - used);
        have -= used;
    }
}

void Tcp_Stack(benchmark::State& state) {
    TcpServer server(ServePackets);
    zor_test::TempDir dir;
    if (server.Port() == 0 ||
        ptKTSProtInitialize(inet_addr(kStackAddr), nullptr, nullptr, dir.path().c_str()) != 0) {
        state.SkipWithError("no stack or server");
        return;
    }
    const int app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ, 0);
    const int tx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    uint8_t addr[16];
    size_t addrLen = ptTaskAddrMake(addr, HostIp(kPeerAddr), server.Port());
    const uint8_t overTcp[5] = {0x7F, 3, 0x68, 1, 1};
    std::copy(overTcp, overTcp + 5, addr + addrLen);
    addrLen += 5;
    uint8_t buf[PT_TASK_MSG_MAX];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ptKTSProtPostMsg(tx, PT_SRC_APP, 5, 1, addr, static_cast<uint16_t>(addrLen),
                             kMessage.data(), static_cast<uint16_t>(kMessage.size()));
        }
        int answered = 0;
        while (answered < kBatch && ptKTSProtReceive(app, buf, sizeof buf) > 0) ++answered;
        if (answered < kBatch) {
            state.SkipWithError("message not answered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ptKTSProtCloseQueue(tx);
    ptKTSProtCloseQueue(app);
    ptKTSProtRelease();
}
BENCHMARK(Tcp_Stack);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
