// The contact directory with 10,000 contacts: the whole-list save (code 30) against the same rows
// inserted by raw prepared statements in one transaction, and a number search (code 29, part of a
// number) against the same query prepared, stepped and read by hand. Ratios are printed at the
// end; the aim is at most 1.5x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "bench/database/bench_user_db.h"
#include "database/schema.h"

namespace {

// The number of contacts in both the one-time fill and every save iteration.
constexpr int kContacts = 10000;

// The value of a column for contact i: numbers for int_ and bool_ columns, texts otherwise.
std::string Value(const ColumnDef& column, int i) {
    // The specific names are tested before the kind and phone rules. For example, str_user_key for
    // contact 42 is 'k42', and int_user_type is always '1'.
    const std::string name = column.name;
    if (name == "str_user_key") return "k" + std::to_string(i);
    if (name == "int_user_type") return "1";
    // For example, contact 10 gives '3' in every other number column.
    if (KindOfColumn(name) == ColumnKind::Number) return std::to_string(i % 7);
    // Numbers run from 5550000 to 5559999. Those containing 55512 belong to contacts 1200–1299,
    // 5120–5129 and 5512, so the number search has rows to return.
    if (name.find("phone") != std::string::npos) return std::to_string(5550000 + i);
    // This keeps up to six characters after the first four of the name. For example, a column
    // str_abcdefgh gives 'abcdef7' for contact 7.
    return name.substr(4, 6) + std::to_string(i);
}

std::string ContactList() {
    std::string payload = "[";
    for (int i = 0; i < kContacts; ++i) {
        for (size_t c = 0; c < kAllUserInfoTable.columnCount; ++c) {
            const ColumnDef& column = kAllUserInfoTable.columns[c];
            std::string value = Value(column, i);
            // Only text values are quoted, as SQL literals in the list.
            if (KindOfColumn(column.name) == ColumnKind::Text) value = "'" + value + "'";
            payload += (c ? ", " : "") + value;
        }
        payload += "$4*";
    }
    return payload + "]";
}

// The static lambda runs the '30:' fill once, after setup is built, so every benchmark starts with
// the 10,000 contacts.
BenchUserDb& Shared() {
    static BenchUserDb setup;
    static bool filled = [] {
        setup.Query("30:" + ContactList());
        return true;
    }();
    (void)filled;
    return setup;
}

void SaveContacts_Command(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    const std::string query = "30:" + ContactList();
    for (auto _ : state) setup.Query(query);
}

void SaveContacts_Baseline(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    // Values are built outside the timed loop, so each pass pays only for binding and stepping.
    std::vector<std::vector<std::string>> rows(kContacts);
    for (int i = 0; i < kContacts; ++i)
        for (size_t c = 0; c < kAllUserInfoTable.columnCount; ++c) rows[i].push_back(Value(kAllUserInfoTable.columns[c], i));
    std::string sql = "insert into all_user_info values (?";
    // One placeholder per schema column. For example, three columns give '(?, ?, ?)'.
    for (size_t c = 1; c < kAllUserInfoTable.columnCount; ++c) sql += ", ?";
    sql += ")";
    for (auto _ : state) {
        // Every contact here has int_user_type 1, so this removes all of them, and each pass
        // inserts into the same table state.
        Exec(setup.raw, "begin transaction; delete from all_user_info where int_user_type != 3");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(setup.raw, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) Die("prepare", setup.raw);
        for (const std::vector<std::string>& row : rows) {
            // Resetting lets one prepared statement serve every row. Each column is bound again
            // before the step.
            sqlite3_reset(insert);
            for (size_t c = 0; c < row.size(); ++c) {
                const int index = static_cast<int>(c + 1);
                if (KindOfColumn(kAllUserInfoTable.columns[c].name) == ColumnKind::Number) {
                    // Number values are kept as decimal text and converted back for an integer
                    // binding.
                    sqlite3_bind_int64(insert, index, std::stoll(row[c]));
                } else {
                    // SQLITE_STATIC fits because rows outlives every step that reads these
                    // bindings.
                    sqlite3_bind_text(insert, index, row[c].data(), static_cast<int>(row[c].size()), SQLITE_STATIC);
                }
            }
            if (sqlite3_step(insert) != SQLITE_DONE) Die("insert", setup.raw);
        }
        sqlite3_finalize(insert);
        Exec(setup.raw, "commit transaction");
    }
}

// ?1 appears in all seven conditions, so one binding covers them.
constexpr char kPartOfNumber[] =
    "select * from all_user_info where str_desk_phone1 like ?1 or str_cellular_phone_dgt like ?1 or "
    "str_cellular_phone like ?1 or str_office_telephone_dgt like ?1 or str_office_telephone like ?1 or "
    "str_home_telephone_dgt like ?1 or str_home_telephone like ?1";

void SearchNumber_Command(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    for (auto _ : state) setup.Query("29:{\"int_type\":\"0\",\"str_search_string\":\"55512\"}");
}

void SearchNumber_Baseline(benchmark::State& state) {
    BenchUserDb& setup = Shared();
    for (auto _ : state) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(setup.raw, kPartOfNumber, -1, &query, nullptr) != SQLITE_OK) Die("prepare", setup.raw);
        // The % on both sides lets the digits match anywhere in a number.
        sqlite3_bind_text(query, 1, "%55512%", -1, SQLITE_STATIC);
        size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(query); ++i) {
                const unsigned char* text = sqlite3_column_text(query, i);
                bytes += text ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
            }
        }
        // The step fails here unless every row was read and some text came back, so an empty
        // result cannot pass as a fast search.
        if (rc != SQLITE_DONE || bytes == 0) Die("search", setup.raw);
        sqlite3_finalize(query);
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK(SaveContacts_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveContacts_Command)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchNumber_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchNumber_Command)->Unit(benchmark::kMillisecond);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
