// Answers, row answers and the value helpers that every command family shares.
#include <cstring>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "database/command_context.h"
#include "database/sqlite_transaction.h"

namespace {

// Length of the valid UTF-8 sequence at text[pos] (size bytes in all), or 0 when the bytes
// there are not one.
size_t Utf8SequenceLength(const unsigned char* text, size_t size, size_t pos) {
    unsigned char lead = text[pos];
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) give 0, as do leads
    // above 0xF4 and a sequence that runs past size. E2 82 AC gives 3.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || pos + length > size) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[pos + i] & 0xC0) != 0x80) return 0;
    }
    unsigned char second = text[pos + 1];
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // above U+10FFFF
    return length;
}

// Appends the text up to its first NUL as the inside of a JSON string: tab, newline, carriage
// return, quote and backslash escaped, other control characters as \u00XX, and bytes that are
// not UTF-8 (blob bytes, damaged text) as U+FFFD.
void AppendJsonText(std::string& out, const char* value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* text = reinterpret_cast<const unsigned char*>(value);
    const size_t size = std::strlen(value);
    for (size_t pos = 0; pos < size;) {
        unsigned char c = text[pos];
        if (c >= 0x80) {
            size_t length = Utf8SequenceLength(text, size, pos);
            if (length == 0) {
                // U+FFFD replaces only the one bad byte. Scanning resumes at the next byte, so a
                // valid sequence right after it is kept.
                out += "\xEF\xBF\xBD";
                ++pos;
            } else {
                out.append(value + pos, length);
                pos += length;
            }
            continue;
        }
        ++pos;
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

}  // namespace

void CQueryAnswer::Success(const std::string& text) {
    // The flag is set before the callback runs, so an answer given again from inside the callback
    // is dropped too.
    if (m_bAnswered) return;
    m_bAnswered = true;
    m_callback.Success(text);
}

void CQueryAnswer::Failure(int code, const std::string& text) {
    if (m_bAnswered) return;
    m_bAnswered = true;
    m_callback.Failure(code, text);
}

void RefusePayload(const std::string& reason) {
    // The exception carries CPPSQLITE_ERROR and the reason after "Invalid payload: ".
    throw CppSQLite3Exception(CPPSQLITE_ERROR, ("Invalid payload: " + reason).c_str());
}

void RefuseBeyondRecordCap(std::string_view payload, std::string_view separator, const char* what) {
    const long long cap = DB_MAX_RECORDS.NumberValue();
    long long count = 0;
    // Counts non-overlapping separators and refuses at the first one beyond the cap. With a cap of
    // 2, "a;b;c;" is refused at its third ';'.
    for (size_t pos = payload.find(separator); pos != std::string_view::npos;
         pos = payload.find(separator, pos + separator.size())) {
        if (++count > cap) RefusePayload("more than " + std::to_string(cap) + " " + what);
    }
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = text.find(from);
    if (pos == std::string::npos) return;
    // Built in one pass into a new text: replacing in place would move the tail once per match.
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    // The search resumes in the original text after each match, so inserted text is never searched
    // again: "a'b" with "'" replaced by "''" gives "a''b".
    for (; pos != std::string::npos; pos = text.find(from, done)) {
        out.append(text, done, pos - done);
        out += to;
        done = pos + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

// Column names are escaped and wrapped once here. Each row then only appends ready-made heads.
CRowObjectWriter::CRowObjectWriter(const CppSQLite3Cursor& cursor) {
    for (int i = 0; i < cursor.ColumnCount(); ++i) {
        std::string head = i ? ",\"" : "\"";
        AppendJsonText(head, cursor.ColumnName(i));
        m_heads.push_back(head + "\":\"");
    }
}

void CRowObjectWriter::AppendOpen(std::string& out, const CppSQLite3Cursor& cursor) const {
    out += '{';
    for (size_t i = 0; i < m_heads.size(); ++i) {
        out += m_heads[i];
        const char* value = cursor.ColumnText(static_cast<int>(i));
        // SQL NULL is written as the string "null", which reads the same as the text null.
        if (value) {
            AppendJsonText(out, value);
        } else {
            out += "null";
        }
        out += '"';
    }
}

std::string RowsToJsonText(CppSQLite3Cursor& cursor) {
    std::string json = "[";
    // An empty cursor gives "[]" without building a writer, because the writer reads its column
    // names from a row.
    if (cursor.AtEnd()) return json + "]";
    const CRowObjectWriter writer(cursor);
    while (!cursor.AtEnd()) {
        writer.AppendOpen(json, cursor);
        cursor.Step();
        // The brace is closed after Step, so a comma follows only when another row comes. Two rows
        // give [{...},{...}].
        json += cursor.AtEnd() ? "}" : "},";
    }
    json += ']';
    return json;
}

void RowsToJson(CppSQLite3Cursor& cursor, CQueryAnswer& answer) { answer.Success(RowsToJsonText(cursor)); }

SqlValue ColumnValueFromKey(SQLiteCommand& command, const char* column) {
    const std::string& value = command.Key(column);
    // The column's kind is decided by its name alone, through KindOfColumn, not by the table.
    if (KindOfColumn(column) == ColumnKind::Text) return value;
    SqlValue number;
    if (!ReadNumberLiteral(value, number)) RefusePayload(std::string(column) + " is not a number");
    return number;
}

std::string Placeholders(size_t count) {
    std::string text;
    // Placeholders(3) gives "?, ?, ?" and Placeholders(0) gives the empty text.
    for (size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
    return text;
}

SqlFragment SetClauseOrRefuse(std::string_view clause, const TableDef& table) {
    SqlFragment fragment;
    std::string error;
    if (!ReadSetClause(clause, table, fragment, error)) RefusePayload(error);
    return fragment;
}

SqlFragment WhereClauseOrRefuse(std::string_view clause, const TableDef& table) {
    SqlFragment fragment;
    std::string error;
    if (!ReadWhereClause(clause, table, fragment, error)) RefusePayload(error);
    return fragment;
}

void ForEachValueRecordOrRefuse(const std::string& payload, size_t valuesPerRecord,
                                const std::function<void(SqlParams&)>& fn) {
    SqlParams values;
    values.reserve(valuesPerRecord + 1);  // room for a value the command adds
    std::string error;
    ForEachListRecord(payload, [&](std::string_view record) {
        if (!ReadValueRecord(record, values, error)) RefusePayload(error);
        // The count is checked after every record, so a record with too few or too many literals
        // stops the whole list.
        if (values.size() != valuesPerRecord) RefusePayload("wrong number of values in a record");
        fn(values);
    });
}

SqlParams ValuesOfAllColumns(SQLiteCommand& command, const TableDef& table) {
    SqlParams values;
    // Values follow the table's column order, which must match the unnamed "values (...)" list of
    // the insert.
    for (size_t i = 0; i < table.columnCount; ++i) values.push_back(ColumnValueFromKey(command, table.columns[i].name));
    return values;
}

void AnswerRows(SQLiteCommand& command, CppSQLite3Connection& connection, const std::string& sql,
                const SqlParams& params) {
    CppSQLite3Cursor cursor = connection.ExecuteQuery(sql.c_str(), params);
    RowsToJson(cursor, command.answer);
}

int64_t DrawRandomId() {
    // Seeded once, on first use. The range is 0 to 2147483647, both ends included.
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, INT32_MAX)(generator);
}

void SaveOneRowFromKeys(SQLiteCommand& command, const TableDef& table, const char* successText) {
    // No column list is named, so every column of the table needs a value, in table order.
    SqlParams values = ValuesOfAllColumns(command, table);
    command.db.User().ExecuteUpdate(
        (std::string("insert or replace into ") + table.name + " values (" + Placeholders(values.size()) + ")").c_str(),
        values);
    command.Succeed(successText);
}

void AnswerRowsWhere(SQLiteCommand& command, const TableDef& table, const char* column) {
    // The key's text is bound as the compared value, whatever the column's kind.
    AnswerRows(command, command.db.User(), std::string("select * from ") + table.name + " where " + column + " = ?",
               {command.Key(column)});
}

void SaveRowsFromList(SQLiteCommand& command, const TableDef& table, ListSave how, const char* successText) {
    CppSQLite3Connection& connection = command.db.User();
    // A refused record, a failing delete or a failing insert throws before Commit, so nothing
    // saved in this call is committed.
    CSQLiteTransaction transaction(connection);
    if (how == ListSave::ReplaceTable) connection.ExecuteUpdate((std::string("delete from ") + table.name).c_str(), {});
    {
        const char* verb = how == ListSave::ReplaceTable ? "insert into " : "insert or replace into ";
        CppSQLite3Statement insert = connection.PrepareStatement(
            (verb + std::string(table.name) + " values (" + Placeholders(table.columnCount) + ")").c_str());
        ForEachValueRecordOrRefuse(command.payload, table.columnCount, [&insert](SqlParams& row) { insert.Run(row); });
    }
    transaction.Commit();
    command.Succeed(successText);
}

std::string InnerClause(const std::string& payload) {
    // "(a=1)" gives "a=1". Fewer than two characters give the empty text, and the outer characters
    // are not checked.
    if (payload.size() < 2) return std::string();
    return payload.substr(1, payload.size() - 2);
}
