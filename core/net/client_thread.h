#pragma once
// CClientTCPThread: a worker thread that serves client sessions. Other threads hand sessions
// over with AddSession; from then on the worker owns them, calls their steps in a loop, and
// deletes each one after OnSessionRemoved when it closes or breaks. It also completes the
// connects that its sessions started. Between passes the worker sleeps until one of its sockets
// is ready, a session's next step is due, or a Wake: an idle worker costs nothing.
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "core/net/session.h"
#include "core/thread_base.h"

class CClientTCPThread : public CThreadBase {
public:
    explicit CClientTCPThread(const std::string& threadName);
    ~CClientTCPThread() override;

    // Queues the session for the worker and makes this thread its owner; the number of sessions
    // already in the worker's list, or -1 for a null session.
    int AddSession(std::unique_ptr<CSessionTCPSock> session);
    // Sessions served plus sessions waiting to be taken in.
    int GetLoad();
    // Ends the worker's current wait, so that new work is looked at at once.
    void Wake();

    std::function<void(CSessionTCPSock*)> m_fnRemovedObserver;
    bool m_bStopWhenEmpty = false;

protected:
    void InterruptThread() override { Wake(); }
    void Run() override;
    // A session left the list and is about to be deleted; the base tells the observer.
    virtual void OnSessionRemoved(CSessionTCPSock* session);
    // Called once per pass of the loop.
    virtual void OnLoop() {}

private:
    void TakeQueuedSessions();
    // One pass over one session; false when the session is to be dropped.
    bool ServeSession(CSessionTCPSock& session);
    // Waits for socket activity, a Wake, or the earliest due session (without limit when none).
    void WaitForActivity();
    void CloseAllSessions();

    std::list<std::unique_ptr<CSessionTCPSock>> m_listSessions;  // the worker's own
    std::atomic<int> m_nListCount{0};
    SemHandle m_semQueue;
    std::deque<std::unique_ptr<CSessionTCPSock>> m_queueIncoming;
    int m_nWakeFd = -1;
};
