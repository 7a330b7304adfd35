/*
 * Handles setup shared by every process. ClassifyProcess reads the command line's type switch, and
 * OnRegisterCustomSchemes fills the cookieable list and registers both custom schemes with the
 * registrar it is given.
 */
#include "shell/process_app_base.h"

#include "core/constants.h"

// Clearing drops the held V8 context and function references before the base class goes.
ProcessAppBase::~ProcessAppBase() {
    m_cookieableSchemes.clear();
    m_messageCallbacks.clear();
}

ProcessAppBase::ProcessType ProcessAppBase::ClassifyProcess(CefRefPtr<CefCommandLine> commandLine) {
    // A null command line counts as the browser process.
    if (!commandLine || !commandLine->HasSwitch("type")) return BrowserProcess;
    return commandLine->GetSwitchValue("type").ToString() == "renderer" ? RendererProcess
                                                                        : OtherProcess;
}

void ProcessAppBase::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) {}

void ProcessAppBase::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {
    // The list is appended to on each call, not reset.
    m_cookieableSchemes.push_back("http");
    m_cookieableSchemes.push_back("https");
    RegisterClientScheme(registrar, m_cookieableSchemes);
    RegisterInternalOriginScheme(registrar);
}

void RegisterClientScheme(CefRawPtr<CefSchemeRegistrar> registrar, std::vector<CefString>&) {
    registrar->AddCustomScheme("client", CEF_SCHEME_OPTION_STANDARD);
}

void RegisterInternalOriginScheme(CefRawPtr<CefSchemeRegistrar> registrar) {
    registrar->AddCustomScheme(CLIENT_ORIGIN_SCHEME, CEF_SCHEME_OPTION_STANDARD |
                                                         CEF_SCHEME_OPTION_SECURE |
                                                         CEF_SCHEME_OPTION_CORS_ENABLED |
                                                         CEF_SCHEME_OPTION_DISPLAY_ISOLATED);
}
