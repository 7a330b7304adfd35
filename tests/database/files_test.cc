// Opening the two databases on real files: first start, reopen, version refusal, the move of
// plain files to encrypted ones (and its failures), keys, file modes, names and trimming.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "database/database_folders.h"
#include "database/schema.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

std::vector<std::string> ColumnsOf(CppSQLite3Connection& connection, const std::string& table) {
    std::vector<std::string> names;
    for (CppSQLite3Cursor cursor = connection.ExecuteQuery(("pragma table_info(" + table + ")").c_str());
         !cursor.AtEnd(); cursor.Step())
        names.emplace_back(cursor.ColumnText("name"));
    return names;
}

// Gives the column names a TableDef declares, in declaration order, which is the order a migrated
// table must end up with.
std::vector<std::string> ColumnsOf(const TableDef& table) {
    std::vector<std::string> names;
    for (size_t i = 0; i < table.columnCount; ++i) names.emplace_back(table.columns[i].name);
    return names;
}

// Names of the tables in a connection, leaving out SQLite's own sqlite_ tables.
std::set<std::string> Tables(CppSQLite3Connection& connection) {
    std::set<std::string> names;
    for (CppSQLite3Cursor cursor =
             connection.ExecuteQuery("select name from sqlite_master where type = 'table' and name not like 'sqlite_%'");
         !cursor.AtEnd(); cursor.Step())
        names.insert(cursor.ColumnText(0));
    return names;
}

// The create statement of a table as an older version had it: without the migrated columns, and
// optionally without "not null".
std::string OldCreateStatement(const TableDef& table, const std::vector<AddedColumnList>& added,
                               bool allowNull = false) {
    // Gathers the columns that the given migration lists add to this table, so that the old create
    // statement leaves them out.
    std::set<std::string> later;
    for (const AddedColumnList& list : added)
        for (size_t i = 0; i < list.count; ++i)
            if (table.name == std::string(list.columns[i].table)) later.insert(list.columns[i].name);
    // The user login table also loses the column named by kEnableCallRecordingAdded.
    if (&table == &kMyLoginInfoTable) later.insert(kEnableCallRecordingAdded.name);
    std::string sql = std::string("create table ") + table.name + " (";
    for (size_t i = 0; i < table.columnCount; ++i) {
        if (later.count(table.columns[i].name)) continue;
        std::string definition = table.columns[i].definition;
        // With allowNull, "int not null" columns become plain int, so the old table can hold a
        // NULL that the current table refuses.
        if (allowNull && definition == "int not null") definition = "int";
        sql += (i ? ", " : "") + std::string(table.columns[i].name) + " " + definition;
    }
    // A table-level constraint, when there is one, goes after the columns.
    if (table.constraint) sql += std::string(", ") + table.constraint;
    return sql + ")";
}

class FilesTest : public DatabaseTest {
protected:
    // A plain common database as an older version left it, stamped with the given version.
    void MakePlainCommon(const std::string& stamp, bool allowNull = false) {
        dbfiles::MakePrivateFolders(AppDir() + "/UserData");
        CppSQLite3Connection plain;
        // The file is created without a key, so it stays a plain SQLite file that
        // IsPlainDatabaseFile recognises.
        ASSERT_EQ(plain.Open(CommonPath().c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        plain.ExecuteUpdate(OldCreateStatement(kLoginSettingsTable, {kLoginSettingsAdded}).c_str());
        plain.ExecuteUpdate(
            OldCreateStatement(kMultiLoginProfilesTable, {kMultiLoginProfilesAdded}, allowNull).c_str());
        // Values follow the old column order with the stamp last; 'pw''1' stores pw'1.
        plain.ExecuteUpdate(
            "insert into login_settings values (NULL, 'bob', 'pw''1', 1, 2, '10.1.1.1', 0, '100', 'cpw', 0, "
            "'KOR', 1, 3, ?)",
            {stamp});
        plain.ExecuteUpdate("insert into multi_login_profiles values ('bob', 2, '10.1.1.1', 0, '100', 'cpw', 0)");
        // Only with allowNull does eve's fourth column hold NULL, the value that later breaks the
        // copy into the encrypted table.
        plain.ExecuteUpdate(
            allowNull ? "insert into multi_login_profiles values ('eve', 1, '10.9.9.9', NULL, '', '', 0)"
                      : "insert into multi_login_profiles values ('eve', 1, '10.9.9.9', 1, '', '', 0)");
        plain.Close();
        ASSERT_TRUE(dbfiles::IsPlainDatabaseFile(CommonPath()));
    }

    void ExpectMovedCommon() {
        // Opening the common database moves the plain file: afterwards the file is encrypted, the
        // temporary enc.db is gone and the mode is 0600.
        EXPECT_EQ(Ok("0:"), "success");
        EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(CommonPath()));
        EXPECT_FALSE(Exists(AppDir() + "/UserData/enc.db"));
        EXPECT_EQ(FileMode(CommonPath()), 0600);
        EXPECT_EQ(ColumnsOf(m_db.Common(), "login_settings"), ColumnsOf(kLoginSettingsTable));
        EXPECT_EQ(ColumnsOf(m_db.Common(), "multi_login_profiles"), ColumnsOf(kMultiLoginProfilesTable));
        // Old values survive and added columns are filled. bob, pw'1, KOR and level 3 come from
        // the old row, 1000 is the same int_max_conv a fresh database gets, and the stamp is
        // raised to R6.1.5.
        EXPECT_EQ(Scalar(m_db.Common(), "select str_user_id || '|' || str_user_pw || '|' || str_language || '|' || "
                                        "int_debugging_level || '|' || int_max_conv || '|' || str_program_version "
                                        "from login_settings"),
                  "bob|pw'1|KOR|3|1000|R6.1.5");
        EXPECT_EQ(CountRows(m_db.Common(), "multi_login_profiles"), "2");
        // Scalar reads only the first row. "#" rather than "(null)" shows that its
        // str_station_number is an empty string, not NULL.
        EXPECT_EQ(Scalar(m_db.Common(), "select str_station_number || '#' from multi_login_profiles"), "#");
        Ok("1:");
        // After closing, the file opens with the common key outside the command frame, so the move
        // keyed it with that key.
        auto reopened = OpenFile(CommonPath(), CommonKey());
        EXPECT_EQ(Scalar(*reopened, "select str_user_id from login_settings"), "bob");
    }

    std::string CountRows(CppSQLite3Connection& connection, const std::string& table) {
        return Scalar(connection, "select count(*) from " + table);
    }

    // A user database as an older version left it (keyed when a key is given): no added columns,
    // no redial_info, one conversation with a session key and one log row.
    void MakeOldUserDatabase(const std::string& name, const std::string& key, const std::string& stamp) {
        dbfiles::MakePrivateFolders(UserFolder(name));
        CppSQLite3Connection old;
        ASSERT_EQ(old.Open(UserPath(name).c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        // An empty key leaves the file plain; otherwise it is keyed like a file an older version
        // encrypted.
        if (!key.empty()) old.SetKey(UserPath(name).c_str(), key.c_str());
        size_t count = 0;
        const TableDef* const* tables = UserTables(count);
        for (size_t i = 0; i < count; ++i) {
            // redial_info is left out, so the open has to create it.
            if (tables[i] == &kRedialInfoTable) continue;
            old.ExecuteUpdate(
                OldCreateStatement(*tables[i], {kMyLoginInfoAdded, kConversationInfoAdded, kConversationLogInfoAdded})
                    .c_str());
        }
        std::string row = "insert into my_login_info values (NULL";
        // An insert without a column list must give exactly one value per column of the old table,
        // so the count has to match the columns the old create statement made.
        for (size_t i = 1; i < kMyLoginInfoTable.columnCount - 27; ++i) row += ", 0";
        old.ExecuteUpdate((row + ")").c_str());
        // Codec 9 is a marker that later checks must find unchanged after the move or migration.
        old.ExecuteUpdate("update my_login_info set str_program_version = ?, int_voice_codec = 9", {stamp});
        // sess-7 appears only in this conversation row, so a log row that shows it later got it
        // from conversation 7.
        old.ExecuteUpdate("insert into conversation_info values (7, 1, 0, 'n', '2020-01-01', '', '', 'c', 0, "
                          "'k', 'sess-7', '', '', 0)");
        old.ExecuteUpdate("insert into conversation_log_info values (NULL, 1, 7, 1, 0, '2020-01-01', 'hi', 0, "
                          "'', 0, 0, 0, '', '', '', '', '', '', 0)");
    }
};

TEST_F(FilesTest, FirstStartCreatesBothDatabasesWithSchemaAndDefaultRows) {
    EXPECT_EQ(Ok("0:"), "success");
    // A fresh common database is encrypted from the start, readable only by its owner, in a folder
    // only the owner may enter. The open also makes the ZOR Client folder in the home folder.
    EXPECT_EQ(FileMode(CommonPath()), 0600);
    EXPECT_EQ(FileMode(AppDir() + "/UserData"), 0700);
    EXPECT_TRUE(Exists(HomeDir() + "/ZOR Client"));
    EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(CommonPath()));
    EXPECT_EQ(Tables(m_db.Common()), (std::set<std::string>{"login_settings", "multi_login_profiles"}));
    EXPECT_EQ(CountRows(m_db.Common(), "login_settings"), "1");
    EXPECT_EQ(CountRows(m_db.Common(), "multi_login_profiles"), "0");
    // Code 2 answers with the login settings row as JSON, and each listed field is a default of a
    // fresh row.
    std::string row = Ok("2:");
    for (const char* field : {"\"_id\":\"1\"", "\"str_language\":\"ENG\"", "\"str_debugging_port\":\"7890\"",
                              "\"int_max_conv\":\"1000\"", "\"int_max_conv_log\":\"1000000\"",
                              "\"str_program_version\":\"R6.1.5\"", "\"str_user_id\":\"\""})
        EXPECT_NE(row.find(field), std::string::npos) << field << " in " << row;

    SetLogin("alice", "10.0.0.1");
    // The user open answers with the path of the user's folder, named user id, underscore, server
    // address.
    EXPECT_EQ(Ok("7:{\"int_max_conv\":\"5\"}"), HomeDir() + "/ZOR Client/alice_10.0.0.1");
    const std::string userDb = UserPath("alice_10.0.0.1");
    EXPECT_EQ(FileMode(userDb), 0600);
    EXPECT_EQ(FileMode(UserFolder("alice_10.0.0.1")), 0700);
    EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(userDb));
    for (const char* sub : {"", "/Voicemails", "/Recordings"})
        EXPECT_TRUE(Exists(HomeDir() + "/ZOR Client/alice_10.0.0.1" + sub)) << sub;

    size_t count = 0;
    const TableDef* const* tables = UserTables(count);
    // The user database holds 13 tables, each with exactly the declared columns, and only
    // my_login_info starts with a row.
    EXPECT_EQ(Tables(m_db.User()).size(), 13u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(ColumnsOf(m_db.User(), tables[i]->name), ColumnsOf(*tables[i])) << tables[i]->name;
        EXPECT_EQ(CountRows(m_db.User(), tables[i]->name), tables[i] == &kMyLoginInfoTable ? "1" : "0");
    }
    std::string mine = Ok("11:");
    for (const char* field : {"\"_id\":\"1\"", "\"int_organization_seq\":\"-1\"", "\"bool_use_co_ext_length\":\"1\"",
                              "\"int_length_co_ext\":\"6\"", "\"int_ring_output_vol\":\"6\"",
                              "\"str_program_version\":\"R6.1.5\"", "\"bool_enable_call_recording\":\"0\""})
        EXPECT_NE(mine.find(field), std::string::npos) << field;
}

TEST_F(FilesTest, ReopenKeepsTheData) {
    OpenBoth();
    // Changes int_voice_codec so that the reopened database can show the change reached the file.
    Ok("10:(int_voice_codec = 4)");
    EXPECT_EQ(Ok("8:"), "Close User DB Success");
    EXPECT_EQ(Ok("1:"), "Close Common DB Success");
    // Reopening both databases in turn must find alice and codec 4 again.
    EXPECT_EQ(Ok("0:"), "success");
    EXPECT_EQ(Scalar(m_db.Common(), "select str_user_id from login_settings"), "alice");
    Ok("7:");
    EXPECT_EQ(Scalar(m_db.User(), "select int_voice_codec from my_login_info"), "4");
}

TEST_F(FilesTest, StoredVersionDecidesWhetherTheCommonDatabaseOpens) {
    struct Case {
        const char* stamp;
        bool opens;
    };
    // R6.1.10 must be refused even though a character-wise comparison puts it below R6.1.5, so the
    // parts are compared as numbers. R6.2.0 is refused too, while the current R6.1.5 and the older
    // R6.0.20 open.
    for (const Case& c : {Case{"R6.2.0", false}, Case{"R6.1.10", false}, Case{"R6.1.5", true}, Case{"R6.0.20", true}}) {
        Ok("0:");
        m_db.Common().ExecuteUpdate("update login_settings set str_program_version = ?", {std::string(c.stamp)});
        Ok("1:");
        // A refused open answers failure with code 0 and the current version as text, and it
        // leaves the stored stamp untouched.
        Answer a = Run("0:");
        if (c.opens) {
            EXPECT_TRUE(a.success) << c.stamp << " " << a;
            EXPECT_EQ(Scalar(m_db.Common(), "select str_program_version from login_settings"), "R6.1.5");
        } else {
            EXPECT_FALSE(a.success) << c.stamp;
            EXPECT_EQ(a.code, 0);
            EXPECT_EQ(a.text, "R6.1.5");
            EXPECT_EQ(Scalar(m_db.Common(), "select str_program_version from login_settings"), c.stamp);
            // Restores the current stamp so that the next case can open again.
            m_db.Common().ExecuteUpdate("update login_settings set str_program_version = 'R6.1.5'");
        }
        Ok("1:");
    }
}

TEST_F(FilesTest, OldEncryptedDatabaseGainsTheMissingColumnsInOrder) {
    dbfiles::MakePrivateFolders(AppDir() + "/UserData");
    {
        // OpenFile opens without create, so the second Open with SQLITE_OPEN_CREATE makes the
        // file, which is then keyed with the common key.
        auto old = OpenFile(CommonPath(), "");
        old->Open(CommonPath().c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        old->SetKey(CommonPath().c_str(), CommonKey().c_str());
        old->ExecuteUpdate(OldCreateStatement(kLoginSettingsTable, {kLoginSettingsAdded}).c_str());
        old->ExecuteUpdate(OldCreateStatement(kMultiLoginProfilesTable, {kMultiLoginProfilesAdded}).c_str());
        old->ExecuteUpdate(
            "insert into login_settings values (NULL, 'bob', '', 0, 0, '1.1.1.1', 0, '', '', 0, 'ENG', 0, 0, "
            "'R6.0.20')");
    }
    // Opening an old encrypted file adds the missing columns in schema order, fills them with
    // defaults and raises the stamp from R6.0.20 to R6.1.5.
    EXPECT_EQ(Ok("0:"), "success");
    EXPECT_EQ(ColumnsOf(m_db.Common(), "login_settings"), ColumnsOf(kLoginSettingsTable));
    EXPECT_EQ(ColumnsOf(m_db.Common(), "multi_login_profiles"), ColumnsOf(kMultiLoginProfilesTable));
    EXPECT_EQ(Scalar(m_db.Common(), "select int_max_conv || ',' || str_debugging_port || ',' || str_program_version "
                                    "from login_settings"),
              "1000,7890,R6.1.5");
}

TEST_F(FilesTest, PlainCommonDatabaseIsMovedWithEveryRowAndColumn) {
    // R6.0.12 stamps an older plain database, and the move must carry every row and column across.
    MakePlainCommon("R6.0.12");
    ExpectMovedCommon();
}

// A plain file is plain whatever its stamp says; keying it would make it unreadable.
TEST_F(FilesTest, PlainFileStampedAsEncryptedIsMovedToo) {
    MakePlainCommon("R6.0.13");
    ExpectMovedCommon();
}

TEST_F(FilesTest, StaleTemporaryFileDoesNotBlockTheMove) {
    MakePlainCommon("R6.0.1");
    {
        // What an earlier, interrupted move leaves: an encrypted file that already has the tables.
        auto stale = std::make_unique<CppSQLite3Connection>();
        const std::string enc = AppDir() + "/UserData/enc.db";
        stale->Open(enc.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        stale->SetKey(enc.c_str(), CommonKey().c_str());
        // Leaves an enc.db that already has the common tables; the next open must still succeed
        // and remove it.
        CreateCommonTables(*stale);
    }
    EXPECT_EQ(Ok("0:"), "success");
    EXPECT_FALSE(Exists(AppDir() + "/UserData/enc.db"));
    EXPECT_EQ(Scalar(m_db.Common(), "select str_user_id from login_settings"), "bob");
}

TEST_F(FilesTest, FailedMoveLeavesThePlainDatabaseOpenableAndRetries) {
    // A NULL that the encrypted table refuses makes the copy fail after the first table.
    MakePlainCommon("R6.0.5", /*allowNull=*/true);
    // The copy into the encrypted file fails on eve's NULL, and the open answers code 0 with the
    // constraint error.
    Answer a = Run("0:");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 0);
    EXPECT_NE(a.text.find("SQLITE_CONSTRAINT[19]"), std::string::npos) << a;
    // After the failure the temporary file is gone and the common file is still plain.
    EXPECT_FALSE(Exists(AppDir() + "/UserData/enc.db"));
    ASSERT_TRUE(dbfiles::IsPlainDatabaseFile(CommonPath()));
    Ok("1:");
    {
        auto plain = OpenFile(CommonPath(), "");
        // The plain file keeps its old stamp and both profile rows, so nothing was lost.
        EXPECT_EQ(Scalar(*plain, "select str_program_version from login_settings"), "R6.0.5");
        EXPECT_EQ(Scalar(*plain, "select count(*) from multi_login_profiles"), "2");
        // Clearing the NULL lets the next open complete the move with both rows.
        plain->ExecuteUpdate("update multi_login_profiles set int_call_control = 0 where int_call_control is null");
    }
    EXPECT_EQ(Ok("0:"), "success");
    EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(CommonPath()));
    EXPECT_EQ(CountRows(m_db.Common(), "multi_login_profiles"), "2");
}

TEST_F(FilesTest, PlainUserDatabaseIsMovedWithSessionKeysAndRedialTable) {
    Ok("0:");
    SetLogin("carol", "srv");
    const std::string name = "carol_srv";
    MakeOldUserDatabase(name, "", "R6.0.2");
    // The folder name carol_srv comes from the login settings, and the old plain file in it is
    // moved on the user open.
    EXPECT_EQ(Ok("7:"), HomeDir() + "/ZOR Client/" + name);
    EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(UserPath(name)));
    EXPECT_FALSE(Exists(UserFolder(name) + "/enc.db"));
    size_t count = 0;
    const TableDef* const* tables = UserTables(count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(ColumnsOf(m_db.User(), tables[i]->name), ColumnsOf(*tables[i])) << tables[i]->name;
    // "9R6.1.570" reads as codec 9 kept, the stamp raised to R6.1.5, int_length_co_ext 7 and
    // bool_use_co_ext_length 0, unlike the 6 and 1 a fresh row gets.
    EXPECT_EQ(Scalar(m_db.User(), "select int_voice_codec || str_program_version || int_length_co_ext || "
                                  "bool_use_co_ext_length from my_login_info"),
              "9R6.1.570");
    // "sess-7-1" is the session key sess-7 taken from conversation 7, followed by an
    // int_action_number of -1.
    EXPECT_EQ(Scalar(m_db.User(), "select str_session_key || int_action_number from conversation_log_info"),
              "sess-7-1");
    Ok("8:");
    // The moved user file is keyed with the common key followed by the user id.
    auto keyed = OpenFile(UserPath(name), CommonKey() + "carol");
    EXPECT_EQ(Scalar(*keyed, "select str_conv_log_content from conversation_log_info"), "hi");
}

TEST_F(FilesTest, SqlcipherShellReadsOurFilesWithTheKey) {
    // Skips when no sqlcipher shell can be found, since the checks below run the files through it.
    if (std::system("command -v sqlcipher > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlcipher shell";
    OpenBoth("dave", "pbx");
    Ok("8:");
    Ok("1:");
    auto shellRead = [&](const std::string& path, const std::string& key, const std::string& sql) {
        std::string quotedKey = key;
        // Doubles each single quote for the SQL literal, then resumes two places on to step over
        // the pair: a'b becomes a''b.
        for (size_t p = quotedKey.find('\''); p != std::string::npos; p = quotedKey.find('\'', p + 2))
            quotedKey.insert(p, "'");
        const std::string script = m_temp / "script.sql", out = m_temp / "out.txt";
        std::ofstream(script) << "PRAGMA key = '" << quotedKey << "';\n" << sql << "\n";
        std::string command = "sqlcipher '" + path + "' < '" + script + "' > '" + out + "' 2>&1";
        std::system(command.c_str());
        std::ifstream in(out);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(shellRead(CommonPath(), CommonKey(), "select str_user_id, str_language from login_settings;"),
              "dave|ENG\n");
    EXPECT_EQ(shellRead(UserPath("dave_pbx"), CommonKey() + "dave", "select int_length_co_ext from my_login_info;"),
              "6\n");
    // A wrong key must fail in the shell with a not-a-database message.
    EXPECT_NE(shellRead(CommonPath(), "wrong key", "select count(*) from login_settings;").find("not a database"),
              std::string::npos);
}

TEST_F(FilesTest, WrongKeyIsReportedAtOpen) {
    {
        // The common database is made under the key from this environment variable. Once the scope
        // restores the variable, the next open uses another key.
        zor_test::ScopedEnv other("ZOR_COMMON_DB_PASSPHRASE", "another pass phrase");
        Ok("0:");
        Ok("1:");
    }
    Answer a = Run("0:");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 0);
    // The open fails at once with the SQLite message and leaves the connection closed.
    EXPECT_NE(a.text.find("file is encrypted or is not a database"), std::string::npos) << a;
    EXPECT_FALSE(m_db.Common().IsOpen());
}

TEST_F(FilesTest, UserIdAndServerCannotLeaveTheirFolders) {
    Ok("0:");
    // Each pair holds a path separator or is "..", so the folder name could point outside the
    // folders, and every open must fail with code 7.
    for (auto [user, server] : {std::pair<const char*, const char*>{"../../evil", "srv"}, {"bob", "a/b"},
                                {"..", "srv"}, {"x", ".."}}) {
        SetLogin(user, server);
        Answer a = Run("7:");
        EXPECT_FALSE(a.success) << user << " " << server;
        EXPECT_EQ(a.code, 7);
        EXPECT_FALSE(m_db.User().IsOpen());
    }
    // No folder appears where a ../../evil user id would have led.
    EXPECT_FALSE(Exists(m_temp / "evil_srv"));
    EXPECT_FALSE(Exists(AppDir() + "/evil_srv"));
}

TEST_F(FilesTest, OpenFailuresAnswerWithTheirCode) {
    // Opening the user database before the common one fails with code 7.
    Answer a = Run("7:");
    EXPECT_EQ(a.code, 7);
    EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: Database not open");

    // With an empty application folder the path becomes /UserData, and the open must fail rather
    // than create a folder at the root.
    m_db.SetFolders(std::make_shared<CFixedDatabaseFolders>("", HomeDir()));
    a = Run("0:");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 0);
    EXPECT_FALSE(Exists("/UserData"));
}

TEST_F(FilesTest, EmptyFileIsTreatedAsMissing) {
    dbfiles::MakePrivateFolders(AppDir() + "/UserData");
    // A zero-byte file counts as missing: the open builds the tables and the default row in it and
    // encrypts it.
    ASSERT_TRUE(dbfiles::CreatePrivateFile(CommonPath()));
    EXPECT_EQ(Ok("0:"), "success");
    EXPECT_EQ(Tables(m_db.Common()), (std::set<std::string>{"login_settings", "multi_login_profiles"}));
    EXPECT_EQ(CountRows(m_db.Common(), "login_settings"), "1");
    EXPECT_FALSE(dbfiles::IsPlainDatabaseFile(CommonPath()));
}

// What a first start killed in the middle of making the database leaves: a file that already has
// pages and the journal that takes them back. A child process writes more than the page cache
// holds (2 MiB) inside the creating transaction and ends without committing.
void LeaveCutOffCreation(const std::string& path, const std::string& key, bool user) {
    // The child writes 1000 blobs of 4000 bytes, about 4 MB or twice the 2 MiB cache, so pages
    // reach both the file and the journal before it exits.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            CppSQLite3Connection connection;
            connection.Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            connection.SetKey(path.c_str(), key.c_str());
            // The explicit transaction keeps the whole creation uncommitted.
            connection.ExecuteUpdate("begin transaction");
            if (user) {
                CreateUserTables(connection);
                InsertDefaultMyLoginInfo(connection);
            } else {
                CreateCommonTables(connection);
                InsertDefaultLoginSettings(connection);
            }
            connection.ExecuteUpdate(
                "create table filler (b blob); with recursive n(i) as (select 1 union all select i + 1 from n where "
                "i < 1000) insert into filler select randomblob(4000) from n");
            _exit(0);  // before the connection's close could roll the transaction back
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The parent checks that the child exited cleanly and left both a non-empty database and a
    // non-empty journal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(dbfiles::FileSize(path), 0);
    ASSERT_GT(dbfiles::FileSize(path + "-journal"), 0);
}

TEST_F(FilesTest, FirstStartCutOffIsMadeAnewAtTheNextStart) {
    dbfiles::MakePrivateFolders(AppDir() + "/UserData");
    LeaveCutOffCreation(CommonPath(), CommonKey(), false);
    // The next open takes back the journal, makes the database anew with its default row and
    // leaves no journal behind.
    EXPECT_EQ(Ok("0:"), "success");
    EXPECT_EQ(Tables(m_db.Common()), (std::set<std::string>{"login_settings", "multi_login_profiles"}));
    EXPECT_EQ(Scalar(m_db.Common(), "select str_program_version from login_settings"), "R6.1.5");
    EXPECT_FALSE(Exists(CommonPath() + "-journal"));

    SetLogin("erin", "pbx");
    dbfiles::MakePrivateFolders(UserFolder("erin_pbx"));
    // The same for the user database, keyed with the common key followed by the user id.
    LeaveCutOffCreation(UserPath("erin_pbx"), CommonKey() + "erin", true);
    EXPECT_EQ(Ok("7:"), HomeDir() + "/ZOR Client/erin_pbx");
    EXPECT_EQ(Tables(m_db.User()).size(), 13u);
    EXPECT_EQ(CountRows(m_db.User(), "my_login_info"), "1");
    // Closing and reopening shows that the rebuilt user database stays usable.
    Ok("8:");
    EXPECT_EQ(Ok("7:"), HomeDir() + "/ZOR Client/erin_pbx");
}

TEST_F(FilesTest, FailedOpenLeavesTheConnectionClosed) {
    Ok("0:");
    SetLogin("fay", "pbx");
    dbfiles::MakePrivateFolders(UserFolder("fay_pbx"));
    {
        // Keyed and readable, but without the table the open reads its stamp from.
        auto partial = OpenFile(UserPath("fay_pbx"), "");
        // As above, the Open with SQLITE_OPEN_CREATE makes the file, which is keyed with the
        // user's key so that only the missing table can fail the open.
        partial->Open(UserPath("fay_pbx").c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        partial->SetKey(UserPath("fay_pbx").c_str(), (CommonKey() + "fay").c_str());
        partial->ExecuteUpdate(CreateTableStatement(kConversationInfoTable).c_str());
    }
    Answer a = Run("7:");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 7);
    // The open reports the missing table and must not leave the connection open on the half-made
    // file.
    EXPECT_NE(a.text.find("no such table: my_login_info"), std::string::npos) << a;
    EXPECT_FALSE(m_db.User().IsOpen());
}

TEST_F(FilesTest, NoLoginSettingsRowFailsTheUserOpen) {
    Ok("0:");
    // Without a login settings row there is no user id to name the user database.
    m_db.Common().ExecuteUpdate("delete from login_settings");
    Answer a = Run("7:");
    EXPECT_EQ(a.code, 7);
    EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: No login settings");
    EXPECT_FALSE(m_db.User().IsOpen());
}

TEST_F(FilesTest, OlderEncryptedUserDatabaseIsMigrated) {
    Ok("0:");
    SetLogin("gus", "pbx");
    MakeOldUserDatabase("gus_pbx", CommonKey() + "gus", "R6.0.20");
    Ok("7:");
    size_t count = 0;
    const TableDef* const* tables = UserTables(count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(ColumnsOf(m_db.User(), tables[i]->name), ColumnsOf(*tables[i])) << tables[i]->name;
    EXPECT_EQ(Scalar(m_db.User(), "select str_program_version || '|' || int_voice_codec || '|' || int_length_co_ext "
                                  "from my_login_info"),
              "R6.1.5|9|7");
    EXPECT_EQ(Scalar(m_db.User(), "select str_session_key || int_action_number from conversation_log_info"),
              "sess-7-1");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from sqlite_master where type = 'index' and name in "
                                  "('conversation_log_order', 'conversation_session_key')"),
              "2");
}

TEST_F(FilesTest, NewerUserDatabaseIsOpenedUnchanged) {
    Ok("0:");
    SetLogin("hal", "pbx");
    MakeOldUserDatabase("hal_pbx", CommonKey() + "hal", "R6.2.0");
    // Packs the two column counts into one number, my_login_info times 1000 plus
    // conversation_log_info, to compare before and after.
    auto columns = [](CppSQLite3Connection& connection) {
        return ColumnsOf(connection, "my_login_info").size() * 1000 + ColumnsOf(connection, "conversation_log_info").size();
    };
    size_t before = 0;
    {
        auto file = OpenFile(UserPath("hal_pbx"), CommonKey() + "hal");
        before = columns(*file);
    }
    // A stamp newer than the program, R6.2.0, opens without added columns, without redial_info and
    // without a new stamp.
    EXPECT_EQ(Ok("7:"), HomeDir() + "/ZOR Client/hal_pbx");
    EXPECT_EQ(columns(m_db.User()), before);
    EXPECT_EQ(Tables(m_db.User()).count("redial_info"), 0u);
    EXPECT_EQ(Scalar(m_db.User(), "select str_program_version from my_login_info"), "R6.2.0");
}

TEST_F(FilesTest, FoldersOthersCouldEnterAreClosed) {
    // Home is left open to others at 0755; each program folder starts at 0770, except the ZOR
    // Client folder at 0755.
    ASSERT_EQ(chmod(HomeDir().c_str(), 0755), 0);
    const std::string files = HomeDir() + "/ZOR Client";
    const std::string user = files + "/ivy_pbx";
    for (const std::string& folder : {AppDir(), AppDir() + "/UserData", UserFolder("ivy_pbx"), files, user,
                                      user + "/Voicemails", user + "/Recordings"}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        ASSERT_EQ(chmod(folder.c_str(), folder == files ? 0755 : 0770), 0);
    }
    // Opening the common database closes the application, UserData and ZOR Client folders to 0700,
    // but leaves the user's UserData folder at 0770 until the user open.
    Ok("0:");
    for (const std::string& folder : {AppDir(), AppDir() + "/UserData", files})
        EXPECT_EQ(FileMode(folder), 0700) << folder;
    EXPECT_EQ(FileMode(UserFolder("ivy_pbx")), 0770);
    SetLogin("ivy", "pbx");
    // UserData is loosened again to show that the user open tightens it as well.
    ASSERT_EQ(chmod((AppDir() + "/UserData").c_str(), 0750), 0);
    Ok("7:");
    for (const std::string& folder : {AppDir() + "/UserData", UserFolder("ivy_pbx"), user, user + "/Voicemails",
                                      user + "/Recordings"})
        EXPECT_EQ(FileMode(folder), 0700) << folder;
    // The home folder keeps its 0755, since only the program's own folders are changed.
    EXPECT_EQ(FileMode(HomeDir()), 0755);
}

TEST_F(FilesTest, NulInTheUserIdNamesNoDatabase) {
    Ok("0:");
    SetLogin("ev", "pbx");
    // A first open makes ev_pbx, so a name cut off at the NUL would find an existing database.
    Ok("7:");
    Ok("8:");
    SetLogin(std::string("ev\0il", 5), "pbx");
    // The stored id keeps all five bytes, the NUL included.
    EXPECT_EQ(Scalar(m_db.Common(), "select length(cast(str_user_id as blob)) from login_settings"), "5");
    Answer a = Run("7:");
    EXPECT_EQ(a.code, 7);
    EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: User id or server address cannot name a folder");
    EXPECT_FALSE(m_db.User().IsOpen());
}

class PruneTest : public FilesTest {
protected:
    void SetUp() override {
        OpenBoth();
        // Five conversations; c2 and c3 share a date, so one of them sits on the limit of three.
        const char* dates[] = {"2021-01-01", "2021-01-02", "2021-01-02", "2021-01-04", "2021-01-05"};
        // Each conversation gets two log rows, timed 10:00 and 10:01 on its date, for ten log rows
        // in all.
        for (int id = 1; id <= 5; ++id) {
            m_db.User().ExecuteUpdate(
                "insert into conversation_info values (?, 1, 0, '', ?, '', '', '', 0, '', '', '', '', 0, 0)",
                {int64_t{id}, std::string(dates[id - 1])});
            for (int n = 0; n < 2; ++n)
                m_db.User().ExecuteUpdate(
                    "insert into conversation_log_info values (NULL, ?, ?, 1, 0, ?, '', 0, '', 0, 0, 0, '', '', '', "
                    "'', '', '', 0, 0, '')",
                    {int64_t{n + 1}, int64_t{id}, std::string(dates[id - 1]) + " 10:0" + std::to_string(n)});
        }
        // Closes the user database so that each test's open applies the limits carried in its
        // payload.
        Ok("8:");
    }
    std::string Ids() {
        return Scalar(m_db.User(), "select group_concat(int_conv_id) from (select int_conv_id from conversation_info "
                                   "order by int_conv_id)");
    }
    std::string LogConversations() {
        return Scalar(m_db.User(), "select group_concat(int_conv_id) from (select distinct int_conv_id from "
                                   "conversation_log_info order by int_conv_id)");
    }
};

TEST_F(PruneTest, KeepsTheNewestConversationsWithTheirLogs) {
    // A limit of 2 keeps conversations 4 and 5, the two newest dates, together with their four log
    // rows.
    Ok("7:{\"int_max_conv\":\"2\",\"int_max_conv_log\":\"0\"}");
    EXPECT_EQ(Ids(), "4,5");
    EXPECT_EQ(LogConversations(), "4,5");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_log_info"), "4");
}

TEST_F(PruneTest, AConversationSharingADateWithARemovedOneStays) {
    // With a limit of 3 either c2 or c3 goes. The count and the match between conversations and
    // logs are checked, not which one was removed.
    Ok("7:{\"int_max_conv\":\"3\"}");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "3");
    // Every kept conversation still has its log rows, every removed one has none.
    EXPECT_EQ(LogConversations(), Ids());
}

TEST_F(PruneTest, LogLimitKeepsTheNewestRows) {
    // A log limit of 3 keeps the three latest rows by time and removes no conversation.
    Ok("7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"3\"}");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "5");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(str_conv_log_datetime) from (select str_conv_log_datetime "
                                  "from conversation_log_info order by 1)"),
              "2021-01-04 10:01,2021-01-05 10:00,2021-01-05 10:01");
}

// Log rows past the limit go by row, so rows that share a date with a removed one stay.
TEST_F(PruneTest, LogLimitCountsRowsThatShareADate) {
    // This first open has no limits; it only lets all ten log rows be given one date before the
    // limited open.
    Ok("7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"0\"}");
    m_db.User().ExecuteUpdate("update conversation_log_info set str_conv_log_datetime = '2021-02-02 10:00'");
    Ok("8:");
    Ok("7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"4\"}");
    // Exactly four rows stay, even though all ten share the date.
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_log_info"), "4");
}

TEST_F(PruneTest, NoLimitOrANegativeOneKeepsEverything) {
    // Zero, negative and missing limits all keep the five conversations and ten log rows. Each
    // pass closes the database so that the next open prunes again.
    for (const char* payload : {"{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"0\"}",
                                "{\"int_max_conv\":\"-1\",\"int_max_conv_log\":\"-5\"}", "{}"}) {
        Ok(std::string("7:") + payload);
        EXPECT_EQ(Ids(), "1,2,3,4,5") << payload;
        EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_log_info"), "10");
        Ok("8:");
    }
}

}  // namespace
}  // namespace dbtest
