#pragma once
// CSQLiteQueryQueue: runs database queries one after the other on a thread of its own, so that
// the thread that takes the page's queries never waits on the database; the queries run, and are
// answered, in the order they were posted. Post may be called from any thread; each query and
// its callback run on the queue's thread. The destructor runs what is still queued (each query is
// bounded by the record cap), then joins the thread.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "database/sqlite_query.h"

class CSQLiteQueryQueue {
public:
    CSQLiteQueryQueue();
    ~CSQLiteQueryQueue();
    CSQLiteQueryQueue(const CSQLiteQueryQueue&) = delete;
    CSQLiteQueryQueue& operator=(const CSQLiteQueryQueue&) = delete;

    // Queues one query for ProcessSQLiteQuery, as wide text: it is made UTF-8 on the queue's
    // thread, since a large text takes a while. When the queue already holds DB_MAX_QUEUED_QUERIES
    // queries, or would hold more than DB_MAX_QUEUED_CHARACTERS characters with this one, the
    // query is answered at once with its command's failure "Too many database queries waiting".
    void Post(std::wstring text, std::unique_ptr<ISQLiteQueryCallback> callback);

private:
    struct Query {
        std::wstring text;
        std::unique_ptr<ISQLiteQueryCallback> callback;
    };
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Query> m_queue;  // m_mutex
    size_t m_nQueuedCharacters = 0;  // m_mutex: of the texts in m_queue
    bool m_bStopping = false;   // m_mutex
    std::thread m_thread;       // last: it starts once the members above exist
};
