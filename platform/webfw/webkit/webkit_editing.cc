/*
 * Lets the menu's editing commands reach a WebKit view: a table matches each toolkit command to a
 * WebKit editing command name, and the view is registered with ui::SetEditHandler, which then
 * calls RunEditingCommand.
 */
#include "platform/webfw/webkit/webkit_editing.h"

#include "platform/ui/gtk/gtk_edit_target.h"

namespace webfw {
namespace {

struct EditingCommand {
    ui::EditCommand command;
    const char* name;  // WebKit's editing command
};

constexpr EditingCommand kEditingCommands[] = {
    {ui::EditCommand::kUndo, WEBKIT_EDITING_COMMAND_UNDO},
    {ui::EditCommand::kRedo, WEBKIT_EDITING_COMMAND_REDO},
    {ui::EditCommand::kCut, WEBKIT_EDITING_COMMAND_CUT},
    {ui::EditCommand::kCopy, WEBKIT_EDITING_COMMAND_COPY},
    {ui::EditCommand::kPaste, WEBKIT_EDITING_COMMAND_PASTE},
    {ui::EditCommand::kPasteAsPlainText, WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
    {ui::EditCommand::kDelete, "Delete"},
    {ui::EditCommand::kSelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// Scans the table for the command. A command that is not in the table does nothing, and each
// listed one runs WebKit's command by name.
void RunEditingCommand(GtkWidget* widget, ui::EditCommand command) {
    for (const EditingCommand& entry : kEditingCommands) {
        if (entry.command == command) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), entry.name);
    }
}

}  // namespace

void EnableEditingCommands(WebKitWebView* view) { ui::SetEditHandler(GTK_WIDGET(view), RunEditingCommand); }

}  // namespace webfw
