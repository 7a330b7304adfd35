// The layer's value types: text conversions, argument lists, command lines, URL parsing and the
// rewriting of script extensions.
#include <gtest/gtest.h>

#include "platform/webfw/cef_command_line.h"
#include "platform/webfw/cef_parser.h"
#include "platform/webfw/cef_process_message.h"
#include "platform/webfw/impl/extension_code.h"

namespace {

// Each case covers a different UTF-8 sequence length (one, two, three and four bytes), a mix of
// them, and the empty string. The four-byte case is the one where UTF-16 needs a surrogate pair,
// so it tests pair encoding and decoding.
TEST(CefStringTest, ConversionsKeepEveryCodePoint) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::wstring wide;
    };
    const Case cases[] = {
        {"plain", u"plain", L"plain"},
        {"caf\xc3\xa9", u"caf\u00e9", L"caf\u00e9"},
        {"\xe4\xbd\xa0\xe5\xa5\xbd", u"\u4f60\u597d", L"\u4f60\u597d"},
        {"\xf0\x9f\x98\x80", u"\U0001F600", L"\U0001F600"},
        {"a\xc3\xa9"
         "b\xf0\x9f\x98\x80"
         "c\xe4\xbd\xa0",
         u"a\u00e9b\U0001F600c\u4f60", L"a\u00e9b\U0001F600c\u4f60"},
        {"", u"", L""},
    };
    // Every case is checked in both directions. UTF-8 is converted to each wider form, and each
    // wider form is converted back to UTF-8, so a loss in either direction fails the test.
    for (const Case& c : cases) {
        EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16);
        EXPECT_EQ(CefString(c.utf16).ToString(), c.utf8);
        EXPECT_EQ(CefString(c.utf8).ToWString(), c.wide);
        EXPECT_EQ(CefString(c.wide).ToString(), c.utf8);
    }
}

// Malformed input is not rejected; each bad unit is replaced with U+FFFD. For example, the
// overlong "\xc0\xaf" yields two replacements, one per byte, instead of being decoded as a
// character. The cut-off four-byte sequence "\xf0\x9f" likewise yields two.
TEST(CefStringTest, BrokenInputBecomesReplacementCharacters) {
    EXPECT_EQ(CefString(std::string("a\xff" "b")).ToString16(), u"a\ufffdb");
    EXPECT_EQ(CefString(std::string("\xc3")).ToString16(), u"\ufffd");
    EXPECT_EQ(CefString(std::string("\xc0\xaf")).ToString16(), u"\ufffd\ufffd") << "overlong form";
    EXPECT_EQ(CefString(std::u16string(1, u'\xd800')).ToString(), "\xef\xbf\xbd") << "lone surrogate";
    EXPECT_EQ(CefString(std::u16string(u"a\xdc00" "b")).ToWString(), L"a\ufffdb")
        << "lone low surrogate";
    EXPECT_EQ(CefString(std::string("ab\xf0\x9f")).ToString16(), u"ab\ufffd\ufffd")
        << "cut at the end";
}

// SetSize fills new slots with null values. Writing past the end grows the list: SetString at
// index 3 on a size-2 list makes the size 4.
TEST(CefListValueTest, TypesSizeAndDeepCopies) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetSize(2);
    EXPECT_EQ(list->GetType(0), VTYPE_NULL);
    // An index beyond the current size reports VTYPE_INVALID, which is different from the
    // VTYPE_NULL of an existing empty slot.
    EXPECT_EQ(list->GetType(5), VTYPE_INVALID);
    list->SetString(3, "three");
    EXPECT_EQ(list->GetSize(), 4u);
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    nested->SetInt(0, 1);
    list->SetList(0, nested);
    // The copy must keep the nested value seen at copy time, so setting nested to 2 afterwards
    // must not reach copy.
    CefRefPtr<CefListValue> copy = list->Copy();
    nested->SetInt(0, 2);
    EXPECT_EQ(copy->GetList(0)->GetInt(0), 1);
    EXPECT_EQ(copy->GetString(3).ToString(), "three");
    EXPECT_EQ(copy->GetInt(3), 0) << "a read of another type gives the empty value";

    // Copying a process message also copies its argument list. Later edits to the original's
    // arguments stay out of the copy.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("m");
    message->GetArgumentList()->SetBool(0, true);
    CefRefPtr<CefProcessMessage> sent = message->Copy();
    message->GetArgumentList()->SetBool(0, false);
    EXPECT_TRUE(sent->GetArgumentList()->GetBool(0));
}

// Switches may start with one or two dashes. A bare "--type" or "--type=" still counts as present,
// with an empty value. Only the first '=' splits name from value, so "a=b" survives intact. After
// "--", everything is a plain argument, even if it looks like a switch.
TEST(CefCommandLineTest, SwitchesAndArguments) {
    struct Case {
        std::vector<const char*> argv;
        bool hasType;
        std::string type;
        size_t arguments;
    };
    const Case cases[] = {
        {{"prog"}, false, "", 0},
        {{"prog", "--type=renderer"}, true, "renderer", 0},
        {{"prog", "-type=gpu-process", "file"}, true, "gpu-process", 1},
        {{"prog", "--type"}, true, "", 0},
        {{"prog", "--type="}, true, "", 0},
        {{"prog", "--", "--type=renderer"}, false, "", 1},
        {{"prog", "--type=a=b"}, true, "a=b", 0},
    };
    for (const Case& c : cases) {
        CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(line->HasSwitch("type"), c.hasType) << c.argv.back();
        EXPECT_EQ(line->GetSwitchValue("type").ToString(), c.type);
        CefCommandLine::ArgumentList arguments;
        line->GetArguments(arguments);
        EXPECT_EQ(arguments.size(), c.arguments);
    }
    // GetArgv returns the program first, then each switch in the order appended. A switch is
    // rendered as "--name" or "--name=value".
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->SetProgram("helper");
    line->AppendSwitchWithValue("type", "renderer");
    line->AppendSwitch("flag");
    std::vector<CefString> argv;
    line->GetArgv(argv);
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[1].ToString(), "--type=renderer");
    EXPECT_EQ(argv[2].ToString(), "--flag");
}

TEST(CefParseURLTest, PartsOfAddresses) {
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL("ZorClient://App:8080/ui/index.html?tab=2#top", parts));
    EXPECT_EQ(parts.scheme.ToString(), "zorclient");
    EXPECT_EQ(parts.host.ToString(), "app");
    EXPECT_EQ(parts.port.ToString(), "8080");
    EXPECT_EQ(parts.path.ToString(), "/ui/index.html");
    EXPECT_EQ(parts.query.ToString(), "tab=2");
    EXPECT_EQ(parts.fragment.ToString(), "top");
    EXPECT_EQ(parts.origin.ToString(), "zorclient://app:8080/");
    ASSERT_TRUE(CefParseURL("about:blank", parts));
    EXPECT_EQ(parts.path.ToString(), "blank");
    EXPECT_TRUE(parts.origin.empty());
    for (const char* bad : {"", "no scheme", "1abc://x/", "http://host:99999/", "http://host:x/"}) {
        EXPECT_FALSE(CefParseURL(bad, parts)) << bad;
    }
}

// Only scheme, host and port decide the result, and host case is ignored. A missing path and user
// info do not matter. The origin text appearing later in a path or query does not count, and
// neither does a host that merely starts with the origin's host.
TEST(CefParseURLTest, SameOriginComparesSchemeHostAndPort) {
    const char* origin = "zorclient://app/";
    struct Case {
        const char* url;
        bool same;
    };
    const Case cases[] = {
        {"zorclient://app/ui/index.html", true},
        {"zorclient://APP/x", true},
        {"zorclient://app", true},
        {"zorclient://app:81/", false},
        {"zorclient://other/zorclient://app/", false},
        {"https://evil.example/?zorclient://app/", false},
        {"zorclient://app.evil/", false},
        {"zorclient://user@app/", true},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(webfw::IsSameOrigin(c.url, origin), c.same) << c.url;
}

// Each "native function name(...);" declaration, even with extra spaces, becomes a "var name =
// __webfwNatives.name;" binding. The names are listed in order of appearance. An identifier that
// merely contains "nativefunction" is left alone.
TEST(ExtensionCodeTest, NativeDeclarationsBecomeBindings) {
    auto rewritten = webfw::RewriteExtension(
        "var app;\n(function() {\n  app.f = function(a) {\n    native function f(a, b);\n    return f(a);\n  };\n"
        "  app.g = function() { native  function g() ; return g(); };\n  var nativefunction_h;\n})();",
        "__key");
    EXPECT_EQ(rewritten.natives, (std::vector<std::string>{"f", "g"}));
    EXPECT_NE(rewritten.code.find("var f = __webfwNatives.f;"), std::string::npos);
    EXPECT_NE(rewritten.code.find("var g = __webfwNatives.g;"), std::string::npos);
    EXPECT_EQ(rewritten.code.find("native function"), std::string::npos);
    // rfind with position 0 can only match at the start, so this checks that the rewritten code
    // begins with a block. That block reads the key from globalThis and then deletes it.
    EXPECT_EQ(rewritten.code.rfind("{ const __webfwNatives = globalThis[\"__key\"]; delete globalThis[\"__key\"];", 0),
              0u);
}

}  // namespace
