/*
 * Checks ParseFlatJson on a table of flat objects, then checks that its wide twin ParseFlatJsonW
 * behaves the same on each case. The cases cover blanks, bare values, lists kept as raw text,
 * escapes, duplicates and malformed input. The count it returns can differ from the map's size,
 * because duplicates are counted but not stored. Other tests check that pairs already in the map
 * are kept, and that the escape helpers produce text the reader turns back into the original.
 */
#include <gtest/gtest.h>

#include "core/utilities.h"

namespace {

// count is the expected return value, and expected is the map the parse should leave.
struct JsonCase {
    const char* name;
    const char* text;
    int count;
    JsonMap expected;
};

// Only the first object is read, and text around it is skipped. Without a closing brace nothing is
// returned, and a nested object ends the read with an empty value.
const JsonCase kJsonCases[] = {
    {"quoted pairs", R"({"a":"1","b":"two"})", 2, {{"a", "1"}, {"b", "two"}}},
    {"blanks around colon and comma", R"({"Interface": "IPKTS" , "Slot" : 3 })", 2,
     {{"Interface", "IPKTS"}, {"Slot", "3"}}},
    {"bare number, true and null", R"({"n":42,"t":true,"z":null})", 3,
     {{"n", "42"}, {"t", "true"}, {"z", "null"}}},
    {"list value keeps inner quotes", R"({"l":["x","y"],"k":"v"})", 2,
     {{"l", R"("x","y")"}, {"k", "v"}}},
    {"no closing brace drops the last pair", R"({"a":"1")", 0, {}},
    {"empty object", "{}", 0, {}},
    {"empty text", "", 0, {}},
    {"no opening brace", R"("a":"1")", 0, {}},
    {"text around the object is ignored", R"(xx{"a":"1"}{"b":"2"})", 1, {{"a", "1"}}},
    {"duplicate key: first wins, both counted", R"({"a":"1","a":"2"})", 2, {{"a", "1"}}},
    {"escaped quote inside value", R"({"a":"say \"hi\""})", 1, {{"a", "say \"hi\""}}},
    {"escapes n r t and slash", R"({"a":"x\n\r\t\/\\y"})", 1, {{"a", "x\n\r\t/\\y"}}},
    {"unicode escapes decode to UTF-8", R"({"a":"caf\u00e9 \ud83d\ude00"})", 1,
     {{"a", "caf\xC3\xA9 \xF0\x9F\x98\x80"}}},
    {"invalid unicode escape stays as text", R"({"a":"\uZZ"})", 1, {{"a", "uZZ"}}},
    {"escaped key", R"({"k\"q":"v"})", 1, {{"k\"q", "v"}}},
    {"nested object stops the reader", R"({"o":{"x":"1"},"b":"2"})", 1, {{"o", ""}}},
    {"text ending with a backslash", "{\"a\":\"x\\", 0, {}},
    {"non-ASCII text passes", "{\"name\":\"J\xC3\xBCrgen \xE6\x9D\xB1\"}", 1,
     {{"name", "J\xC3\xBCrgen \xE6\x9D\xB1"}}},
};

TEST(FlatJson, ReadsTableOfCases) {
    for (const auto& c : kJsonCases) {
        JsonMap out;
        EXPECT_EQ(CUtilities::ParseFlatJson(c.text, out), c.count) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(FlatJson, WideReaderMatchesNarrow) {
    for (const auto& c : kJsonCases) {
        // The wide reader gets the UTF-8 text converted to wide characters and must give the same
        // count and the converted map.
        JsonMapW out;
        EXPECT_EQ(CUtilities::ParseFlatJsonW(CUtilities::Utf8ToWide(c.text), out), c.count)
            << c.name;
        JsonMapW expected;
        for (const auto& [k, v] : c.expected) {
            expected.emplace(CUtilities::Utf8ToWide(k), CUtilities::Utf8ToWide(v));
        }
        EXPECT_EQ(out, expected) << c.name;
    }
}

TEST(FlatJson, KeepsPairsAlreadyInTheMap) {
    // An existing key is not overwritten, yet it is still counted, which gives a count of 2.
    JsonMap out{{"a", "old"}};
    EXPECT_EQ(CUtilities::ParseFlatJson(R"({"a":"new","b":"2"})", out), 2);
    EXPECT_EQ(out["a"], "old");
    EXPECT_EQ(out["b"], "2");
}

TEST(JsonEscape, EveryControlCharacterGivesValidJson) {
    std::wstring all;
    for (wchar_t c = 0; c < 0x20; ++c) all += c;
    // All 32 control characters, plus quote, backslash, slash, a non-ASCII letter and a character
    // outside the Basic Multilingual Plane.
    all += L"\"\\/\u00e9\U0001F600";
    std::wstring escaped = all;
    CUtilities::EscapeJsonTextW(escaped);
    for (wchar_t c : escaped) EXPECT_GE(c, 0x20) << "raw control character left";
    EXPECT_NE(escaped.find(L"\\t"), std::wstring::npos);
    EXPECT_NE(escaped.find(L"\\u0001"), std::wstring::npos);
    EXPECT_NE(escaped.find(L"\\u001f"), std::wstring::npos);
    // Reading the escaped text back as a JSON value gives the original.
    JsonMapW out;
    // The escaped text read back through the reader must equal the original.
    CUtilities::ParseFlatJsonW(L"{\"k\":\"" + escaped + L"\"}", out);
    EXPECT_EQ(out[L"k"], all);
}

TEST(JsonEscape, NarrowTwinKeepsUtf8Bytes) {
    EXPECT_EQ(CUtilities::JsonEscaped("a\"b\\c\x01\xC3\xA9"), "a\\\"b\\\\c\\u0001\xC3\xA9");
}

TEST(JsonUnescape, TrailingBackslashIsDropped) {
    // A lone trailing backslash has nothing to escape and is removed.
    std::string text = "ab\\";
    CUtilities::UnescapeJsonText(text);
    EXPECT_EQ(text, "ab");
}

}  // namespace
