/*
 * Brings a database written by an older program version up to the current schema: it adds the
 * columns that are missing, fills the data a new column needs, creates a table that is absent, and
 * builds the user indexes. Each migration reads a table's column names from a query's result and
 * compares them with the added-column lists of the schema. Every statement after the first column
 * read sits inside one try, and any failure there ends the migration with no stamp written. The
 * version stamp is written last, only after every step before it has succeeded, so an interrupted
 * migration is run again on the next open.
 */
#include "database/db_migrations.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/constants.h"
#include "database/schema.h"

namespace {

// Column names of a query's result, read without needing a row; the statement is finalized
// before any column is added.
std::vector<std::string> ColumnNames(CppSQLite3Connection& connection, const char* sql) {
    CppSQLite3Cursor cursor = connection.ExecuteQuery(sql);
    std::vector<std::string> names;
    // The names come from the prepared statement, so a table with no rows still gives its full
    // column list.
    for (int i = 0; i < cursor.ColumnCount(); ++i) names.emplace_back(cursor.ColumnName(i));
    return names;
}

bool Has(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void AddColumn(CppSQLite3Connection& connection, const AddedColumnDef& column) {
    connection.ExecuteUpdate(AddColumnStatement(column).c_str());
}

void AddMissing(CppSQLite3Connection& connection, const std::vector<std::string>& names,
                const AddedColumnList& list) {
    // Only names that are absent get an alter statement, so running the migration again on a
    // migrated file adds nothing.
    for (size_t i = 0; i < list.count; ++i) {
        if (!Has(names, list.columns[i].name)) AddColumn(connection, list.columns[i]);
    }
}

// Copies each conversation's session key into its log rows. It runs just after str_session_key has
// been added to conversation_log_info.
void FillLogSessionKeys(CppSQLite3Connection& connection) {
    std::map<std::string, std::string> keys;
    for (CppSQLite3Cursor cursor = connection.ExecuteQuery("select * from conversation_info"); !cursor.AtEnd();
         cursor.Step()) {
        const char* id = cursor.ColumnText("int_conv_id");
        const char* key = cursor.ColumnText("str_session_key");
        // A NULL id or key is stored as "", and emplace keeps the first row when an id repeats.
        keys.emplace(id ? id : "", key ? key : "");
    }
    // The writes begin only after the loop's cursor over conversation_info has gone out of scope,
    // so no update runs while that query is being stepped.
    for (const auto& [id, key] : keys) {
        // A conversation without a key leaves its log rows at the column's default.
        if (key.empty()) continue;
        connection.ExecuteUpdate("update conversation_log_info set str_session_key = ? where int_conv_id = ?",
                                 {key, id});
    }
}

}  // namespace

std::string ReadVersionStamp(CppSQLite3Connection& connection, const char* table) {
    std::string sql = std::string("select * from ") + table + " where _id = 1";
    CppSQLite3Cursor cursor = connection.ExecuteQuery(sql.c_str());
    if (cursor.AtEnd()) return std::string();
    return cursor.TextValue("str_program_version", "");
}

void WriteVersionStamp(CppSQLite3Connection& connection, const std::string& table) {
    // An update that matches no row changes nothing and raises no error, so a table without row
    // _id 1 stays unstamped.
    connection.ExecuteUpdate(("update " + table + " set str_program_version = ? where _id=1").c_str(),
                             {std::string(DB_PROGRAM_VERSION)});
}

void AddLoginSettingsColumns(CppSQLite3Connection& connection, Stamp stamp) {
    std::vector<std::string> names = ColumnNames(connection, "select * from login_settings where _id = 1");
    try {
        AddMissing(connection, names, kLoginSettingsAdded);
        AddMissing(connection, ColumnNames(connection, "select * from multi_login_profiles"),
                   kMultiLoginProfilesAdded);
        // This is reached only when every column was added, so a throw above leaves the old stamp
        // in place.
        if (stamp == Stamp::Write) WriteVersionStamp(connection, "login_settings");
    } catch (const CppSQLite3Exception&) {
    }
}

void AddMyLoginInfoColumns(CppSQLite3Connection& connection, Stamp stamp) {
    std::vector<std::string> names = ColumnNames(connection, "select * from my_login_info where _id = 1");
    try {
        AddMissing(connection, names, kMyLoginInfoAdded);
        AddMissing(connection, ColumnNames(connection, "select * from conversation_info"), kConversationInfoAdded);

        names = ColumnNames(connection, "select * from conversation_log_info");
        // The list is read by position: columns[0] must be int_action_number and columns[1]
        // str_session_key.
        if (!Has(names, "int_action_number")) AddColumn(connection, kConversationLogInfoAdded.columns[0]);
        if (!Has(names, "str_session_key")) {
            AddColumn(connection, kConversationLogInfoAdded.columns[1]);
            // This runs only when the column was just added, so keys already in the log rows are
            // never overwritten on later opens.
            FillLogSessionKeys(connection);
        }

        try {
            // Tests whether redial_info exists. Any exception from this select is taken to mean
            // that the table is missing.
            connection.ExecuteUpdate("select * from redial_info");
        } catch (const CppSQLite3Exception&) {
            connection.ExecuteUpdate(CreateTableStatement(kRedialInfoTable).c_str());
        }

        // The list is read again so the check sees the columns that the calls above have just
        // added.
        names = ColumnNames(connection, "select * from my_login_info where _id = 1");
        if (!Has(names, kEnableCallRecordingAdded.name)) AddColumn(connection, kEnableCallRecordingAdded);
        // The index statements use "if not exists", so repeated runs leave existing indexes as
        // they are.
        CreateUserIndexes(connection);
        if (stamp == Stamp::Write) WriteVersionStamp(connection, "my_login_info");
    } catch (const CppSQLite3Exception&) {
    }
}
