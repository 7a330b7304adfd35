// The page-query handler on the fake engine: dispatch by prefix with the exact answers and codes,
// the origin test, the kept browser, the database family on a real encrypted database in a
// temporary application data folder, the single instance, and query texts in the trace.
#include <sys/stat.h>

#include "controller/controller_state.h"
#include "controller/query_trace.h"
#include "core/constants.h"
#include "database/sqlite_wrapper.h"
#include "tests/controller/controller_fixture.h"

namespace zor_test {
namespace {

// One row of the expected table: `count` 0 means the text stays pending, so the other fields are
// not checked; `code` is compared only when `success` is false.
struct Expected {
    const char* request;
    int count;  // answers the page gets: 0 for texts left unanswered
    bool success;
    int code;
    const char* text;
};

using QueryTest = ControllerTest;

// The count is asserted first, so a wrong count ends the check before the answer's fields are
// read. A success compares only the response text; a failure compares the error code and message.
void ExpectAnswer(const Expected& c, const webfw::FakeBackend::QueryAnswers& answer) {
    ASSERT_EQ(answer.count, c.count);
    if (c.count == 0) return;
    EXPECT_EQ(answer.success, c.success);
    if (c.success) {
        EXPECT_EQ(answer.response, c.text);
    } else {
        EXPECT_EQ(answer.errorCode, c.code);
        EXPECT_EQ(answer.errorMessage, c.text);
    }
}

TEST_F(QueryTest, DispatchAnswersEachTextAsDesigned) {
    // Prefixes match case-sensitively and only at the start ("TesselTestabc" and " tesselTestabc"
    // fail with code 1). "exit:" anywhere leaves the text unanswered, and it wins over "devtools:"
    // in "exit:devtools:". The rest after "tesselTest" comes back reversed, "abc" giving "cba".
    const Expected cases[] = {
        {"tesselTestabc", 1, true, 0, "cba"},
        {"tesselTest", 1, true, 0, "Empty String"},
        // One character is one code point, also outside the 16-bit plane.
        {"tesselTestab\xc3\xa9\xf0\x9f\x98\x80", 1, true, 0,
         "\xf0\x9f\x98\x80\xc3\xa9"
         "ba"},
        {"tesselTestexit:", 1, true, 0, ":tixe"},
        {"exit:", 0, false, 0, ""},
        {"please exit: now", 0, false, 0, ""},
        {"exit:devtools:", 0, false, 0, ""},
        {"open devtools: now", 1, true, 0, "Open dev tools is success"},
        {"", 1, false, 1, "Invalid Command"},
        {"TesselTestabc", 1, false, 1, "Invalid Command"},
        {" tesselTestabc", 1, false, 1, "Invalid Command"},
        {"Exit:", 1, false, 1, "Invalid Command"},
        {"nothing known", 1, false, 1, "Invalid Command"},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.request);
        ExpectAnswer(c, Ask(c.request));
    }
    // Three pending queries, one for each row above whose count is 0.
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 3)
        << "the exit texts stay pending";
}

// The fourth argument makes the query persistent; it still gets exactly one answer, the reversal
// "zyx".
TEST_F(QueryTest, PersistentQueriesAreAnsweredLikeOthers) {
    int id = fake.InjectQuery(browser, kPageUrl, "tesselTestxyz", true);
    fake.PumpUi();
    auto answer = fake.AnswersFor(id);
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.response, "zyx");
}

TEST_F(QueryTest, OnlyFramesOfTheInternalOriginAreServed) {
    // Scheme, host and port are compared exactly; containing the origin is not enough.
    const char* foreign[] = {
        "zorclient://other/index.html?from=zorclient://app/",
        "http://app/ui/index.html",
        "zorclient://app:8080/ui/index.html",
        "zorclient://app.example/ui/index.html",
        "about:blank#zorclient://app/",
        "",
    };
    // Each address differs from the internal origin in scheme, host or port, or only contains the
    // origin inside a query or fragment. Error code -1 shows that no handler accepted the query.
    for (const char* url : foreign) {
        SCOPED_TRACE(url);
        auto answer = Ask("tesselTestabc", url);
        ASSERT_EQ(answer.count, 1);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.errorCode, -1) << "no handler took it";
    }
    // A frame of another origin inside the application's own browser is refused the same way.
    auto frame = Ask("tesselTestabc", "zorclient://other/frame.html", browser, false);
    EXPECT_EQ(frame.errorCode, -1) << "a frame of another origin in the application's browser";
    // A notify after only refused queries reaches no page, so a refused query never becomes the
    // kept browser.
    NotifyCallBack(1, L"{}");
    EXPECT_TRUE(Events().empty()) << "refused queries keep no browser";

    // The path, query string and fragment may differ; only the origin decides. This accepted query
    // keeps the browser, so the next notify yields one event.
    EXPECT_EQ(
        Ask("tesselTestabc", "zorclient://app/other/page.html?x=1#y", browser, false).response,
        "cba");
    NotifyCallBack(1, L"{}");
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(QueryTest, EventsGoToTheBrowserWhoseQueryCameFirst) {
    CefRefPtr<CefBrowser> second = fake.CreateBrowser(client.get(), kPageUrl);
    // No query has been accepted yet, so there is no browser to notify.
    NotifyCallBack(5, L"{}");
    EXPECT_TRUE(Events().empty()) << "no browser is kept before a query";

    // The second browser asks first and becomes the target. The later query from `browser` does
    // not replace it, as the single event's identifier shows.
    EXPECT_EQ(Ask("tesselTest21", kPageUrl, second).response, "12");
    EXPECT_EQ(Ask("tesselTest12", kPageUrl, browser).response, "21");
    NotifyCallBack(5, L"{}");
    EXPECT_EQ(Events(),
              (std::vector<PageEvent>{
                  {second->GetIdentifier(), "{\"CmdType\":\"notify\", \"NotifyType\":5}", "{}"}}));
    // The extra browser is closed and the UI queue pumped so the close is processed within the
    // test.
    second->GetHost()->CloseBrowser(true);
    fake.PumpUi();
}

TEST_F(QueryTest, DatabaseCommandsReachTheDatabaseAndAnswerThemselves) {
    // Command 0 creates the database file under the temporary folder, readable and writable by the
    // owner only (mode 0600).
    auto open = AskAndWait("sqlite_cmd:0:");
    EXPECT_TRUE(open.success);
    EXPECT_EQ(open.response, "success");
    struct stat info {};
    ASSERT_EQ(stat((folder / "ZOR Client/UserData/zor.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto settings = AskAndWait("sqlite_cmd:2:");
    EXPECT_TRUE(settings.success);
    EXPECT_NE(settings.response.find("\"str_debugging_port\":\"7890\""), std::string::npos)
        << settings.response;

    // The value is not a number, so the save is refused; the failure carries command code 3 as its
    // error code.
    auto refused = AskAndWait("sqlite_cmd:3:{\"int_login_type\":\"1 or 1=1\"}");
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.errorCode, 3) << "the command code is the failure code";

    // Commands 23 and 101 get no answer at once; they stay pending while later commands are
    // answered.
    EXPECT_EQ(Ask("sqlite_cmd:23:").count, 0);
    EXPECT_EQ(Ask("sqlite_cmd:101:").count, 0);
    // Answered after the two before it, which stay unanswered.
    EXPECT_TRUE(AskAndWait("sqlite_cmd:1:").success);
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 2);
    auto closed = AskAndWait("sqlite_cmd:2:");
    EXPECT_FALSE(closed.success);
    EXPECT_EQ(closed.errorCode, 2);
}

// A database query that waits (here on a lock another connection holds) holds neither the UI
// thread nor the page's other queries; the database queries still run and answer in order.
TEST_F(QueryTest, DatabaseQueriesRunOffTheUiThreadInOrder) {
    ASSERT_TRUE(AskAndWait("sqlite_cmd:0:").success);
    // A second connection on the same file needs the same key to read the encrypted database. Its
    // exclusive transaction blocks the handler's own connection until commit.
    CppSQLite3Connection locker;
    const std::string path = folder / "ZOR Client/UserData/zor.db";
    ASSERT_EQ(locker.Open(path.c_str(), SQLITE_OPEN_READWRITE), 0);
    locker.SetKey(path.c_str(), COMMON_DB_PASSPHRASE.Value().c_str());
    locker.ExecuteUpdate("begin exclusive;");

    const int save = fake.InjectQuery(
        browser, kPageUrl,
        "sqlite_cmd:4:{\"str_user_id\":\"queued\",\"int_license_type\":\"1\",\"str_server_ip\":\"10.0.0.1\","
        "\"int_call_control\":\"1\",\"str_control_number\":\"100\",\"str_control_pw\":\"pw\","
        "\"bool_use_linked_pair\":\"0\",\"strary_ccm_ip\":\"1.1.1.1\",\"str_lcm_ip\":\"\","
        "\"str_station_number\":\"2001\"}",
        false, true);
    const int read = fake.InjectQuery(browser, kPageUrl, "sqlite_cmd:6:", false, true);
    // The save cannot finish while the lock is held, yet a reversal query on the UI thread is
    // answered meanwhile.
    fake.PumpUi();
    EXPECT_EQ(fake.AnswersFor(save).count, 0);
    EXPECT_EQ(Ask("tesselTestab").response, "ba") << "the UI thread answers while the database waits";

    locker.ExecuteUpdate("commit;");
    // The read was queued after the save, so once the read is answered the save must already have
    // run.
    WaitFor([&] {
        fake.PumpUi();
        return fake.AnswersFor(read).count > 0;
    });
    EXPECT_TRUE(fake.AnswersFor(save).success) << fake.AnswersFor(save).errorMessage;
    auto profiles = fake.AnswersFor(read);
    EXPECT_TRUE(profiles.success);
    EXPECT_NE(profiles.response.find("\"str_user_id\":\"queued\""), std::string::npos)
        << "the read ran after the save before it";
}

// A text past the query bound is refused with its family's failure before it is converted or
// reaches the database; the page's next queries are answered, and a text at the bound is served.
TEST_F(QueryTest, QueriesPastTheBoundFailWithTheirFamilysFailure) {
    // The bound is lowered to 64 characters for this test through its environment variable.
    ScopedEnv bound(QUERY_MAX_CHARACTERS.EnvName(), "64");
    ASSERT_TRUE(AskAndWait("sqlite_cmd:0:").success);
    const std::string picture = "sqlite_cmd:77:{\"str_user_key\":\"k\",\"int_picture_index\":\"1\","
                                "\"str_picture_hash\":\"h\",\"str_picture_data\":\"\"}";
    // The closing `"}` is replaced by 65 'A's plus `"}`, pushing the text well past 64.
    const std::string past = picture.substr(0, picture.size() - 2) + std::string(65, 'A') + "\"}";
    const std::string padding(64, 'x');
    // 64 UTF-16 units with the prefix: the two-unit character counts twice.
    const std::string atBound = "tesselTest\xf0\x9f\x98\x80" + padding.substr(0, 52);
    const std::string reversed = padding.substr(0, 52) + "\xf0\x9f\x98\x80";
    // Over the bound, texts that normally stay unanswered (command 23, "exit:") are answered with
    // a failure. Database texts fail with their command code, the others with 1.
    const std::string texts[] = {past,
                                 "sqlite_cmd:23:[\xc3\xa9" + padding + "]",
                                 "info_cmd:{\"CmdType\":\"Version\"}" + padding,
                                 "please exit: " + padding,
                                 atBound,
                                 atBound + "x"};
    const Expected cases[] = {
        {texts[0].c_str(), 1, false, 77, kQueryTooLarge},
        {texts[1].c_str(), 1, false, 23, kQueryTooLarge},
        {texts[2].c_str(), 1, false, 1, kQueryTooLarge},
        {texts[3].c_str(), 1, false, 1, kQueryTooLarge},
        {texts[4].c_str(), 1, true, 0, reversed.c_str()},
        {texts[5].c_str(), 1, false, 1, kQueryTooLarge},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.request);
        ExpectAnswer(c, AskAndWait(c.request));
    }
    // Every oversized text was answered, so nothing is left pending.
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);
    const std::string trace = TraceLogUpTo("bounded");
    // The trace keeps the refusal and the family prefix, but none of the oversized body.
    EXPECT_NE(trace.find("Query too large: more than 64 characters - sqlite_cmd:"), std::string::npos);
    EXPECT_EQ(trace.find("AAAA"), std::string::npos) << "the refused text is not logged";
    EXPECT_TRUE(AskAndWait("sqlite_cmd:1:").success) << "the database still answers";
}

TEST_F(QueryTest, OneHandlerPerProcessUntilItIsDestroyed) {
    // While a handler exists, creating handlers for another router yields none and writes a
    // warning line to the trace.
    QueryHandlerSet others;
    CreateMessageHandlers(others);
    EXPECT_TRUE(others.empty()) << "a second router gets no handler";
    EXPECT_NE(TraceLogUpTo("second").find("[Tsl]-T-"), std::string::npos);
    EXPECT_NE(TraceLog().find("CreateMessageHandlers:"), std::string::npos);
    EXPECT_NE(TraceLog().find(": Try to crate another TSL handler"), std::string::npos);

    // Destroying the handler unpublishes it and drops the trace; a new handler then serves queries
    // again.
    DestroyHandler();
    EXPECT_FALSE(IsQueryHandlerPublished());
    EXPECT_FALSE(GetControllerTrace());
    CreateHandler();
    EXPECT_TRUE(IsQueryHandlerPublished());
    EXPECT_EQ(Ask("tesselTestba").response, "ab");
}

TEST_F(QueryTest, TraceOfUnknownTextsKeepsOnlyTheirPrefix) {
    // "Sqlite_cmd:" differs from the family in case, so it is an unknown command. The count 38 is
    // the length of the whole text, prefix included.
    EXPECT_EQ(Ask("Sqlite_cmd:3:{\"str_user_pw\":\"hunter2\"}").errorMessage, "Invalid Command");
    EXPECT_EQ(Ask("zor_cmdx:{\"pw\":\"swordfish\"}\r\n[Tsl]-C-forged").errorMessage,
              "Invalid Command");
    const std::string content = TraceLogUpTo("unknown \xc3\xa9 text");
    EXPECT_NE(content.find("Start Tessel >> trace data is saved at " + (folder / "ZOR Client")),
              std::string::npos);
    EXPECT_NE(content.find("[Tsl]-D-"), std::string::npos);
    EXPECT_NE(content.find("OnQuery:"), std::string::npos);
    EXPECT_NE(content.find("Command not found! - Sqlite_cmd:<redacted, 38 characters>"),
              std::string::npos)
        << content;
    // The CR LF in the text are counted (43) but not written, so the forged "[Tsl]" part cannot
    // start a line and the entry ends at its own newline.
    EXPECT_NE(content.find("Command not found! - zor_cmdx:<redacted, 43 characters>\n"),
              std::string::npos)
        << content;
    EXPECT_NE(content.find("Command not found! - unknown \xc3\xa9 text:<redacted, 15 characters>"),
              std::string::npos)
        << content;
    for (const char* secret : {"hunter2", "swordfish", "forged"})
        EXPECT_EQ(content.find(secret), std::string::npos) << secret;
    struct stat info {};
    // The trace file, like the database, is created with mode 0600.
    ASSERT_EQ(stat((folder / "ZOR Client/trace/ZORClient_log.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The part up to the first colon is kept, with control characters removed, and the rest is
// replaced by the length of the original text. For "bad\r\n-C-:x", "bad-C-:" is kept and 10 counts
// the removed CR and LF. "info_cmd:" and "tesselTest" texts are kept whole, minus controls. The
// prefixes match case-sensitively, so "INFO_CMD:" is redacted.
TEST(QueryTextForTrace, RedactsEveryFamilyButThePlainOnes) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"sqlite_cmd:7:{\"key\":\"k\"}", L"sqlite_cmd:<redacted, 24 characters>"},
        {L"iptks_cmd:{\"Password\":\"p\"}", L"iptks_cmd:<redacted, 26 characters>"},
        {L"soap_cmd:", L"soap_cmd:<redacted, 9 characters>"},
        {L"no prefix at all", L"<redacted, 16 characters>"},
        // A prefix longer than 32 characters is not kept either.
        {std::wstring(40, L'a') + L":x", L"<redacted, 42 characters>"},
        {L"bad\r\n-C-:x", L"bad-C-:<redacted, 10 characters>"},
        {L"info_cmd:{\"Type\":\"Audio\"}", L"info_cmd:{\"Type\":\"Audio\"}"},
        {L"info_cmd:a\r\nb\x7f", L"info_cmd:ab"},
        // C1 controls and the line and paragraph separators go too; U+00A0 is text.
        {L"info_cmd:a\x80" L"b\x9f" L"c\u2028" L"d\u2029" L"e\xa0", L"info_cmd:abcde\xa0"},
        {L"x\x85" L"y\u2028:z", L"xy:<redacted, 6 characters>"},
        {L"tesselTest\nx", L"tesselTestx"},
        {L"INFO_CMD:x", L"INFO_CMD:<redacted, 10 characters>"},
        {L"", L"<redacted, 0 characters>"},
    };
    for (const auto& [text, traced] : cases) EXPECT_EQ(QueryTextForTrace(text), traced);
}

}  // namespace
}  // namespace zor_test
