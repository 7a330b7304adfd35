#pragma once
// Where the databases and the user's files live, and the file-system steps around them.
#include <memory>
#include <string>

// The application data folder and the home folder, filled by the program's desktop layer.
// Paths are UTF-8 without a trailing "/".
class IDatabaseFolders {
public:
    virtual ~IDatabaseFolders() = default;
    // Sets out to the application data folder, made when missing; false (out empty) on failure.
    virtual bool GetAppDataDir(std::string& out) = 0;
    // Sets out to the user's home folder.
    virtual void GetHomeDir(std::string& out) = 0;
};

// Folders given as fixed paths (tests, tools); the application data folder is made 0700.
class CFixedDatabaseFolders : public IDatabaseFolders {
public:
    CFixedDatabaseFolders(std::string appDataDir, std::string homeDir);
    bool GetAppDataDir(std::string& out) override;
    void GetHomeDir(std::string& out) override;

private:
    std::string m_strAppDataDir;
    std::string m_strHomeDir;
};

// "$XDG_DATA_HOME/ZOR Client" (default "~/.local/share/ZOR Client") and $HOME.
std::shared_ptr<IDatabaseFolders> MakeDefaultDatabaseFolders();

namespace dbfiles {

// Makes the folder with mode 0700; an existing folder of this user that others may enter is
// set to 0700. The result is not reported.
void MakePrivateFolder(const std::string& path);
// Makes every missing folder of the path with mode 0700, and the last one as MakePrivateFolder.
void MakePrivateFolders(const std::string& path);
// Creates the file empty with mode 0600 unless it exists, and sets 0600 on it; false on failure.
bool CreatePrivateFile(const std::string& path);
// True when the file starts with the 16-byte header of an unencrypted SQLite database.
bool IsPlainDatabaseFile(const std::string& path);
// Size of the file, -1 when it cannot be read.
long long FileSize(const std::string& path);
// Removes the file and the journal SQLite may have left beside it.
void RemoveDatabaseFile(const std::string& path);
// A user id or server address that can become part of a folder name: no "/", no ".." and no NUL.
bool IsSafeNamePart(const std::string& text);

}  // namespace dbfiles

namespace dbfiles {
// Renames from over to in one step and makes the rename durable; false on failure.
bool ReplaceFile(const std::string& from, const std::string& to);
}  // namespace dbfiles
