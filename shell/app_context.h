#pragma once
// AppContext: the main program's process-wide context (start URL, background colour, console-log
// and download paths, the framework and browser settings) and the owner of the root window
// registry; it also initialises and shuts down the browser framework. UiMessageLoop: the UI
// loop (the GLib default main context run by GTK, through the framework's loop) with posting to
// the UI thread. One of each per process, made by main before the framework starts and deleted
// after it stops; both are reached through their static accessors. Main (UI) thread, except
// UiMessageLoop::PostUiTask, PostCallback and OnUiThread, which any thread may call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_task.h"

class RootWindowRegistry;

// Settings of an off-screen renderer; only transparency is filled here.
struct OsrRendererSettings {
    bool transparent = false;
    uint32_t background_color = 0;
};

class AppContext {
public:
    static AppContext* Instance();

    // The page's console log: "<application data folder>/trace/console.log" once the folder is
    // set, else "console.log" in the working folder.
    virtual std::string GetConsoleLogFile();
    void SetAppDataDir(const std::string& dir) { m_strAppDataDir = dir; }
    virtual std::string GetDownloadFile(const std::string& fileName);
    // The folder downloads are offered to go to (the user's download folder); empty: none.
    void SetDownloadDir(const std::string& dir) { m_strDownloadDir = dir; }
    const std::string& GetDownloadDir() const { return m_strDownloadDir; }
    virtual std::string GetWorkingDir();
    virtual std::string GetStartUrl();
    virtual uint32_t GetBackgroundColour();
    virtual void FillCefSettings(CefSettings& settings);
    virtual void FillBrowserSettings(CefBrowserSettings& settings);
    virtual void FillOffscreenSettings(OsrRendererSettings& settings);
    virtual RootWindowRegistry* GetRootWindowRegistry();
    virtual ~AppContext();

    AppContext(CefRefPtr<CefCommandLine> commandLine, bool terminateWhenAllWindowsClosed);
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Starts the framework; on success makes the registry (replacing any earlier one).
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                    void* sandboxInfo);
    // Deletes the registry, then shuts the framework down.
    void Shutdown();

    bool IsInitialized() const { return m_bInitialized; }
    bool IsShutDown() const { return m_bShutDown; }

private:
    CefRefPtr<CefCommandLine> m_commandLine;
    bool m_bTerminateWhenAllWindowsClosed;
    bool m_bInitialized = false;
    bool m_bShutDown = false;
    std::string m_strStartUrl;
    std::string m_strAppDataDir;
    std::string m_strDownloadDir;
    uint32_t m_dwBackgroundColour;
    std::unique_ptr<RootWindowRegistry> m_registry;
};

class UiMessageLoop {
public:
    static UiMessageLoop* Current();

    UiMessageLoop();
    virtual ~UiMessageLoop();
    UiMessageLoop(const UiMessageLoop&) = delete;
    UiMessageLoop& operator=(const UiMessageLoop&) = delete;

    // Runs until QuitLoop; returns 0.
    virtual int RunLoop();
    virtual void QuitLoop();
    // Any thread; a task the framework refuses is dropped.
    virtual void PostUiTask(CefRefPtr<CefTask> task);
    virtual bool OnUiThread();

    // Any thread: runs the callback later on the UI thread, in posting order.
    void PostCallback(std::function<void()> callback);
};

// Any thread: runs the task later on the UI thread, through the current loop or, when there is
// none, through the framework's UI task queue.
void PostToUi(std::function<void()> task);
