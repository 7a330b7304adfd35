/*
 * Builds the command line from argv, picks the application object by the process class and returns
 * the framework's result for the process.
 */
#include "subprocess/subprocess_main.h"

#include "subprocess/other_process_app.h"
#include "subprocess/renderer_app.h"

int SubprocessMain(int argc, char* argv[]) {
    CefMainArgs mainArgs(argc, argv);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(argc, argv);
    CefRefPtr<CefApp> application;
    switch (ProcessAppBase::ClassifyProcess(commandLine)) {
        case ProcessAppBase::RendererProcess:
            application = new RendererApp();
            break;
        case ProcessAppBase::OtherProcess:
            application = new OtherProcessApp();
            break;
        case ProcessAppBase::BrowserProcess:
            // The browser class gets no application object, so the framework runs with a null one.
            break;
    }
    return CefExecuteProcess(mainArgs, application, nullptr);
}
