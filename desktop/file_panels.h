#pragma once
// File panels the page opens: an open panel that picks a sound (type 3, ".wav") or a picture (type
// 1, copied into a target folder under a given base name), and a save panel for a text file (type
// 2). Both run without blocking: the request answers at once and the result reaches the page later
// through the system-event slot (NotifySelectFile, NotifySavePath) with the request's id. At most
// one panel of each kind is open. UI thread only; the panels come from the registered toolkit.
#include <string>

bool SelectFile(int type, const std::string& requestId, const std::string& defaultFolder,
                const std::string& targetFolder, const std::string& baseName);
bool CancelSelectFile();
bool SelectSavePath(int type, const std::string& requestId, const std::string& defaultFolder,
                    const std::string& defaultName);
bool CancelSavePath();

// Whether the user chose this file in an open panel of this run (the last few choices are kept).
// Such a file may be opened although it looks like a program: the user picked it, not the page.
bool IsUserChosenFile(const std::string& path);
