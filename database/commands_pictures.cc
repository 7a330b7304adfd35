// User pictures, received administrator messages and the redial list.
#include "database/command_handlers.h"

namespace {

// Answer of both list saves in this file, pictures and administrator messages alike.
constexpr char kSomeSavedText[] = "Success to save some conversation info";
// Also answered by SaveOneAdminMsg, so both single saves reply with this same text.
constexpr char kPictureSavedText[] = "Success : SAVE_ONE_PICTURE_INFO";

}  // namespace

void SaveOnePictureInfo(SQLiteCommand& command) {
    SaveOneRowFromKeys(command, kPictureDataInfoTable, kPictureSavedText);
}

void GetUserPictures(SQLiteCommand& command) {
    AnswerRowsWhere(command, kPictureDataInfoTable, "str_user_key");
}

void SaveAllPictureData(SQLiteCommand& command) {
    SaveRowsFromList(command, kPictureDataInfoTable, ListSave::InsertOrReplace, kSomeSavedText);
}

void GetAllPictureData(SQLiteCommand& command) {
    AnswerRows(command, command.db.User(), "select * from picture_data_info");
}

// The page names the title "str_admim_msg_title".
void SaveOneAdminMsg(SQLiteCommand& command) {
    // Values bind by position, so their order must follow the column order of received_admin_msg.
    command.db.User().ExecuteUpdate(
        "insert or replace into received_admin_msg values (?, ?, ?)",
        {command.Key("str_admin_msg_datetime"), command.Key("str_admim_msg_title"),
         command.Key("str_admin_msg_content")});
    command.Succeed(kPictureSavedText);
}

// One object per listed time, in order: int_result "1" when a message of that time is stored.
void GetAdminMsg(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CResultList results;
    {
        // Prepared once and rerun for every listed time; the block ends the statement before the
        // answer is sent.
        CppSQLite3Statement stored =
            user.PrepareStatement("select 1 from received_admin_msg where str_admin_msg_datetime = ?");
        // Each time is copied into a std::string to bind as a text value; a list of three times
        // gives three objects, whatever is stored.
        ForEachListRecord(command.payload,
                          [&](std::string_view time) { results.Add(stored.Run({std::string(time)})); });
    }
    command.Succeed(results.Text());
}

void SaveAllAdminMsg(SQLiteCommand& command) {
    SaveRowsFromList(command, kReceivedAdminMsgTable, ListSave::InsertOrReplace, kSomeSavedText);
}

void SaveSomeRedialInfo(SQLiteCommand& command) {
    SaveRowsFromList(command, kRedialInfoTable, ListSave::InsertOrReplace,
                     "Success to save some redial info");
}

void GetRedialInfo(SQLiteCommand& command) {
    AnswerRowsWhere(command, kRedialInfoTable, "str_number");
}
