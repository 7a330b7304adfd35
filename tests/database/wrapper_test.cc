// The SQLite wrapper against real files: messages, cursors, bound parameters, keys, transactions.
#include <gtest/gtest.h>

#include "database/database_folders.h"
#include "database/sqlite_transaction.h"
#include "database/sqlite_wrapper.h"
#include "tests/common/test_support.h"

namespace {

// Runs action and returns the ErrorMessage of the CppSQLite3Exception it throws, storing ErrorCode
// through code when given. "(no exception)" marks a normal return, and any other exception type
// passes through.
std::string MessageOf(const std::function<void()>& action, int* code = nullptr) {
    try {
        action();
    } catch (const CppSQLite3Exception& e) {
        if (code) *code = e.ErrorCode();
        return e.ErrorMessage();
    }
    return "(no exception)";
}

// Each test gets a file database in its own temporary folder, holding table t with rows (1, 'one',
// NULL) and (2, 'abc', 'x').
class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_db.Open(Path().c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        m_db.ExecuteUpdate("create table t (id int, name text, note text)");
        // Without bound parameters, ExecuteUpdate runs both statements in this one string; the
        // bound form refuses that.
        m_db.ExecuteUpdate("insert into t values (1, 'one', NULL); insert into t values (2, 'abc', 'x')");
    }
    std::string Path() const { return m_temp / "w.db"; }

    // Declared before m_db: members are destroyed in reverse order, so the connection ends before
    // m_temp does.
    zor_test::TempDir m_temp;
    CppSQLite3Connection m_db;
};

// Messages take the form NAME[code]: text. A null text prints as empty, and codes without a name,
// such as 26 or -1, print as UNKNOWN_ERROR.
TEST(WrapperMessages, FormatAndCodeNames) {
    struct Case {
        int code;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {0, "x", "SQLITE_OK[0]: x"},
        {1, "near \"(\": syntax error", "SQLITE_ERROR[1]: near \"(\": syntax error"},
        {5, "", "SQLITE_BUSY[5]: "},
        {14, nullptr, "SQLITE_CANTOPEN[14]: "},
        {19, "c", "SQLITE_CONSTRAINT[19]: c"},
        {25, "r", "SQLITE_RANGE[25]: r"},
        {26, "n", "UNKNOWN_ERROR[26]: n"},
        {100, "", "SQLITE_ROW[100]: "},
        {101, "", "SQLITE_DONE[101]: "},
        {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
        {-1, "", "UNKNOWN_ERROR[-1]: "},
    };
    for (const Case& c : cases) {
        CppSQLite3Exception e(c.code, c.text);
        // Checked on a copy, so the message and code must survive copy construction.
        CppSQLite3Exception copy(e);
        EXPECT_STREQ(copy.ErrorMessage(), c.message);
        EXPECT_EQ(copy.ErrorCode(), c.code);
    }
}

TEST(WrapperClosed, EveryStatementNeedsAnOpenDatabase) {
    CppSQLite3Connection db;
    int code = 0;
    // Prepare, ExecuteUpdate and ExecuteQuery on an unopened connection each throw code 1000,
    // while Close on it does not throw.
    EXPECT_EQ(MessageOf([&] { db.Prepare("select 1"); }, &code), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(MessageOf([&] { db.ExecuteUpdate("select 1"); }), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(MessageOf([&] { db.ExecuteQuery("select 1"); }), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_NO_THROW(db.Close());

    zor_test::TempDir temp;
    // Opening without SQLITE_OPEN_CREATE in a folder that does not exist fails with
    // SQLITE_CANTOPEN and leaves the connection closed.
    EXPECT_EQ(db.Open((temp / "missing/x.db").c_str(), SQLITE_OPEN_READWRITE), SQLITE_CANTOPEN);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(WrapperTest, CursorReadsRowsNullsAndDefaults) {
    CppSQLite3Cursor cursor = m_db.ExecuteQuery("select * from t order by id");
    ASSERT_FALSE(cursor.AtEnd());
    EXPECT_EQ(cursor.ColumnCount(), 3);
    EXPECT_STREQ(cursor.ColumnName(1), "name");
    // A NULL column gives a null pointer from ColumnText, and gives the caller's default from
    // TextValue and IntValue.
    EXPECT_EQ(cursor.ColumnText(2), nullptr);
    EXPECT_TRUE(cursor.IsNull("note"));
    EXPECT_STREQ(cursor.TextValue("note", "dflt"), "dflt");
    EXPECT_EQ(cursor.IntValue("note", 7), 7);
    // Row 2 has no NULLs, so the defaults passed below are not used.
    cursor.Step();
    EXPECT_EQ(cursor.IntValue("name", 7), 0);  // text "abc" converts to 0
    EXPECT_STREQ(cursor.ColumnText("note"), "x");
    cursor.Step();
    // Stepping past the last row sets AtEnd rather than throwing.
    EXPECT_TRUE(cursor.AtEnd());
}

TEST_F(WrapperTest, EmptyResultStillNamesItsColumns) {
    CppSQLite3Cursor cursor = m_db.ExecuteQuery("select * from t where id = 99");
    EXPECT_TRUE(cursor.AtEnd());
    // Column count and names come from the statement, so they are there even when there is no row.
    EXPECT_EQ(cursor.ColumnCount(), 3);
    EXPECT_STREQ(cursor.ColumnName(2), "note");
}

TEST_F(WrapperTest, CursorErrors) {
    CppSQLite3Cursor cursor = m_db.ExecuteQuery("select * from t");
    // Field names are matched case-sensitively: the column is "name", so "Name" is refused, as is
    // a null name.
    EXPECT_EQ(MessageOf([&] { cursor.ColumnIndex("Name"); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(MessageOf([&] { cursor.ColumnIndex(nullptr); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    // Indexes run from 0 to ColumnCount() - 1, so with three columns both 3 and -1 are out of
    // range.
    EXPECT_EQ(MessageOf([&] { cursor.ColumnText(3); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(MessageOf([&] { cursor.ColumnType(-1); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");

    // A default-constructed cursor has no statement, so even AtEnd and Step throw.
    CppSQLite3Cursor empty;
    EXPECT_EQ(MessageOf([&] { empty.AtEnd(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_EQ(MessageOf([&] { empty.Step(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(WrapperTest, StatementWithoutSqlFailsWithCodeZero) {
    // Text with no statement in it fails with code 0 and a message starting "SQLITE_OK[0]: ".
    // rfind at position 0 tests that prefix.
    for (const char* sql : {"", "-- only a comment"}) {
        int code = -1;
        std::string message = MessageOf([&] { m_db.ExecuteQuery(sql); }, &code);
        EXPECT_EQ(code, 0) << sql;
        EXPECT_EQ(message.rfind("SQLITE_OK[0]: ", 0), 0u) << message;
    }
}

TEST_F(WrapperTest, FailedStepEmptiesTheCursorAndKeepsTheConnectionsText) {
    // The smallest int64 has no positive counterpart, so abs on that row raises integer overflow
    // inside SQLite.
    m_db.ExecuteUpdate("insert into t values (-9223372036854775808, 'min', '')");
    CppSQLite3Cursor cursor;
    cursor = m_db.ExecuteQuery("select abs(id) from t");
    std::string message;
    int code = 0;
    // Without an order, the failing row may come at any step, so the loop steps until one throws.
    // Reaching the end first stops the test instead of looping forever.
    while (message.empty()) {
        message = MessageOf([&] { cursor.Step(); }, &code);
        if (message == "(no exception)") message.clear();
        ASSERT_TRUE(!message.empty() || !cursor.AtEnd());
    }
    EXPECT_EQ(code, SQLITE_ERROR);
    EXPECT_EQ(message, "SQLITE_ERROR[1]: integer overflow");
    // A failed step finalizes the statement, leaving the cursor as empty as a default one.
    EXPECT_EQ(MessageOf([&] { cursor.AtEnd(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(WrapperTest, MoveAssignmentHandsOverTheStatement) {
    CppSQLite3Cursor first = m_db.ExecuteQuery("select name from t order by id");
    CppSQLite3Cursor second = m_db.ExecuteQuery("select count(*) from t");
    // Close later succeeds, and Close refuses while a statement is open, so assigning over second
    // must finalize its own count query.
    second = std::move(first);
    EXPECT_STREQ(second.ColumnText(0), "one");
    EXPECT_EQ(MessageOf([&] { first.ColumnCount(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    second.Finalize();
    EXPECT_NO_THROW(m_db.Close());
}

TEST_F(WrapperTest, CloseRefusedWhileAStatementIsOpen) {
    CppSQLite3Cursor cursor = m_db.ExecuteQuery("select * from t");
    // Close throws while a cursor holds a statement and leaves the connection open; finalizing the
    // cursor first lets Close through.
    EXPECT_EQ(MessageOf([&] { m_db.Close(); }), "CPPSQLITE_ERROR[1000]: Unable to close database");
    EXPECT_TRUE(m_db.IsOpen());
    cursor.Finalize();
    m_db.Close();
    EXPECT_FALSE(m_db.IsOpen());
}

TEST_F(WrapperTest, BoundParametersCarryValuesNotSql) {
    const std::string hostile = "x'); drop table t; --";
    // Values are bound, not spliced into the SQL: the quote and the drop statement are stored as
    // plain text, and nullptr binds NULL.
    EXPECT_EQ(m_db.ExecuteUpdate("insert into t values (?, ?, ?)", {int64_t{3}, hostile, nullptr}), 1);
    CppSQLite3Cursor cursor = m_db.ExecuteQuery("select name from t where id = ?", {int64_t{3}});
    EXPECT_EQ(std::string(cursor.ColumnText(0)), hostile);

    // The bound form accepts a single statement and exactly as many values as placeholders. Both
    // refusals throw before anything is deleted, so three rows remain.
    EXPECT_EQ(MessageOf([&] { m_db.ExecuteUpdate("delete from t; drop table t", {}); }),
              "CPPSQLITE_ERROR[1000]: Only one statement may be run");
    EXPECT_EQ(MessageOf([&] { m_db.ExecuteUpdate("delete from t where id = ?", {}); }),
              "CPPSQLITE_ERROR[1000]: Parameter count does not match the statement");
    EXPECT_EQ(std::string(m_db.ExecuteQuery("select count(*) from t").ColumnText(0)), "3");
}

TEST_F(WrapperTest, PreparedStatementRunsAgainWithNewValues) {
    CppSQLite3Statement insert = m_db.PrepareStatement("insert into t values (?, ?, NULL)");
    // Run returns false for a statement that yields no row and true when a row is ready to read.
    // The same statement is bound anew on each call.
    EXPECT_FALSE(insert.Run({int64_t{5}, std::string("five")}));
    EXPECT_FALSE(insert.Run({int64_t{6}, std::string("six")}));
    CppSQLite3Statement count = m_db.PrepareStatement("select count(*) from t where id >= ?");
    ASSERT_TRUE(count.Run({int64_t{5}}));
    // Ids are 1, 2, 5 and 6, so id >= 5 counts 2 and id >= 6 counts 1.
    EXPECT_EQ(count.ColumnInt64(0), 2);
    ASSERT_TRUE(count.Run({int64_t{6}}));
    EXPECT_EQ(count.ColumnInt64(0), 1);

    EXPECT_EQ(MessageOf([&] { m_db.PrepareStatement("delete from t; drop table t"); }),
              "CPPSQLITE_ERROR[1000]: Only one statement may be run");
    EXPECT_EQ(MessageOf([&] { insert.Run({int64_t{7}}); }),
              "CPPSQLITE_ERROR[1000]: Parameter count does not match the statement");
    // Id 5 already exists, so after the unique index the next insert fails with SQLITE_CONSTRAINT.
    // The statement stays usable and still inserts id 8.
    m_db.ExecuteUpdate("create unique index one_id on t (id)");
    CppSQLite3Statement again = m_db.PrepareStatement("insert into t values (?, 'x', NULL)");
    int code = 0;
    EXPECT_NE(MessageOf([&] { again.Run({int64_t{5}}); }, &code).find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_EQ(code, SQLITE_CONSTRAINT);
    EXPECT_FALSE(again.Run({int64_t{8}}));
}

TEST_F(WrapperTest, TransactionRollsBackUnlessCommitted) {
    {
        // The transaction ends without Commit, so leaving the scope rolls the delete back and both
        // rows remain.
        CSQLiteTransaction transaction(m_db);
        m_db.ExecuteUpdate("delete from t");
        EXPECT_TRUE(m_db.InTransaction());
    }
    EXPECT_FALSE(m_db.InTransaction());
    EXPECT_EQ(std::string(m_db.ExecuteQuery("select count(*) from t").ColumnText(0)), "2");
    {
        CSQLiteTransaction transaction(m_db);
        m_db.ExecuteUpdate("delete from t where id = 1");
        // Once committed, the delete of row 1 outlasts the scope.
        transaction.Commit();
    }
    EXPECT_EQ(std::string(m_db.ExecuteQuery("select count(*) from t").ColumnText(0)), "1");
}

TEST(WrapperKeys, KeyedFileIsUnreadableWithoutTheKey) {
    zor_test::TempDir temp;
    const std::string path = temp / "k.db";
    {
        CppSQLite3Connection db;
        ASSERT_EQ(db.Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        // The key is set on the newly opened file before any table is written, so the file no
        // longer reads as a plain database.
        EXPECT_EQ(db.SetKey(path.c_str(), "secret"), SQLITE_OK);
        db.ExecuteUpdate("create table t (a text); insert into t values ('v')");
    }
    EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(path));

    CppSQLite3Connection unkeyed;
    // Opening succeeds without a key; the failure comes with the first read, as SQLITE_NOTADB,
    // which has no name of its own in the messages.
    ASSERT_EQ(unkeyed.Open(path.c_str(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    int code = 0;
    EXPECT_EQ(MessageOf([&] { unkeyed.ExecuteQuery("select * from t"); }, &code),
              "UNKNOWN_ERROR[26]: file is encrypted or is not a database");
    EXPECT_EQ(code, SQLITE_NOTADB);

    CppSQLite3Connection keyed;
    ASSERT_EQ(keyed.Open(path.c_str(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    // Giving the same key on a second connection reads the row back.
    keyed.SetKey(path.c_str(), "secret");
    EXPECT_STREQ(keyed.ExecuteQuery("select a from t").ColumnText(0), "v");
}

}  // namespace
