// Conversations: reads, the list save (all or nothing), user key and read marks.
#include <gtest/gtest.h>

#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class ConversationsTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }
    static std::string Record(int id, int type, const std::string& time, int isNew) {
        return std::to_string(id) + ", " + std::to_string(type) + ", 0, 'it''s " + std::to_string(id) + "', '" + time +
               "', '', '', 'c', " + std::to_string(isNew) + ", '', 's', '', 'k', 0, 0";
    }
    std::string Ids(const std::string& query) {
        std::string rows = Ok(query), out;
        for (size_t pos = rows.find("\"int_conv_id\":\""); pos != std::string::npos;
             pos = rows.find("\"int_conv_id\":\"", pos + 1))
            out += rows.substr(pos + 15, rows.find('"', pos + 15) - pos - 15) + " ";
        return out;
    }
};

TEST_F(ConversationsTest, ListSaveReadsAndMarks) {
    EXPECT_EQ(Ok("45:[" + Record(1, 1, "2024-01-01 10:00:00", 2) + "$4*" + Record(2, 6, "2024-01-03 10:00:00", 1) +
                 "$4*" + Record(3, 1, "2024-01-02 10:00:00", 4) + "$4*]"),
              "Success to save some conversation info");
    EXPECT_EQ(Ids("40:"), "2 3 1 ");
    EXPECT_EQ(Ids("43:"), "2 ");
    EXPECT_EQ(Ids("38:{\"int_conv_id\":\"3\"}"), "3 ");
    EXPECT_NE(Ok("38:{\"int_conv_id\":\"3\"}").find("\"str_conv_name\":\"it's 3\""), std::string::npos);
    EXPECT_EQ(Run("38:{\"int_conv_id\":\"3 or 1=1\"}").code, 38);

    EXPECT_EQ(Run("45:[" + Record(4, 1, "t", 0) + "$4*4, 1$4*]").code, 45);
    EXPECT_EQ(Ids("40:"), "2 3 1 ");

    EXPECT_EQ(Ok("46:{\"int_conv_id\":\"1\",\"str_conv_member_userkey\":\"O'K\"}"),
              "Success to update conversation user key");
    EXPECT_EQ(Scalar(m_db.User(), "select str_conv_member_userkey from conversation_info where int_conv_id = 1"), "O'K");
    EXPECT_EQ(Ok("90:{\"int_conv_id\":\"1\"}"), "Success : UPDATE_CONVERSATION_NEW_STATE");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(int_new) from (select * from conversation_info order by "
                                  "int_conv_id)"),
              "0,1,4");
    EXPECT_EQ(Ok("90:{\"int_conv_id\":\"-999\"}"), "Success : UPDATE_CONVERSATION_NEW_STATE");
    EXPECT_EQ(Scalar(m_db.User(), "select sum(int_new) from conversation_info"), "0");
    EXPECT_EQ(Run("90:{}").text, "int_conv_id field is not exist");
}

}  // namespace
}  // namespace dbtest
