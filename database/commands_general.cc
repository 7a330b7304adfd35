// Commands that belong to no family: a batch of conversation log rows and the program version.
#include "core/constants.h"
#include "database/command_handlers.h"
#include "database/sqlite_transaction.h"

namespace {

constexpr char kLogColumns[] =
    "int_conv_id, int_conv_log_type, int_conv_log_direction, str_conv_log_datetime, str_conv_log_content, "
    "bool_conv_log_download, str_conv_log_duration, bool_conv_log_new, int_action_type, int_unique_id, "
    "str_file_name, str_conv_name, strary_conv_members_number, strary_conv_members_userkey, "
    "str_conv_member_number, str_conv_member_userkey, bool_is_group, int_action_number, str_session_key";
constexpr size_t kLogValuesPerRecord = 19;

}  // namespace

void SaveSomeConversationLogInfo(SQLiteCommand& command) {
    std::vector<SqlParams> rows = ValueRecordsOrRefuse(command.payload, kLogValuesPerRecord);
    CppSQLite3Connection& user = command.db.User();
    const std::string insert = std::string("insert into conversation_log_info (") + kLogColumns +
                               ", int_conv_order) values (" + Placeholders(kLogValuesPerRecord + 1) + ")";
    CSQLiteTransaction transaction(user);
    for (SqlParams& row : rows) {
        int64_t order = 1;
        {
            CppSQLite3Cursor cursor = user.ExecuteQuery(
                "select max(int_conv_order) from conversation_log_info where int_conv_id = ?", {row.front()});
            if (!cursor.AtEnd() && cursor.ColumnType(0) != SQLITE_NULL) order = cursor.ColumnInt64(0) + 1;
        }
        row.emplace_back(std::in_place_type<int64_t>, order);
        user.ExecuteUpdate(insert.c_str(), row);
    }
    transaction.Commit();
    command.Succeed("Success to save some conversation log info");
}

void GetProgramVersion(SQLiteCommand& command) { command.Succeed(DB_PROGRAM_VERSION); }
