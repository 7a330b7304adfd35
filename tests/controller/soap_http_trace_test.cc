// The SOAP, HTTP and trace families on the fake engine with real HTTP clients: requests to the
// scripted loopback HTTP server (plain, and under TLS with certificates made for the test), the
// "http" events they bring to the page, failures that reach the page, and the page's own lines
// in the trace file.
#include <fstream>
#include <sstream>

#include "core/net/http_client.h"
#include "core/net/ssl_connection.h"
#include "tests/controller/controller_fixture.h"
#include "tests/controller/handler_access.h"
#include "tests/core_net/http_peer.h"

namespace zor_test {
namespace {

using net_test::ChildProcess;
using net_test::LoggedRequest;
using net_test::RunProgram;
using net_test::ScriptedHttpServer;

std::string HttpHeader(const std::string& escapedId) {
    return "{\"CmdType\":\"http\", \"RequestID\":\"" + escapedId + "\"}";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A self-signed certificate for 127.0.0.1 with its key, made by the openssl tool.
bool MakeCertificate(const std::string& stem) {
    return RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", stem + ".key", "-out",
                       stem + ".pem", "-days", "2", "-subj", "/CN=zor-test", "-addext",
                       "subjectAltName=IP:127.0.0.1"}) == 0;
}

// The scripted HTTP server behind TLS, with the certificate `stem`.pem and its key.
class TlsScriptedServer {
public:
    TlsScriptedServer(const std::string& stem, const std::string& log) {
        const std::string script =
            "import ssl, sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import http_script_server as h\n"
            "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
            "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
            "server = h.Server(sys.argv[4])\n"
            "server.listener = context.wrap_socket(server.listener, server_side=True,\n"
            "                                      do_handshake_on_connect=False)\n"
            "server.run()\n";
        std::string line;
        if (m_process.Start({"python3", "-c", script, SourceDir() + "/tests/peers", stem + ".pem",
                             stem + ".key", log}) &&
            m_process.ReadLine(line) && line.rfind("PORT ", 0) == 0) {
            m_wPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
        }
    }
    uint16_t Port() const { return m_wPort; }

private:
    ChildProcess m_process;
    uint16_t m_wPort = 0;
};

class SoapHttpTraceTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // The first accepted query keeps the browser that receives the events.
        ASSERT_EQ(Ask("tesselTest").response, "Empty String");
    }

    // The HTTP operations client as the life cycle makes it: one worker, one session, no queue.
    void PutHttpOperations() {
        auto client = std::make_unique<CHttpClientControl>(1, 1);
        client->m_pfnCompletionCallback = HttpResponseCallBack;
        client->m_pfnFailureCallback = HttpFailureCallBack;
        client->m_bQueueRequests = false;
        ASSERT_TRUE(client->StartForURLRequests(""));
        CQueryHandlerTestAccess::HttpOperations(*handler) = std::move(client);
    }

    // The SOAP client for one fixed server.
    void PutSoapClient(uint16_t port, bool tls) {
        auto client = std::make_unique<CHttpClientControl>(1, 1);
        client->m_pfnCompletionCallback = SOAPResponseCallBack;
        client->m_pfnFailureCallback = HttpFailureCallBack;
        ASSERT_TRUE(client->Start("127.0.0.1", port, "", tls));
        CQueryHandlerTestAccess::SOAP(*handler) = std::move(client);
    }

    // Waits until the page has received `count` events in all and gives them.
    std::vector<PageEvent> EventsUpTo(size_t count) {
        WaitFor([&] { return Events().size() >= count; });
        return Events();
    }

    size_t EventCount() { return Events().size(); }

    // The operations client has one connection and refuses a request that finds it busy; the
    // connection is handed back just after the previous answer reached the page, so a request
    // sent at once may be refused (nothing is sent then) and is asked again until taken.
    void ExpectTaken(const std::string& query) {
        SCOPED_TRACE(query);
        auto answer = Ask(query);
        WaitFor([&] {
            const bool refused = answer.count == 1 && !answer.success &&
                                 answer.errorMessage == "Add Request Fail!";
            if (refused) answer = Ask(query);
            return !refused;
        });
        ASSERT_EQ(answer.count, 1);
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(answer.response, "Add Request Success!");
    }

    void ExpectAnswer(const std::string& query, bool success, const std::string& text) {
        SCOPED_TRACE(query);
        auto answer = Ask(query);
        ASSERT_EQ(answer.count, 1);
        EXPECT_EQ(answer.success, success);
        if (success) {
            EXPECT_EQ(answer.response, text);
        } else {
            EXPECT_EQ(answer.errorCode, 1);
            EXPECT_EQ(answer.errorMessage, text);
        }
    }
};

TEST_F(SoapHttpTraceTest, MissingClientsAndMalformedQueriesFail) {
    ExpectAnswer("soap_cmd:{\"RequestURL\":\"/soap\"}", false, "SOAP Interface is not initialized!");
    ExpectAnswer("http_cmd:{\"RequestURL\":\"http://127.0.0.1:1/\"}", false,
                 "Http Interface is not initialized!");
    ExpectAnswer("trace_cmd:", false, "Invalid Trace Level!");
    ExpectAnswer("trace_cmd:x2 text", false, "Invalid Trace Level!");

    ScriptedHttpServer server(folder.path());
    ASSERT_NE(server.Port(), 0);
    PutSoapClient(server.Port(), false);
    PutHttpOperations();
    ExpectAnswer("soap_cmd:{\"RequestURL\":\"/soap\",\"KeepAlive\":\"yes\"}", false,
                 "Invalid KeepAlive!");
    // Only web addresses name the server of a request.
    ExpectAnswer("http_cmd:{\"RequestURL\":\"ftp://127.0.0.1:" + std::to_string(server.Port()) +
                     "/len5\",\"content_type\":\"POST\",\"content\":\"x\"}",
                 false, "Add Request Fail!");
    ExpectAnswer("http_cmd:{\"RequestURL\":\"/len5\",\"content_type\":\"POST\"}", false,
                 "Add Request Fail!");
    EXPECT_TRUE(server.Requests().empty());

    auto trace = CQueryHandlerTestAccess::Trace(*handler);
    CQueryHandlerTestAccess::Trace(*handler).reset();
    ExpectAnswer("trace_cmd:2 text", false, "Trace Interface is not initialized!");
    CQueryHandlerTestAccess::Trace(*handler) = trace;
}

TEST_F(SoapHttpTraceTest, HttpPostAndDownloadAnswerThePageUnderTheirRequestIds) {
    ScriptedHttpServer server(folder.path());
    ASSERT_NE(server.Port(), 0);
    PutHttpOperations();
    const std::string url = server.Url("");

    ExpectTaken("http_cmd:{\"RequestURL\":\"" + url + "/len5\", \"content_type\":\"POST\"," +
                     "\"content\":\"name=a&pass=Secret-42\",\"RequestID\":\"post \\\"1\\\"\"}");
    auto events = EventsUpTo(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].header, HttpHeader("post \\\"1\\\""));
    EXPECT_EQ(events[0].payload, "hello");

    // Any content type but "POST", in any other case, downloads to the save path.
    const std::string saved = folder.path() + "/saved.bin";
    ExpectTaken("http_cmd:{\"RequestURL\":\"" + url + "/download\",\"content_type\":\"post\"," +
                     "\"save_path\":\"" + saved + "\",\"RequestID\":\"get-2\"}");
    events = EventsUpTo(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].header, HttpHeader("get-2"));
    EXPECT_EQ(events[1].payload, "success");
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "downloaded file content\n";
    EXPECT_EQ(ReadFile(saved), expected);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/len5");
    EXPECT_NE(requests[0].raw.find("Host: 127.0.0.1"), std::string::npos) << requests[0].raw;
    EXPECT_NE(requests[0].raw.find("Content-Type: text/xml; charset=utf-8"), std::string::npos);
    EXPECT_NE(requests[0].raw.find("\r\n\r\nname=a&pass=Secret-42"), std::string::npos);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/download");

    // The query text is traced, its body is not.
    std::string log = TraceLogUpTo("after-http");
    EXPECT_NE(log.find("ProcessHttpQuery"), std::string::npos);
    EXPECT_EQ(log.find("Secret-42"), std::string::npos);
}

TEST_F(SoapHttpTraceTest, FailedHttpRequestsReachThePage) {
    ScriptedHttpServer server(folder.path());
    ASSERT_NE(server.Port(), 0);
    PutHttpOperations();
    // A port that nobody listens on any more.
    uint16_t deadPort = 0;
    {
        net_test::LoopbackListener closed;
        deadPort = closed.Port();
    }

    struct Case {
        std::string url;
        std::string id;
        int status;
        std::string reason;  // a part of it
    };
    const Case cases[] = {
        {server.Url("/status404"), "not-found", 404, "Response error!"},
        {server.Url("/empty"), "empty", 200, "Empty body"},
        {"http://127.0.0.1:" + std::to_string(deadPort) + "/x", "refused", 0, "InitChild Fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const size_t before = EventCount();
        ExpectTaken("http_cmd:{\"RequestURL\":\"" + c.url +
                         "\",\"content_type\":\"POST\",\"content\":\"x\",\"RequestID\":\"" + c.id +
                         "\"}");
        auto events = EventsUpTo(before + 1);
        ASSERT_EQ(events.size(), before + 1);
        const std::string prefix = "{\"CmdType\":\"http\", \"RequestID\":\"" + c.id +
                                   "\",\"Status\":" + std::to_string(c.status) + ",\"Error\":\"";
        EXPECT_EQ(events.back().header.rfind(prefix, 0), 0u) << events.back().header;
        EXPECT_NE(events.back().header.find(c.reason), std::string::npos) << events.back().header;
        EXPECT_EQ(events.back().payload, "");
    }
}

TEST_F(SoapHttpTraceTest, FailureEventEscapesItsTexts) {
    HttpFailureCallBack("a\"b\\", 0, "line\none \"x\"");
    auto events = EventsUpTo(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].header,
              "{\"CmdType\":\"http\", \"RequestID\":\"a\\\"b\\\\\",\"Status\":0,"
              "\"Error\":\"line\\none \\\"x\\\"\"}");
    EXPECT_EQ(events[0].payload, "");
}

TEST_F(SoapHttpTraceTest, SoapRequestsTakeTheirFormFromTheContentType) {
    ScriptedHttpServer server(folder.path());
    ASSERT_NE(server.Port(), 0);

    struct Case {
        std::string keys;
        const char* contentType;
        bool keepAlive;  // a preflight opens the connection and the POST asks to keep it
    };
    const Case cases[] = {
        {"\"content_type\":\"SOAP\",\"KeepAlive\":\"0\"", "text/xml; charset=utf-8", true},
        {"\"content_type\":\"XML\"", "text/plain", false},
        {"\"content_type\":\"xml\"", "text/xml; charset=utf-8", false},
        {"\"content_type\":\"xml\",\"KeepAlive\":\"1\"", "text/xml; charset=utf-8", true},
        {"\"content_type\":\"XML\",\"KeepAlive\":\"-3\"", "text/plain", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // A new client for each case: a kept connection would keep the previous case's form.
        PutSoapClient(server.Port(), false);
        const std::string id = "soap-" + std::to_string(++n);
        const size_t before = server.Requests().size();
        const size_t eventsBefore = EventCount();
        ExpectAnswer("soap_cmd:{\"RequestURL\":\"/soap\"," + c.keys +
                         ",\"content\":\"<login><password>Secret-77</password></login>\"," +
                         "\"RequestID\":\"" + id + "\"}",
                     true, "");
        auto events = EventsUpTo(eventsBefore + 1);
        ASSERT_EQ(events.size(), eventsBefore + 1);
        EXPECT_EQ(events.back().header, HttpHeader(id));
        EXPECT_EQ(events.back().payload.rfind("soap-answer ", 0), 0u) << events.back().payload;

        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + (c.keepAlive ? 2 : 1));
        if (c.keepAlive) {
            EXPECT_EQ(requests[before].method, "OPTIONS");
        }
        const auto& post = requests.back();
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, "/soap");
        EXPECT_NE(post.raw.find(std::string("Content-Type: ") + c.contentType + "\r\n"),
                  std::string::npos)
            << post.raw;
        EXPECT_EQ(post.raw.find("Connection: keep-alive") != std::string::npos, c.keepAlive)
            << post.raw;
        EXPECT_NE(post.raw.find("<password>Secret-77</password>"), std::string::npos);
    }
    EXPECT_EQ(TraceLogUpTo("after-soap").find("Secret-77"), std::string::npos);
}

// What the server receives for each RequestURL, through soap_cmd (to its own server) and through
// http_cmd (to the server the URL names): a request line with the path and query alone,
// percent-encoded, never the user, the password or the fragment; and Host with the port.
TEST_F(SoapHttpTraceTest, RequestLinesCarryOnlyThePathOnBothFamilies) {
    ScriptedHttpServer server(folder.path());
    ASSERT_NE(server.Port(), 0);
    PutSoapClient(server.Port(), false);
    PutHttpOperations();
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        std::string url;
        std::string target;
        bool web;  // a web address: http_cmd takes it too
    };
    const Case cases[] = {
        {"http://user:secret@" + authority + "/in", "/in", true},
        {"http://user:secret@" + authority, "/", true},
        {"http://" + authority, "/", true},
        {"http://" + authority + "?q=a b", "/?q=a%20b", true},
        {"http://" + authority + "/p?q=1#frag ment", "/p?q=1", true},
        {"http://" + authority + "#frag", "/", true},
        {"http://" + authority + "/a HTTP/1.0 X-Split: y", "/a%20HTTP/1.0%20X-Split:%20y", true},
        {"http://" + authority + "/\"<{|}>\\^`/%41/\xC3\xA9",
         "/%22%3C%7B%7C%7D%3E%5C%5E%60/%41/%C3%A9", true},
        {"", "/", false},
        {"/svc?x=1#top", "/svc?x=1", false},
        {"svc", "/svc", false},
    };
    for (const Case& c : cases) {
        for (const char* family : {"soap_cmd:", "http_cmd:"}) {
            const bool soap = family[0] == 's';
            if (!soap && !c.web) continue;
            SCOPED_TRACE(family + c.url);
            const size_t before = server.Requests().size();
            const std::string query = std::string(family) + "{\"RequestURL\":\"" +
                                      CUtilities::JsonEscaped(c.url) +
                                      "\",\"content_type\":\"POST\",\"content\":\"x\"}";
            if (soap) {
                ExpectAnswer(query, true, "");
            } else {
                ExpectTaken(query);
            }
            ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == before + 1; }));
            const LoggedRequest request = server.Requests().back();
            EXPECT_EQ(request.raw.substr(0, request.raw.find("\r\n")),
                      "POST " + c.target + " HTTP/1.1");
            EXPECT_NE(request.raw.find("\r\nHost: " + authority + "\r\n"), std::string::npos)
                << request.raw;
            EXPECT_EQ(request.raw.find("secret"), std::string::npos) << request.raw;
        }
    }
}

TEST_F(SoapHttpTraceTest, SoapOverTlsTrustsOnlyTheNamedCertificate) {
    const std::string server = folder.path() + "/server";
    const std::string other = folder.path() + "/other";
    ASSERT_TRUE(MakeCertificate(server) && MakeCertificate(other));
    TlsScriptedServer tls(server, folder.path() + "/tls-requests.log");
    ASSERT_NE(tls.Port(), 0);

    struct Case {
        const char* name;
        std::string trusted;  // the setting; empty: the system store only
        bool accepted;
    };
    const Case cases[] = {
        {"named by the setting", server + ".pem", true},
        {"not trusted", "", false},
        {"another certificate named", other + ".pem", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env(TLS_TRUSTED_CA_FILE.EnvName(), c.trusted.empty() ? nullptr : c.trusted.c_str());
        // A new client each time: no kept connection carries one case's trust into the next.
        PutSoapClient(tls.Port(), true);
        const size_t before = EventCount();
        ExpectAnswer("soap_cmd:{\"RequestURL\":\"/soap\",\"content_type\":\"SOAP\","
                     "\"content\":\"<a/>\",\"RequestID\":\"tls\"}",
                     true, "");
        auto events = EventsUpTo(before + 1);
        ASSERT_EQ(events.size(), before + 1);
        if (c.accepted) {
            EXPECT_EQ(events.back().header, HttpHeader("tls"));
            EXPECT_EQ(events.back().payload.rfind("soap-answer ", 0), 0u) << events.back().payload;
        } else {
            EXPECT_NE(events.back().header.find("certificate refused"), std::string::npos)
                << events.back().header;
            EXPECT_EQ(events.back().payload, "");
        }
        CQueryHandlerTestAccess::SOAP(*handler).reset();
    }
}

TEST_F(SoapHttpTraceTest, TraceLinesAreWrittenAsThePageGaveThem) {
    ExpectAnswer("trace_cmd:2 page line %s %d 100%", true, "");
    ExpectAnswer("trace_cmd:9 never written", true, "");
    ExpectAnswer("trace_cmd:0 forged\n[Tsl]-C-[12-12 00:00:00] line", true, "");
    std::istringstream log(TraceLogUpTo("after-trace"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.find("trace_cmd:") != std::string::npos || line.find(" line") != std::string::npos)
            lines.push_back(line);
    }
    // The whole query text at the page's level; control characters never start a line of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[Tsl]-D-[", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), "trace_cmd:2 page line %s %d 100%");
    EXPECT_EQ(lines[1].rfind("[Tsl]-C-[", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].find("] ") + 2),
              "trace_cmd:0 forged[Tsl]-C-[12-12 00:00:00] line");
}

}  // namespace
}  // namespace zor_test
