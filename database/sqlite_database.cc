/*
 * A single process-wide database object turns the page's query texts into commands. It splits
 * "<code>:<payload>", looks the code up in the command table and prepares the payload. It then
 * runs the handler with both connections reachable through the command, and on an exception rolls
 * back any open transaction on both connections before answering the failure with the command's
 * code. The folder getters resolve the database and user-file locations from the injected folders
 * object and throw when it cannot give them. The free functions at the end reach the one instance
 * through a function-local static.
 */
#include "database/sqlite_database.h"

#include <stdexcept>

#include "core/constants.h"
#include "database/command_context.h"
#include "database/sqlite_transaction.h"

CSQLiteDatabase::CSQLiteDatabase(std::shared_ptr<IDatabaseFolders> folders) : m_folders(std::move(folders)) {}

// The folder is refused in three cases: there is no folders object, the lookup reports failure, or
// it gives an empty path. Each case throws the same database exception, so a command handler's
// failure answer carries that message.
std::string CSQLiteDatabase::AppDataDir() {
    std::string dir;
    if (!m_folders || !m_folders->GetAppDataDir(dir) || dir.empty())
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Application data folder not available");
    return dir;
}

std::string CSQLiteDatabase::DatabasesFolder() { return AppDataDir() + USER_DATA_FOLDER; }

// The return value of GetHomeDir is not consulted; only an empty result counts as unavailable.
std::string CSQLiteDatabase::HomeDir() {
    std::string dir;
    if (m_folders) m_folders->GetHomeDir(dir);
    if (dir.empty()) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Home folder not available");
    return dir;
}

std::string CSQLiteDatabase::UserFilesFolder() { return HomeDir() + "/" + PRODUCT_NAME; }

// For "12:abc", the code text is "12" and the payload is "abc". A text without a colon, such as
// "7", is both the code text and the whole payload. An unknown code, or a table entry without a
// handler, returns with no answer at all.
void CSQLiteDatabase::ProcessQuery(std::string text, ISQLiteQueryCallback& callback) {
    auto colon = text.find(':');
    std::string commandText = colon == std::string::npos ? text : text.substr(0, colon);
    int code = AtoiClamped(commandText.c_str());
    const CommandEntry* entry = FindCommand(code);
    if (!entry || !entry->handler) return;

    CQueryAnswer answer(callback);
    // commandText was copied before this, so moving text into the payload in the no-colon case
    // leaves the code unaffected.
    SQLiteCommand command{code, colon == std::string::npos ? std::move(text) : text.substr(colon + 1), {},
                          *this, answer};
    std::string& payload = command.payload;
    // Only a payload that starts with '{' and ends with '}' is parsed as a flat key map. Any other
    // payload has each two-character sequence backslash-n replaced by a real newline.
    if (!payload.empty() && payload.front() == '{' && payload.back() == '}') {
        // Values are bound, so the key map keeps them as sent; the doubled quotes are for the
        // clause readers, which read the payload as SQL text.
        CUtilities::ParseFlatJson(payload, command.keys);
        // The quote doubling comes after parsing, so the key map holds the values as sent. For
        // example, O'Neil stays O'Neil in the keys and becomes O''Neil in the payload text.
        ReplaceAll(payload, "'", "''");
    } else {
        ReplaceAll(payload, "\\n", "\n");
    }

    std::string failure;
    try {
        // The record cap is checked inside the try, before the handler runs. A payload over the
        // cap therefore becomes a failure with this command's code, and no handler work has
        // happened.
        RefuseBeyondRecordCap(payload, "$4*", "records");
        entry->handler(command);
        return;
    } catch (const CppSQLite3Exception& e) {
        failure = e.ErrorMessage();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Both connections are rolled back because a handler may have opened a transaction on either
    // one. The rollback comes before the answer, so the caller only hears of the failure once the
    // rollback is done.
    RollbackOpenTransaction(m_common);
    RollbackOpenTransaction(m_user);
    answer.Failure(code, failure);
}

namespace {

// Constructed on first use, with initialization that C++ makes thread-safe. A query that arrives
// before SetSQLiteDatabaseFolders runs with the default folders.
CSQLiteDatabase& ProcessDatabase() {
    static CSQLiteDatabase database(MakeDefaultDatabaseFolders());
    return database;
}

}  // namespace

// Only replaces the folders object; both connections are left as they are.
void SetSQLiteDatabaseFolders(std::shared_ptr<IDatabaseFolders> folders) {
    ProcessDatabase().SetFolders(std::move(folders));
}

void ProcessSQLiteQuery(std::string text, ISQLiteQueryCallback& callback) {
    ProcessDatabase().ProcessQuery(std::move(text), callback);
}
