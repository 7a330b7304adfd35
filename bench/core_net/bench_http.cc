// GET round trips over one kept-alive loopback connection through the HTTP client, against a
// raw socket echo of a request of the same size (the baseline), both served in this process.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "bench/common/wall_clock_rate.h"
#include "core/net/http_client.h"
#include "tests/core_net/net_test_support.h"

namespace {

constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Serves one connection at a time: answers each request head with kAnswer, or echoes bytes.
class LoopbackServer {
public:
    explicit LoopbackServer(bool echo) : m_bEcho(echo), m_thread([this] { Serve(); }) {}
    ~LoopbackServer() {
        m_bStop = true;
        int wake = net_test::ConnectLoopback(m_listener.Port());
        if (wake >= 0) close(wake);
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }

private:
    void Serve() {
        while (!m_bStop) {
            int fd = m_listener.Accept(-1);
            if (fd < 0 || m_bStop) {
                if (fd >= 0) close(fd);
                break;
            }
            std::string pending;
            char block[4096];
            for (;;) {
                ssize_t n = read(fd, block, sizeof(block));
                if (n <= 0) break;
                if (m_bEcho) {
                    if (write(fd, block, static_cast<size_t>(n)) != n) break;
                    continue;
                }
                pending.append(block, static_cast<size_t>(n));
                size_t end;
                while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                    pending.erase(0, end + 4);
                    if (write(fd, kAnswer, sizeof(kAnswer) - 1) < 0) break;
                }
            }
            close(fd);
        }
    }

    bool m_bEcho;
    net_test::LoopbackListener m_listener;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

std::mutex g_mutex;
std::condition_variable g_done;
long g_nCompleted = 0;

void OnBody(const std::string&, const char*, unsigned long) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_nCompleted;
    g_done.notify_one();
}

// Size of the GET request the client writes, so that the echo moves as many bytes.
size_t GetRequestSize(const std::string& host) {
    auto get = MakeHttpProcess(HTTP_KIND_GET);
    CHttpHeaderClient head;
    std::string none;
    get->BuildRequest(head, "/ping", host, HTTP_FLAG_CONTENT_LENGTH | HTTP_FLAG_KEEP_ALIVE, none,
                      0);
    return get->GetSendDataSize();
}

void Http_Baseline(benchmark::State& state) {
    LoopbackServer server(true);
    int fd = net_test::ConnectLoopback(server.Port());
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::string request(GetRequestSize("127.0.0.1"), 'r');
    std::string reply(request.size(), '\0');
    zor_bench::WallClockRate rate(state, "round_trips_per_s");
    for (auto _ : state) {
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("echo write failed");
            break;
        }
        size_t got = 0;
        while (got < reply.size()) {
            ssize_t n = read(fd, reply.data() + got, reply.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
}
BENCHMARK(Http_Baseline);

void Http_GetKeepAlive(benchmark::State& state) {
    LoopbackServer server(false);
    CHttpClientControl client(1, 1);
    client.m_pfnCompletionCallback = &OnBody;
    client.m_bQueueRequests = false;
    client.StartForURLRequests("127.0.0.1");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/ping";
    long expected = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        expected = g_nCompleted;
    }
    // The client's worker thread does the work: the rate is per second of wall-clock time.
    zor_bench::WallClockRate rate(state, "round_trips_per_s");
    for (auto _ : state) {
        std::string none;
        // The kept connection is idle again a moment after its completion callback.
        while (
            !client.RequestURL(HTTP_KIND_GET, "b", url, HTTP_FLAG_CONTENT_LENGTH, none, 0, true)) {
            std::this_thread::yield();
        }
        ++expected;
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_done.wait_for(lock, std::chrono::seconds(10),
                             [&] { return g_nCompleted >= expected; })) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
BENCHMARK(Http_GetKeepAlive);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
