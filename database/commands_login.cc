// Login settings, saved login profiles, the user's own settings row and closing the databases.
#include <unistd.h>

#include "database/command_handlers.h"

namespace {

// Every column of the table but _id, from the keys of the same names.
SqlParams ValuesOfColumns(SQLiteCommand& command, const TableDef& table, std::string* assignments) {
    SqlParams values;
    for (size_t i = 0; i < table.columnCount; ++i) {
        const char* name = table.columns[i].name;
        if (std::string_view(name) == "_id") continue;
        values.push_back(ColumnValueFromKey(command, name));
        if (assignments) {
            if (!assignments->empty()) *assignments += ", ";
            *assignments += std::string(name) + " = ?";
        }
    }
    return values;
}

// Runs "<head> <set clause>" where the payload encloses the clause in one pair of characters.
void UpdateWithClause(SQLiteCommand& command, CppSQLite3Connection& connection, const TableDef& table,
                      const char* successText) {
    SqlFragment clause = SetClauseOrRefuse(InnerClause(command.payload), table);
    connection.ExecuteUpdate((std::string("update ") + table.name + " set " + clause.sql).c_str(), clause.params);
    command.Succeed(successText);
}

}  // namespace

void CloseCommonDb(SQLiteCommand& command) {
    command.db.Common().Close();
    command.Succeed("Close Common DB Success");
}

void CloseUserDb(SQLiteCommand& command) {
    command.db.User().Close();
    command.Succeed("Close User DB Success");
}

void GetLoginSettings(SQLiteCommand& command) {
    AnswerRows(command, command.db.Common(), "select * from login_settings");
}

void GetAllUserProfiles(SQLiteCommand& command) {
    AnswerRows(command, command.db.Common(), "select * from multi_login_profiles");
}

void GetMyLoginInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from my_login_info");
}

void SaveLoginSettings(SQLiteCommand& command) {
    // The user id and server address name the user's folders and database; a NUL in either
    // would be stored whole and read back cut short, naming another user's files.
    for (const char* namePart : {"str_user_id", "str_server_ip"}) {
        if (command.Key(namePart).find('\0') != std::string::npos)
            RefusePayload(std::string(namePart) + " holds a NUL character");
    }
    std::string assignments;
    SqlParams values = ValuesOfColumns(command, kLoginSettingsTable, &assignments);
    command.db.Common().ExecuteUpdate(("update login_settings set " + assignments + " where _id = 1").c_str(),
                                      values);
    command.Succeed("Success to save login settings");
}

void SaveOneUserProfile(SQLiteCommand& command) {
    SqlParams values = ValuesOfColumns(command, kMultiLoginProfilesTable, nullptr);
    command.db.Common().ExecuteUpdate(
        ("insert or replace into multi_login_profiles values (" + Placeholders(values.size()) + ")").c_str(),
        values);
    command.Succeed("Success to save one user profile");
}

void DeleteOneUserProfile(SQLiteCommand& command) {
    command.db.Common().ExecuteUpdate(
        "delete from multi_login_profiles where str_user_id = ? and str_server_ip = ?",
        {command.Key("str_user_id"), command.Key("str_server_ip")});
    command.Succeed("Success to delete one user profile");
}

void UpdateMyLoginInfo(SQLiteCommand& command) {
    UpdateWithClause(command, command.db.User(), kMyLoginInfoTable, "Success to update my login info");
}

void UpdateOneUserProfile(SQLiteCommand& command) {
    UpdateWithClause(command, command.db.Common(), kMultiLoginProfilesTable, "Success to update one user profile");
}

void ClearLegacyLoginInfo(SQLiteCommand& command) {
    const std::string id = command.Key("id");
    if (id.empty()) return;
    if (!dbfiles::IsSafeNamePart(id)) RefusePayload("id cannot name a file");
    // Older versions kept the login's database under this name, backslash included.
    unlink((command.db.AppDataDir() + "/UserData\\" + id + ".db").c_str());

    CppSQLite3Connection& common = command.db.Common();
    common.ExecuteUpdate("delete from users where str_id = ?", {id});
    std::string current;
    {
        CppSQLite3Cursor cursor = common.ExecuteQuery("select str_cur_id from settings");
        if (!cursor.AtEnd() && cursor.ColumnText(0)) current = cursor.ColumnText(0);
    }
    if (current == id)
        common.ExecuteUpdate("update settings set str_cur_id = NULL, str_cur_pw = NULL, str_cur_ip = NULL where _id=1");
    command.Succeed(id);
}
