/*
 * Implements a TLS client on OpenSSL. InitClientSSL builds a context that demands TLS 1.2 or
 * later, excludes anonymous and null-cipher suites, and verifies the server chain.
 * ConnectSSLClient makes a time-bounded TCP connect, then ConnectSSLClient_SSL drives
 * BeginClientHandshake and StepClientHandshake in a poll loop; a polling worker may call those two
 * itself. The SSL object does its I/O through a custom BIO that holds the owner's descriptor
 * number and sends with MSG_NOSIGNAL. ReadSSLClient and WriteSSLClient share Transfer and
 * Classify, which turn SSL_get_error into results and store the code that IsBroken reads. Shutdown
 * frees the SSL object but keeps the context for a new handshake.
 */
#include "core/net/ssl_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/net/socket.h"
#include "core/utilities.h"

namespace {

// Anonymous and unencrypted suites would let a server skip the certificate altogether.
constexpr char kRequiredCipherExclusions[] = "!aNULL:!eNULL:";

// Results of SSL_get_error that mean "nothing happened, try again later".
constexpr int kRetryCodes[] = {
    SSL_ERROR_NONE,         SSL_ERROR_WANT_READ,   SSL_ERROR_WANT_WRITE, SSL_ERROR_WANT_X509_LOOKUP,
    SSL_ERROR_WANT_CONNECT, SSL_ERROR_WANT_ACCEPT,
};

// The descriptor number is stored in the BIO's data pointer as an integer; it is -1 until
// BeginClientHandshake sets it.
int BioSocket(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool IsRetryableErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS;
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer that resets the connection must never
// raise SIGPIPE in the process. The descriptor stays with the owning socket.
int SocketBioWrite(BIO* bio, const char* data, int size) {
    // Clearing the retry flags first keeps an old retry from making OpenSSL read a real error as
    // SSL_ERROR_WANT_WRITE. Without the flag, a failure surfaces as SSL_ERROR_SYSCALL.
    BIO_clear_retry_flags(bio);
    ssize_t n = send(BioSocket(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && IsRetryableErrno(errno)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int SocketBioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    // recv returning 0 after the peer's FIN is passed on without a retry flag, which OpenSSL
    // treats as end of stream.
    ssize_t n = recv(BioSocket(bio), data, static_cast<size_t>(size), 0);
    if (n < 0 && IsRetryableErrno(errno)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

// The BIO does no buffering, so a flush succeeds at once. BIO_C_GET_FD lets OpenSSL ask for the
// descriptor. Other controls answer 0.
long SocketBioCtrl(BIO* bio, int command, long, void* argument) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_C_GET_FD:
            if (argument != nullptr) *static_cast<int*>(argument) = BioSocket(bio);
            return BioSocket(bio);
        default:
            return 0;
    }
}

// Marks the BIO ready for use with no descriptor yet.
int SocketBioCreate(BIO* bio) {
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t{-1}));
    BIO_set_init(bio, 1);
    return 1;
}

// Closes nothing, so freeing the SSL object leaves the owner's descriptor open.
int SocketBioDestroy(BIO*) {
    return 1;
}

const BIO_METHOD* SocketBioMethod() {
    // Built once on first use; C++ makes this static's setup thread-safe. If BIO_meth_new fails,
    // the null result is kept for every later call.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zor socket");
        if (made == nullptr) return made;
        BIO_meth_set_write(made, SocketBioWrite);
        BIO_meth_set_read(made, SocketBioRead);
        BIO_meth_set_ctrl(made, SocketBioCtrl);
        BIO_meth_set_create(made, SocketBioCreate);
        BIO_meth_set_destroy(made, SocketBioDestroy);
        return made;
    }();
    return method;
}

// Numeric text of the connected peer's address, which the certificate must name.
std::string PeerAddressText(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    // An unconnected socket gives an empty text, which BeginClientHandshake treats as failure.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        peer.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
    if (inet_ntop(peer.ss_family, raw, text, sizeof(text)) == nullptr) return {};
    return text;
}

// Switches a descriptor to non-blocking mode for the handshake and back at the end.
class ScopedNonBlocking {
public:
    // Flags are read once. If F_GETFL fails (-1), nothing is changed or restored. Only a blocking
    // descriptor is switched, and it is switched back.
    explicit ScopedNonBlocking(int socket) : m_nSocket(socket), m_nFlags(fcntl(socket, F_GETFL)) {
        if (m_nFlags >= 0 && (m_nFlags & O_NONBLOCK) == 0) {
            fcntl(m_nSocket, F_SETFL, m_nFlags | O_NONBLOCK);
        }
    }
    ~ScopedNonBlocking() {
        if (m_nFlags >= 0 && (m_nFlags & O_NONBLOCK) == 0) fcntl(m_nSocket, F_SETFL, m_nFlags);
    }
    ScopedNonBlocking(const ScopedNonBlocking&) = delete;
    ScopedNonBlocking& operator=(const ScopedNonBlocking&) = delete;

private:
    int m_nSocket;
    int m_nFlags;
};

}  // namespace

CSSLConnection::CSSLConnection() : m_nConnectTimeoutMs(SOCK_CONNECT_TIMEOUT_MS) {}

// Overwrites m_strLastError as "function:line: reason", so only the latest failure is kept.
void CSSLConnection::Fail(const char* function, int line, const std::string& reason) {
    CUtilities::FormatString(m_strLastError, "%s:%d: %s", function, line, reason.c_str());
}

// The context is built in a local pointer and moved in only on success, so every failure leaves
// m_pCtx empty and a later call can try again.
bool CSSLConnection::InitClientSSL(const char* cipherList) {
    if (m_pCtx) {
        Fail(__func__, __LINE__, "context already initialised");
        return false;
    }
    if (cipherList != nullptr) m_strCipherList = cipherList;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        Fail(__func__, __LINE__, "SSL_CTX_new fail");
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Sends may move their buffer between retries and finish in parts, as the session's do.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // In OpenSSL's cipher syntax "!" removes suites for good. With the default list,
    // "!aNULL:!eNULL:ALL:..." keeps them out even though ALL follows.
    std::string ciphers = std::string(kRequiredCipherExclusions) + m_strCipherList;
    if (SSL_CTX_set_cipher_list(ctx.get(), ciphers.c_str()) != 1) {
        Fail(__func__, __LINE__, "SSL_CTX_set_cipher_list fail");
        ERR_clear_error();
        return false;
    }
    // With SSL_VERIFY_PEER and no callback, a chain that fails verification fails the handshake.
    // The system store is loaded first, so the file adds to it.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx.get());
    std::string trusted = TLS_TRUSTED_CA_FILE.Value();
    if (!trusted.empty()) {
        if (SSL_CTX_load_verify_locations(ctx.get(), trusted.c_str(), nullptr) != 1) {
            Fail(__func__, __LINE__, "cannot read the trusted certificate file " + trusted);
            ERR_clear_error();
            return false;
        }
        // The file may hold the server's own certificate rather than the root of its chain.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
    }
    // Drops errors left by loading the default paths, so a later SSL_get_error does not read them
    // as its own.
    ERR_clear_error();
    m_pCtx = std::move(ctx);
    m_bServerMode = false;
    return true;
}

bool CSSLConnection::ConnectSSLClient(int socket, uint16_t family, const void* address,
                                      uint16_t portNetworkOrder, bool skipHandshake) {
    if (socket < 0 || address == nullptr) return false;
    if (family == AF_INET) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = portNetworkOrder;
        std::memcpy(&peer.sin_addr, address, sizeof(peer.sin_addr));
        int error = ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&peer),
                                       sizeof(peer), m_nConnectTimeoutMs);
        if (error != 0) {
            // errno carries the connect error to callers that read errno rather than
            // m_strLastError.
            errno = error;
            Fail(__func__, __LINE__, "connect fail error[" + std::to_string(error) + "]");
            return false;
        }
    } else if (family != AF_INET6) {
        Fail(__func__, __LINE__, "Invalid Addr Family [" + std::to_string(family) + "]");
        return false;
    }
    // Skipping returns right after the connect, so a worker can run Begin and Step itself.
    if (skipHandshake) return true;
    return ConnectSSLClient_SSL(socket);
}

bool CSSLConnection::BeginClientHandshake(int socket) {
    // A second Begin is refused while an SSL object exists; Shutdown clears it.
    if (!m_pCtx || m_bServerMode || m_pSsl) {
        Fail(__func__, __LINE__, "no client context, or a connection exists already");
        return false;
    }
    m_pSsl.reset(SSL_new(m_pCtx.get()));
    BIO* bio = m_pSsl ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        Fail(__func__, __LINE__, "Set fd fail");
        ERR_clear_error();
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    // One BIO serves both directions; the SSL object owns it and frees it with itself.
    SSL_set_bio(m_pSsl.get(), bio, bio);
    m_nSocket = socket;
    std::string peer = PeerAddressText(socket);
    // The certificate must list the peer's numeric IP address; the handshake fails with a
    // verification error if it does not match.
    if (peer.empty() ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl.get()), peer.c_str()) != 1) {
        Fail(__func__, __LINE__, "no peer address to verify");
        ERR_clear_error();
        return false;
    }
    return true;
}

CSSLConnection::HandshakeStep CSSLConnection::StepClientHandshake() {
    if (!m_pSsl) return HandshakeStep::Failed;
    // Clearing the queue and errno means SSL_get_error and the errno in the message describe only
    // this SSL_connect.
    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(m_pSsl.get());
    int code = SSL_get_error(m_pSsl.get(), result);
    if (code == SSL_ERROR_NONE) return HandshakeStep::Done;
    if (code == SSL_ERROR_WANT_READ) return HandshakeStep::WantRead;
    if (code == SSL_ERROR_WANT_WRITE) return HandshakeStep::WantWrite;
    // A verification failure is told apart from other handshake errors so callers can read
    // IsCertificateRefused.
    long verify = SSL_get_verify_result(m_pSsl.get());
    if (verify != X509_V_OK) {
        m_bCertificateRefused = true;
        Fail(__func__, __LINE__,
             std::string("certificate refused: ") + X509_verify_cert_error_string(verify));
    } else {
        std::string reason;
        CUtilities::FormatString(reason, "ssl problem! res[%d], ecode[%d], errno[%d]!!", result,
                                 code, errno);
        Fail(__func__, __LINE__, reason);
    }
    // Fatal means Shutdown will not send a close alert. SSL_ERROR_SSL makes IsBroken true.
    m_bFatal = true;
    m_nLastSslError = SSL_ERROR_SSL;
    ERR_clear_error();
    return HandshakeStep::Failed;
}

bool CSSLConnection::ConnectSSLClient_SSL(int socket) {
    if (!BeginClientHandshake(socket)) return false;
    // Its destructor restores the blocking mode on every return path.
    ScopedNonBlocking nonBlocking(socket);
    int64_t start = CUtilities::GetMonotonicMs();
    for (;;) {
        HandshakeStep step = StepClientHandshake();
        if (step == HandshakeStep::Done) return true;
        if (step == HandshakeStep::Failed) return false;
        // Each wait lasts at most m_nWaitMs and never runs past the overall limit. With the
        // defaults, at 15000 ms left is 5000 and the slice is 5000. If it expires, the message is
        // "connection time-out!" because the slice is under m_nWaitMs; a full 10000 ms of silence
        // gives the other text. A negative remainder clamps to 0.
        int64_t left = start + m_nHandshakeLimitMs - CUtilities::GetMonotonicMs();
        int slice = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(m_nWaitMs, left)));
        int rc = WaitForSocket(socket, step == HandshakeStep::WantWrite, slice);
        if (rc <= 0) {
            Fail(__func__, __LINE__,
                 rc < 0 ? "select failed!"
                        : (slice < m_nWaitMs ? "connection time-out!" : "sever not responding!"));
            break;
        }
    }
    m_nLastSslError = SSL_ERROR_SSL;
    ERR_clear_error();
    return false;
}

bool CSSLConnection::CheckSocket(const char* function, int line, int socket, const void* buffer) {
    // Reads and writes must name the same descriptor that BeginClientHandshake attached.
    if (m_pSsl && buffer != nullptr && socket == m_nSocket) return true;
    Fail(function, line, "invalid parameter");
    return false;
}

int CSSLConnection::Classify(int result, int passing) {
    // errno is saved first and restored last, so the caller sees the errno of the failed call
    // despite SSL_get_error and formatting.
    int error = errno;
    int code = SSL_get_error(m_pSsl.get(), result);
    m_nLastSslError = code;
    int outcome = -1;
    if (std::find(std::begin(kRetryCodes), std::end(kRetryCodes), code) != std::end(kRetryCodes)) {
        outcome = 0;
    } else if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 &&
               ++m_nSyscallErrors < m_nSyscallErrorLimit) {
        outcome = passing;
    }
    if (outcome == -1) {
        std::string reason;
        CUtilities::FormatString(reason, "ssl problem! Socket[%d], ecode[%d], errno[%d]!!",
                                 m_nSocket, code, error);
        Fail(__func__, __LINE__, reason);
        // A close alert from the peer (SSL_ERROR_ZERO_RETURN) gives -1 but is not fatal, so
        // Shutdown can still answer it.
        m_bFatal = code != SSL_ERROR_ZERO_RETURN;
    }
    ERR_clear_error();
    errno = error;
    return outcome;
}

int CSSLConnection::Transfer(int socket, void* buffer, int size, bool read) {
    if (!CheckSocket(read ? "ReadSSLClient" : "WriteSSLClient", __LINE__, socket, buffer)) {
        return -1;
    }
    ERR_clear_error();
    int n = read ? SSL_read(m_pSsl.get(), buffer, size) : SSL_write(m_pSsl.get(), buffer, size);
    if (n > 0) {
        // A successful transfer resets the consecutive system-call count and the stored code, so
        // IsBroken turns false again.
        m_nSyscallErrors = 0;
        m_nLastSslError = SSL_ERROR_NONE;
        return n;
    }
    return Classify(n, read ? SOCK_TLS_PASSING : 0);
}

int CSSLConnection::ReadSSLClient(int socket, void* buffer, int size) {
    return Transfer(socket, buffer, size, true);
}

int CSSLConnection::WriteSSLClient(int socket, const void* data, int size) {
    // SSL_write only reads the buffer; the const_cast lets both directions share Transfer.
    return Transfer(socket, const_cast<void*>(data), size, false);
}

int CSSLConnection::HaveRecvData(int socket) {
    // A mismatched socket records an error and reports no data, so Select falls back to polling
    // the descriptor.
    if (!m_pSsl || socket != m_nSocket) {
        Fail(__func__, __LINE__, "invalid parameter");
        return 0;
    }
    return SSL_pending(m_pSsl.get());
}

bool CSSLConnection::IsBroken() const {
    if (!m_pSsl) return false;
    // Decides only from the code stored by the last transfer or handshake failure.
    return m_nLastSslError > SSL_ERROR_WANT_ACCEPT || m_nLastSslError == SSL_ERROR_SSL ||
           m_nLastSslError == SSL_ERROR_ZERO_RETURN;
}

bool CSSLConnection::PeerClosed() const {
    // OpenSSL sets SSL_RECEIVED_SHUTDOWN once it has read the peer's close_notify.
    return m_pSsl && (SSL_get_shutdown(m_pSsl.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
}

bool CSSLConnection::Shutdown() {
    if (!m_pSsl) return false;
    // After a fatal error OpenSSL forbids the close alert; a healthy connection sends it
    // without waiting long for the peer's answer.
    if (!m_bFatal && SSL_is_init_finished(m_pSsl.get())) {
        // SSL_shutdown returns 0 after sending the alert while the peer's reply has not arrived.
        // It is retried at most 3 times with 1 ms sleeps; 1 or a negative result stops the loop.
        for (int tries = 0; tries < 3 && SSL_shutdown(m_pSsl.get()) == 0; ++tries) {
            CUtilities::SleepMs(1);
        }
    }
    ERR_clear_error();
    // Frees only the SSL object; m_pCtx stays, so BeginClientHandshake can start a new connection.
    m_pSsl.reset();
    m_nSocket = -1;
    return true;
}
