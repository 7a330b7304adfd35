/*
 * A process-wide task queue. Post appends under a mutex and calls the wake function only when no
 * wake is already pending. RunPending, on the bound thread, clears that flag and runs everything
 * queued at that moment, in posting order.
 */
#include "platform/webfw/impl/main_queue.h"

namespace webfw {

MainQueue& MainQueue::Get() {
    static MainQueue queue;
    return queue;
}

// dropped is declared before the lock, so the discarded tasks are released after the mutex is
// unlocked.
void MainQueue::Bind(std::function<void()> wake) {
    std::deque<CefRefPtr<CefTask>> dropped;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_wake = std::move(wake);
    m_mainThread = std::this_thread::get_id();
    m_bBound = true;
    m_bWakePending = false;
    dropped.swap(m_tasks);
}

void MainQueue::Unbind() {
    std::deque<CefRefPtr<CefTask>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bBound = false;
        m_wake = nullptr;
        m_bWakePending = false;
        dropped.swap(m_tasks);
    }
}

bool MainQueue::IsBound() const { return m_bBound.load(); }

bool MainQueue::OnMainThread() const { return m_bBound.load() && m_mainThread.load() == std::this_thread::get_id(); }

bool MainQueue::Post(CefRefPtr<CefTask> task) {
    if (!task) return false;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (!m_bBound) return false;
        m_tasks.push_back(std::move(task));
        if (!m_bWakePending) {
            m_bWakePending = true;
            wake = m_wake;
        }
    }
    // wake runs outside the lock. With three posts before the next RunPending, only the first post
    // calls it.
    if (wake) wake();
    return true;
}

int MainQueue::RunPending() {
    std::deque<CefRefPtr<CefTask>> batch;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The flag is cleared before the swap, so a task posted while this batch runs calls wake
        // again and waits for the next RunPending.
        m_bWakePending = false;
        batch.swap(m_tasks);
    }
    int ran = 0;
    for (auto& task : batch) {
        task->Execute();
        task.reset();
        ++ran;
    }
    return ran;
}

}  // namespace webfw
