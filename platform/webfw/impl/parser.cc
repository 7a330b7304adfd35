/*
 * Splits URLs into their parts by hand and maps file extensions to MIME types from a fixed table;
 * IsSameOrigin and MimeTypeOfPath build on these two functions.
 */
#include "platform/webfw/cef_parser.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A scheme must start with a letter, followed by letters, digits, '+', '-' or '.'; so 'a1+b:'
// passes and '1a:' fails.
bool IsSchemeChar(char c, bool first) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

struct MimeEntry {
    const char* extension;
    const char* type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"css", "text/css"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"json", "application/json"},
    {"map", "application/json"},  {"txt", "text/plain"},
    {"xml", "text/xml"},          {"svg", "image/svg+xml"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},       {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},         {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},
    {"pdf", "application/pdf"},   {"wasm", "application/wasm"},
};

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
    parts = CefURLParts();
    std::string spec = url.ToString();
    size_t colon = spec.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        if (!IsSchemeChar(spec[i], i == 0)) return false;
    }
    std::string scheme = Lower(spec.substr(0, colon));
    std::string rest = spec.substr(colon + 1);

    size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    size_t question = rest.find('?');
    if (question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        rest.erase(question);
    }

    parts.spec = spec;
    parts.scheme = scheme;
    // Without '//' after the scheme, as in 'mailto:x', the rest is the path, and host, port and
    // origin stay empty.
    if (rest.rfind("//", 0) != 0) {
        parts.path = rest;
        return true;
    }
    rest.erase(0, 2);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? "/" : rest.substr(slash);

    // The last '@' splits the credentials from the host, and only the first ':' in them splits the
    // user from the password.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string credentials = authority.substr(0, at);
        size_t split = credentials.find(':');
        parts.username = credentials.substr(0, split);
        if (split != std::string::npos) parts.password = credentials.substr(split + 1);
        authority.erase(0, at + 1);
    }
    std::string host = authority;
    std::string port;
    size_t portColon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // A colon before a ']' belongs to an IPv6 literal: '[::1]' has no port, while '[::1]:80' has
    // port '80'.
    if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
        // The five-digit limit keeps stoi from overflowing. An empty port, 'x' or '65536' fails,
        // and parts is reset so a failed parse leaves no fields set.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(port) > 65535) {
            parts = CefURLParts();
            return false;
        }
    }
    host = Lower(host);
    parts.host = host;
    parts.port = port;
    if (!host.empty()) parts.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
    return true;
}

// Matches the extension without its dot, ignoring case: 'PNG' gives 'image/png', and an unknown
// one gives an empty string.
CefString CefGetMimeType(const CefString& extension) {
    std::string ext = Lower(extension.ToString());
    for (const MimeEntry& entry : kMimeTypes) {
        if (ext == entry.extension) return entry.type;
    }
    return CefString();
}

namespace webfw {

bool IsSameOrigin(const CefString& url, const CefString& origin) {
    CefURLParts a, b;
    if (!CefParseURL(url, a) || !CefParseURL(origin, b)) return false;
    if (a.host.empty() || b.host.empty()) return false;
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// '/x/style.css' gives 'text/css'. '/a.b/c' has a slash after its last dot, so it has no extension
// and falls back to 'application/octet-stream', as does an unknown extension.
std::string MimeTypeOfPath(const std::string& path) {
    size_t dot = path.rfind('.');
    std::string type = dot == std::string::npos || path.find('/', dot) != std::string::npos
                           ? std::string()
                           : CefGetMimeType(path.substr(dot + 1)).ToString();
    return type.empty() ? "application/octet-stream" : type;
}

}  // namespace webfw
