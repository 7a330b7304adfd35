/*
 * Implements the socket layer. CSocketRegistry hands out ids to sockets under a semaphore.
 * CSockBase owns one descriptor, its poll interest, an inactivity timer and the last errno with
 * its text. CTCPSocket sends Recv and Send either straight to the kernel or through its
 * CSSLConnection, and folds both paths into one result set: byte counts, 0, -1, SOCK_WOULD_BLOCK,
 * SOCK_NO_BUFFER and SOCK_TLS_PASSING. Closing runs BeforeCloseSocket before the descriptor goes
 * away, and closing the descriptor also takes the socket out of its registry. ConnectWithTimeout
 * and WaitForSocket bound a connect or a wait with poll.
 */
#include "core/net/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/net/ssl_connection.h"
#include "core/utilities.h"

namespace {

// Pairs an errno value with the result code that Recv and Send return for it.
struct ErrnoMapping {
    int error;
    int result;
};
// Searched in order, first match wins; an errno not listed maps to -1. On Linux EAGAIN and
// EWOULDBLOCK are the same value, so the second entry only matters where they differ.
constexpr ErrnoMapping kErrnoMappings[] = {
    {EAGAIN, SOCK_WOULD_BLOCK},
    {EWOULDBLOCK, SOCK_WOULD_BLOCK},
    {ENOBUFS, SOCK_NO_BUFFER},
};

}  // namespace

CSocketRegistry::CSocketRegistry() {
    SemaphoreCreate(&m_lock, 1);
}

CSocketRegistry::~CSocketRegistry() {
    SemaphoreRelease(&m_lock);
}

// Ids come from a counter that only rises, so an id is not reused within one registry. The back
// pointer lets CloseDescriptor leave on its own. There is no duplicate check, so adding a socket
// twice lists it twice and keeps the newer id.
int CSocketRegistry::Add(CSockBase* socket) {
    if (socket == nullptr) return -1;
    SemLock lock(m_lock);
    m_listSockets.push_back(socket);
    socket->m_pRegistry = this;
    socket->m_nRegistryId = m_nNextId++;
    return socket->m_nRegistryId;
}

// list::remove drops every entry equal to the pointer, so a socket added twice leaves in one call.
// A socket that is not listed still gets its pointer and id cleared, and the count comes back
// unchanged.
int CSocketRegistry::Leave(CSockBase* socket) {
    if (socket == nullptr) return -1;
    SemLock lock(m_lock);
    m_listSockets.remove(socket);
    socket->m_pRegistry = nullptr;
    socket->m_nRegistryId = -1;
    return static_cast<int>(m_listSockets.size());
}

// Calls CloseDescriptor rather than CloseSocket, because a virtual call from a base destructor
// would not reach the derived BeforeCloseSocket.
CSockBase::~CSockBase() {
    CloseDescriptor();
}

// SOCK_CLOEXEC keeps the descriptor out of processes started with exec. m_bIPv6 records the
// family, and Bind refuses any address of the other family.
bool CSockBase::CreateSocket(int family, int type, int protocol) {
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        RecordError(errno);
        return false;
    }
    m_nSocket = fd;
    m_bIPv6 = family == AF_INET6;
    return true;
}

bool CSockBase::SetNonBlocking(bool on) {
    int flags = on ? O_NONBLOCK : 0;
    if (fcntl(m_nSocket, F_SETFL, flags) != 0) {
        RecordError(errno);
        return false;
    }
    m_bNonBlocking = on;
    return true;
}

// Start time is in monotonic milliseconds. For example, StartTimer(30) at 1000 ms makes IsTimedOut
// true from 31000 ms. Clearing both fields turns the timer off, because a start of 0 means off.
void CSockBase::StartTimer(int64_t seconds) {
    if (seconds <= 0) {
        m_tTimerStart = 0;
        m_nTimerSeconds = 0;
        return;
    }
    m_nTimerSeconds = seconds;
    m_tTimerStart = CUtilities::GetMonotonicMs();
}

// Restarts from now with the stored length. When the timer is off the length is 0, so it stays
// off.
void CSockBase::TouchTimer() {
    StartTimer(m_nTimerSeconds);
}

// Does not mark the socket closing; the caller decides. The start is not reset, so later calls
// keep returning true.
bool CSockBase::IsTimedOut() {
    if (m_tTimerStart == 0) return false;
    if (CUtilities::GetMonotonicMs() < m_tTimerStart + m_nTimerSeconds * 1000) return false;
    m_strCloseReason = "timeout";
    return true;
}

void CSockBase::SetCloseReason(const char* reason) {
    if (reason == nullptr) return;
    m_strCloseReason = reason;
    m_bClosing = true;
}

void CSockBase::RecordError(int error) {
    m_nLastErrno = error;
    m_strLastError = std::strerror(error);
}

// The readiness flags are cleared first, so a failed or timed-out call never leaves stale
// readiness.
bool CSockBase::Select(int seconds, int microseconds) {
    if (m_nSocket < 0 || (!m_bWantRead && !m_bWantWrite) || m_bClosing) return false;
    m_bReadable = false;
    m_bWritable = false;
    pollfd entry{m_nSocket, 0, 0};
    if (m_bWantRead) entry.events |= POLLIN;
    if (m_bWantWrite) entry.events |= POLLOUT;
    // For example, 2 s and 500000 µs give 2500 ms. Below 1000 µs the part rounds down to 0, so (0,
    // 999) polls without waiting. A time-out sets m_nLastErrno to 0 so callers can tell it from a
    // poll error.
    int rc = poll(&entry, 1, seconds * 1000 + microseconds / 1000);
    if (rc < 0) {
        RecordError(errno);
        return false;
    }
    if (rc == 0) {
        m_nLastErrno = 0;
        return false;
    }
    // An error or hang-up shows in whichever direction is selected, so the next call reports it.
    bool broken = (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    m_bReadable = m_bWantRead && ((entry.revents & POLLIN) != 0 || broken);
    m_bWritable = m_bWantWrite && ((entry.revents & POLLOUT) != 0 || broken);
    return true;
}

// BeforeCloseSocket runs first so the TLS close alert can still go out on the open descriptor.
bool CSockBase::CloseSocket() {
    BeforeCloseSocket();
    return CloseDescriptor();
}

bool CSockBase::CloseDescriptor() {
    bool ok = true;
    // exchange(-1) takes the descriptor atomically, so CloseSocket followed by the destructor
    // closes it once. Later calls find -1, and Leave has already cleared m_pRegistry.
    int fd = m_nSocket.exchange(-1);
    // On Linux the descriptor is gone even when close reports an error, so it is never retried.
    if (fd >= 0 && close(fd) != 0) {
        RecordError(errno);
        ok = false;
    }
    if (m_pRegistry != nullptr) m_pRegistry->Leave(this);
    return ok;
}

CTCPSocket::CTCPSocket() : CSockBase(SOCK_TYPE_TCP) {}

// The TLS connection is freed without its close alert: destructors do no network I/O.
CTCPSocket::~CTCPSocket() = default;

bool CTCPSocket::CreateSocket(bool ipv6) {
    return CSockBase::CreateSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
}

// A family mismatch or an empty address fails without recording an error, so m_strLastError may
// hold an older text. m_addrLocal changes only on success.
bool CTCPSocket::Bind(const CSockAddress& address) {
    if (m_nSocket < 0 || address.IsEmpty() || address.IsIPv6() != m_bIPv6) return false;
    if (bind(m_nSocket, address.GetAddress(), address.GetLength()) != 0) {
        RecordError(errno);
        return false;
    }
    m_addrLocal = address;
    return true;
}

// Records the error text for every errno, including the would-block ones, before mapping it.
int CTCPSocket::MapSystemError(int error) {
    RecordError(error);
    for (const auto& mapping : kErrnoMappings) {
        if (mapping.error == error) return mapping.result;
    }
    return -1;
}

int CTCPSocket::Recv(void* buffer, int size, int flags) {
    if (buffer == nullptr || m_nSocket < 0) return -1;
    if (m_pSSL) {
        int n = m_pSSL->ReadSSLClient(m_nSocket, buffer, size);
        if (n > 0) return n;
        if (n == 0) {
            // Records without application data (session tickets, a partial record) leave
            // nothing to read yet; only a broken connection ends the stream here.
            if (!m_pSSL->IsBroken()) return SOCK_WOULD_BLOCK;
            SetCloseReason("size=0 ConnectionError error!!");
            // A broken TLS connection with the TCP peer still attached ends the stream with 0,
            // like a FIN; without a peer the caller gets -1.
            return IsConnected() ? 0 : -1;
        }
        // The transient system-call failure from ReadSSLClient is passed on only while TCP still
        // has a peer.
        if (n == SOCK_TLS_PASSING) return IsConnected() ? SOCK_TLS_PASSING : -1;
        // The peer's close alert ends the stream like a FIN, so a body that runs until the
        // connection closes is complete.
        if (m_pSSL->PeerClosed()) return IsConnected() ? 0 : -1;
        SetCloseReason("ReadSSLClient error!!");
        // Copies the TLS-side reason after SetCloseReason, so the caller sees OpenSSL's
        // explanation, not the last errno text.
        m_strLastError = m_pSSL->m_strLastError;
        return -1;
    }
    ssize_t n = recv(m_nSocket, buffer, static_cast<size_t>(size), flags);
    if (n > 0) return static_cast<int>(n);
    // An orderly FIN still has a peer and gives 0; after a reset getpeername or TCP_INFO fails the
    // check and the result is -1.
    if (n == 0) return IsConnected() ? 0 : -1;
    // EAGAIN gives SOCK_WOULD_BLOCK, ENOBUFS gives SOCK_NO_BUFFER, and anything else, EPIPE
    // included, gives -1.
    return MapSystemError(errno);
}

int CTCPSocket::Send(const void* data, int size, int flags) {
    if (data == nullptr || m_nSocket < 0) return -1;
    int n;
    if (m_pSSL) {
        n = m_pSSL->WriteSSLClient(m_nSocket, data, size);
        // WriteSSLClient returns a negative value only on failure; its 0 means the write must wait
        // and falls to the check below.
        if (n < 0) {
            SetCloseReason("WriteSSLClient error!!");
            m_strLastError = m_pSSL->m_strLastError;
            return -1;
        }
    } else {
        // MSG_NOSIGNAL turns a write to a reset peer into an EPIPE error, which maps to -1.
        ssize_t sent = send(m_nSocket, data, static_cast<size_t>(size), flags | MSG_NOSIGNAL);
        if (sent < 0) return MapSystemError(errno);
        n = static_cast<int>(sent);
    }
    if (n == 0) return IsConnected() ? 0 : -1;
    return n;
}

// SSL_pending counts bytes OpenSSL has already decrypted and buffered. The descriptor check comes
// first, so a closed socket never asks the connection.
bool CTCPSocket::HasPendingTlsData() const {
    return m_pSSL && m_nSocket >= 0 && m_pSSL->HaveRecvData(m_nSocket) > 0;
}

bool CTCPSocket::Select(int seconds, int microseconds) {
    // Bytes that TLS already decrypted do not show on the descriptor: report them at once.
    if (m_bWantRead && !m_bClosing && HasPendingTlsData()) {
        // Writable is left false even with write interest; a later Select polls the descriptor for
        // that.
        m_bReadable = true;
        m_bWritable = false;
        return true;
    }
    return CSockBase::Select(seconds, microseconds);
}

// After reset, Recv and Send take the plain path, and m_pSSL is empty when the descriptor closes.
void CTCPSocket::BeforeCloseSocket() {
    if (!m_pSSL) return;
    m_pSSL->Shutdown();
    m_pSSL.reset();
}

bool CTCPSocket::CloseSocket() {
    return CSockBase::CloseSocket();
}

// getpeername fails on a socket that never connected. TCP_INFO reports TCP_CLOSE after a reset. If
// TCP_INFO cannot be read, getpeername alone decides.
bool CTCPSocket::IsConnected() const {
    if (m_nSocket < 0) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(m_nSocket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    tcp_info info{};
    socklen_t infoLength = sizeof(info);
    if (getsockopt(m_nSocket, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0) {
        return info.tcpi_state != TCP_CLOSE;
    }
    return true;
}

// The deadline is fixed once and the remaining time is recomputed after each EINTR, so retries do
// not stretch the wait. For example, with 5000 ms and an interrupt at 3000 ms, the next poll waits
// 2000 ms. A passed deadline clamps to 0.
int WaitForSocket(int socket, bool forWrite, int timeoutMs) {
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int64_t end = CUtilities::GetMonotonicMs() + timeoutMs;
    for (;;) {
        int rc = poll(&entry, 1,
                      static_cast<int>(std::max<int64_t>(0, end - CUtilities::GetMonotonicMs())));
        if (rc >= 0) return rc > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

// The socket is switched to non-blocking so connect returns EINPROGRESS instead of blocking past
// the limit. EINTR also waits, because the connect carries on in the background.
int ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length, int timeoutMs) {
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return errno;
    if ((flags & O_NONBLOCK) == 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int error = 0;
    if (connect(socket, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            int rc = WaitForSocket(socket, true, timeoutMs);
            if (rc == 0) {
                error = ETIMEDOUT;
            } else if (rc < 0) {
                error = errno;
            } else {
                socklen_t size = sizeof(error);
                // SO_ERROR holds the result of the background connect: 0 on success, else the
                // errno that made it fail.
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
    }
    // Restores the blocking mode only when this function changed it. This runs on every path after
    // the first fcntl.
    if ((flags & O_NONBLOCK) == 0) fcntl(socket, F_SETFL, flags);
    return error;
}
