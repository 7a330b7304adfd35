/*
 * Runs the worker loop of CClientTCPThread. Other threads put sessions into m_queueIncoming under
 * m_semQueue; at the top of each pass the worker moves them into m_listSessions, which only it
 * touches. ServeSession drives connect, receive and send for each session, and Run removes those
 * that were dropped or lost their socket, calling OnSessionRemoved before closing and deleting
 * them. WaitForActivity then polls the eventfd and the session sockets, with a timeout from the
 * earliest NextDueMs. m_nListCount mirrors the list size so that AddSession and GetLoad can read
 * it from other threads.
 */
#include "core/net/client_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/utilities.h"

// The eventfd is nonblocking, so the worker's drain never blocks and a Wake never blocks on a full
// counter; the semaphore starts at 1 and serves as the queue's lock.
CClientTCPThread::CClientTCPThread(const std::string& threadName)
    : CThreadBase(threadName), m_nWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    SemaphoreCreate(&m_semQueue, 1);
}

CClientTCPThread::~CClientTCPThread() {
    // The worker is stopped first, so that nothing else touches the list while it is closed.
    StopThreadAndWait();
    CloseAllSessions();
    if (m_nWakeFd >= 0) close(m_nWakeFd);
    SemaphoreRelease(&m_semQueue);
}

int CClientTCPThread::AddSession(std::unique_ptr<CSessionTCPSock> session) {
    if (!session) return -1;
    session->m_pOwner = this;
    int alreadyListed = 0;
    {
        // Counted with the push: once woken, the worker may list this session at once.
        SemLock lock(m_semQueue);
        // Read under the same lock as the push, so the count and the queued session belong to one
        // moment.
        alreadyListed = m_nListCount;
        m_queueIncoming.push_back(std::move(session));
    }
    Wake();
    return alreadyListed;
}

int CClientTCPThread::GetLoad() {
    SemLock lock(m_semQueue);
    return m_nListCount + static_cast<int>(m_queueIncoming.size());
}

void CClientTCPThread::Wake() {
    if (m_nWakeFd < 0) return;
    uint64_t one = 1;
    ssize_t written = write(m_nWakeFd, &one, sizeof(one));
    (void)written;  // a full counter already wakes the worker
}

void CClientTCPThread::OnSessionRemoved(CSessionTCPSock* session) {
    if (m_fnRemovedObserver) m_fnRemovedObserver(session);
}

void CClientTCPThread::TakeQueuedSessions() {
    // The move and the count update share the lock with GetLoad, which therefore counts each
    // session exactly once, either as queued or as listed.
    SemLock lock(m_semQueue);
    while (!m_queueIncoming.empty()) {
        m_listSessions.push_back(std::move(m_queueIncoming.front()));
        m_queueIncoming.pop_front();
    }
    m_nListCount = static_cast<int>(m_listSessions.size());
}

bool CClientTCPThread::ServeSession(CSessionTCPSock& session) {
    if (session.m_nState == SESSION_CONNECTING) {
        session.OnConnectingTick();
        if (session.IsClosing()) return true;
        if (session.ContinueConnect() != CSessionTCPSock::ConnectProgress::Connected) {
            // Still connecting keeps the session; a failed connect leaves the state and so drops
            // it.
            return session.m_nState == SESSION_CONNECTING;
        }
    }
    session.OnTick();
    bool keep = true;
    if (session.Select(0, 0)) {
        if (session.m_bReadable) {
            int received = session.ReceiveToRing();
            if (received > 0) {
                keep = session.OnReceive();
            } else if (received == SOCK_TLS_PASSING) {
                if (session.OnReceiveFin()) session.SetCloseReason("Rcv Fin from Peer");
            } else if (received == SOCK_WOULD_BLOCK) {
                // Nothing arrived after all (TLS bookkeeping, a spurious wake-up).
            } else if (received == 0) {
                // An orderly close (0 bytes) keeps the session; Run sees IsClosing and calls
                // OnClose.
                session.SetCloseReason("Rcv Fin from Peer");
            } else {
                // Any other receive error drops the session in this pass.
                session.SetCloseReason("Receive fail!");
                keep = false;
            }
        }
        if (keep && session.m_bWritable && !session.IsClosing()) {
            int sent = session.SendPending();
            if (sent > 0) {
                keep = session.OnSend();
            } else if (sent < 0) {
                // A socket that refuses bytes stays writable; without closing it the loop spins.
                session.SetCloseReason("Send fail!");
            }
        }
    }
    // A timeout only marks the session closing; it is not dropped in this pass.
    if (session.IsTimedOut()) session.SetCloseReason("Session Timeout");
    return keep;
}

void CClientTCPThread::WaitForActivity() {
    std::vector<pollfd> entries;
    entries.push_back({m_nWakeFd, POLLIN, 0});
    int64_t due = 0;  // earliest due session, 0 for none
    bool now = false;
    for (const auto& session : m_listSessions) {
        int fd = session->GetSocket();
        bool connecting = session->m_nState == SESSION_CONNECTING;
        if (session->IsClosing() || (fd < 0 && !connecting)) {
            now = true;  // to be removed or closed on the next pass
            continue;
        }
        // Decrypted bytes already held by TLS do not make the socket readable, so poll must not
        // sleep on them.
        if (session->m_bWantRead && session->HasPendingTlsData()) now = true;
        int64_t next = session->NextDueMs();
        if (next != 0 && (due == 0 || next < due)) due = next;
        short events = static_cast<short>((session->m_bWantRead ? POLLIN : 0) |
                                          (session->m_bWantWrite ? POLLOUT : 0));
        if (fd >= 0 && events != 0) entries.push_back({fd, events, 0});
    }
    int timeoutMs = -1;
    if (now) {
        timeoutMs = 0;
    } else if (due != 0) {
        int64_t left = due - CUtilities::GetMonotonicMs();
        // The +1 keeps poll from waking just before the due time; for example due 1500, now 1200
        // gives 301 ms, clamped to 0..INT_MAX.
        timeoutMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left + 1, INT_MAX)));
    }
    if (poll(entries.data(), entries.size(), timeoutMs) > 0 && (entries[0].revents & POLLIN)) {
        uint64_t count = 0;
        // Without EFD_SEMAPHORE one read returns and clears the whole counter, so any number of
        // Wakes costs one read and the next poll can sleep again.
        ssize_t n = read(m_nWakeFd, &count, sizeof(count));
        (void)n;
    }
}

void CClientTCPThread::Run() {
    while (m_bRunning) {
        TakeQueuedSessions();
        OnLoop();
        for (auto it = m_listSessions.begin(); it != m_listSessions.end();) {
            CSessionTCPSock& session = **it;
            bool keep = ServeSession(session);
            if (keep && session.m_nState == SESSION_CONNECTING && !session.IsClosing()) {
                ++it;
                continue;
            }
            if (keep && session.m_nState != SESSION_CONNECTING && session.GetSocket() >= 0 &&
                session.IsConnected()) {
                if (session.IsClosing()) session.OnClose();
                ++it;
                continue;
            }
            // Moved out before the erase, so the observer is told while the session still exists;
            // it is closed next and deleted when gone leaves scope.
            std::unique_ptr<CSessionTCPSock> gone = std::move(*it);
            it = m_listSessions.erase(it);
            m_nListCount = static_cast<int>(m_listSessions.size());
            OnSessionRemoved(gone.get());
            gone->CloseSocket();
        }
        // With m_bStopWhenEmpty the loop stops serving but keeps waiting until the thread is
        // stopped.
        if (m_bStopWhenEmpty && m_listSessions.empty()) break;
        WaitForActivity();
    }
    while (m_bRunning) WaitForActivity();  // until the owner stops the thread (a Wake)
    CloseAllSessions();
}

void CClientTCPThread::CloseAllSessions() {
    {
        SemLock lock(m_semQueue);
        // Queued sessions are deleted without CloseSocket or OnSessionRemoved; listed ones are
        // closed and then deleted.
        m_queueIncoming.clear();
    }
    for (auto& session : m_listSessions) session->CloseSocket();
    m_listSessions.clear();
    m_nListCount = 0;
}
