#pragma once
// CSSLConnection: one TLS client connection (OpenSSL 3, TLS 1.2 or later) over a socket that the
// owner created. The server's certificate chain is verified against the system store and, when
// the setting TLS_TRUSTED_CA_FILE names one, a trusted server certificate or CA file; the
// certificate must name the server's IP address. A refused certificate fails the handshake with
// IsCertificateRefused() set. Used by one thread at a time: the handshake on the thread that
// connects, reads and writes on the session's worker thread.
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/settings.h"

// A PEM file with a trusted server certificate or CA for servers with their own authority.
inline constexpr CSetting TLS_TRUSTED_CA_FILE{"ZOR_TLS_CA_FILE", ""};
inline constexpr char TLS_DEFAULT_CIPHER_LIST[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class CSSLConnection {
public:
    CSSLConnection();
    CSSLConnection(const CSSLConnection&) = delete;
    CSSLConnection& operator=(const CSSLConnection&) = delete;

    // Creates this connection's client context; null keeps the default cipher list.
    bool InitClientSSL(const char* cipherList);
    // Connects the socket to the IPv4 address (family AF_INET, address points to an in_addr),
    // then runs the handshake unless skipHandshake.
    bool ConnectSSLClient(int socket, uint16_t family, const void* address,
                          uint16_t portNetworkOrder, bool skipHandshake);
    // The handshake on a connected socket, with the silence and overall time limits below.
    bool ConnectSSLClient_SSL(int socket);

    // The same handshake in steps, for a worker that polls a non-blocking socket: Begin sets up
    // the connection; each Step goes as far as the socket allows and says what to wait for.
    enum class HandshakeStep { Done, WantRead, WantWrite, Failed };
    bool BeginClientHandshake(int socket);
    HandshakeStep StepClientHandshake();
    // > 0 bytes read; 0 nothing now; -2 a passing system-call failure; -1 failed.
    int ReadSSLClient(int socket, void* buffer, int size);
    // > 0 bytes written; 0 nothing now; -1 failed.
    int WriteSSLClient(int socket, const void* data, int size);
    // Decrypted bytes held and not yet read; 0 without a connection or for another socket.
    int HaveRecvData(int socket);
    // The peer closed TLS or the connection failed for good.
    bool IsBroken() const;
    // The peer sent its TLS close alert.
    bool PeerClosed() const;
    bool IsCertificateRefused() const { return m_bCertificateRefused; }
    // Sends the close alert when the connection is healthy, then frees the connection object.
    bool Shutdown();

    std::unique_ptr<SSL_CTX, SslCtxDeleter> m_pCtx;
    std::unique_ptr<SSL, SslDeleter> m_pSsl;
    bool m_bServerMode = false;
    std::string m_strCipherList = TLS_DEFAULT_CIPHER_LIST;
    std::string m_strLastError;
    int m_nSocket = -1;
    int m_nSyscallErrors = 0;
    int m_nSyscallErrorLimit = 10;
    int m_nConnectTimeoutMs;          // longest wait for the TCP connect
    int m_nWaitMs = 10000;            // longest silence of the server during the handshake
    int m_nHandshakeLimitMs = 20000;  // longest handshake

private:
    // SSL_read or SSL_write with the checks and the sorting of failures around it.
    int Transfer(int socket, void* buffer, int size, bool read);
    // Sorts a failed read or write; passing is what a transient system-call failure gives.
    int Classify(int result, int passing);
    void Fail(const char* function, int line, const std::string& reason);
    bool CheckSocket(const char* function, int line, int socket, const void* buffer);

    int m_nLastSslError = SSL_ERROR_NONE;
    bool m_bFatal = false;
    bool m_bCertificateRefused = false;
};
