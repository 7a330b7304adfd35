/*
 * Builds a plain-text dump of a request and wraps it in a page. The whole dump is HTML-escaped, so
 * no part of the request is read as markup.
 */
#include "shell/request_dump.h"

#include <string>

std::string FormatRequestDump(CefRefPtr<CefRequest> request) {
    std::string dump = "URL: " + request->GetURL().ToString();
    dump += "\nMethod: " + request->GetMethod().ToString();
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    if (!headers.empty()) {
        dump += "\nHeaders:";
        // Each header goes on its own tab-indented line, in the header map's order.
        for (const auto& [name, value] : headers) dump += "\n\t" + name.ToString() + ": " + value.ToString();
    }
    CefRefPtr<CefPostData> postData = request->GetPostData();
    if (postData && postData->GetElementCount() > 0) {
        dump += "\nPost Data:";
        CefPostData::ElementVector elements;
        postData->GetElements(elements);
        for (const auto& element : elements) {
            if (element->GetType() == PDE_TYPE_BYTES) {
                dump += "\n\tBytes: ";
                if (element->GetBytesCount() == 0) {
                    dump += "(empty)";
                } else {
                    // Byte elements are copied raw into the dump; any markup in them is escaped
                    // later by RequestDumpPage.
                    std::string bytes(element->GetBytesCount(), '\0');
                    element->GetBytes(bytes.size(), bytes.data());
                    dump += bytes;
                }
            } else if (element->GetType() == PDE_TYPE_FILE) {
                dump += "\n\tFile: " + element->GetFile().ToString();
            }
        }
    }
    return dump;
}

std::string HtmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The input is read in one pass, so the "&" of a reference that was just produced is never
    // escaped again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string RequestDumpPage(CefRefPtr<CefRequest> request) {
    return "<html><body bgcolor=\"white\"><pre>" + HtmlEscaped(FormatRequestDump(request)) + "</pre></body></html>";
}
