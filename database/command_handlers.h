/*
 * Declares the command handlers, each taking one SQLiteCommand& and returning nothing, which is
 * the CommandHandler signature, so any of them can sit in a CommandEntry. A handler gets its code,
 * payload, key map, database and answer from that one argument. It reports its result only through
 * the command's CQueryAnswer (Succeed or Fail), never through a return value. CheckConversations
 * is the only declaration that takes a connection instead. It does not fit CommandHandler, so it
 * can be run without a command or an answer.
 */
#pragma once
// The command handlers, one declaration per command, grouped by the file that defines them.
#include "database/command_context.h"

// Opening the databases (commands_open.cc).
void OpenCommonDb(SQLiteCommand& command);
// A handler's outcome reaches the caller only through command.answer, which passes on the first
// Success or Failure and silently drops any later one. Code that answers twice keeps the first
// answer.
void OpenUserDb(SQLiteCommand& command);

// Login settings and profiles (commands_login.cc).
void CloseCommonDb(SQLiteCommand& command);
// The order of these declarations follows the defining files, not the command codes. The code
// under which a handler runs is set by the CommandEntry that FindCommand returns, and FindCommand
// covers only codes 0 to 100.
void GetLoginSettings(SQLiteCommand& command);
void SaveLoginSettings(SQLiteCommand& command);
void SaveOneUserProfile(SQLiteCommand& command);
void DeleteOneUserProfile(SQLiteCommand& command);
void GetAllUserProfiles(SQLiteCommand& command);
void CloseUserDb(SQLiteCommand& command);
void ClearLegacyLoginInfo(SQLiteCommand& command);
void UpdateMyLoginInfo(SQLiteCommand& command);
void GetMyLoginInfo(SQLiteCommand& command);
void UpdateOneUserProfile(SQLiteCommand& command);

// Organisation and groups (commands_directory.cc).
void SaveOneOrganization(SQLiteCommand& command);
void GetOneOrganization(SQLiteCommand& command);
void DeleteOneOrganization(SQLiteCommand& command);
void GetAllOrganizationInfo(SQLiteCommand& command);
void SaveAllOrganizationInfo(SQLiteCommand& command);
void GetAllGroupInfo(SQLiteCommand& command);
void SaveAllGroupInfo(SQLiteCommand& command);
void SaveOneGroup(SQLiteCommand& command);
void DeleteOneGroup(SQLiteCommand& command);

// The contact directory (commands_contacts.cc).
void SaveOneUserInfo(SQLiteCommand& command);
// Handlers read key values through SQLiteCommand::Key, which uses the map's operator[]. A key the
// payload lacks is therefore added to command.keys with the empty text, and later lookups find it
// there.
void UpdateOneUserInfo(SQLiteCommand& command);
void GetOneUserInfo(SQLiteCommand& command);
void DeleteOneUserInfo(SQLiteCommand& command);
void DeleteUserInfoWhere(SQLiteCommand& command);
void GetSomeUserInfo(SQLiteCommand& command);
void GetAllUserInfo(SQLiteCommand& command);
void SaveAllUserInfo(SQLiteCommand& command);
void SaveAllSharedUserInfo(SQLiteCommand& command);
void SaveAllPictureInfo(SQLiteCommand& command);
void DeleteAllUserInfo(SQLiteCommand& command);
void GetGroupUserInfo(SQLiteCommand& command);
void GetContactMembers(SQLiteCommand& command);

// The contact search (commands_search.cc).
void SearchUserInfo(SQLiteCommand& command);

// Call memos, SMS rows, forward and transfer logs (commands_records.cc).
void SaveOneCallMemo(SQLiteCommand& command);
// RefusePayload, used by the shared helpers, throws rather than returning. A handler that calls
// such a helper does not go on past a refused payload, and the answer is left for the code that
// catches the exception.
void GetConvCallMemos(SQLiteCommand& command);
void DeleteOneCallMemo(SQLiteCommand& command);
void DeleteConvCallMemo(SQLiteCommand& command);
void UpdateOneCallMemo(SQLiteCommand& command);
void SaveOneSmsLogInfo(SQLiteCommand& command);
void DeleteOneSmsLogInfo(SQLiteCommand& command);
void GetAllSmsLogInfo(SQLiteCommand& command);
void DeleteAllSmsLogInfo(SQLiteCommand& command);
void SaveAllForwardLogInfo(SQLiteCommand& command);
void GetAllForwardLogInfo(SQLiteCommand& command);
void SaveAllTransferLogInfo(SQLiteCommand& command);
void GetAllTransferLogInfo(SQLiteCommand& command);

// Pictures, administrator messages and the redial list (commands_pictures.cc).
void SaveOnePictureInfo(SQLiteCommand& command);
void GetUserPictures(SQLiteCommand& command);
void SaveAllPictureData(SQLiteCommand& command);
void GetAllPictureData(SQLiteCommand& command);
void SaveOneAdminMsg(SQLiteCommand& command);
void GetAdminMsg(SQLiteCommand& command);
void SaveAllAdminMsg(SQLiteCommand& command);
void SaveSomeRedialInfo(SQLiteCommand& command);
void GetRedialInfo(SQLiteCommand& command);

// Conversations (commands_conversations.cc).
void GetOneConversationInfo(SQLiteCommand& command);
// CheckConversations, declared below, works on a connection alone. Any handler in this family that
// needs it has to pass command.db's connection itself.
void GetAllConversationInfo(SQLiteCommand& command);
void GetType6Conversations(SQLiteCommand& command);
void SaveSomeConversationInfo(SQLiteCommand& command);
void UpdateConversationUserKey(SQLiteCommand& command);
void UpdateConversationNewState(SQLiteCommand& command);
void SaveOneConversationInfo(SQLiteCommand& command);
void UpdateOneConversationInfo(SQLiteCommand& command);
void DeleteOneConversationInfo(SQLiteCommand& command);
void GetConversationId(SQLiteCommand& command);
void FindConversationInfo(SQLiteCommand& command);
void GetConversationsBySessionKeys(SQLiteCommand& command);
void DeleteAllConversationInfo(SQLiteCommand& command);
void GetAllConversationInfoChecked(SQLiteCommand& command);
// Rebuilds every conversation's summary from its newest log row (in one transaction).
void CheckConversations(CppSQLite3Connection& user);

// Log pages and periods (commands_log_pages.cc).
void GetLogsByPeriod(SQLiteCommand& command);
void GetLogPage(SQLiteCommand& command);
void GetLogsByTypePaged(SQLiteCommand& command);
void CountLogPagesByType(SQLiteCommand& command);
void GetLogsByPeriodPaged(SQLiteCommand& command);
void CountLogPagesByPeriod(SQLiteCommand& command);
void GetOverflowLogs(SQLiteCommand& command);

// Conversation log rows (commands_conversation_log.cc; code 47 in commands_general.cc).
void GetConversationLogInfo(SQLiteCommand& command);
void GetAllConversationLogInfo(SQLiteCommand& command);
void GetConversationLogList(SQLiteCommand& command);
void UpdateConversationLogNewState(SQLiteCommand& command);
void GetNewLogsByType(SQLiteCommand& command);
void GetNewType6Logs(SQLiteCommand& command);
void GetType6Logs(SQLiteCommand& command);
void UpdateConversationLogUserKey(SQLiteCommand& command);
void CountNewLogsByType(SQLiteCommand& command);
void CountNewConvLogs(SQLiteCommand& command);
void DeleteOneConversationLogInfo(SQLiteCommand& command);
void DeleteConversationLogInfo(SQLiteCommand& command);
void DeleteAllConversationLogInfo(SQLiteCommand& command);
void UpdateType7LogNewState(SQLiteCommand& command);
void UpdateType6Log(SQLiteCommand& command);
void UpdateChatReadState(SQLiteCommand& command);
void UpdatePbxLogNewState(SQLiteCommand& command);

// The conversation text file (commands_text_file.cc).
void SaveConversationText(SQLiteCommand& command);

// Commands of no family (commands_general.cc).
void SaveOneConversationLogInfo(SQLiteCommand& command);
void SaveSomeConversationLogInfo(SQLiteCommand& command);
void GetProgramVersion(SQLiteCommand& command);
