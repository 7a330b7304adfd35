// User pictures, administrator messages and the redial list: replacing by key, the stored-message
// check's exact answer, and the all-or-nothing list saves.
#include <gtest/gtest.h>

#include "database/schema.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

// Opens both databases before each test; Ok, Run and Scalar come from DatabaseTest.
class PicturesTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }
    // Builds a command 77 payload whose hash is h followed by the index; the values go into the
    // JSON unescaped, so they must not hold a double quote.
    static std::string Picture(const std::string& key, const std::string& index, const std::string& data) {
        return "77:{\"str_user_key\":\"" + key + "\",\"int_picture_index\":\"" + index +
               "\",\"str_picture_hash\":\"h" + index + "\",\"str_picture_data\":\"" + data + "\"}";
    }
    // A redial record: the number, a name and every other column a number or an empty text.
    static std::string Redial(const std::string& number, const std::string& name) {
        // The first three values are 't', the number and the name; every later column gets 0 or ''
        // by its kind, so the list matches the table's column count exactly.
        std::string record = "'t', '" + number + "', '" + name + "'";
        for (size_t i = 3; i < kRedialInfoTable.columnCount; ++i)
            record += KindOfColumn(kRedialInfoTable.columns[i].name) == ColumnKind::Number ? ", 0" : ", ''";
        return record;
    }
};

// A second save for the same user key replaces the first, so command 78 lists only index 2; an
// empty index fails with code 77.
TEST_F(PicturesTest, PicturesAreReplacedByUserKey) {
    EXPECT_EQ(Ok(Picture("u1", "1", "AAA")), "Success : SAVE_ONE_PICTURE_INFO");
    Ok(Picture("u1", "2", "it's B"));
    EXPECT_EQ(Ok("78:{\"str_user_key\":\"u1\"}"),
              "[{\"str_user_key\":\"u1\",\"int_picture_index\":\"2\",\"str_picture_hash\":\"h2\","
              "\"str_picture_data\":\"it's B\"}]");
    EXPECT_EQ(Ok("78:{\"str_user_key\":\"nobody\"}"), "[]");
    EXPECT_EQ(Run(Picture("u2", "", "x")).code, 77);

    // u2's row is added and u1's replaced. The next batch has a record one value short, so u3 is
    // not kept either and two rows remain.
    EXPECT_EQ(Ok("82:['u2', 5, 'h', 'D'$4*'u1', 6, 'h', 'E'$4*]"), "Success to save some conversation info");
    EXPECT_EQ(Scalar(m_db.User(), "select group_concat(str_user_key || int_picture_index, ' ') from (select * from "
                                  "picture_data_info order by str_user_key)"),
              "u16 u25");
    EXPECT_EQ(Run("82:['u3', 7, 'h', 'F'$4*'u1', 'h', 'G'$4*]").code, 82);
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) from picture_data_info"), "2");
    EXPECT_EQ(Ok("88:").substr(0, 18), "[{\"str_user_key\":\"");
}

TEST_F(PicturesTest, AdminMessagesAreStoredAndChecked) {
    EXPECT_EQ(Ok("86:{\"str_admin_msg_datetime\":\"t1\",\"str_admin_msg_title\":\"lost\",\"str_admin_msg_content\":\"c\"}"),
              "Success : SAVE_ONE_PICTURE_INFO");
    // The brackets show the stored title is empty, since this payload has no str_admim_msg_title
    // key; the next save with datetime t1 replaces the row, leaving one.
    EXPECT_EQ(Scalar(m_db.User(), "select '[' || str_admin_msg_title || ']' from received_admin_msg"), "[]");
    Ok("86:{\"str_admin_msg_datetime\":\"t1\",\"str_admim_msg_title\":\"Notice\",\"str_admin_msg_content\":\"c2\"}");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) || str_admin_msg_title || str_admin_msg_content from "
                                  "received_admin_msg"),
              "1Noticec2");
    // One int_result per listed datetime, 1 if a message with it is stored and 0 if not; the
    // quote-laden datetime is matched as plain text, and a payload without a trailing separator
    // lists nothing.
    EXPECT_EQ(Ok("87:[t1$4*t2$4*]"), "[\n{\n\"int_result\":\"1\"\n},\n{\n\"int_result\":\"0\"\n}]");
    EXPECT_EQ(Ok("87:[' or '1'='1$4*]"), "[\n{\n\"int_result\":\"0\"\n}]");
    EXPECT_EQ(Ok("87:[t1]"), "[]");
    EXPECT_EQ(Ok("91:['t2', 'T', 'C'$4*'t1', 'New', 'C'$4*]"), "Success to save some conversation info");
    EXPECT_EQ(Ok("87:[t1$4*t2$4*]"), "[\n{\n\"int_result\":\"1\"\n},\n{\n\"int_result\":\"1\"\n}]");
    EXPECT_EQ(Scalar(m_db.User(), "select str_admin_msg_title from received_admin_msg where str_admin_msg_datetime = "
                                  "'t1'"),
              "New");
}

// Redial rows are keyed by number: a batch with a short record stores nothing, so Ann stays, and
// saving 100 alone then replaces it, leaving one row.
TEST_F(PicturesTest, RedialRowsAreReplacedByNumberAllOrNothing) {
    EXPECT_EQ(Ok("99:[" + Redial("100", "Ann") + "$4*" + Redial("200", "Bob") + "$4*]"),
              "Success to save some redial info");
    Answer a = Run("99:[" + Redial("100", "Ann B") + "$4*'t', '300'$4*]");
    EXPECT_EQ(a.code, 99);
    EXPECT_EQ(Scalar(m_db.User(), "select str_name from redial_info where str_number = '100'"), "Ann");
    Ok("99:[" + Redial("100", "Ann B") + "$4*]");
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) || str_name from redial_info where str_number = '100'"), "1Ann B");
    EXPECT_NE(Ok("100:{\"str_number\":\"200\"}").find("\"str_name\":\"Bob\""), std::string::npos);
    EXPECT_EQ(Ok("100:{\"str_number\":\"999\"}"), "[]");
}

// After command 8 the user database is closed, and each command then fails with its own code and
// the same not-open text.
TEST_F(PicturesTest, ClosedUserDatabaseFailsEveryCommand) {
    Ok("8:");
    for (int code : {77, 78, 82, 86, 87, 88, 91, 99, 100}) {
        Answer a = Run(code == 77 ? Picture("u", "1", "x") : std::to_string(code) + ":[]");
        EXPECT_EQ(a.code, code);
        EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: Database not open") << code;
    }
}

}  // namespace
}  // namespace dbtest
