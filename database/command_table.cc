// The table of database commands, indexed by code. A code without a handler (23) gives no answer.
#include <array>

#include "database/command_handlers.h"

namespace {

// Position in this array is the command code, so entry 23 must stay as a placeholder and a new
// command can only be appended. Inserting or removing an entry in the middle would shift every
// later code onto a different handler. The 101 in the type must agree with the list: more
// initializers than that fails to compile. Being constexpr, the table is constant-initialized, so
// FindCommand can read it even while other translation units are still running their static
// initializers.
constexpr std::array<CommandEntry, 101> kCommands = {{
    {"OPEN_COMMON_DB", OpenCommonDb},                                      // 0
    {"CLOSE_COMMON_DB", CloseCommonDb},                                    // 1
    {"GET_LOGIN_SETTINGS", GetLoginSettings},                              // 2
    {"SAVE_LOGIN_SETTINGS", SaveLoginSettings},                            // 3
    {"SAVE_ONE_USER_PROFILE", SaveOneUserProfile},                         // 4
    {"DELETE_ONE_USER_PROFILE", DeleteOneUserProfile},                     // 5
    {"GET_ALL_USER_PROFILES", GetAllUserProfiles},                         // 6
    {"OPEN_USER_DB", OpenUserDb},                                          // 7
    {"CLOSE_USER_DB", CloseUserDb},                                        // 8
    {"CLEAR_LEGACY_LOGIN_INFO", ClearLegacyLoginInfo},                     // 9
    {"UPDATE_MY_LOGIN_INFO", UpdateMyLoginInfo},                           // 10
    {"GET_MY_LOGIN_INFO", GetMyLoginInfo},                                 // 11
    {"SAVE_ONE_ORGANIZATION", SaveOneOrganization},                        // 12
    {"GET_ONE_ORGANIZATION", GetOneOrganization},                          // 13
    {"DELETE_ONE_ORGANIZATION", DeleteOneOrganization},                    // 14
    {"GET_ALL_ORGANIZATION_INFO", GetAllOrganizationInfo},                 // 15
    {"SAVE_ALL_ORGANIZATION_INFO", SaveAllOrganizationInfo},               // 16
    {"GET_ALL_GROUP_INFO", GetAllGroupInfo},                               // 17
    {"SAVE_ALL_GROUP_INFO", SaveAllGroupInfo},                             // 18
    {"SAVE_ONE_GROUP", SaveOneGroup},                                      // 19
    {"DELETE_ONE_GROUP", DeleteOneGroup},                                  // 20
    {"SAVE_ONE_USER_INFO", SaveOneUserInfo},                               // 21
    {"UPDATE_ONE_USER_INFO", UpdateOneUserInfo},                           // 22
    {nullptr, nullptr},                                                    // 23: no command
    {"GET_ONE_USER_INFO", GetOneUserInfo},                                 // 24
    {"DELETE_ONE_USER_INFO", DeleteOneUserInfo},                           // 25
    {"DELETE_USER_INFO_WHERE", DeleteUserInfoWhere},                       // 26
    {"GET_SOME_USER_INFO", GetSomeUserInfo},                               // 27
    {"GET_ALL_USER_INFO", GetAllUserInfo},                                 // 28
    {"SEARCH_USER_INFO", SearchUserInfo},                                  // 29
    {"SAVE_ALL_USER_INFO", SaveAllUserInfo},                               // 30
    {"SAVE_ALL_SHARED_USER_INFO", SaveAllSharedUserInfo},                  // 31
    {"SAVE_ALL_PICTURE_INFO", SaveAllPictureInfo},                         // 32
    {"DELETE_ALL_USER_INFO", DeleteAllUserInfo},                           // 33
    {"GET_GROUP_USER_INFO", GetGroupUserInfo},                             // 34
    {"GET_CONTACT_MEMBERS", GetContactMembers},                            // 35
    {"SAVE_ONE_CONVERSATION_INFO", SaveOneConversationInfo},               // 36
    {"UPDATE_ONE_CONVERSATION_INFO", UpdateOneConversationInfo},           // 37
    {"GET_ONE_CONVERSATION_INFO", GetOneConversationInfo},                 // 38
    {"DELETE_ONE_CONVERSATION_INFO", DeleteOneConversationInfo},           // 39
    {"GET_ALL_CONVERSATION_INFO", GetAllConversationInfo},                 // 40
    {"GET_CONVERSATION_ID", GetConversationId},                            // 41
    {"FIND_CONVERSATION_INFO", FindConversationInfo},                      // 42
    {"GET_TYPE6_CONVERSATIONS", GetType6Conversations},                    // 43
    {"GET_CONVERSATIONS_BY_SESSION_KEYS", GetConversationsBySessionKeys},  // 44
    {"SAVE_SOME_CONVERSATION_INFO", SaveSomeConversationInfo},             // 45
    {"UPDATE_CONVERSATION_USER_KEY", UpdateConversationUserKey},           // 46
    {"SAVE_ONE_CONVERSATION_LOG_INFO", SaveOneConversationLogInfo},        // 47
    {"SAVE_SOME_CONVERSATION_LOG_INFO", SaveSomeConversationLogInfo},      // 48
    {"GET_CONVERSATION_LOG_INFO", GetConversationLogInfo},                 // 49
    {"DELETE_ONE_CONVERSATION_LOG_INFO", DeleteOneConversationLogInfo},    // 50
    {"GET_ALL_CONVERSATION_LOG_INFO", GetAllConversationLogInfo},          // 51
    {"DELETE_CONVERSATION_LOG_INFO", DeleteConversationLogInfo},           // 52
    {"GET_CONVERSATION_LOG_LIST", GetConversationLogList},                 // 53
    {"UPDATE_CONVERSATION_LOG_NEW_STATE", UpdateConversationLogNewState},  // 54
    {"GET_NEW_LOGS_BY_TYPE", GetNewLogsByType},                            // 55
    {"GET_LOGS_BY_PERIOD", GetLogsByPeriod},                               // 56
    {"GET_NEW_TYPE6_LOGS", GetNewType6Logs},                               // 57
    {"GET_TYPE6_LOGS", GetType6Logs},                                      // 58
    {"UPDATE_CONVERSATION_LOG_USER_KEY", UpdateConversationLogUserKey},    // 59
    {"SAVE_ONE_CALL_MEMO", SaveOneCallMemo},                               // 60
    {"GET_CONV_CALL_MEMOS", GetConvCallMemos},                             // 61
    {"DELETE_ONE_CALL_MEMO", DeleteOneCallMemo},                           // 62
    {"DELETE_CONV_CALL_MEMO", DeleteConvCallMemo},                         // 63
    {"SAVE_ALL_FORWARD_LOG_INFO", SaveAllForwardLogInfo},                  // 64
    {"GET_ALL_FORWARD_LOG_INFO", GetAllForwardLogInfo},                    // 65
    {"SAVE_ONE_SMS_LOG_INFO", SaveOneSmsLogInfo},                          // 66
    {"DELETE_ONE_SMS_LOG_INFO", DeleteOneSmsLogInfo},                      // 67
    {"GET_ALL_SMS_LOG_INFO", GetAllSmsLogInfo},                            // 68
    {"DELETE_ALL_CONVERSATION_INFO", DeleteAllConversationInfo},           // 69
    {"DELETE_ALL_CONVERSATION_LOG_INFO", DeleteAllConversationLogInfo},    // 70
    {"UPDATE_ONE_CALL_MEMO", UpdateOneCallMemo},                           // 71
    {"SAVE_CONVERSATION_TEXT", SaveConversationText},                      // 72
    {"UPDATE_TYPE7_LOG_NEW_STATE", UpdateType7LogNewState},                // 73
    {"SAVE_ALL_TRANSFER_LOG_INFO", SaveAllTransferLogInfo},                // 74
    {"GET_ALL_TRANSFER_LOG_INFO", GetAllTransferLogInfo},                  // 75
    {"GET_LOG_PAGE", GetLogPage},                                          // 76
    {"SAVE_ONE_PICTURE_INFO", SaveOnePictureInfo},                         // 77
    {"GET_USER_PICTURES", GetUserPictures},                                // 78
    {"UPDATE_TYPE6_LOG", UpdateType6Log},                                  // 79
    {"COUNT_NEW_LOGS_BY_TYPE", CountNewLogsByType},                        // 80
    {"GET_LOGS_BY_TYPE_PAGED", GetLogsByTypePaged},                        // 81
    {"SAVE_ALL_PICTURE_DATA", SaveAllPictureData},                         // 82
    {"COUNT_LOG_PAGES_BY_TYPE", CountLogPagesByType},                      // 83
    {"GET_LOGS_BY_PERIOD_PAGED", GetLogsByPeriodPaged},                    // 84
    {"COUNT_LOG_PAGES_BY_PERIOD", CountLogPagesByPeriod},                  // 85
    {"SAVE_ONE_ADMIN_MSG", SaveOneAdminMsg},                               // 86
    {"GET_ADMIN_MSG", GetAdminMsg},                                        // 87
    {"GET_ALL_PICTURE_DATA", GetAllPictureData},                           // 88
    {"DELETE_ALL_SMS_LOG_INFO", DeleteAllSmsLogInfo},                      // 89
    {"UPDATE_CONVERSATION_NEW_STATE", UpdateConversationNewState},         // 90
    {"SAVE_ALL_ADMIN_MSG", SaveAllAdminMsg},                               // 91
    {"GET_PROGRAM_VERSION", GetProgramVersion},                            // 92
    {"UPDATE_CHAT_READ_STATE", UpdateChatReadState},                       // 93
    {"UPDATE_PBX_LOG_NEW_STATE", UpdatePbxLogNewState},                    // 94
    {"COUNT_NEW_CONV_LOGS", CountNewConvLogs},                             // 95
    {"GET_OVERFLOW_LOGS", GetOverflowLogs},                                // 96
    {"GET_ALL_CONVERSATION_INFO_CHECKED", GetAllConversationInfoChecked},  // 97
    {"UPDATE_ONE_USER_PROFILE", UpdateOneUserProfile},                     // 98
    {"SAVE_SOME_REDIAL_INFO", SaveSomeRedialInfo},                         // 99
    {"GET_REDIAL_INFO", GetRedialInfo},                                    // 100
}};

}  // namespace

// Returns a pointer into the static table, valid for the whole run of the program, so callers may
// keep it. The result is nullptr only for codes outside 0..100. Every code inside that range gets
// an entry, including the placeholder at 23, whose name and handler are both null. A caller must
// therefore test the entry's fields as well as the pointer before calling the handler.
const CommandEntry* FindCommand(int code) {
    // Casting to unsigned makes one comparison reject both ends of the range. A negative code
    // wraps to a huge value: -1 becomes UINT_MAX, which is at least 101, so it gives nullptr. Code
    // 101 is equal to the size and is rejected too. Code 100 is below 101 and gets the last entry.
    // Without the cast, a negative int would pass this test and index before the array.
    if (static_cast<unsigned>(code) >= kCommands.size()) return nullptr;
    // Indexing is in bounds once the check has passed. No name or handler is checked here, so
    // FindCommand(23) returns a non-null pointer to the empty entry, not nullptr.
    return &kCommands[static_cast<size_t>(code)];
}
