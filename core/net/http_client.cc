/*
 * Routes the owner's HTTP requests to connections served by a pool of worker threads. A request
 * goes to an idle session for its scheme, host and port, or to a new session on the first worker
 * below its load limit, or into a FIFO queue. Two semaphores used as mutexes guard shared state:
 * m_semSessions guards the session list and the stop flag, and m_semQueue guards the queue. Where
 * both are held, m_semSessions is always taken first. Workers call back OnRequestDone and
 * OnSessionRemoved, which report outcomes and pull queued requests onward; Start or
 * StartForURLRequests must come first.
 */
#include "core/net/http_client.h"

#include <arpa/inet.h>

#include <cerrno>

#include "core/utilities.h"

namespace {

// Flags of the OPTIONS preflight that opens a new kept-alive connection to the fixed server,
// whether it is sent by Request or pushed ahead of the queue head by ServeQueue.
constexpr int kPreflightFlags = HTTP_FLAG_CONTENT_LENGTH | HTTP_FLAG_KEEP_ALIVE;
// Request refuses a fixed host shorter than this. A client started by StartForURLRequests keeps an
// empty host, so it serves only RequestURL.
constexpr size_t kMinFixedHostLength = 4;
constexpr char kEmptyBody[] = "Empty body";
constexpr char kConnectionClosed[] = "Connection closed";

// Builds text such as "InitChild Fail - <errno>" from the errno the session recorded; the
// session's own error text is appended in parentheses only for a TLS session.
std::string ConnectFailureText(const CHttpClientSession& session) {
    std::string text;
    CUtilities::FormatString(text, "InitChild Fail - %d", session.m_nLastErrno);
    if (session.m_bSecure) text += " (" + session.m_strLastError + ")";
    return text;
}

// Only a GET counts as a download, and only when its save path is at least
// HTTP_MIN_SAVE_PATH_LENGTH long; an empty path means the body is delivered from memory.
bool IsDownload(int kind, const std::string& savePath) {
    return kind == HTTP_KIND_GET && savePath.size() >= HTTP_MIN_SAVE_PATH_LENGTH;
}

}  // namespace

CHttpClientControl::CHttpClientControl(int threadCount, int maxSessionsPerThread)
    : m_nThreadCount(threadCount), m_nMaxSessionsPerThread(maxSessionsPerThread) {
    // Both semaphores start at count 1, so each SemLock admits one holder at a time.
    SemaphoreCreate(&m_semSessions, 1);
    SemaphoreCreate(&m_semQueue, 1);
}

CHttpClientControl::~CHttpClientControl() {
    // The queue is emptied first so no queued request is handed out while the workers wind down.
    // StopThreads then clears m_bThreadsRunning, which silences every callback. The semaphores are
    // released last, because the workers lock them until they are joined.
    ClearRequestQueue();
    StopThreads();
    SemaphoreRelease(&m_semQueue);
    SemaphoreRelease(&m_semSessions);
}

bool CHttpClientControl::Start(const std::string& host, uint16_t port,
                               const std::string& localAddress, bool secure) {
    if (port == 0 || host.size() < 2 || m_bStarted) return false;
    m_strHost = host;
    m_wPort = port;
    m_strLocalAddress = localAddress;
    m_bSecure = secure;
    if (CreateThreads()) return true;
    // On failure the fixed server is forgotten again, and m_bStarted stays false.
    m_strHost.clear();
    m_wPort = 0;
    return false;
}

bool CHttpClientControl::StartForURLRequests(const std::string& localAddress) {
    // The fixed host stays empty here, so Request refuses and only RequestURL is served.
    if (m_bStarted) return false;
    m_strLocalAddress = localAddress;
    return CreateThreads();
}

bool CHttpClientControl::CreateThreads() {
    // Creates one named worker per m_nThreadCount, in order, and stops at the first that fails to
    // start. With a count of 0 it succeeds with no workers, and CreateSession then always reports
    // NoWorker.
    for (int i = 0; i < m_nThreadCount; ++i) {
        std::string name;
        CUtilities::FormatString(name, "HttpClient Thread -%d", i);
        auto thread = std::make_unique<CHttpClientThread>(name, *this);
        if (!thread->StartThread(0)) return false;
        m_vecThreads.push_back(std::move(thread));
    }
    // The flags are set only after every worker has started.
    m_bStarted = true;
    m_bThreadsRunning = true;
    return true;
}

void CHttpClientControl::StopThreads() {
    {
        SemLock lock(m_semSessions);
        // Cleared under the same lock that CreateSession checks, so no session is added after this
        // point. The list holds only pointers owned by the workers, so clearing it frees nothing.
        m_bThreadsRunning = false;
        m_listSessions.clear();
    }
    for (auto& thread : m_vecThreads) thread->StopThreadAndWait();
    m_vecThreads.clear();
}

void CHttpClientControl::ClearRequestQueue() {
    SemLock lock(m_semQueue);
    m_queueRequests.clear();
}

void CHttpClientControl::SetLastError(const std::string& text) {
    // SetLastError is called both from the owner's thread (RequestURL, CreateSession) and from
    // workers (OnSessionRemoved), hence the mutex.
    std::lock_guard<std::mutex> lock(m_mtxLastError);
    m_strLastError = text;
}

std::string CHttpClientControl::GetLastError() {
    std::lock_guard<std::mutex> lock(m_mtxLastError);
    return m_strLastError;
}

CHttpClientControl::Server CHttpClientControl::ServerOf(const RequestInfoStruct& request) const {
    // A record made by Request has an empty host and takes the fixed server as it is when the
    // record is read; a RequestURL record carries its own server.
    if (request.m_bUseFixedServer) return {m_strHost, m_wPort, m_bSecure};
    return {request.m_strHost, request.m_wPort, request.m_bSecure};
}

void CHttpClientControl::Enqueue(std::unique_ptr<RequestInfoStruct> request) {
    SemLock lock(m_semQueue);
    m_queueRequests.push_back(std::move(request));
}

CHttpClientSession* CHttpClientControl::FindIdleSession(const Server& server) {
    // Returns the first match in list order.
    for (CHttpClientSession* session : m_listSessions) {
        if (session->IsFor(server.m_strHost, server.m_wPort, server.m_bSecure) &&
            session->IsIdle()) {
            return session;
        }
    }
    return nullptr;
}

CHttpClientSession* CHttpClientControl::CreateSession(const Server& server, bool keepAlive,
                                                      const Prepare& prepare,
                                                      SessionOpen& outcome) {
    outcome = SessionOpen::NoWorker;
    for (auto& thread : m_vecThreads) {
        // Full workers are skipped; if all are full, or there are none, the outcome stays
        // NoWorker.
        if (thread->GetLoad() >= m_nMaxSessionsPerThread) continue;
        std::string name;
        // Session names run ID_1, ID_2, and so on, from an atomic counter.
        CUtilities::FormatString(name, "ID_%u", m_nNextSessionId++);
        auto session = std::make_unique<CHttpClientSession>(name, m_timers, m_limits);
        session->m_strHost = server.m_strHost;
        session->m_wPort = server.m_wPort;
        session->m_bSecure = server.m_bSecure;
        session->m_nConnectTimeoutMs = m_nConnectTimeoutMs;
        CSockAddress address;
        address.Resolve(server.m_strHost, htons(server.m_wPort));
        if (!session->InitChild(false, -1, address, server.m_bSecure)) {
            // No TLS context: another worker would do no better.
            SetLastError(ConnectFailureText(*session));
            outcome = SessionOpen::ConnectFailed;
            return nullptr;
        }
        session->m_bKeepAlive = keepAlive;
        session->m_strLocalAddress = m_strLocalAddress;
        // The worker's completion of each response comes back through this lambda into
        // OnRequestDone.
        session->m_fnCompletion = [this](CHttpClientSession& done) { OnRequestDone(&done); };
        // The session is built before the lock is taken. m_bThreadsRunning is checked again under
        // the lock StopThreads uses, and prepare runs inside it.
        SemLock lock(m_semSessions);
        if (!m_bThreadsRunning || !prepare(*session)) {
            // A declined session is destroyed with its unique_ptr on return.
            outcome = SessionOpen::Declined;
            return nullptr;
        }
        // The pointer is taken before ownership moves to the worker; the list keeps only this
        // pointer.
        CHttpClientSession* added = session.get();
        thread->AddSession(std::move(session));
        m_listSessions.push_back(added);
        outcome = SessionOpen::Opened;
        return added;
    }
    return nullptr;
}

bool CHttpClientControl::Request(int kind, const std::string& requestId, const std::string& url,
                                 int flags, std::string& body, int contentType, bool keepAlive) {
    if (!m_bThreadsRunning || m_strHost.size() < kMinFixedHostLength) return false;
    if (HasControlCharacters(url)) return false;
    const std::string target = RequestTargetOf(CUrlParser(url));
    Server server{m_strHost, m_wPort, m_bSecure};
    {
        SemLock lock(m_semSessions);
        // AddRequest runs while m_semSessions is held, so OnSessionRemoved cannot take the session
        // off the list at the same moment.
        if (CHttpClientSession* idle = FindIdleSession(server)) {
            return idle->AddRequest(kind, requestId, target, flags, body, contentType);
        }
    }
    // The record is built beforehand so it can be queued either inside prepare or after a NoWorker
    // outcome.
    auto record = std::make_unique<RequestInfoStruct>(RequestInfoStruct{
        true, "", 0, false, kind, target, flags, body, contentType, keepAlive, requestId});

    bool added = false;
    SessionOpen outcome;
    CreateSession(
        server, keepAlive,
        [&](CHttpClientSession& session) {
            // Without keep-alive there is no preflight; AddRequest's result is both the prepare
            // verdict and what the caller gets.
            if (!keepAlive) {
                added = session.AddRequest(kind, requestId, target, flags, body, contentType);
                return added;
            }
            std::string none;
            if (!session.AddRequest(HTTP_KIND_OPTIONS, requestId, target, kPreflightFlags, none,
                                    0)) {
                return false;
            }
            // The request follows the preflight on this connection once the preflight is answered.
            if (m_bQueueRequests) {
                // Queued after the preflight: its completion runs OnRequestDone, whose
                // SendNextRequest moves this record to the same session if it is then the queue
                // head.
                Enqueue(std::move(record));
                added = true;
            } else {
                added = session.AddRequest(kind, requestId, target, flags, body, contentType);
            }
            // The session is kept for the preflight even if the request itself was not added;
            // added alone tells the caller.
            return true;
        },
        outcome);
    if (outcome == SessionOpen::Opened) return added;
    // Only a client whose connections are all busy queues; an unreachable server is reported.
    if (outcome != SessionOpen::NoWorker || !m_bQueueRequests) return false;
    // Queued only when no worker had room; OnSessionRemoved later serves it through ServeQueue.
    Enqueue(std::move(record));
    return true;
}

bool CHttpClientControl::RequestURL(int kind, const std::string& requestId, const std::string& url,
                                    int flags, std::string& bodyOrPath, int contentType,
                                    bool keepAlive) {
    if (!m_bThreadsRunning || HasControlCharacters(url)) return false;
    CUrlParser parsed(url);
    // Only the exact scheme "https" selects TLS; any other scheme connects in plain text.
    Server server{parsed.m_strHost, parsed.m_wPort, parsed.m_strScheme == "https"};
    const std::string path = RequestTargetOf(parsed);
    // A URL without a numeric IPv4 host and a port names no server: the caller hears it at once.
    CSockAddress address;
    if (!address.Resolve(server.m_strHost, htons(server.m_wPort)) || address.IsEmpty() ||
        server.m_wPort == 0) {
        // The text has the same form as ConnectFailureText, so GetLastError reads alike for both
        // failures.
        SetLastError("InitChild Fail - " + std::to_string(EDESTADDRREQ));
        return false;
    }
    {
        SemLock lock(m_semSessions);
        if (CHttpClientSession* idle = FindIdleSession(server)) {
            return idle->AddRequest(kind, requestId, path, flags, bodyOrPath, contentType);
        }
    }
    bool added = false;
    SessionOpen outcome;
    CreateSession(
        server, keepAlive,
        [&](CHttpClientSession& session) {
            // URL requests never send a preflight.
            added = session.AddRequest(kind, requestId, path, flags, bodyOrPath, contentType);
            return added;
        },
        outcome);
    if (outcome == SessionOpen::Opened) return added;
    if (outcome != SessionOpen::NoWorker || !m_bQueueRequests) return false;
    Enqueue(std::make_unique<RequestInfoStruct>(
        RequestInfoStruct{false, server.m_strHost, server.m_wPort, server.m_bSecure, kind, path,
                          flags, bodyOrPath, contentType, keepAlive, requestId}));
    return true;
}

void CHttpClientControl::Deliver(const std::string& requestId, const char* data, size_t length) {
    // Nothing is delivered without a callback, or once StopThreads has run.
    if (m_pfnCompletionCallback != nullptr && m_bThreadsRunning) {
        m_pfnCompletionCallback(requestId, data, length);
    }
}

void CHttpClientControl::ReportFailure(const std::string& requestId, int kind,
                                       const std::string& savePath, int status,
                                       const std::string& reason) {
    // A failed preflight is never reported, since its id belongs to the request it precedes.
    if (kind == HTTP_KIND_OPTIONS || !m_bThreadsRunning) return;
    if (IsDownload(kind, savePath)) {
        // sizeof counts the terminator, so 4 bytes of "fail" go out.
        Deliver(requestId, HTTP_DOWNLOAD_FAIL, sizeof(HTTP_DOWNLOAD_FAIL) - 1);
    } else if (m_pfnFailureCallback != nullptr) {
        m_pfnFailureCallback(requestId, status, reason);
    }
}

void CHttpClientControl::OnRequestDone(CHttpClientSession* session) {
    if (session == nullptr) return;
    CHttpClientProcess* process = session->CurrentProcess();
    if (process == nullptr) return;
    size_t length = 0;
    const char* body = session->GetResponseBody(length);
    const std::string& requestId = process->m_strRequestId;
    std::string savePath = process->SavePath();
    // Traced: a download with BodySize 0 delivers "fail". A non-download with a 0-length body goes
    // to ReportFailure with the parsed status and "Empty body", and is dropped there when it was a
    // preflight.
    if (IsDownload(process->m_nKind, savePath)) {
        // The body is already in its file; an empty one made no file.
        const char* outcome = process->BodySize() > 0 ? HTTP_DOWNLOAD_SUCCESS : HTTP_DOWNLOAD_FAIL;
        Deliver(requestId, outcome, std::char_traits<char>::length(outcome));
    } else if (length > 0) {
        Deliver(requestId, body, length);
    } else {
        ReportFailure(requestId, process->m_nKind, savePath, session->m_head.m_nStatus, kEmptyBody);
    }
    // Only a kept-alive session pulls the next queued request.
    if (session->m_bKeepAlive) SendNextRequest(*session);
}

void CHttpClientControl::SendNextRequest(CHttpClientSession& session) {
    if (!m_bThreadsRunning) return;
    std::unique_ptr<RequestInfoStruct> request;
    {
        SemLock lock(m_semQueue);
        if (m_queueRequests.empty()) return;
        Server server = ServerOf(*m_queueRequests.front());
        // Only the queue head is considered: when it is for another server, it and everything
        // behind it wait, which keeps FIFO order.
        if (!session.IsFor(server.m_strHost, server.m_wPort, server.m_bSecure)) return;
        request = std::move(m_queueRequests.front());
        m_queueRequests.pop_front();
    }
    // The session takes the keep-alive choice of the request it receives. This is how a session
    // ServeQueue opened without keep-alive stays open after a preflight.
    session.m_bKeepAlive = request->m_bKeepAlive;
    if (!session.AddRequest(request->m_nKind, request->m_strRequestId, request->m_strTarget,
                            request->m_nFlags, request->m_strBodyOrPath, request->m_nContentType)) {
        // The request is not queued again: its caller hears status 0 with "Connection closed".
        ReportFailure(request->m_strRequestId, request->m_nKind, request->m_strBodyOrPath, 0,
                      kConnectionClosed);
    }
}

void CHttpClientControl::OnSessionRemoved(CHttpClientSession* session) {
    if (session == nullptr) return;
    {
        SemLock lock(m_semSessions);
        m_listSessions.remove(session);
        // While stopping, the session only leaves the list; nothing is reported.
        if (!m_bThreadsRunning) return;
    }
    // Status is used only when a response head was parsed, otherwise 0.
    int status = session->m_head.m_bParsed ? session->m_head.m_nStatus : 0;
    std::string reason =
        session->m_strCloseReason.empty() ? kConnectionClosed : session->m_strCloseReason;
    // The connection could not be made: what waits for the same server would fail alike.
    const bool unreachable = session->m_nState == SESSION_NOT_CONNECTED;
    if (unreachable) {
        reason = ConnectFailureText(*session);
        SetLastError(reason);
    }
    bool preflightFailed = false;
    for (const auto& request : session->TakeUnfinished()) {
        // Set only when an unfinished OPTIONS is found on a session that did connect.
        if (request.m_nKind == HTTP_KIND_OPTIONS) preflightFailed = !unreachable;
        ReportFailure(request.m_strRequestId, request.m_nKind, request.m_strSavePath,
                      request.m_bCurrent ? status : 0, reason);
    }
    if (unreachable) {
        // Only a failed connect fails the queued requests for the same server, with the same
        // reason.
        FailQueuedFor({session->m_strHost, session->m_wPort, session->m_bSecure}, reason);
    }
    // A server that refuses the preflight gets the request without one; asking again would
    // only repeat the refusal for ever.
    ServeQueue(preflightFailed);
}

void CHttpClientControl::FailQueuedFor(const Server& server, const std::string& reason) {
    // Requests are collected under m_semQueue but reported after it is released, so the failure
    // callbacks never run under the queue lock.
    std::deque<std::unique_ptr<RequestInfoStruct>> failed;
    {
        SemLock lock(m_semQueue);
        for (auto it = m_queueRequests.begin(); it != m_queueRequests.end();) {
            Server queued = ServerOf(**it);
            if (queued.m_strHost == server.m_strHost && queued.m_wPort == server.m_wPort &&
                queued.m_bSecure == server.m_bSecure) {
                failed.push_back(std::move(*it));
                it = m_queueRequests.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& request : failed) {
        ReportFailure(request->m_strRequestId, request->m_nKind, request->m_strBodyOrPath, 0,
                      reason);
    }
}

void CHttpClientControl::ServeQueue(bool skipPreflight) {
    for (;;) {
        // The head is copied and its address kept, so the lock need not be held across
        // CreateSession. The address later tells whether the head is still the same record.
        RequestInfoStruct head;
        const RequestInfoStruct* headAddress = nullptr;
        {
            SemLock lock(m_semQueue);
            if (m_queueRequests.empty()) return;
            head = *m_queueRequests.front();
            headAddress = m_queueRequests.front().get();
        }
        Server server = ServerOf(head);
        {
            SemLock lock(m_semSessions);
            if (!m_bThreadsRunning) return;
            if (CHttpClientSession* idle = FindIdleSession(server)) {
                // SendNextRequest takes m_semQueue while m_semSessions is held, the same lock
                // order as in CreateSession's prepare.
                SendNextRequest(*idle);
                return;
            }
        }
        // A preflight opens only a kept-alive fixed-server connection, and not after a refused
        // preflight.
        bool preflight = head.m_bUseFixedServer && head.m_bKeepAlive && !skipPreflight;
        // Traced for a kept-alive fixed-server head: the session opens with keep-alive off. The
        // pushed OPTIONS record has keep-alive on, so SendNextRequest turns it on. After the
        // preflight, OnRequestDone pulls the original head.
        bool keepAlive = !head.m_bUseFixedServer && head.m_bKeepAlive;
        SessionOpen outcome;
        CreateSession(
            server, keepAlive,
            [&](CHttpClientSession& session) {
                if (preflight) {
                    SemLock lock(m_semQueue);
                    // Pushed in front, so the following SendNextRequest hands the preflight over
                    // first.
                    m_queueRequests.push_front(std::make_unique<RequestInfoStruct>(
                        RequestInfoStruct{true, "", 0, false, HTTP_KIND_OPTIONS, head.m_strTarget,
                                          kPreflightFlags, "", 0, true, ""}));
                }
                SendNextRequest(session);
                // The session is kept only if it took a request, that is, if it is no longer idle.
                return !session.IsIdle();
            },
            outcome);
        // Opened, NoWorker and Declined all end the pass; only ConnectFailed goes on to the next
        // head.
        if (outcome != SessionOpen::ConnectFailed) return;
        // The head's server cannot be reached: its caller hears so, and the next one is tried.
        {
            SemLock lock(m_semQueue);
            // The head is dropped only if it is still the record that was copied; if another
            // thread took it, the pass ends.
            if (m_queueRequests.empty() || m_queueRequests.front().get() != headAddress) return;
            m_queueRequests.pop_front();
        }
        // The reason is the text CreateSession stored through SetLastError.
        ReportFailure(head.m_strRequestId, head.m_nKind, head.m_strBodyOrPath, 0, GetLastError());
        // The refused-preflight exception applies only to the first head served.
        skipPreflight = false;
    }
}
