#pragma once
// Folders and desktop helpers the page reaches through the controller: the home and application-
// data folders, folder listings, a chunked file copy, the operating system's name and version, and
// openers that hand a file, folder, web or mail address to the desktop (GIO, never a shell). All
// texts are UTF-8; UI thread for the openers, any thread for the rest.
#include <cstdint>
#include <map>
#include <string>

struct FolderEntry {
    std::string time;  // "YYYY.MM.DD H:MM:SS", local time of the file's creation
    int64_t size = 0;
};
using FolderListing = std::map<std::string, FolderEntry>;

// The user's home folder; always true.
bool GetHomeDir(std::string& out);
// The application data folder, created (with its parents, private to the user) when missing.
// False with an empty text when it cannot be made.
bool GetAppDataDir(std::string& out);

// The regular files of a folder (no folders, no links), keyed by name. False with an empty
// listing when the folder cannot be opened; otherwise the entries are added to the listing.
bool ListFolder(const std::string& folder, FolderListing& listing);
// The listing as the page reads it: {"FileCount":"N","name":{"date":"...","size":"..."},...},
// without blanks. Names are escaped and made valid UTF-8, so any file name gives valid JSON.
std::string FolderListingJson(const FolderListing& listing);

// Copies source to destination (replaced, created anew with mode 0666 less the umask) in 4 KB
// chunks. 0 on success, -1 on any failure.
int CopyFileChunked(const std::string& destination, const std::string& source);

// The kernel's name ("Linux") and the major and minor numbers of its release; always true.
bool GetOSInfo(std::string& osType, std::string& major, std::string& minor);

// Openers. Each refuses what it must not open (false) and otherwise returns whether the desktop
// accepted the address. A file is opened with its default application, never run: files with an
// execute permission, programs, scripts and launchers are refused, unless the user chose that very
// file in an open panel. Web addresses: http and https
// only. Mail: a bare address, no header fields.
bool ExecuteFile(const std::string& path);
bool OpenFolder(const std::string& path);
bool OpenURL(const std::string& address);
bool OpenMailTo(const std::string& address);

// Tests replace the desktop launcher (GIO's default handler for an address); null restores it.
using UriLauncher = bool (*)(const std::string& uri);
void SetUriLauncherForTesting(UriLauncher launcher);
