#pragma once
// The sample scheme "client" for the domain "tests": a page that shows the request it was loaded
// with, and the logo image of the web folder. Nothing of the web application uses it. The
// handlers are made and called by the framework, one per request.
#include <string>

#include "platform/webfw/cef_resource_handler.h"

class TestSchemeHandler : public CefResourceHandler {
public:
    TestSchemeHandler() = default;

    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength,
                            CefString& redirectUrl) override;
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback) override;
    bool CanGetCookie(const CefCookie&) override { return true; }
    bool CanSetCookie(const CefCookie&) override { return true; }
    void Cancel() override {}

private:
    std::string m_data;
    std::string m_strMimeType;
    size_t m_nOffset = 0;
    IMPLEMENT_REFCOUNTING(TestSchemeHandler);
};

class TestSchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& schemeName, CefRefPtr<CefRequest> request) override;

private:
    IMPLEMENT_REFCOUNTING(TestSchemeHandlerFactory);
};

void RegisterTestScheme();

// Reads a file of the web folder; false when it cannot be opened (true for an empty file).
bool LoadResourceFile(const std::string& fileName, std::string& data);
