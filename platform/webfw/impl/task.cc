/*
 * Wraps closures as ref-counted tasks and posts them to the main queue, accepting only the UI
 * thread id and only once the layer is initialised.
 */
#include "platform/webfw/cef_task.h"

#include "platform/webfw/impl/main_queue.h"
#include "platform/webfw/impl/ui_state.h"

namespace {

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(std::function<void()> closure) : m_closure(std::move(closure)) {}
    void Execute() override {
        // An empty closure makes Execute a no-op instead of throwing std::bad_function_call.
        if (m_closure) m_closure();
    }

private:
    std::function<void()> m_closure;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) {
    return new ClosureTask(std::move(closure));
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
    // Any other thread id, or a post before initialisation, fails without queuing.
    if (threadId != TID_UI || !webfw::UiState::IsInitialized()) return false;
    return webfw::MainQueue::Get().Post(task);
}

bool CefPostTask(CefThreadId threadId, std::function<void()> closure) {
    return CefPostTask(threadId, CefCreateClosureTask(std::move(closure)));
}

bool CefCurrentlyOn(CefThreadId threadId) {
    return threadId == TID_UI && webfw::UiState::IsInitialized() && webfw::MainQueue::Get().OnMainThread();
}
