/*
 * Drives a client session's non-blocking connect from the worker's loop, with one retry and an
 * optional TLS handshake, and moves bytes between the socket, the receive ring and the current
 * process. ContinueConnect dispatches on the phase to StartAttempt, AfterTcpConnected and
 * StepHandshake, and each of these ends in Connected, Waiting or AttemptFailed. While connecting,
 * these steps own the poll interest flags and put the owner's back on success.
 */
#include "core/net/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/net/ssl_connection.h"
#include "core/utilities.h"

CSessionTCPSock::CSessionTCPSock(const std::string& name, int keepAliveValue, size_t ringCapacity)
    : m_ring(ringCapacity, ringCapacity), m_pScratch(new char[SESSION_SCRATCH_SIZE]) {
    m_strName = name;
    m_nKeepAliveValue = keepAliveValue;
}

CSessionTCPSock::~CSessionTCPSock() = default;

namespace {
constexpr int64_t kRetryPauseMs = 100;
}

// An adopted socket becomes connected and runs OnConnected right here, on the calling thread; a
// new connect only records its target and leaves all socket work to ContinueConnect.
bool CSessionTCPSock::InitChild(bool ipv6, int fd, const CSockAddress& peer, bool secure) {
    m_addrPeer = peer;
    if (fd >= 0) {
        m_nSocket = fd;
        m_nState = SESSION_CONNECTED;
        OnConnected();
        return true;
    }
    m_bConnectIPv6 = ipv6;
    m_bConnectSecure = secure;
    m_nAttempt = 0;
    m_nState = SESSION_CONNECTING;
    m_ePhase = ConnectPhase::Retry;
    m_tPhaseDueMs = 0;  // the first attempt starts at the worker's first look
    return true;
}

// Takes the end of the inactivity timer when one runs and, while connecting, the earlier of that
// and the phase end; in the TLS phase the whole handshake's end also bounds it. Example: a timer
// started at 10000 ms for 2 s gives 12000, and a TCP phase due at 11500 makes it 11500.
int64_t CSessionTCPSock::NextDueMs() const {
    int64_t due = m_tTimerStart != 0 ? m_tTimerStart + m_nTimerSeconds * 1000 : 0;
    if (m_nState == SESSION_CONNECTING) {
        int64_t phase = m_tPhaseDueMs;
        if (m_ePhase == ConnectPhase::Tls) phase = std::min(phase, m_tHandshakeEndMs);
        due = due == 0 ? phase : std::min(due, phase);
    }
    return due;
}

CSessionTCPSock::ConnectProgress CSessionTCPSock::ContinueConnect() {
    if (m_nState != SESSION_CONNECTING) {
        return m_nState == SESSION_CONNECTED ? ConnectProgress::Connected
                                             : ConnectProgress::Failed;
    }
    int64_t now = CUtilities::GetMonotonicMs();
    switch (m_ePhase) {
        case ConnectPhase::Retry:
            if (now < m_tPhaseDueMs) return ConnectProgress::Waiting;
            return StartAttempt();
        case ConnectPhase::Tcp: {
            // A zero-timeout poll for writability: while the socket is not yet writable the
            // connect is still running, until m_tPhaseDueMs passes and the attempt fails as
            // ETIMEDOUT. Once it is writable, SO_ERROR holds the connect's outcome.
            if (WaitForSocket(m_nSocket, true, 0) == 0) {
                return now < m_tPhaseDueMs ? ConnectProgress::Waiting : AttemptFailed(ETIMEDOUT);
            }
            int error = 0;
            socklen_t size = sizeof(error);
            if (getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            return error != 0 ? AttemptFailed(error) : AfterTcpConnected();
        }
        case ConnectPhase::Tls:
            return StepHandshake();
    }
    return ConnectProgress::Failed;
}

CSessionTCPSock::ConnectProgress CSessionTCPSock::StartAttempt() {
    if (m_nAttempt == 0) {
        // The owner's poll interest is saved only before the first attempt; on the retry the flags
        // hold the connect phase's own interest, which must not replace it.
        m_bReadAfterConnect = m_bWantRead;
        m_bWriteAfterConnect = m_bWantWrite;
    }
    CloseSocket();
    m_nState = SESSION_CONNECTING;
    if (!CreateSocket(m_bConnectIPv6) || !SetNonBlocking(true)) return AttemptFailed(m_nLastErrno);
    if (m_bConnectSecure) {
        // Made here, on the worker: reading the system's certificate store takes a while.
        m_pSSL = std::make_unique<CSSLConnection>();
        if (!m_pSSL->InitClientSSL(nullptr)) {
            std::string reason = m_pSSL->m_strLastError;
            m_nAttempt = 1;  // a context that cannot be made now cannot be made on a retry
            // The reason is copied first because AttemptFailed destroys the TLS connection, and it
            // is set afterwards so that it is what the caller reads.
            ConnectProgress progress = AttemptFailed(0);
            m_strLastError = reason;
            return progress;
        }
    }
    if (m_addrPeer.IsEmpty()) return AttemptFailed(EDESTADDRREQ);
    if (connect(m_nSocket, m_addrPeer.GetAddress(), m_addrPeer.GetLength()) == 0) {
        return AfterTcpConnected();
    }
    // EINPROGRESS is the usual answer of a non-blocking connect; its completion is signalled by
    // writability, so only write interest is set for this phase.
    if (errno != EINPROGRESS && errno != EINTR) return AttemptFailed(errno);
    m_ePhase = ConnectPhase::Tcp;
    m_tPhaseDueMs = CUtilities::GetMonotonicMs() + m_nConnectTimeoutMs;
    m_bWantRead = false;
    m_bWantWrite = true;
    return ConnectProgress::Waiting;
}

CSessionTCPSock::ConnectProgress CSessionTCPSock::AfterTcpConnected() {
    if (!m_pSSL) {
        m_nState = SESSION_CONNECTED;
        m_bWantRead = m_bReadAfterConnect;
        m_bWantWrite = m_bWriteAfterConnect;
        OnConnected();
        return ConnectProgress::Connected;
    }
    if (!m_pSSL->BeginClientHandshake(m_nSocket)) {
        std::string reason = m_pSSL->m_strLastError;
        ConnectProgress progress = AttemptFailed(0);
        m_strLastError = reason;
        return progress;
    }
    m_ePhase = ConnectPhase::Tls;
    int64_t now = CUtilities::GetMonotonicMs();
    // Two limits run from here: m_tHandshakeEndMs for the whole handshake, and m_tPhaseDueMs for
    // the server's silence, which StepHandshake renews each time the socket is ready.
    m_tHandshakeEndMs = now + m_pSSL->m_nHandshakeLimitMs;
    m_tPhaseDueMs = now + m_pSSL->m_nWaitMs;
    m_bWantRead = m_bWantWrite = false;  // the first step writes the greeting at once
    return StepHandshake();
}

CSessionTCPSock::ConnectProgress CSessionTCPSock::StepHandshake() {
    int64_t now = CUtilities::GetMonotonicMs();
    if (m_bWantRead || m_bWantWrite) {
        // With no interest set, as on the first step, the poll is skipped. A quiet socket waits
        // while both limits lie ahead; otherwise the attempt fails, and the message names the
        // whole-handshake limit when that one has passed.
        if (WaitForSocket(m_nSocket, m_bWantWrite, 0) == 0) {
            if (now < m_tHandshakeEndMs && now < m_tPhaseDueMs) return ConnectProgress::Waiting;
            const char* reason =
                now >= m_tHandshakeEndMs ? "connection time-out!" : "sever not responding!";
            ConnectProgress progress = AttemptFailed(ETIMEDOUT);
            m_strLastError = reason;
            return progress;
        }
        m_tPhaseDueMs = now + m_pSSL->m_nWaitMs;  // the server spoke: its silence starts again
    }
    switch (m_pSSL->StepClientHandshake()) {
        case CSSLConnection::HandshakeStep::Done:
            m_nState = SESSION_CONNECTED;
            m_bWantRead = m_bReadAfterConnect;
            m_bWantWrite = m_bWriteAfterConnect;
            OnConnected();
            return ConnectProgress::Connected;
        case CSSLConnection::HandshakeStep::Failed: {
            std::string reason = m_pSSL->m_strLastError;
            // Taken before AttemptFailed so that it stops the retry.
            m_bCertificateRefused = m_pSSL->IsCertificateRefused();
            ConnectProgress progress = AttemptFailed(0);
            m_strLastError = reason;
            return progress;
        }
        case CSSLConnection::HandshakeStep::WantRead:
            m_bWantRead = true;
            m_bWantWrite = false;
            break;
        case CSSLConnection::HandshakeStep::WantWrite:
            m_bWantRead = false;
            m_bWantWrite = true;
            break;
    }
    return ConnectProgress::Waiting;
}

// Callers that pass 0 write their own reason into m_strLastError afterwards. Example: the first
// failure raises m_nAttempt to 1 and schedules the retry 100 ms later; the second raises it to 2
// and leaves the session SESSION_NOT_CONNECTED.
CSessionTCPSock::ConnectProgress CSessionTCPSock::AttemptFailed(int error) {
    if (error != 0) RecordError(error);
    m_pSSL.reset();  // a failed handshake sends no close alert
    CloseSocket();
    m_bWantRead = m_bWantWrite = false;
    // A certificate that was refused once is refused again: report it, do not retry.
    if (++m_nAttempt >= 2 || m_bCertificateRefused) {
        m_nState = SESSION_NOT_CONNECTED;
        return ConnectProgress::Failed;
    }
    m_ePhase = ConnectPhase::Retry;
    m_tPhaseDueMs = CUtilities::GetMonotonicMs() + kRetryPauseMs;
    return ConnectProgress::Waiting;
}

int CSessionTCPSock::ReceiveToRing() {
    size_t room = std::min<size_t>(m_ring.GetFreeSize(), SESSION_SCRATCH_SIZE);
    if (room == 0) {
        m_strLastError = "Not Enough Free buffer size(0)!";
        return -1;
    }
    int n = Recv(m_pScratch.get(), static_cast<int>(room), 0);
    if (n <= 0) return n;
    size_t written = m_ring.Write(m_pScratch.get(), static_cast<size_t>(n));
    // A short write into the ring only records both counts in m_strLastError; the number of bytes
    // the ring took is what is returned.
    if (written != static_cast<size_t>(n)) {
        CUtilities::FormatString(m_strLastError, "Not Enough Recv buffer size! [R:%d != W:%d]", n,
                                 static_cast<int>(written));
    }
    TouchTimer();
    return static_cast<int>(written);
}

void CSessionTCPSock::ResetSendState() {
    m_vecSendBlock.clear();
    m_nSendOffset = 0;
}

bool CSessionTCPSock::HasPendingSend() const {
    if (m_nSendOffset < m_vecSendBlock.size()) return true;
    return m_pProcess && m_pProcess->GetSendDataSize() > 0;
}

// Takes a new block from the process only once the previous one is all sent: the vector is grown
// to the scratch size, filled, then cut to the bytes given. Example: if the socket takes 8000
// bytes of a 20480-byte block, the offset becomes 8000 and 8000 is returned; the next call sends
// the other 12480 first. One call sends at most one block.
int CSessionTCPSock::SendPending() {
    if (!m_pProcess) return -1;
    if (m_nSendOffset >= m_vecSendBlock.size()) {
        m_vecSendBlock.resize(SESSION_SCRATCH_SIZE);
        m_vecSendBlock.resize(m_pProcess->GetSendData(m_vecSendBlock.data(), SESSION_SCRATCH_SIZE));
        m_nSendOffset = 0;
    }
    int total = 0;
    while (m_nSendOffset < m_vecSendBlock.size()) {
        int n = Send(m_vecSendBlock.data() + m_nSendOffset,
                     static_cast<int>(m_vecSendBlock.size() - m_nSendOffset), 0);
        // A full socket or a 0 result ends the call with the rest kept for later; any other
        // negative result is a failure.
        if (n == SOCK_WOULD_BLOCK || n == 0) break;
        if (n < 0) return -1;
        m_nSendOffset += static_cast<size_t>(n);
        total += n;
        TouchTimer();
    }
    return total;
}

bool CSessionTCPSock::IsClosed() const {
    return m_nSocket < 0 || !IsConnected();
}
