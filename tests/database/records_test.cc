// Call memos, SMS rows and the forward and transfer logs: exact answer texts, required keys, memo
// ids, ordering, and the all-or-nothing list saves.
#include <gtest/gtest.h>

#include "database/schema.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class RecordsTest : public DatabaseTest {
protected:
    // Opens both databases before each test.
    void SetUp() override { OpenBoth(); }
    // Lists memos in datetime order as conv id and content pairs; with no rows group_concat gives
    // NULL, which Scalar shows as (null).
    std::string Memos() {
        return Scalar(m_db.User(), "select group_concat(int_conv_id || ':' || str_content, ' ') from (select * from "
                                   "call_memo_info order by str_datetime)");
    }
    // Builds a command 60 payload; the values go into the JSON unescaped.
    static std::string Memo(const std::string& conv, const std::string& time, const std::string& text) {
        return "60:{\"int_conv_id\":\"" + conv + "\",\"str_datetime\":\"" + time + "\",\"str_content\":\"" + text +
               "\"}";
    }
};

TEST_F(RecordsTest, MemosNeedTheirKeysAndGetFreshIds) {
    struct Case {
        const char* payload;
        const char* failure;
    };
    // The failure names the first missing key in the order str_content, int_conv_id, str_datetime,
    // so a payload missing two keys reports str_content.
    const Case cases[] = {
        {"{\"int_conv_id\":\"1\",\"str_datetime\":\"t\"}", "str_content field is not exist"},
        {"{\"str_datetime\":\"t\"}", "str_content field is not exist"},
        {"{\"str_datetime\":\"t\",\"str_content\":\"x\"}", "int_conv_id field is not exist"},
        {"{\"int_conv_id\":\"1\",\"str_content\":\"x\"}", "str_datetime field is not exist"},
    };
    for (const Case& c : cases) {
        Answer a = Run(std::string("60:") + c.payload);
        EXPECT_FALSE(a.success);
        EXPECT_EQ(a.code, 60);
        EXPECT_EQ(a.text, c.failure) << c.payload;
    }
    EXPECT_EQ(Memos(), "(null)");
    // A conversation id that is not a plain number fails with code 60 and stores nothing.
    EXPECT_EQ(Run("60:{\"int_conv_id\":\"1 or 1=1\",\"str_datetime\":\"t\",\"str_content\":\"x\"}").code, 60);
    EXPECT_EQ(Memos(), "(null)");

    // Each save answers the new memo's id.
    const std::string first = Ok(Memo("5", "2024-01-01 10:00:00", "older"));
    const std::string second = Ok(Memo("5", "2024-01-02 10:00:00", "it's newer"));
    Ok(Memo("6", "2024-01-03 10:00:00", "other"));
    EXPECT_NE(first, second);
    // Parsing and printing again must give the same text, so the id comes back as a bare integer
    // with no plus sign, spaces or leading zeros.
    EXPECT_EQ(std::to_string(std::stoll(first)), first);
    EXPECT_EQ(Scalar(m_db.User(), "select count(distinct int_call_memo_id) from call_memo_info"), "3");
    // Command 61 lists one conversation's memos newest first, every value as a string.
    EXPECT_EQ(Ok("61:{\"int_conv_id\":\"5\"}"),
              "[{\"int_call_memo_id\":\"" + second + "\",\"int_conv_id\":\"5\",\"str_datetime\":\"2024-01-02 10:00:00\","
              "\"str_content\":\"it's newer\"},{\"int_call_memo_id\":\"" + first + "\",\"int_conv_id\":\"5\","
              "\"str_datetime\":\"2024-01-01 10:00:00\",\"str_content\":\"older\"}]");
    EXPECT_EQ(Ok("61:{\"int_conv_id\":\"9\"}"), "[]");
    EXPECT_EQ(Run("61:{}").text, "int_conv_id field is not exist");

    // Command 71 updates the memo with the given id; without the id it fails with code 71.
    EXPECT_EQ(Ok("71:{\"int_call_memo_id\":\"" + first + "\",\"str_datetime\":\"2024-01-01 10:00:00\","
                 "\"str_content\":\"changed\"}"),
              "success to update one_call_meo");
    EXPECT_EQ(Memos(), "5:changed 5:it's newer 6:other");
    EXPECT_EQ(Run("71:{\"str_content\":\"x\"}").code, 71);
    EXPECT_EQ(Ok("62:{\"int_call_memo_id\":\"" + first + "\"}"), "Success : DELETE_ONE_CALL_MEMO");
    // Deleting an id that matches neither remaining memo still reports success.
    EXPECT_EQ(Ok("62:{\"int_call_memo_id\":\"1\"}"), "Success : DELETE_ONE_CALL_MEMO");
    EXPECT_EQ(Memos(), "5:it's newer 6:other");
    // Command 63 deletes every memo of conversation 5 at once.
    EXPECT_EQ(Ok("63:{\"int_conv_id\":\"5\"}"), "Success : DELETE_CONV_CALL_MEMO");
    EXPECT_EQ(Memos(), "6:other");
    EXPECT_EQ(Run("63:{}").text, "int_conv_id field is not exist");
    EXPECT_EQ(Run("62:{}").text, "int_call_memo_id field is not exist");
}

TEST_F(RecordsTest, SmsRowsAreSavedListedAndDeleted) {
    // The content holds a single quote to show it is stored as given.
    const std::string sms = "{\"int_sms_id\":\"17\",\"str_conv_datetime\":\"d\",\"str_sms_content\":\"O'Hara\","
                            "\"strary_sms_members_number\":\"1;2\",\"strary_sms_members_userkey\":\"k\","
                            "\"strary_sms_members_type\":\"0\",\"strary_sms_members_result\":\"1\","
                            "\"strary_sms_members_name\":\"n\"}";
    // Each save answers the sms id, and saving the same row twice stores two rows rather than
    // replacing one.
    EXPECT_EQ(Ok("66:" + sms), "17");
    EXPECT_EQ(Ok("66:" + sms), "17");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) || str_sms_content from sms_log_info"), "2O'Hara");
    // A row without int_sms_id and the other keys fails with code 66.
    EXPECT_EQ(Run("66:{\"str_sms_content\":\"x\"}").code, 66);
    EXPECT_NE(Ok("68:").find("\"strary_sms_members_number\":\"1;2\""), std::string::npos);
    EXPECT_EQ(Ok("67:{\"int_sms_id\":\"17\"}"), "Success : DELETE_ONE_SMS_LOG_INFO");
    EXPECT_EQ(Ok("68:"), "[]");
    Ok("66:" + sms);
    // Command 89 removes every SMS row.
    EXPECT_EQ(Ok("89:"), "Success : DELETE_ALL_SMS_LOG_INFO");
    EXPECT_EQ(Ok("68:"), "[]");
}

TEST_F(RecordsTest, LogListsReplaceTheTableOrNothing) {
    // Counts the rows of a table the test names itself.
    auto count = [this](const char* table) { return Scalar(m_db.User(), std::string("select count(*) from ") + table); };
    size_t columns = kForwardLogInfoTable.columnCount;
    // Builds a values list of the given length: the first value, then 0 for each remaining column.
    auto record = [](size_t values, const std::string& first) {
        std::string text = first;
        for (size_t i = 1; i < values; ++i) text += ", 0";
        return text;
    };
    // Every column of these logs takes a number or a text alike, so a values list of the right
    // length is enough.
    const std::string forward = "64:[" + record(columns, "1") + "$4*" + record(columns, "2") + "$4*]";
    EXPECT_EQ(Ok(forward), "Success to save all forward log info");
    EXPECT_EQ(count("forward_log_info"), "2");
    // The second record is one value short, so the whole batch is refused and the two earlier rows
    // stay.
    Answer a = Run("64:[" + record(columns, "3") + "$4*" + record(columns - 1, "4") + "$4*]");
    EXPECT_EQ(a.code, 64);
    EXPECT_EQ(count("forward_log_info"), "2");
    EXPECT_EQ(Ok("65:").substr(0, 2), "[{");

    const size_t transfer = kTransferLogInfoTable.columnCount;
    // One record saved leaves one row; an empty list still succeeds and then command 75 lists [],
    // so the empty list replaces the table with nothing.
    EXPECT_EQ(Ok("74:[" + record(transfer, "1") + "$4*]"), "Success to save all transfer log info");
    EXPECT_EQ(count("transfer_log_info"), "1");
    EXPECT_EQ(Ok("74:[]"), "Success to save all transfer log info");
    EXPECT_EQ(Ok("75:"), "[]");
}

}  // namespace
}  // namespace dbtest
