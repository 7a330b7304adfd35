#pragma once
// CHttpClientControl: the HTTP client of the page's SOAP and HTTP queries. A small pool of
// worker threads (CHttpClientThread) serves a limited number of connections each; a request
// goes to an idle kept-alive connection to the same scheme, host and port, or to a new
// connection, or waits in the request queue while every connection is busy.
//
// Threads: Start, StartForURLRequests, Request, RequestURL and destruction run on the owner's
// thread and never wait on the network: a new connection is only started there, and its
// connect and TLS handshake complete on a worker. Everything else, including both callbacks,
// runs on the worker threads.
//
// Every response is bounded: its body (received and decoded) by m_limits; its time by m_timers:
// the head must arrive within the head deadline, and from its first byte on the response must
// bring at least the least transfer in every window, so a steady download of any length
// completes and a trickle, of the head or of the body, does not. Outcomes reach the owner once
// per request through the callbacks:
// - a body: m_pfnCompletionCallback (request id, bytes, length);
// - a download (GET with a save path): m_pfnCompletionCallback with "success" or "fail"; the
//   body streams into a file beside the target, which replaces the target once it is complete;
// - any other request that ends without a body (status other than 200, unreadable or too
//   large response ("Response too large"), time-out ("Request timeout", "Transfer too slow",
//   "Session Timeout"),
//   broken connection, a connection that cannot be made ("InitChild Fail - <errno>"), empty
//   body): m_pfnFailureCallback (request id, the status or 0, the reason).
// A request that cannot even be sent (client not started, a URL or target with a control
// character, no free connection without queueing) is refused at once with false. A target goes
// out percent-encoded where a request line may not hold its bytes (EncodeRequestTarget); a URL's
// user, password and fragment never go out. The Host header names the port where it is not the
// scheme's own.
// The preflight OPTIONS of a kept-alive SOAP request reports only a body that is not empty, under
// the id of the request it precedes. Nothing is reported once the client is being destroyed.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/http_session.h"
#include "core/thread_base.h"

using HttpCompletionCallback = void (*)(const std::string& requestId, const char* data,
                                        unsigned long length);
using HttpFailureCallback = void (*)(const std::string& requestId, int status,
                                     const std::string& reason);

inline constexpr char HTTP_DOWNLOAD_SUCCESS[] = "success";
inline constexpr char HTTP_DOWNLOAD_FAIL[] = "fail";

class CHttpClientControl {
public:
    // One request waiting for a connection.
    struct RequestInfoStruct {
        bool m_bUseFixedServer = false;
        std::string m_strHost;
        uint16_t m_wPort = 0;
        bool m_bSecure = false;
        int m_nKind = 0;
        std::string m_strTarget;
        int m_nFlags = 0;
        std::string m_strBodyOrPath;
        int m_nContentType = 0;
        bool m_bKeepAlive = false;
        std::string m_strRequestId;
    };

    CHttpClientControl(int threadCount, int maxSessionsPerThread);
    ~CHttpClientControl();
    CHttpClientControl(const CHttpClientControl&) = delete;
    CHttpClientControl& operator=(const CHttpClientControl&) = delete;

    // Starts the workers for one fixed server; false for port 0, a host shorter than two
    // characters, a client already started, or when the workers cannot start.
    bool Start(const std::string& host, uint16_t port, const std::string& localAddress,
               bool secure);
    // Starts the workers without a fixed server (for RequestURL).
    bool StartForURLRequests(const std::string& localAddress);
    // A request to the fixed server for a URL or a bare path, of which only the path and query
    // go out (RequestTargetOf). A new kept-alive connection sends an OPTIONS preflight for the
    // same target first. True when the request was sent or queued.
    bool Request(int kind, const std::string& requestId, const std::string& url, int flags,
                 std::string& body, int contentType, bool keepAlive);
    // A request to the server of a full "http" or "https" URL (numeric IPv4 host). True when it
    // was handed to a connection (open or being made) or queued.
    bool RequestURL(int kind, const std::string& requestId, const std::string& url, int flags,
                    std::string& bodyOrPath, int contentType, bool keepAlive);

    // Worker side: a session completed a response body / a worker dropped a session.
    void OnRequestDone(CHttpClientSession* session);
    void OnSessionRemoved(CHttpClientSession* session);

    // Text of the last failure to open a connection ("InitChild Fail - %d" ...).
    std::string GetLastError();

    HttpCompletionCallback m_pfnCompletionCallback = nullptr;
    HttpFailureCallback m_pfnFailureCallback = nullptr;
    bool m_bQueueRequests = true;
    HttpSessionTimers m_timers;
    HttpBodyLimits m_limits;
    int m_nConnectTimeoutMs = SOCK_CONNECT_TIMEOUT_MS;

private:
    struct Server {
        std::string m_strHost;
        uint16_t m_wPort = 0;
        bool m_bSecure = false;
    };
    enum class SessionOpen { Opened, NoWorker, ConnectFailed, Declined };
    // Reports every queued request for the server with the reason.
    void FailQueuedFor(const Server& server, const std::string& reason);
    using Prepare = std::function<bool(CHttpClientSession&)>;

    bool CreateThreads();
    void StopThreads();
    void ClearRequestQueue();
    // The first idle session to the server; the caller holds m_semSessions.
    CHttpClientSession* FindIdleSession(const Server& server);
    // Starts connecting a session on a worker with room, lets `prepare` queue its first
    // requests, then hands it to the worker, which completes the connect. `prepare` runs under
    // m_semSessions and may decline the session.
    CHttpClientSession* CreateSession(const Server& server, bool keepAlive, const Prepare& prepare,
                                      SessionOpen& outcome);
    // Moves the head of the request queue to the session when it is for the session's server.
    void SendNextRequest(CHttpClientSession& session);
    // Serves the head of the queue after a session is gone.
    void ServeQueue(bool skipPreflight);
    void Enqueue(std::unique_ptr<RequestInfoStruct> request);
    Server ServerOf(const RequestInfoStruct& request) const;
    void Deliver(const std::string& requestId, const char* data, size_t length);
    void ReportFailure(const std::string& requestId, int kind, const std::string& savePath,
                       int status, const std::string& reason);
    void SetLastError(const std::string& text);

    int m_nThreadCount;
    int m_nMaxSessionsPerThread;
    std::string m_strHost;
    uint16_t m_wPort = 0;
    bool m_bSecure = false;
    std::mutex m_mtxLastError;
    std::string m_strLastError;
    std::string m_strLocalAddress;
    std::vector<std::unique_ptr<CHttpClientThread>> m_vecThreads;
    SemHandle m_semSessions;
    std::list<CHttpClientSession*> m_listSessions;  // owned by the workers
    std::atomic<uint32_t> m_nNextSessionId{1};
    bool m_bStarted = false;
    SemHandle m_semQueue;
    std::deque<std::unique_ptr<RequestInfoStruct>> m_queueRequests;
    std::atomic<bool> m_bThreadsRunning{false};
};
