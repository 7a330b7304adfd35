// The ZOR Client Helper module's initialise function, which WebKit calls in each web process:
// it plays the helper program's entry.
#include "platform/webfw/web_process_entry.h"
#include "subprocess/subprocess_main.h"

WEBFW_WEB_PROCESS_ENTRY(SubprocessMain)
