/*
 * Keeps the process-wide startup state and implements the library's entry points over a registered
 * Backend. CefInitialize lets the application adjust the command line and collect custom schemes,
 * binds the main queue to wake the backend, and publishes the backend, the scheme list and the
 * initialized flag. Only then does it start the backend, and it undoes all of these steps if the
 * start fails. UiState answers from these globals, and the message-loop calls do nothing unless a
 * backend is current. CefShutdown tears down in order: browsers first, then pending tasks, the
 * backend, resource dispatch and finally the globals. CefExecuteProcess routes child processes by
 * their "type" switch.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/webfw/impl/browser_host_impl.h"
#include "platform/webfw/impl/main_queue.h"
#include "platform/webfw/impl/renderer_process.h"
#include "platform/webfw/impl/resource_dispatch.h"
#include "platform/webfw/impl/ui_state.h"

namespace webfw {
namespace {

// Atomic because UiState may read it from any thread; the backend pointer is only handed out while
// it is true.
std::atomic<bool> g_bInitialized{false};
Backend* g_pBackend = nullptr;
std::vector<SchemeRegistration> g_schemes;
CefRefPtr<CefApp> g_app;

// Builds a new command line from argv on every call.
CefRefPtr<CefCommandLine> CommandLineOf(const CefMainArgs& args) {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(args.argc, args.argv);
    return commandLine;
}

}  // namespace

bool UiState::IsInitialized() { return g_bInitialized.load(); }
// Null before initialization and after shutdown, which turns the message-loop calls into no-ops.
Backend* UiState::CurrentBackend() { return g_bInitialized.load() ? g_pBackend : nullptr; }
const std::vector<SchemeRegistration>& UiState::Schemes() { return g_schemes; }

// Exact, case-sensitive match against the registered names; an unregistered scheme gives false.
bool UiState::IsCustomScheme(const std::string& scheme) {
    return std::any_of(g_schemes.begin(), g_schemes.end(),
                       [&](const SchemeRegistration& s) { return s.name == scheme; });
}

}  // namespace webfw

using webfw::MainQueue;

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void*) {
    // A second initialization is refused without touching the existing state.
    if (webfw::g_bInitialized.load()) return false;
    webfw::Backend* backend = webfw::ActiveBackend();
    if (!backend) {
        fprintf(stderr, "webfw: no browser backend registered\n");
        return false;
    }
    // The browser process passes an empty process type to the hook.
    if (application) application->OnBeforeCommandLineProcessing(CefString(), webfw::CommandLineOf(args));
    webfw::SchemeCollector registrar;
    if (application) application->OnRegisterCustomSchemes(&registrar);
    CefRefPtr<CefBrowserProcessHandler> handler =
        application ? application->GetBrowserProcessHandler() : nullptr;

    // Bound before the backend starts, so work queued while it initializes already has a way to
    // wake the main thread.
    MainQueue::Get().Bind([backend] { backend->WakeMainThread(); });
    webfw::g_pBackend = backend;
    webfw::g_schemes = registrar.schemes;
    // Set before backend->Initialize runs, so UiState::CurrentBackend already returns this backend
    // during that call.
    webfw::g_bInitialized = true;
    if (!backend->Initialize(settings, registrar.schemes, handler)) {
        // Rolls back every step in reverse, leaving the state as it was before the call so that
        // initialization can be tried again.
        webfw::g_bInitialized = false;
        webfw::g_pBackend = nullptr;
        webfw::g_schemes.clear();
        MainQueue::Get().Unbind();
        return false;
    }
    // Kept only on success; it holds a reference to the application until shutdown.
    webfw::g_app = application;
    if (handler) handler->OnContextInitialized();
    return true;
}

void CefShutdown() {
    // Shutting down without a successful initialization does nothing.
    if (!webfw::g_bInitialized.load()) return;
    CEF_REQUIRE_UI_THREAD();
    // Browsers are destroyed and the tasks this queues are run while the backend is still up,
    // before backend->Shutdown.
    webfw::BrowserHostImpl::CloseAllNow();
    MainQueue::Get().RunPending();
    webfw::g_pBackend->Shutdown();
    webfw::ClearResourceDispatch();
    webfw::g_bInitialized = false;
    MainQueue::Get().Unbind();
    webfw::g_pBackend = nullptr;
    webfw::g_schemes.clear();
    webfw::g_app = nullptr;
}

void CefRunMessageLoop() {
    if (webfw::Backend* backend = webfw::UiState::CurrentBackend()) backend->RunMessageLoop();
}

void CefQuitMessageLoop() {
    if (webfw::Backend* backend = webfw::UiState::CurrentBackend()) backend->QuitMessageLoop();
}

void CefDoMessageLoopWork() {
    if (webfw::Backend* backend = webfw::UiState::CurrentBackend()) backend->DoMessageLoopWork();
}

// Returns -1 when there is no "type" switch, which means this is the browser process and the
// caller should continue; child processes return their exit code.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
    CefRefPtr<CefCommandLine> commandLine = webfw::CommandLineOf(args);
    if (!commandLine->HasSwitch("type")) return -1;
    std::string kind = commandLine->GetSwitchValue("type").ToString();
    webfw::ChildBackend* backend = webfw::ActiveChildBackend();
    if (!backend) {
        fprintf(stderr, "webfw: no child-process backend registered\n");
        return 1;
    }
    if (application) application->OnBeforeCommandLineProcessing(kind, commandLine);
    if (kind == "renderer") return webfw::RendererProcess::Get().Start(application, *backend);
    // Process types other than renderer still give the application a chance to register its
    // schemes before the backend runs them.
    webfw::SchemeCollector registrar;
    if (application) application->OnRegisterCustomSchemes(&registrar);
    return backend->RunOtherProcess(kind);
}
