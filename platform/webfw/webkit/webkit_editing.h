#pragma once
// The main menu's editing commands on a WebKit view: WebKit runs them itself (its key bindings
// have no undo, redo or plain-text paste). UI thread.
#include <webkit2/webkit2.h>

namespace webfw {

// The view takes the toolkit's editing commands while it has the focus.
void EnableEditingCommands(WebKitWebView* view);

}  // namespace webfw
