#pragma once
// Where the application keeps its data: "$XDG_DATA_HOME/ZOR Client", or "~/.local/share/ZOR Client"
// when XDG_DATA_HOME is unset or not absolute. Empty when neither that nor $HOME is known. Only
// computes the path; callers create it. The installed web application's folder is here too, below
// both the shell that serves it and the controller that reports it.
#include <cstdlib>
#include <string>

#include "core/constants.h"

inline std::string AppDataFolderPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/" + PRODUCT_NAME;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    return std::string(home) + "/.local/share/" + PRODUCT_NAME;
}

// The folder of the user's own files that the routes serve beside the web application; empty
// when the application data folder is unknown. Only computes the path.
inline std::string UserWebFolderPath() {
    std::string base = AppDataFolderPath();
    return base.empty() ? base : base + "/" + USER_WEB_FOLDER_NAME;
}

// The executable's folder followed by WEB_BUILD_PATH (not normalised). Always true.
bool GetWebBuildDir(std::string& dir);
