// The contact directory (all_user_info): one contact saved, changed, read or deleted, contacts
// read by keys, by group or as members, and the shared part, member marks and pictures from lists.
#include "database/command_handlers.h"
#include "database/sqlite_transaction.h"

namespace {

constexpr char kDeletedText[] = "Success to delete one user info";

// A key that no contact has: "u" with a number below 30000 first, then with any number, for
// contacts of type 0; "p" with any number for contacts of type 3.
std::string NewUserKey(CppSQLite3Connection& user, bool own) {
    CppSQLite3Statement taken =
        user.PrepareStatement("select 1 from all_user_info where str_user_key = ?");
    std::string key =
        own ? "p" + std::to_string(DrawRandomId()) : "u" + std::to_string(DrawRandomId() % 30000);
    while (taken.Run({key})) key = (own ? "p" : "u") + std::to_string(DrawRandomId());
    return key;
}

// Runs "update all_user_info set <record>" for every record of the list payload, each record a
// set clause over the table's columns with an optional where clause.
void UpdateEachRecord(SQLiteCommand& command, CppSQLite3Connection& user) {
    ForEachListRecord(command.payload, [&user](std::string_view record) {
        SqlFragment clause = SetClauseOrRefuse(record, kAllUserInfoTable);
        user.ExecuteUpdate(("update all_user_info set " + clause.sql).c_str(), clause.params);
    });
}

}  // namespace

void SaveOneUserInfo(SQLiteCommand& command) {
    // Empty numbers take their defaults: -1 for int_ columns, 0 for bool_ columns.
    for (size_t i = 0; i < kAllUserInfoTable.columnCount; ++i) {
        const char* name = kAllUserInfoTable.columns[i].name;
        std::string& value = command.keys[name];
        if (value.empty() && KindOfColumn(name) == ColumnKind::Number)
            value = std::string_view(name).substr(0, 4) == "int_" ? "-1" : "0";
    }
    CppSQLite3Connection& user = command.db.User();
    const std::string& type = command.keys["int_user_type"];
    if (type == "0" || type == "3") command.keys["str_user_key"] = NewUserKey(user, type == "3");
    SqlParams values = ValuesOfAllColumns(command, kAllUserInfoTable);
    user.ExecuteUpdate(
        ("insert or replace into all_user_info values (" + Placeholders(values.size()) + ")")
            .c_str(),
        values);
    command.Succeed(command.keys["str_user_key"]);
}

void UpdateOneUserInfo(SQLiteCommand& command) {
    SqlFragment clause = SetClauseOrRefuse(InnerClause(command.payload), kAllUserInfoTable);
    command.db.User().ExecuteUpdate(("update all_user_info set " + clause.sql).c_str(),
                                    clause.params);
    command.Succeed("Success to update one user info");
}

void GetOneUserInfo(SQLiteCommand& command) {
    AnswerRowsWhere(command, kAllUserInfoTable, "str_user_key");
}

void DeleteOneUserInfo(SQLiteCommand& command) {
    command.db.User().ExecuteUpdate("delete from all_user_info where str_user_key = ?",
                                    {command.Key("str_user_key")});
    command.Succeed(kDeletedText);
}

void DeleteUserInfoWhere(SQLiteCommand& command) {
    SqlFragment clause = WhereClauseOrRefuse(InnerClause(command.payload), kAllUserInfoTable);
    command.db.User().ExecuteUpdate(("delete from all_user_info where " + clause.sql).c_str(),
                                    clause.params);
    command.Succeed(kDeletedText);
}

// The keys of strary_user_key each end with ";" (text after the last one is ignored); the rows
// come by key, descending. A list without such a key answers no rows.
void GetSomeUserInfo(SQLiteCommand& command) {
    const std::string& list = command.Key("strary_user_key");
    SqlParams keys;
    for (size_t start = 0, end; (end = list.find(';', start)) != std::string::npos; start = end + 1)
        keys.emplace_back(list.substr(start, end - start));
    if (keys.empty()) {
        command.Succeed("[]");
        return;
    }
    AnswerRows(command, command.db.User(),
               "select * from all_user_info where str_user_key in (" + Placeholders(keys.size()) +
                   ") order by str_user_key DESC",
               keys);
}

void GetAllUserInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from all_user_info");
}

void SaveAllUserInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CSQLiteTransaction transaction(user);
    user.ExecuteUpdate("delete from all_user_info where int_user_type != 3", {});
    {
        CppSQLite3Statement insert =
            user.PrepareStatement(("insert into all_user_info values (" +
                                   Placeholders(kAllUserInfoTable.columnCount) + ")")
                                      .c_str());
        ForEachValueRecordOrRefuse(command.payload, kAllUserInfoTable.columnCount,
                                   [&insert](SqlParams& row) { insert.Run(row); });
    }
    transaction.Commit();
    command.Succeed("Success to save all user info");
}

void SaveAllSharedUserInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CSQLiteTransaction transaction(user);
    user.ExecuteUpdate(
        "update all_user_info set bool_is_contact_member = 0 where int_user_type = 1 or "
        "int_user_type = 2",
        {});
    UpdateEachRecord(command, user);
    transaction.Commit();
    command.Succeed("Success to save all shared user info");
}

void SaveAllPictureInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CSQLiteTransaction transaction(user);
    UpdateEachRecord(command, user);
    transaction.Commit();
    command.Succeed("Success to save all picutre info");
}

void DeleteAllUserInfo(SQLiteCommand& command) {
    command.db.User().ExecuteUpdate("delete from all_user_info", {});
    command.Succeed("Success to delete all user info");
}

void GetGroupUserInfo(SQLiteCommand& command) {
    const std::string type = command.Key("int_user_type");
    if (type == "0") {
        AnswerRows(command, command.db.User(), "select * from all_user_info where int_group_id = ?",
                   {ColumnValueFromKey(command, "int_group_id")});
    } else if (type == "1" || type == "2") {
        AnswerRows(
            command, command.db.User(),
            "select * from all_user_info where int_group_id = -1 and int_user_type = " + type);
    } else {
        command.Fail("undefined search type");
    }
}

void GetContactMembers(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from all_user_info where bool_is_contact_member = 1");
}
