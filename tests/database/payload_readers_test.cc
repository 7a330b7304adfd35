// The strict readers of SQL fragments in page payloads: what they accept, what SQL and values
// they produce, and what they refuse.
#include <gtest/gtest.h>

#include "database/payload_readers.h"

namespace {

// Renders one value as a short tag so expectations compare as text: NULL, i then the integer, r
// then std::to_string's six-decimal form of a double, the text in single quotes with nothing
// escaped, or blob then the byte count, so X'00ff' shows as blob2.
std::string Show(const SqlValue& value) {
    struct Printer {
        std::string operator()(std::nullptr_t) const { return "NULL"; }
        std::string operator()(int64_t n) const { return "i" + std::to_string(n); }
        std::string operator()(double n) const { return "r" + std::to_string(n); }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
        std::string operator()(const SqlBlob& b) const { return "blob" + std::to_string(b.bytes.size()); }
    };
    return std::visit(Printer{}, value);
}

// Joins the tags of all parameters with single spaces in their order; an empty list gives an empty
// string.
std::string Show(const SqlParams& params) {
    std::string out;
    for (const SqlValue& v : params) out += (out.empty() ? "" : " ") + Show(v);
    return out;
}

// The reader drops the first character unread, and a record counts only when a $4* follows it.
// Text after the last separator, as in the second and last cases, is lost, and two separators back
// to back give two empty records.
TEST(ListRecords, SplitsOnTheSeparatorAfterDroppingTheOpeningCharacter) {
    struct Case {
        const char* payload;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"[1,'a'$4*2,'b'$4*]", {"1,'a'", "2,'b'"}},
        {"[1,'a'$4*2,'b']", {"1,'a'"}},
        {"[no separator]", {}},
        {"", {}},
        {"[", {}},
        {"[$4*$4*]", {"", ""}},
        {"[ab$4", {}},
    };
    // The payload is streamed after a failed check so the failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(SplitListRecords(c.payload), c.records) << c.payload;
}

// Leading spaces are skipped and reading stops at the first non-digit, as atoi does; values past
// the int range come back as INT_MAX or INT_MIN.
TEST(Numbers, AtoiClampedReadsLikeAtoiWithoutOverflow) {
    EXPECT_EQ(AtoiClamped("  42abc"), 42);
    EXPECT_EQ(AtoiClamped("-7"), -7);
    EXPECT_EQ(AtoiClamped("abc"), 0);
    EXPECT_EQ(AtoiClamped(""), 0);
    EXPECT_EQ(AtoiClamped("99999999999999999999"), 2147483647);
    // Written as -2147483647 - 1 so the expected value is an int, since 2147483648 on its own does
    // not fit in one.
    EXPECT_EQ(AtoiClamped("-99999999999999999999"), -2147483647 - 1);
}

// The whole text, apart from surrounding spaces, must be one number: an optional sign with decimal
// or 0x hex digits, or a real with a fraction or exponent. Leftover characters, quotes, operators,
// a bare sign or prefix, and the word NULL are all refused.
TEST(Numbers, NumberLiteralIsOneNumberAndNothingElse) {
    struct Case {
        const char* text;
        const char* value;  // null: refused
    };
    const Case cases[] = {
        {"5", "i5"},         {" -12 ", "i-12"},   {"+3", "i3"},         {"0x1F", "i31"},
        {"2.5", "r2.500000"}, {"1e3", "r1000.000000"}, {"", nullptr},     {"abc", nullptr},
        {"1 or 1=1", nullptr}, {"5;", nullptr},   {"'5'", nullptr},     {"1+1", nullptr},
        {"(select 1)", nullptr}, {"-", nullptr},  {"0x", nullptr},      {"12abc", nullptr},
        {"NULL", nullptr},
    };
    for (const Case& c : cases) {
        SqlValue value;
        bool ok = ReadNumberLiteral(c.text, value);
        EXPECT_EQ(ok, c.value != nullptr) << c.text;
        // The rendered value is compared only when the text was accepted, since a refusal leaves
        // nothing to compare.
        if (ok && c.value) {
            EXPECT_EQ(Show(value), c.value) << c.text;
        }
    }
}

// A record is a comma-separated list of literals: integers, reals, quoted texts with '' standing
// for one quote, NULL, and X'..' blobs with whole bytes. Commas, $ and line breaks inside quotes
// stay text; empty items, subqueries, function calls, double-quoted names, comments and
// unterminated quotes are refused.
TEST(ValueRecords, LiteralsOnly) {
    struct Case {
        const char* record;
        const char* values;  // null: refused
    };
    const Case cases[] = {
        {"12, 1, 'it''s', NULL, -3, X'00ff', 1.5", "i12 i1 'it's' NULL i-3 blob2 r1.500000"},
        {"'a,b','c$d'", "'a,b' 'c$d'"},
        {"'line\nbreak'", "'line\nbreak'"},
        {"", nullptr},
        {"1,", nullptr},
        {"1,,2", nullptr},
        {"(select 1)", nullptr},
        {"1, (select str_user_pw from login_settings)", nullptr},
        {"1); drop table t; --", nullptr},
        {"'unterminated", nullptr},
        {"1 2", nullptr},
        {"abs(1)", nullptr},
        {"\"quoted\"", nullptr},
        {"X'0'", nullptr},
        {"1 -- comment", nullptr},
    };
    for (const Case& c : cases) {
        SqlParams values;
        std::string error;
        bool ok = ReadValueRecord(c.record, values, error);
        EXPECT_EQ(ok, c.values != nullptr) << c.record << " / " << error;
        if (ok && c.values) {
            EXPECT_EQ(Show(values), c.values) << c.record;
        }
        // A refusal must also say why, so the error text is never left empty.
        if (!ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Columns are checked against the given table without regard to case, each is assigned one
// literal, and the SQL is rebuilt in lowercase with a ? per value and the values collected in
// order. A trailing where _id = 1 becomes where _id = ?, but where 1, an added or 1=1,
// expressions, assigning _id, and trailing statements or comments are refused.
TEST(Clauses, SetClauseOverTheTablesColumns) {
    struct Case {
        const char* clause;
        const char* sql;  // null: refused
        const char* values;
    };
    const Case cases[] = {
        {"int_voice_codec = 2", "int_voice_codec = ?", "i2"},
        {"INT_VOICE_CODEC=2 , str_today_message='hi'", "int_voice_codec = ?, str_today_message = ?", "i2 'hi'"},
        {"str_today_message = 'a''b' where _id = 1", "str_today_message = ? where _id = ?", "'a'b' i1"},
        {"str_ex_pw = NULL", "str_ex_pw = ?", "NULL"},
        {"int_voice_codec = 2 where _id = 1 or 1=1", nullptr, ""},
        {"int_voice_codec = 2 where 1", nullptr, ""},
        {"int_voice_codec = (select 1)", nullptr, ""},
        {"int_voice_codec = int_voice_codec + 1", nullptr, ""},
        {"no_such_column = 1", nullptr, ""},
        {"int_voice_codec = 2; drop table my_login_info", nullptr, ""},
        {"int_voice_codec = 2 -- rest", nullptr, ""},
        {"", nullptr, ""},
        {"int_voice_codec", nullptr, ""},
        {"str_today_message = ''hi''", nullptr, ""},
        {"_id = 7", nullptr, ""},
        {"int_voice_codec = 1, _ID = 2", nullptr, ""},
    };
    for (const Case& c : cases) {
        SqlFragment fragment;
        std::string error;
        bool ok = ReadSetClause(c.clause, kMyLoginInfoTable, fragment, error);
        EXPECT_EQ(ok, c.sql != nullptr) << c.clause << " / " << error;
        if (ok && c.sql) {
            EXPECT_EQ(fragment.sql, c.sql) << c.clause;
            EXPECT_EQ(Show(fragment.params), c.values) << c.clause;
        }
    }
}

// Conditions compare a column with literals and are joined by and, or, not and balanced
// parentheses; <> is written back as != and == as =, and like, is null, in lists and between all
// turn their literals into ?. Column-to-column comparisons, constant conditions, subqueries,
// union, unbalanced parentheses and glob are refused.
TEST(Clauses, WhereClauseConditions) {
    struct Case {
        const char* clause;
        const char* sql;  // null: refused
    };
    const Case cases[] = {
        {"str_user_id = 'a' and str_server_ip <> '1.2.3.4'", "str_user_id = ? and str_server_ip != ?"},
        {"(int_license_type >= 1 or int_call_control < -2) and not bool_use_linked_pair == 0",
         "(int_license_type >= ? or int_call_control < ?) and not bool_use_linked_pair = ?"},
        {"str_user_id like 'a%' and str_lcm_ip not like '%x'", "str_user_id like ? and str_lcm_ip not like ?"},
        {"str_user_id is null or str_lcm_ip is not NULL", "str_user_id is ? or str_lcm_ip is not ?"},
        {"int_license_type in (1, 2,3) and int_call_control not between 0 and 5",
         "int_license_type in (?, ?, ?) and int_call_control not between ? and ?"},
        {"1 or 1=1", nullptr},
        {"str_user_id = str_user_id", nullptr},
        {"str_user_id = 'a' or str_user_id in (select str_user_id from login_settings)", nullptr},
        {"unknown_column = 1", nullptr},
        {"str_user_id = 'a' union select * from login_settings", nullptr},
        {"(str_user_id = 'a'", nullptr},
        {"str_user_id = 'a')", nullptr},
        {"str_user_id glob 'a*'", nullptr},
    };
    for (const Case& c : cases) {
        SqlFragment fragment;
        std::string error;
        bool ok = ReadWhereClause(c.clause, kMultiLoginProfilesTable, fragment, error);
        EXPECT_EQ(ok, c.sql != nullptr) << c.clause << " / " << error;
        if (ok && c.sql) {
            EXPECT_EQ(fragment.sql, c.sql) << c.clause;
        }
    }
}

// Ten thousand nested parentheses, or ten thousand not words, must come back as a refusal; the
// test passes only if each call returns at all, and with false.
TEST(Clauses, DeepNestingIsRefusedNotOverflowed) {
    std::string clause(10000, '(');
    clause += "str_user_id = 'a'" + std::string(10000, ')');
    SqlFragment fragment;
    std::string error;
    EXPECT_FALSE(ReadWhereClause(clause, kMultiLoginProfilesTable, fragment, error));
    std::string nots;
    for (int i = 0; i < 10000; ++i) nots += "not ";
    EXPECT_FALSE(ReadWhereClause(nots + "str_user_id = 'a'", kMultiLoginProfilesTable, fragment, error));
}

}  // namespace
