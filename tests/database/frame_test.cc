// The command frame: cutting the query, codes without answers, payload rules, row answers and
// the batch of conversation log rows.
#include <gtest/gtest.h>

#include "database/command_context.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class FrameTest : public DatabaseTest {};

TEST_F(FrameTest, ProgramVersionWithAndWithoutColon) {
    EXPECT_EQ(Ok("92:"), "R6.1.5");
    EXPECT_EQ(Ok("92"), "R6.1.5");
    EXPECT_EQ(Ok(" +92:anything"), "R6.1.5");
}

TEST_F(FrameTest, CodesWithoutACommandGetNoAnswer) {
    for (const char* query : {"23:", "23:{\"a\":\"b\"}", "101:", "-1:", "4294967388:", "99999999999999999999:"}) {
        Answer a = Run(query);
        EXPECT_FALSE(a.answered) << query << " -> " << a;
    }
}

// Every code of the table answers once, whatever state the databases are in; only 23 (and code 9
// without an id, see the legacy login tests) leaves the page's query without an answer.
TEST_F(FrameTest, EveryCodeButTwentyThreeIsAnswered) {
    for (bool open : {false, true}) {
        if (open) OpenBoth();
        for (int code = 0; code <= 100; ++code) {
            Answer a = Run(std::to_string(code) + ":{\"id\":\"nobody\"}");
            EXPECT_EQ(a.calls, code == 23 ? 0 : 1) << code << (open ? " open" : " closed");
            if (open && (code == 1 || code == 8)) OpenBoth();  // the closing codes close
        }
    }
}

TEST_F(FrameTest, CommandTextWithoutDigitsOpensTheCommonDatabase) {
    EXPECT_EQ(Ok("open:"), "success");
    EXPECT_TRUE(m_db.Common().IsOpen());
}

TEST_F(FrameTest, FailureCarriesTheCommandCodeAndAnswersOnce) {
    Answer a = Run("11:");
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 11);
    EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: Database not open");
}

TEST_F(FrameTest, PayloadRules) {
    OpenBoth();
    // Object payload: values keep their quotes (they are bound); a clause in braces reads its
    // quotes doubled, so a quoted text in it is refused, exactly as the SQL text would fail.
    Ok("10:(str_today_message = 'line\\none')");
    EXPECT_EQ(Scalar(m_db.User(), "select str_today_message from my_login_info"), "line\none");
    Ok("10:{int_voice_codec = 3}");
    EXPECT_EQ(Scalar(m_db.User(), "select int_voice_codec from my_login_info"), "3");
    EXPECT_FALSE(Run("10:{str_today_message = 'x'}").success);
    EXPECT_EQ(Scalar(m_db.User(), "select str_today_message from my_login_info"), "line\none");
}

TEST_F(FrameTest, RowAnswerWritesEveryValueAsAJsonString) {
    CppSQLite3Connection db;
    ASSERT_EQ(db.Open((m_temp / "rows.db").c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    db.ExecuteUpdate("create table r (n int, t text, b blob)");
    CppSQLite3Cursor none = db.ExecuteQuery("select * from r");
    EXPECT_EQ(RowsToJsonText(none), "[]");
    db.ExecuteUpdate("insert into r values (5, 'say \"hi\"\n\\tab\t', NULL)");
    db.ExecuteUpdate("insert into r values (-1, NULL, X'41ff42')");
    CppSQLite3Cursor cursor = db.ExecuteQuery("select n, t as \"text\", b from r");
    EXPECT_EQ(RowsToJsonText(cursor),
              "[{\"n\":\"5\",\"text\":\"say \\\"hi\\\"\\n\\\\tab\\t\",\"b\":\"null\"},"
              "{\"n\":\"-1\",\"text\":\"null\",\"b\":\"A\xEF\xBF\xBD" "B\"}]");
}

class ConversationLogBatchTest : public DatabaseTest {
protected:
    void SetUp() override {
        OpenBoth();
        m_db.User().ExecuteUpdate(
            "insert into conversation_log_info (int_conv_order, int_conv_id, int_conv_log_type, "
            "int_conv_log_direction, str_conv_log_datetime, str_conv_log_content, bool_conv_log_download, "
            "str_conv_log_duration, bool_conv_log_new, int_action_type, int_unique_id, str_file_name, "
            "str_conv_name, strary_conv_members_number, strary_conv_members_userkey, str_conv_member_number, "
            "str_conv_member_userkey, bool_is_group, int_action_number, str_session_key) "
            "values (3, 7, 1, 0, 'd', 'old', 0, '', 0, 0, 0, '', '', '', '', '', '', 0, 0, '')");
    }
    static std::string Record(const std::string& conv, const std::string& content) {
        return conv + ", 1, 0, '2024-01-01 10:00', '" + content + "', 0, '', 1, 0, 0, '', 'n', '', '', '', '', 0, -1, 's'";
    }
    std::string Orders() {
        return Scalar(m_db.User(), "select group_concat(int_conv_id || ':' || int_conv_order || ':' || "
                                   "str_conv_log_content, ' ') from (select * from conversation_log_info order by _id)");
    }
};

TEST_F(ConversationLogBatchTest, EachRowGetsTheNextOrderOfItsConversation) {
    EXPECT_EQ(Ok("48:[" + Record("7", "a") + "$4*" + Record("7", "b") + "$4*" + Record("8", "it''s") + "$4*" +
                 Record("'8'", "d") + "$4*]"),
              "Success to save some conversation log info");
    EXPECT_EQ(Orders(), "7:3:old 7:4:a 7:5:b 8:1:it's 8:2:d");
}

// The order is counted on within a batch; ids written in other forms that the integer column
// stores as the same number belong to the same conversation, and the next batch counts on.
TEST_F(ConversationLogBatchTest, OrdersCountOnWhateverFormTheIdTakes) {
    std::string batch = "48:[";
    for (const char* id : {"9", "'9'", "9", "' 9 '", "9", "9.0", "'09'", "9", "7"})
        batch += Record(id, "x") + "$4*";
    Ok(batch + "]");
    Ok("48:[" + Record("9", "y") + "$4*" + Record("7", "y") + "$4*]");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(int_conv_order) from (select int_conv_order from "
                                  "conversation_log_info where int_conv_id = 9 order by _id)"),
              "1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(int_conv_order) from (select int_conv_order from "
                                  "conversation_log_info where int_conv_id = 7 order by _id)"),
              "3,4,5");
}

TEST_F(ConversationLogBatchTest, ListWithoutRecordsSavesNothing) {
    EXPECT_EQ(Ok("48:[]"), "Success to save some conversation log info");
    EXPECT_EQ(Orders(), "7:3:old");
}

TEST_F(ConversationLogBatchTest, AFailingRecordSavesNoneOfTheBatch) {
    // The second record breaks a constraint only when it is inserted.
    std::string bad = Record("7", "b");
    bad.replace(bad.find("'n'"), 3, "NULL");
    Answer a = Run("48:[" + Record("7", "a") + "$4*" + bad + "$4*]");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 48);
    EXPECT_NE(a.text.find("SQLITE_CONSTRAINT[19]"), std::string::npos) << a;
    EXPECT_EQ(Orders(), "7:3:old");
    EXPECT_FALSE(m_db.User().InTransaction());
    EXPECT_EQ(Ok("48:[" + Record("7", "a") + "$4*]"), "Success to save some conversation log info");
}

}  // namespace
}  // namespace dbtest
