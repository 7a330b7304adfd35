#pragma once
// webfw (this program's layer over WebKitGTK): the application object every process hands to the
// layer, the process handlers it gives out, and the process entry calls.
//
// UI process: register the engine (webfw::InstallPlatformBackend, platform_backend.h), then
// CefInitialize (UI thread = the calling thread, which runs GTK), CefRunMessageLoop until
// CefQuitMessageLoop, CefShutdown. The web process (renderer) is WebKit's; the layer loads
// the web-process extension module found next to the executable and calls CefExecuteProcess
// from its entry (see web_process_entry.h).
#include "platform/webfw/cef_command_line.h"
#include "platform/webfw/cef_render_process_handler.h"

// Receives the custom schemes of a process during initialisation.
class CefSchemeRegistrar {
public:
    virtual ~CefSchemeRegistrar() = default;
    // options: cef_scheme_options_t bits. False for a scheme registered before or a built-in one.
    virtual bool AddCustomScheme(const CefString& schemeName, int options) = 0;
};

class CefPrintHandler : public CefBaseRefCounted {};
class CefResourceBundleHandler : public CefBaseRefCounted {};

class CefBrowserProcessHandler : public CefBaseRefCounted {
public:
    // Once, on the UI thread, when the layer is ready for browsers.
    virtual void OnContextInitialized() {}
    // Before a web process starts, with the command line its extension receives.
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*commandLine*/) {}
    // For each new web process: what to hand to its OnRenderThreadCreated.
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> /*extraInfo*/) {}
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
};

class CefApp : public CefBaseRefCounted {
public:
    virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                               CefRefPtr<CefCommandLine> /*commandLine*/) {}
    // Once per process, before the first navigation.
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

struct CefMainArgs {
    CefMainArgs() = default;
    CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
    int argc = 0;
    char** argv = nullptr;
};

struct CefSettings {
    int no_sandbox = 1;
    // The folder of the web-process extension module; empty: "../lib/zor-client/web-extensions"
    // from the executable's folder.
    CefString browser_subprocess_path;
    int single_process = 0;
    // Only 0 is supported: the UI thread is the thread that runs CefRunMessageLoop.
    int multi_threaded_message_loop = 0;
    int windowless_rendering_enabled = 0;
    // Browser data (cookies, storage, cache) lives here; empty: nothing is kept on disk.
    CefString user_data_path;
    CefString log_file;
    // The whole User-Agent text; empty: WebKit's own.
    CefString user_agent;
    // Kept for the caller's sake; certificate errors are never ignored.
    int ignore_certificate_errors = 0;
    uint32_t background_color = 0;
};

// UI process. The application object may be none.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windowsSandboxInfo);
// Closes every browser still open (forced), then shuts the engine down.
void CefShutdown();
void CefRunMessageLoop();
void CefQuitMessageLoop();
// Runs one round of pending work without waiting.
void CefDoMessageLoopWork();

// Child processes: -1 in the browser process (no switch "type"); otherwise starts the process
// kind and returns its exit code. A web process's extension returns at once (WebKit runs the
// process) with 0.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windowsSandboxInfo);
