// The conversation text file: line layout and order, the member number by log type, unchanged
// content, a file written anew each time, 0600, and the failure for a path that cannot be made.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

class TextFileTest : public DatabaseTest {
protected:
    void SetUp() override { OpenBoth(); }
    static std::string Record(const std::string& conv, int type, const std::string& time, const std::string& content,
                              const std::string& member) {
        return conv + ", " + std::to_string(type) + ", 0, '" + time + "', '" + content +
               "', 0, '', 0, 0, 0, '', 'Tëam', '', '', '" + member + "', '', 0, 0, ''";
    }
    std::string Save(const std::string& conv, const std::string& path) {
        return Ok("72:{\"int_conv_id\":\"" + conv + "\",\"str_file_path\":\"" + path + "\"}");
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(TextFileTest, LinesNewestFirstWithMemberNumbersByType) {
    Ok("48:[" + Record("5", 7, "2024-01-01 09:00:00", "say \"hi\"\\ and\ttab", "201") + "$4*" +
       Record("5", 3, "2024-01-01 11:00:00", "it''s late", "202") + "$4*" +
       Record("5", 1, "2024-01-01 10:00:00", "call", "") + "$4*" + Record("6", 2, "2024-01-01 12:00:00", "other", "9") +
       "$4*]");
    const std::string path = m_temp / "history.txt";
    EXPECT_EQ(Save("5", path), "Success to save text file");
    EXPECT_EQ(Read(path),
              "[2024-01-01 11:00:00] [Tëam] it's late\n"
              "[2024-01-01 10:00:00] [Tëam] call()\n"
              "[2024-01-01 09:00:00] [Tëam] say \"hi\"\\ and\ttab(201)\n");
    EXPECT_EQ(FileMode(path), 0600);

    // A shorter history written over a longer one leaves nothing of the old text.
    EXPECT_EQ(Save("6", path), "Success to save text file");
    EXPECT_EQ(Read(path), "[2024-01-01 12:00:00] [Tëam] other(9)\n");
    EXPECT_EQ(Save("77", path), "Success to save text file");
    EXPECT_EQ(Read(path), "");
}

TEST_F(TextFileTest, FailuresWriteNoFile) {
    Answer a = Run("72:{\"int_conv_id\":\"5\",\"str_file_path\":\"" + (m_temp / "missing/history.txt") + "\"}");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 100);
    EXPECT_EQ(a.text, "faile to save text");
    EXPECT_EQ(Run("72:{\"int_conv_id\":\"5\"}").code, 100);

    const std::string path = m_temp / "never.txt";
    a = Run("72:{\"str_file_path\":\"" + path + "\"}");
    EXPECT_EQ(a.code, 72);
    EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace dbtest
