#pragma once
// What one database command works with: its code, its payload after the frame's payload rules,
// the key map of an object payload, the database and the query's answer. Private to the folder.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utilities.h"
#include "database/payload_readers.h"
#include "database/sqlite_database.h"

// Answers one query at most once; later answers are dropped.
class CQueryAnswer {
public:
    explicit CQueryAnswer(ISQLiteQueryCallback& callback) : m_callback(callback) {}
    void Success(const std::string& text);
    void Failure(int code, const std::string& text);
    bool Answered() const { return m_bAnswered; }

private:
    ISQLiteQueryCallback& m_callback;
    bool m_bAnswered = false;
};

struct SQLiteCommand {
    int code;
    std::string payload;  // after the payload rules: quotes doubled in an object, "\n" read otherwise
    JsonMap keys;         // the object payload's pairs, values as the page sent them
    CSQLiteDatabase& db;
    CQueryAnswer& answer;

    // A key's value; a key the payload lacks reads as the empty text.
    const std::string& Key(const char* name) { return keys[name]; }
    void Succeed(const std::string& text) { answer.Success(text); }
    void Fail(const std::string& text) { answer.Failure(code, text); }
};

using CommandHandler = void (*)(SQLiteCommand&);

struct CommandEntry {
    const char* name;
    CommandHandler handler;  // null: the code gives no answer
};

// The entry of a code from 0 to 100, or null outside that range.
const CommandEntry* FindCommand(int code);

// Refuses a payload that the strict readers do not accept: the command fails with the wrapper's
// own error code and nothing has been changed.
[[noreturn]] void RefusePayload(const std::string& reason);

// Refuses a payload that holds more than DB_MAX_RECORDS items, each ended by the separator (the
// records of a list, the keys of a key list); `what` names them in the failure.
void RefuseBeyondRecordCap(std::string_view payload, std::string_view separator, const char* what);

// Replaces every occurrence of from by to, going on after each inserted text.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// Writes row objects of a cursor: every column as a string member (SQL NULL as "null"). The
// column names are read once, when the writer is made on a cursor with a row.
class CRowObjectWriter {
public:
    explicit CRowObjectWriter(const CppSQLite3Cursor& cursor);
    // Appends the current row's object without its closing brace.
    void AppendOpen(std::string& out, const CppSQLite3Cursor& cursor) const;

private:
    std::vector<std::string> m_heads;  // ",\"name\":\"" (no comma before the first)
};

// The rows from the cursor's current one to its end as a JSON array of objects whose values are
// all strings (SQL NULL as "null").
std::string RowsToJsonText(CppSQLite3Cursor& cursor);
void RowsToJson(CppSQLite3Cursor& cursor, CQueryAnswer& answer);

// A key's value ready to bind for a column: text columns take the text as it is; number columns
// need one numeric literal, else the payload is refused.
SqlValue ColumnValueFromKey(SQLiteCommand& command, const char* column);
// "?, ?, ..." for count values.
std::string Placeholders(size_t count);
// Reads a clause with the reader and refuses the payload when it fails.
SqlFragment SetClauseOrRefuse(std::string_view clause, const TableDef& table);
SqlFragment WhereClauseOrRefuse(std::string_view clause, const TableDef& table);
// Reads each record of a list payload as a values list of exactly valuesPerRecord literals and
// hands it to fn (which may add to it); the payload is refused at the first record that is not
// such a list. Commands run it inside their transaction, so a refusal leaves nothing saved.
void ForEachValueRecordOrRefuse(const std::string& payload, size_t valuesPerRecord,
                                const std::function<void(SqlParams&)>& fn);
// Every column of the table in order, from the keys of the same names (ColumnValueFromKey).
SqlParams ValuesOfAllColumns(SQLiteCommand& command, const TableDef& table);
// Runs the query with the values bound and answers its rows.
void AnswerRows(SQLiteCommand& command, CppSQLite3Connection& connection, const std::string& sql,
                const SqlParams& params = {});
// A result list answer: one object per record with the member int_result "1" or "0", written over
// lines; "[]" when there is no record.
class CResultList {
public:
    void Add(bool result) { m_text += result ? "{\n\"int_result\":\"1\"\n},\n" : "{\n\"int_result\":\"0\"\n},\n"; }
    std::string Text() const {
        return m_text.empty() ? "[]" : "[\n" + m_text.substr(0, m_text.size() - 2) + "]";
    }

private:
    std::string m_text;
};

// A random number from 0 to 2^31 - 1, from a generator seeded once from the system's random source.
int64_t DrawRandomId();
// Saves one row of the table, every column from the key of its name, with insert or replace on the
// user connection, and answers the success text.
void SaveOneRowFromKeys(SQLiteCommand& command, const TableDef& table, const char* successText);
// Answers the rows of the table (user connection) whose column equals the key of its name.
void AnswerRowsWhere(SQLiteCommand& command, const TableDef& table, const char* column);
// Saves the records of the list payload (each a values list of the table's columns) on the user
// connection and answers the success text, all or nothing: a record that is refused or fails
// leaves the table as it was. ReplaceTable empties the table first and inserts; InsertOrReplace
// keeps it and replaces rows whose unique key comes again.
enum class ListSave { ReplaceTable, InsertOrReplace };
void SaveRowsFromList(SQLiteCommand& command, const TableDef& table, ListSave how, const char* successText);
// The condition of a class of new log rows, by the exact text of int_new_type ("0", "1" or
// "2"); null for any other text.
const char* NewLogClassCondition(const std::string& type);
// The payload without its first and last character (the pair that encloses a clause).
std::string InnerClause(const std::string& payload);
