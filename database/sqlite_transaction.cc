/*
 * Opens a transaction when constructed and rolls it back in the destructor unless Commit succeeded
 * first.
 */
#include "database/sqlite_transaction.h"

CSQLiteTransaction::CSQLiteTransaction(CppSQLite3Connection& connection) : m_connection(connection) {
    m_connection.ExecuteUpdate("begin transaction;");
}

CSQLiteTransaction::~CSQLiteTransaction() {
    if (m_bOpen) RollbackOpenTransaction(m_connection);
}

void CSQLiteTransaction::Commit() {
    m_connection.ExecuteUpdate("commit transaction;");
    // This is cleared only after the commit returns, so a commit that throws still leaves the
    // destructor to roll back.
    m_bOpen = false;
}

void RollbackOpenTransaction(CppSQLite3Connection& connection) noexcept {
    // Autocommit being on means no transaction is open, for example after a failed commit has
    // already ended it.
    if (!connection.InTransaction()) return;
    try {
        connection.ExecuteUpdate("rollback transaction;");
    } catch (const CppSQLite3Exception&) {
    }
}
