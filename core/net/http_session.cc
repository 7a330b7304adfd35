/*
 * Runs HTTP exchanges over one TCP connection to a single host, port and scheme. AddRequest builds
 * a process and queues it under m_sem; OnTick moves the front of the queue into m_pProcess and
 * starts sending. OnReceive parses each response head once, then hands the ring to the process
 * until it reports DONE or ERROR. A finished body goes to the completion callback; with keep-alive
 * the next queued request then runs, otherwise the connection closes. A per-request head deadline
 * and a least-bytes-per-window check, folded into m_tFrontDeadlineMs, close a stalled exchange.
 */
#include "core/net/http_session.h"

#include <algorithm>

#include "core/net/http_client.h"
#include "core/utilities.h"

namespace {
constexpr size_t kHeadLookAhead = 4096;
}

CHttpClientSession::CHttpClientSession(const std::string& name, const HttpSessionTimers& timers,
                                       const HttpBodyLimits& limits)
    : CSessionTCPSock(name, 0, HTTP_SESSION_RING_SIZE), m_timers(timers), m_limits(limits) {
    SemaphoreCreate(&m_sem, 1);
}

CHttpClientSession::~CHttpClientSession() {
    SemaphoreRelease(&m_sem);
}

bool CHttpClientSession::AddRequest(int kind, const std::string& requestId,
                                    const std::string& target, int flags, std::string& bodyOrPath,
                                    int contentType) {
    // While connecting, the socket may still be negative; a request queued then waits and is sent
    // after the connection is made.
    if (m_bClosing || (m_nSocket < 0 && m_nState != SESSION_CONNECTING)) return false;
    std::unique_ptr<CHttpClientProcess> process = MakeHttpProcess(kind);
    if (!process) return false;
    CHttpHeaderClient head;
    int allFlags = flags | (m_bKeepAlive ? HTTP_FLAG_KEEP_ALIVE : 0);
    // The request is built, and may be refused, before anything is queued. Keep-alive comes from
    // the session, so every request on a kept connection asks for it.
    if (!process->BuildRequest(head, target, HostFieldOf(m_strHost, m_wPort, m_bSecure), allFlags,
                               bodyOrPath, contentType)) {
        return false;
    }
    process->m_strRequestId = requestId;
    process->m_limits = m_limits;
    if (m_timers.m_nHeadDeadlineMs > 0) {
        process->m_tDeadlineMs = CUtilities::GetMonotonicMs() + m_timers.m_nHeadDeadlineMs;
    }
    if (kind == HTTP_KIND_POST) process->m_strCharset = "utf-8";
    {
        SemLock lock(m_sem);
        m_strTarget = target;
        // Only a request that will run next sets the front deadline; one queued behind others gets
        // it when it reaches the front.
        if (!m_pProcess && m_queueProcesses.empty()) m_tFrontDeadlineMs = process->m_tDeadlineMs;
        m_queueProcesses.push_back(std::move(process));
    }
    // Wakes the owning thread so OnTick picks up the request without waiting for its next timer.
    if (m_pOwner != nullptr) m_pOwner->Wake();
    return true;
}

bool CHttpClientSession::IsIdle() {
    if (m_bClosing || m_nSocket < 0 || m_nState != SESSION_CONNECTED) return false;
    SemLock lock(m_sem);
    return !m_pProcess && m_queueProcesses.empty();
}

bool CHttpClientSession::IsFor(const std::string& host, uint16_t port, bool secure) const {
    return m_strHost == host && m_wPort == port && m_bSecure == secure;
}

CHttpClientProcess* CHttpClientSession::CurrentProcess() {
    return static_cast<CHttpClientProcess*>(m_pProcess.get());
}

const char* CHttpClientSession::GetResponseBody(size_t& length) {
    length = 0;
    CHttpClientProcess* process = CurrentProcess();
    // The body stays in m_bufBody only until OnReceive or OnClose clears it after the completion
    // callback.
    if (process == nullptr || !IsHttpKind(process->m_nKind)) return nullptr;
    return process->m_bufBody.GetData(length);
}

int CHttpClientSession::GetKind() {
    CHttpClientProcess* process = CurrentProcess();
    return process ? process->m_nKind : 0;
}

std::string CHttpClientSession::GetRequestId() {
    CHttpClientProcess* process = CurrentProcess();
    return process ? process->m_strRequestId : std::string();
}

std::vector<HttpUnfinishedRequest> CHttpClientSession::TakeUnfinished() {
    std::vector<HttpUnfinishedRequest> unfinished;
    auto add = [&unfinished](const CHttpClientProcess& process, bool current) {
        unfinished.push_back(
            {process.m_strRequestId, process.m_nKind, process.SavePath(), current});
    };
    SemLock lock(m_sem);
    // A completed current process is not reported; every queued one is, marked as not current, and
    // the session keeps none afterwards.
    if (CHttpClientProcess* process = CurrentProcess(); process && !process->m_bComplete) {
        add(*process, true);
    }
    for (const auto& process : m_queueProcesses) add(*process, false);
    m_queueProcesses.clear();
    m_pProcess.reset();
    return unfinished;
}

void CHttpClientSession::OnConnectingTick() {
    CheckDeadline();
}

int64_t CHttpClientSession::NextDueMs() const {
    int64_t due = CSessionTCPSock::NextDueMs();
    int64_t deadline = m_tFrontDeadlineMs.load();
    // Example: a base of 5000 and a front of 3000 give 3000; a front of 0 leaves the base time.
    if (deadline != 0 && (due == 0 || deadline < due)) due = deadline;
    return due;
}

namespace {

// The earlier of two due times, where 0 is none.
int64_t Earliest(int64_t a, int64_t b) {
    // Example: Earliest(0, 7) is 7 and Earliest(3, 7) is 3.
    if (a == 0) return b;
    return b == 0 ? a : std::min(a, b);
}

}  // namespace

int64_t CHttpClientSession::PartBytes(const CHttpClientProcess& process) {
    // Before the head, progress is the head bytes waiting in the ring; afterwards it is the body
    // bytes the process received. StartTransferWindow restarts the byte base at 0 at that switch.
    return m_head.m_bParsed ? process.m_nReceived : static_cast<int64_t>(m_ring.GetDataSize());
}

void CHttpClientSession::CheckDeadline() {
    const int64_t due = m_tFrontDeadlineMs.load();
    if (due == 0) return;
    const int64_t now = CUtilities::GetMonotonicMs();
    if (now < due) return;
    CHttpClientProcess* process = CurrentProcess();
    // Before the head, the request times out when there is no process, no window is running, or
    // its own head deadline has passed. A window end that came first falls through to the progress
    // check. A null process always makes this true, so process is non-null below.
    const bool headDue =
        !m_head.m_bParsed && (process == nullptr || m_tWindowEndMs == 0 ||
                              (process->m_tDeadlineMs != 0 && now >= process->m_tDeadlineMs));
    if (headDue) {
        SetCloseReason(HTTP_REQUEST_TIMEOUT);
        return;
    }
    // Example: with 1000 least bytes per window, 600 bytes since the window began closes the
    // session; 3000 restart the window from now with 3000 as the new base.
    if (PartBytes(*process) - m_nWindowStartBytes < m_timers.m_nMinTransferBytes) {
        SetCloseReason(m_head.m_bParsed ? HTTP_TRANSFER_TOO_SLOW : HTTP_REQUEST_TIMEOUT);
        return;
    }
    m_nWindowStartBytes = PartBytes(*process);
    m_tWindowEndMs = now + m_timers.m_nTransferWindowMs;
    m_tFrontDeadlineMs =
        m_head.m_bParsed ? m_tWindowEndMs : Earliest(process->m_tDeadlineMs, m_tWindowEndMs);
}

void CHttpClientSession::StartTransferWindow() {
    CHttpClientProcess* process = CurrentProcess();
    // The window runs only when both least bytes and window length are set; otherwise only the
    // head deadline, if any, remains.
    const bool limited = m_timers.m_nMinTransferBytes > 0 && m_timers.m_nTransferWindowMs > 0;
    m_nWindowStartBytes = 0;
    m_tWindowEndMs = limited ? CUtilities::GetMonotonicMs() + m_timers.m_nTransferWindowMs : 0;
    const int64_t headDeadline =
        m_head.m_bParsed || process == nullptr ? 0 : process->m_tDeadlineMs;
    m_tFrontDeadlineMs = Earliest(headDeadline, m_tWindowEndMs);
}

void CHttpClientSession::OnTick() {
    bool started = false;
    {
        SemLock lock(m_sem);
        if (!m_pProcess && !m_queueProcesses.empty()) {
            m_pProcess = std::move(m_queueProcesses.front());
            m_queueProcesses.pop_front();
            started = true;
            // A request that waited behind another on this connection gets its whole time now.
            if (m_bStartedOne && m_timers.m_nHeadDeadlineMs > 0) {
                CurrentProcess()->m_tDeadlineMs =
                    CUtilities::GetMonotonicMs() + m_timers.m_nHeadDeadlineMs;
            }
            m_bStartedOne = true;
            m_tFrontDeadlineMs = CurrentProcess()->m_tDeadlineMs;
        }
    }
    // The head of an earlier response on this connection is not the new request's.
    if (started) {
        // Clearing the parsed head makes OnReceive read a new one and CheckDeadline treat the new
        // request as waiting for its head.
        m_head.Reset();
        m_tWindowEndMs = 0;
    }
    CheckDeadline();
    if (started) {
        ResetSendState();
        if (HasPendingSend()) {
            m_bWantWrite = true;
            // A server that takes no bytes ends the exchange like one that does not answer.
            StartTimer(m_timers.m_nKeepAliveWithoutLength);
        }
    }
    if (m_bKeepAlive && IsTimedOut()) SetCloseReason("Keep-Alive Session Timeout!");
}

bool CHttpClientSession::OnSend() {
    // Once every request byte is out, writing stops, reading starts and the timer restarts for the
    // wait for an answer.
    if (!HasPendingSend()) {
        m_bWantWrite = false;
        m_bWantRead = true;
        StartTimer(m_timers.m_nKeepAliveWithoutLength);
    }
    return true;
}

bool CHttpClientSession::ReadHead() {
    // Line ends in front of a status line (the end of an earlier chunked body) are skipped.
    char first = 0;
    while (m_ring.Read(&first, 1, true) == 1 && (first == '\r' || first == '\n')) m_ring.Consume(1);
    // Only the first 4096 bytes are examined; the head is consumed only when its CR LF CR LF
    // appears there, otherwise the call waits for more bytes.
    std::string text(kHeadLookAhead, '\0');
    text.resize(m_ring.Read(text.data(), kHeadLookAhead, true));
    int end = FindHeaderEnd(text.data(), text.size());
    if (end <= 0) return false;
    m_ring.Consume(static_cast<size_t>(end));
    if (!m_head.ParseResponse(text.substr(0, static_cast<size_t>(end)))) {
        m_nLastResult = -3;
        SetCloseReason("Parse header error!");
        return false;
    }
    // Any status but 200 closes the session with -1.
    if (m_head.m_nStatus != 200) {
        m_nLastResult = -1;
        SetCloseReason("Response error!");
        return false;
    }
    return true;
}

void CHttpClientSession::RestartReceiveTimer() {
    // After the head, a kept connection waits according to whether a Content-Length was given;
    // before it, or without keep-alive, the receive timer applies.
    if (m_bKeepAlive && m_head.m_bParsed) {
        StartTimer((m_head.m_wFlags & HTTP_HEAD_CONTENT_LENGTH)
                       ? m_timers.m_nKeepAliveWithLength
                       : m_timers.m_nKeepAliveWithoutLength);
    } else {
        StartTimer(m_timers.m_nReceive);
    }
}

bool CHttpClientSession::OnReceive() {
    RestartReceiveTimer();
    if (!m_head.m_bParsed) {
        // The least transfer applies from the head's first byte.
        if (m_tWindowEndMs == 0 && CurrentProcess() != nullptr) StartTransferWindow();
        // False means more head bytes are needed or a close reason is already set; either way this
        // receive ends here.
        if (!ReadHead()) return true;
        StartTransferWindow();
        // A kept connection idles for its own time after a response that came in one piece.
        RestartReceiveTimer();
    }
    if (m_bClosing) return true;
    CHttpClientProcess* process = CurrentProcess();
    if (process == nullptr) {
        m_nLastResult = -4;
        return true;
    }
    int result = process->OnRecv(m_ring, m_head);
    m_nLastResult = result;
    // The callback runs before ClearBody, so GetResponseBody sees the body only inside it.
    if (result == HTTP_RECV_DONE) {
        m_tFrontDeadlineMs = 0;
        Complete();
        process->ClearBody();
        if (m_bKeepAlive) {
            SemLock lock(m_sem);
            m_pProcess.reset();
            // The next queued request's deadline becomes the front one, so NextDueMs watches it
            // until OnTick starts that request.
            m_tFrontDeadlineMs = m_queueProcesses.empty() ? 0 : m_queueProcesses.front()->m_tDeadlineMs;
        } else {
            SetCloseReason("Process done");
        }
    } else if (result == HTTP_RECV_ERROR) {
        SetCloseReason(process->m_strError.empty() ? "Process Error" : process->m_strError.c_str());
    }
    return true;
}

void CHttpClientSession::OnClose() {
    m_bKeepAlive = false;
    CHttpClientProcess* process = CurrentProcess();
    // A body without length or chunking is complete when the server closes the connection.
    if (process && !process->m_bComplete && process->IsCloseDelimited() &&
        process->m_nReceived > 0 && process->m_strError.empty()) {
        if (process->FinishBody()) {
            m_tFrontDeadlineMs = 0;
            m_nLastResult = HTTP_RECV_DONE;
            Complete();
            process->ClearBody();
        } else {
            m_strCloseReason = process->m_strError.empty() ? "Process Error" : process->m_strError;
        }
    }
    CloseSocket();
}

void CHttpClientSession::OnConnected() {
    m_strPeerAddress = m_addrPeer.GetText();
}

bool CHttpClientSession::OnReceiveFin() {
    CHttpClientProcess* process = CurrentProcess();
    // True only for a close-delimited body that has begun, the case where the server's FIN ends
    // the body.
    return process && process->m_nReceived > 0 && process->IsCloseDelimited();
}

void CHttpClientSession::Complete() {
    if (m_fnCompletion) m_fnCompletion(*this);
}

CHttpClientThread::CHttpClientThread(const std::string& threadName, CHttpClientControl& control)
    : CClientTCPThread(threadName), m_control(control) {}

CHttpClientThread::~CHttpClientThread() {
    StopThreadAndWait();
}

void CHttpClientThread::OnSessionRemoved(CSessionTCPSock* session) {
    m_control.OnSessionRemoved(static_cast<CHttpClientSession*>(session));
}
