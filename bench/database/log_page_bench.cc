// Reading conversation log pages over 1,000 conversations of 100 messages each: the older-entries
// page of one conversation (code 76) and a page of repeat groups deep in a period (code 84), each
// against the same statement prepared, bound, stepped and read by hand. Ratios are printed at the
// end; the aim is at most 1.5x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/common/bench_ratio.h"
#include "bench/database/bench_user_db.h"

namespace {

// 1,000 conversations × 100 messages = 100,000 rows, which the period page scans newest first.
constexpr int kConversations = 1000;
constexpr int kMessagesEach = 100;

// The static lambda fills the table once, inside one transaction, on the first call.
BenchUserDb& Shared() {
    static BenchUserDb setup;
    static bool filled = [] {
        Exec(setup.raw, "begin transaction");
        sqlite3_stmt* insert = nullptr;
        // ?5 is used twice, as seconds added to a fixed base through SQLite's unixepoch modifier
        // and as int_unique_id, so every row has its own time and id.
        if (sqlite3_prepare_v2(setup.raw,
                               "insert into conversation_log_info (int_conv_order, int_conv_id, int_conv_log_type, "
                               "int_conv_log_direction, str_conv_log_datetime, str_conv_log_content, "
                               "bool_conv_log_download, str_conv_log_duration, bool_conv_log_new, int_action_type, "
                               "int_unique_id, str_file_name, str_conv_name, strary_conv_members_number, "
                               "strary_conv_members_userkey, str_conv_member_number, str_conv_member_userkey, "
                               "bool_is_group, int_action_number, str_session_key) values (?1, ?2, ?3, ?4, "
                               "datetime(1704067200 + ?5, 'unixepoch'), 'a message of some length, with \"quotes\"', "
                               "0, '', 1, 0, ?5, '', 'name', '', '', '100', 'key', 0, 0, '')",
                               -1, &insert, nullptr) != SQLITE_OK)
            Die("prepare", setup.raw);
        int64_t second = 0;
        // Orders form the outer loop, so conversations interleave and time rises with order.
        // Message order o of conversation c gets second (o − 1) × 1000 + c; for example, order 60
        // of conversation 500 gets second 59,500.
        for (int order = 1; order <= kMessagesEach; ++order) {
            for (int conv = 1; conv <= kConversations; ++conv) {
                sqlite3_reset(insert);
                sqlite3_bind_int(insert, 1, order);
                sqlite3_bind_int(insert, 2, conv);
                // Every third order has type 2 and the rest have type 3. Direction alternates with
                // the parity of the order.
                sqlite3_bind_int(insert, 3, order % 3 ? 3 : 2);
                sqlite3_bind_int(insert, 4, order % 2);
                // The pre-increment makes the first row second 1, so no two rows share a time.
                sqlite3_bind_int64(insert, 5, ++second);
                if (sqlite3_step(insert) != SQLITE_DONE) Die("insert", setup.raw);
            }
        }
        sqlite3_finalize(insert);
        Exec(setup.raw, "commit transaction");
        return true;
    }();
    (void)filled;
    return setup;
}

// Reads every column of the statement's current row as text, as a row answer does.
size_t ReadRow(sqlite3_stmt* statement) {
    size_t bytes = 0;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        bytes += text ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
    }
    return bytes;
}

void LogPage_Command(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    for (auto _ : state)
        setup.Query("76:{\"int_conv_id\":\"500\",\"int_last_conv_order\":\"60\",\"int_get_conv_number\":\"20\"}");
}

void LogPage_Baseline(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    for (auto _ : state) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(setup.raw,
                               "select * from conversation_log_info where (int_conv_id = ? and int_conv_order < ?) "
                               "order by int_conv_order DESC LIMIT ?",
                               -1, &query, nullptr) != SQLITE_OK)
            Die("prepare", setup.raw);
        // Conversation 500, orders below 60, newest first, at most 20 rows. This selects orders 59
        // down to 40.
        sqlite3_bind_int(query, 1, 500);
        sqlite3_bind_int(query, 2, 60);
        sqlite3_bind_int(query, 3, 20);
        size_t bytes = 0;
        int rc, rows = 0;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            bytes += ReadRow(query);
            ++rows;
        }
        // Anything but exactly 20 rows means the page was not filled, and the run stops.
        if (rc != SQLITE_DONE || rows != 20) Die("page", setup.raw);
        sqlite3_finalize(query);
        benchmark::DoNotOptimize(bytes);
    }
}

// Page 50 of 20 groups over the whole period: the statement selects all 100,000 rows, newest first.
void PeriodPage_Command(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    for (auto _ : state)
        setup.Query("84:{\"int_activity_type\":\"0\",\"str_start_time\":\"2024-01-01 00:00:00\",\"str_end_time\":"
                    "\"2024-12-31 00:00:00\",\"int_page_idx\":\"50\",\"int_conv_num_per_page\":\"20\"}");
}

// The same statement, rows grouped by conversation, type and direction as integers; the rows
// that start a group of the page are read whole.
void PeriodPage_Baseline(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    // Page 50 at 20 groups a page skips the first 49 pages, which is 980 groups.
    constexpr int kSkip = 49 * 20, kPage = 20;
    for (auto _ : state) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(setup.raw,
                               "select * from conversation_log_info where (datetime(str_conv_log_datetime) between "
                               "datetime(?) and datetime(?)) order by datetime(str_conv_log_datetime) DESC",
                               -1, &query, nullptr) != SQLITE_OK)
            Die("prepare", setup.raw);
        sqlite3_bind_text(query, 1, "2024-01-01 00:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(query, 2, "2024-12-31 00:00:00", -1, SQLITE_STATIC);
        size_t bytes = 0;
        int groups = 0;
        // previous is only compared once a group has been counted, so its starting values never
        // decide the first row.
        int64_t previous[3] = {-1, -1, -1};
        while (sqlite3_step(query) == SQLITE_ROW) {
            const int64_t key[3] = {sqlite3_column_int64(query, 2), sqlite3_column_int64(query, 3),
                                    sqlite3_column_int64(query, 4)};
            // A row whose three values equal those of the last group start continues that group
            // and is skipped. Rows adjacent in time always differ in conversation, so here every
            // row starts a group.
            if (groups && std::memcmp(key, previous, sizeof key) == 0) continue;
            // The loop stops at the start of group 1,001, leaving the rest of the 100,000 rows
            // unread.
            if (groups == kSkip + kPage) break;
            std::memcpy(previous, key, sizeof key);
            // Only group starts 981 to 1,000 are read whole, matching the 20 groups of page 50.
            if (++groups > kSkip) bytes += ReadRow(query);
        }
        // Fewer than 1,000 groups means the period held too few rows for page 50, and the run
        // stops.
        if (groups != kSkip + kPage) Die("period page", setup.raw);
        sqlite3_finalize(query);
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK(LogPage_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(LogPage_Command)->Unit(benchmark::kMicrosecond);
BENCHMARK(PeriodPage_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(PeriodPage_Command)->Unit(benchmark::kMillisecond);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
