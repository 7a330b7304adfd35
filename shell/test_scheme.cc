#include "shell/test_scheme.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shell/request_dump.h"
#include "shell/resource_routes.h"
#include "shell/sample_tests.h"

namespace {

constexpr size_t kReadChunk = 65536;

}  // namespace

bool TestSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
    const std::string url = request->GetURL().ToString();
    // Matched anywhere in the URL, so any URL containing handler.html lands here. The request dump
    // is HTML-escaped before it goes into the pre block.
    if (url.find("handler.html") != std::string::npos) {
        m_data =
            "<html><head><title>Client Scheme Handler</title></head><body bgcolor=\"white\">This contents of "
            "this page page are served by the ClientSchemeHandler class handling the client:// protocol."
            "<br/>You should see an image:<br/><img src=\"client://tests/logo.png\"><pre>" +
            HtmlEscaped(FormatRequestDump(request)) +
            "</pre><br/>Try the test form:<form method=\"POST\" action=\"handler.html\">"
            "<input type=\"text\" name=\"field1\"><input type=\"text\" name=\"field2\">"
            "<input type=\"submit\"></form></body></html>";
        m_strMimeType = "text/html";
    } else if (url == std::string(SAMPLE_TEST_ORIGIN) + "request") {
        // The request sample test's page.
        m_data = RequestDumpPage(request);
        m_strMimeType = "text/html";
    } else if (url.find("logo.png") != std::string::npos && LoadResourceFile("logo.png", m_data)) {
        m_strMimeType = "image/png";
    } else {
        // False tells the framework this handler will not serve the request, and the callback is
        // not continued.
        return false;
    }
    callback->Continue();
    return true;
}

void TestSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength, CefString&) {
    response->SetMimeType(m_strMimeType);
    response->SetStatus(200);
    responseLength = static_cast<int64>(m_data.size());
}

bool TestSchemeHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback>) {
    bytesRead = 0;
    // Returning false with zero bytes ends the response. For example, a 10-byte body read with
    // 4-byte requests gives 4, then 4, then 2, then false.
    if (m_nOffset >= m_data.size() || bytesToRead <= 0) return false;
    size_t count = std::min(static_cast<size_t>(bytesToRead), m_data.size() - m_nOffset);
    memcpy(dataOut, m_data.data() + m_nOffset, count);
    m_nOffset += count;
    bytesRead = static_cast<int>(count);
    return true;
}

CefRefPtr<CefResourceHandler> TestSchemeHandlerFactory::Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                               const CefString&, CefRefPtr<CefRequest>) {
    return new TestSchemeHandler();
}

void RegisterTestScheme() { CefRegisterSchemeHandlerFactory("client", "tests", new TestSchemeHandlerFactory()); }

bool LoadResourceFile(const std::string& fileName, std::string& data) {
    std::string dir;
    if (!GetWebBuildDir(dir)) return false;
    // The file is closed by fclose when the pointer leaves scope, on every return path after a
    // successful open.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen((dir + "/" + fileName).c_str(), "rb"), fclose);
    if (!file) return false;
    // Reads 64 KiB at a time and appends each piece to data, which is not cleared first, so the
    // file adds to whatever data already holds.
    std::string chunk(kReadChunk, '\0');
    size_t count;
    while ((count = fread(chunk.data(), 1, chunk.size(), file.get())) > 0) data.append(chunk.data(), count);
    return true;
}
