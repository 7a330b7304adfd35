#pragma once
// webfw (this program's layer over WebKitGTK): the entry of the web-process extension module.
// WebKit loads the module into each web process and calls its initialise function; the layer
// installs its renderer engine there and calls the program's sub-process entry with the command
// line the UI process chose ("--type=renderer"). The entry's result has no use here: WebKit runs
// the process.
//
// In the module:   WEBFW_WEB_PROCESS_ENTRY(SubprocessMain)
namespace webfw {

using SubprocessEntry = int (*)(int argc, char* argv[]);
// extension: the WebKitWebExtension; userData: what the UI process handed over (a GVariant).
void RunWebProcessEntry(void* extension, const void* userData, SubprocessEntry entry);

}  // namespace webfw

#define WEBFW_WEB_PROCESS_ENTRY(entry)                                                               \
    extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data( \
        void* extension, const void* userData) {                                                     \
        webfw::RunWebProcessEntry(extension, userData, entry);                                       \
    }
