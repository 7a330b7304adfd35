#pragma once
// Base of the socket framework. CSockBase wraps one descriptor with its last error, its poll
// interest and an inactivity timer; CTCPSocket receives and sends over plain TCP or over a TLS
// connection. A socket is used by one thread at a time (the thread that connects it, then the
// worker that serves it); other threads may only read m_nSocket and m_bClosing.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/net/sock_address.h"
#include "core/thread_base.h"

class CDebugTrace;
class CSSLConnection;
class CSockBase;

// Results of Recv and Send besides a byte count, 0 and -1.
inline constexpr int SOCK_WOULD_BLOCK = -319;  // nothing can move now
inline constexpr int SOCK_NO_BUFFER = -267;    // the system has no buffer space
inline constexpr int SOCK_TLS_PASSING = -2;    // a passing failure of the TLS transport

inline constexpr int SOCK_TYPE_TCP = 1;
// How long a connect may wait for the peer before it fails with ETIMEDOUT.
inline constexpr int SOCK_CONNECT_TIMEOUT_MS = 5000;

// Holder of an optional trace sink for the socket classes.
class CTraceInterface {
public:
    virtual ~CTraceInterface() = default;
    CDebugTrace* m_pTrace = nullptr;
};

// A list of sockets under a lock. A socket leaves it when it is closed.
class CSocketRegistry {
public:
    CSocketRegistry();
    ~CSocketRegistry();
    CSocketRegistry(const CSocketRegistry&) = delete;
    CSocketRegistry& operator=(const CSocketRegistry&) = delete;

    // Adds the socket and gives its id; -1 for a null socket.
    int Add(CSockBase* socket);
    // Removes the socket, clears its registry pointer and id; sockets left, or -1 for null.
    int Leave(CSockBase* socket);

private:
    SemHandle m_lock;
    std::list<CSockBase*> m_listSockets;
    int m_nNextId = 0;
};

class CSockBase : public CTraceInterface {
public:
    explicit CSockBase(int sockType) : m_nSockType(sockType) {}
    ~CSockBase() override;
    CSockBase(const CSockBase&) = delete;
    CSockBase& operator=(const CSockBase&) = delete;

    // Opens the descriptor (close-on-exec); on failure records the error and keeps -1.
    bool CreateSocket(int family, int type, int protocol);
    bool SetNonBlocking(bool on);

    // Inactivity timer: 0 or less switches it off; TouchTimer restarts it with the same length.
    void StartTimer(int64_t seconds);
    void TouchTimer();
    // True when the timer runs and has reached its end; the close-reason text becomes "timeout".
    bool IsTimedOut();

    // With a reason, marks the socket closing; the worker then closes it. Null does nothing.
    void SetCloseReason(const char* reason);
    void RecordError(int error);
    int GetSocket() const { return m_nSocket; }
    bool IsClosing() const { return m_bClosing; }

    virtual bool Bind(const CSockAddress& address) = 0;
    virtual int Recv(void* buffer, int size, int flags) = 0;
    virtual int Send(const void* data, int size, int flags) = 0;
    // Waits at most the given time for the selected interest; true with m_bReadable and
    // m_bWritable set. False without descriptor or interest, while closing, on error or time-out.
    virtual bool Select(int seconds, int microseconds);
    virtual void BeforeCloseSocket() {}
    virtual bool CloseSocket();

    int m_nSockType;
    std::atomic<int> m_nSocket{-1};
    bool m_bIPv6 = false;
    bool m_bNonBlocking = false;
    int64_t m_tTimerStart = 0;  // monotonic milliseconds; 0: timer off
    int64_t m_nTimerSeconds = 0;
    std::string m_strLastError;
    CSockAddress m_addrLocal;
    bool m_bWantWrite = false;
    bool m_bWantRead = false;
    bool m_bReadable = false;
    bool m_bWritable = false;
    std::string m_strName;
    int m_nLastErrno = 0;
    std::atomic<bool> m_bClosing{false};
    std::string m_strCloseReason;
    CSocketRegistry* m_pRegistry = nullptr;
    int m_nRegistryId = -1;

protected:
    // Closes the descriptor and leaves the registry, without virtual steps (for destructors).
    bool CloseDescriptor();
};

class CTCPSocket : public CSockBase {
public:
    CTCPSocket();
    ~CTCPSocket() override;

    using CSockBase::CreateSocket;
    // A stream socket of the IPv4 family, or IPv6 when asked.
    bool CreateSocket(bool ipv6);

    bool Bind(const CSockAddress& address) override;
    // Bytes received; 0 when the peer finished sending; SOCK_WOULD_BLOCK when nothing can be
    // read now; SOCK_NO_BUFFER, SOCK_TLS_PASSING, or -1 when the connection failed.
    int Recv(void* buffer, int size, int flags) override;
    // Bytes sent; 0 nothing now while connected; SOCK_WOULD_BLOCK when the system buffer is full;
    // -1 when the connection failed. A reset peer never raises SIGPIPE.
    int Send(const void* data, int size, int flags) override;
    // Also readable when the TLS connection holds decrypted bytes not yet read.
    bool Select(int seconds, int microseconds) override;
    void BeforeCloseSocket() override;
    bool CloseSocket() override;
    // Whether the socket still has a peer (false after a reset or without descriptor).
    bool IsConnected() const;
    bool HasPendingTlsData() const;

    std::unique_ptr<CSSLConnection> m_pSSL;
    int m_nKeepAliveValue = 0;
    bool m_bSetKeepAlive = false;
    int m_nConnectTimeoutMs = SOCK_CONNECT_TIMEOUT_MS;

protected:
    int MapSystemError(int error);
};

// Connects a socket, waiting at most timeoutMs; 0 on success, else the errno value (ETIMEDOUT
// when the peer did not answer in time). The descriptor's blocking mode is kept.
int ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length, int timeoutMs);
// Waits until the descriptor is readable or writable; 1 ready, 0 time-out, -1 error (errno).
int WaitForSocket(int socket, bool forWrite, int timeoutMs);
