#pragma once
// webfw (this program's layer over WebKitGTK): URL parsing and MIME types.
#include "platform/webfw/cef_string.h"

struct CefURLParts {
    CefString spec;
    CefString scheme;    // lower case
    CefString username;
    CefString password;
    CefString host;      // lower case
    CefString port;      // as written; empty when none is given
    CefString origin;    // scheme://host[:port]/ for addresses with a host, else empty
    CefString path;
    CefString query;     // without "?"
    CefString fragment;  // without "#"
};

// Splits scheme://[user[:password]@]host[:port]/path?query#fragment, or scheme:path for
// addresses without an authority. False for text without a valid scheme or with a bad port.
bool CefParseURL(const CefString& url, CefURLParts& parts);

// The MIME type of a file extension (without the dot, any case); empty when unknown.
CefString CefGetMimeType(const CefString& extension);

namespace webfw {
// True when both addresses parse and have the same scheme, host and port.
bool IsSameOrigin(const CefString& url, const CefString& origin);
// The MIME type by the extension of the path's last segment; "application/octet-stream" when
// there is none or it is unknown.
std::string MimeTypeOfPath(const std::string& path);
}  // namespace webfw
