/*
 * Opens the page's file panels through the toolkit and reports their results as system events.
 * SelectFile and SelectSavePath fill g_open or g_save and start the chooser. The chooser's
 * completion moves that state out and builds the JSON result. It then hands the chooser to a
 * posted UI task so that the chooser outlives its own callback. Files chosen in the open panel are
 * remembered by identity, which IsUserChosenFile compares with the file as it is now.
 */
#include "desktop/file_panels.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <deque>
#include <memory>

#include "core/utilities.h"
#include "desktop/folders.h"
#include "desktop/system_events.h"
#include "platform/ui/toolkit.h"

namespace {

constexpr int kSoundType = 3;
constexpr int kImageType = 1;
constexpr int kTextType = 2;

// The one pending open panel; a non-null chooser marks it open and makes SelectFile refuse
// another.
struct OpenPanel {
    std::unique_ptr<ui::FileChooser> chooser;
    int type = 0;
    std::string requestId;
    std::string targetFolder;
    std::string baseName;
};

struct SavePanel {
    std::unique_ptr<ui::FileChooser> chooser;
    std::string requestId;
};

OpenPanel g_open;
SavePanel g_save;

// A file the user chose: its resolved path and what it was then, so that a file written over
// later is no longer the user's choice. Newest last.
struct ChosenFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    // All fields must match: rewriting the file changes its size or time, and replacing it changes
    // its inode, so either one ends the match.
    bool operator==(const ChosenFile& other) const {
        return path == other.path && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};
constexpr size_t kChosenKept = 16;
// Holds at most kChosenKept entries; the 17th choice drops the oldest.
std::deque<ChosenFile> g_chosen;

bool Identify(const std::string& path, ChosenFile& file) {
    char resolved[PATH_MAX];
    struct stat info = {};
    // realpath resolves links and dot segments, so two spellings of one file compare equal; a
    // missing file cannot be identified.
    if (!realpath(path.c_str(), resolved) || stat(resolved, &info) != 0) return false;
    file = ChosenFile{resolved, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    return true;
}

void RememberChosen(const std::string& path) {
    ChosenFile file;
    if (!Identify(path, file)) return;
    g_chosen.push_back(file);
    if (g_chosen.size() > kChosenKept) g_chosen.pop_front();
}

std::string PanelResult(bool success, const std::string& requestId, const std::string& reason) {
    // Both strings are escaped; e.g. success with id 7 and reason x gives {"result":"success",
    // "RequestID":"7", "reason":"x"}.
    return std::string("{\"result\":\"") + (success ? "success" : "fail") + "\", \"RequestID\":\"" +
           CUtilities::JsonEscaped(requestId) + "\", \"reason\":\"" + CUtilities::JsonEscaped(reason) + "\"}";
}

// The extension of the chosen file, from its own name only (a dot in a folder name does not count).
bool ExtensionOf(const std::string& path, std::string& extension) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // In "/home/a.b/file" the dot at 7 lies before the slash at 9, so there is no extension;
    // "/tmp/x.wav" gives ".wav", dot included.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    extension = path.substr(dot);
    return true;
}

void SelectFileCompletion(bool chosen, const std::string& path) {
    OpenPanel done = std::move(g_open);
    // The state is taken and reset before reporting, so a request made in answer to the event sees
    // no panel open.
    g_open = OpenPanel{};
    std::string json;
    std::string extension;
    if (chosen) RememberChosen(path);
    if (!chosen) {
        json = PanelResult(false, done.requestId, "close");
    } else if (!ExtensionOf(path, extension)) {
        json = PanelResult(false, done.requestId, "File parse fail(" + path + ")");
    } else if (done.type == kImageType) {
        // The picture is copied as baseName plus the chosen extension, e.g. "photo" and ".png"
        // give "photo.png", and that name is the reason on success; a copy result below zero
        // counts as failure.
        std::string name = done.baseName + extension;
        bool copied = CopyFileChunked(done.targetFolder + "/" + name, path) >= 0;
        json = PanelResult(copied, done.requestId, copied ? name : "copy fail");
    } else {
        // A sound is not copied; the page gets the chosen path.
        json = PanelResult(true, done.requestId, path);
    }
    ReportSystemEvent(NotifySelectFile, json);
    // The chooser that called us is destroyed last, when this function returns.
    ui::Toolkit* toolkit = ui::Current();
    if (toolkit && done.chooser) {
        toolkit->PostToUi([chooser = std::shared_ptr<ui::FileChooser>(std::move(done.chooser))] {});
    }
}

void SavePathCompletion(bool chosen, const std::string& path) {
    SavePanel done = std::move(g_save);
    g_save = SavePanel{};
    ReportSystemEvent(NotifySavePath, PanelResult(chosen, done.requestId, chosen ? path : "close"));
    ui::Toolkit* toolkit = ui::Current();
    if (toolkit && done.chooser) {
        toolkit->PostToUi([chooser = std::shared_ptr<ui::FileChooser>(std::move(done.chooser))] {});
    }
}

bool CancelPanel(std::unique_ptr<ui::FileChooser>& chooser) {
    if (!chooser) return false;
    // Cancel runs the completion, which forgets the panel.
    chooser->Cancel();
    return true;
}

}  // namespace

bool SelectFile(int type, const std::string& requestId, const std::string& defaultFolder,
                const std::string& targetFolder, const std::string& baseName) {
    ui::Toolkit* toolkit = ui::Current();
    if (g_open.chooser || !toolkit) return false;
    ui::FileChooserConfig config;
    if (type == kSoundType) {
        config.patterns = {"*.wav", "*.WAV"};
    } else if (type == kImageType) {
        config.images = true;
    } else {
        return false;
    }
    if (!targetFolder.empty()) config.folder = defaultFolder;
    g_open.chooser = toolkit->CreateFileChooser(config);
    if (!g_open.chooser) return false;
    g_open.type = type;
    g_open.requestId = requestId;
    g_open.targetFolder = targetFolder;
    g_open.baseName = baseName;
    // Begin returns at once; the result arrives only through SelectFileCompletion.
    g_open.chooser->Begin(SelectFileCompletion);
    return true;
}

bool CancelSelectFile() { return CancelPanel(g_open.chooser); }

bool SelectSavePath(int type, const std::string& requestId, const std::string& defaultFolder,
                    const std::string& defaultName) {
    ui::Toolkit* toolkit = ui::Current();
    // Only text files can be saved; the proposed name gets ".txt", so "notes" becomes "notes.txt".
    if (g_save.chooser || type != kTextType || !toolkit) return false;
    ui::FileChooserConfig config;
    config.save = true;
    config.proposedName = defaultName + ".txt";
    config.folder = defaultFolder;
    g_save.chooser = toolkit->CreateFileChooser(config);
    if (!g_save.chooser) return false;
    g_save.requestId = requestId;
    g_save.chooser->Begin(SavePathCompletion);
    return true;
}

bool CancelSavePath() { return CancelPanel(g_save.chooser); }

// The file must equal a remembered choice exactly, so a file that changed or disappeared since it
// was chosen gives false.
bool IsUserChosenFile(const std::string& path) {
    ChosenFile file;
    if (!Identify(path, file)) return false;
    for (const ChosenFile& chosen : g_chosen) {
        if (chosen == file) return true;
    }
    return false;
}
