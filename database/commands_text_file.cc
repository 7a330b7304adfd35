// Writes the history of one conversation to the text file that the user chose: one line per log
// row, newest first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "database/command_handlers.h"

namespace {

// Writes all of the text; false when a write fails.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// "[time] [name] content", the member number in parentheses for log types 1, 2 and 7, and a line
// feed. Texts are stored as UTF-8 and written as they are.
std::string LogLine(const CppSQLite3Cursor& row) {
    std::string line = "[";
    line += row.TextValue("str_conv_log_datetime", "");
    line += "] [";
    line += row.TextValue("str_conv_name", "");
    line += "] ";
    line += row.TextValue("str_conv_log_content", "");
    const std::string_view type = row.TextValue("int_conv_log_type", "");
    if (type == "1" || type == "2" || type == "7") {
        line += '(';
        line += row.TextValue("str_conv_member_number", "");
        line += ')';
    }
    return line + '\n';
}

}  // namespace

void SaveConversationText(SQLiteCommand& command) {
    SqlValue conversation = ColumnValueFromKey(command, "int_conv_id");
    std::string text;
    for (CppSQLite3Cursor row = command.db.User().ExecuteQuery(
             "select * from conversation_log_info where int_conv_id = ? order by datetime(str_conv_log_datetime) DESC",
             {conversation});
         !row.AtEnd(); row.Step())
        text += LogLine(row);

    // The path is where the user chose to save; the file is written anew, readable by the user only.
    const std::string& path = command.Key("str_file_path");
    int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && WriteAll(fd, text);
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) {
        command.answer.Failure(100, "faile to save text");
        return;
    }
    command.Succeed("Success to save text file");
}
