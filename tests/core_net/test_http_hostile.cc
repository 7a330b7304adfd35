// The HTTP client against hostile peers on loopback (tests/peers/http_hostile_server.py and
// listeners that never answer): every response ends in the failure callback within its bound,
// the caller's call returns at once, a URL cannot split the request, and memory stays bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/net/http_client.h"
#include "http_peer.h"
#include "tests/common/test_support.h"

namespace {

using net_test::ChildProcess;
using net_test::LoopbackListener;
using net_test::Outcome;
using net_test::OutcomeLog;
using Clock = std::chrono::steady_clock;

// The head deadline, and the least transfer of a body: 1 KiB in every second.
constexpr int64_t kDeadlineMs = 2000;
constexpr int64_t kWindowMs = 1000;
constexpr int64_t kMemoryLimit = 4 << 20;
// The head deadline of the cases that are not about the head: a head that late is no busy
// machine's doing.
constexpr int64_t kLaxDeadlineMs = 20000;
// What a busy machine adds to the bound that ends a request; without their bounds the hostile
// peers hold a request 10 s and more.
constexpr int64_t kBusyMarginMs = 4000;

class HostileServer {
public:
    HostileServer() {
        std::string line;
        std::string script = zor_test::SourceDir() + "/tests/peers/http_hostile_server.py";
        // A Python peer takes seconds to start on a busy machine.
        if (m_process.Start({"python3", script}) &&
            m_process.ReadLine(line, 30000) && line.rfind("PORT ", 0) == 0) {
            m_wPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
        }
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_wPort) + path;
    }
    uint16_t Port() const { return m_wPort; }
    // Request lines the server printed within the time.
    std::vector<std::string> Requests(int waitMs) {
        std::vector<std::string> lines;
        std::string line;
        while (m_process.ReadLine(line, waitMs)) {
            if (line.rfind("REQUEST ", 0) == 0) lines.push_back(line.substr(8));
        }
        return lines;
    }

private:
    ChildProcess m_process;
    uint16_t m_wPort = 0;
};

std::unique_ptr<CHttpClientControl> StartClient(int64_t headDeadlineMs = kLaxDeadlineMs) {
    auto client = std::make_unique<CHttpClientControl>(1, 1);
    client->m_pfnCompletionCallback = &OutcomeLog::OnBody;
    client->m_pfnFailureCallback = &OutcomeLog::OnFailure;
    client->m_bQueueRequests = false;
    client->m_timers.m_nHeadDeadlineMs = headDeadlineMs;
    client->m_timers.m_nMinTransferBytes = 1024;
    client->m_timers.m_nTransferWindowMs = kWindowMs;
    client->m_limits.m_nMemory = kMemoryLimit;
    EXPECT_TRUE(client->StartForURLRequests("127.0.0.1"));
    return client;
}

struct Sent {
    bool accepted = false;
    Clock::duration call{};
};

Sent Send(CHttpClientControl& client, const std::string& id, const std::string& url, int kind) {
    std::string body = "x";
    auto start = Clock::now();
    Sent sent;
    sent.accepted = client.RequestURL(kind, id, url, 0x40000, body, 1, false);
    sent.call = Clock::now() - start;
    return sent;
}

// A "Vm..." figure of /proc/self/status in KiB, or -1.
class HttpHostile : public ::testing::Test {
protected:
    void SetUp() override {
        OutcomeLog::Get().Clear();
        ASSERT_NE(m_server.Port(), 0) << "the hostile HTTP server did not start";
    }
    HostileServer m_server;
};

TEST_F(HttpHostile, EveryResponseEndsInTheFailureCallbackWithinItsBound) {
    net_test::FullListener unanswered;
    LoopbackListener silentTls;  // takes the connection, never says a word
    // Each case with the head deadline it runs under and the bound that ends it.
    struct Case {
        const char* name;
        std::string url;
        int kind;
        std::set<std::string> reasons;
        int64_t headDeadlineMs;
        int64_t endedByMs;
    };
    const Case cases[] = {
        {"endless chunked body", m_server.Url("/endless-chunked"), HTTP_KIND_POST,
         {HTTP_TOO_LARGE}, kLaxDeadlineMs, 0},
        {"declared 10 GiB", m_server.Url("/huge-length"), HTTP_KIND_POST, {HTTP_TOO_LARGE},
         kLaxDeadlineMs, 0},
        {"gzip bomb", m_server.Url("/gzip-bomb"), HTTP_KIND_GET, {HTTP_TOO_LARGE},
         kLaxDeadlineMs, 0},
        {"body of one byte every 0.5 s", m_server.Url("/trickle"), HTTP_KIND_POST,
         {HTTP_TRANSFER_TOO_SLOW}, kLaxDeadlineMs, 2 * kWindowMs},
        {"head of one byte every 0.2 s", m_server.Url("/slow-head"), HTTP_KIND_POST,
         {HTTP_REQUEST_TIMEOUT}, kDeadlineMs, kDeadlineMs},
        {"silent TLS server", "https://127.0.0.1:" + std::to_string(silentTls.Port()) + "/",
         HTTP_KIND_POST, {HTTP_REQUEST_TIMEOUT}, kDeadlineMs, kDeadlineMs},
        {"connect never answered", "http://127.0.0.1:" + std::to_string(unanswered.Port()) + "/",
         HTTP_KIND_POST, {HTTP_REQUEST_TIMEOUT}, kDeadlineMs, kDeadlineMs},
    };
    for (const auto& c : cases) {
        OutcomeLog::Get().Clear();
        auto client = StartClient(c.headDeadlineMs);
        auto start = Clock::now();
        Sent sent = Send(*client, c.name, c.url, c.kind);
        ASSERT_TRUE(sent.accepted) << c.name;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(sent.call).count(), 100)
            << c.name;
        auto outcomes = OutcomeLog::Get().WaitFor(1);
        auto took = Clock::now() - start;
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_FALSE(outcomes[0].ok) << c.name;
        EXPECT_EQ(outcomes[0].id, c.name);
        EXPECT_EQ(c.reasons.count(outcomes[0].body), 1u)
            << c.name << ": " << outcomes[0].body.size() << " bytes, " << outcomes[0].body.substr(0, 80);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
                  c.endedByMs + kBusyMarginMs)
            << c.name;
    }
}

// A download that brings its bytes steadily takes longer than the head deadline and completes.
TEST_F(HttpHostile, SteadyDownloadOutlastsTheHeadDeadline) {
    zor_test::TempDir folder;
    const std::string target = folder / "steady.bin";
    auto client = StartClient(kDeadlineMs);
    std::string savePath = target;
    auto start = Clock::now();
    ASSERT_TRUE(client->RequestURL(HTTP_KIND_GET, "steady", m_server.Url("/steady"), 0x40000,
                                   savePath, 0, false));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].body, HTTP_DOWNLOAD_SUCCESS);
    EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(kDeadlineMs));
    EXPECT_EQ(std::filesystem::file_size(target), 30u * 4096);
}

TEST_F(HttpHostile, ControlCharactersNeverReachTheServer) {
    auto client = StartClient();
    for (const char* target : {"/a\r\nX-Injected: 1\r\n\r\nGET /second", "/a\nb", "/a\x7f"}) {
        Sent sent = Send(*client, "crlf", m_server.Url(target), HTTP_KIND_POST);
        EXPECT_FALSE(sent.accepted) << target;
    }
    std::string path = "/fine";
    EXPECT_TRUE(Send(*client, "fine", m_server.Url(path), HTTP_KIND_POST).accepted);
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].body, "POST /fine HTTP/1.1");
    EXPECT_EQ(m_server.Requests(300), std::vector<std::string>{"POST /fine HTTP/1.1"});
    // The fixed-server form refuses the same targets.
    CHttpClientControl soap(1, 1);
    ASSERT_TRUE(soap.Start("127.0.0.1", m_server.Port(), "", false));
    std::string body = "x";
    EXPECT_FALSE(soap.Request(HTTP_KIND_POST, "r", "/a\r\nb", 0x40000, body, 1, false));
}

// What a raw peer receives as the request line for each URL: one line with the target alone,
// whatever the URL holds; the echo path answers the line it got.
TEST_F(HttpHostile, RequestLinesCarryOnlyTheTarget) {
    const std::string authority = "127.0.0.1:" + std::to_string(m_server.Port());
    const std::pair<std::string, std::string> cases[] = {
        {"http://" + authority + "/a HTTP/1.0 X-Split: y", "POST /a%20HTTP/1.0%20X-Split:%20y HTTP/1.1"},
        {"http://user:secret@" + authority, "POST / HTTP/1.1"},
        {"http://user:secret@" + authority + "/in", "POST /in HTTP/1.1"},
        {"http://" + authority, "POST / HTTP/1.1"},
        {"http://" + authority + "?q=a b", "POST /?q=a%20b HTTP/1.1"},
        {"http://" + authority + "/p?q=1#frag ment", "POST /p?q=1 HTTP/1.1"},
        {"http://" + authority + "#frag", "POST / HTTP/1.1"},
        {"http://" + authority + "/\"<{|}>\\^`/%41/\xC3\xA9", "POST /%22%3C%7B%7C%7D%3E%5C%5E%60/%41/%C3%A9 HTTP/1.1"},
    };
    for (const auto& [url, line] : cases) {
        OutcomeLog::Get().Clear();
        auto client = StartClient();
        ASSERT_TRUE(Send(*client, "line", url, HTTP_KIND_POST).accepted) << url;
        auto outcomes = OutcomeLog::Get().WaitFor(1);
        ASSERT_EQ(outcomes.size(), 1u) << url;
        EXPECT_EQ(outcomes[0].body, line) << url;
        EXPECT_EQ(m_server.Requests(300), std::vector<std::string>{line}) << url;
    }
    // A SOAP target goes out the same way.
    OutcomeLog::Get().Clear();
    CHttpClientControl soap(1, 1);
    soap.m_pfnCompletionCallback = &OutcomeLog::OnBody;
    soap.m_pfnFailureCallback = &OutcomeLog::OnFailure;
    ASSERT_TRUE(soap.Start("127.0.0.1", m_server.Port(), "", false));
    std::string body = "x";
    ASSERT_TRUE(soap.Request(HTTP_KIND_POST, "soap", "/a HTTP/1.0 X-Split: y", 0x40000, body, 1, false));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].body, "POST /a%20HTTP/1.0%20X-Split:%20y HTTP/1.1");
}

// A download streams into a file of its own beside the target: one beyond its limit reports
// "fail" and leaves neither the target changed nor a partial file behind.
TEST_F(HttpHostile, DownloadBeyondItsLimitLeavesNothingBehind) {
    zor_test::TempDir folder;
    const std::string target = folder / "saved.bin";
    {
        std::ofstream existing(target);
        existing << "old content";
    }
    auto client = StartClient();
    client->m_limits.m_nDownload = 1 << 20;
    std::string savePath = target;
    ASSERT_TRUE(client->RequestURL(HTTP_KIND_GET, "d", m_server.Url("/endless-chunked"), 0x40000,
                                   savePath, 0, false));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].body, HTTP_DOWNLOAD_FAIL);
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old content");
    client.reset();
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "saved.bin");
    }
    EXPECT_EQ(files, 1u);
}

// In a child process whose address space is capped a little above what it uses: a client
// that held a hostile body would fail to allocate and die; a bounded one ends each request in
// the failure callback and its peak memory grows by little more than the body limit.
TEST_F(HttpHostile, MemoryStaysBounded) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(zor_test::StatusKiB("VmSize") + (384 << 10)) * 1024;
        setrlimit(RLIMIT_AS, &cap);
        int64_t before = zor_test::StatusKiB("VmHWM");
        int failed = 0;
        const char* paths[] = {"/endless-chunked", "/huge-length", "/gzip-bomb"};
        for (int i = 0; i < 3; ++i) {
            OutcomeLog::Get().Clear();
            auto client = StartClient();
            Send(*client, "big", m_server.Url(paths[i]), i == 2 ? HTTP_KIND_GET : HTTP_KIND_POST);
            auto outcomes = OutcomeLog::Get().WaitFor(1);
            if (outcomes.size() != 1 || outcomes[0].body != HTTP_TOO_LARGE) failed = i + 1;
        }
        std::string report = std::to_string(failed) + " " + std::to_string(zor_test::StatusKiB("VmHWM") - before);
        ssize_t written = write(pipeFds[1], report.data(), report.size());
        _exit(written > 0 ? 0 : 3);
    }
    close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char text[64] = {};
    ssize_t n = read(pipeFds[0], text, sizeof(text) - 1);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client died: " << status;
    ASSERT_GT(n, 0);
    int failed = -1;
    long long grownKiB = -1;
    ASSERT_EQ(std::sscanf(text, "%d %lld", &failed, &grownKiB), 2);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(grownKiB, (kMemoryLimit >> 10) * 2 + (48 << 10));
}

}  // namespace
