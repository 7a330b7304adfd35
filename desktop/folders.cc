/*
 * Gives the page folder paths, listings of regular files as JSON, a chunked file copy, the kernel
 * name and release numbers, and openers that pass file:, http(s) and mailto: addresses to the
 * desktop through GIO. Every opener ends in Launch, which uses the launcher set by
 * SetUriLauncherForTesting when there is one and GIO otherwise; that pointer is the only state
 * shared between calls. ListFolder fills a FolderListing that FolderListingJson turns into text,
 * and ExecuteFile checks a program against the open-panel choices before launching it.
 */
#include "desktop/folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/app_folder.h"
#include "core/utilities.h"
#include "desktop/file_panels.h"

namespace {

// Null means the desktop's default handler; only SetUriLauncherForTesting changes it.
UriLauncher g_uriLauncher = nullptr;

// GIO opens the address with the handler registered for its scheme or content type; a failure is
// printed with GIO's message and gives false, and the error is freed either way.
bool LaunchWithDesktop(const std::string& uri) {
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (!ok) {
        printf("open %s failed: %s\n", uri.c_str(), error ? error->message : "unknown");
        fflush(stdout);
    }
    if (error) g_error_free(error);
    return ok;
}

bool Launch(const std::string& uri) { return g_uriLauncher ? g_uriLauncher(uri) : LaunchWithDesktop(uri); }

// A path GLib cannot turn into a file: URI, such as a relative one, gives an empty text, which
// every caller treats as a refusal.
std::string FileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::string();
    std::string out(uri);
    g_free(uri);
    return out;
}

// Content types that run code when handed to a handler; never opened on the page's word.
constexpr const char* kProgramTypes[] = {
    "application/x-executable",     "application/x-sharedlib",   "application/x-pie-executable",
    "application/x-shellscript",    "application/x-desktop",     "application/x-msdownload",
    "application/x-ms-dos-executable", "application/x-perl",     "text/x-python",
    "application/x-python-code",    "application/x-ruby",        "application/x-java-archive",
    "application/x-sh",             "text/x-sh",                 "application/vnd.appimage",
};

// Any execute bit, whether owner, group or others, counts as a program before the type is looked
// at. The type is guessed from the name alone, since no data is passed. g_content_type_is_a also
// matches subtypes of each listed type, and a null guess counts as no program.
bool IsProgram(const std::string& path, const struct stat& info) {
    if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    bool program = false;
    for (const char* kind : kProgramTypes) {
        if (type && g_content_type_is_a(type, kind)) program = true;
    }
    g_free(type);
    return program;
}

// Local time with a zero-padded date and an unpadded hour: hour 9, minute 5 and second 7 give
// "9:05:07" after the date and a space.
std::string TimeText(time_t when) {
    struct tm local = {};
    localtime_r(&when, &local);
    char text[64];
    snprintf(text, sizeof text, "%04d.%02d.%02d %0d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The file's birth time where the file system keeps one, else its last change of content.
bool StatEntry(const std::string& path, time_t& born, int64_t& size, bool& regular) {
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a symbolic link is not regular and
    // ListFolder drops it; stx_mask says whether the file system filled in the birth time.
    struct statx info = {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME,
              &info) != 0) {
        return false;
    }
    regular = S_ISREG(info.stx_mode);
    size = static_cast<int64_t>(info.stx_size);
    born = (info.stx_mask & STATX_BTIME) ? static_cast<time_t>(info.stx_btime.tv_sec)
                                         : static_cast<time_t>(info.stx_mtime.tv_sec);
    return true;
}

// Text that is already UTF-8 is returned unchanged; otherwise GLib replaces each invalid byte
// sequence, so a name in another encoding still yields valid text.
std::string ValidUtf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// write may take fewer bytes than asked, so the loop moves past what was written until nothing is
// left; an interrupted call is retried, and any other error gives false.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// HOME is used only when it is an absolute path; otherwise the password entry's folder is used,
// and with no entry the text is empty while the result is still true.
bool GetHomeDir(std::string& out) {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        out = home;
        return true;
    }
    const struct passwd* entry = getpwuid(getuid());
    out = entry && entry->pw_dir ? entry->pw_dir : "";
    return true;
}

// g_mkdir_with_parents also succeeds when the folder exists, so repeated calls work. A
// one-character path such as "/" gives false even though out then holds it.
bool GetAppDataDir(std::string& out) {
    out.clear();
    std::string path = AppDataFolderPath();
    if (path.empty()) return false;
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
    out = path;
    return out.size() > 1;
}

// DT_UNKNOWN is kept because some file systems leave d_type unset, and StatEntry then decides.
// Entries are added to what the listing holds, and emplace keeps the existing entry for a name
// already present. An entry that vanishes between readdir and statx is skipped.
bool ListFolder(const std::string& folder, FolderListing& listing) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        listing.clear();
        return false;
    }
    while (const struct dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        time_t born = 0;
        int64_t size = 0;
        bool regular = false;
        if (!StatEntry(folder + "/" + entry->d_name, born, size, regular) || !regular) continue;
        listing.emplace(entry->d_name, FolderEntry{TimeText(born), size});
    }
    closedir(dir);
    return true;
}

// The count and each size are quoted strings: one file "a.txt" of 12 bytes gives
// {"FileCount":"1","a.txt":{"date":"...","size":"12"}}. The date holds only digits, dots, a space
// and colons, so it is not escaped.
std::string FolderListingJson(const FolderListing& listing) {
    std::string json = "{\"FileCount\":\"" + std::to_string(listing.size()) + "\"";
    for (const auto& [name, entry] : listing) {
        json += ",\"" + CUtilities::JsonEscaped(ValidUtf8(name)) + "\":{\"date\":\"" + entry.time + "\",\"size\":\"" +
                std::to_string(entry.size) + "\"}";
    }
    return json + "}";
}

// The destination is unlinked first so that O_EXCL can create it anew; if something still stands
// in its place, open fails and the result is -1.
int CopyFileChunked(const std::string& destination, const std::string& source) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    unlink(destination.c_str());
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return -1;
    }
    int result = 0;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(in, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // A read error or a failed write ends with -1, and a read of 0 bytes is the end of the
        // file.
        if (got < 0 || (got > 0 && !WriteAll(out, chunk, static_cast<size_t>(got)))) {
            result = -1;
            break;
        }
        if (got == 0) break;
    }
    close(in);
    // An error from closing the destination also counts as a failure, since a write error can
    // first show up there.
    if (close(out) != 0) result = -1;
    return result;
}

// The release is read as leading decimal numbers: "6.5.0-generic" gives major "6" and minor "5",
// and no dot after the first number gives minor "0". If uname fails the outputs keep their earlier
// values.
bool GetOSInfo(std::string& osType, std::string& major, std::string& minor) {
    struct utsname names = {};
    if (uname(&names) != 0) return true;
    osType = names.sysname;
    unsigned long first = 0, second = 0;
    const char* text = names.release;
    char* end = nullptr;
    first = strtoul(text, &end, 10);
    if (end && *end == '.') second = strtoul(end + 1, nullptr, 10);
    major = std::to_string(first);
    minor = std::to_string(second);
    return true;
}

bool ExecuteFile(const std::string& path) {
    struct stat info = {};
    // Only an absolute path to an existing regular file passes; stat follows links, so a link to
    // such a file is accepted.
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A program is refused unless IsUserChosenFile reports this exact path as picked in an open
    // panel; any other file goes to its default application.
    if (IsProgram(path, info) && !IsUserChosenFile(path)) {
        printf("ExecuteFile refused a program: %s\n", path.c_str());
        fflush(stdout);
        return false;
    }
    std::string uri = FileUri(path);
    return !uri.empty() && Launch(uri);
}

// Same checks as ExecuteFile, but for a folder and with no program check.
bool OpenFolder(const std::string& path) {
    struct stat info = {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    std::string uri = FileUri(path);
    return !uri.empty() && Launch(uri);
}

bool OpenURL(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    std::string scheme = CUtilities::ToLower(g_uri_get_scheme(uri));
    bool web = (scheme == "http" || scheme == "https") && g_uri_get_host(uri) && *g_uri_get_host(uri);
    g_uri_unref(uri);
    return web && Launch(address);
}

bool OpenMailTo(const std::string& address) {
    // One address: no header fields ("?attach=..." would hand a file to the mail program).
    if (address.empty() || address.find_first_of("?&#\"<>\\ \t\r\n") != std::string::npos) return false;
    // A bare address only gains the mailto: prefix here, since one with a ?cc= part was refused
    // above; GLib then checks the result's URI form.
    std::string uri = "mailto:" + address;
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    return Launch(uri);
}

void SetUriLauncherForTesting(UriLauncher launcher) { g_uriLauncher = launcher; }
