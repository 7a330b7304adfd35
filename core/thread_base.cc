// Worker thread base and semaphore handle.
#include "core/thread_base.h"

#include <cerrno>

#include "core/utilities.h"

// Destroying a handle that is still created releases its semaphore; after SemaphoreRelease the
// cleared flag makes this do nothing.
SemHandle::~SemHandle() { SemaphoreRelease(this); }

void SemaphoreCreate(SemHandle* handle, int /*count*/) {
    // A second create on the same handle is ignored, so a semaphore in use is never initialised
    // again; the count argument is not read.
    if (handle == nullptr || handle->m_bCreated) return;
    // Every user takes the handle as a lock, so it always starts at 1.
    if (sem_init(&handle->m_sem, 0, 1) == 0) handle->m_bCreated = true;
}

void SemaphoreWait(SemHandle* handle) {
    if (handle == nullptr || !handle->m_bCreated) return;
    // A wait cut short by a signal (EINTR) is retried, so an interruption does not end the wait.
    while (sem_wait(&handle->m_sem) != 0 && errno == EINTR) {
    }
}

void SemaphoreSignal(SemHandle* handle) {
    if (handle == nullptr || !handle->m_bCreated) return;
    sem_post(&handle->m_sem);
}

void SemaphoreRelease(SemHandle* handle) {
    if (handle == nullptr || !handle->m_bCreated) return;
    sem_destroy(&handle->m_sem);
    handle->m_bCreated = false;
}

CThreadBase::CThreadBase(const std::string& threadName) : m_strName(threadName) {}

CThreadBase::~CThreadBase() { StopThreadAndWait(); }

bool CThreadBase::StartThread(int stackSize) {
    std::lock_guard<std::mutex> lock(m_mtxState);
    // A thread that has ended but was never joined is joined here before its handle is reused.
    if (m_bHasThread) {
        if (!m_bEnded.load()) return true;  // the previous thread still runs
        pthread_join(m_hThread, nullptr);
        m_bHasThread = false;
    }
    // Both flags are reset under the lock before the new thread exists, so a stop or end from the
    // previous run cannot carry over.
    m_bStopRequested = false;
    m_bEnded = false;
    pthread_attr_init(&m_attrThread);
    if (stackSize > 0) pthread_attr_setstacksize(&m_attrThread, static_cast<size_t>(stackSize));
    int rc = pthread_create(&m_hThread, &m_attrThread, &CThreadBase::ThreadEntry, this);
    pthread_attr_destroy(&m_attrThread);
    if (rc != 0) return false;
    m_bHasThread = true;
    return true;
}

void* CThreadBase::ThreadEntry(void* object) {
    auto* self = static_cast<CThreadBase*>(object);
    CUtilities::SleepMs(5);
    if (self == nullptr) return nullptr;
    bool stop;
    {
        std::lock_guard<std::mutex> lock(self->m_mtxState);
        stop = self->m_bStopRequested;
    }
    if (!stop) {
        // Linux keeps at most 15 characters of a thread name.
        pthread_setname_np(pthread_self(), self->m_strName.substr(0, 15).c_str());
        if (self->BeforeThread()) {
            {
                std::lock_guard<std::mutex> lock(self->m_mtxState);
                // Checked again under the lock StopThread takes: either the stop is seen here and
                // Run is skipped, or StopThread reads m_bAlive as true and calls InterruptThread.
                stop = self->m_bStopRequested;
                if (!stop) {
                    self->m_bRunning = true;
                    self->m_bAlive = true;
                }
            }
            if (!stop) self->Run();
            // AfterThread runs whenever BeforeThread succeeded, even when a stop kept Run from
            // starting.
            self->AfterThread();
            self->m_bRunning = false;
            self->m_bAlive = false;
        }
    }
    // Set on every way out of the thread; StopThread and JoinIfEnded read it to know a join will
    // not block.
    self->m_bEnded = true;
    return nullptr;
}

void CThreadBase::StopThread() {
    bool alive;
    {
        std::lock_guard<std::mutex> lock(m_mtxState);
        if (!m_bHasThread) return;
        m_bStopRequested = true;
        alive = m_bAlive.load();
        m_bRunning = false;
    }
    if (alive) InterruptThread();
    // With the default limit of 100 the loop breaks after the 101st 10 ms sleep, about one second;
    // a thread that has not ended by then is left unjoined by JoinIfEnded(false).
    for (unsigned poll = 1; !m_bEnded.load(); ++poll) {
        CUtilities::SleepMs(10);
        unsigned limit = m_nStopWaitCount.load();
        if (limit != 0 && poll > limit) break;
    }
    JoinIfEnded(false);
}

void CThreadBase::StopThreadAndWait() {
    StopThread();
    JoinIfEnded(true);
}

void CThreadBase::JoinIfEnded(bool waitWithoutLimit) {
    pthread_t handle;
    {
        std::lock_guard<std::mutex> lock(m_mtxState);
        // Clearing m_bHasThread under the lock means only one caller joins a given thread.
        if (!m_bHasThread || (!waitWithoutLimit && !m_bEnded.load())) return;
        handle = m_hThread;
        m_bHasThread = false;
    }
    // Joined outside the lock: a thread still starting takes the lock once more.
    pthread_join(handle, nullptr);
}
