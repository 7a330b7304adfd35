// Conversation log rows one by one: order numbers, reads, read marks, new-row classes and counts,
// with the exact failure texts for missing or wrong keys.
#include <gtest/gtest.h>

#include "core/utilities.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class ConversationLogTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }
    // Builds a code 47 payload with all 19 keys; omit drops one key to trigger the missing-field
    // failure, and "it's" in the content checks that quotes are stored intact.
    static std::string Row(const std::string& conv, int type, int isNew, const std::string& omit = "",
                           const std::string& time = "2024-01-01", const std::string& session = "",
                           const std::string& action = "0") {
        JsonMap values = {{"int_conv_id", conv}, {"int_conv_log_type", std::to_string(type)},
                          {"int_conv_log_direction", "0"}, {"str_conv_log_datetime", time},
                          {"str_conv_log_content", "it's"}, {"bool_conv_log_download", "0"},
                          {"str_conv_log_duration", ""}, {"bool_conv_log_new", std::to_string(isNew)},
                          {"int_action_type", "0"}, {"int_unique_id", "0"}, {"str_file_name", ""},
                          {"str_conv_name", "n"}, {"strary_conv_members_number", ""},
                          {"strary_conv_members_userkey", ""}, {"str_conv_member_number", ""},
                          {"str_conv_member_userkey", "old"}, {"bool_is_group", "0"}, {"int_action_number", action},
                          {"str_session_key", session}};
        std::string json;
        for (const auto& [key, value] : values) {
            if (key == omit) continue;
            json += (json.empty() ? "{" : ",") + ("\"" + key + "\":\"" + CUtilities::JsonEscaped(value) + "\"");
        }
        return "47:" + json + "}";
    }
    // Counts "_id" keys with their leading quote; "int_conv_id" does not match because no quote
    // comes right before its "_id".
    int Count(const std::string& query) {
        std::string rows = Ok(query);
        int count = 0;
        for (size_t pos = rows.find("\"_id\""); pos != std::string::npos; pos = rows.find("\"_id\"", pos + 1)) ++count;
        return count;
    }
};

// Order numbers count per conversation: conversation 5 gets 1, 2 and 3, while conversation 6
// starts again at 1.
TEST_F(ConversationLogTest, RowsAreNumberedPerConversation) {
    EXPECT_EQ(Ok(Row("5", 2, 1)), "1");
    EXPECT_EQ(Ok(Row("5", 7, 1)), "2");
    EXPECT_EQ(Ok(Row("6", 3, 0)), "1");
    EXPECT_EQ(Ok(Row("5", 10, 0)), "3");
    // A missing key fails with this exact text, and an id that is not a plain number fails too;
    // only the four valid rows are stored.
    Answer a = Run(Row("5", 2, 1, "str_session_key"));
    EXPECT_EQ(a.code, 47);
    EXPECT_EQ(a.text, "One of field is not exist - check out existence or field name");
    EXPECT_EQ(Run(Row("5 or 1=1", 2, 1)).code, 47);
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) || str_conv_log_content from conversation_log_info"), "4it's");
}

TEST_F(ConversationLogTest, ReadsMarksClassesAndCounts) {
    Ok(Row("5", 2, 1));
    Ok(Row("5", 7, 1));
    Ok(Row("5", 6, 1));
    Ok(Row("6", 10, 1));
    Ok(Row("6", 6, 0));
    // Setup: conversation 5 has types 2, 7 and 6, all new; conversation 6 has a new type 10 row
    // and a type 6 row that is not new.
    EXPECT_EQ(Count("49:{\"int_conv_id\":\"5\"}"), 3);
    EXPECT_EQ(Count("53:{\"int_conv_id\":\"6\"}"), 2);
    EXPECT_EQ(Count("51:"), 5);
    EXPECT_EQ(Run("53:{}").text, "int_conv_id field is not exist");
    EXPECT_EQ(Run("49:{}").code, 49);
    // New rows split 2, 1 and 1 over the three classes, four in all, matching the four rows saved
    // as new; code 80 counts class 0 the same way.
    EXPECT_EQ(Count("55:{\"int_new_type\":\"0\"}"), 2);
    EXPECT_EQ(Count("55:{\"int_new_type\":\"1\"}"), 1);
    EXPECT_EQ(Count("55:{\"int_new_type\":\"2\"}"), 1);
    EXPECT_EQ(Ok("80:{\"int_new_type\":\"0\"}"), "[{\"count(*)\":\"2\"}]");
    EXPECT_EQ(Ok("95:{\"int_conv_id\":\"5\"}"), "[{\"count(*)\":\"3\"}]");
    EXPECT_EQ(Count("57:"), 1);
    EXPECT_EQ(Count("58:"), 2);
    struct Case {
        const char* query;
        const char* failure;
    };
    // An empty value is "wrong value" for code 55 but "is not exist" for code 80, and an injected
    // value is "wrong value", so each case pins its own text.
    for (const Case& c : {Case{"55:{}", "int_new_type field is not exist"},
                          Case{"55:{\"int_new_type\":\"3\"}", "int_new_type field have wrong value"},
                          Case{"55:{\"int_new_type\":\"\"}", "int_new_type field have wrong value"},
                          Case{"80:{\"int_new_type\":\"\"}", "int_new_type field is not exist"},
                          Case{"80:{\"int_new_type\":\"0 or 1=1\"}", "int_new_type field have wrong value"},
                          Case{"95:{\"int_conv_id\":\"\"}", "int_conv_id field is not exist"},
                          Case{"54:{}", "int_conv_id field is not exist"}}) {
        Answer a = Run(c.query);
        EXPECT_FALSE(a.success) << c.query;
        EXPECT_EQ(a.text, c.failure) << c.query;
    }
    // Code 54 marks conversation 5 read, so its count of new rows drops from 3 to 0.
    EXPECT_EQ(Ok("54:{\"int_conv_id\":\"5\"}"), "Success : UPDATE_CONVERSATION_LOG_NEW_STATE");
    EXPECT_EQ(Ok("95:{\"int_conv_id\":\"5\"}"), "[{\"count(*)\":\"0\"}]");
    // Code 59 changes the member key on every row of conversation 6, so the distinct list holds
    // one value.
    EXPECT_EQ(Ok("59:{\"int_conv_id\":\"6\",\"str_conv_member_userkey\":\"O'Key\"}"),
              "Success to update conversation log user key");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(distinct str_conv_member_userkey) from conversation_log_info "
                                  "where int_conv_id = 6"),
              "O'Key");
}

TEST_F(ConversationLogTest, DeletionsAndListCommands) {
    Ok(Row("5", 2, 1));
    Ok(Row("5", 7, 1, "", "t1"));
    Ok(Row("6", 7, 1, "", "t2"));
    Ok(Row("6", 6, 1, "", "t6"));
    // Both conversation 8 rows share session key 77 and differ only by action number, 4 and 9.
    Ok(Row("8", 3, 1, "", "s", "77", "4"));
    Ok(Row("8", 3, 1, "", "s", "77", "9"));
    auto rows = [this] { return Scalar(m_db.User(), "select count(*) from conversation_log_info"); };

    // Each item is a flag digit followed by a datetime: "1t1" and "0t2" match rows and answer 1
    // and leave the new flags at 1 and 0, while "1nothing" matches no row and answers 0.
    EXPECT_EQ(Ok("73:[1t1$4*1nothing$4*0t2$4*]"), "[\n{\n\"int_result\":\"1\"\n},\n{\n\"int_result\":\"0\"\n},\n"
                                                  "{\n\"int_result\":\"1\"\n}]");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(bool_conv_log_new) from (select * from conversation_log_info "
                                  "where int_conv_log_type = 7 order by _id)"),
              "1,0");
    // An empty list answers "[]" and clears the new flag of every type 7 row.
    EXPECT_EQ(Ok("73:[]"), "[]");
    EXPECT_EQ(Scalar(m_db.User(), "select sum(bool_conv_log_new) from conversation_log_info where int_conv_log_type = 7"),
              "0");
    EXPECT_EQ(Ok("79:[t6$4*t1$4*]"), "[\n{\n\"int_result\":\"1\"\n},\n{\n\"int_result\":\"0\"\n}]");

    // Marking session 77 read up to action 4 clears the row with action 4 and leaves the row with
    // action 9 new.
    EXPECT_EQ(Ok("93:{\"str_session_key\":\"77\",\"int_last_action_number_read\":\"4\","
                 "\"int_first_visible_action_number\":\"-1\"}"),
              "success to update one_call_memo");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(bool_conv_log_new) from (select * from conversation_log_info "
                                  "where int_conv_log_type = 3 order by _id)"),
              "0,1");
    EXPECT_EQ(Run("93:{\"str_session_key\":\"77 or 1=1\",\"int_last_action_number_read\":\"9\"}").code, 93);
    // Both the session key and the last read action are required.
    EXPECT_EQ(Run("93:{\"str_session_key\":\"77\"}").text,
              "str_session_key or int_last_action_number_read field is not exist");
    // With first visible action 5, the row with action 4 is gone and only action 9 remains.
    Ok("93:{\"str_session_key\":\"77\",\"int_last_action_number_read\":\"9\",\"int_first_visible_action_number\":\"5\"}");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(int_action_number) from conversation_log_info where "
                                  "int_conv_log_type = 3"),
              "9");

    // Update type 0 turns conversation 5's non-type-7 row into type 10 with the given content.
    EXPECT_EQ(Ok("94:{\"int_update_type\":\"0\",\"int_conv_id\":\"5\",\"str_content_string\":\"it's done\"}"),
              "success to update pbx conv log new state");
    EXPECT_EQ(Scalar(m_db.User(), "select int_conv_log_type || str_conv_log_content from conversation_log_info where "
                                  "int_conv_id = 5 and int_conv_log_type != 7"),
              "10it's done");
    // An unknown update type fails with a text that begins "SQLITE_OK[0]".
    EXPECT_EQ(Run("94:{\"int_update_type\":\"9\"}").text.rfind("SQLITE_OK[0]", 0), 0u);
    EXPECT_EQ(Ok("94:{\"int_update_type\":\"3\",\"int_unique_id\":\"0\",\"str_confirm_datetime\":\"none\"}"), "[]");

    const std::string before = rows();
    // One bad id fails the whole list, and no row is deleted.
    EXPECT_EQ(Run("70:[5$4*5 or 1=1$4*]").code, 70);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(Ok("50:{\"int_conv_id\":\"6\",\"int_conv_log_type\":\"6\"}"), "Success : DELETE_ONE_CONVERSATION_LOG_INFO");
    // Code 52 needs the log type as well; without it the failure text still names int_conv_id.
    EXPECT_EQ(Run("52:{\"int_conv_id\":\"6\"}").text, "int_conv_id field is not exist");
    // A log type of -1 deletes the remaining conversation 6 rows.
    EXPECT_EQ(Ok("52:{\"int_conv_id\":\"6\",\"int_conv_log_type\":\"-1\"}"), "Success : DELETE_CONVERSATION_LOG_INFO");
    EXPECT_EQ(Ok("70:[5$4*8$4*]"), "Success to delete all conversation log info");
    EXPECT_EQ(rows(), "0");
}

}  // namespace
}  // namespace dbtest
