#pragma once
// The entry of the local database: the page's "sqlite_cmd:" queries, given without their prefix
// as "<code>:<payload>" in UTF-8. Runs synchronously on the calling thread, one query at a time
// (the program calls it from the thread of CSQLiteQueryQueue); the answer, if the command gives
// one, has been given when the call returns.
#include <memory>
#include <string>

#include "core/settings.h"
#include "database/database_folders.h"

// Most records of one list payload, and most keys of one session-key list: beyond it the query
// fails with its command's code and nothing is done.
inline constexpr CSetting DB_MAX_RECORDS{"ZOR_DB_MAX_RECORDS", "100000"};
// Most queries, and most characters of their texts, waiting for the database thread; a query
// that finds the queue empty is taken whatever its length.
inline constexpr CSetting DB_MAX_QUEUED_QUERIES{"ZOR_DB_MAX_QUEUED_QUERIES", "1000"};
inline constexpr CSetting DB_MAX_QUEUED_CHARACTERS{"ZOR_DB_MAX_QUEUED_CHARACTERS", "67108864"};

// Where a query's one answer goes; the controller adapts the browser router's callback to it.
// Texts are UTF-8.
class ISQLiteQueryCallback {
public:
    virtual ~ISQLiteQueryCallback() = default;
    virtual void Success(const std::string& text) = 0;
    virtual void Failure(int code, const std::string& text) = 0;
};

// Sets the folders of the process-wide database; call once before the first query.
void SetSQLiteDatabaseFolders(std::shared_ptr<IDatabaseFolders> folders);

// Runs one database command on the process-wide database and answers it through the callback
// once, or not at all for the codes that give no answer (23, negative codes, codes above 100).
void ProcessSQLiteQuery(std::string text, ISQLiteQueryCallback& callback);
