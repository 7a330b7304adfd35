#pragma once
// The SQLite wrapper: CppSQLite3Connection opens, keys, runs statements on and closes one
// database file; CppSQLite3Cursor walks the rows of one prepared statement; every failure of the
// library or of the wrapper itself is thrown as CppSQLite3Exception. No global state, no locks:
// a connection and its cursors live on the one thread that runs the database commands.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlite3.h>

#include <memory>
#include <string>

#include "database/sqlite_value.h"

// Error code of the failures the wrapper finds itself.
inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    // The message is "<code name>[<code>]: <text>"; a null text reads as empty.
    CppSQLite3Exception(int errorCode, const char* errorText);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
    virtual ~CppSQLite3Exception();

    int ErrorCode() const { return m_nErrCode; }
    const char* ErrorMessage() const { return m_pszErrMessage ? m_pszErrMessage : ""; }

    // "SQLITE_OK", the primary result-code names 1 to 25, "SQLITE_ROW", "SQLITE_DONE",
    // "CPPSQLITE_ERROR" for 1000 and "UNKNOWN_ERROR" for anything else.
    static const char* ErrorCodeAsString(int errorCode);

private:
    int m_nErrCode;
    char* m_pszErrMessage;  // from sqlite3_mprintf, freed with sqlite3_free
};

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class CppSQLite3Cursor {
public:
    CppSQLite3Cursor() = default;
    // Takes a statement that has just been stepped; atEnd tells whether that step gave no row.
    CppSQLite3Cursor(sqlite3* db, StatementHandle statement, bool atEnd);
    CppSQLite3Cursor(CppSQLite3Cursor&& other) noexcept;
    CppSQLite3Cursor& operator=(CppSQLite3Cursor&& other) noexcept;
    CppSQLite3Cursor(const CppSQLite3Cursor&) = delete;
    CppSQLite3Cursor& operator=(const CppSQLite3Cursor&) = delete;
    virtual ~CppSQLite3Cursor();

    bool AtEnd() const;
    void Step();
    int ColumnCount() const;
    const char* ColumnName(int index) const;
    int ColumnType(int index) const;
    // Library pointers: valid until the next step, finalize or conversion; null for SQL NULL.
    const char* ColumnText(int index) const;
    const char* ColumnText(const char* name) const;
    // The whole text of the column, NUL characters in it included; empty for SQL NULL.
    std::string ColumnString(int index) const;
    int ColumnIndex(const char* name) const;
    int64_t ColumnInt64(int index) const;
    int IntValue(const char* name, int defaultValue) const;
    const char* TextValue(const char* name, const char* defaultValue) const;
    bool IsNull(const char* name) const;
    // Finalizes the statement; a failure of the library is thrown.
    void Finalize();

private:
    void CheckStatement() const;
    void CheckIndex(int index) const;

    sqlite3* m_pDB = nullptr;  // borrowed from the connection that prepared the statement
    StatementHandle m_pStatement;
    bool m_bAtEnd = true;
    int m_nColumnCount = 0;
};

// One prepared statement run many times with new values, for commands that write many rows: it
// is prepared once, then each run resets it, binds the values and steps once.
class CppSQLite3Statement {
public:
    CppSQLite3Statement(sqlite3* db, StatementHandle statement);
    CppSQLite3Statement(CppSQLite3Statement&&) noexcept = default;
    CppSQLite3Statement& operator=(CppSQLite3Statement&&) noexcept = default;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;

    // Binds the values (their count must match the statement's) and steps once; true when the
    // step gave a row, whose columns stay readable until the next run. A failure is thrown.
    bool Run(const SqlParams& params);
    int ColumnType(int index) const;
    int64_t ColumnInt64(int index) const;
    // The column's whole text; empty for SQL NULL.
    std::string ColumnString(int index) const;

private:
    sqlite3* m_pDB;  // borrowed from the connection that prepared the statement
    StatementHandle m_pStatement;
};

class CppSQLite3Connection {
public:
    CppSQLite3Connection() = default;
    CppSQLite3Connection(const CppSQLite3Connection&) = delete;
    CppSQLite3Connection& operator=(const CppSQLite3Connection&) = delete;
    virtual ~CppSQLite3Connection();

    // Closes a handle still held, then opens. Returns 0 or SQLITE_CANTOPEN (the file or its
    // folder is missing); any other result is thrown.
    int Open(const char* path, int flags);
    // sqlite3_key_v2 on the main database; returns the library's result, never throws.
    int SetKey(const char* dbName, const char* key);
    void Close();
    // Closes without throwing: statements still prepared are released when they are finalized.
    void CloseQuietly() noexcept;
    bool IsOpen() const { return m_pDB != nullptr; }
    // True while a transaction is open on this connection.
    bool InTransaction() const;

    // Prepares the first statement of the text.
    StatementHandle Prepare(const char* sql);
    // Runs every statement of the text; returns the rows changed by the last one.
    int ExecuteUpdate(const char* sql);
    // Runs one statement with bound parameters; text after it is refused.
    int ExecuteUpdate(const char* sql, const SqlParams& params);
    // Prepares the first statement and steps once.
    CppSQLite3Cursor ExecuteQuery(const char* sql);
    // Prepares one statement (text after it is refused), binds the parameters and steps once.
    CppSQLite3Cursor ExecuteQuery(const char* sql, const SqlParams& params);
    // Prepares one statement (text after it is refused) to be run many times.
    CppSQLite3Statement PrepareStatement(const char* sql);

    void SetBusyTimeout(int ms) { m_nBusyTimeoutMs = ms; }

private:
    void CheckOpen() const;
    StatementHandle PrepareFirst(const char* sql, const char** tail);
    StatementHandle PrepareOne(const char* sql);
    StatementHandle PrepareBound(const char* sql, const SqlParams& params);
    CppSQLite3Cursor StepFirst(StatementHandle statement);

    sqlite3* m_pDB = nullptr;
    int m_nBusyTimeoutMs = 60000;
};
