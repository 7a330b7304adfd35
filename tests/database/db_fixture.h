#pragma once
// A database in a temporary application data folder and home folder, driven through the command
// frame, with helpers to look at the files with SQLCipher directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/constants.h"
#include "database/sqlite_database.h"
#include "tests/common/test_support.h"

namespace dbtest {

struct Answer {
    bool answered = false;
    bool success = false;
    int code = 0;
    std::string text;
    int calls = 0;
};

class RecordingCallback : public ISQLiteQueryCallback {
public:
    void Success(const std::string& text) override {
        ++m_answer.calls;
        m_answer.answered = true;
        m_answer.success = true;
        m_answer.text = text;
    }
    void Failure(int code, const std::string& text) override {
        ++m_answer.calls;
        m_answer.answered = true;
        m_answer.success = false;
        m_answer.code = code;
        m_answer.text = text;
    }
    const Answer& Get() const { return m_answer; }

private:
    Answer m_answer;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    if (!a.answered) return out << "(no answer)";
    if (a.success) return out << "Success(" << a.text << ")";
    return out << "Failure(" << a.code << ", " << a.text << ")";
}

inline int FileMode(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline bool Exists(const std::string& path) { return FileMode(path) >= 0; }

class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest()
        : m_db(std::make_shared<CFixedDatabaseFolders>(AppDir(), HomeDir())) {
        mkdir(HomeDir().c_str(), 0700);
    }

    std::string AppDir() const { return m_temp / "app"; }
    std::string HomeDir() const { return m_temp / "home"; }
    std::string CommonPath() const { return AppDir() + "/UserData/zor.db"; }
    std::string UserFolder(const std::string& name) const { return AppDir() + "/UserData/" + name; }
    std::string UserPath(const std::string& name) const { return UserFolder(name) + "/" + name + ".db"; }

    Answer Run(const std::string& query) {
        RecordingCallback callback;
        m_db.ProcessQuery(query, callback);
        return callback.Get();
    }

    // Runs the query and expects a success answer; returns its text.
    std::string Ok(const std::string& query) {
        Answer a = Run(query);
        EXPECT_TRUE(a.answered && a.success) << query << " -> " << a;
        EXPECT_EQ(a.calls, 1);
        return a.text;
    }

    // Opens the common database and points login_settings at a user and server, then opens the
    // user database.
    void OpenBoth(const std::string& user = "alice", const std::string& server = "10.0.0.1") {
        Ok("0:");
        SetLogin(user, server);
        Ok("7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"0\"}");
    }

    void SetLogin(const std::string& user, const std::string& server) {
        m_db.Common().ExecuteUpdate("update login_settings set str_user_id = ?, str_server_ip = ? where _id = 1",
                                    {user, server});
    }

    // First column of the first row of a query on a connection, "(null)" for NULL, "(none)" when
    // there is no row.
    static std::string Scalar(CppSQLite3Connection& connection, const std::string& sql) {
        CppSQLite3Cursor cursor = connection.ExecuteQuery(sql.c_str());
        if (cursor.AtEnd()) return "(none)";
        const char* text = cursor.ColumnText(0);
        return text ? text : "(null)";
    }

    zor_test::TempDir m_temp;
    CSQLiteDatabase m_db;
};

// Opens a file with the given key (none: unkeyed) for checks beside the command frame.
inline std::unique_ptr<CppSQLite3Connection> OpenFile(const std::string& path, const std::string& key) {
    auto connection = std::make_unique<CppSQLite3Connection>();
    connection->Open(path.c_str(), SQLITE_OPEN_READWRITE);
    if (!key.empty()) connection->SetKey(path.c_str(), key.c_str());
    return connection;
}

inline std::string CommonKey() { return COMMON_DB_PASSPHRASE.Value(); }

}  // namespace dbtest
