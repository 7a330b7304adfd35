#pragma once
// CThreadBase: a named worker thread with three overridable steps (BeforeThread, Run,
// AfterThread). Another thread stops it by clearing the run flag and waiting for it to end.
// SemHandle: the client's lock and wake-up primitive, a counting semaphore that starts at 1.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class SemHandle {
public:
    SemHandle() = default;
    ~SemHandle();
    SemHandle(const SemHandle&) = delete;
    SemHandle& operator=(const SemHandle&) = delete;

private:
    friend void SemaphoreCreate(SemHandle* handle, int count);
    friend void SemaphoreWait(SemHandle* handle);
    friend void SemaphoreSignal(SemHandle* handle);
    friend void SemaphoreRelease(SemHandle* handle);
    sem_t m_sem{};
    bool m_bCreated = false;
};

// Creates the semaphore with the value 1 (every caller passes 1).
void SemaphoreCreate(SemHandle* handle, int count);
// Waits without time-out until the value is above 0, then decrements it.
void SemaphoreWait(SemHandle* handle);
// Increments the value, waking one waiter.
void SemaphoreSignal(SemHandle* handle);
// Destroys the semaphore; a handle still created at its destruction is released there.
void SemaphoreRelease(SemHandle* handle);

// Holds a SemHandle taken for the lifetime of the guard.
class SemLock {
public:
    explicit SemLock(SemHandle& handle) : m_handle(handle) { SemaphoreWait(&m_handle); }
    ~SemLock() { SemaphoreSignal(&m_handle); }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;

private:
    SemHandle& m_handle;
};

// Lifetime rule: the thread calls the subclass's virtual steps, so a subclass destructor must
// call StopThreadAndWait() before its own members go away. The base destructor does the same as
// a last guard, so no owner frees an object whose thread still runs.
class CThreadBase {
public:
    explicit CThreadBase(const std::string& threadName);
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Creates the thread (stackSize 0: system default). False only when it cannot be created.
    // A start while the previous thread still runs changes nothing.
    bool StartThread(int stackSize);
    // Clears the run flag, interrupts and waits in 10 ms polls for the thread to end, giving up
    // after m_nStopWaitCount polls (0: no limit). A stop during start-up keeps Run from starting.
    void StopThread();
    // StopThread, then waits without limit until the thread has ended.
    void StopThreadAndWait();
    static void* ThreadEntry(void* object);

    bool IsRunning() const { return m_bRunning.load(); }
    bool IsAlive() const { return m_bAlive.load(); }

    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bAlive{false};
    std::string m_strName;
    std::atomic<uint8_t> m_nStopWaitCount{100};

protected:
    virtual void InterruptThread() {}
    virtual void Run() = 0;
    virtual bool BeforeThread() = 0;
    virtual void AfterThread() = 0;

private:
    void JoinIfEnded(bool waitWithoutLimit);

    pthread_t m_hThread{};
    pthread_attr_t m_attrThread{};
    std::mutex m_mtxState;            // guards the start/stop handshake below
    bool m_bHasThread = false;        // a thread was created and not yet joined
    bool m_bStopRequested = false;    // a stop arrived; a starting thread must not run
    std::atomic<bool> m_bEnded{false};
};
