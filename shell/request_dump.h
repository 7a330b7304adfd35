#pragma once
// The text dump of a request (address, method, headers, post data) that the request-dump route
// and the sample scheme show, and the HTML escaping of text put into their pages.
#include <string>

#include "platform/webfw/cef_request.h"

std::string FormatRequestDump(CefRefPtr<CefRequest> request);
// The page that shows a request's dump.
std::string RequestDumpPage(CefRefPtr<CefRequest> request);

// "&", "<", ">", '"' and "'" as character references.
std::string HtmlEscaped(const std::string& text);
