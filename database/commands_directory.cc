// The organisation's departments and the contact groups: one entry saved, read or deleted by its
// key, the whole table read, and the whole table replaced from a list.
#include "database/command_handlers.h"

namespace {

// Deletes by the command key named like the key column. Only the value is bound: table and column
// go into the statement text, so callers pass fixed names.
void DeleteOne(SQLiteCommand& command, const char* table, const char* keyColumn,
               const char* successText) {
    command.db.User().ExecuteUpdate(
        (std::string("delete from ") + table + " where " + keyColumn + " = ?").c_str(),
        {command.Key(keyColumn)});
    // The answer is a success however many rows were deleted, none included.
    command.Succeed(successText);
}

}  // namespace

void SaveOneOrganization(SQLiteCommand& command) {
    SaveOneRowFromKeys(command, kOrganizationInfoTable, "Success to save one organization");
}

void GetOneOrganization(SQLiteCommand& command) {
    // The department key is bound as its raw text, not through ColumnValueFromKey as the
    // conversation lookups do.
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
    // Uses SaveRowsFromList's ReplaceTable mode, where the conversation list save uses
    // InsertOrReplace.
    SaveRowsFromList(command, kOrganizationInfoTable, ListSave::ReplaceTable,
                     "Success to save all organization info");
}

void GetAllGroupInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from group_info");
}

void SaveAllGroupInfo(SQLiteCommand& command) {
    // Same mode as the organisation list: the group table is saved from the list with
    // ReplaceTable.
    SaveRowsFromList(command, kGroupInfoTable, ListSave::ReplaceTable,
                     "Success to save all group info");
}

void SaveOneGroup(SQLiteCommand& command) {
    SaveOneRowFromKeys(command, kGroupInfoTable, "Success to save one group");
}

void DeleteOneGroup(SQLiteCommand& command) {
    DeleteOne(command, "group_info", "str_group_key", "Success to delete one group");
}
