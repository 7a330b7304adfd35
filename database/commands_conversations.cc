// Conversations (conversation_info): the commands that read, list, save from a list and mark
// conversations; new conversations, lookups and deletion are not carried out yet.
#include "database/command_handlers.h"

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
