// Log pages and periods: activity classes, older entries by order number, repeat groups cut into
// pages, page counts, entries extended over equal times, and the failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class LogPagesTest : public DatabaseTest {
protected:
    void SetUp() override {
        OpenBoth();
        // The rows of a test go in one transaction, committed when the first command reads them.
        m_db.User().ExecuteUpdate("begin transaction");
    }
    // Stores a log row with the given order number (also its unique id) and answers nothing.
    void Log(int conv, int order, int type, int direction, const std::string& time, int isNew = 1) {
        m_db.User().ExecuteUpdate(
            "insert into conversation_log_info (int_conv_order, int_conv_id, int_conv_log_type, "
            "int_conv_log_direction, str_conv_log_datetime, str_conv_log_content, bool_conv_log_download, "
            "str_conv_log_duration, bool_conv_log_new, int_action_type, int_unique_id, str_file_name, str_conv_name, "
            "strary_conv_members_number, strary_conv_members_userkey, str_conv_member_number, "
            "str_conv_member_userkey, bool_is_group, int_action_number, str_session_key) values "
            "(?, ?, ?, ?, ?, 'c', 0, '', ?, 0, ?, '', '', '', '', '', '', 0, 0, '')",
            {int64_t{order}, int64_t{conv}, int64_t{type}, int64_t{direction}, time, int64_t{isNew}, int64_t{order}});
    }
    Answer Run(const std::string& query) {
        if (m_db.User().InTransaction()) m_db.User().ExecuteUpdate("commit transaction");
        return DatabaseTest::Run(query);
    }
    std::string Ok(const std::string& query) {
        if (m_db.User().InTransaction()) m_db.User().ExecuteUpdate("commit transaction");
        return DatabaseTest::Ok(query);
    }
    static std::string Time(int minute) {
        char text[32];
        std::snprintf(text, sizeof text, "2024-01-01 %02d:%02d:00", minute / 60, minute % 60);
        return text;
    }
    // The values of one member in the answer's objects, joined by blanks.
    std::string Members(const std::string& query, const std::string& name) {
        const std::string rows = Ok(query), head = "\"" + name + "\":\"";
        std::string out;
        for (size_t pos = rows.find(head); pos != std::string::npos; pos = rows.find(head, pos + 1)) {
            const size_t start = pos + head.size();
            out += (out.empty() ? "" : " ") + rows.substr(start, rows.find('"', start) - start);
        }
        return out;
    }
    static std::string Paged(int code, const std::string& type, int page, int size) {
        return std::to_string(code) + ":{\"int_new_type\":\"" + type + "\",\"int_page_idx\":\"" + std::to_string(page) +
               "\",\"int_conv_num_per_page\":\"" + std::to_string(size) + "\"}";
    }
    static std::string Period(int code, const std::string& activity, const std::string& extra = "",
                              const std::string& start = "2024-01-01 00:00:00",
                              const std::string& end = "2024-01-01 23:59:59") {
        return std::to_string(code) + ":{\"int_activity_type\":\"" + activity + "\",\"str_start_time\":\"" + start +
               "\",\"str_end_time\":\"" + end + "\"" + extra + "}";
    }
};

TEST_F(LogPagesTest, PeriodsByActivityClass) {
    for (int i = 1; i <= 60; ++i) Log(1, i, i % 2 ? 2 : 3, 0, Time(i));
    Log(2, 1, 7, 0, Time(100));
    Log(2, 2, 1, 0, Time(101));
    Log(2, 3, 7, 0, "2023-12-31 10:00:00");
    const std::string rows = Ok(Period(56, "0"));
    EXPECT_EQ(Members(Period(56, "0"), "int_unique_id").substr(0, 9), "2 1 60 59");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '{'), 50);
    EXPECT_EQ(Members(Period(56, "2"), "int_unique_id"), "1");
    EXPECT_EQ(Members(Period(56, "1"), "int_unique_id").substr(0, 6), "2 59 5");  // type 1 belongs to class 1
    EXPECT_EQ(Members(Period(56, "3"), "int_conv_log_type").substr(0, 3), "3 3");
    for (const char* wrong : {"4", "", "01", "0 or 1=1"})
        EXPECT_EQ(Run(Period(56, wrong)).text, "int_activity_type field have wrong value") << wrong;
    EXPECT_EQ(Ok(Period(56, "0", "", "no time", "2024-02-01")), "[]");
    EXPECT_EQ(Ok(Period(56, "0", "", "2024-01-01') or 1=1 or datetime('", "2024-02-01")), "[]");
    EXPECT_EQ(Ok(Period(56, "0", "", "2024-02-01", "2024-01-01")), "[]");
}

TEST_F(LogPagesTest, OlderEntriesByOrderNumber) {
    for (int i = 1; i <= 50; ++i) Log(5, i, 3, 0, Time(i));
    Log(6, 99, 3, 0, Time(99));
    auto page = [this](const std::string& last, const std::string& count) {
        return Members("76:{\"int_conv_id\":\"5\",\"int_last_conv_order\":\"" + last + "\",\"int_get_conv_number\":\"" +
                           count + "\"}",
                       "int_conv_order");
    };
    EXPECT_EQ(page("0", "3"), "50 49 48");
    EXPECT_EQ(page("35", "3"), "34 33 32");
    EXPECT_EQ(page("3", "-1"), "2 1");
    Answer a = Run("76:{\"int_conv_id\":\"5\",\"int_last_conv_order\":\"3) or (1=1\",\"int_get_conv_number\":\"3\"}");
    EXPECT_EQ(a.code, 76);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(Run("76:{\"int_conv_id\":\"5\",\"int_last_conv_order\":\"0\"}").code, 76);
}

TEST_F(LogPagesTest, RepeatGroupsMakePages) {
    // Conversation 5, direction 1: types 2, 2, 10 form two groups; 3 and 5 fall together; the
    // same types in direction 2 start a new group.
    Log(5, 1, 2, 1, Time(60));
    Log(5, 2, 2, 1, Time(59));
    Log(5, 3, 10, 1, Time(58));
    Log(5, 4, 3, 1, Time(57));
    Log(5, 5, 5, 1, Time(56));
    Log(5, 6, 5, 2, Time(55));
    Log(5, 7, 1, 1, Time(54));  // type 1 is in no new-log class "0" and no class "2"
    EXPECT_EQ(Members(Paged(81, "0", 1, 10), "int_repeated_num"), "2 1");
    EXPECT_EQ(Members(Paged(81, "2", 1, 10), "int_repeated_num"), "2 1");
    EXPECT_EQ(Members(Paged(81, "2", 2, 1), "int_unique_id"), "6");
    EXPECT_EQ(Ok(Paged(81, "2", 3, 1)), "[]");
    EXPECT_EQ(Ok(Paged(81, "2", 1, 0)), "[]");
    EXPECT_EQ(Ok(Paged(83, "2", 1, 1)), "[{\"int_page_num\":\"2\"}]");
    const std::string entry = Ok(Paged(81, "0", 2, 1));
    EXPECT_EQ(entry.front(), '[');
    EXPECT_NE(entry.find("{\"_id\":\"3\",\"int_conv_order\":\"3\","), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"str_session_key\":\"\",\"int_repeated_num\":\"1\"}]"), std::string::npos) << entry;
}

TEST_F(LogPagesTest, TwentyFiveGroupsInPagesOfTen) {
    // Alternating directions: every row is a group of its own, plus one group of three rows.
    for (int i = 0; i < 25; ++i) Log(1, i + 1, 2, i % 2, Time(100 - i));
    Log(1, 26, 2, 0, Time(10));
    Log(1, 27, 2, 0, Time(9));
    EXPECT_EQ(Members(Paged(81, "0", 1, 10), "int_unique_id"), "1 2 3 4 5 6 7 8 9 10");
    EXPECT_EQ(Members(Paged(81, "0", 2, 10), "int_unique_id"), "11 12 13 14 15 16 17 18 19 20");
    EXPECT_EQ(Members(Paged(81, "0", 3, 10), "int_unique_id"), "21 22 23 24 25");
    EXPECT_EQ(Members(Paged(81, "0", 3, 10), "int_repeated_num"), "1 1 1 1 3");
    EXPECT_EQ(Ok(Paged(81, "0", 4, 10)), "[]");
    EXPECT_EQ(Ok(Paged(83, "0", 1, 10)), "[{\"int_page_num\":\"3\"}]");
    EXPECT_EQ(Ok(Paged(83, "1", 1, 10)), "[{\"int_page_num\":\"0\"}]");
    const std::string extra = ",\"int_page_idx\":\"3\",\"int_conv_num_per_page\":\"10\"";
    EXPECT_EQ(Members(Period(84, "1", extra), "int_unique_id"), "21 22 23 24 25");
    EXPECT_EQ(Ok(Period(85, "0", ",\"int_conv_num_per_page\":\"10\"")), "[{\"int_page_num\":\"3\"}]");
    EXPECT_EQ(Ok(Period(85, "2", ",\"int_conv_num_per_page\":\"10\"")), "[{\"int_page_num\":\"0\"}]");
}

TEST_F(LogPagesTest, FailureTexts) {
    struct Case {
        std::string query, text;
    } cases[] = {
        {Paged(81, "0", 0, 10), "iPageIdx index < 1"},
        {"81:{\"int_page_idx\":\"1\",\"int_conv_num_per_page\":\"10\"}", "int_new_type field is not exist"},
        {Paged(81, "3", 1, 10), "int_new_type field have wrong value"},
        {Paged(83, "9", 1, 10), "int_new_type field have wrong value"},
        {"83:{\"int_new_type\":\"0\"}", "int_new_type or int_conv_num_per_page field is not exist"},
        {Period(84, "0", ",\"int_page_idx\":\"0\",\"int_conv_num_per_page\":\"10\"", "2024-01-01", ""),
         "iPageIdx index < 1"},
        {Period(84, "0", ",\"int_page_idx\":\"1\""), "field is not exist"},
        {Period(84, "0", ",\"int_page_idx\":\"1\",\"int_conv_num_per_page\":\"10\"", ""), "field is not exist"},
        {Period(84, "5", ",\"int_page_idx\":\"1\",\"int_conv_num_per_page\":\"10\""),
         "int_activity_type field have wrong value"},
        {Period(85, "0", ",\"int_conv_num_per_page\":\"10\"", ""), "field is not exist"},
        {Period(85, "x", ",\"int_conv_num_per_page\":\"10\""), "int_activity_type field have wrong value"},
    };
    for (const Case& c : cases) {
        Answer a = Run(c.query);
        EXPECT_FALSE(a.success) << c.query;
        EXPECT_EQ(a.text, c.text) << c.query;
        EXPECT_EQ(std::to_string(a.code), c.query.substr(0, 2)) << c.query;
    }
}

TEST_F(LogPagesTest, OverflowExtendsOverEqualTimes) {
    // Newest first: 9 distinct times, then 3 rows of one time, then older ones.
    for (int i = 0; i < 9; ++i) Log(3, 20 - i, 3, 0, Time(100 - i));
    for (int i = 0; i < 3; ++i) Log(3, 11 - i, 3, 0, Time(50));
    for (int i = 0; i < 5; ++i) Log(3, 8 - i, 3, 0, Time(40 - i));
    auto overflow = [this](const std::string& start, int n, int m) {
        const std::string rows = Ok("96:{\"int_conv_id\":\"3\",\"str_start_time\":\"" + start +
                                    "\",\"int_get_conv_number\":\"" + std::to_string(n) +
                                    "\",\"int_overflow_number\":\"" + std::to_string(m) + "\"}");
        return static_cast<int>(std::count(rows.begin(), rows.end(), '{'));
    };
    EXPECT_EQ(overflow("0", 10, 5), 12);
    EXPECT_EQ(overflow("0", 10, 1), 11);
    EXPECT_EQ(overflow("0", 9, 5), 9);
    EXPECT_EQ(overflow(Time(92), 1, 5), 3);  // below that time: the three rows of one time
    EXPECT_EQ(overflow("0", 0, 5), 0);
    m_db.User().ExecuteUpdate("update conversation_log_info set str_conv_log_datetime = ?", {Time(1)});
    EXPECT_EQ(overflow("0", 10, 5), 15);
    EXPECT_EQ(Ok("96:{\"int_conv_id\":\"4\",\"str_start_time\":\"0\",\"int_get_conv_number\":\"10\"}"), "[]");
}

}  // namespace
}  // namespace dbtest
