#pragma once
// CSQLiteDatabase: the two database connections (the common database and the database of the
// signed-in user and server), the folders they live in, and the command frame that cuts a query,
// dispatches it through the command table and answers it. Lives on the one thread that runs the
// database queries; nothing in it is shared with another thread.
#include <memory>
#include <string>

#include "database/database_folders.h"
#include "database/sqlite_query.h"
#include "database/sqlite_wrapper.h"

class CSQLiteDatabase {
public:
    explicit CSQLiteDatabase(std::shared_ptr<IDatabaseFolders> folders);
    CSQLiteDatabase(const CSQLiteDatabase&) = delete;
    CSQLiteDatabase& operator=(const CSQLiteDatabase&) = delete;

    void SetFolders(std::shared_ptr<IDatabaseFolders> folders) { m_folders = std::move(folders); }
    void ProcessQuery(std::string text, ISQLiteQueryCallback& callback);

    CppSQLite3Connection& Common() { return m_common; }
    CppSQLite3Connection& User() { return m_user; }

    // The application data folder followed by "/UserData"; throws when there is no such folder.
    std::string DatabasesFolder();
    std::string AppDataDir();
    std::string HomeDir();
    // The home folder followed by "/ZOR Client".
    std::string UserFilesFolder();

private:
    std::shared_ptr<IDatabaseFolders> m_folders;
    CppSQLite3Connection m_common;
    CppSQLite3Connection m_user;
};
