// Reading conversation log rows, marking them read, counting the new ones and changing their
// member user key. (Storing rows is in commands_general.cc, beside the batch save.)
#include <array>

#include "database/command_handlers.h"

namespace {

constexpr char kConvIdMissing[] = "int_conv_id field is not exist";

// The condition of a class of new log rows, by the exact text of int_new_type; null for any other.
const char* NewTypeCondition(const std::string& type) {
    static constexpr std::array<const char*, 3> kConditions = {
        "(int_conv_log_type = 2 or int_conv_log_type = 10)", "int_conv_log_type = 7",
        "int_conv_log_type != 1 and int_conv_log_type != 2 and int_conv_log_type != 7 and "
        "int_conv_log_type != 10"};
    if (type.size() != 1 || type[0] < '0' || type[0] > '2') return nullptr;
    return kConditions[static_cast<size_t>(type[0] - '0')];
}

// Answers the rows (or the count) of new log rows of the class that int_new_type names.
void AnswerNewLogs(SQLiteCommand& command, const char* head) {
    const char* condition = NewTypeCondition(command.Key("int_new_type"));
    if (!condition) {
        command.Fail("int_new_type field have wrong value");
        return;
    }
    AnswerRows(command, command.db.User(), std::string(head) + condition);
}

void AnswerLogsOfConversation(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(),
               "select * from conversation_log_info where int_conv_id = ?",
               {ColumnValueFromKey(command, "int_conv_id")});
}

}  // namespace

void GetConversationLogInfo(SQLiteCommand& command) {
    AnswerLogsOfConversation(command);
}

void GetAllConversationLogInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from conversation_log_info");
}

void GetConversationLogList(SQLiteCommand& command) {
    if (!command.keys.count("int_conv_id")) return command.Fail(kConvIdMissing);
    AnswerLogsOfConversation(command);
}

void UpdateConversationLogNewState(SQLiteCommand& command) {
    if (!command.keys.count("int_conv_id")) return command.Fail(kConvIdMissing);
    command.db.User().ExecuteUpdate(
        "update conversation_log_info set bool_conv_log_new = 0 where int_conv_id = ?",
        {ColumnValueFromKey(command, "int_conv_id")});
    command.Succeed("Success : UPDATE_CONVERSATION_LOG_NEW_STATE");
}

void GetNewLogsByType(SQLiteCommand& command) {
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

void UpdateConversationLogUserKey(SQLiteCommand& command) {
    command.db.User().ExecuteUpdate(
        "update conversation_log_info set str_conv_member_userkey = ? where int_conv_id = ?",
        {command.Key("str_conv_member_userkey"), ColumnValueFromKey(command, "int_conv_id")});
    command.Succeed("Success to update conversation log user key");
}

void CountNewLogsByType(SQLiteCommand& command) {
    if (command.Key("int_new_type").empty()) return command.Fail("int_new_type field is not exist");
    AnswerNewLogs(command,
                  "select count(*) from conversation_log_info where bool_conv_log_new = 1 and ");
}

void CountNewConvLogs(SQLiteCommand& command) {
    if (command.Key("int_conv_id").empty()) return command.Fail(kConvIdMissing);
    AnswerRows(command, command.db.User(),
               "select count(*) from conversation_log_info where bool_conv_log_new = 1 and "
               "int_conv_id = ?",
               {ColumnValueFromKey(command, "int_conv_id")});
}
