/*
 * Keeps the process's single AppContext and UiMessageLoop in two file-level pointers. Each
 * constructor sets its pointer, and each destructor clears it only if it still points at itself,
 * so Instance and Current return null before construction and after destruction. AppContext
 * supplies fixed settings (a white background, transparent off-screen rendering, the main page as
 * start URL) and owns the root window registry between Initialize and Shutdown. UiMessageLoop and
 * PostToUi pass running, quitting and posting on to the framework's UI-thread calls.
 */
#include "shell/app_context.h"

#include <unistd.h>

#include "core/constants.h"
#include "shell/root_window_registry.h"

namespace {

AppContext* g_context = nullptr;
UiMessageLoop* g_loop = nullptr;

// Opaque white.
constexpr uint32_t kBackgroundColour = 0xFFFFFFFF;
// The working directory is read into a buffer of this size.
constexpr size_t kWorkingDirBuffer = 256;

}  // namespace

AppContext* AppContext::Instance() { return g_context; }

AppContext::AppContext(CefRefPtr<CefCommandLine> commandLine, bool terminateWhenAllWindowsClosed)
    : m_commandLine(commandLine),
      m_bTerminateWhenAllWindowsClosed(terminateWhenAllWindowsClosed),
      m_strStartUrl(MAIN_PAGE_URL),
      m_dwBackgroundColour(kBackgroundColour) {
    g_context = this;
}

AppContext::~AppContext() {
    m_registry.reset();
    m_commandLine = nullptr;
    // Cleared only if it still points here, so a context made later stays reachable.
    if (g_context == this) g_context = nullptr;
}

std::string AppContext::GetConsoleLogFile() {
    if (!m_strAppDataDir.empty()) return m_strAppDataDir + "/" + TRACE_FOLDER_NAME + "/console.log";
    // If getcwd failed, the working folder is empty and the result is the relative name
    // console.log; otherwise e.g. /tmp/ plus console.log gives /tmp/console.log.
    return GetWorkingDir() + "console.log";
}

std::string AppContext::GetDownloadFile(const std::string&) { return std::string(); }

std::string AppContext::GetWorkingDir() {
    char buffer[kWorkingDirBuffer];
    // getcwd is given one byte less than the buffer; a path that does not fit, or any other
    // failure, yields an empty string.
    if (!getcwd(buffer, sizeof buffer - 1)) return std::string();
    return std::string(buffer) + "/";
}

std::string AppContext::GetStartUrl() { return m_strStartUrl; }

uint32_t AppContext::GetBackgroundColour() { return m_dwBackgroundColour; }

void AppContext::FillCefSettings(CefSettings& settings) { settings.background_color = m_dwBackgroundColour; }

void AppContext::FillBrowserSettings(CefBrowserSettings&) {}

void AppContext::FillOffscreenSettings(OsrRendererSettings& settings) { settings.transparent = true; }

RootWindowRegistry* AppContext::GetRootWindowRegistry() { return m_registry.get(); }

bool AppContext::Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                            void* sandboxInfo) {
    if (!CefInitialize(args, settings, application, sandboxInfo)) return false;
    // The registry is made only after the framework starts; if starting fails, none exists and
    // IsInitialized stays false.
    m_registry = std::make_unique<RootWindowRegistry>(m_bTerminateWhenAllWindowsClosed);
    m_bInitialized = true;
    return true;
}

void AppContext::Shutdown() {
    // The registry, and with it the root windows, is deleted while the framework still runs.
    m_registry.reset();
    CefShutdown();
    m_bShutDown = true;
}

UiMessageLoop* UiMessageLoop::Current() { return g_loop; }

void PostToUi(std::function<void()> task) {
    if (UiMessageLoop* loop = UiMessageLoop::Current()) {
        loop->PostCallback(std::move(task));
    } else {
        // With no loop object, e.g. before main makes one, the task goes straight to the
        // framework's UI queue.
        CefPostTask(TID_UI, std::move(task));
    }
}

UiMessageLoop::UiMessageLoop() { g_loop = this; }

UiMessageLoop::~UiMessageLoop() {
    if (g_loop == this) g_loop = nullptr;
}

int UiMessageLoop::RunLoop() {
    CefRunMessageLoop();
    return 0;
}

void UiMessageLoop::QuitLoop() { CefQuitMessageLoop(); }

void UiMessageLoop::PostUiTask(CefRefPtr<CefTask> task) { CefPostTask(TID_UI, task); }

bool UiMessageLoop::OnUiThread() { return CefCurrentlyOn(TID_UI); }

void UiMessageLoop::PostCallback(std::function<void()> callback) {
    PostUiTask(CefCreateClosureTask(std::move(callback)));
}
