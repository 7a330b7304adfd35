#pragma once
// Column migrations of databases written by older versions, and the version stamp.
#include <string>

#include "database/sqlite_wrapper.h"

// Whether a migration also writes the program version into the single-row table. The move from
// a plain to an encrypted file migrates the plain file without stamping it, so that a move that
// fails part-way leaves a file that is still recognised and moved next time.
enum class Stamp { Write, Skip };

// Adds the missing columns of login_settings and multi_login_profiles. A failure of the first
// read is thrown; later failures end the migration quietly.
void AddLoginSettingsColumns(CppSQLite3Connection& connection, Stamp stamp);
// Adds the missing columns of my_login_info, conversation_info and conversation_log_info (filling
// the session keys of the log rows when that column is new), creates redial_info when missing and
// the index of log rows by conversation and order.
void AddMyLoginInfoColumns(CppSQLite3Connection& connection, Stamp stamp);

// str_program_version of the row _id 1 of the table; empty when the row is missing or NULL.
std::string ReadVersionStamp(CppSQLite3Connection& connection, const char* table);
void WriteVersionStamp(CppSQLite3Connection& connection, const std::string& table);
