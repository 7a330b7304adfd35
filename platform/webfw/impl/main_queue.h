#pragma once
// The queue of tasks for the process's main thread (the UI thread in the UI process). Any thread
// posts; the main thread runs the tasks in posting order. The backend is told to wake the main
// thread when the queue turns non-empty, and runs RunPending from its main loop.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/webfw/cef_task.h"

namespace webfw {

class MainQueue {
public:
    // The process-wide queue.
    static MainQueue& Get();

    // Makes the calling thread the main thread and sets how to wake it (called from any thread
    // when the queue turns non-empty). Tasks posted before are dropped.
    void Bind(std::function<void()> wake);
    // Unbinds; queued tasks are dropped (released on the calling thread).
    void Unbind();
    bool IsBound() const;
    bool OnMainThread() const;

    bool Post(CefRefPtr<CefTask> task);
    // Runs the tasks that are queued when it starts; returns how many ran. Main thread only.
    int RunPending();

private:
    mutable std::mutex m_mtx;
    std::deque<CefRefPtr<CefTask>> m_tasks;
    std::function<void()> m_wake;
    // Read without the lock: every layer call on the UI thread asks whether it is there.
    std::atomic<std::thread::id> m_mainThread{};
    std::atomic<bool> m_bBound{false};
    bool m_bWakePending = false;
};

}  // namespace webfw
