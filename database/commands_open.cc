// Opening the two databases: creation, keys, the move of a plain file to an encrypted one,
// column migrations, the version check and the trimming of old conversations.
#include "core/constants.h"
#include "database/command_handlers.h"
#include "database/db_migrations.h"
#include "database/sqlite_transaction.h"
#include "database/versions.h"

namespace {

constexpr int kOpenReadWrite = SQLITE_OPEN_READWRITE;
constexpr int kOpenCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

[[noreturn]] void Fail(const std::string& text) { throw CppSQLite3Exception(CPPSQLITE_ERROR, text.c_str()); }

// What differs between the common and a user database.
struct DatabaseKind {
    const TableDef* const* (*tables)(size_t& count);
    void (*createTables)(CppSQLite3Connection&);
    void (*insertDefaultRow)(CppSQLite3Connection&);
    void (*migrate)(CppSQLite3Connection&, Stamp);
    const char* stampTable;
};

constexpr DatabaseKind kCommonKind{CommonTables, CreateCommonTables, InsertDefaultLoginSettings,
                                   AddLoginSettingsColumns, "login_settings"};
constexpr DatabaseKind kUserKind{UserTables, CreateUserTables, InsertDefaultMyLoginInfo, AddMyLoginInfoColumns,
                                 "my_login_info"};

// Opens and keys the file, then reads it once so that a wrong key fails here, not later. That read
// also rolls back what a write that was cut off left in a journal. Returns the number of schema
// entries the file then holds.
int64_t OpenKeyed(CppSQLite3Connection& connection, const std::string& path, int flags, const std::string& key) {
    if (connection.Open(path.c_str(), flags) != SQLITE_OK) Fail("Unable to open database file");
    // Our sqlite3_* calls must reach SQLCipher whatever else the process loaded (WebKit brings
    // plain SQLite): only SQLCipher answers its version, and a plain library would write the file
    // in the clear. Asked before the key, which reads nothing of the file.
    bool cipher = false;
    try {
        CppSQLite3Cursor version = connection.ExecuteQuery("PRAGMA cipher_version");
        cipher = !version.AtEnd() && version.ColumnText(0) && *version.ColumnText(0);
    } catch (const CppSQLite3Exception&) {
    }
    if (!cipher) {
        connection.Close();
        Fail("The database library does not encrypt");
    }
    if (key.empty() || connection.SetKey(path.c_str(), key.c_str()) != SQLITE_OK) {
        connection.Close();
        Fail("Unable to set the database key");
    }
    try {
        CppSQLite3Cursor cursor = connection.ExecuteQuery("select count(*) from sqlite_master");
        return cursor.ColumnInt64(0);
    } catch (const CppSQLite3Exception&) {
        connection.Close();
        throw;
    }
}

// Tables and default row in one transaction, so a creation that is cut off leaves no tables.
void CreateSchema(CppSQLite3Connection& connection, const DatabaseKind& kind) {
    CSQLiteTransaction transaction(connection);
    kind.createTables(connection);
    kind.insertDefaultRow(connection);
    transaction.Commit();
}

// Removes the temporary file of a move unless the move got to the end.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) { dbfiles::RemoveDatabaseFile(m_path); }
    ~TemporaryFile() {
        if (!m_bKept) dbfiles::RemoveDatabaseFile(m_path);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Path() const { return m_path; }
    void Keep() { m_bKept = true; }

private:
    std::string m_path;
    bool m_bKept = false;
};

void DetachQuietly(CppSQLite3Connection& connection) {
    try {
        connection.ExecuteUpdate("DETACH DATABASE enc");
    } catch (const CppSQLite3Exception&) {
    }
}

// Moves a plain database to an encrypted file at the same path. The plain file is only replaced,
// by an atomic rename, once the encrypted copy is complete; until then it stays as it was, so a
// failure leaves a database that the next open finds plain again and moves anew.
void MoveToEncrypted(CppSQLite3Connection& connection, const std::string& folder, const std::string& path,
                     const std::string& key, const DatabaseKind& kind) {
    TemporaryFile temporary(folder + "/enc.db");
    if (connection.Open(path.c_str(), kOpenReadWrite) != SQLITE_OK) Fail("Unable to open database file");
    kind.migrate(connection, Stamp::Skip);
    {
        if (!dbfiles::CreatePrivateFile(temporary.Path())) Fail("Unable to create database file");
        CppSQLite3Connection local;
        OpenKeyed(local, temporary.Path(), kOpenCreate, key);
        CSQLiteTransaction transaction(local);
        kind.createTables(local);
        transaction.Commit();
        local.Close();
    }
    connection.ExecuteUpdate("ATTACH DATABASE ? AS enc KEY ?", {temporary.Path(), key});
    try {
        CSQLiteTransaction transaction(connection);
        size_t count = 0;
        const TableDef* const* tables = kind.tables(count);
        for (size_t i = 0; i < count; ++i) {
            std::string table = tables[i]->name;
            connection.ExecuteUpdate(("INSERT INTO enc." + table + " SELECT * FROM main." + table).c_str(), {});
        }
        WriteVersionStamp(connection, std::string("enc.") + kind.stampTable);
        transaction.Commit();
    } catch (const CppSQLite3Exception&) {
        DetachQuietly(connection);
        throw;
    }
    connection.ExecuteUpdate("DETACH DATABASE enc");
    connection.Close();
    if (!dbfiles::ReplaceFile(temporary.Path(), path)) Fail("Unable to replace the database file");
    temporary.Keep();
    OpenKeyed(connection, path, kOpenReadWrite, key);
}

// What OpenDatabase found: no database (made anew), a plain file (moved), or an encrypted file,
// which was written by this or an older program (migrated) or by a newer one (opened as it is).
enum class FoundFile { None, Plain, Current, Newer };

FoundFile OpenAsFound(CppSQLite3Connection& connection, const std::string& folder, const std::string& path,
                       const std::string& key, const DatabaseKind& kind) {
    dbfiles::MakePrivateFolders(folder);
    if (dbfiles::FileSize(path) < 0) {
        if (!dbfiles::CreatePrivateFile(path)) Fail("Unable to create database file");
    } else if (dbfiles::IsPlainDatabaseFile(path)) {
        MoveToEncrypted(connection, folder, path, key, kind);
        return FoundFile::Plain;
    }
    // Whether the database must be made is only known once the journal of a first start that
    // was cut off has been rolled back: the file may have had pages and then have none.
    if (OpenKeyed(connection, path, kOpenReadWrite, key) == 0) {
        CreateSchema(connection, kind);
        return FoundFile::None;
    }
    if (IsVersionOlder(ReadVersionStamp(connection, kind.stampTable), DB_PROGRAM_VERSION)) return FoundFile::Newer;
    kind.migrate(connection, Stamp::Write);
    return FoundFile::Current;
}

// Opens a database in whatever state its file is in: missing or without tables, plain, or
// encrypted. An open that fails leaves the connection closed.
FoundFile OpenDatabase(CppSQLite3Connection& connection, const std::string& folder, const std::string& path,
                       const std::string& key, const DatabaseKind& kind) {
    try {
        return OpenAsFound(connection, folder, path, key, kind);
    } catch (...) {
        connection.CloseQuietly();
        throw;
    }
}

// Keeps the newest conversations (by the text order of their date and time) and the newest log
// rows; a limit of 0 or below keeps everything. Conversations go by id together with their log
// rows, so a kept conversation never loses its row, whatever dates it shares with others.
void PruneConversations(CppSQLite3Connection& user, int maxConversations, int maxLogRows) {
    auto count = [&user](const char* sql) {
        CppSQLite3Cursor cursor = user.ExecuteQuery(sql);
        return cursor.AtEnd() ? int64_t{0} : cursor.ColumnInt64(0);
    };
    CSQLiteTransaction transaction(user);
    if (maxConversations > 0 && count("select count(*) from conversation_info") > maxConversations) {
        std::vector<std::string> ids;
        for (CppSQLite3Cursor cursor = user.ExecuteQuery(
                 "select int_conv_id from conversation_info order by str_conv_datetime desc limit -1 offset ?",
                 {int64_t{maxConversations}});
             !cursor.AtEnd(); cursor.Step()) {
            ids.emplace_back(cursor.ColumnText(0));
        }
        for (const std::string& id : ids) {
            user.ExecuteUpdate("delete from conversation_log_info where int_conv_id = ?", {id});
            user.ExecuteUpdate("delete from conversation_info where int_conv_id = ?", {id});
        }
    }
    if (maxLogRows > 0 && count("select count(*) from conversation_log_info") > maxLogRows) {
        user.ExecuteUpdate(
            "delete from conversation_log_info where _id in (select _id from conversation_log_info "
            "order by str_conv_log_datetime desc limit -1 offset ?)",
            {int64_t{maxLogRows}});
    }
    transaction.Commit();
}

}  // namespace

void OpenCommonDb(SQLiteCommand& command) {
    const std::string folder = command.db.DatabasesFolder();
    FoundFile found = OpenDatabase(command.db.Common(), folder, folder + COMMON_DB_FILE_NAME,
                                   COMMON_DB_PASSPHRASE.Value(), kCommonKind);
    dbfiles::MakePrivateFolder(command.db.UserFilesFolder());
    if (found != FoundFile::Newer) {
        command.Succeed("success");
    } else {
        command.Fail(DB_PROGRAM_VERSION);
    }
}

void OpenUserDb(SQLiteCommand& command) {
    int maxConversations = AtoiClamped(command.Key("int_max_conv").c_str());
    int maxLogRows = AtoiClamped(command.Key("int_max_conv_log").c_str());

    std::string userId, serverAddress;
    {
        CppSQLite3Cursor cursor = command.db.Common().ExecuteQuery("select str_user_id, str_server_ip from login_settings");
        if (cursor.AtEnd()) Fail("No login settings");
        // Read whole: a NUL inside must be refused, not silently cut the name short.
        userId = cursor.ColumnString(0);
        serverAddress = cursor.ColumnString(1);
    }
    if (!dbfiles::IsSafeNamePart(userId) || !dbfiles::IsSafeNamePart(serverAddress))
        Fail("User id or server address cannot name a folder");
    const std::string name = userId + "_" + serverAddress;

    const std::string userFiles = command.db.UserFilesFolder() + "/" + name;
    dbfiles::MakePrivateFolder(command.db.UserFilesFolder());
    dbfiles::MakePrivateFolder(userFiles);
    dbfiles::MakePrivateFolder(userFiles + "/Voicemails");
    dbfiles::MakePrivateFolder(userFiles + "/Recordings");

    dbfiles::MakePrivateFolder(command.db.DatabasesFolder());
    const std::string folder = command.db.DatabasesFolder() + "/" + name;
    const std::string path = folder + "/" + name + ".db";
    const std::string key = COMMON_DB_PASSPHRASE.Value() + userId;
    CppSQLite3Connection& user = command.db.User();
    FoundFile found = OpenDatabase(user, folder, path, key, kUserKind);
    // Only the open of a file that was encrypted already trims; a file just made or moved is not.
    bool existed = found == FoundFile::Current || found == FoundFile::Newer;
    if (existed && (maxConversations != 0 || maxLogRows != 0)) PruneConversations(user, maxConversations, maxLogRows);
    command.Succeed(userFiles);
}
