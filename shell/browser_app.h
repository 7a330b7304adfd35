#pragma once
// BrowserApp: the application object of the UI process (ZOR Client). Besides the shared base it
// is the browser-process handler: when the layer's context is ready it makes the cookieable
// schemes the global cookie manager's supported schemes. Its delegate set stays empty (no
// delegate exists); the calls to its members are kept. UI thread, except the two child-process
// events, which touch nothing but the (empty) set.
#include <set>

#include "shell/process_app_base.h"

class BrowserApp;

class BrowserProcessDelegate : public CefBaseRefCounted {
public:
    virtual void OnContextInitialized(CefRefPtr<BrowserApp> /*app*/) {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<BrowserApp> /*app*/,
                                            CefRefPtr<CefCommandLine> /*commandLine*/) {}
    virtual void OnRenderProcessThreadCreated(CefRefPtr<BrowserApp> /*app*/,
                                              CefRefPtr<CefListValue> /*extraInfo*/) {}
};

class BrowserApp : public ProcessAppBase, public CefBrowserProcessHandler {
public:
    using DelegateSet = std::set<CefRefPtr<BrowserProcessDelegate>>;

    BrowserApp() = default;

    // The delegate factory; the program has no browser-process delegate.
    static void CreateBrowserDelegates(DelegateSet& delegates);

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

    // CefBrowserProcessHandler
    void OnContextInitialized() override;
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override;
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    CefRefPtr<CefPrintHandler> GetPrintHandler() override { return m_printHandler; }

private:
    DelegateSet m_delegates;
    CefRefPtr<CefPrintHandler> m_printHandler;
    IMPLEMENT_REFCOUNTING(BrowserApp);
};
