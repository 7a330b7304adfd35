// MESSAGE round trips through the SIP layer to a gateway on loopback that answers 200, against a
// raw UDP request and answer of the same sizes to the same responder thread, in the same run.
// One iteration is one request answered; requests go one at a time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "messaging/sip/body_scramble.h"
#include "platform/sipkit/sipkit.h"

namespace {

// The length is also written big-endian into the fragment's first two bytes below.
constexpr size_t kFragment = 1024;  // the largest ZOR fragment, as sent (plus its zero byte)
constexpr size_t kRawRequest = 1400;  // about the MESSAGE request with that body
constexpr size_t kRawAnswer = 320;    // about its 200

// Answers each MESSAGE with 200 (headers copied from the request) and each other datagram with
// kRawAnswer bytes.
class Responder {
public:
    // Binding to port 0 lets the kernel choose a free port, read back with getsockname; the thread
    // starts last, after m_fd and m_nPort are set.
    Responder() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size);
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~Responder() {
        m_bStop = true;
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_nPort; }

private:
    // Searching for "\r\n" plus the name and colon matches only at a line start, not inside
    // another header's value; "\r\nCSeq: 7 MESSAGE\r\n" gives "CSeq: 7 MESSAGE\r\n", and an absent
    // header gives an empty string.
    static std::string Header(const std::string& request, const char* name) {
        const std::string key = std::string("\r\n") + name + ":";
        size_t at = request.find(key);
        if (at == std::string::npos) return "";
        size_t end = request.find("\r\n", at + 2);
        return request.substr(at + 2, end - at - 2) + "\r\n";
    }

    void Loop() {
        char buf[65536];
        const std::string raw(kRawAnswer, 'a');
        while (!m_bStop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            // The 100 ms poll timeout lets the loop see m_bStop within about that time after the
            // destructor sets it.
            if (poll(&pfd, 1, 100) <= 0) continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) continue;
            std::string answer;
            // A datagram counts as a MESSAGE only if it begins with "MESSAGE " and has more bytes
            // after it.
            if (n > 8 && memcmp(buf, "MESSAGE ", 8) == 0) {
                const std::string request(buf, static_cast<size_t>(n));
                // Echoing Via, From, To, Call-ID and CSeq lets the SIP layer match the 200 to its
                // transaction.
                answer = "SIP/2.0 200 OK\r\n" + Header(request, "Via") + Header(request, "From") +
                         Header(request, "To") + Header(request, "Call-ID") +
                         Header(request, "CSeq") + "Content-Length: 0\r\n\r\n";
            } else {
                answer = raw;
            }
            // Every answer goes back to the address the datagram came from.
            sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class Answers : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override { return true; }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    // Counted under the mutex so WaitFor's predicate sees the count and the status together.
    void OnMessageAnswered(int status) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_nAnswered;
        m_nLastStatus = status;
        m_cv.notify_one();
    }
    bool WaitFor(long count) {
        std::unique_lock<std::mutex> lock(m_mtx);
        // Succeeds only if the count reaches `count` within five seconds and the latest status is
        // 200; earlier statuses are not kept.
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_nAnswered >= count; }) &&
               m_nLastStatus == 200;
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    long m_nAnswered = 0;
    int m_nLastStatus = 0;
};

void Message_Baseline(benchmark::State& state) {
    Responder responder;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(responder.Port());
    // On the connected socket, send and recv need no address, and only datagrams from the
    // responder's port are received.
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const std::string request(kRawRequest, 'r');
    char buf[4096];
    for (auto _ : state) {
        send(fd, request.data(), request.size(), 0);
        pollfd pfd{fd, POLLIN, 0};
        // One round trip per iteration: the answer must come within five seconds and be exactly
        // kRawAnswer bytes.
        if (poll(&pfd, 1, 5000) != 1 || recv(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(kRawAnswer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    close(fd);
    // Items equal round trips, so the reported rate is answered requests per second.
    state.SetItemsProcessed(state.iterations());
}

void Message_SipRoundTrip(benchmark::State& state) {
    Responder responder;
    Answers answers;
    sipkit::Config config;
    config.m_strLocalAddress = "127.0.0.1";
    config.m_strGatewayAddress = "127.0.0.1";
    config.m_nGatewayPort = responder.Port();
    sipkit::Stack stack;
    if (!stack.Start(config, &answers)) {
        state.SkipWithError("the stack did not start");
        return;
    }
    std::vector<uint8_t> fragment(kFragment, 0x41);
    // 1024 is written big-endian: 0x04 then 0x00.
    fragment[0] = kFragment >> 8;
    fragment[1] = kFragment & 0xFF;
    sipkit::OutgoingMessage message;
    message.m_strRequestUri = "sip:127.0.0.1:" + std::to_string(responder.Port());
    message.m_strTo = "<sip:gateway@127.0.0.1:" + std::to_string(responder.Port()) + ">";
    message.m_strFrom = "<sip:00000131@127.0.0.1:" + std::to_string(stack.LocalPort()) + ">";
    message.m_strContentType = "application/zor+relay;devicekey=abcd1234;encryption=1";
    long sent = 0;
    for (auto _ : state) {
        // The body is scrambled again in each iteration, so its cost is in the timing, and the
        // zero byte is appended afterwards.
        message.m_vecBody = AppScrambleBody(fragment.data(), fragment.size());
        message.m_vecBody.push_back(0);
        // `sent` keeps rising across iterations, so each wait is for the answer to this request;
        // the next is sent only after it.
        if (!stack.SendMessage(message) || !answers.WaitFor(++sent)) {
            state.SkipWithError("a MESSAGE was not answered with 200");
            break;
        }
    }
    // The stack stops while the handler and the responder still exist.
    stack.Stop();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Message_Baseline);
BENCHMARK(Message_SipRoundTrip);

// Exits non-zero when a case reported an error.
class CheckingReporter : public zor_bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Any errored run marks the whole process as failed; output still goes through
        // RatioReporter.
        for (const auto& run : runs) m_bError = m_bError || run.error_occurred;
        RatioReporter::ReportRuns(runs);
    }
    bool m_bError = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CheckingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A non-zero exit tells the caller that some case skipped with an error.
    return reporter.m_bError ? 1 : 0;
}
