#include "core/net/session.h"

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

bool CSessionTCPSock::InitChild(bool ipv6, int fd, const CSockAddress& peer, bool secure) {
    if (fd >= 0) {
        m_nSocket = fd;
        m_addrPeer = peer;
        m_nState = SESSION_CONNECTED;
        OnConnected();
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            CUtilities::SleepMs(100);
            CloseSocket();
            m_nState = SESSION_NOT_CONNECTED;
        }
        if (!CreateSocket(ipv6)) continue;
        m_addrPeer = peer;
        if (secure) {
            m_pSSL = std::make_unique<CSSLConnection>();
            m_pSSL->m_nConnectTimeoutMs = m_nConnectTimeoutMs;
            if (!m_pSSL->InitClientSSL(nullptr)) {
                m_strLastError = m_pSSL->m_strLastError;
                return false;
            }
        }
        if (Connect()) {
            OnConnected();
            return true;
        }
        // A certificate that was refused once is refused again: report it, do not retry.
        if (m_bCertificateRefused) return false;
    }
    return false;
}

bool CSessionTCPSock::Connect() {
    if (m_nState != SESSION_NOT_CONNECTED) return false;
    if (m_pSSL) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(m_addrPeer.GetAddress());
        errno = 0;
        if (m_pSSL->ConnectSSLClient(m_nSocket, static_cast<uint16_t>(m_addrPeer.GetFamily()),
                                     &address->sin_addr, m_addrPeer.GetPort(), false)) {
            m_nState = SESSION_CONNECTED;
            return true;
        }
        m_nLastErrno = errno;
        m_strLastError = m_pSSL->m_strLastError;
        m_bCertificateRefused = m_pSSL->IsCertificateRefused();
        return false;
    }
    int error = ConnectWithTimeout(m_nSocket, m_addrPeer.GetAddress(), m_addrPeer.GetLength(),
                                   m_nConnectTimeoutMs);
    if (error != 0) {
        RecordError(error);
        return false;
    }
    m_nState = SESSION_CONNECTED;
    return true;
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
