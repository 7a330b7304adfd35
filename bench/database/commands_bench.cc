// The command layer's cost over raw SQLCipher calls: a login-settings save and a profile read,
// each through ProcessSQLiteQuery and as the same statement prepared, bound, stepped and
// finalized by hand on the same encrypted file (the baseline). The ratio of the two is printed at
// the end; the aim is under 1.5x. SessionKeys: code 44 with 10,000 keys (half of them stored among
// 2,000 conversations) against the same lookups by hand in one transaction; the time per key is
// printed as a counter and stays flat from 1,000 to 100,000 keys.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "bench/common/bench_ratio.h"
#include "bench/database/checked_callback.h"
#include "core/constants.h"
#include "database/sqlite_database.h"
#include "database/sqlite_transaction.h"
#include "tests/common/test_support.h"

namespace {

// Each stored conversation gets the session key text 'key' + 2i, so 2,000 records hold key0, key2,
// …, key3998.
constexpr int kStoredConversations = 2000;

// One database for every benchmark in this file, built on first use through Shared and kept until
// the process exits.
struct Setup {
    zor_test::TempDir temp;
    std::unique_ptr<CSQLiteDatabase> db;
    sqlite3* raw = nullptr;

    Setup() {
        mkdir((temp / "home").c_str(), 0700);
        db = std::make_unique<CSQLiteDatabase>(
            std::make_shared<CFixedDatabaseFolders>(temp / "app", temp / "home"));
        CheckedCallback callback;
        db->ProcessQuery("0:", callback);
        // Twenty '4:' queries, user0 to user19, identical apart from the user id, run before the
        // login update below.
        for (int i = 0; i < 20; ++i) {
            db->ProcessQuery("4:{\"str_user_id\":\"user" + std::to_string(i) +
                                 "\",\"int_license_type\":\"1\",\"str_server_ip\":\"10.0.0.1\","
                                 "\"int_call_control\":\"1\",\"str_control_number\":\"100\",\"str_control_pw\":\"pw\","
                                 "\"bool_use_linked_pair\":\"0\",\"strary_ccm_ip\":\"1.1.1.1\",\"str_lcm_ip\":\"\","
                                 "\"str_station_number\":\"2001\"}",
                             callback);
        }
        // This common file is keyed with the passphrase alone, unlike the per-user file, which
        // appends the user id.
        const std::string path = temp / "app/UserData/zor.db";
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        const std::string key = COMMON_DB_PASSPHRASE.Value();
        sqlite3_key_v2(raw, nullptr, key.data(), static_cast<int>(key.size()));
        sqlite3_busy_timeout(raw, 60000);
        db->Common().ExecuteUpdate("update login_settings set str_user_id = 'bench', str_server_ip = '10.0.0.1'");
        db->ProcessQuery("7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"0\"}", callback);
        std::string list = "[";
        // Records end with '$4*'. For example, record 0 starts '1, 1, 0' and carries 'key0', and
        // record 1 starts '2' and carries 'key2'.
        for (int i = 0; i < kStoredConversations; ++i) {
            list += std::to_string(i + 1) + ", 1, 0, 'n', 't', '', '', 'c', 0, '', 'key" + std::to_string(2 * i) +
                    "', '', '', 0, 0$4*";
        }
        db->ProcessQuery("45:" + list + "]", callback);
    }
    ~Setup() { sqlite3_close_v2(raw); }
};

// A function-local static builds the setup once per process, on the first benchmark that asks for
// it.
Setup& Shared() {
    static Setup setup;
    return setup;
}

// The login_settings columns written by both save benchmarks, in the order the baseline binds
// them.
const char* const kSettingsColumns[] = {
    "str_user_id", "str_user_pw", "bool_auto_login", "int_license_type", "str_server_ip", "int_call_control",
    "str_control_number", "str_control_pw", "bool_use_linked_pair", "str_language", "bool_auto_start",
    "int_debugging_level", "str_program_version", "int_debugging_type", "str_debugging_ip", "str_debugging_port",
    "bool_debugging_sip", "bool_debugging_javascript", "bool_debugging_media", "int_login_type", "int_max_conv",
    "int_max_conv_log", "str_pbx_login_only_ip", "str_pbx_login_only_stn", "strary_ccm_ip", "str_lcm_ip",
    "str_station_number"};

// A prefix test: rfind from position 0 can only match at the start. For example, str_user_id gets
// 'text-str_user_id', while bool_auto_login and int_max_conv get '1'.
std::string SettingValue(const std::string& column) {
    return column.rfind("str", 0) == 0 ? "text-" + column : "1";
}

void SaveLoginSettings_Command(benchmark::State& state) {
    Setup& setup = Shared();
    std::string payload;
    for (const char* column : kSettingsColumns)
        payload += std::string(payload.empty() ? "{" : ",") + "\"" + column + "\":\"" + SettingValue(column) + "\"";
    const std::string query = "3:" + payload + "}";
    CheckedCallback callback;
    for (auto _ : state) setup.db->ProcessQuery(query, callback);
}

void SaveLoginSettings_Baseline(benchmark::State& state) {
    Setup& setup = Shared();
    std::string sql = "update login_settings set ";
    // The text ends in a space only right after 'set ', so every column but the first is preceded
    // by ', ', as in 'set str_user_id = ?, str_user_pw = ?'.
    for (const char* column : kSettingsColumns) sql += std::string(sql.back() == ' ' ? "" : ", ") + column + " = ?";
    sql += " where _id = 1";
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(setup.raw, sql.c_str(), -1, &statement, nullptr);
        // Placeholder indexes start at 1 and follow kSettingsColumns, matching the order the SQL
        // was built in.
        int index = 1;
        for (const char* column : kSettingsColumns) {
            std::string value = SettingValue(column);
            // A value of '1' marks a column not starting with 'str', which the SQL binds as an
            // integer.
            if (value == "1") {
                sqlite3_bind_int64(statement, index++, 1);
            } else {
                // SQLITE_TRANSIENT makes SQLite copy the text, since value is destroyed at the end
                // of each pass.
                sqlite3_bind_text(statement, index++, value.c_str(), -1, SQLITE_TRANSIENT);
            }
        }
        // A failed step marks the benchmark as errored, but the statement is still finalized.
        if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("update failed");
        sqlite3_finalize(statement);
    }
}

void ReadProfiles_Command(benchmark::State& state) {
    Setup& setup = Shared();
    CheckedCallback callback;
    for (auto _ : state) setup.db->ProcessQuery("6:", callback);
}

void ReadProfiles_Baseline(benchmark::State& state) {
    Setup& setup = Shared();
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(setup.raw, "select * from multi_login_profiles", -1, &statement, nullptr);
        size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // NULL columns return a null pointer and add nothing. Summing the lengths and passing
            // them to DoNotOptimize keeps every column read.
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                bytes += text ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
            }
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(bytes);
    }
}

// Keys "key0-", "key1-", ...: the even ones are stored.
std::string SessionKeyList(int64_t count) {
    std::string text = "[";
    // For example, a count of 3 gives '[key0-key1-key2-]', with a dash after each key.
    for (int64_t i = 0; i < count; ++i) text += "key" + std::to_string(i) + "-";
    return text + "]";
}

void SessionKeys_Command(benchmark::State& state) {
    Setup& setup = Shared();
    const std::string query = "44:" + SessionKeyList(state.range(0));
    CheckedCallback callback;
    for (auto _ : state) setup.db->ProcessQuery(query, callback);
    // kIsRate with kInvert turns key lookups per second into seconds per key. For example, 10
    // iterations of 10,000 keys in 2 s show 20 µs per key.
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SessionKeys_Baseline(benchmark::State& state) {
    Setup& setup = Shared();
    // The lookups use the command layer's own user connection and statement wrapper, not the raw
    // handle.
    CppSQLite3Connection& user = setup.db->User();
    for (auto _ : state) {
        CSQLiteTransaction transaction(user);
        // The statement is prepared once per iteration and reused for every key inside the
        // transaction.
        CppSQLite3Statement byKey =
            user.PrepareStatement("select int_conv_id, int_new from conversation_info where str_session_key = ?");
        int64_t found = 0;
        // These keys have no trailing dash. The numbered lookups key0 to key3998 with even numbers
        // match the stored texts, which is 2,000 of the 10,000.
        for (int64_t i = 0; i < state.range(0); ++i) found += byKey.Run({"key" + std::to_string(i)}) ? 1 : 0;
        transaction.Commit();
        benchmark::DoNotOptimize(found);
    }
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(SaveLoginSettings_Baseline);
BENCHMARK(SaveLoginSettings_Command);
BENCHMARK(ReadProfiles_Baseline);
BENCHMARK(ReadProfiles_Command);
// The baseline runs only at 10,000 keys. The command also runs at 1,000 and 100,000 so that the
// per-key time can be compared across sizes.
BENCHMARK(SessionKeys_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(SessionKeys_Command)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
