// Call memos, SMS rows, and the forward and transfer logs, which are replaced as whole lists.
#include <cstdint>

#include "database/command_handlers.h"

namespace {

// Fails the command, naming the key, when the payload lacks it; an empty value counts as given.
bool HasRequiredKeys(SQLiteCommand& command, std::initializer_list<const char*> names) {
    // Holds the last name not found in command.keys; for names {int_conv_id, str_datetime,
    // str_content} with only int_conv_id given, it ends as str_content and the reply is
    // "str_content field is not exist".
    const char* missing = nullptr;
    for (const char* name : names) {
        if (!command.keys.count(name)) missing = name;  // the last missing one is named
    }
    if (!missing) return true;
    command.Fail(std::string(missing) + " field is not exist");
    return false;
}

// A memo id in [0, 2^31) that no memo has.
int64_t NewMemoId(CppSQLite3Connection& user) {
    // Prepared once, then rerun for each drawn id until one comes up that no memo holds; the loop
    // only ends on a free id.
    CppSQLite3Statement taken =
        user.PrepareStatement("select 1 from call_memo_info where int_call_memo_id = ?");
    int64_t id = DrawRandomId();
    while (taken.Run({id})) id = DrawRandomId();
    return id;
}

void RunAndSucceed(SQLiteCommand& command, const std::string& sql, const SqlParams& params,
                   const char* successText) {
    // Succeed is reached only when ExecuteUpdate returns.
    command.db.User().ExecuteUpdate(sql.c_str(), params);
    command.Succeed(successText);
}

}  // namespace

void SaveOneCallMemo(SQLiteCommand& command) {
    // Checked before an id is drawn, so a refused command draws nothing and writes nothing.
    if (!HasRequiredKeys(command, {"int_conv_id", "str_datetime", "str_content"})) return;
    // Taken through ColumnValueFromKey, where the time and content go as the raw key text.
    SqlValue conversation = ColumnValueFromKey(command, "int_conv_id");
    const int64_t id = NewMemoId(command.db.User());
    // Columns by position: the new id, the conversation, the time and the content.
    command.db.User().ExecuteUpdate(
        "insert into call_memo_info values (?, ?, ?, ?)",
        {id, conversation, command.Key("str_datetime"), command.Key("str_content")});
    // The new id goes back as decimal text, e.g. 40213 becomes "40213", for later updates and
    // deletes by id.
    command.Succeed(std::to_string(id));
}

void GetConvCallMemos(SQLiteCommand& command) {
    if (!HasRequiredKeys(command, {"int_conv_id"})) return;
    // Sorted by parsed time, not by text; a str_datetime that datetime() cannot read gives NULL,
    // which sorts last in a descending order.
    AnswerRows(
        command, command.db.User(),
        "select * from call_memo_info where int_conv_id = ? order by datetime(str_datetime) DESC",
        {ColumnValueFromKey(command, "int_conv_id")});
}

void DeleteOneCallMemo(SQLiteCommand& command) {
    if (!HasRequiredKeys(command, {"int_call_memo_id"})) return;
    RunAndSucceed(command, "delete from call_memo_info where int_call_memo_id = ?",
                  {ColumnValueFromKey(command, "int_call_memo_id")},
                  "Success : DELETE_ONE_CALL_MEMO");
}

void DeleteConvCallMemo(SQLiteCommand& command) {
    if (!HasRequiredKeys(command, {"int_conv_id"})) return;
    RunAndSucceed(command, "delete from call_memo_info where int_conv_id = ?",
                  {ColumnValueFromKey(command, "int_conv_id")}, "Success : DELETE_CONV_CALL_MEMO");
}

// No key check here; an id that no memo has changes no row and still answers success.
void UpdateOneCallMemo(SQLiteCommand& command) {
    RunAndSucceed(
        command,
        "update call_memo_info set str_datetime = ?, str_content = ? where int_call_memo_id = ?",
        {command.Key("str_datetime"), command.Key("str_content"),
         ColumnValueFromKey(command, "int_call_memo_id")},
        "success to update one_call_meo");
}

void SaveOneSmsLogInfo(SQLiteCommand& command) {
    SqlParams values = ValuesOfAllColumns(command, kSmsLogInfoTable);
    command.db.User().ExecuteUpdate(
        ("insert into sms_log_info values (" + Placeholders(values.size()) + ")").c_str(), values);
    // Answers the int_sms_id from the payload, not a value read back from the table.
    command.Succeed(command.Key("int_sms_id"));
}

void DeleteOneSmsLogInfo(SQLiteCommand& command) {
    // Deleting an id that no row has is not an error and answers success.
    RunAndSucceed(command, "delete from sms_log_info where int_sms_id = ?",
                  {ColumnValueFromKey(command, "int_sms_id")}, "Success : DELETE_ONE_SMS_LOG_INFO");
}

void GetAllSmsLogInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from sms_log_info");
}

void DeleteAllSmsLogInfo(SQLiteCommand& command) {
    // No where clause: every SMS row goes.
    RunAndSucceed(command, "delete from sms_log_info", {}, "Success : DELETE_ALL_SMS_LOG_INFO");
}

void SaveAllForwardLogInfo(SQLiteCommand& command) {
    SaveRowsFromList(command, kForwardLogInfoTable, ListSave::ReplaceTable,
                     "Success to save all forward log info");
}

void GetAllForwardLogInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from forward_log_info");
}

void SaveAllTransferLogInfo(SQLiteCommand& command) {
    SaveRowsFromList(command, kTransferLogInfoTable, ListSave::ReplaceTable,
                     "Success to save all transfer log info");
}

void GetAllTransferLogInfo(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from transfer_log_info");
}
