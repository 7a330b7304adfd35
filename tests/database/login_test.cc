// Login settings, login profiles, the user's settings row, closing and the legacy login clean-up,
// and the injection table: hostile payloads fail (or store their text as text) and change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/utilities.h"
#include "database/command_context.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

std::string LoginSettingsPayload(const JsonMap& changes, const std::string& omit = "") {
    JsonMap values = {
        {"str_user_id", "u1"}, {"str_user_pw", "p"}, {"bool_auto_login", "1"}, {"int_license_type", "2"},
        {"str_server_ip", "10.0.0.9"}, {"int_call_control", "0"}, {"str_control_number", "100"},
        {"str_control_pw", "cp"}, {"bool_use_linked_pair", "0"}, {"str_language", "KOR"}, {"bool_auto_start", "0"},
        {"int_debugging_level", "2"}, {"str_program_version", "R6.1.5"}, {"int_debugging_type", "0"},
        {"str_debugging_ip", ""}, {"str_debugging_port", "7890"}, {"bool_debugging_sip", "0"},
        {"bool_debugging_javascript", "0"}, {"bool_debugging_media", "0"}, {"int_login_type", "1"},
        {"int_max_conv", "500"}, {"int_max_conv_log", "9000"}, {"str_pbx_login_only_ip", ""},
        {"str_pbx_login_only_stn", ""}, {"strary_ccm_ip", "1.1.1.1;2.2.2.2"}, {"str_lcm_ip", ""},
        {"str_station_number", "2001"}};
    for (const auto& [key, value] : changes) values[key] = value;
    std::string json;
    for (const auto& [key, value] : values) {
        if (key == omit) continue;
        json += (json.empty() ? "{" : ",") + ("\"" + key + "\":\"" + CUtilities::JsonEscaped(value) + "\"");
    }
    return json + "}";
}

std::string ProfilePayload(const std::string& user, const std::string& server, const std::string& license) {
    return "{\"str_user_id\":\"" + CUtilities::JsonEscaped(user) + "\",\"int_license_type\":\"" + license +
           "\",\"str_server_ip\":\"" + server +
           "\",\"int_call_control\":\"1\",\"str_control_number\":\"7\",\"str_control_pw\":\"x\","
           "\"bool_use_linked_pair\":\"0\",\"strary_ccm_ip\":\"\",\"str_lcm_ip\":\"\",\"str_station_number\":\"9\"}";
}

class LoginTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }

    // Every row of every table of both databases, to show that a refused command changed nothing.
    std::string Snapshot() {
        std::string all;
        for (auto* connection : {&m_db.Common(), &m_db.User()}) {
            std::vector<std::string> tables;
            for (CppSQLite3Cursor c = connection->ExecuteQuery("select name from sqlite_master where type = 'table' "
                                                               "order by name");
                 !c.AtEnd(); c.Step())
                tables.emplace_back(c.ColumnText(0));
            for (const std::string& table : tables) {
                CppSQLite3Cursor rows = connection->ExecuteQuery(("select * from " + table).c_str());
                all += table + RowsToJsonText(rows) + "\n";
            }
        }
        return all;
    }
};

TEST_F(LoginTest, SaveLoginSettingsWritesEveryColumn) {
    EXPECT_EQ(Ok("3:" + LoginSettingsPayload({{"str_user_id", "O'Brien \"jr\""}})), "Success to save login settings");
    EXPECT_EQ(Scalar(m_db.Common(), "select str_user_id || '|' || int_license_type || '|' || strary_ccm_ip || '|' || "
                                    "int_max_conv_log || '|' || typeof(int_max_conv) from login_settings"),
              "O'Brien \"jr\"|2|1.1.1.1;2.2.2.2|9000|integer");

    Ok("3:" + LoginSettingsPayload({}, "str_language"));
    EXPECT_EQ(Scalar(m_db.Common(), "select '[' || str_language || ']' from login_settings"), "[]");

    const std::string before = Snapshot();
    Answer a = Run("3:" + LoginSettingsPayload({}, "bool_auto_login"));
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 3);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(LoginTest, ProfilesAreSavedReplacedListedAndDeleted) {
    EXPECT_EQ(Ok("4:" + ProfilePayload("u1", "1.1.1.1", "1")), "Success to save one user profile");
    Ok("4:" + ProfilePayload("u2", "1.1.1.1", "1"));
    Ok("4:" + ProfilePayload("u1", "1.1.1.1", "3"));
    EXPECT_EQ(Scalar(m_db.Common(), "select count(*) || ':' || sum(int_license_type) from multi_login_profiles"),
              "2:4");
    std::string list = Ok("6:");
    EXPECT_NE(list.find("\"str_user_id\":\"u2\",\"int_license_type\":\"1\",\"str_server_ip\":\"1.1.1.1\""),
              std::string::npos)
        << list;

    EXPECT_EQ(Ok("98:(str_control_pw = 'new', int_call_control = 0 where str_user_id = 'u2')"),
              "Success to update one user profile");
    EXPECT_EQ(Scalar(m_db.Common(), "select group_concat(str_user_id || str_control_pw || int_call_control) from "
                                    "(select * from multi_login_profiles order by str_user_id)"),
              "u1x1,u2new0");

    EXPECT_EQ(Ok("5:{\"str_user_id\":\"u1\",\"str_server_ip\":\"1.1.1.1\"}"), "Success to delete one user profile");
    EXPECT_EQ(Ok("5:{\"str_user_id\":\"nobody\",\"str_server_ip\":\"1.1.1.1\"}"), "Success to delete one user profile");
    EXPECT_EQ(Scalar(m_db.Common(), "select group_concat(str_user_id) from multi_login_profiles"), "u2");
}

TEST_F(LoginTest, MyLoginInfoIsReadAndUpdatedByClause) {
    EXPECT_EQ(Ok("10:(int_voice_codec = 2, str_ex_id = 'me')"), "Success to update my login info");
    std::string row = Ok("11:");
    EXPECT_NE(row.find("\"int_voice_codec\":\"2\""), std::string::npos);
    EXPECT_NE(row.find("\"str_ex_id\":\"me\""), std::string::npos);
    EXPECT_EQ(row.front(), '[');
}

TEST_F(LoginTest, ClosingTwiceSucceedsAndClosedDatabasesRefuseCommands) {
    EXPECT_EQ(Ok("8:"), "Close User DB Success");
    EXPECT_EQ(Ok("8:"), "Close User DB Success");
    Answer a = Run("11:");
    EXPECT_EQ(a.code, 11);
    EXPECT_EQ(a.text, "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(Ok("1:"), "Close Common DB Success");
    EXPECT_EQ(Run("2:").text, "CPPSQLITE_ERROR[1000]: Database not open");
}

class LegacyLoginTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        m_db.Common().ExecuteUpdate(
            "create table users (str_id text); insert into users values ('old'); insert into users values ('x');"
            "create table settings (_id integer primary key, str_cur_id text, str_cur_pw text, str_cur_ip text);"
            "insert into settings values (1, 'old', 'pw', 'ip')");
        std::ofstream(LegacyFile("old")) << "x";
        std::ofstream(LegacyFile("x")) << "x";
    }
    std::string LegacyFile(const std::string& id) { return AppDir() + "/UserData\\" + id + ".db"; }
};

TEST_F(LegacyLoginTest, ClearsTheCurrentLoginOnlyWhenItIsTheGivenOne) {
    EXPECT_EQ(Ok("9:{\"id\":\"x\"}"), "x");
    EXPECT_FALSE(Exists(LegacyFile("x")));
    EXPECT_EQ(Scalar(m_db.Common(), "select str_cur_id from settings"), "old");

    EXPECT_EQ(Ok("9:{\"id\":\"old\"}"), "old");
    EXPECT_FALSE(Exists(LegacyFile("old")));
    EXPECT_EQ(Scalar(m_db.Common(), "select count(*) from users"), "0");
    EXPECT_EQ(Scalar(m_db.Common(), "select str_cur_id from settings"), "(null)");
    EXPECT_EQ(Ok("9:{\"id\":\"old\"}"), "old");

    EXPECT_FALSE(Run("9:{\"id\":\"\"}").answered);
    EXPECT_FALSE(Run("9:").answered);
}

// An older version's folder named like the legacy files makes a path through ".." reach the
// common database: only the name check stands between the id and that file.
TEST_F(LegacyLoginTest, IdThatLeavesTheFolderRemovesNothing) {
    ASSERT_EQ(mkdir((AppDir() + "/UserData\\x").c_str(), 0700), 0);
    for (const char* id : {"x/../UserData/zor", "x/../UserData\\old"}) {
        Answer a = Run("9:{\"id\":\"" + CUtilities::JsonEscaped(id) + "\"}");
        EXPECT_FALSE(a.success) << id << " -> " << a;
        EXPECT_EQ(a.code, 9);
    }
    EXPECT_TRUE(Exists(CommonPath()));
    EXPECT_TRUE(Exists(LegacyFile("old")));
    EXPECT_EQ(Scalar(m_db.Common(), "select count(*) from users"), "2");
}

TEST_F(LegacyLoginTest, WithoutLegacyTablesTheDeleteFails) {
    m_db.Common().ExecuteUpdate("drop table users");
    Answer a = Run("9:{\"id\":\"x\"}");
    EXPECT_EQ(a.code, 9);
    EXPECT_NE(a.text.find("no such table: users"), std::string::npos);
}

TEST_F(LoginTest, InjectionTable) {
    const std::string subselect = "(select count(*) from multi_login_profiles)";
    struct Case {
        std::string query;
        int code;  // the failure code, or -1 when the hostile text is stored as text
    };
    const Case cases[] = {
        {"3:" + LoginSettingsPayload({{"bool_auto_login", "1 or 1=1"}}), 3},
        {"3:" + LoginSettingsPayload({{"int_license_type", subselect}}), 3},
        {"3:" + LoginSettingsPayload({{"int_max_conv", "1; delete from multi_login_profiles"}}), 3},
        {"4:" + ProfilePayload("a", "b", "1 or 1=1"), 4},
        {"5:{\"str_user_id\":\"' or '1'='1\",\"str_server_ip\":\"' or '1'='1\"}", -1},
        {"10:(int_voice_codec = 2 where 1 or 1=1)", 10},
        {"10:(int_voice_codec = " + subselect + ")", 10},
        {"10:(no_such_column = 1)", 10},
        {"10:(int_voice_codec = 2; drop table my_login_info)", 10},
        {"10:(str_ex_pw = '' where _id = 1 or _id in (select _id from my_login_info))", 10},
        {"98:(str_control_pw = 'x' where str_user_id = 'u1' or 1=1)", 98},
        {"98:(str_user_pw = 'x')", 98},
        {"48:[1 or 1=1$4*]", 48},
        {"48:[7, 1, 0, 'd', (select str_user_pw from login_settings), 0, '', 1, 0, 0, '', '', '', '', '', '', 0, "
         "-1, 's'$4*]",
         48},
        {"48:[7, 1, 0, 'd', 'c'$4*]", 48},
        {"10:(_id = 7)", 10},
        {"10:(int_voice_codec = 1, _ID = 2 where _id = 1)", 10},
        {"3:" + LoginSettingsPayload({{"str_user_id", std::string("ev\0il", 5)}}), 3},
        {"3:" + LoginSettingsPayload({{"str_server_ip", std::string("pbx\0", 4)}}), 3},
    };
    Ok("4:" + ProfilePayload("u1", "1.1.1.1", "1"));
    for (const Case& c : cases) {
        const std::string before = Snapshot();
        Answer a = Run(c.query);
        if (c.code >= 0) {
            EXPECT_FALSE(a.success) << c.query << " -> " << a;
            EXPECT_EQ(a.code, c.code) << c.query;
            EXPECT_EQ(Snapshot(), before) << c.query;
        } else {
            EXPECT_TRUE(a.success) << c.query << " -> " << a;
            EXPECT_EQ(Snapshot(), before) << c.query;
        }
        EXPECT_FALSE(m_db.User().InTransaction());
        EXPECT_FALSE(m_db.Common().InTransaction());
    }
    EXPECT_TRUE(Exists(CommonPath()));

    // The same commands with honest payloads succeed, quotes in user text included.
    Ok("3:" + LoginSettingsPayload({{"bool_auto_login", "1"}, {"str_user_pw", "it's \"quoted\""}}));
    EXPECT_EQ(Scalar(m_db.Common(), "select str_user_pw from login_settings"), "it's \"quoted\"");
    Ok("4:" + ProfilePayload("x'); delete from login_settings; --", "b", "1"));
    EXPECT_EQ(Scalar(m_db.Common(), "select count(*) from login_settings"), "1");
    EXPECT_EQ(Ok("5:{\"str_user_id\":\"x'); delete from login_settings; --\",\"str_server_ip\":\"b\"}"),
              "Success to delete one user profile");
    Ok("10:(int_voice_codec = 2 where _id = 1)");
    Ok("98:(str_control_pw = 'x' where str_user_id = 'u1')");
    Ok("48:[7, 1, 0, 'd', 'it''s', 0, '', 1, 0, 0, '', '', '', '', '', '', 0, -1, 's'$4*]");
    EXPECT_EQ(Scalar(m_db.User(), "select str_conv_log_content from conversation_log_info"), "it's");
}

}  // namespace
}  // namespace dbtest
