#pragma once
// ProcessAppBase: the base of the application objects of the UI process (BrowserApp) and of the
// renderer (RendererApp, OtherProcessApp). It classifies a process by its command line,
// registers the custom schemes in every process and keeps the schemes whose cookies the browser
// stores. Reference counting is left to the concrete classes. Lives on the main thread.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/webfw/cef_app.h"

class ProcessAppBase : public CefApp {
public:
    // Process kinds; the value 2 is never produced.
    enum ProcessType {
        BrowserProcess = 0,
        RendererProcess = 1,
        OtherProcess = 3,
    };

    // Page message callbacks: (message name in UTF-8, browser id) -> (context, function). Only
    // the renderer's application object fills it.
    using MessageCallbackMap =
        std::map<std::pair<std::string, int>, std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>>;

    // No switch "type": browser; "renderer": renderer; any other value, empty included: other.
    static ProcessType ClassifyProcess(CefRefPtr<CefCommandLine> commandLine);

    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override;
    // Cookieable schemes "http", "https"; the custom scheme "client"; the internal origin's scheme.
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;

protected:
    ProcessAppBase() = default;
    ~ProcessAppBase() override;

    MessageCallbackMap m_messageCallbacks;
    std::vector<CefString> m_cookieableSchemes;
};

// Registers "client" as a standard scheme (parsed like http, with an authority part), not local
// and not display-isolated. Only the sample test pages use it; the cookieable list is not used.
void RegisterClientScheme(CefRawPtr<CefSchemeRegistrar> registrar, std::vector<CefString>& cookieableSchemes);

// Registers the scheme of the web application's internal origin (CLIENT_ORIGIN_URL): standard,
// secure, CORS-enabled and display-isolated (only pages of the same scheme may load or embed it).
// Not local: a local scheme's pages could not fetch, XHR or script each other.
void RegisterInternalOriginScheme(CefRawPtr<CefSchemeRegistrar> registrar);
