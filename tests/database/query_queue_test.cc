// The database's query queue: queries run one after the other on the queue's own thread, in the
// order they came, the ones still queued run before the queue is gone, and a full queue answers
// at once with the command's failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "database/sqlite_query_queue.h"
#include "tests/common/test_support.h"

namespace {

struct Record {
    int index;
    std::thread::id thread;
    bool success;
    int code;
    std::string text;
};

class Log {
public:
    void Add(Record record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(std::move(record));
    }
    std::vector<Record> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::vector<Record> m_records;
};

// Records its answer; the one with a gate waits until the gate opens before it returns.
class LoggingCallback : public ISQLiteQueryCallback {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        bool reached = false;

        void WaitReached() {
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [this] { return reached; });
        }
        void Open() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    LoggingCallback(Log& log, int index, Gate* gate = nullptr) : m_log(log), m_index(index), m_gate(gate) {}
    void Success(const std::string& text) override { Answer(true, 0, text); }
    void Failure(int code, const std::string& text) override { Answer(false, code, text); }

private:
    void Answer(bool success, int code, const std::string& text) {
        m_log.Add({m_index, std::this_thread::get_id(), success, code, text});
        if (!m_gate) return;
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        m_gate->reached = true;
        m_gate->opened.notify_all();
        m_gate->opened.wait(lock, [this] { return m_gate->open; });
    }
    Log& m_log;
    int m_index;
    Gate* m_gate;
};

TEST(SQLiteQueryQueue, RunsEveryQueryInOrderOnItsOwnThreadBeforeItGoes) {
    Log log;
    {
        CSQLiteQueryQueue queue;
        for (int i = 0; i < 50; ++i) queue.Post(L"92:", std::make_unique<LoggingCallback>(log, i));
    }
    const std::vector<Record> records = log.Records();
    ASSERT_EQ(records.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(records[i].index, i);
        EXPECT_TRUE(records[i].success);
        EXPECT_EQ(records[i].text, "R6.1.5");
        EXPECT_NE(records[i].thread, std::this_thread::get_id());
    }
}

// The queue holds at most 2 queries and 12 characters here: the query being run counts for
// neither.
TEST(SQLiteQueryQueue, AFullQueueAnswersAtOnceWithTheCommandsFailure) {
    zor_test::ScopedEnv cap("ZOR_DB_MAX_QUEUED_QUERIES", "2");
    zor_test::ScopedEnv characters("ZOR_DB_MAX_QUEUED_CHARACTERS", "12");
    Log log;
    LoggingCallback::Gate gate;
    {
        CSQLiteQueryQueue queue;
        queue.Post(L"92:", std::make_unique<LoggingCallback>(log, 0, &gate));
        gate.WaitReached();
        queue.Post(L"92:", std::make_unique<LoggingCallback>(log, 1));
        queue.Post(L"92:1234567", std::make_unique<LoggingCallback>(log, 2));  // 13 characters in all
        queue.Post(L"92:123456", std::make_unique<LoggingCallback>(log, 3));   // 12
        queue.Post(L"92:", std::make_unique<LoggingCallback>(log, 4));         // a third one
        queue.Post(L"23:", std::make_unique<LoggingCallback>(log, 5));  // a code that never answers
        const std::vector<Record> early = log.Records();
        ASSERT_EQ(early.size(), 3u);
        for (size_t i = 1; i < early.size(); ++i) {
            EXPECT_EQ(early[i].index, i == 1 ? 2 : 4);
            EXPECT_FALSE(early[i].success);
            EXPECT_EQ(early[i].code, 92);
            EXPECT_EQ(early[i].text, "Too many database queries waiting");
            EXPECT_EQ(early[i].thread, std::this_thread::get_id());
        }
        gate.Open();
    }
    std::vector<int> order;
    for (const Record& record : log.Records()) order.push_back(record.index);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3}));
}

// Each bound holds on its own: with the other left at its default, a query that would pass the
// bound is refused at once and one that just meets it is taken.
TEST(SQLiteQueryQueue, EachBoundRefusesOnItsOwn) {
    struct Case {
        const char* name;
        const char* env;
        const char* value;
        std::vector<std::wstring> texts;  // posted while a query runs
        std::vector<int> refused;         // indices into texts
    };
    const Case cases[] = {
        {"two queries", "ZOR_DB_MAX_QUEUED_QUERIES", "2", {L"92:", L"92:", L"92:"}, {2}},
        {"twelve characters",
         "ZOR_DB_MAX_QUEUED_CHARACTERS",
         "12",
         {L"92:123456", L"92:1234", L"92:", L"92:"},
         {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zor_test::ScopedEnv bound(c.env, c.value);
        Log log;
        LoggingCallback::Gate gate;
        {
            CSQLiteQueryQueue queue;
            queue.Post(L"92:", std::make_unique<LoggingCallback>(log, -1, &gate));
            gate.WaitReached();
            for (size_t i = 0; i < c.texts.size(); ++i) {
                queue.Post(c.texts[i], std::make_unique<LoggingCallback>(log, static_cast<int>(i)));
            }
            std::vector<int> refused;
            for (const Record& record : log.Records()) {
                if (record.index < 0) continue;
                EXPECT_FALSE(record.success);
                EXPECT_EQ(record.text, "Too many database queries waiting");
                refused.push_back(record.index);
            }
            EXPECT_EQ(refused, c.refused);
            gate.Open();
        }
        EXPECT_EQ(log.Records().size(), c.texts.size() + 1);
    }
}

}  // namespace
