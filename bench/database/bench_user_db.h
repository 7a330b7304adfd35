/*
 * Builds one user database in a temporary folder. The command layer creates it, sets its login to
 * user 'bench' on server 'pbx', and runs the '7:' query. A second, raw connection is then opened
 * and keyed on the resulting per-user file. Query sends command strings through the command layer,
 * while Exec and Die abort the process on any raw SQLite error.
 */
#pragma once
// The user database of the database benchmarks: opened through the command frame in a temporary
// folder, with a raw SQLCipher connection on the same file for the baselines. Failures end the
// run with their text.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "bench/database/checked_callback.h"
#include "core/constants.h"
#include "database/sqlite_database.h"
#include "tests/common/test_support.h"

// Prints the label with SQLite's last error text for db, then aborts.
[[noreturn]] inline void Die(const char* what, sqlite3* db) {
    std::cerr << what << ": " << sqlite3_errmsg(db) << '\n';
    std::abort();
}

// The SQL text doubles as the label printed on failure.
inline void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql, db);
}

struct BenchUserDb {
    zor_test::TempDir temp;
    std::unique_ptr<CSQLiteDatabase> db;
    sqlite3* raw = nullptr;

    BenchUserDb() {
        mkdir((temp / "home").c_str(), 0700);
        db = std::make_unique<CSQLiteDatabase>(std::make_shared<CFixedDatabaseFolders>(temp / "app", temp / "home"));
        CheckedCallback callback;
        db->ProcessQuery("0:", callback);
        db->Common().ExecuteUpdate("update login_settings set str_user_id = 'bench', str_server_ip = 'pbx'");
        db->ProcessQuery("7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"0\"}", callback);
        // The folder and file name repeat the 'bench' user id and 'pbx' server set by the update
        // above.
        const std::string path = temp / "app/UserData/bench_pbx/bench_pbx.db";
        if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die("open", raw);
        // The per-user file is keyed with the common passphrase followed by that same user id.
        const std::string key = COMMON_DB_PASSPHRASE.Value() + "bench";
        sqlite3_key_v2(raw, nullptr, key.data(), static_cast<int>(key.size()));
        // The raw connection waits up to 60 seconds for locks held by the command layer's
        // connection on the same file.
        sqlite3_busy_timeout(raw, 60000);
    }
    // Only the raw handle is closed here. The command layer's database goes with its unique_ptr,
    // and copies are disabled so the handle is closed once.
    ~BenchUserDb() { sqlite3_close_v2(raw); }
    BenchUserDb(const BenchUserDb&) = delete;
    BenchUserDb& operator=(const BenchUserDb&) = delete;

    void Query(const std::string& query) {
        CheckedCallback callback;
        db->ProcessQuery(query, callback);
    }
};
