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
    static std::string Row(const std::string& conv, int type, int isNew, const std::string& omit = "") {
        JsonMap values = {{"int_conv_id", conv}, {"int_conv_log_type", std::to_string(type)},
                          {"int_conv_log_direction", "0"}, {"str_conv_log_datetime", "2024-01-01"},
                          {"str_conv_log_content", "it's"}, {"bool_conv_log_download", "0"},
                          {"str_conv_log_duration", ""}, {"bool_conv_log_new", std::to_string(isNew)},
                          {"int_action_type", "0"}, {"int_unique_id", "0"}, {"str_file_name", ""},
                          {"str_conv_name", "n"}, {"strary_conv_members_number", ""},
                          {"strary_conv_members_userkey", ""}, {"str_conv_member_number", ""},
                          {"str_conv_member_userkey", "old"}, {"bool_is_group", "0"}, {"int_action_number", "0"},
                          {"str_session_key", ""}};
        std::string json;
        for (const auto& [key, value] : values) {
            if (key == omit) continue;
            json += (json.empty() ? "{" : ",") + ("\"" + key + "\":\"" + CUtilities::JsonEscaped(value) + "\"");
        }
        return "47:" + json + "}";
    }
    int Count(const std::string& query) {
        std::string rows = Ok(query);
        int count = 0;
        for (size_t pos = rows.find("\"_id\""); pos != std::string::npos; pos = rows.find("\"_id\"", pos + 1)) ++count;
        return count;
    }
};

TEST_F(ConversationLogTest, RowsAreNumberedPerConversation) {
    EXPECT_EQ(Ok(Row("5", 2, 1)), "1");
    EXPECT_EQ(Ok(Row("5", 7, 1)), "2");
    EXPECT_EQ(Ok(Row("6", 3, 0)), "1");
    EXPECT_EQ(Ok(Row("5", 10, 0)), "3");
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
    EXPECT_EQ(Count("49:{\"int_conv_id\":\"5\"}"), 3);
    EXPECT_EQ(Count("53:{\"int_conv_id\":\"6\"}"), 2);
    EXPECT_EQ(Count("51:"), 5);
    EXPECT_EQ(Run("53:{}").text, "int_conv_id field is not exist");
    EXPECT_EQ(Run("49:{}").code, 49);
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
    EXPECT_EQ(Ok("54:{\"int_conv_id\":\"5\"}"), "Success : UPDATE_CONVERSATION_LOG_NEW_STATE");
    EXPECT_EQ(Ok("95:{\"int_conv_id\":\"5\"}"), "[{\"count(*)\":\"0\"}]");
    EXPECT_EQ(Ok("59:{\"int_conv_id\":\"6\",\"str_conv_member_userkey\":\"O'Key\"}"),
              "Success to update conversation log user key");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(distinct str_conv_member_userkey) from conversation_log_info "
                                  "where int_conv_id = 6"),
              "O'Key");
}

}  // namespace
}  // namespace dbtest
