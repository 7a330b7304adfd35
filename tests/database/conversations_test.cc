// Conversations: reads, the list save (all or nothing), user key and read marks.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class ConversationsTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }
    // A 15-value row for code 45: the name uses SQL quote doubling ('it''s N'), the time is the
    // fifth value, the new count the ninth and the session key 's' the eleventh.
    static std::string Record(int id, int type, const std::string& time, int isNew) {
        return std::to_string(id) + ", " + std::to_string(type) + ", 0, 'it''s " + std::to_string(id) + "', '" + time +
               "', '', '', 'c', " + std::to_string(isNew) + ", '', 's', '', 'k', 0, 0";
    }
    // A log row of the conversation through code 47.
    static std::string Row47(const std::string& conv, const std::string& type = "2",
                             const std::string& time = "2024-01-01 10:00:00", const std::string& isNew = "1",
                             const std::string& content = "x") {
        // Values are inserted without JSON escaping, so they must not contain double quotes or
        // backslashes.
        return "47:{\"int_conv_id\":\"" + conv + "\",\"int_conv_log_type\":\"" + type +
               "\",\"int_conv_log_direction\":\"1\",\"str_conv_log_datetime\":\"" + time +
               "\",\"str_conv_log_content\":\"" + content +
               "\",\"bool_conv_log_download\":\"0\",\"str_conv_log_duration\":\"\",\"bool_conv_log_new\":\"" +
               isNew +
               "\",\"int_action_type\":\"0\",\"int_unique_id\":\"0\",\"str_file_name\":\"\",\"str_conv_name\":\"\","
               "\"strary_conv_members_number\":\"\",\"strary_conv_members_userkey\":\"\",\"str_conv_member_number\":"
               "\"\",\"str_conv_member_userkey\":\"\",\"bool_is_group\":\"0\",\"int_action_number\":\"0\","
               "\"str_session_key\":\"\"}";
    }
    // The marker is 15 characters long; each value is read up to its closing quote, so ids of any
    // length are kept.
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
    // Code 40 orders by newest datetime: 2 (Jan 3), then 3 (Jan 2), then 1 (Jan 1).
    EXPECT_EQ(Ids("40:"), "2 3 1 ");
    EXPECT_EQ(Ids("43:"), "2 ");
    EXPECT_EQ(Ids("38:{\"int_conv_id\":\"3\"}"), "3 ");
    EXPECT_NE(Ok("38:{\"int_conv_id\":\"3\"}").find("\"str_conv_name\":\"it's 3\""), std::string::npos);
    EXPECT_EQ(Run("38:{\"int_conv_id\":\"3 or 1=1\"}").code, 38);

    // The second record has only two values, so the whole list fails and the three saved rows stay
    // unchanged.
    EXPECT_EQ(Run("45:[" + Record(4, 1, "t", 0) + "$4*4, 1$4*]").code, 45);
    EXPECT_EQ(Ids("40:"), "2 3 1 ");

    EXPECT_EQ(Ok("46:{\"int_conv_id\":\"1\",\"str_conv_member_userkey\":\"O'K\"}"),
              "Success to update conversation user key");
    EXPECT_EQ(Scalar(m_db.User(), "select str_conv_member_userkey from conversation_info where int_conv_id = 1"), "O'K");
    // Clearing conversation 1 leaves the others at 1 and 4; the id -999 then clears every
    // conversation, giving a sum of 0.
    EXPECT_EQ(Ok("90:{\"int_conv_id\":\"1\"}"), "Success : UPDATE_CONVERSATION_NEW_STATE");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(int_new) from (select * from conversation_info order by "
                                  "int_conv_id)"),
              "0,1,4");
    EXPECT_EQ(Ok("90:{\"int_conv_id\":\"-999\"}"), "Success : UPDATE_CONVERSATION_NEW_STATE");
    EXPECT_EQ(Scalar(m_db.User(), "select sum(int_new) from conversation_info"), "0");
    EXPECT_EQ(Run("90:{}").text, "int_conv_id field is not exist");
}


// The 14 keys of a new conversation (int_conv_id added for an update).
std::string ConvKeys(const std::string& session, const std::string& userKey, const std::string& number = "",
                     int isGroup = 0, const std::string& id = "") {
    // Values other than the name are not escaped; a non-empty id is put first so code 37 can find
    // the row.
    std::string json = "{" + (id.empty() ? std::string() : "\"int_conv_id\":\"" + id + "\",") +
                       "\"int_conv_type\":\"1\",\"int_conv_direction\":\"0\",\"str_conv_name\":\"it's\","
                       "\"str_conv_datetime\":\"2024-01-01 10:00:00\",\"strary_conv_members_number\":\"\","
                       "\"strary_conv_members_userkey\":\"\",\"str_conv_content\":\"c\",\"int_new\":\"0\","
                       "\"str_creator_key\":\"\",\"str_session_key\":\"" +
                       session + "\",\"str_conv_member_number\":\"" + number + "\",\"str_conv_member_userkey\":\"" +
                       userKey + "\",\"bool_is_group\":\"" + std::to_string(isGroup) + "\",\"int_action_number\":\"0\"}";
    return json;
}

TEST_F(ConversationsTest, NewConversationsAreCheckedForDuplicatesAndUpdated) {
    // New ids fit a signed 32-bit integer; two saves with an empty session key and "NoUserKey"
    // both pass the duplicate checks.
    const std::string first = Ok("36:" + ConvKeys("", "NoUserKey"));
    EXPECT_LE(std::stoll(first), 2147483647LL);
    const std::string second = Ok("36:" + ConvKeys("", "NoUserKey"));
    EXPECT_NE(first, second);
    Ok("36:" + ConvKeys("s1", "k1"));
    // A repeated session key or member user key is refused, each with its own text.
    EXPECT_EQ(Run("36:" + ConvKeys("s1", "k2")).text, "str_session_key is already exist");
    EXPECT_EQ(Run("36:" + ConvKeys("s2", "k1")).text, "str_conv_member_userkey is already exist");
    std::string noType = ConvKeys("s3", "k3");
    // Removes the 20-character text "int_conv_type":"1", so the payload lacks that key and code 36
    // fails.
    noType.replace(noType.find("\"int_conv_type\":\"1\","), 20, "");
    EXPECT_EQ(Run("36:" + noType).code, 36);
    // A session key written as SQL is stored literally, which makes four rows, one of them holding
    // that exact text.
    Ok("36:" + ConvKeys("x', 1, 1)--", "k4"));
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "4");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info where str_session_key = 'x'', 1, 1)--'"), "1");

    // Updating an unknown id fails; updating an existing one returns its id and rewrites its
    // session key.
    EXPECT_EQ(Run("37:" + ConvKeys("s9", "k9", "", 0, "12345")).text, "Fail to Update: conversation is not exist");
    EXPECT_EQ(Ok("37:" + ConvKeys("s9", "k9", "", 0, first)), first);
    EXPECT_EQ(Scalar(m_db.User(), "select str_session_key || str_conv_name from conversation_info where int_conv_id = " + first),
              "s9it's");
}

TEST_F(ConversationsTest, LookupsByTypeAndTheNoMatchFiller) {
    const std::string id = Ok("36:" + ConvKeys("s1", "k1", "NoUserKey"));
    const std::string second = Ok("36:" + ConvKeys("s2", "NoUserKey", "200"));
    struct Case {
        std::string type, value, answer;
    } cases[] = {
        {"0", "k1", id},
        {"0", "NoUserKey", "int_conv_id is not exist"},
        {"1", "NoUserKey", id},
        {"2", "s1", id},
        {"2", "s1' or '1'='1", "int_conv_id is not exist"},
        {"3", "k1", "undefined search type"},
        {"00", "k1", "undefined search type"},
        {"", "k1", "undefined search type"},
    };
    for (const Case& c : cases) {
        Answer a = Run("41:{\"int_type\":\"" + c.type + "\",\"str_search_string\":\"" + c.value + "\"}");
        EXPECT_EQ(a.text, c.answer) << c.type << " " << c.value;
        // Only the answers that carry the id count as success, and every failure keeps code 41.
        EXPECT_EQ(a.success, c.answer == id) << c.type;
        if (!a.success) {
            EXPECT_EQ(a.code, 41);
        }
    }
    // The list form answers the matching rows, and the "NoUserKey" filler gives an empty list.
    EXPECT_EQ(Ids("42:{\"int_type\":\"1\",\"str_search_string\":\"200\"}"), second + " ");
    EXPECT_EQ(Ok("42:{\"int_type\":\"0\",\"str_search_string\":\"NoUserKey\"}"), "[]");
    EXPECT_EQ(Run("42:{\"int_type\":\"7\",\"str_search_string\":\"x\"}").text, "undefined search type");
}

TEST_F(ConversationsTest, SessionKeyListAnswersStoredAndFreshIds) {
    Ok("45:[" + Record(77, 1, "t", 3) + "$4*]");  // session key 's'
    // Keys end with '-': the stored key 's' answers id 77 with its new count 3, while 'a' and 'b'
    // get fresh, different ids with new count 0 that are not saved.
    const std::string text = Ok("44:[s-a-b-]");
    EXPECT_EQ(text.substr(0, 41), "[\n{\n\"int_conv_id\":\"77\",\n\"int_new\":\"3\"\n},\n");
    const size_t a = text.find("\"int_conv_id\":\"", 41), b = text.find("\"int_conv_id\":\"", a + 1);
    ASSERT_NE(b, std::string::npos);
    EXPECT_NE(text.substr(a, text.find('"', a + 15) - a), text.substr(b, text.find('"', b + 15) - b));
    EXPECT_EQ(text.substr(text.size() - 16), "\"int_new\":\"0\"\n}]");
    // Without a '-' terminator no key is read.
    EXPECT_EQ(Ok("44:[ab]"), "[]");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "1");
}

// One query holds at most the record cap of keys or records: past it the command fails with its
// code and nothing is stored.
TEST_F(ConversationsTest, KeysAndRecordsBeyondTheCapAreRefused) {
    // The cap is set to 3: three session keys pass, and a fourth fails the whole command with code
    // 44.
    zor_test::ScopedEnv cap("ZOR_DB_MAX_RECORDS", "3");
    const std::string three = Ok("44:[a-b-c-]");
    EXPECT_EQ(std::count(three.begin(), three.end(), '{'), 3);
    Answer keys = Run("44:[a-b-c-d-]");
    EXPECT_FALSE(keys.success);
    EXPECT_EQ(keys.code, 44);
    EXPECT_NE(keys.text.find("more than 3 session keys"), std::string::npos) << keys.text;

    std::string list = "[";
    for (int id = 1; id <= 3; ++id) list += Record(id, 1, "t", 0) + "$4*";
    Ok("45:" + list + "]");
    // Four records exceed the cap, so code 45 fails and the three rows from the previous save
    // remain.
    Answer records = Run("45:" + list + Record(4, 1, "t", 0) + "$4*]");
    EXPECT_FALSE(records.success);
    EXPECT_EQ(records.code, 45);
    EXPECT_NE(records.text.find("more than 3 records"), std::string::npos) << records.text;
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "3");
}

TEST_F(ConversationsTest, DeletionRemovesRedialRowsOfSinglePeersOnly) {
    // The second conversation is a group (isGroup 1); each conversation gets a redial row for its
    // member number.
    const std::string single = Ok("36:" + ConvKeys("s1", "k1", "100"));
    const std::string group = Ok("36:" + ConvKeys("s2", "k2", "200", 1));
    const std::string other = Ok("36:" + ConvKeys("s3", "k3", "300"));
    for (const char* number : {"100", "200", "300"})
        m_db.User().ExecuteUpdate("insert into redial_info values ('', ?, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '')", {std::string(number)});
    Ok(Row47(single));
    // Deleting a single-peer conversation also removes the redial row for 100, but its log row
    // stays.
    EXPECT_EQ(Ok("39:{\"int_conv_id\":\"" + single + "\"}"), "Success to delete one conversation info");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(str_number) from redial_info"), "200,300");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_log_info"), "1");

    // One bad id fails the whole list, so both conversations remain.
    EXPECT_EQ(Run("69:[" + group + "$4*" + other + " or 1=1$4*]").code, 69);
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "2");
    // The group's redial row for 200 survives, while the single peer's row for 300 is removed.
    EXPECT_EQ(Ok("69:[" + group + "$4*" + other + "$4*]"), "Success to delete all conversation info");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from conversation_info"), "0");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(str_number) from redial_info"), "200");
}

TEST_F(ConversationsTest, CheckedListTakesTheNewestLogRow) {
    // With no conversations, code 97 answers "[]".
    EXPECT_EQ(Ok("97:"), "[]");
    Ok("45:[" + Record(1, 1, "2020-01-01 00:00:00", 9) + "$4*" + Record(2, 1, "2020-01-01 00:00:00", 9) + "$4*]");
    m_db.User().ExecuteUpdate("update conversation_info set str_session_key = 'it''s', str_conv_name = 'a''b'", {});
    Ok(Row47("1", "7", "2024-05-01 10:00:00", "1", "old"));
    Ok(Row47("1", "3", "2024-05-02 10:00:00", "1", "new 'one'"));
    Ok(Row47("1", "2", "2024-04-01 10:00:00", "0", "older"));
    const std::string rows = Ok("97:");
    EXPECT_EQ(Ids("97:"), "1 2 ");
    // Conversation 1 takes its type, time and content from its newest log row (2024-05-02), and
    // int_new becomes 2, the number of its log rows saved as new; the quoted name and session key
    // survive the update.
    EXPECT_EQ(Scalar(m_db.User(), "select int_conv_type || '|' || str_conv_datetime || '|' || str_conv_content || '|' || "
                                  "int_new || '|' || str_conv_name || '|' || str_session_key from conversation_info "
                                  "where int_conv_id = 1"),
              "3|2024-05-02 10:00:00|new 'one'|2|a'b|it's");
    // Conversation 2 has no log rows, so it keeps its new count 9 and its original datetime.
    EXPECT_EQ(Scalar(m_db.User(), "select int_new || str_conv_datetime from conversation_info where int_conv_id = 2"),
              "92020-01-01 00:00:00");
}

}  // namespace
}  // namespace dbtest
