// ZOR Client: one copy per user; the framework on GTK and WebKitGTK; the first root window shows
// the start page; the program ends when its last root window is gone. SIGTERM and SIGINT take
// the same path as quitting from the window.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/app_folder.h"
#include "core/constants.h"
#include "desktop/folders.h"
#include "desktop/glib_workers.h"
#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/webfw/platform_backend.h"
#include "shell/app_context.h"
#include "shell/browser_app.h"
#include "shell/client_app.h"
#include "shell/client_handler.h"
#include "shell/root_window_registry.h"
#include "shell/sample_tests.h"
#include "shell/shell_query_handlers.h"
#include "shell/test_scheme.h"

namespace {

gboolean OnTerminateSignal(gpointer) {
    ClientApplication::Terminate();
    return G_SOURCE_CONTINUE;
}

gboolean CreateApplicationTask(gpointer) {
    ClientApplication::CreateApplication();
    return G_SOURCE_REMOVE;
}

void OpenOutside(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        if (error) g_error_free(error);
    }
}

// The user's download folder, else the home folder.
std::string DownloadDir() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return dir ? dir : g_get_home_dir();
}

// Listeners and connections may use every descriptor the system grants, not the soft 1,024.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    RaiseDescriptorLimit();
    // What the program and its web processes create is the user's alone: the web engine makes its
    // storage and cache folders with the default mode, which the umask then narrows to 0700/0600.
    umask(077);
    if (!ui::InstallGtkToolkit()) {
        fprintf(stderr, "%s needs a display.\n", PRODUCT_NAME);
        return 1;
    }
    std::unique_ptr<ui::SingleInstanceLock> instanceLock;
    if (IsAnotherCopyRunning(instanceLock)) return 0;

    webfw::InstallPlatformBackend();
    CefMainArgs mainArgs(argc, argv);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(argc, argv);
    CefRefPtr<CefApp> application;
    if (ProcessAppBase::ClassifyProcess(commandLine) == ProcessAppBase::BrowserProcess) application = new BrowserApp();

    int result = 0;
    {
        AppContext context(commandLine, true);
        CefSettings settings;
        context.FillCefSettings(settings);
        UiMessageLoop loop;
        std::string appDataDir;
        GetAppDataDir(appDataDir);
        mkdir(UserWebFolderPath().c_str(), 0700);  // before the routes take it
        FillProgramSettings(settings, appDataDir);
        context.SetAppDataDir(appDataDir);
        context.SetDownloadDir(DownloadDir());

        SetRouterHandlerFactory(AddShellQueryHandlers);
        SetExternalOpener(OpenOutside);
        if (!context.Initialize(mainArgs, settings, application, nullptr)) {
            fprintf(stderr, "%s could not start its browser.\n", PRODUCT_NAME);
            return 1;
        }
        RegisterTestScheme();
        SetSampleTestRunner(RunSampleTest);
        ui::Current()->App().SetTerminateHandler([] {
            ClientApplication::Terminate();
            return false;
        });
        guint termSource = g_unix_signal_add(SIGTERM, OnTerminateSignal, nullptr);
        guint intSource = g_unix_signal_add(SIGINT, OnTerminateSignal, nullptr);
        g_idle_add(CreateApplicationTask, nullptr);

        result = loop.RunLoop();

        g_source_remove(termSource);
        g_source_remove(intSource);
        context.Shutdown();
        SetRouterHandlerFactory(nullptr);
        SetExternalOpener(nullptr);
    }
    application = nullptr;
    commandLine = nullptr;
    desktop::EndGLibWorkers();
    return result;
}
