// Commands that belong to no family: a batch of conversation log rows and the program version.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "core/constants.h"
#include "database/command_handlers.h"
#include "database/sqlite_transaction.h"

namespace {

// The log row's columns that a page payload gives, in stored order; int_conv_order comes after.
constexpr const char* kLogColumnNames[] = {
    "int_conv_id",           "int_conv_log_type",     "int_conv_log_direction",     "str_conv_log_datetime",
    "str_conv_log_content",  "bool_conv_log_download", "str_conv_log_duration",      "bool_conv_log_new",
    "int_action_type",       "int_unique_id",         "str_file_name",              "str_conv_name",
    "strary_conv_members_number", "strary_conv_members_userkey", "str_conv_member_number",
    "str_conv_member_userkey", "bool_is_group",       "int_action_number",          "str_session_key"};
constexpr size_t kLogValuesPerRecord = sizeof kLogColumnNames / sizeof kLogColumnNames[0];

// "insert into conversation_log_info (<the columns>, int_conv_order) values (?, ...)".
std::string InsertLogSql() {
    std::string sql = "insert into conversation_log_info (";
    for (const char* name : kLogColumnNames) sql += std::string(name) + ", ";
    return sql + "int_conv_order) values (" + Placeholders(kLogValuesPerRecord + 1) + ")";
}

// The highest order of the conversation plus one, 1 for a conversation without rows.
int64_t NextOrder(CppSQLite3Statement& maxOrder, const SqlValue& conversation) {
    if (!maxOrder.Run({conversation}) || maxOrder.ColumnType(0) == SQLITE_NULL) return 1;
    int64_t max = maxOrder.ColumnInt64(0);
    if (max == INT64_MAX) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Conversation order out of range");
    return max + 1;
}

constexpr char kMaxOrderSql[] = "select max(int_conv_order) from conversation_log_info where int_conv_id = ?";

// The conversation id as the integer column stores and compares it, for ids whose form leaves no
// doubt: an integer, a whole real within the exact range of a double, or a text that is a plain
// decimal integer. Other ids (texts with blanks, leading zeros or exponents, blobs) have no key.
std::optional<int64_t> ConversationKey(const SqlValue& id) {
    if (const auto* number = std::get_if<int64_t>(&id)) return *number;
    if (const auto* real = std::get_if<double>(&id)) {
        constexpr double kExact = 9007199254740992.0;  // 2^53
        if (std::floor(*real) == *real && std::fabs(*real) <= kExact) return static_cast<int64_t>(*real);
        return std::nullopt;
    }
    const auto* text = std::get_if<std::string>(&id);
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    size_t digits = (*text)[0] == '-' ? 1 : 0;
    if (digits == text->size() || ((*text)[digits] == '0' && text->size() > digits + 1) || *text == "-0")
        return std::nullopt;
    for (size_t i = digits; i < text->size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>((*text)[i]))) return std::nullopt;
    errno = 0;
    long long value = std::strtoll(text->c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    return static_cast<int64_t>(value);
}

}  // namespace

// Each row gets the next order of its conversation: the stored maximum plus one. The maximum is
// read once per conversation of the batch and then counted on; an id without a key reads it for
// its row and makes every conversation read it again, as it may have been one of them.
void SaveSomeConversationLogInfo(SQLiteCommand& command) {
    CppSQLite3Connection& user = command.db.User();
    CSQLiteTransaction transaction(user);
    {
        CppSQLite3Statement maxOrder = user.PrepareStatement(kMaxOrderSql);
        CppSQLite3Statement insert = user.PrepareStatement(InsertLogSql().c_str());
        std::unordered_map<int64_t, int64_t> nextOrders;
        ForEachValueRecordOrRefuse(command.payload, kLogValuesPerRecord, [&](SqlParams& row) {
            std::optional<int64_t> key = ConversationKey(row.front());
            auto known = key ? nextOrders.find(*key) : nextOrders.end();
            const int64_t order = known != nextOrders.end() ? known->second : NextOrder(maxOrder, row.front());
            row.emplace_back(std::in_place_type<int64_t>, order);
            insert.Run(row);
            if (key && order < INT64_MAX) {
                nextOrders[*key] = order + 1;
            } else {
                nextOrders.clear();
            }
        });
    }
    transaction.Commit();
    command.Succeed("Success to save some conversation log info");
}

void SaveOneConversationLogInfo(SQLiteCommand& command) {
    for (const char* name : kLogColumnNames) {
        if (!command.keys.count(name)) {
            command.Fail("One of field is not exist - check out existence or field name");
            return;
        }
    }
    SqlParams row;
    for (const char* name : kLogColumnNames) row.push_back(ColumnValueFromKey(command, name));
    CppSQLite3Connection& user = command.db.User();
    CppSQLite3Statement maxOrder = user.PrepareStatement(kMaxOrderSql);
    const int64_t order = NextOrder(maxOrder, row.front());
    row.emplace_back(std::in_place_type<int64_t>, order);
    user.ExecuteUpdate(InsertLogSql().c_str(), row);
    command.Succeed(std::to_string(order));
}

void GetProgramVersion(SQLiteCommand& command) { command.Succeed(DB_PROGRAM_VERSION); }
