// The organisation's departments and the contact groups: one entry saved, read or deleted by its
// key, the whole table read, and the whole table replaced from a list.
#include "database/command_handlers.h"

namespace {

void SaveOne(SQLiteCommand& command, const TableDef& table, const char* successText) {
    SqlParams values = ValuesOfAllColumns(command, table);
    command.db.User().ExecuteUpdate((std::string("insert or replace into ") + table.name +
                                     " values (" + Placeholders(values.size()) + ")")
                                        .c_str(),
                                    values);
    command.Succeed(successText);
}

void DeleteOne(SQLiteCommand& command, const char* table, const char* keyColumn,
               const char* successText) {
    command.db.User().ExecuteUpdate(
        (std::string("delete from ") + table + " where " + keyColumn + " = ?").c_str(),
        {command.Key(keyColumn)});
    command.Succeed(successText);
}

void ReplaceAllFromList(SQLiteCommand& command, const TableDef& table, const char* successText) {
    ReplaceRowsFromList(command, command.db.User(), table);
    command.Succeed(successText);
}

}  // namespace

void SaveOneOrganization(SQLiteCommand& command) {
    SaveOne(command, kOrganizationInfoTable, "Success to save one organization");
}

void GetOneOrganization(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from organization_info where str_department_key = ?",
               {command.Key("str_department_key")});
}

void DeleteOneOrganization(SQLiteCommand& command) {
    DeleteOne(command, "organization_info", "str_department_key",
              "Success to delete one organization");
}

void GetAllOrganizationInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from organization_info");
}

void SaveAllOrganizationInfo(SQLiteCommand& command) {
    ReplaceAllFromList(command, kOrganizationInfoTable, "Success to save all organization info");
}

void GetAllGroupInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from group_info");
}

void SaveAllGroupInfo(SQLiteCommand& command) {
    ReplaceAllFromList(command, kGroupInfoTable, "Success to save all group info");
}

void SaveOneGroup(SQLiteCommand& command) {
    SaveOne(command, kGroupInfoTable, "Success to save one group");
}

void DeleteOneGroup(SQLiteCommand& command) {
    DeleteOne(command, "group_info", "str_group_key", "Success to delete one group");
}
