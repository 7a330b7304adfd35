#pragma once
// The entry of ZOR Client Helper: picks the application object by the switch "type" and hands
// the process to the browser-framework layer. In WebKit's web process the module's initialise
// function calls it with "--type=renderer" (see helper_entry.cc).

// Returns the layer's exit code for the process.
int SubprocessMain(int argc, char* argv[]);
