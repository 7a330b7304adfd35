// Saving a batch of conversation log rows (code 48) against the same rows inserted by raw
// prepared statements in one transaction on the same encrypted file (the baseline): 1, 100 and
// 1,000 records into an empty table and into one of 200,000 rows; and the list reading of 20,000
// records against 100,000 (about 5x when it is linear). Ratios are printed at the end; the aim
// is at most 1.5x for the batches.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "bench/database/bench_user_db.h"
#include "core/constants.h"
#include "database/payload_readers.h"
#include "database/sqlite_database.h"
#include "tests/common/test_support.h"

namespace {

constexpr int kConversations = 2000;
constexpr int kLargeTableRows = 200000;

// One log row: the conversation it belongs to and its content; every other value is fixed.
struct LogRow {
    int conversation;
    std::string content;
};

std::string Record(const LogRow& row) {
    return std::to_string(row.conversation) + ", 1, 0, '2024-05-01 10:00:00', '" + row.content +
           "', 0, '', 1, 0, 0, '', 'name', '100;200', 'k1;k2', '100', 'k1', 0, -1, 'session'";
}

constexpr char kInsert[] =
    "insert into conversation_log_info (int_conv_id, int_conv_log_type, int_conv_log_direction, "
    "str_conv_log_datetime, str_conv_log_content, bool_conv_log_download, str_conv_log_duration, bool_conv_log_new, "
    "int_action_type, int_unique_id, str_file_name, str_conv_name, strary_conv_members_number, "
    "strary_conv_members_userkey, str_conv_member_number, str_conv_member_userkey, bool_is_group, "
    "int_action_number, str_session_key, int_conv_order) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?)";

// Binds the values that Record writes, and the order, as a program of its own would.
void BindRow(sqlite3_stmt* insert, const LogRow& row, int64_t order) {
    struct Fixed {
        int index;
        const char* text;  // null: the number
        int64_t number;
    };
    static constexpr Fixed kFixed[] = {{2, nullptr, 1},          {3, nullptr, 0},      {4, "2024-05-01 10:00:00", 0},
                                       {6, nullptr, 0},          {7, "", 0},           {8, nullptr, 1},
                                       {9, nullptr, 0},          {10, nullptr, 0},     {11, "", 0},
                                       {12, "name", 0},          {13, "100;200", 0},   {14, "k1;k2", 0},
                                       {15, "100", 0},           {16, "k1", 0},        {17, nullptr, 0},
                                       {18, nullptr, -1},        {19, "session", 0}};
    sqlite3_bind_int64(insert, 1, row.conversation);
    sqlite3_bind_text(insert, 5, row.content.data(), static_cast<int>(row.content.size()), SQLITE_STATIC);
    for (const Fixed& value : kFixed) {
        if (value.text) {
            sqlite3_bind_text(insert, value.index, value.text, -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(insert, value.index, value.number);
        }
    }
    sqlite3_bind_int64(insert, 20, order);
}

std::vector<LogRow> Rows(int count, int firstConversation) {
    std::vector<LogRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({(firstConversation + i * 7) % kConversations + 1, "message number " + std::to_string(i)});
    return rows;
}

// A user database holding rows log rows.
struct Setup : BenchUserDb {
    explicit Setup(int rows) {
        Exec(raw, "begin");
        InsertRaw(Rows(rows, 0), 1);
        Exec(raw, "commit");
    }

    void InsertRaw(const std::vector<LogRow>& rows, int64_t order) {
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(raw, kInsert, -1, &insert, nullptr) != SQLITE_OK) Die("prepare", raw);
        for (const LogRow& row : rows) {
            sqlite3_reset(insert);
            BindRow(insert, row, order);
            if (sqlite3_step(insert) != SQLITE_DONE) Die("insert", raw);
        }
        sqlite3_finalize(insert);
    }

    int64_t LastId() {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(raw, "select coalesce(max(_id), 0) from conversation_log_info", -1, &query, nullptr);
        sqlite3_step(query);
        int64_t id = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
        return id;
    }

    // Removes the rows added after the given id, through the connection that added them.
    void RemoveAfter(int64_t id, bool command) {
        const std::string sql = "delete from conversation_log_info where _id > " + std::to_string(id);
        if (command) {
            db->User().ExecuteUpdate(sql.c_str());
        } else {
            Exec(raw, sql.c_str());
        }
    }
};

Setup& Shared(int rows) {
    if (rows == 0) {
        static Setup empty(0);
        return empty;
    }
    static Setup large(kLargeTableRows);
    return large;
}

void BatchCommand(benchmark::State& state, int tableRows, int records) {
    Setup& setup = Shared(tableRows);
    std::string payload = "[";
    for (const LogRow& row : Rows(records, 3)) payload += Record(row) + "$4*";
    const std::string query = "48:" + payload + "]";
    const int64_t last = setup.LastId();
    CheckedCallback callback;
    for (auto _ : state) {
        setup.db->ProcessQuery(query, callback);
        state.PauseTiming();
        setup.RemoveAfter(last, true);
        state.ResumeTiming();
    }
}

void BatchBaseline(benchmark::State& state, int tableRows, int records) {
    Setup& setup = Shared(tableRows);
    const std::vector<LogRow> rows = Rows(records, 3);
    const int64_t last = setup.LastId();
    for (auto _ : state) {
        Exec(setup.raw, "begin transaction");
        setup.InsertRaw(rows, 2);
        Exec(setup.raw, "commit transaction");
        state.PauseTiming();
        setup.RemoveAfter(last, false);
        state.ResumeTiming();
    }
}

std::string ListPayload(int records) {
    std::string payload = "[";
    for (const LogRow& row : Rows(records, 0)) payload += Record(row) + "$4*";
    return payload + "]";
}

// List reading is linear when five times the records take about five times as long.
void ListRead(benchmark::State& state, int records) {
    const std::string payload = ListPayload(records);
    for (auto _ : state) {
        std::vector<std::string> split = SplitListRecords(payload);
        if (split.size() != static_cast<size_t>(records)) std::abort();
        benchmark::DoNotOptimize(split.data());
    }
}

void ListRead_Baseline(benchmark::State& state) { ListRead(state, 20000); }
void ListRead_FiveTimesTheRecords(benchmark::State& state) { ListRead(state, 100000); }

BENCHMARK(ListRead_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(ListRead_FiveTimesTheRecords)->Unit(benchmark::kMillisecond);

const bool kRegistered = [] {
    for (int tableRows : {0, kLargeTableRows}) {
        for (int records : {1, 100, 1000}) {
            std::string group = std::string("Log48") + (tableRows ? "Rows200k" : "Empty") + "x" + std::to_string(records);
            benchmark::RegisterBenchmark((group + "_Baseline").c_str(), BatchBaseline, tableRows, records)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((group + "_Command").c_str(), BatchCommand, tableRows, records)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
