// sqlite_cmd: reads "code:payload" lines from standard input (or from the arguments), runs each
// through the database's command processor and prints its answer:
//   OK <text> | FAIL <code> <text> | NO ANSWER
// Usage: sqlite_cmd [--app-data DIR] [--home DIR] [query ...]
// Without --app-data the program's own folders are used ($XDG_DATA_HOME/ZOR Client and $HOME).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "database/sqlite_query.h"

namespace {

class PrintingCallback : public ISQLiteQueryCallback {
public:
    void Success(const std::string& text) override {
        m_bAnswered = true;
        std::cout << "OK " << text << '\n';
    }
    void Failure(int code, const std::string& text) override {
        m_bAnswered = true;
        std::cout << "FAIL " << code << ' ' << text << '\n';
    }
    bool Answered() const { return m_bAnswered; }

private:
    bool m_bAnswered = false;
};

void Run(const std::string& line) {
    PrintingCallback callback;
    ProcessSQLiteQuery(line, callback);
    if (!callback.Answered()) std::cout << "NO ANSWER\n";
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    CUtilities::SelectUtf8Locale();
    std::string appData, home;
    std::vector<std::string> queries;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--app-data") == 0 && i + 1 < argc) {
            appData = argv[++i];
        } else if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
            home = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "usage: sqlite_cmd [--app-data DIR] [--home DIR] [code:payload ...]\n";
            return 0;
        } else {
            queries.emplace_back(argv[i]);
        }
    }
    if (!appData.empty()) {
        if (home.empty()) home = appData;
        SetSQLiteDatabaseFolders(std::make_shared<CFixedDatabaseFolders>(appData, home));
    }
    for (const std::string& query : queries) Run(query);
    if (!queries.empty()) return 0;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) Run(line);
    }
    return 0;
}
