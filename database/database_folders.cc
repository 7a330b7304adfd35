/*
 * Supplies the folders that hold the databases and the file steps used around them.
 * CFixedDatabaseFolders returns the paths it was built with, making the app data folder on
 * request, and MakeDefaultDatabaseFolders fills them from HOME and AppDataFolderPath. The dbfiles
 * functions make folders and files private to their owner, tell an unencrypted SQLite file by its
 * header, check name parts before they join a path, and replace files by rename.
 */
#include "database/database_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_folder.h"
#include "core/constants.h"

CFixedDatabaseFolders::CFixedDatabaseFolders(std::string appDataDir, std::string homeDir)
    : m_strAppDataDir(std::move(appDataDir)), m_strHomeDir(std::move(homeDir)) {}

bool CFixedDatabaseFolders::GetAppDataDir(std::string& out) {
    out.clear();
    if (m_strAppDataDir.empty()) return false;
    dbfiles::MakePrivateFolders(m_strAppDataDir);
    struct stat info {};
    // Checked after the folders are made, so a failed mkdir or a file in the way gives false.
    if (stat(m_strAppDataDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    out = m_strAppDataDir;
    return true;
}

void CFixedDatabaseFolders::GetHomeDir(std::string& out) { out = m_strHomeDir; }

std::shared_ptr<IDatabaseFolders> MakeDefaultDatabaseFolders() {
    const char* home = std::getenv("HOME");
    std::string homeDir = home ? home : "";
    std::string appData = AppDataFolderPath();
    return std::make_shared<CFixedDatabaseFolders>(appData, homeDir);
}

namespace dbfiles {

void MakePrivateFolder(const std::string& path) {
    // A new folder is done; a failure other than EEXIST is left unreported.
    if (mkdir(path.c_str(), 0700) == 0 || errno != EEXIST) return;
    // Older versions made these folders open to the group or to everyone: close them, but only a
    // real folder of this user, never the target of a link.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    // Mode 0755 has 055 in 077 and becomes 0700; a folder already at 0700 is left alone.
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) != 0) fchmod(fd, 0700);
    close(fd);
}

// Makes each folder on the path in turn: "/a/b/c" tries "/a" and "/a/b" with errors ignored, the
// search from 1 skipping the leading slash, then hands "/a/b/c" to MakePrivateFolder.
void MakePrivateFolders(const std::string& path) {
    // Folders above the last one that exist already belong to others (the home folder, say) and
    // are left as they are.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0700);
    MakePrivateFolder(path);
}

bool CreatePrivateFile(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // open applies 0600 only when it creates the file, and then under the umask; fchmod sets it on
    // an existing file too.
    bool ok = fchmod(fd, 0600) == 0;
    close(fd);
    return ok;
}

bool IsPlainDatabaseFile(const std::string& path) {
    static constexpr char kHeader[16] = "SQLite format 3";  // with its terminating zero
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char header[16] = {};
    ssize_t got = read(fd, header, sizeof header);
    close(fd);
    // All 16 bytes, the zero included, must match; a shorter file counts as not plain.
    return got == static_cast<ssize_t>(sizeof header) && std::memcmp(header, kHeader, sizeof header) == 0;
}

long long FileSize(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

void RemoveDatabaseFile(const std::string& path) {
    unlink(path.c_str());
    // The rollback journal goes too, so it cannot be rolled back into a new file of that name.
    unlink((path + "-journal").c_str());
}

bool IsSafeNamePart(const std::string& text) {
    // ".." is refused anywhere in the text, "a..b" included.
    return text.find('/') == std::string::npos && text.find("..") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

}  // namespace dbfiles

namespace dbfiles {

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    auto slash = to.rfind('/');
    std::string folder = slash == std::string::npos ? "." : to.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Syncs the folder so the rename itself is on disk; a folder that cannot be opened is
        // skipped and true is still returned.
        fsync(fd);
        close(fd);
    }
    return true;
}

}  // namespace dbfiles
