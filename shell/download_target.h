#pragma once
// Where a download goes: a name made from the server's suggestion that stays inside the download
// folder (no folder parts, no control characters, no leading dots, bounded length), numbered
// " (1)", " (2)", ... before its extension while a file of that name exists.
#include <string>

std::string SafeDownloadName(const std::string& suggestedName);
// The folder followed by the safe name, numbered past existing files; empty when no free name
// is found or the folder is empty.
std::string DownloadTarget(const std::string& folder, const std::string& suggestedName);
