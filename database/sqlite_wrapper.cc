/*
 * Wraps the SQLite C interface so that every failure becomes a CppSQLite3Exception, whose message
 * is built and freed with SQLite's allocator. The connection owns the sqlite3 handle and prepares
 * statements into StatementHandle, which finalizes them when dropped. Cursors and reusable
 * statements take that handle plus a borrowed copy of the database pointer, which they use only
 * for error text. Queries go through Prepare or PrepareBound and then StepFirst, so a new cursor
 * already sits on its first row or at the end. The connection must be opened before any prepare or
 * run, and must outlive the cursors and statements it made.
 */
#include "database/sqlite_wrapper.h"

#include <array>
#include <cctype>
#include <cstring>

namespace {

// The position of each name is its result code, so the order must follow the codes 0 to 25 for
// ErrorCodeAsString to index it directly.
constexpr std::array<const char*, 26> kPrimaryCodeNames = {
    "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE"};

// Marked noreturn so that functions ending in a Throw call, such as ColumnIndex, Open and Run,
// need no return after it.
[[noreturn]] void Throw(int code, const char* text) { throw CppSQLite3Exception(code, text); }

// A null or all-whitespace tail counts as blank: the tail "  \n" left after "select 1;" passes,
// while a trailing SQL comment does not.
bool OnlyBlanks(const char* text) {
    while (text && *text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
        ++text;
    }
    return true;
}

// std::visit picks the bind call that matches the variant's alternative. SQLITE_TRANSIENT makes
// SQLite copy text and blob bytes, so the SqlValue need not outlive the bind.
int BindValue(sqlite3_stmt* statement, int index, const SqlValue& value) {
    struct Binder {
        sqlite3_stmt* statement;
        int index;
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
        int operator()(int64_t number) const { return sqlite3_bind_int64(statement, index, number); }
        int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
        int operator()(const std::string& text) const {
            // The explicit length keeps NUL characters inside the string, rather than stopping at
            // the first one.
            return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
        }
        int operator()(const SqlBlob& blob) const {
            return sqlite3_bind_blob(statement, index, blob.bytes.data(),
                                     static_cast<int>(blob.bytes.size()), SQLITE_TRANSIENT);
        }
    };
    return std::visit(Binder{statement, index}, value);
}

// Binds every value in order; the count must match the statement's parameters.
void BindAll(sqlite3* db, sqlite3_stmt* statement, const SqlParams& params) {
    // The count is checked before anything is bound: "values(?,?)" with three values throws and
    // binds nothing.
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(params.size()))
        Throw(CPPSQLITE_ERROR, "Parameter count does not match the statement");
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers its parameters from 1, so params[0] goes to parameter 1.
        int rc = BindValue(statement, static_cast<int>(i + 1), params[i]);
        if (rc != SQLITE_OK) Throw(rc, sqlite3_errmsg(db));
    }
}

}  // namespace

// Code 19 with the text "UNIQUE constraint failed" gives "SQLITE_CONSTRAINT[19]: UNIQUE constraint
// failed".
CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* errorText)
    : m_nErrCode(errorCode),
      m_pszErrMessage(sqlite3_mprintf("%s[%d]: %s", ErrorCodeAsString(errorCode), errorCode,
                                      errorText ? errorText : "")) {}

// The copy makes its own buffer, so each exception frees only the message it allocated.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_nErrCode(other.m_nErrCode), m_pszErrMessage(sqlite3_mprintf("%s", other.ErrorMessage())) {}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(m_pszErrMessage); }

// Codes 0 to 25 come from the table; 100, 101 and 1000 come from the switch; any other value,
// negative ones included, reads as UNKNOWN_ERROR.
const char* CppSQLite3Exception::ErrorCodeAsString(int errorCode) {
    if (errorCode >= 0 && errorCode < static_cast<int>(kPrimaryCodeNames.size()))
        return kPrimaryCodeNames[errorCode];
    switch (errorCode) {
        case SQLITE_ROW: return "SQLITE_ROW";
        case SQLITE_DONE: return "SQLITE_DONE";
        case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
        default: return "UNKNOWN_ERROR";
    }
}

// The column count is read once here; a cursor without a statement keeps 0.
CppSQLite3Cursor::CppSQLite3Cursor(sqlite3* db, StatementHandle statement, bool atEnd)
    : m_pDB(db), m_pStatement(std::move(statement)), m_bAtEnd(atEnd),
      m_nColumnCount(m_pStatement ? sqlite3_column_count(m_pStatement.get()) : 0) {}

// The members start from their default initializers, and the move assignment then takes over the
// other cursor's state.
CppSQLite3Cursor::CppSQLite3Cursor(CppSQLite3Cursor&& other) noexcept { *this = std::move(other); }

CppSQLite3Cursor& CppSQLite3Cursor::operator=(CppSQLite3Cursor&& other) noexcept {
    if (this == &other) return *this;
    // Finalizes this cursor's own statement before taking the other one.
    m_pStatement.reset();
    m_pDB = other.m_pDB;
    m_pStatement = std::move(other.m_pStatement);
    m_bAtEnd = other.m_bAtEnd;
    m_nColumnCount = other.m_nColumnCount;
    // A moved-from cursor reads as finished with no columns, and any call that checks the
    // statement throws.
    other.m_bAtEnd = true;
    other.m_nColumnCount = 0;
    return *this;
}

CppSQLite3Cursor::~CppSQLite3Cursor() = default;

// Throws for a default-constructed, moved-from or finalized cursor, and after a step that failed.
void CppSQLite3Cursor::CheckStatement() const {
    if (!m_pStatement) Throw(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Cursor::CheckIndex(int index) const {
    CheckStatement();
    if (index < 0 || index >= m_nColumnCount) Throw(CPPSQLITE_ERROR, "Invalid field index requested");
}

bool CppSQLite3Cursor::AtEnd() const {
    CheckStatement();
    return m_bAtEnd;
}

// SQLITE_ROW makes the new row readable and SQLITE_DONE marks the end. Any other result finalizes
// the statement, which reports the failed step's code, and throws the connection's message; after
// that, every checked call throws.
void CppSQLite3Cursor::Step() {
    CheckStatement();
    int rc = sqlite3_step(m_pStatement.get());
    if (rc == SQLITE_ROW) {
        m_bAtEnd = false;
    } else if (rc == SQLITE_DONE) {
        m_bAtEnd = true;
    } else {
        rc = sqlite3_finalize(m_pStatement.release());
        m_bAtEnd = true;
        Throw(rc, sqlite3_errmsg(m_pDB));
    }
}

int CppSQLite3Cursor::ColumnCount() const {
    CheckStatement();
    return m_nColumnCount;
}

const char* CppSQLite3Cursor::ColumnName(int index) const {
    CheckIndex(index);
    return sqlite3_column_name(m_pStatement.get(), index);
}

int CppSQLite3Cursor::ColumnType(int index) const {
    CheckIndex(index);
    return sqlite3_column_type(m_pStatement.get(), index);
}

const char* CppSQLite3Cursor::ColumnText(int index) const {
    CheckIndex(index);
    return reinterpret_cast<const char*>(sqlite3_column_text(m_pStatement.get(), index));
}

// The byte count is read after the text conversion so that it measures the text form. NUL bytes
// are kept: a value holding "a\0b" gives a string of length 3.
std::string CppSQLite3Cursor::ColumnString(int index) const {
    const char* text = ColumnText(index);
    if (!text) return std::string();
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_pStatement.get(), index)));
}

const char* CppSQLite3Cursor::ColumnText(const char* name) const { return ColumnText(ColumnIndex(name)); }

// Linear, case-sensitive match on the column names; with duplicate names the first wins. A null or
// unknown name throws.
int CppSQLite3Cursor::ColumnIndex(const char* name) const {
    CheckStatement();
    if (name) {
        for (int i = 0; i < m_nColumnCount; ++i) {
            const char* column = sqlite3_column_name(m_pStatement.get(), i);
            if (column && std::strcmp(column, name) == 0) return i;
        }
    }
    Throw(CPPSQLITE_ERROR, "Invalid field name requested");
}

int64_t CppSQLite3Cursor::ColumnInt64(int index) const {
    CheckIndex(index);
    return sqlite3_column_int64(m_pStatement.get(), index);
}

// ColumnIndex has already validated the index. Only SQL NULL yields the default; text such as "12"
// is converted to 12 by the library.
int CppSQLite3Cursor::IntValue(const char* name, int defaultValue) const {
    int index = ColumnIndex(name);
    if (sqlite3_column_type(m_pStatement.get(), index) == SQLITE_NULL) return defaultValue;
    return sqlite3_column_int(m_pStatement.get(), index);
}

// The default is returned only for SQL NULL; an empty text gives "", not the default.
const char* CppSQLite3Cursor::TextValue(const char* name, const char* defaultValue) const {
    int index = ColumnIndex(name);
    if (sqlite3_column_type(m_pStatement.get(), index) == SQLITE_NULL) return defaultValue;
    return reinterpret_cast<const char*>(sqlite3_column_text(m_pStatement.get(), index));
}

bool CppSQLite3Cursor::IsNull(const char* name) const {
    return ColumnType(ColumnIndex(name)) == SQLITE_NULL;
}

// A second call returns quietly. The handle is released before finalizing so it never finalizes
// twice, and the cursor reads as finished even when this throws.
void CppSQLite3Cursor::Finalize() {
    if (!m_pStatement) return;
    int rc = sqlite3_finalize(m_pStatement.release());
    m_bAtEnd = true;
    if (rc != SQLITE_OK) Throw(rc, sqlite3_errmsg(m_pDB));
}

// sqlite3_close_v2 defers the actual close until statements still prepared are finalized.
CppSQLite3Connection::~CppSQLite3Connection() {
    if (m_pDB) sqlite3_close_v2(m_pDB);
}

// The busy timeout is read only here, so SetBusyTimeout takes effect at the next Open. Without it,
// 60000 ms applies.
int CppSQLite3Connection::Open(const char* path, int flags) {
    if (m_pDB) {
        sqlite3_close_v2(m_pDB);
        m_pDB = nullptr;
    }
    int rc = sqlite3_open_v2(path, &m_pDB, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(m_pDB, m_nBusyTimeoutMs);
        return rc;
    }
    // A failed open still hands out a handle; it carries the error text and is released here.
    std::string text = m_pDB ? sqlite3_errmsg(m_pDB) : "";
    sqlite3_close_v2(m_pDB);
    m_pDB = nullptr;
    // Not throwing lets the caller handle a missing file; the handle is already released, so
    // IsOpen is false.
    if (rc == SQLITE_CANTOPEN) return rc;
    Throw(rc, text.c_str());
}

// Without an open handle or a key, this returns SQLITE_MISUSE without calling the library. The
// length comes from strlen, so the key ends at its first NUL.
int CppSQLite3Connection::SetKey(const char* dbName, const char* key) {
    if (!m_pDB || !key) return SQLITE_MISUSE;
    return sqlite3_key_v2(m_pDB, dbName, key, static_cast<int>(std::strlen(key)));
}

void CppSQLite3Connection::Close() {
    if (!m_pDB) return;
    // sqlite3_close fails while statements are still unfinalized; m_pDB then stays set, so the
    // connection remains usable.
    if (sqlite3_close(m_pDB) != SQLITE_OK) Throw(CPPSQLITE_ERROR, "Unable to close database");
    m_pDB = nullptr;
}

void CppSQLite3Connection::CloseQuietly() noexcept {
    if (m_pDB) sqlite3_close_v2(m_pDB);
    m_pDB = nullptr;
}

// Autocommit being off means a transaction is open; a closed connection answers false.
bool CppSQLite3Connection::InTransaction() const { return m_pDB && !sqlite3_get_autocommit(m_pDB); }

void CppSQLite3Connection::CheckOpen() const {
    if (!m_pDB) Throw(CPPSQLITE_ERROR, "Database not open");
}

// A length of -1 reads to the terminating NUL, and tail receives the text after the first
// statement. Text with no statement gives SQLITE_OK and a null handle. The handle is wrapped
// before the check so whatever was prepared is finalized on the throw.
StatementHandle CppSQLite3Connection::PrepareFirst(const char* sql, const char** tail) {
    CheckOpen();
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_pDB, sql, -1, &statement, tail);
    StatementHandle handle(statement);
    if (rc != SQLITE_OK) Throw(rc, sqlite3_errmsg(m_pDB));
    return handle;
}

// The tail is ignored: "select 1; drop table t" prepares only "select 1".
StatementHandle CppSQLite3Connection::Prepare(const char* sql) {
    const char* tail = nullptr;
    return PrepareFirst(sql, &tail);
}

// sqlite3_exec runs every statement in the text. The error text is freed after the exception has
// copied it, and a null text reads as empty. For text that writes no rows, such as "begin
// transaction;", the count returned is the one left by an earlier write.
int CppSQLite3Connection::ExecuteUpdate(const char* sql) {
    CheckOpen();
    char* error = nullptr;
    int rc = sqlite3_exec(m_pDB, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::unique_ptr<char, decltype(&sqlite3_free)> owned(error, &sqlite3_free);
        Throw(rc, error);
    }
    return sqlite3_changes(m_pDB);
}

// Blank or comment-only text throws "No statement to run". Anything but whitespace after the first
// statement is refused, so "update t set a=1; delete from t" throws.
StatementHandle CppSQLite3Connection::PrepareOne(const char* sql) {
    const char* tail = nullptr;
    StatementHandle handle = PrepareFirst(sql, &tail);
    if (!handle) Throw(CPPSQLITE_ERROR, "No statement to run");
    if (!OnlyBlanks(tail)) Throw(CPPSQLITE_ERROR, "Only one statement may be run");
    return handle;
}

StatementHandle CppSQLite3Connection::PrepareBound(const char* sql, const SqlParams& params) {
    StatementHandle handle = PrepareOne(sql);
    BindAll(m_pDB, handle.get(), params);
    return handle;
}

// The statement keeps the raw database pointer, so this connection must outlive it.
CppSQLite3Statement CppSQLite3Connection::PrepareStatement(const char* sql) {
    return CppSQLite3Statement(m_pDB, PrepareOne(sql));
}

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, StatementHandle statement)
    : m_pDB(db), m_pStatement(std::move(statement)) {}

// A statement that has been stepped must be reset before it can be bound again, so the reset comes
// first. On failure the reset reports the step's error and leaves the statement ready for the next
// run.
bool CppSQLite3Statement::Run(const SqlParams& params) {
    if (!m_pStatement) Throw(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
    sqlite3_stmt* statement = m_pStatement.get();
    sqlite3_reset(statement);
    BindAll(m_pDB, statement, params);
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    rc = sqlite3_reset(statement);
    Throw(rc, sqlite3_errmsg(m_pDB));
}

// These readers see the row left by the last Run that returned true.
int CppSQLite3Statement::ColumnType(int index) const {
    return sqlite3_column_type(m_pStatement.get(), index);
}

int64_t CppSQLite3Statement::ColumnInt64(int index) const {
    return sqlite3_column_int64(m_pStatement.get(), index);
}

std::string CppSQLite3Statement::ColumnString(int index) const {
    const auto* text = sqlite3_column_text(m_pStatement.get(), index);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(m_pStatement.get(), index)));
}

// SQLITE_ROW also counts as success, for example an INSERT with RETURNING; only the first step is
// taken.
int CppSQLite3Connection::ExecuteUpdate(const char* sql, const SqlParams& params) {
    StatementHandle statement = PrepareBound(sql, params);
    int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        rc = sqlite3_finalize(statement.release());
        Throw(rc, sqlite3_errmsg(m_pDB));
    }
    return sqlite3_changes(m_pDB);
}

// The first step is taken here, so the cursor starts on row one; a query with no rows gives a
// cursor with AtEnd true.
CppSQLite3Cursor CppSQLite3Connection::StepFirst(StatementHandle statement) {
    int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return CppSQLite3Cursor(m_pDB, std::move(statement), rc == SQLITE_DONE);
    rc = sqlite3_finalize(statement.release());
    Throw(rc, sqlite3_errmsg(m_pDB));
}

// This overload goes through Prepare, so text after the first statement is ignored rather than
// refused.
CppSQLite3Cursor CppSQLite3Connection::ExecuteQuery(const char* sql) {
    return StepFirst(Prepare(sql));
}

CppSQLite3Cursor CppSQLite3Connection::ExecuteQuery(const char* sql, const SqlParams& params) {
    return StepFirst(PrepareBound(sql, params));
}
