// Departments and contact groups: single entries by key, whole tables, and whole-table saves from
// a list, which replace the table all or nothing.
#include <gtest/gtest.h>

#include "core/utilities.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class DirectoryTest : public DatabaseTest {
protected:
    // Opens both databases before each test, because every directory command fails once the user
    // database is closed, as the last test here shows.
    void SetUp() override { OpenBoth(); }

    // Renders the department table as key/parent/name/order entries sorted by key and joined by
    // spaces. With no rows group_concat yields NULL, which Scalar turns into "(null)".
    std::string Departments() {
        return Scalar(m_db.User(), "select group_concat(str_department_key || '/' || str_parent_key || '/' || "
                                   "str_office_department || '/' || str_department_order, ' ') from (select * from "
                                   "organization_info order by str_department_key)");
    }
    std::string Groups() {
        return Scalar(m_db.User(), "select group_concat(str_group_key || '=' || str_group_name, ' ') from (select * "
                                   "from group_info order by str_group_key)");
    }
    // Builds a save payload whose key and name pass through JsonEscaped, so names with quotes,
    // such as O'Neil's "team", arrive intact.
    static std::string Department(const std::string& key, const std::string& name) {
        return "{\"str_department_key\":\"" + CUtilities::JsonEscaped(key) +
               "\",\"str_parent_key\":\"root\",\"str_office_department\":\"" + CUtilities::JsonEscaped(name) +
               "\",\"str_department_order\":\"1\"}";
    }
};

TEST_F(DirectoryTest, SingleDepartmentsAreSavedReplacedReadAndDeleted) {
    EXPECT_EQ(Ok("12:" + Department("d1", "Sales")), "Success to save one organization");
    Ok("12:" + Department("d2", "O'Neil's \"team\""));
    // Saving key d1 a second time replaces its row rather than adding one; the check below finds a
    // single d1 with the new name.
    Ok("12:" + Department("d1", "Sales and support"));
    EXPECT_EQ(Departments(), "d1/root/Sales and support/1 d2/root/O'Neil's \"team\"/1");
    // The read answers with a JSON array, and the stored double quotes come back escaped.
    EXPECT_EQ(Ok("13:{\"str_department_key\":\"d2\"}"),
              "[{\"str_department_key\":\"d2\",\"str_parent_key\":\"root\",\"str_office_department\":\"O'Neil's "
              "\\\"team\\\"\",\"str_department_order\":\"1\"}]");
    EXPECT_EQ(Ok("13:{\"str_department_key\":\"none\"}"), "[]");
    // The answer stays empty even though d2 exists, so the key text is matched as a value and
    // never read as SQL.
    EXPECT_EQ(Ok("13:{\"str_department_key\":\"' or '1'='1\"}"), "[]");
    // Deleting a key that is not there still answers success.
    EXPECT_EQ(Ok("14:{\"str_department_key\":\"none\"}"), "Success to delete one organization");
    EXPECT_EQ(Ok("14:{\"str_department_key\":\"d1\"}"), "Success to delete one organization");
    // With d1 gone, reading the whole table gives the same array as reading d2 alone.
    EXPECT_EQ(Ok("15:"), Ok("13:{\"str_department_key\":\"d2\"}"));
}

TEST_F(DirectoryTest, SingleGroupsAreSavedAndDeleted) {
    // A group saved without a name is stored with an empty name, which shows below as "g1=".
    EXPECT_EQ(Ok("19:{\"str_group_key\":\"g1\"}"), "Success to save one group");
    Ok("19:{\"str_group_key\":\"g2\",\"str_group_name\":\"Friends\"}");
    EXPECT_EQ(Groups(), "g1= g2=Friends");
    EXPECT_EQ(Ok("17:"), "[{\"str_group_name\":\"\",\"str_group_key\":\"g1\"},"
                         "{\"str_group_name\":\"Friends\",\"str_group_key\":\"g2\"}]");
    EXPECT_EQ(Ok("20:{\"str_group_key\":\"g1\"}"), "Success to delete one group");
    EXPECT_EQ(Groups(), "g2=Friends");
}

TEST_F(DirectoryTest, ListSavesReplaceTheWholeTableOrNothing) {
    Ok("12:" + Department("old", "Old"));
    Ok("19:{\"str_group_key\":\"gold\",\"str_group_name\":\"Old\"}");
    struct Case {
        std::string query;
        bool success;
        const char* departments;
        const char* groups;
    };
    // Cases run in order on the same tables, each starting from what the one before left. Records
    // are quoted fields ending in $4*, and a doubled quote stands for one. The duplicate key x,
    // the subquery given as a value and the group record with one field must each fail and leave
    // both tables as they were.
    const Case cases[] = {
        {"16:['a', 'root', 'A', '1'$4*'b', 'a', 'it''s B', '2'$4*'c', 'a', 'C', '3']", true,
         "a/root/A/1 b/a/it's B/2", "gold=Old"},
        {"16:['x', '', 'X', '1'$4*'x', '', 'X again', '2'$4*]", false, "a/root/A/1 b/a/it's B/2", "gold=Old"},
        {"16:['y', '', 'Y', '1'$4*'z', '', (select 1), '2'$4*]", false, "a/root/A/1 b/a/it's B/2", "gold=Old"},
        {"18:['Family', 'g1'$4*'Work', 'g2'$4*]", true, "a/root/A/1 b/a/it's B/2", "g1=Family g2=Work"},
        {"18:['Family', 'g1'$4*'Work'$4*]", false, "a/root/A/1 b/a/it's B/2", "g1=Family g2=Work"},
        {"16:[no records]", true, "(null)", "g1=Family g2=Work"},
        {"18:[]", true, "(null)", "(null)"},
    };
    for (const Case& c : cases) {
        Answer a = Run(c.query);
        EXPECT_EQ(a.success, c.success) << c.query << " -> " << a;
        if (c.success) {
            // The second character of the query tells the command apart: '6' for the department
            // list (16) and '8' for the group list (18). A failure answers with that command
            // number as its code.
            EXPECT_EQ(a.text, c.query[1] == '6' ? "Success to save all organization info" : "Success to save all group info");
        } else {
            EXPECT_EQ(a.code, c.query[1] == '6' ? 16 : 18) << c.query;
        }
        EXPECT_EQ(Departments(), c.departments) << c.query;
        EXPECT_EQ(Groups(), c.groups) << c.query;
        // Neither a success nor a failed save may leave a transaction open on the user connection.
        EXPECT_FALSE(m_db.User().InTransaction());
    }
}

TEST_F(DirectoryTest, ClosedUserDatabaseFailsEveryCommand) {
    Ok("8:");
    // Once the user database is closed, every directory command from 12 to 20, even with an empty
    // payload, must fail with its own number and the not-open message.
    for (int code = 12; code <= 20; ++code) {
        Answer a = Run(std::to_string(code) + ":{}");
        EXPECT_EQ(a.code, code);
        EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: Database not open") << code;
    }
}

}  // namespace
}  // namespace dbtest
