// The table of database commands, indexed by code. A code without a handler gives no answer.
#include <array>

#include "database/command_handlers.h"

namespace {

constexpr std::array<CommandEntry, 101> kCommands = {{
    {"OPEN_COMMON_DB", OpenCommonDb},                             // 0
    {"CLOSE_COMMON_DB", CloseCommonDb},                           // 1
    {"GET_LOGIN_SETTINGS", GetLoginSettings},                     // 2
    {"SAVE_LOGIN_SETTINGS", SaveLoginSettings},                   // 3
    {"SAVE_ONE_USER_PROFILE", SaveOneUserProfile},                // 4
    {"DELETE_ONE_USER_PROFILE", DeleteOneUserProfile},            // 5
    {"GET_ALL_USER_PROFILES", GetAllUserProfiles},                // 6
    {"OPEN_USER_DB", OpenUserDb},                                 // 7
    {"CLOSE_USER_DB", CloseUserDb},                               // 8
    {"CLEAR_LEGACY_LOGIN_INFO", ClearLegacyLoginInfo},            // 9
    {"UPDATE_MY_LOGIN_INFO", UpdateMyLoginInfo},                  // 10
    {"GET_MY_LOGIN_INFO", GetMyLoginInfo},                        // 11
    {"SAVE_ONE_ORGANIZATION", nullptr},                           // 12
    {"GET_ONE_ORGANIZATION", nullptr},                            // 13
    {"DELETE_ONE_ORGANIZATION", nullptr},                         // 14
    {"GET_ALL_ORGANIZATION_INFO", nullptr},                       // 15
    {"SAVE_ALL_ORGANIZATION_INFO", nullptr},                      // 16
    {"GET_ALL_GROUP_INFO", nullptr},                              // 17
    {"SAVE_ALL_GROUP_INFO", nullptr},                             // 18
    {"SAVE_ONE_GROUP", nullptr},                                  // 19
    {"DELETE_ONE_GROUP", nullptr},                                // 20
    {"SAVE_ONE_USER_INFO", nullptr},                              // 21
    {"UPDATE_ONE_USER_INFO", nullptr},                            // 22
    {nullptr, nullptr},                                           // 23: no command
    {"GET_ONE_USER_INFO", nullptr},                               // 24
    {"DELETE_ONE_USER_INFO", nullptr},                            // 25
    {"DELETE_USER_INFO_WHERE", nullptr},                          // 26
    {"GET_SOME_USER_INFO", nullptr},                              // 27
    {"GET_ALL_USER_INFO", nullptr},                               // 28
    {"SEARCH_USER_INFO", nullptr},                                // 29
    {"SAVE_ALL_USER_INFO", nullptr},                              // 30
    {"SAVE_ALL_SHARED_USER_INFO", nullptr},                       // 31
    {"SAVE_ALL_PICTURE_INFO", nullptr},                           // 32
    {"DELETE_ALL_USER_INFO", nullptr},                            // 33
    {"GET_GROUP_USER_INFO", nullptr},                             // 34
    {"GET_CONTACT_MEMBERS", nullptr},                             // 35
    {"SAVE_ONE_CONVERSATION_INFO", nullptr},                      // 36
    {"UPDATE_ONE_CONVERSATION_INFO", nullptr},                    // 37
    {"GET_ONE_CONVERSATION_INFO", nullptr},                       // 38
    {"DELETE_ONE_CONVERSATION_INFO", nullptr},                    // 39
    {"GET_ALL_CONVERSATION_INFO", nullptr},                       // 40
    {"GET_CONVERSATION_ID", nullptr},                             // 41
    {"FIND_CONVERSATION_INFO", nullptr},                          // 42
    {"GET_TYPE6_CONVERSATIONS", nullptr},                         // 43
    {"GET_CONVERSATIONS_BY_SESSION_KEYS", nullptr},               // 44
    {"SAVE_SOME_CONVERSATION_INFO", nullptr},                     // 45
    {"UPDATE_CONVERSATION_USER_KEY", nullptr},                    // 46
    {"SAVE_ONE_CONVERSATION_LOG_INFO", nullptr},                  // 47
    {"SAVE_SOME_CONVERSATION_LOG_INFO", SaveSomeConversationLogInfo},  // 48
    {"GET_CONVERSATION_LOG_INFO", nullptr},                       // 49
    {"DELETE_ONE_CONVERSATION_LOG_INFO", nullptr},                // 50
    {"GET_ALL_CONVERSATION_LOG_INFO", nullptr},                   // 51
    {"DELETE_CONVERSATION_LOG_INFO", nullptr},                    // 52
    {"GET_CONVERSATION_LOG_LIST", nullptr},                       // 53
    {"UPDATE_CONVERSATION_LOG_NEW_STATE", nullptr},               // 54
    {"GET_NEW_LOGS_BY_TYPE", nullptr},                            // 55
    {"GET_LOGS_BY_PERIOD", nullptr},                              // 56
    {"GET_NEW_TYPE6_LOGS", nullptr},                              // 57
    {"GET_TYPE6_LOGS", nullptr},                                  // 58
    {"UPDATE_CONVERSATION_LOG_USER_KEY", nullptr},                // 59
    {"SAVE_ONE_CALL_MEMO", nullptr},                              // 60
    {"GET_CONV_CALL_MEMOS", nullptr},                             // 61
    {"DELETE_ONE_CALL_MEMO", nullptr},                            // 62
    {"DELETE_CONV_CALL_MEMO", nullptr},                           // 63
    {"SAVE_ALL_FORWARD_LOG_INFO", nullptr},                       // 64
    {"GET_ALL_FORWARD_LOG_INFO", nullptr},                        // 65
    {"SAVE_ONE_SMS_LOG_INFO", nullptr},                           // 66
    {"DELETE_ONE_SMS_LOG_INFO", nullptr},                         // 67
    {"GET_ALL_SMS_LOG_INFO", nullptr},                            // 68
    {"DELETE_ALL_CONVERSATION_INFO", nullptr},                    // 69
    {"DELETE_ALL_CONVERSATION_LOG_INFO", nullptr},                // 70
    {"UPDATE_ONE_CALL_MEMO", nullptr},                            // 71
    {"SAVE_CONVERSATION_TEXT", nullptr},                          // 72
    {"UPDATE_TYPE7_LOG_NEW_STATE", nullptr},                      // 73
    {"SAVE_ALL_TRANSFER_LOG_INFO", nullptr},                      // 74
    {"GET_ALL_TRANSFER_LOG_INFO", nullptr},                       // 75
    {"GET_LOG_PAGE", nullptr},                                    // 76
    {"SAVE_ONE_PICTURE_INFO", nullptr},                           // 77
    {"GET_USER_PICTURES", nullptr},                               // 78
    {"UPDATE_TYPE6_LOG", nullptr},                                // 79
    {"COUNT_NEW_LOGS_BY_TYPE", nullptr},                          // 80
    {"GET_LOGS_BY_TYPE_PAGED", nullptr},                          // 81
    {"SAVE_ALL_PICTURE_DATA", nullptr},                           // 82
    {"COUNT_LOG_PAGES_BY_TYPE", nullptr},                         // 83
    {"GET_LOGS_BY_PERIOD_PAGED", nullptr},                        // 84
    {"COUNT_LOG_PAGES_BY_PERIOD", nullptr},                       // 85
    {"SAVE_ONE_ADMIN_MSG", nullptr},                              // 86
    {"GET_ADMIN_MSG", nullptr},                                   // 87
    {"GET_ALL_PICTURE_DATA", nullptr},                            // 88
    {"DELETE_ALL_SMS_LOG_INFO", nullptr},                         // 89
    {"UPDATE_CONVERSATION_NEW_STATE", nullptr},                   // 90
    {"SAVE_ALL_ADMIN_MSG", nullptr},                              // 91
    {"GET_PROGRAM_VERSION", GetProgramVersion},                   // 92
    {"UPDATE_CHAT_READ_STATE", nullptr},                          // 93
    {"UPDATE_PBX_LOG_NEW_STATE", nullptr},                        // 94
    {"COUNT_NEW_CONV_LOGS", nullptr},                             // 95
    {"GET_OVERFLOW_LOGS", nullptr},                               // 96
    {"GET_ALL_CONVERSATION_INFO_CHECKED", nullptr},               // 97
    {"UPDATE_ONE_USER_PROFILE", UpdateOneUserProfile},            // 98
    {"SAVE_SOME_REDIAL_INFO", nullptr},                           // 99
    {"GET_REDIAL_INFO", nullptr},                                 // 100
}};

}  // namespace

const CommandEntry* FindCommand(int code) {
    if (static_cast<unsigned>(code) >= kCommands.size()) return nullptr;
    return &kCommands[static_cast<size_t>(code)];
}
