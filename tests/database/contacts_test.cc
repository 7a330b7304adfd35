// The contact directory: generated keys, defaults, reads by keys and groups, clause commands and
// the list saves (all or nothing).
#include <gtest/gtest.h>

#include "core/utilities.h"
#include "database/schema.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class ContactsTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }

    // A code 21 payload with the given keys; every other column is left out.
    static std::string Contact(const JsonMap& values) {
        // Keys come out in map order and each value is JSON-escaped; with an empty map the payload
        // is "21:}".
        std::string json;
        for (const auto& [key, value] : values)
            json += (json.empty() ? "{" : ",") + ("\"" + key + "\":\"" + CUtilities::JsonEscaped(value) + "\"");
        return "21:" + json + "}";
    }
    // A values list of every column: key, type, group and member flag given, the rest defaults.
    static std::string Record(const std::string& key, int type, int group, int member) {
        std::string record;
        // Walks every column of kAllUserInfoTable in its declared order: numbers default to 0 and
        // other columns to ''; the key is put between quotes without escaping, so it must not
        // contain a quote.
        for (size_t i = 0; i < kAllUserInfoTable.columnCount; ++i) {
            const std::string name = kAllUserInfoTable.columns[i].name;
            std::string value = KindOfColumn(name) == ColumnKind::Number ? "0" : "''";
            if (name == "str_user_key") value = "'" + key + "'";
            if (name == "int_user_type") value = std::to_string(type);
            if (name == "int_group_id") value = std::to_string(group);
            if (name == "bool_is_contact_member") value = std::to_string(member);
            record += (i ? ", " : "") + value;
        }
        return record;
    }
    // One string of key:type:group:member for every row, sorted by key and space-separated; with
    // no rows group_concat gives NULL, which Scalar returns as "(null)".
    std::string Contacts() {
        return Scalar(m_db.User(), "select group_concat(str_user_key || ':' || int_user_type || ':' || int_group_id || "
                                   "':' || bool_is_contact_member, ' ') from (select * from all_user_info order by "
                                   "str_user_key)");
    }
};

// Saves without a key get a generated one: type 3 starts with 'p' and differs on each save, type 0
// starts with 'u' followed by a number under 30000.
TEST_F(ContactsTest, SaveOneGeneratesKeysAndFillsDefaults) {
    const std::string own1 = Ok(Contact({{"int_user_type", "3"}, {"str_first_name", "O'Neil"}}));
    const std::string own2 = Ok(Contact({{"int_user_type", "3"}, {"str_first_name", "O'Neil"}}));
    EXPECT_EQ(own1[0], 'p');
    EXPECT_NE(own1, own2);
    const std::string user = Ok(Contact({{"int_user_type", "0"}}));
    EXPECT_EQ(user[0], 'u');
    EXPECT_LT(std::stoi(user.substr(1)), 30000);
    EXPECT_EQ(Ok(Contact({{"int_user_type", "1"}, {"str_user_key", "k1"}, {"int_picture_index", ""}})), "k1");
    EXPECT_EQ(Ok(Contact({{"int_user_type", "1"}, {"str_user_key", "k1"}, {"str_first_name", "New"}})), "k1");
    // Two saves with key k1 keep one row, and the second only changes the first name; the empty
    // picture index still ends as the default, so the row reads count 1, "New", picture -1,
    // registered 0 and group -1, giving "1New-10-1".
    EXPECT_EQ(Scalar(m_db.User(), "select count(*) || str_first_name || int_picture_index || bool_registered || "
                                  "int_group_id from all_user_info where str_user_key = 'k1'"),
              "1New-10-1");
    EXPECT_EQ(Scalar(m_db.User(), "select str_first_name from all_user_info where str_user_key = '" + own1 + "'"),
              "O'Neil");
    // A type that is not a plain number makes code 21 fail.
    EXPECT_EQ(Run(Contact({{"int_user_type", "1 or 1=1"}})).code, 21);
}

TEST_F(ContactsTest, ReadsByKeysGroupsAndMembers) {
    Ok("30:[" + Record("k1", 1, -1, 1) + "$4*" + Record("k2", 2, -1, 0) + "$4*" + Record("k3", 1, 7, 1) + "$4*]");
    // Finds each "str_user_key":" marker, which is 16 characters long, and takes the two
    // characters after it, so this only works for two-character keys.
    auto keys = [this](const std::string& query) {
        std::string rows = Ok(query), out;
        for (size_t pos = rows.find("\"str_user_key\":\""); pos != std::string::npos;
             pos = rows.find("\"str_user_key\":\"", pos + 1))
            out += rows.substr(pos + 16, 2) + " ";
        return out;
    };
    // Only keys that end with ';' are read: "k1;k3;" finds both, "k1;k3" only k1, and "k1" alone
    // none.
    EXPECT_EQ(keys("27:{\"strary_user_key\":\"k1;k3;\"}"), "k3 k1 ");
    EXPECT_EQ(keys("27:{\"strary_user_key\":\"k1;k3\"}"), "k1 ");
    EXPECT_EQ(Ok("27:{\"strary_user_key\":\"k1\"}"), "[]");
    EXPECT_EQ(keys("27:{\"strary_user_key\":\"' or '1'='1;\"}"), "");
    EXPECT_EQ(keys("24:{\"str_user_key\":\"k2\"}"), "k2 ");
    // Code 34 with type 0 and group 7 finds k3; type 1 finds only k1 although k3 is also type 1;
    // types outside those tested and a missing type fail with "undefined search type".
    EXPECT_EQ(keys("34:{\"int_user_type\":\"0\",\"int_group_id\":\"7\"}"), "k3 ");
    EXPECT_EQ(keys("34:{\"int_user_type\":\"1\"}"), "k1 ");
    EXPECT_EQ(keys("34:{\"int_user_type\":\"2\"}"), "k2 ");
    for (const char* payload : {"{\"int_user_type\":\"5\"}", "{}"}) {
        Answer a = Run(std::string("34:") + payload);
        EXPECT_EQ(a.code, 34);
        EXPECT_EQ(a.text, "undefined search type");
    }
    EXPECT_EQ(Run("34:{\"int_user_type\":\"0\",\"int_group_id\":\"7 or 1=1\"}").code, 34);
    // Code 35 answers the rows whose member flag is 1, code 28 every row.
    EXPECT_EQ(keys("35:"), "k1 k3 ");
    EXPECT_EQ(keys("28:"), "k1 k2 k3 ");
}

TEST_F(ContactsTest, ClauseCommandsAndDeletes) {
    Ok("30:[" + Record("k1", 1, -1, 1) + "$4*" + Record("k2", 2, -1, 0) + "$4*" + Record("k3", 1, 7, 1) + "$4*]");
    // Clause commands accept one column assignment with a plain where; an always-true condition or
    // a subquery makes code 22 fail.
    EXPECT_EQ(Ok("22:(int_group_id = 9 where str_user_key = 'k1')"), "Success to update one user info");
    EXPECT_EQ(Run("22:(int_group_id = 9 where 1 or 1=1)").code, 22);
    EXPECT_EQ(Run("22:(str_user_key = 'x' where str_user_key in (select str_user_key from all_user_info))").code, 22);
    // Deleting by "int_user_type = 1" removes k1 and k3, leaving only k2; a condition of 1=1 is
    // refused.
    EXPECT_EQ(Ok("26:(int_user_type = 1)"), "Success to delete one user info");
    EXPECT_EQ(Contacts(), "k2:2:-1:0");
    EXPECT_EQ(Run("26:(1=1)").code, 26);
    // Deleting a key that does not exist still reports success.
    EXPECT_EQ(Ok("25:{\"str_user_key\":\"none\"}"), "Success to delete one user info");
    EXPECT_EQ(Ok("33:"), "Success to delete all user info");
    EXPECT_EQ(Contacts(), "(null)");
}

TEST_F(ContactsTest, ListSavesAreAllOrNothing) {
    // The type 3 row saved first survives the next list save, and at the end the empty list
    // removes k1 and k2 but keeps own.
    Ok("30:[" + Record("own", 3, -1, 0) + "$4*]");
    EXPECT_EQ(Ok("30:[" + Record("k1", 1, -1, 1) + "$4*" + Record("k2", 2, -1, 1) + "$4*]"),
              "Success to save all user info");
    const std::string saved = Contacts();
    EXPECT_EQ(saved, "k1:1:-1:1 k2:2:-1:1 own:3:-1:0");
    // A duplicate key or a short record fails the whole list with code 30 and leaves the table as
    // it was.
    EXPECT_EQ(Run("30:[" + Record("k9", 1, -1, 1) + "$4*" + Record("k9", 1, -1, 1) + "$4*]").code, 30);
    EXPECT_EQ(Run("30:[" + Record("k9", 1, -1, 1) + "$4*'short'$4*]").code, 30);
    EXPECT_EQ(Contacts(), saved);

    // Code 31 sets the member flag from its clauses and clears it on rows it does not name: k1
    // drops from 1 to 0 and k2 stays 1.
    EXPECT_EQ(Ok("31:[bool_is_contact_member = 1 where str_user_key = 'k2'$4*]"), "Success to save all shared user info");
    EXPECT_EQ(Contacts(), "k1:1:-1:0 k2:2:-1:1 own:3:-1:0");
    // The second clause has no where and uses a subquery, so the whole list fails and k1 stays 0.
    EXPECT_EQ(Run("31:[bool_is_contact_member = 1 where str_user_key = 'k1'$4*int_group_id = (select 1)$4*]").code, 31);
    EXPECT_EQ(Contacts(), "k1:1:-1:0 k2:2:-1:1 own:3:-1:0");
    EXPECT_EQ(Ok("32:[int_picture_index = 4 where str_user_key = 'k1'$4*]"), "Success to save all picutre info");
    EXPECT_EQ(Scalar(m_db.User(), "select int_picture_index from all_user_info where str_user_key = 'k1'"), "4");
    EXPECT_EQ(Ok("30:[]"), "Success to save all user info");
    EXPECT_EQ(Contacts(), "own:3:-1:0");
}

}  // namespace
}  // namespace dbtest
