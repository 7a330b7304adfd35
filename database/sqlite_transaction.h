#pragma once
// A transaction on one connection that rolls back unless it was committed, so that a command
// that fails part-way never leaves its rows half-written nor a transaction open.
#include "database/sqlite_wrapper.h"

class CSQLiteTransaction {
public:
    explicit CSQLiteTransaction(CppSQLite3Connection& connection);
    ~CSQLiteTransaction();
    CSQLiteTransaction(const CSQLiteTransaction&) = delete;
    CSQLiteTransaction& operator=(const CSQLiteTransaction&) = delete;

    void Commit();

private:
    CppSQLite3Connection& m_connection;
    bool m_bOpen = true;
};

// Rolls back whatever transaction the connection still has open; errors are swallowed.
void RollbackOpenTransaction(CppSQLite3Connection& connection) noexcept;
