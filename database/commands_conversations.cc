// Conversations (conversation_info): new conversations, reads, lookups, lists, deletion, read
// marks and the refresh of every conversation's summary from its newest log row.
#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "database/command_handlers.h"
#include "database/sqlite_transaction.h"

void GetOneConversationInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from conversation_info where int_conv_id = ?",
               {ColumnValueFromKey(command, "int_conv_id")});
}

void GetAllConversationInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from conversation_info order by datetime(str_conv_datetime) DESC");
}

void GetType6Conversations(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from conversation_info where int_conv_type = 6");
}

void SaveSomeConversationInfo(SQLiteCommand& command) {
    SaveRowsFromList(command, kConversationInfoTable, ListSave::InsertOrReplace,
                     "Success to save some conversation info");
}

void UpdateConversationUserKey(SQLiteCommand& command) {
    command.db.User().ExecuteUpdate(
        "update conversation_info set str_conv_member_userkey = ? where int_conv_id = ?",
        {command.Key("str_conv_member_userkey"), ColumnValueFromKey(command, "int_conv_id")});
    command.Succeed("Success to update conversation user key");
}

// The id "-999" marks every conversation read.
void UpdateConversationNewState(SQLiteCommand& command) {
    if (!command.keys.count("int_conv_id")) return command.Fail("int_conv_id field is not exist");
    if (command.Key("int_conv_id") == "-999") {
        command.db.User().ExecuteUpdate("update conversation_info set int_new = 0", {});
    } else {
        command.db.User().ExecuteUpdate(
            "update conversation_info set int_new = 0 where int_conv_id = ?",
            {ColumnValueFromKey(command, "int_conv_id")});
    }
    command.Succeed("Success : UPDATE_CONVERSATION_NEW_STATE");
}

namespace {

constexpr char kNoMatchFiller[] = "qpfhjriosdlsjrkdfdldksjk";

// True when a conversation with the id is stored.
bool ConversationExists(CppSQLite3Connection& user, const SqlValue& id) {
    return !user.ExecuteQuery("select 1 from conversation_info where int_conv_id = ?", {id}).AtEnd();
}

// A random id that no stored conversation has and that is not among the taken ones.
int64_t NewConversationId(CppSQLite3Statement& find, const std::set<int64_t>& taken = {}) {
    for (;;) {
        const int64_t id = DrawRandomId();
        if (!taken.count(id) && !find.Run({id})) return id;
    }
}

// Deletes one conversation and, for a single-peer one, the redial row of its member number. The
// answer, when given, comes between the two deletions: the redial row is a best-effort tidy-up.
void DeleteConversation(SQLiteCommand& command, const SqlValue& id, const char* successText) {
    CppSQLite3Connection& user = command.db.User();
    int isGroup = 0;
    std::string number;
    {
        CppSQLite3Cursor row = user.ExecuteQuery(
            "select bool_is_group, str_conv_member_number from conversation_info where int_conv_id = ?", {id});
        if (!row.AtEnd()) {
            isGroup = row.IntValue("bool_is_group", 0);
            number = row.TextValue("str_conv_member_number", "");
        }
    }
    user.ExecuteUpdate("delete from conversation_info where int_conv_id = ?", {id});
    if (successText) command.Succeed(successText);
    if (isGroup == 0 && !number.empty()) user.ExecuteUpdate("delete from redial_info where str_number = ?", {number});
}

// The column that a lookup's int_type names, or null for a type of no column.
const char* LookupColumn(const std::string& type) {
    static constexpr std::array<const char*, 3> kColumns = {"str_conv_member_userkey", "str_conv_member_number",
                                                            "str_session_key"};
    if (type.size() != 1 || type[0] < '0' || type[0] > '2') return nullptr;
    return kColumns[static_cast<size_t>(type[0] - '0')];
}

// Runs the lookup of codes 41 and 42 with the selected columns; false after a failure answer.
bool LookUp(SQLiteCommand& command, const char* columns, CppSQLite3Cursor& cursor) {
    const std::string& type = command.Key("int_type");
    const char* column = LookupColumn(type);
    if (!column) {
        command.Fail("undefined search type");
        return false;
    }
    std::string value = command.Key("str_search_string");
    if (type == "0" && value == "NoUserKey") value = kNoMatchFiller;
    cursor = command.db.User().ExecuteQuery(
        (std::string("select ") + columns + " from conversation_info where " + column + " = ?").c_str(), {value});
    return true;
}

// One object of the session-key answer, written over four lines.
void AppendSessionObject(std::string& out, const std::string& id, const std::string& isNew) {
    out.append("{\n\"int_conv_id\":\"").append(id).append("\",\n\"int_new\":\"").append(isNew).append("\"\n},\n");
}

}  // namespace

void SaveOneConversationInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    SqlParams values = {nullptr};  // the new id, drawn below
    for (size_t i = 1; i < kConversationInfoTable.columnCount; ++i)
        values.push_back(ColumnValueFromKey(command, kConversationInfoTable.columns[i].name));
    const std::string& session = command.Key("str_session_key");
    if (!session.empty() &&
        !user.ExecuteQuery("select 1 from conversation_info where str_session_key = ?", {session}).AtEnd())
        return command.Fail("str_session_key is already exist");
    const std::string& userKey = command.Key("str_conv_member_userkey");
    if (!userKey.empty() && userKey != "NoUserKey" &&
        !user.ExecuteQuery("select 1 from conversation_info where str_conv_member_userkey = ?", {userKey}).AtEnd())
        return command.Fail("str_conv_member_userkey is already exist");
    CppSQLite3Statement find = user.PrepareStatement("select 1 from conversation_info where int_conv_id = ?");
    const int64_t id = NewConversationId(find);
    values[0] = id;
    user.ExecuteUpdate(("insert into conversation_info values (" + Placeholders(values.size()) + ")").c_str(), values);
    command.Succeed(std::to_string(id));
}

void UpdateOneConversationInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    SqlParams values = ValuesOfAllColumns(command, kConversationInfoTable);
    if (!ConversationExists(user, values[0]))
        return command.Fail("Fail to Update: conversation is not exist");
    user.ExecuteUpdate(("insert or replace into conversation_info values (" + Placeholders(values.size()) + ")").c_str(),
                       values);
    command.Succeed(command.Key("int_conv_id"));
}

void DeleteOneConversationInfo(SQLiteCommand& command) {
    DeleteConversation(command, ColumnValueFromKey(command, "int_conv_id"), "Success to delete one conversation info");
}

void GetConversationId(SQLiteCommand& command) {
    CppSQLite3Cursor cursor;
    if (!LookUp(command, "int_conv_id", cursor)) return;
    if (cursor.AtEnd() || !cursor.ColumnText(0)) return command.Fail("int_conv_id is not exist");
    command.Succeed(cursor.ColumnText(0));
}

void FindConversationInfo(SQLiteCommand& command) {
    CppSQLite3Cursor cursor;
    if (LookUp(command, "*", cursor)) RowsToJson(cursor, command.answer);
}

// Each key before a "-" is answered with its stored conversation, or with a fresh id (not stored)
// and "0" new rows; the fresh ids of one query differ from each other. All keys are read in one
// transaction: outside one, every statement would lock and check the file anew.
void GetConversationsBySessionKeys(SQLiteCommand& command) {
    RefuseBeyondRecordCap(command.payload, "-", "session keys");
    CppSQLite3Connection& user = command.db.User();
    CSQLiteTransaction transaction(user);
    CppSQLite3Statement byKey =
        user.PrepareStatement("select int_conv_id, int_new from conversation_info where str_session_key = ?");
    CppSQLite3Statement byId = user.PrepareStatement("select 1 from conversation_info where int_conv_id = ?");
    std::set<int64_t> drawn;
    std::string out = "[\n";
    const std::string_view text = command.payload;
    size_t pos = text.empty() ? 0 : 1;
    for (size_t dash = text.find('-', pos); dash != std::string_view::npos; dash = text.find('-', pos)) {
        const std::string key(text.substr(pos, dash - pos));
        pos = dash + 1;
        if (byKey.Run({key})) {
            AppendSessionObject(out, byKey.ColumnString(0), byKey.ColumnString(1));
        } else {
            const int64_t id = NewConversationId(byId, drawn);
            drawn.insert(id);
            AppendSessionObject(out, std::to_string(id), "0");
        }
    }
    transaction.Commit();
    if (out.size() == 2) return command.Succeed("[]");
    out.resize(out.size() - 2);
    out += ']';
    command.Succeed(out);
}

// Every record is a conversation id; all of them are deleted or none.
void DeleteAllConversationInfo(SQLiteCommand& command) {
    CSQLiteTransaction transaction(command.db.User());
    ForEachListRecord(command.payload, [&command](std::string_view record) {
        SqlValue id;
        if (!ReadNumberLiteral(record, id)) RefusePayload("a conversation id is not a number");
        DeleteConversation(command, id, nullptr);
    });
    transaction.Commit();
    command.Succeed("Success to delete all conversation info");
}

// Rebuilds each conversation's summary from its newest log row: kind, direction, time, content
// and the count of its new rows. Conversations without log rows stay as they are. All or nothing.
void CheckConversations(CppSQLite3Connection& user) {
    std::vector<int64_t> ids;
    {
        CppSQLite3Cursor cursor = user.ExecuteQuery("select int_conv_id from conversation_info", {});
        for (; !cursor.AtEnd(); cursor.Step()) ids.push_back(cursor.ColumnInt64(0));
    }
    if (ids.empty()) return;
    CSQLiteTransaction transaction(user);
    {
        CppSQLite3Statement newest = user.PrepareStatement(
            "select int_conv_log_type, int_conv_log_direction, str_conv_log_datetime, str_conv_log_content "
            "from conversation_log_info where int_conv_id = ? order by datetime(str_conv_log_datetime) DESC LIMIT 1");
        CppSQLite3Statement countNew = user.PrepareStatement(
            "select count(*) from conversation_log_info where bool_conv_log_new = 1 and int_conv_id = ?");
        CppSQLite3Statement update = user.PrepareStatement(
            "update conversation_info set int_conv_type = ?, int_conv_direction = ?, str_conv_datetime = ?, "
            "str_conv_content = ?, int_new = ? where int_conv_id = ?");
        for (int64_t id : ids) {
            if (!newest.Run({id})) continue;
            SqlParams values = {newest.ColumnInt64(0), newest.ColumnInt64(1), newest.ColumnString(2),
                                newest.ColumnString(3)};
            countNew.Run({id});
            values.push_back(countNew.ColumnInt64(0));
            values.push_back(id);
            update.Run(values);
        }
    }
    transaction.Commit();
}

void GetAllConversationInfoChecked(SQLiteCommand& command) {
    CheckConversations(command.db.User());
    GetAllConversationInfo(command);
}
