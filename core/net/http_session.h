#pragma once
// CHttpClientSession: one HTTP connection of CHttpClientControl. It runs its queued request
// processes one after the other, parses each response head and hands every complete body to
// the bound completion. Requests are queued from any thread under the session's lock; all
// other steps run on the owning CHttpClientThread.
// CHttpClientThread: the control's worker thread; it reports removed sessions to the control.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/client_thread.h"
#include "core/net/http_header.h"
#include "core/net/http_process.h"
#include "core/thread_base.h"

class CHttpClientControl;

inline constexpr size_t HTTP_SESSION_RING_SIZE = 40960;

// Longest time from a request's hand-over to a new connection (or from the moment it starts on a
// kept one) to the end of its response head, in seconds: connecting, sending and the server's
// answer. The body has no overall limit, so a long download may take as long as it needs.
inline constexpr CSetting HTTP_HEAD_DEADLINE{"ZOR_HTTP_HEAD_DEADLINE", "120"};
inline constexpr char HTTP_REQUEST_TIMEOUT[] = "Request timeout";
// Least transfer of a response: one that brings fewer bytes than this in any window of that
// many seconds is ended. The windows count from the head's first byte, and again from the end
// of the head for the body; a head that fails them is reported as HTTP_REQUEST_TIMEOUT, since
// it would not come in time, and a body as HTTP_TRANSFER_TOO_SLOW.
inline constexpr CSetting HTTP_MIN_TRANSFER_BYTES{"ZOR_HTTP_MIN_TRANSFER_BYTES", "1024"};
inline constexpr CSetting HTTP_TRANSFER_WINDOW{"ZOR_HTTP_TRANSFER_WINDOW", "30"};
inline constexpr char HTTP_TRANSFER_TOO_SLOW[] = "Transfer too slow";

// Inactivity limits of a session, in seconds, the limit of a request's head and the least
// transfer of its body.
struct HttpSessionTimers {
    int m_nKeepAliveWithLength = 8;     // idle keep-alive session after a response with a length
    int m_nKeepAliveWithoutLength = 6;  // idle keep-alive session otherwise; waiting for an answer
    int m_nReceive = 2;                 // silence in the middle of a response
    int64_t m_nHeadDeadlineMs = HTTP_HEAD_DEADLINE.NumberValue() * 1000;
    int64_t m_nMinTransferBytes = HTTP_MIN_TRANSFER_BYTES.NumberValue();
    int64_t m_nTransferWindowMs = HTTP_TRANSFER_WINDOW.NumberValue() * 1000;
};

// A request that a session could not finish, for the report to the caller.
struct HttpUnfinishedRequest {
    std::string m_strRequestId;
    int m_nKind = 0;
    std::string m_strSavePath;
    bool m_bCurrent = false;  // it was on the wire; queued ones were never sent
};

class CHttpClientSession : public CSessionTCPSock {
public:
    using Completion = std::function<void(CHttpClientSession&)>;

    CHttpClientSession(const std::string& name, const HttpSessionTimers& timers,
                       const HttpBodyLimits& limits = HttpBodyLimits());
    ~CHttpClientSession() override;

    // Builds the request for this session's server into a new process of the kind and queues it;
    // false without a connection (open or being made), for an unknown kind, or for a target,
    // host or header value with a control character. Safe from any thread.
    bool AddRequest(int kind, const std::string& requestId, const std::string& target, int flags,
                    std::string& bodyOrPath, int contentType);
    // No current process, nothing queued, and the connection is open (not still being made).
    bool IsIdle();
    // The server this session is connected to.
    bool IsFor(const std::string& host, uint16_t port, bool secure) const;
    // Body of the current process; null with length 0 without one.
    const char* GetResponseBody(size_t& length);
    int GetKind();
    std::string GetRequestId();
    CHttpClientProcess* CurrentProcess();
    // The current process when its body was not delivered, then every queued one. For the
    // worker, once the session has left the worker's list.
    std::vector<HttpUnfinishedRequest> TakeUnfinished();

    void OnTick() override;
    void OnConnectingTick() override;
    int64_t NextDueMs() const override;
    bool OnReceive() override;
    bool OnSend() override;
    void OnClose() override;
    void OnConnected() override;
    bool OnReceiveFin() override;

    CHttpHeaderClient m_head;
    int m_nLastResult = HTTP_RECV_DONE;
    std::string m_strTarget;
    std::atomic<bool> m_bKeepAlive{false};
    std::string m_strLocalAddress;
    std::string m_strPeerAddress;
    HttpSessionTimers m_timers;
    HttpBodyLimits m_limits;
    std::string m_strHost;
    uint16_t m_wPort = 0;
    bool m_bSecure = false;
    Completion m_fnCompletion;

private:
    // Takes the response head out of the ring; false while it has not all arrived or when it
    // ends the exchange.
    bool ReadHead();
    // 8 or 6 seconds for a kept connection once a response head is read, else 2 seconds.
    void RestartReceiveTimer();
    void Complete();
    // Ends the session when the request in front has passed its head deadline, or when its
    // response brought less than the least transfer in the window that just ended.
    void CheckDeadline();
    // Starts the first transfer window of the head (at its first byte) or of the body (once the
    // head is read).
    void StartTransferWindow();
    // Bytes of the current response part: the head received so far, or the body once the head is
    // read.
    int64_t PartBytes(const CHttpClientProcess& process);

    SemHandle m_sem;  // guards m_pProcess changes and the queue
    std::deque<std::unique_ptr<CHttpClientProcess>> m_queueProcesses;
    bool m_bStartedOne = false;           // a process became current on this session already
    // Head deadline of the current or first queued process, or the end of the current transfer
    // window when it comes first; once the head is read, the end of the window. 0: none.
    std::atomic<int64_t> m_tFrontDeadlineMs{0};
    int64_t m_tWindowEndMs = 0;       // end of the current transfer window; 0: none yet
    int64_t m_nWindowStartBytes = 0;  // PartBytes when the current window began
};

class CHttpClientThread : public CClientTCPThread {
public:
    CHttpClientThread(const std::string& threadName, CHttpClientControl& control);
    ~CHttpClientThread() override;

protected:
    bool BeforeThread() override { return true; }
    void AfterThread() override {}
    void OnSessionRemoved(CSessionTCPSock* session) override;

private:
    CHttpClientControl& m_control;
};
