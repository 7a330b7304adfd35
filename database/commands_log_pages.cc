// Log pages and periods: the entries of a time period by activity class, one conversation's
// entries page by page, the new entries of a class in pages of repeat groups, page counts, and
// a conversation's entries cut where their times change.
#include <array>
#include <cstdint>
#include <string>

#include "database/command_handlers.h"

namespace {

constexpr char kNewestFirst[] = " order by datetime(str_conv_log_datetime) DESC";
constexpr char kFieldMissing[] = "field is not exist";

// The condition of an activity class before the period, by the exact text of int_activity_type;
// "" for every type ("0"), null for a wrong value.
const char* ActivityCondition(const std::string& activity) {
    static constexpr std::array<const char*, 4> kConditions = {
        "",
        "(int_conv_log_type = 1 or int_conv_log_type = 2 or int_conv_log_type = 10) and ",
        "(int_conv_log_type = 7) and ",
        "(int_conv_log_type != 1 and int_conv_log_type !=2 and int_conv_log_type != 7 and int_conv_log_type != 10) and "};
    if (activity.size() != 1 || activity[0] < '0' || activity[0] > '3') return nullptr;
    return kConditions[static_cast<size_t>(activity[0] - '0')];
}

// Runs the period statement of the command's activity class with the times bound; false after
// the failure answer of a wrong class.
bool RunPeriod(SQLiteCommand& command, const char* order, CppSQLite3Cursor& cursor) {
    const char* condition = ActivityCondition(command.Key("int_activity_type"));
    if (!condition) {
        command.Fail("int_activity_type field have wrong value");
        return false;
    }
    cursor = command.db.User().ExecuteQuery(
        (std::string("select * from conversation_log_info where ") + condition +
         "(datetime(str_conv_log_datetime) between datetime(?) and datetime(?))" + order)
            .c_str(),
        {command.Key("str_start_time"), command.Key("str_end_time")});
    return true;
}

bool RunNewLogs(SQLiteCommand& command, CppSQLite3Cursor& cursor) {
    const char* condition = NewLogClassCondition(command.Key("int_new_type"));
    if (!condition) {
        command.Fail("int_new_type field have wrong value");
        return false;
    }
    cursor = command.db.User().ExecuteQuery(
        (std::string("select * from conversation_log_info where bool_conv_log_new = 1 and ") + condition +
         kNewestFirst)
            .c_str(),
        {});
    return true;
}

// The letter by which log types are grouped: types 3, 5, 6, 8 and 9 fall together.
std::string TypeLetter(const char* type) {
    static constexpr std::array<std::pair<const char*, const char*>, 10> kLetters = {{
        {"1", "a"}, {"7", "b"}, {"3", "c"}, {"5", "c"}, {"6", "c"},
        {"8", "c"}, {"9", "c"}, {"4", "d"}, {"2", "e"}, {"10", "f"},
    }};
    const std::string text = type ? type : "";
    for (const auto& [from, to] : kLetters)
        if (text == from) return to;
    return text;
}

// The repeat-group key of a row: conversation, type letter and direction, as texts ("\x1f" never
// occurs in the numbers that a row holds there, so the joined text is unambiguous).
class CGroupKey {
public:
    explicit CGroupKey(const CppSQLite3Cursor& cursor)
        : m_conversation(cursor.ColumnIndex("int_conv_id")),
          m_type(cursor.ColumnIndex("int_conv_log_type")),
          m_direction(cursor.ColumnIndex("int_conv_log_direction")) {}
    std::string Of(const CppSQLite3Cursor& cursor) const {
        std::string key = Text(cursor, m_conversation);
        key += '\x1f';
        key += TypeLetter(cursor.ColumnText(m_type));
        key += '\x1f';
        key += Text(cursor, m_direction);
        return key;
    }

private:
    static const char* Text(const CppSQLite3Cursor& cursor, int index) {
        const char* text = cursor.ColumnText(index);
        return text ? text : "\x1e";  // NULL differs from every text
    }
    int m_conversation, m_type, m_direction;
};

// Answers one page of repeat groups: the groups numbered after skip, at most pageSize of them,
// each shown as its first row with the member int_repeated_num. Rows of skipped groups are only
// compared, never written.
void RowsToJsonPaged(CppSQLite3Cursor& cursor, CQueryAnswer& answer, int64_t skip, int64_t pageSize) {
    std::string json = "[";
    if (pageSize > 0 && !cursor.AtEnd()) {
        const CRowObjectWriter writer(cursor);
        const CGroupKey groupKey(cursor);
        int64_t groups = 0, emitted = 0, repeats = 0;
        std::string previous, pending;
        auto flush = [&]() {
            if (groups <= skip) return;
            if (emitted) json += ',';
            json += pending + ",\"int_repeated_num\":\"" + std::to_string(repeats) + "\"}";
            ++emitted;
        };
        for (; !cursor.AtEnd(); cursor.Step()) {
            std::string key = groupKey.Of(cursor);
            if (groups && key == previous) {
                ++repeats;
                continue;
            }
            if (groups) flush();
            if (emitted == pageSize) break;
            ++groups;
            previous = std::move(key);
            repeats = 1;
            pending.clear();
            if (groups > skip) writer.AppendOpen(pending, cursor);
        }
        if (cursor.AtEnd() && groups && emitted < pageSize) flush();
    }
    answer.Success(json + "]");
}

// Answers the number of pages of pageSize repeat groups that the cursor's rows make.
void PageCountToJson(CppSQLite3Cursor& cursor, CQueryAnswer& answer, int64_t pageSize) {
    int64_t groups = 0;
    if (!cursor.AtEnd()) {
        const CGroupKey groupKey(cursor);
        std::string previous;
        for (; !cursor.AtEnd(); cursor.Step()) {
            std::string key = groupKey.Of(cursor);
            if (groups && key == previous) continue;
            ++groups;
            previous = std::move(key);
        }
    }
    const int64_t pages = pageSize > 0 ? (groups + pageSize - 1) / pageSize : 0;
    answer.Success("[{\"int_page_num\":\"" + std::to_string(pages) + "\"}]");
}

// Answers the first count rows and, after them, each row whose time equals the row before it.
void OverflowRowsToJson(CppSQLite3Cursor& cursor, CQueryAnswer& answer, int64_t count) {
    std::string json = "[";
    if (!cursor.AtEnd()) {
        const CRowObjectWriter writer(cursor);
        const int timeColumn = cursor.ColumnIndex("str_conv_log_datetime");
        std::string lastTime;
        for (int64_t taken = 0; !cursor.AtEnd(); cursor.Step(), ++taken) {
            const char* time = cursor.ColumnText(timeColumn);
            std::string rowTime = time ? time : "";
            if (taken >= count && rowTime != lastTime) break;
            if (taken) json += ',';
            writer.AppendOpen(json, cursor);
            json += '}';
            lastTime = std::move(rowTime);
        }
    }
    answer.Success(json + "]");
}

// A page index, page size or count: the leading decimal integer of the text.
int64_t Number(SQLiteCommand& command, const char* key) { return AtoiClamped(command.Key(key).c_str()); }

}  // namespace

void GetLogsByPeriod(SQLiteCommand& command) {
    CppSQLite3Cursor cursor;
    if (RunPeriod(command, " order by datetime(str_conv_log_datetime) DESC LIMIT 50", cursor))
        RowsToJson(cursor, command.answer);
}

// The newest n entries of a conversation, or the n before the order number last.
void GetLogPage(SQLiteCommand& command) {
    const SqlValue id = ColumnValueFromKey(command, "int_conv_id");
    const SqlValue limit = ColumnValueFromKey(command, "int_get_conv_number");
    if (command.Key("int_last_conv_order") == "0") {
        return AnswerRows(command, command.db.User(),
                          "select * from conversation_log_info where (int_conv_id = ?) order by int_conv_order "
                          "DESC LIMIT ?",
                          {id, limit});
    }
    AnswerRows(command, command.db.User(),
               "select * from conversation_log_info where (int_conv_id = ? and int_conv_order < ?) order by "
               "int_conv_order DESC LIMIT ?",
               {id, ColumnValueFromKey(command, "int_last_conv_order"), limit});
}

void GetLogsByTypePaged(SQLiteCommand& command) {
    const int64_t page = Number(command, "int_page_idx");
    if (page < 1) return command.Fail("iPageIdx index < 1");
    const int64_t pageSize = Number(command, "int_conv_num_per_page");
    if (command.Key("int_new_type").empty()) return command.Fail("int_new_type field is not exist");
    CppSQLite3Cursor cursor;
    if (RunNewLogs(command, cursor)) RowsToJsonPaged(cursor, command.answer, (page - 1) * pageSize, pageSize);
}

void CountLogPagesByType(SQLiteCommand& command) {
    if (command.Key("int_new_type").empty() || command.Key("int_conv_num_per_page").empty())
        return command.Fail("int_new_type or int_conv_num_per_page field is not exist");
    const int64_t pageSize = Number(command, "int_conv_num_per_page");
    CppSQLite3Cursor cursor;
    if (RunNewLogs(command, cursor)) PageCountToJson(cursor, command.answer, pageSize);
}

void GetLogsByPeriodPaged(SQLiteCommand& command) {
    if (command.Key("int_page_idx").empty() || command.Key("int_conv_num_per_page").empty())
        return command.Fail(kFieldMissing);
    const int64_t page = Number(command, "int_page_idx");
    if (page < 1) return command.Fail("iPageIdx index < 1");
    const int64_t pageSize = Number(command, "int_conv_num_per_page");
    if (command.Key("int_activity_type").empty() || command.Key("str_start_time").empty() ||
        command.Key("str_end_time").empty())
        return command.Fail(kFieldMissing);
    CppSQLite3Cursor cursor;
    if (RunPeriod(command, kNewestFirst, cursor))
        RowsToJsonPaged(cursor, command.answer, (page - 1) * pageSize, pageSize);
}

void CountLogPagesByPeriod(SQLiteCommand& command) {
    if (command.Key("int_activity_type").empty() || command.Key("str_start_time").empty() ||
        command.Key("str_end_time").empty() || command.Key("int_conv_num_per_page").empty())
        return command.Fail(kFieldMissing);
    const int64_t pageSize = Number(command, "int_conv_num_per_page");
    CppSQLite3Cursor cursor;
    if (RunPeriod(command, kNewestFirst, cursor)) PageCountToJson(cursor, command.answer, pageSize);
}

// The n newest entries of a conversation (before the start time unless it is "0"), extended by up
// to m more while their times equal the entry before.
void GetOverflowLogs(SQLiteCommand& command) {
    const SqlValue id = ColumnValueFromKey(command, "int_conv_id");
    const int64_t count = Number(command, "int_get_conv_number");
    const int64_t limit = count + Number(command, "int_overflow_number");
    const std::string& start = command.Key("str_start_time");
    CppSQLite3Cursor cursor =
        start == "0"
            ? command.db.User().ExecuteQuery(
                  (std::string("select * from conversation_log_info where (int_conv_id = ?)") + kNewestFirst +
                   " LIMIT ?")
                      .c_str(),
                  {id, limit})
            : command.db.User().ExecuteQuery(
                  (std::string("select * from conversation_log_info where (int_conv_id = ? and "
                               "datetime(str_conv_log_datetime) < datetime(?))") +
                   kNewestFirst + " LIMIT ?")
                      .c_str(),
                  {id, start, limit});
    OverflowRowsToJson(cursor, command.answer, count);
}
