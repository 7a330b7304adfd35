#pragma once
// Strict readers of the SQL fragments that page payloads carry. Each accepts only the fragment's
// own grammar - the table's columns, comparison operators and literals - and turns it into SQL
// text with "?" placeholders plus the literal values to bind; anything else is refused with a
// short reason, before any statement runs.
#include <string>
#include <string_view>
#include <vector>

#include "database/schema.h"
#include "database/sqlite_value.h"

// Hands each record of a list payload to fn, in order: the first character (the list's opening
// character) is dropped, then each record is the text before the next "$4*"; text after the last
// one is ignored. A position walks through the payload, so the cost is linear in its length.
template <typename Fn>
void ForEachListRecord(std::string_view payload, Fn&& fn) {
    constexpr std::string_view kSeparator = "$4*";
    size_t pos = payload.empty() ? 0 : 1;
    while (payload.size() - pos > 2) {
        size_t end = payload.find(kSeparator, pos);
        if (end == std::string_view::npos) break;
        fn(payload.substr(pos, end - pos));
        pos = end + kSeparator.size();
    }
}

// The records of a list payload, as ForEachListRecord cuts them.
std::vector<std::string> SplitListRecords(const std::string& payload);

// atoi with the result clamped to the int range: leading blanks and a sign, digits up to the
// first other character, 0 without digits.
int AtoiClamped(const char* text);

// One numeric literal (optional sign, decimal, real or 0x hexadecimal), blanks around it allowed.
bool ReadNumberLiteral(std::string_view text, SqlValue& out);

// The inside of a values list: literals (numbers, 'texts', X'blobs', NULL) separated by commas.
bool ReadValueRecord(std::string_view record, SqlParams& out, std::string& error);

// "column = literal, ..." optionally followed by "where <condition>", over the table's columns.
bool ReadSetClause(std::string_view clause, const TableDef& table, SqlFragment& out, std::string& error);

// A condition over the table's columns: comparisons (=, ==, !=, <>, <, <=, >, >=), [not] like,
// is [not] null, [not] in (...), [not] between ... and ..., joined by and, or, not and parentheses.
bool ReadWhereClause(std::string_view clause, const TableDef& table, SqlFragment& out, std::string& error);
