#pragma once
// The tables of the two databases as data: every column in its stored order with its declared
// definition, the default rows of the two single-row tables, and the columns that databases of
// older versions receive when they are opened.
#include <cstddef>
#include <string>
#include <string_view>

#include "database/sqlite_wrapper.h"

struct ColumnDef {
    const char* name;
    const char* definition;    // everything after the name in the create statement
    const char* defaultValue;  // SQL literal of the default row, or null for tables without one
};

struct TableDef {
    const char* name;
    const ColumnDef* columns;
    size_t columnCount;
    const char* constraint;  // table constraint of the create statement, or null
};

// A column that migrations append when an older table lacks it.
struct AddedColumnDef {
    const char* table;
    const char* name;
    const char* type;
    const char* defaultValue;  // SQL literal
};

// Column kinds by name prefix: numbers are written bare, texts quoted.
enum class ColumnKind { Text, Number };
ColumnKind KindOfColumn(std::string_view column);

// Tables of each database, in creation (and copy) order.
const TableDef* const* CommonTables(size_t& count);
const TableDef* const* UserTables(size_t& count);
// Any table of either database by name, or null.
const TableDef* FindTable(std::string_view name);
// The column of that name, compared without letter case as SQLite does, or null.
const ColumnDef* FindColumn(const TableDef& table, std::string_view name);

extern const TableDef kLoginSettingsTable;
extern const TableDef kOrganizationInfoTable;
extern const TableDef kGroupInfoTable;
extern const TableDef kForwardLogInfoTable;
extern const TableDef kAllUserInfoTable;
extern const TableDef kCallMemoInfoTable;
extern const TableDef kSmsLogInfoTable;
extern const TableDef kTransferLogInfoTable;
extern const TableDef kPictureDataInfoTable;
extern const TableDef kReceivedAdminMsgTable;
extern const TableDef kMultiLoginProfilesTable;
extern const TableDef kMyLoginInfoTable;
extern const TableDef kConversationInfoTable;
extern const TableDef kConversationLogInfoTable;
extern const TableDef kRedialInfoTable;

// Migration lists, in the order the columns are added.
struct AddedColumnList {
    const AddedColumnDef* columns;
    size_t count;
};
extern const AddedColumnList kLoginSettingsAdded;
extern const AddedColumnList kMultiLoginProfilesAdded;
extern const AddedColumnList kMyLoginInfoAdded;  // the first 26; bool_enable_call_recording is last
extern const AddedColumnDef kEnableCallRecordingAdded;
extern const AddedColumnList kConversationInfoAdded;
extern const AddedColumnList kConversationLogInfoAdded;

// The indexes of the user database (a conversation's log rows in order, a conversation by its
// session key); user databases get them when they are created and when they are opened.
void CreateUserIndexes(CppSQLite3Connection& connection);

std::string CreateTableStatement(const TableDef& table);
std::string DefaultRowStatement(const TableDef& table);
std::string AddColumnStatement(const AddedColumnDef& column);

void CreateCommonTables(CppSQLite3Connection& connection);
void InsertDefaultLoginSettings(CppSQLite3Connection& connection);
void CreateUserTables(CppSQLite3Connection& connection);
void InsertDefaultMyLoginInfo(CppSQLite3Connection& connection);
