// The HTTP client against the scripted HTTP server on loopback: request bytes on the wire,
// kept-alive queueing behind a preflight, a refused preflight, bodies of every framing,
// downloads, and the failures that reach the caller.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/net/http_client.h"
#include "http_peer.h"

namespace {

using net_test::Outcome;
using net_test::OutcomeLog;
using net_test::ScriptedHttpServer;

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        OutcomeLog::Get().Clear();
        ASSERT_NE(m_server.Port(), 0) << "the scripted HTTP server did not start";
    }

    // A client as the controller makes them: one worker with one connection.
    std::unique_ptr<CHttpClientControl> MakeClient(bool queue, int sessions = 1) {
        auto client = std::make_unique<CHttpClientControl>(1, sessions);
        client->m_pfnCompletionCallback = &OutcomeLog::OnBody;
        client->m_pfnFailureCallback = &OutcomeLog::OnFailure;
        client->m_bQueueRequests = queue;
        return client;
    }
    std::unique_ptr<CHttpClientControl> StartSoapClient() {
        auto client = MakeClient(true);
        EXPECT_TRUE(client->Start("127.0.0.1", m_server.Port(), "127.0.0.1", false));
        return client;
    }
    std::unique_ptr<CHttpClientControl> StartUrlClient(int sessions = 1) {
        auto client = MakeClient(false, sessions);
        EXPECT_TRUE(client->StartForURLRequests("127.0.0.1"));
        return client;
    }

    zor_test::TempDir m_dir;
    ScriptedHttpServer m_server{m_dir.path()};
};

TEST_F(HttpClient, SoapPostGoesOutByteExactly) {
    auto client = StartSoapClient();
    std::string body = "<Envelope/>";
    ASSERT_TRUE(client->Request(HTTP_KIND_POST, "r1", "/soap", 0x40000, body, 1, false));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].id, "r1");
    EXPECT_EQ(outcomes[0].body, "soap-answer 1 on 1");
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw,
              "POST /soap HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: gzip,deflate\r\n"
              "Accept-Language: ko-KR,ko;q=0.8,en-US;q=0.6,en;q=0.4\r\n"
              "Content-Length: 15\r\n"
              "Content-Type: text/xml; charset=utf-8\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(m_server.Port()) +
                  "\r\n"
                  "User-Agent: Mozilla/5.0 Norvik_Web_Agent\r\n"
                  "charset: utf-8\r\n"
                  "\r\n"
                  "<Envelope/>\r\n\r\n");
}

TEST_F(HttpClient, KeptAliveRequestsQueueBehindOnePreflight) {
    auto client = StartSoapClient();
    std::string first = "<a/>", second = "<b/>";
    ASSERT_TRUE(client->Request(HTTP_KIND_POST, "a", "/slow", 0x41000, first, 1, true));
    ASSERT_TRUE(client->Request(HTTP_KIND_POST, "b", "/soap", 0x41000, second, 9, true));
    auto outcomes = OutcomeLog::Get().WaitFor(2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].id, "a");
    EXPECT_EQ(outcomes[0].body, "soap-answer 2 on 1");
    EXPECT_EQ(outcomes[1].id, "b");
    EXPECT_EQ(outcomes[1].body, "soap-answer 3 on 1");
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"OPTIONS", "/slow"}, {"POST", "/slow"}, {"POST", "/soap"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, expected[i].first);
        EXPECT_EQ(requests[i].target, expected[i].second);
        EXPECT_EQ(requests[i].conn, 1);
    }
    EXPECT_NE(requests[1].raw.find("Connection: keep-alive\r\n"), std::string::npos);
}

TEST_F(HttpClient, RefusedPreflightSendsTheRequestOnceWithoutAnother) {
    auto client = StartSoapClient();
    std::string body = "<a/>";
    ASSERT_TRUE(client->Request(HTTP_KIND_POST, "a", "/soap?preflight405", 0x41000, body, 1, true));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].body, "soap-answer 1 on 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a loop to show
    EXPECT_EQ(OutcomeLog::Get().Snapshot().size(), 1u);
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "OPTIONS");
    EXPECT_EQ(requests[1].method, "POST");
}

TEST_F(HttpClient, BodiesOfEveryFraming) {
    std::string big;
    for (int i = 0; i < 100 * 1024; ++i) big += static_cast<char>('a' + i % 26);
    struct Case {
        int kind;
        const char* path;
        std::string body;
    };
    const Case cases[] = {
        {HTTP_KIND_POST, "/len5", "hello"},
        {HTTP_KIND_POST, "/chunked100k", "abc" + big},
        {HTTP_KIND_GET, "/chunked100k", "abc" + big},
        {HTTP_KIND_POST, "/close", "body until the end"},
        {HTTP_KIND_GET, "/close", "body until the end"},
        {HTTP_KIND_POST, "/gzip", "unpacked text"},
    };
    auto client = StartUrlClient();
    for (const auto& c : cases) {
        OutcomeLog::Get().Clear();
        // The slot of the previous probe frees once its worker has dropped the connection.
        ASSERT_TRUE(zor_test::WaitFor([&] {
            std::string body;
            return client->RequestURL(c.kind, c.path, m_server.Url(c.path), 0x40000, body, 1,
                                      false);
        })) << c.path;
        auto outcomes = OutcomeLog::Get().WaitFor(1);
        ASSERT_EQ(outcomes.size(), 1u) << c.path;
        EXPECT_TRUE(outcomes[0].ok) << c.path << ": " << outcomes[0].body;
        EXPECT_TRUE(outcomes[0].body == c.body) << c.path;
        // The connection is not kept: the next request needs the worker's only slot again.
        zor_test::WaitFor([&] {
            std::string none;
            return client->RequestURL(HTTP_KIND_POST, "probe", m_server.Url("/len5"), 0x40000, none,
                                      1, false);
        });
        OutcomeLog::Get().WaitFor(2);
    }
}

TEST_F(HttpClient, FailuresReachTheCaller) {
    // Only the cases that wait for a time-out get short timers, so that a slow machine cannot
    // turn an answer into a time-out.
    struct Case {
        const char* path;
        int status;
        std::set<std::string> reasons;
        int timer;  // seconds of silence before the session gives up
    };
    const Case cases[] = {
        {"/status404", 404, {"Response error!"}, 10},
        {"/empty", 200, {"Empty body"}, 10},
        {"/stall", 200, {"Session Timeout"}, 1},
        {"/silent", 0, {"Session Timeout"}, 1},
        {"/reset", 0, {"Receive fail!", "Rcv Fin from Peer", "Connection closed"}, 10},
    };
    for (const auto& c : cases) {
        OutcomeLog::Get().Clear();
        auto client = MakeClient(false);
        client->m_timers.m_nReceive = c.timer;
        client->m_timers.m_nKeepAliveWithoutLength = c.timer;
        ASSERT_TRUE(client->StartForURLRequests(""));
        std::string body = "x";
        ASSERT_TRUE(client->RequestURL(HTTP_KIND_POST, c.path, m_server.Url(c.path), 0x40000, body,
                                       1, false));
        auto outcomes = OutcomeLog::Get().WaitFor(1);
        ASSERT_EQ(outcomes.size(), 1u) << c.path;
        EXPECT_FALSE(outcomes[0].ok) << c.path;
        EXPECT_EQ(outcomes[0].id, c.path);
        EXPECT_EQ(outcomes[0].status, c.status) << c.path;
        EXPECT_EQ(c.reasons.count(outcomes[0].body), 1u) << c.path << ": " << outcomes[0].body;
    }
}

TEST_F(HttpClient, DownloadsReplaceTheFileOnce) {
    auto client = StartUrlClient();
    mode_t old = umask(022);
    std::string path = m_dir / "saved.bin";
    {
        std::ofstream existing(path);
        existing << std::string(5000, 'z');
    }
    std::string savePath = path;
    ASSERT_TRUE(client->RequestURL(HTTP_KIND_GET, "d1", m_server.Url("/download"), 0x40000,
                                   savePath, 0, false));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].body, "success");
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "downloaded file content\n";
    EXPECT_EQ(content.str(), expected);

    for (const char* failing : {"/status404", "/empty"}) {
        OutcomeLog::Get().Clear();
        std::string missing = m_dir / (std::string("missing") + (failing + 1));
        zor_test::WaitFor([&] {
            return client->RequestURL(HTTP_KIND_GET, "d2", m_server.Url(failing), 0x40000, missing,
                                      0, false);
        });
        outcomes = OutcomeLog::Get().WaitFor(1);
        ASSERT_EQ(outcomes.size(), 1u) << failing;
        EXPECT_EQ(outcomes[0].body, "fail") << failing;
        struct stat info {};
        EXPECT_NE(stat(missing.c_str(), &info), 0) << failing;
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    umask(old);
}

TEST_F(HttpClient, OperationsClientRefusesWhileBusy) {
    auto client = StartUrlClient();
    std::string first = "1", second = "2";
    ASSERT_TRUE(
        client->RequestURL(HTTP_KIND_POST, "a", m_server.Url("/slow"), 0x40000, first, 1, false));
    EXPECT_FALSE(
        client->RequestURL(HTTP_KIND_POST, "b", m_server.Url("/len5"), 0x40000, second, 1, false));
    auto outcomes = OutcomeLog::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].id, "a");
}

TEST_F(HttpClient, KeptConnectionServesOnlyItsOwnServer) {
    zor_test::TempDir otherDir;
    ScriptedHttpServer other(otherDir.path());
    ASSERT_NE(other.Port(), 0);
    auto client = StartUrlClient(2);
    auto request = [&](const ScriptedHttpServer& server, const char* id) {
        std::string body = "x";
        EXPECT_TRUE(
            client->RequestURL(HTTP_KIND_POST, id, server.Url("/len5"), 0x40000, body, 1, true));
    };
    request(m_server, "a1");
    OutcomeLog::Get().WaitFor(1);
    request(other, "b1");
    OutcomeLog::Get().WaitFor(2);
    request(m_server, "a2");
    auto outcomes = OutcomeLog::Get().WaitFor(3);
    ASSERT_EQ(outcomes.size(), 3u);
    auto mine = m_server.Requests();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].conn, 1);
    EXPECT_EQ(mine[1].conn, 1);  // the kept connection came back into use
    ASSERT_EQ(other.Requests().size(), 1u);
}

TEST_F(HttpClient, IdleKeptConnectionClosesAfterItsTimer) {
    auto client = MakeClient(false);
    client->m_timers.m_nKeepAliveWithLength = 1;  // the answers of /len5 carry a length
    client->m_timers.m_nKeepAliveWithoutLength = 30;
    ASSERT_TRUE(client->StartForURLRequests(""));
    auto request = [&](const char* id) {
        std::string body = "x";
        return client->RequestURL(HTTP_KIND_POST, id, m_server.Url("/len5"), 0x40000, body, 1,
                                  true);
    };
    ASSERT_TRUE(request("first"));
    OutcomeLog::Get().WaitFor(1);
    ASSERT_TRUE(zor_test::WaitFor([&] { return request("reused"); }));
    OutcomeLog::Get().WaitFor(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(request("after the timer"));
    auto outcomes = OutcomeLog::Get().WaitFor(3);
    ASSERT_EQ(outcomes.size(), 3u);
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].conn, 1);
    EXPECT_EQ(requests[2].conn, 2);
}

// A raw peer for one connection: it reads the request head, then sends `response` in pieces of
// `piece` bytes every `periodMs` (nothing when it is empty) and waits until the client closes.
class PacedPeer {
public:
    PacedPeer(std::string response, size_t piece, int periodMs)
        : m_thread([this, response, piece, periodMs] { Serve(response, piece, periodMs); }) {}
    ~PacedPeer() { m_thread.join(); }
    uint16_t Port() const { return m_listener.Port(); }

private:
    void Serve(const std::string& response, size_t piece, int periodMs) {
        const int fd = m_listener.Accept(10000);
        if (fd < 0) return;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
        }
        // Each pause is a wait for the client's close, so the peer ends with the connection.
        pollfd entry{fd, POLLIN, 0};
        for (size_t at = 0; at < response.size(); at += piece) {
            const size_t count = std::min(piece, response.size() - at);
            if (send(fd, response.data() + at, count, MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(count) ||
                poll(&entry, 1, periodMs) != 0) {
                break;
            }
        }
        poll(&entry, 1, 70000);
        close(fd);
    }

    net_test::LoopbackListener m_listener;
    std::thread m_thread;  // last: it starts once the listener exists
};

// The least transfer applies to the response head from its first byte: a trickling head ends long
// before its deadline, a head that comes in steady pieces is read whole, and a server that says
// nothing at all still has the whole head deadline.
TEST_F(HttpClient, ResponseHeadKeepsTheLeastTransferFromItsFirstByte) {
    const std::string padding = "X-Padding: " + std::string(3000, 'p') + "\r\n";
    struct Case {
        const char* name;
        std::string response;
        size_t piece;
        int periodMs;
        int64_t headDeadlineMs;
        bool ok;
        const char* outcome;  // the body or the failure reason
    };
    const Case cases[] = {
        {"head of a byte every 20 ms", "HTTP/1.1 200 OK\r\n" + padding + padding, 1, 20, 60000,
         false, HTTP_REQUEST_TIMEOUT},
        {"head of 200 bytes every 50 ms",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + padding + "\r\nhello", 200, 50, 60000, true,
         "hello"},
        {"silent server", "", 1, 0, 1500, false, HTTP_REQUEST_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutcomeLog::Get().Clear();
        PacedPeer peer(c.response, c.piece, c.periodMs);
        auto client = MakeClient(false);
        client->m_timers.m_nHeadDeadlineMs = c.headDeadlineMs;
        client->m_timers.m_nMinTransferBytes = 200;
        client->m_timers.m_nTransferWindowMs = 500;
        ASSERT_TRUE(client->StartForURLRequests(""));
        std::string body = "x";
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->RequestURL(HTTP_KIND_POST, c.name,
                                       "http://127.0.0.1:" + std::to_string(peer.Port()) + "/",
                                       0x40000, body, 1, false));
        auto outcomes = OutcomeLog::Get().WaitFor(1);
        const int64_t tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].ok, c.ok);
        EXPECT_EQ(outcomes[0].body, c.outcome);
        if (c.response.empty()) {
            EXPECT_GE(tookMs, c.headDeadlineMs);
        }
        client.reset();
    }
}

TEST_F(HttpClient, StartAndRequestRules) {
    std::string body = "x";
    CHttpClientControl notStarted(1, 1);
    EXPECT_FALSE(notStarted.Request(HTTP_KIND_POST, "r", "/", 0, body, 1, false));
    EXPECT_FALSE(notStarted.RequestURL(HTTP_KIND_POST, "r", m_server.Url("/"), 0, body, 1, false));
    EXPECT_FALSE(notStarted.Start("127.0.0.1", 0, "", false));
    EXPECT_FALSE(notStarted.Start("h", 80, "", false));
    EXPECT_FALSE(notStarted.Request(HTTP_KIND_POST, "r", "/", 0, body, 1, false));

    uint16_t closedPort;
    {
        net_test::LoopbackListener listener;
        closedPort = listener.Port();
    }
    // The connect runs on the worker: a refused one reaches the failure callback, and so does
    // every request queued for the same server meanwhile.
    auto client = MakeClient(true);
    ASSERT_TRUE(client->StartForURLRequests(""));
    // A URL that names no server is refused at once.
    for (const char* malformed : {"http://", "http://example.invalid:80/", "no url at all"}) {
        EXPECT_FALSE(client->RequestURL(HTTP_KIND_POST, "r", malformed, 0, body, 1, false))
            << malformed;
    }
    EXPECT_EQ(OutcomeLog::Get().Snapshot().size(), 0u);

    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    ASSERT_TRUE(client->RequestURL(HTTP_KIND_POST, "r", closed, 0, body, 1, false));
    ASSERT_TRUE(client->RequestURL(HTTP_KIND_POST, "queued", closed, 0, body, 1, false));
    auto outcomes = OutcomeLog::Get().WaitFor(2);
    ASSERT_EQ(outcomes.size(), 2u);
    const std::string refused = "InitChild Fail - " + std::to_string(ECONNREFUSED);
    for (const auto& outcome : outcomes) {
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.body, refused) << outcome.id;
    }
    EXPECT_EQ(client->GetLastError(), refused);
}

}  // namespace
