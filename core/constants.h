#pragma once
// Named texts shared by the main program's subsystems. Fixed at build time, except the common
// database pass phrase, which is a setting with a built-in default.
#include "core/settings.h"

#define ZOR_CLIENT_SCHEME "zorclient"
#define ZOR_CLIENT_ORIGIN ZOR_CLIENT_SCHEME "://app/"

// The web application's internal origin: a custom scheme with a fixed host, served in-process.
inline constexpr char CLIENT_ORIGIN_SCHEME[] = ZOR_CLIENT_SCHEME;
inline constexpr char CLIENT_ORIGIN_URL[] = ZOR_CLIENT_ORIGIN;
inline constexpr char MAIN_PAGE_URL[] = ZOR_CLIENT_ORIGIN "ui/index.html";
inline constexpr char PRODUCT_NAME[] = "ZOR Client";
// Appended to the folder of the running executable (bin/) to find the installed web application.
inline constexpr char WEB_BUILD_PATH[] = "/../share/zor-client/web_build";
// Folder under the application data folder that holds files the user chose for the page (a
// picture); the routes serve it at the internal origin's root, before the read-only web folder.
inline constexpr char USER_WEB_FOLDER_NAME[] = "web_user";

inline constexpr char DEVICE_KEY_MANUFACTURE[] = "Manufacture";
inline constexpr char DEVICE_KEY_UID[] = "DeviceUID";
inline constexpr char DEVICE_KEY_DEFAULT[] = "Default";

inline constexpr char USER_DATA_FOLDER[] = "/UserData";
inline constexpr char COMMON_DB_FILE_NAME[] = "/zor.db";
inline constexpr char DB_PROGRAM_VERSION[] = "R6.1.5";
inline constexpr char DB_LAST_PLAIN_VERSION[] = "R6.0.13";
// Key of the common database; per-user keys are derived from it. Never log its value.
inline constexpr CSetting COMMON_DB_PASSPHRASE{"ZOR_COMMON_DB_PASSPHRASE", "Mqx$9Doorway"};

inline constexpr char TRACE_FOLDER_NAME[] = "trace";
inline constexpr char MEDIA_LOG_FILE_NAME[] = "medialog.txt";
inline constexpr char MEDIA_LOG_BACKUP_FILE_NAME[] = "medialog_bk.txt";
