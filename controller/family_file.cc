// The file family ("file_cmd:"): folder listings, the desktop's openers (folder, file, mail,
// web address) and the two file panels, whose answers reach the page later as notify events.
// Nothing goes through a shell; the openers refuse what they must not open, and a chosen picture
// is copied into the application data folder that the routes serve.
#include <errno.h>
#include <sys/stat.h>

#include <optional>

#include "controller/controller_state.h"
#include "controller/query_form.h"
#include "controller/query_handler.h"
#include "controller/query_trace.h"
#include "core/app_folder.h"
#include "core/debug_trace.h"
#include "core/utilities.h"
#include "desktop/file_panels.h"
#include "desktop/folders.h"

// Wide lines under the family's operation name.
#define FILE_TRACE(trace, level, fmt, ...)                                                      \
    do {                                                                                        \
        if (trace)                                                                              \
            (trace)->TraceW((level), L"%s:%d: " fmt, "ProcessFileOperQuery", __LINE__,          \
                            ##__VA_ARGS__);                                                     \
    } while (0)

namespace {

constexpr int kPictureType = 1;
constexpr int kTextType = 2;
constexpr int kSoundType = 3;
// The name a chosen picture gets in the user's web folder, with the chosen file's extension.
constexpr char kPictureBaseName[] = "myphoto";
constexpr wchar_t kSuccess[] = L"Success";
constexpr wchar_t kFail[] = L"Fail";

// One mail recipient: everything but the unreserved characters and "@" is percent-encoded, so
// no "?", "&" or "," can add header fields or recipients.
bool OpenMailRecipient(const std::string& address) {
    return OpenMailTo(CUtilities::UriEncoded(address, "@"));
}

// The commands that hand a path or an address to the desktop at once. An empty text fails
// without a call; a failure is logged with the text it was given.
struct Opener {
    const wchar_t* command;
    const wchar_t* key;
    bool (*open)(const std::string& text);
    const wchar_t* failure;
};
constexpr Opener kOpeners[] = {
    {L"Open", L"folder_path", OpenFolder, L"Open Folder fail at "},
    {L"Execute", L"file_path", ExecuteFile, L"Execute file fail at "},
    {L"MailTo", L"mail_destination", OpenMailRecipient, L"open mailto fail to "},
    {L"OpenURL", L"url_address", OpenURL, L"open url fail to "},
};

// The panel's file type: nothing when the key is missing or holds no number.
std::optional<int> FileType(const JsonMapW& keys) {
    std::optional<int64_t> type =
        query_form::ReadLeadingDecimal(query_form::ValueOf(keys, L"file_type"), INT32_MIN, INT32_MAX);
    if (!type) return std::nullopt;
    return static_cast<int>(*type);
}

// The user's web folder, created when missing (private to the user); empty when it cannot be.
std::string UserWebFolder() {
    std::string appDataDir;
    const std::string folder = UserWebFolderPath();
    if (!GetAppDataDir(appDataDir) || folder.empty()) return std::string();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return folder;
}

}  // namespace

bool CQueryHandler::ProcessFileOperQuery(const std::wstring& text, std::wstring& reply) {
    static constexpr size_t kPrefixLength = sizeof "file_cmd:" - 1;
    CDebugTrace* trace = m_pDebugTrace.get();
    const JsonMapW keys =
        query_form::ReadObject(text.size() > kPrefixLength ? text.substr(kPrefixLength) : L"");
    if (g_bTraceQueryText.load())
        FILE_TRACE(trace, TRACE_DETAIL, L"%ls", QueryTextForTrace(text).c_str());
    reply.clear();

    auto utf8 = [&keys](const wchar_t* key) { return CUtilities::WideToUtf8(query_form::ValueOf(keys, key)); };
    auto forTrace = [&keys](const wchar_t* key) { return TextWithoutControls(query_form::ValueOf(keys, key)); };
    // A default folder of fewer than two characters ("/" too) stands for the home folder.
    auto defaultFolder = [&]() {
        std::string folder = utf8(L"default_folder");
        if (folder.size() >= 2) return folder;
        if (!m_strHomeDir.empty()) return m_strHomeDir;
        GetHomeDir(folder);
        return folder;
    };
    const std::wstring command = query_form::ValueOf(keys, L"CmdType");

    if (command == L"List") {
        FolderListing listing;
        if (!ListFolder(utf8(L"folder_path"), listing)) {
            reply = kFail;
            FILE_TRACE(trace, TRACE_ERROR, L"Get File list fail at %ls", forTrace(L"folder_path").c_str());
            return false;
        }
        FILE_TRACE(trace, TRACE_DETAIL, L"Get File list (%d) at %ls", static_cast<int>(listing.size()),
                   forTrace(L"folder_path").c_str());
        reply = CUtilities::Utf8ToWide(FolderListingJson(listing));
        return true;
    }
    for (const Opener& opener : kOpeners) {
        if (command != opener.command) continue;
        const std::string text = utf8(opener.key);
        if (!text.empty() && opener.open(text)) {
            reply = kSuccess;
            return true;
        }
        reply = kFail;
        FILE_TRACE(trace, TRACE_ERROR, L"%ls%ls", opener.failure, forTrace(opener.key).c_str());
        return false;
    }
    if (command == L"Select_File") {
        std::optional<int> type = FileType(keys);
        if (!type || (*type != kPictureType && *type != kSoundType)) return false;
        // A sound is used where it is; a picture is copied under a fixed name into the folder
        // the routes serve.
        const std::string baseName = *type == kPictureType ? kPictureBaseName : "";
        const std::string target = UserWebFolder();
        if (*type == kPictureType && target.empty()) return false;
        return SelectFile(*type, utf8(L"RequestID"), defaultFolder(), target, baseName);
    }
    if (command == L"Select_Cancel") {
        if (FileType(keys) != kPictureType) return false;
        CancelSelectFile();
        return true;
    }
    if (command == L"Save_Path") {
        if (FileType(keys) != kTextType) return false;
        return SelectSavePath(kTextType, utf8(L"RequestID"), defaultFolder(), utf8(L"default_name"));
    }
    if (command == L"Save_Path_Cancel") {
        if (FileType(keys) != kTextType) return false;
        CancelSavePath();
        return true;
    }
    return false;
}
