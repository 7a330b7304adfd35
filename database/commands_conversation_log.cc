// Reading conversation log rows, marking them read, counting the new ones and changing their
// member user key. (Storing rows is in commands_general.cc, beside the batch save.)
#include <array>

#include "database/command_handlers.h"
#include "database/sqlite_transaction.h"

namespace {

// One failure text shared by four handlers. DeleteConversationLogInfo also gives it when only
// int_conv_log_type is absent, so this text alone does not tell which key was missing.
constexpr char kConvIdMissing[] = "int_conv_id field is not exist";

// Answers the rows (or the count) of new log rows of the class that int_new_type names.
void AnswerNewLogs(SQLiteCommand& command, const char* head) {
    // NewLogClassCondition returns nullptr for any int_new_type other than "0", "1" or "2". That
    // covers "", "3" and "10", and each of them fails here before any SQL is built.
    const char* condition = NewLogClassCondition(command.Key("int_new_type"));
    if (!condition) {
        command.Fail("int_new_type field have wrong value");
        return;
    }
    // The condition is joined as text rather than bound as a parameter. Only the three fixed
    // strings can reach this point, so the key's own text never enters the SQL. Each head ends in
    // "and " so the join stays valid. For "1": "... where bool_conv_log_new = 1 and
    // int_conv_log_type = 7".
    AnswerRows(command, command.db.User(), std::string(head) + condition);
}

// Used by GetConversationLogInfo and GetConversationLogList. The id is bound through
// ColumnValueFromKey, not pasted into the SQL.
void AnswerLogsOfConversation(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from conversation_log_info where int_conv_id = ?",
               {ColumnValueFromKey(command, "int_conv_id")});
}

}  // namespace

// Maps "0" to types 2 or 10, "1" to type 7, and "2" to every other type except 1. The parentheses
// on the first condition matter because it follows "bool_conv_log_new = 1 and ". Without them the
// "or" would bind looser, and type 10 rows would match whether new or not.
const char* NewLogClassCondition(const std::string& type) {
    static constexpr std::array<const char*, 3> kConditions = {
        "(int_conv_log_type = 2 or int_conv_log_type = 10)", "int_conv_log_type = 7",
        "int_conv_log_type != 1 and int_conv_log_type != 2 and int_conv_log_type != 7 and "
        "int_conv_log_type != 10"};
    // The size test rejects "", "01" and "10" before indexing, so type[0] - '0' always lies in
    // 0..2. For example, "2" gives index 2.
    if (type.size() != 1 || type[0] < '0' || type[0] > '2') return nullptr;
    return kConditions[static_cast<size_t>(type[0] - '0')];
}

// Unlike GetConversationLogList, it runs without first checking that int_conv_id is present.
void GetConversationLogInfo(SQLiteCommand& command) {
    AnswerLogsOfConversation(command);
}

void GetAllConversationLogInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from conversation_log_info");
}

void GetConversationLogList(SQLiteCommand& command) {
    // count tests presence only, so an int_conv_id present with an empty value passes.
    // CountNewConvLogs tests emptiness instead.
    if (!command.keys.count("int_conv_id")) return command.Fail(kConvIdMissing);
    AnswerLogsOfConversation(command);
}

// Every log row of the conversation is marked read, whatever its log type.
void UpdateConversationLogNewState(SQLiteCommand& command) {
    if (!command.keys.count("int_conv_id")) return command.Fail(kConvIdMissing);
    command.db.User().ExecuteUpdate(
        "update conversation_log_info set bool_conv_log_new = 0 where int_conv_id = ?",
        {ColumnValueFromKey(command, "int_conv_id")});
    command.Succeed("Success : UPDATE_CONVERSATION_LOG_NEW_STATE");
}

void GetNewLogsByType(SQLiteCommand& command) {
    // Only presence is checked here. AnswerNewLogs then fails, with its own text, for values
    // outside "0".."2".
    if (!command.keys.count("int_new_type")) return command.Fail("int_new_type field is not exist");
    AnswerNewLogs(command, "select * from conversation_log_info where bool_conv_log_new = 1 and ");
}

void GetNewType6Logs(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from conversation_log_info where bool_conv_log_new = 1 and "
               "int_conv_log_type = 6");
}

void GetType6Logs(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from conversation_log_info where int_conv_log_type = 6");
}

// Every row of the conversation gets the same member key. No key presence is checked first.
void UpdateConversationLogUserKey(SQLiteCommand& command) {
    command.db.User().ExecuteUpdate(
        "update conversation_log_info set str_conv_member_userkey = ? where int_conv_id = ?",
        {command.Key("str_conv_member_userkey"), ColumnValueFromKey(command, "int_conv_id")});
    command.Succeed("Success to update conversation log user key");
}

void CountNewLogsByType(SQLiteCommand& command) {
    // An empty value fails here. GetNewLogsByType would let an empty but present key reach
    // AnswerNewLogs and fail with the wrong-value text.
    if (command.Key("int_new_type").empty()) return command.Fail("int_new_type field is not exist");
    AnswerNewLogs(command,
                  "select count(*) from conversation_log_info where bool_conv_log_new = 1 and ");
}

void CountNewConvLogs(SQLiteCommand& command) {
    if (command.Key("int_conv_id").empty()) return command.Fail(kConvIdMissing);
    // Counts the conversation's new rows of every log type, not of one class.
    AnswerRows(command, command.db.User(),
               "select count(*) from conversation_log_info where bool_conv_log_new = 1 and "
               "int_conv_id = ?",
               {ColumnValueFromKey(command, "int_conv_id")});
}

namespace {

// Deletes the conversation's rows, of one log type unless the type is "-1".
void DeleteLogs(SQLiteCommand& command, const char* successText) {
    SqlValue conversation = ColumnValueFromKey(command, "int_conv_id");
    // The raw key text is compared, so only exactly "-1" deletes all types. A value such as "-01"
    // goes to the typed delete.
    if (command.Key("int_conv_log_type") == "-1") {
        command.db.User().ExecuteUpdate("delete from conversation_log_info where int_conv_id = ?",
                                        {conversation});
    } else {
        command.db.User().ExecuteUpdate(
            "delete from conversation_log_info where int_conv_id = ? and int_conv_log_type = ?",
            {conversation, ColumnValueFromKey(command, "int_conv_log_type")});
    }
    command.Succeed(successText);
}

}  // namespace

void DeleteOneConversationLogInfo(SQLiteCommand& command) {
    DeleteLogs(command, "Success : DELETE_ONE_CONVERSATION_LOG_INFO");
}

void DeleteConversationLogInfo(SQLiteCommand& command) {
    // DeleteOneConversationLogInfo has no such check and goes straight to DeleteLogs.
    if (!command.keys.count("int_conv_id") || !command.keys.count("int_conv_log_type"))
        return command.Fail(kConvIdMissing);
    DeleteLogs(command, "Success : DELETE_CONVERSATION_LOG_INFO");
}

// Every record is a conversation id; all of them are deleted or none.
void DeleteAllConversationLogInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CSQLiteTransaction transaction(user);
    {
        // The block ends the prepared statement's life before Commit, so no statement on the
        // connection outlives the transaction's body.
        CppSQLite3Statement remove =
            user.PrepareStatement("delete from conversation_log_info where int_conv_id = ?");
        ForEachListRecord(command.payload, [&remove](std::string_view record) {
            SqlValue id;
            if (!ReadNumberLiteral(record, id)) RefusePayload("a conversation id is not a number");
            remove.Run({id});
        });
    }
    transaction.Commit();
    command.Succeed("Success to delete all conversation log info");
}

// Each record is a flag and a time: flag "1" asks whether a type-7 row of that time exists, flag
// "0" marks such rows read; without records every type-7 row is marked read.
void UpdateType7LogNewState(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CResultList results;
    bool anyRecord = false;
    CSQLiteTransaction transaction(user);
    {
        CppSQLite3Statement find = user.PrepareStatement(
            "select bool_conv_log_new from conversation_log_info where str_conv_log_datetime = ? "
            "and "
            "int_conv_log_type = 7");
        CppSQLite3Statement markRead = user.PrepareStatement(
            "update conversation_log_info set bool_conv_log_new = 0 where str_conv_log_datetime = "
            "? and "
            "int_conv_log_type = 7");
        ForEachListRecord(command.payload, [&](std::string_view record) {
            anyRecord = true;
            // An empty record gives flag '\0' and time "". Any flag other than '0' or '1' only
            // looks the time up and reports true.
            const char flag = record.empty() ? '\0' : record[0];
            const std::string time(record.substr(record.empty() ? 0 : 1));
            const bool found = find.Run({time});
            // Example: record "1X" answers false when no type-7 row has time X, and true when one
            // does. A "0X" record answers true even if nothing is found.
            if (!found && flag == '1') {
                results.Add(false);
                return;
            }
            // Only the first row the find returns is read. When it is still new (1), every type-7
            // row of that time is marked read.
            if (flag == '0' && found && find.ColumnInt64(0) == 1) markRead.Run({time});
            results.Add(true);
        });
    }
    // anyRecord is set inside the callback. An empty payload therefore marks all type-7 rows read
    // and answers an empty result list.
    if (!anyRecord)
        user.ExecuteUpdate(
            "update conversation_log_info set bool_conv_log_new = 0 where int_conv_log_type = 7",
            {});
    // The blanket update runs before Commit, so it belongs to the same transaction as the
    // per-record updates.
    transaction.Commit();
    command.Succeed(results.Text());
}

// Each record is a time: "1" when a type-6 row of that time exists.
void UpdateType6Log(SQLiteCommand& command) {
    // Nothing is changed here. It answers one result per record, in payload order, telling whether
    // a type-6 row with that time exists.
    CppSQLite3Statement find = command.db.User().PrepareStatement(
        "select 1 from conversation_log_info where str_conv_log_datetime = ? and int_conv_log_type "
        "= 6");
    CResultList results;
    ForEachListRecord(command.payload,
                      [&](std::string_view time) { results.Add(find.Run({std::string(time)})); });
    command.Succeed(results.Text());
}

// The session key must be a number: it is compared as the designed statement compared it, bare.
void UpdateChatReadState(SQLiteCommand& command) {
    const std::string& session = command.Key("str_session_key");
    // Both keys must be non-empty. int_first_visible_action_number is not checked, and only its
    // exact text "-1" skips the delete below.
    if (session.empty() || command.Key("int_last_action_number_read").empty())
        return command.Fail("str_session_key or int_last_action_number_read field is not exist");
    SqlValue sessionKey;
    if (!ReadNumberLiteral(session, sessionKey)) RefusePayload("str_session_key is not a number");
    CppSQLite3Connection& user = command.db.User();
    // Example with last-read 5: session rows with action numbers 3 and 5 are marked read. Number 7
    // stays new unless its direction is 2.
    user.ExecuteUpdate(
        "update conversation_log_info set bool_conv_log_new = 0 where int_conv_log_type = 3 and "
        "str_session_key = ? "
        "and (int_action_number <= ? or int_conv_log_direction = 2)",
        {sessionKey, ColumnValueFromKey(command, "int_last_action_number_read")});
    // Example with first-visible 10: the session's type-3 rows numbered below 10 are deleted. "-1"
    // keeps them all.
    if (command.Key("int_first_visible_action_number") != "-1") {
        user.ExecuteUpdate(
            "delete from conversation_log_info where int_conv_log_type = 3 and str_session_key = ? "
            "and "
            "int_action_number < ?",
            {sessionKey, ColumnValueFromKey(command, "int_first_visible_action_number")});
    }
    command.Succeed("success to update one_call_memo");
}

void UpdatePbxLogNewState(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    const std::string type = command.Key("int_update_type");
    // Type 0 turns the conversation's type-2 rows into type 10 and replaces their content.
    if (type == "0") {
        user.ExecuteUpdate(
            "update conversation_log_info set int_conv_log_type = 10, str_conv_log_content = ? "
            "where "
            "int_conv_log_type = 2 and int_conv_id = ?",
            {command.Key("str_content_string"), ColumnValueFromKey(command, "int_conv_id")});
    } else if (type == "1") {
        // Both sides go through SQLite's datetime(), which normalizes the text. A value it cannot
        // parse gives NULL, so no row matches and nothing changes.
        user.ExecuteUpdate(
            "update conversation_log_info set bool_conv_log_new = 0 where (int_conv_log_type = 2 "
            "or "
            "int_conv_log_type = 10) and datetime(str_conv_log_datetime) <= datetime(?)",
            {command.Key("str_confirm_datetime")});
    } else if (type == "2") {
        user.ExecuteUpdate(
            "update conversation_log_info set bool_conv_log_new = 0 where int_conv_log_type = 7",
            {});
    } else if (type == "3") {
        // The same two values select the row both for the update and for the answer, so the answer
        // shows those rows already marked read.
        const SqlParams which = {ColumnValueFromKey(command, "int_unique_id"),
                                 command.Key("str_confirm_datetime")};
        user.ExecuteUpdate(
            "update conversation_log_info set bool_conv_log_new = 0 where int_conv_log_type = 7 "
            "and int_unique_id = ? "
            "and str_conv_log_datetime = ?",
            which);
        // Type 3 answers with its rows and returns early, so the success text below is skipped.
        return AnswerRows(command, user,
                          "select * from conversation_log_info where int_conv_log_type = 7 and "
                          "int_unique_id = ? and "
                          "str_conv_log_datetime = ?",
                          which);
    } else {
        user.ExecuteQuery(
            "");  // no statement for another type: the wrapper's failure, nothing changed
    }
    // Types 0, 1 and 2 answer this text, whether or not any row changed.
    command.Succeed("success to update pbx conv log new state");
}
