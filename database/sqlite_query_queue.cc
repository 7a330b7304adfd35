/*
 * A single worker thread runs posted queries in order from a mutex-guarded deque. Post decides
 * under the lock whether a query fits the caps on count and on total characters. A query that fits
 * is queued and the worker woken; one that does not is answered with a failure on the caller's
 * thread. Run pops one query at a time and releases the lock while it converts the text and runs
 * it. The destructor sets the stop flag and joins, and Run returns only once the deque is empty,
 * so every query still queued runs first.
 */
#include "database/sqlite_query_queue.h"

#include "database/command_context.h"

// The thread starts in the member initializer; m_thread is declared last, so the mutex, deque and
// flags it touches are already constructed.
CSQLiteQueryQueue::CSQLiteQueryQueue() : m_thread([this] { Run(); }) {}

CSQLiteQueryQueue::~CSQLiteQueryQueue() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the flag under the mutex means the worker cannot check its wait predicate
        // between the flag's change and the notification and then miss the wakeup.
        m_bStopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CSQLiteQueryQueue::Post(std::wstring text, std::unique_ptr<ISQLiteQueryCallback> callback) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty queue admits any text. Otherwise both caps must hold, counting wide characters.
        // For example, with 60,000,000 characters queued, a 10,000,000-character text reaches
        // 70,000,000, above the default 67,108,864, and is refused.
        const bool room = m_queue.empty() ||
                          (m_queue.size() < static_cast<size_t>(DB_MAX_QUEUED_QUERIES.NumberValue()) &&
                           m_nQueuedCharacters + text.size() <=
                               static_cast<size_t>(DB_MAX_QUEUED_CHARACTERS.NumberValue()));
        if (room) {
            m_nQueuedCharacters += text.size();
            m_queue.push_back({std::move(text), std::move(callback)});
            m_wake.notify_one();
            return;
        }
    }
    // A refused query is answered outside the lock on the posting thread, and only when its code
    // has a handler, as ProcessQuery would. The callback is then destroyed when this call returns.
    const int code = AtoiClamped(CUtilities::WideToUtf8(text.substr(0, text.find(L':'))).c_str());
    const CommandEntry* entry = FindCommand(code);
    if (entry && entry->handler) callback->Failure(code, "Too many database queries waiting");
}

void CSQLiteQueryQueue::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The predicate guards against spurious wakeups and also covers a notification sent before
        // the worker began waiting.
        m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
        // A stop request alone does not end the loop while queries remain, which is how the
        // destructor drains the queue.
        if (m_queue.empty()) return;  // stopping, and nothing is left to run
        Query query = std::move(m_queue.front());
        m_queue.pop_front();
        // The character count is lowered while the lock is still held, so Post always sees a total
        // that matches the texts in the deque.
        m_nQueuedCharacters -= query.text.size();
        lock.unlock();
        ProcessSQLiteQuery(CUtilities::WideToUtf8(query.text), *query.callback);
        // The callback is destroyed before the mutex is retaken, so no callback code runs while
        // the lock is held.
        query.callback.reset();
        lock.lock();
    }
}
