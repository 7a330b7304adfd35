/*
 * Turns the static table definitions into SQL and runs it. It builds create-table, default-row and
 * add-column statements, creates the common and the user table sets, and finds tables and columns
 * by name without regard to case. CommonTables and UserTables each return an array of definitions
 * with its count. CreateUserTables also builds the user indexes, after its tables exist.
 */
#include "database/schema.h"

#include <strings.h>

ColumnKind KindOfColumn(std::string_view column) {
    // The prefix test is case-sensitive: "int_count" and "bool_on" are Number, and every other
    // name is Text.
    if (column.substr(0, 4) == "int_" || column.substr(0, 5) == "bool_") return ColumnKind::Number;
    return ColumnKind::Text;
}

namespace {

bool SameName(std::string_view a, const char* b) {
    // Comparing the lengths first makes strncasecmp compare the whole name.
    return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

const TableDef* FindIn(const TableDef* const* tables, size_t count, std::string_view name) {
    for (size_t i = 0; i < count; ++i) {
        if (SameName(name, tables[i]->name)) return tables[i];
    }
    return nullptr;
}

void CreateTables(CppSQLite3Connection& connection, const TableDef* const* tables, size_t count) {
    for (size_t i = 0; i < count; ++i) connection.ExecuteUpdate(CreateTableStatement(*tables[i]).c_str());
}

}  // namespace

const TableDef* FindTable(std::string_view name) {
    size_t count = 0;
    const TableDef* const* tables = CommonTables(count);
    // The common tables are searched first, so a name that exists in both sets finds the common
    // table.
    if (const TableDef* found = FindIn(tables, count, name)) return found;
    tables = UserTables(count);
    return FindIn(tables, count, name);
}

const ColumnDef* FindColumn(const TableDef& table, std::string_view name) {
    for (size_t i = 0; i < table.columnCount; ++i) {
        if (SameName(name, table.columns[i].name)) return &table.columns[i];
    }
    return nullptr;
}

std::string CreateTableStatement(const TableDef& table) {
    std::string sql = std::string("create table ") + table.name + " (";
    for (size_t i = 0; i < table.columnCount; ++i) {
        if (i) sql += ", ";
        sql += table.columns[i].name;
        sql += ' ';
        sql += table.columns[i].definition;
    }
    if (table.constraint) {
        sql += ", ";
        sql += table.constraint;
    }
    sql += ')';
    return sql;
}

std::string DefaultRowStatement(const TableDef& table) {
    std::string sql = std::string("insert into ") + table.name + " values(";
    for (size_t i = 0; i < table.columnCount; ++i) {
        if (i) sql += ", ";
        // The values follow the column order of the definition, and a column without a default
        // gets NULL.
        sql += table.columns[i].defaultValue ? table.columns[i].defaultValue : "NULL";
    }
    sql += ')';
    return sql;
}

std::string AddColumnStatement(const AddedColumnDef& column) {
    // SQLite adds a NOT NULL column only when it has a non-null default, so the definition's
    // default is always written after "not null".
    return std::string("alter table ") + column.table + " add column " + column.name + ' ' + column.type +
           " not null default " + column.defaultValue;
}

void CreateCommonTables(CppSQLite3Connection& connection) {
    size_t count = 0;
    const TableDef* const* tables = CommonTables(count);
    CreateTables(connection, tables, count);
}

void InsertDefaultLoginSettings(CppSQLite3Connection& connection) {
    connection.ExecuteUpdate(DefaultRowStatement(kLoginSettingsTable).c_str());
}

namespace {

// A conversation's log rows in order, and a conversation by its session key, each found without
// a scan of its table.
constexpr const char* kUserIndexes[] = {
    "create index if not exists conversation_log_order on conversation_log_info (int_conv_id, int_conv_order)",
    "create index if not exists conversation_session_key on conversation_info (str_session_key)",
};

}  // namespace

void CreateUserIndexes(CppSQLite3Connection& connection) {
    for (const char* statement : kUserIndexes) connection.ExecuteUpdate(statement);
}

void CreateUserTables(CppSQLite3Connection& connection) {
    size_t count = 0;
    const TableDef* const* tables = UserTables(count);
    CreateTables(connection, tables, count);
    // The indexes come after the tables because they refer to conversation_log_info and
    // conversation_info.
    CreateUserIndexes(connection);
}

void InsertDefaultMyLoginInfo(CppSQLite3Connection& connection) {
    connection.ExecuteUpdate(DefaultRowStatement(kMyLoginInfoTable).c_str());
}
