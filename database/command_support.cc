// Answers, row answers and the value helpers that every command family shares.
#include <cstring>

#include "database/command_context.h"

namespace {

// Length of the valid UTF-8 sequence at text[pos], or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const std::string& text, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = byte(pos + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // above U+10FFFF
    return length;
}

// Blob bytes and damaged text are shown as text; bytes that are not UTF-8 become U+FFFD.
std::string ValidUtf8(const char* value) {
    std::string text(value);
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

}  // namespace

void CQueryAnswer::Success(const std::string& text) {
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
    throw CppSQLite3Exception(CPPSQLITE_ERROR, ("Invalid payload: " + reason).c_str());
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string RowsToJsonText(CppSQLite3Cursor& cursor) {
    std::string json = "[";
    while (!cursor.AtEnd()) {
        json += '{';
        for (int i = 0; i < cursor.ColumnCount(); ++i) {
            if (i) json += ',';
            json += '"';
            json += CUtilities::JsonEscaped(cursor.ColumnName(i));
            json += "\":\"";
            const char* value = cursor.ColumnText(i);
            json += value ? CUtilities::JsonEscaped(ValidUtf8(value)) : "null";
            json += '"';
        }
        cursor.Step();
        json += cursor.AtEnd() ? "}" : "},";
    }
    json += ']';
    return json;
}

void RowsToJson(CppSQLite3Cursor& cursor, CQueryAnswer& answer) { answer.Success(RowsToJsonText(cursor)); }

SqlValue ColumnValueFromKey(SQLiteCommand& command, const char* column) {
    const std::string& value = command.Key(column);
    if (KindOfColumn(column) == ColumnKind::Text) return value;
    SqlValue number;
    if (!ReadNumberLiteral(value, number)) RefusePayload(std::string(column) + " is not a number");
    return number;
}

std::string Placeholders(size_t count) {
    std::string text;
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

std::string InnerClause(const std::string& payload) {
    if (payload.size() < 2) return std::string();
    return payload.substr(1, payload.size() - 2);
}
