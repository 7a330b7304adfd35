#pragma once
// One client TCP session: a socket with a receive ring, the current request exchange
// (CSessionTCPProcess) and the event steps that the layer above supplies. The thread that
// creates a session only starts its connect; then it hands it to one CClientTCPThread, whose
// loop completes the connect and the TLS handshake (ContinueConnect) and calls its steps; from
// then on only that worker uses it. No caller waits on the network.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer.h"
#include "core/net/socket.h"

class CClientTCPThread;
class CHttpHeaderClient;

inline constexpr int SESSION_SCRATCH_SIZE = 20480;

inline constexpr int SESSION_NOT_CONNECTED = -1;
inline constexpr int SESSION_CONNECTING = 0;
inline constexpr int SESSION_CONNECTED = 1;

// One request/response exchange run on a session.
class CSessionTCPProcess {
public:
    CSessionTCPProcess() = default;
    virtual ~CSessionTCPProcess() = default;
    CSessionTCPProcess(const CSessionTCPProcess&) = delete;
    CSessionTCPProcess& operator=(const CSessionTCPProcess&) = delete;

    // Takes (removes) up to count bytes of the request still to send.
    virtual size_t GetSendData(void* dst, size_t count) = 0;
    virtual size_t GetSendDataSize() = 0;
    // Consumes response bytes from the ring; see the HTTP layer for the results.
    virtual int OnRecv(CCircularBuffer& ring, CHttpHeaderClient& head) = 0;

    int m_nKind = 0;
    bool m_bComplete = false;
    std::string m_strRequestId;
    std::string m_strCharset;
};

class CSessionTCPSock : public CTCPSocket {
public:
    CSessionTCPSock(const std::string& name, int keepAliveValue, size_t ringCapacity);
    ~CSessionTCPSock() override;

    // fd -1: starts connecting to the peer (TLS when secure) without waiting: the session is
    // then SESSION_CONNECTING until ContinueConnect ends it. A given fd is an accepted socket,
    // adopted as it is.
    bool InitChild(bool ipv6, int fd, const CSockAddress& peer, bool secure);

    enum class ConnectProgress { Connected, Waiting, Failed };
    // One step of a connect in progress, on the worker: the TCP connect (at most
    // m_nConnectTimeoutMs), then the TLS handshake (the TLS connection's silence and overall
    // limits). A failed attempt is tried once more 100 ms later, unless the server's
    // certificate was refused. Sets the poll interest the step waits for; on Connected the
    // session is SESSION_CONNECTED and OnConnected has run; on Failed m_nLastErrno and
    // m_strLastError tell why.
    ConnectProgress ContinueConnect();
    // Monotonic milliseconds when the session needs its worker although its socket is quiet
    // (a connect step, its inactivity timer); 0 for never.
    virtual int64_t NextDueMs() const;
    // Receives what fits into the ring: bytes written, or Recv's result when that is 0 or less;
    // -1 when the ring is full.
    int ReceiveToRing();
    // Sends what the current process has; bytes that the socket does not take now stay for the
    // next call. Bytes sent (0 when the socket is full), or -1 on failure or without a process.
    int SendPending();
    // Request bytes of the current process not yet on the wire.
    bool HasPendingSend() const;
    bool IsClosed() const;
    bool IsCertificateRefused() const { return m_bCertificateRefused; }

    virtual void OnTick() = 0;
    // Called instead of OnTick while the session is connecting.
    virtual void OnConnectingTick() {}
    virtual bool OnReceive() = 0;
    virtual bool OnSend() = 0;
    virtual void OnClose() = 0;
    virtual void OnConnected() = 0;
    virtual bool OnReceiveFin() = 0;

    CSockAddress m_addrPeer;
    std::atomic<int> m_nState{SESSION_NOT_CONNECTED};  // written by the worker, read by the owner
    CCircularBuffer m_ring;
    CClientTCPThread* m_pOwner = nullptr;
    std::unique_ptr<CSessionTCPProcess> m_pProcess;

protected:
    // Forgets bytes held back from an earlier process; called when a new one becomes current.
    void ResetSendState();

private:
    enum class ConnectPhase { Retry, Tcp, Tls };
    ConnectProgress StartAttempt();
    ConnectProgress AfterTcpConnected();
    ConnectProgress StepHandshake();
    ConnectProgress AttemptFailed(int error);

    std::unique_ptr<char[]> m_pScratch;
    std::vector<char> m_vecSendBlock;  // taken from the process, not yet all sent
    size_t m_nSendOffset = 0;
    bool m_bCertificateRefused = false;
    bool m_bConnectIPv6 = false;
    bool m_bReadAfterConnect = false;  // the poll interest the owner set, restored once connected
    bool m_bWriteAfterConnect = false;
    bool m_bConnectSecure = false;
    ConnectPhase m_ePhase = ConnectPhase::Retry;
    int m_nAttempt = 0;
    int64_t m_tPhaseDueMs = 0;       // end of the current connect phase (or the retry pause)
    int64_t m_tHandshakeEndMs = 0;   // end of the whole TLS handshake
};
