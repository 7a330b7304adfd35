// TLS connections against openssl s_server with certificates made for the test: verified,
// pinned and refused certificates, a server that never answers the handshake, and reads before
// data and after the server's close alert.
#include <gtest/gtest.h>

#include <string>

#include "core/net/http_client.h"
#include "core/net/ssl_connection.h"
#include "http_peer.h"

namespace {

using net_test::ChildProcess;
using net_test::OutcomeLog;
using net_test::RunProgram;

// Shared openssl req options: each certificate gets a fresh P-256 EC key, written without a
// passphrase (-nodes) so s_server can load it without prompting.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

// Takes the first vector by value, appends the second and returns it, so nested calls build one
// argument list from a command prefix, kNewKey and the per-call options.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Certificates of the suite: two self-signed ones (for 127.0.0.1 and for 127.0.0.2), and a CA
// with a server certificate for 127.0.0.1 that it signed.
class Certificates {
public:
    // The three steps are chained with &&, so the first failing openssl run skips the rest and
    // Made() reports false; SetUp then stops every test of the suite.
    Certificates() {
        m_bMade = SelfSigned("leaf", "127.0.0.1") && SelfSigned("other", "127.0.0.2") && Chain();
    }
    bool Made() const { return m_bMade; }
    std::string Path(const std::string& name) const { return m_dir / name; }

private:
    // Makes name.key and name.pem with "req -x509", valid for two days, with the given IP as
    // subjectAltName so the client's address check can pass or fail by IP; true only when openssl
    // exits with 0.
    bool SelfSigned(const std::string& name, const std::string& ip) {
        return RunProgram(Join(
                   {"openssl", "req", "-x509"},
                   Join(kNewKey,
                        {"-keyout", Path(name + ".key"), "-out", Path(name + ".pem"), "-days", "2",
                         "-subj", "/CN=zor-test", "-addext", "subjectAltName=IP:" + ip}))) == 0;
    }
    // Builds a CA, then a server key and CSR, then has the CA sign the CSR into server.pem;
    // returns false without running openssl if the extension file cannot be written.
    bool Chain() {
        std::string ext = Path("ext.cnf");
        FILE* out = std::fopen(ext.c_str(), "w");
        if (out == nullptr) return false;
        std::fputs("subjectAltName=IP:127.0.0.1\n", out);
        std::fclose(out);
        return RunProgram(Join({"openssl", "req", "-x509"},
                               Join(kNewKey, {"-keyout", Path("ca.key"), "-out", Path("ca.pem"),
                                              "-days", "2", "-subj", "/CN=zor-test-ca"}))) == 0 &&
               RunProgram(Join({"openssl", "req", "-new"},
                               Join(kNewKey, {"-keyout", Path("server.key"), "-out",
                                              Path("server.csr"), "-subj", "/CN=zor-server"}))) ==
                   0 &&
               RunProgram({"openssl", "x509", "-req", "-in", Path("server.csr"), "-CA",
                           Path("ca.pem"), "-CAkey", Path("ca.key"), "-CAcreateserial", "-out",
                           Path("server.pem"), "-days", "2", "-extfile", ext}) == 0;
    }

    zor_test::TempDir m_dir;
    bool m_bMade = false;
};

// openssl s_server answering "GET /" with its status page.
class TlsServer {
public:
    // Port 0 lets the system pick a free port, and -www makes s_server answer "GET /" with its
    // status page; the constructor reads the child's output until the ACCEPT line, and leaves the
    // port at 0 if the start fails or the output ends first, which the tests assert against.
    TlsServer(const Certificates& certificates, const std::string& name) {
        std::string line;
        if (!m_process.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert",
                              certificates.Path(name + ".pem"), "-key",
                              certificates.Path(name + ".key")})) {
            return;
        }
        while (m_process.ReadLine(line)) {
            if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0) {
                m_wPort = static_cast<uint16_t>(std::stoi(line.substr(17)));
                return;
            }
        }
    }
    uint16_t Port() const { return m_wPort; }

private:
    ChildProcess m_process;
    uint16_t m_wPort = 0;
};

class Tls : public ::testing::Test {
protected:
    // The certificates are made once for the whole suite because each one takes several openssl
    // processes; TearDownTestSuite deletes them and resets the pointer.
    static void SetUpTestSuite() { s_certificates = new Certificates(); }
    static void TearDownTestSuite() {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_certificates->Made()); }

    static Certificates* s_certificates;
};
Certificates* Tls::s_certificates = nullptr;

TEST_F(Tls, ServerCertificatesAreVerified) {
    struct Case {
        const char* name;
        const char* serverCert;
        const char* trusted;  // null: the system store only
        bool accepted;
    };
    const Case cases[] = {
        {"self-signed, not trusted", "leaf", nullptr, false},
        {"self-signed, pinned", "leaf", "leaf.pem", true},
        {"signed by a trusted CA", "server", "ca.pem", true},
        {"leaf of a chain, pinned", "server", "server.pem", true},
        {"pinned, for another address", "other", "other.pem", false},
    };
    for (const auto& c : cases) {
        // Clears outcomes from the previous case so WaitFor(1) sees only this request's outcome.
        OutcomeLog::Get().Clear();
        TlsServer server(*s_certificates, c.serverCert);
        ASSERT_NE(server.Port(), 0) << c.name;
        // The path is kept in a local so the pointer from c_str() stays valid for the ScopedEnv
        // and the request it covers.
        std::string trusted = c.trusted ? s_certificates->Path(c.trusted) : std::string();
        zor_test::ScopedEnv env(TLS_TRUSTED_CA_FILE.EnvName(),
                                c.trusted ? trusted.c_str() : nullptr);
        CHttpClientControl client(1, 1);
        client.m_pfnCompletionCallback = &OutcomeLog::OnBody;
        client.m_pfnFailureCallback = &OutcomeLog::OnFailure;
        ASSERT_TRUE(client.StartForURLRequests(""));
        std::string none;
        std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
        // The handshake runs on the worker: the outcome, good or bad, comes through a callback.
        ASSERT_TRUE(client.RequestURL(HTTP_KIND_GET, "tls", url, 0x40000, none, 0, false));
        auto outcomes = OutcomeLog::Get().WaitFor(1);
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        // A refusal must arrive as a failure whose text names the certificate refusal, and the
        // client's last error must hold the same text.
        if (!c.accepted) {
            EXPECT_FALSE(outcomes[0].ok) << c.name;
            EXPECT_NE(outcomes[0].body.find("certificate refused"), std::string::npos)
                << c.name << ": " << outcomes[0].body;
            EXPECT_EQ(client.GetLastError(), outcomes[0].body);
            continue;
        }
        // The status page has no length: it ends with the server's close alert.
        EXPECT_TRUE(outcomes[0].ok) << c.name << ": " << outcomes[0].body;
        EXPECT_NE(outcomes[0].body.find("<HTML>"), std::string::npos) << c.name;
    }
}

// A trust file that cannot be read makes InitClientSSL fail, and the error text must contain the
// path.
TEST_F(Tls, UnreadableTrustFileFailsTheConnection) {
    zor_test::ScopedEnv env(TLS_TRUSTED_CA_FILE.EnvName(), "/nonexistent/ca.pem");
    CSSLConnection connection;
    EXPECT_FALSE(connection.InitClientSSL(nullptr));
    EXPECT_NE(connection.m_strLastError.find("/nonexistent/ca.pem"), std::string::npos);
}

// The listener accepts TCP but never answers the handshake; m_nWaitMs of 300 bounds the wait so
// the test fails quickly.
TEST_F(Tls, SilentServerFailsTheHandshake) {
    net_test::LoopbackListener listener;
    CTCPSocket socket;
    ASSERT_TRUE(socket.CreateSocket(false));
    CSSLConnection connection;
    connection.m_nWaitMs = 300;
    ASSERT_TRUE(connection.InitClientSSL(nullptr));
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    EXPECT_FALSE(connection.ConnectSSLClient(socket.GetSocket(), AF_INET, &loopback,
                                             htons(listener.Port()), false));
    // The expected text must match the connection's message exactly, so rewording that message
    // breaks this check.
    EXPECT_NE(connection.m_strLastError.find("sever not responding!"), std::string::npos)
        << connection.m_strLastError;
    // A timeout must not be reported as a certificate refusal, and Shutdown still succeeds after
    // the failed handshake.
    EXPECT_FALSE(connection.IsCertificateRefused());
    EXPECT_TRUE(connection.Shutdown());
}

TEST_F(Tls, ReadsBeforeDataAndAfterTheCloseAlert) {
    TlsServer server(*s_certificates, "leaf");
    ASSERT_NE(server.Port(), 0);
    std::string trusted = s_certificates->Path("leaf.pem");
    zor_test::ScopedEnv env(TLS_TRUSTED_CA_FILE.EnvName(), trusted.c_str());
    CTCPSocket socket;
    ASSERT_TRUE(socket.CreateSocket(false));
    CSSLConnection connection;
    ASSERT_TRUE(connection.InitClientSSL(nullptr));
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    ASSERT_TRUE(connection.ConnectSSLClient(socket.GetSocket(), AF_INET, &loopback,
                                            htons(server.Port()), false))
        << connection.m_strLastError;
    // Non-blocking mode makes a read with no pending data return at once instead of waiting.
    ASSERT_TRUE(socket.SetNonBlocking(true));
    char block[4096];
    // Before any request the server has sent nothing, so the read returns 0 (no data yet) rather
    // than an error.
    EXPECT_EQ(connection.ReadSSLClient(socket.GetSocket(), block, sizeof(block)), 0);
    // A descriptor other than the connection's socket gives -1.
    EXPECT_EQ(connection.ReadSSLClient(socket.GetSocket() + 1, block, sizeof(block)), -1);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    // sizeof(request) - 1 leaves out the terminating null, and the write must report every byte
    // sent.
    ASSERT_EQ(connection.WriteSSLClient(socket.GetSocket(), request, sizeof(request) - 1),
              static_cast<int>(sizeof(request) - 1));
    std::string page;
    int result = 0;
    // Reads until a read returns a negative value, appending each positive chunk; with -www the
    // page ends at the server's close alert, so the loop ends on -1 with PeerClosed and IsBroken
    // both set.
    ASSERT_TRUE(zor_test::WaitFor([&] {
        result = connection.ReadSSLClient(socket.GetSocket(), block, sizeof(block));
        if (result > 0) page.append(block, static_cast<size_t>(result));
        return result < 0;
    }));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(connection.PeerClosed());
    EXPECT_TRUE(connection.IsBroken());
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos);
    EXPECT_TRUE(connection.Shutdown());
}

}  // namespace
