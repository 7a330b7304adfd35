/*
 * Cleans a server-suggested file name into a single entry of the download folder; DownloadTarget
 * then picks the first path there that nothing occupies, numbering the name when needed.
 */
#include "shell/download_target.h"

#include <sys/stat.h>

namespace {

constexpr size_t kMaxNameBytes = 200;
constexpr int kMaxNumber = 999;
constexpr char kFallbackName[] = "download";

// lstat rather than stat, so a dangling symbolic link still counts as a taken name.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string SafeDownloadName(const std::string& suggestedName) {
    // Only the part after the last slash or backslash is kept: "../../.bashrc" becomes ".bashrc",
    // and the trimming below makes it "bashrc".
    size_t slash = suggestedName.find_last_of("/\\");
    std::string name = slash == std::string::npos ? suggestedName : suggestedName.substr(slash + 1);
    std::string clean;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) clean += c;
    }
    size_t first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
    // The cut backs off over continuation bytes, so the name may come out shorter than 200 bytes.
    if (clean.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        // Never in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
    }
    return clean.empty() ? kFallbackName : clean;
}

std::string DownloadTarget(const std::string& folder, const std::string& suggestedName) {
    if (folder.empty()) return std::string();
    std::string name = SafeDownloadName(suggestedName);
    std::string base = folder.back() == '/' ? folder : folder + "/";
    if (!Exists(base + name)) return base + name;
    // A taken "report.pdf" gives "report (1).pdf"; a name with no dot, or a dot only at its start,
    // is numbered at its end.
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
    for (int number = 1; number <= kMaxNumber; ++number) {
        std::string path = base + stem + " (" + std::to_string(number) + ")" + extension;
        if (!Exists(path)) return path;
    }
    return std::string();
}
