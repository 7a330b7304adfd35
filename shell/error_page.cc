/*
 * Builds the HTML page shown for a failed load, wraps it in a base64 data URI and loads that into
 * the failed frame, and builds script alerts for the main frame. LoadErrorPage chains
 * MakeErrorPage into MakeDataUri; ShowPageAlert runs MakeAlertScript's output. Text from outside
 * reaches a page only through HtmlEscaped or the script-string escapes.
 */
#include "shell/error_page.h"

#include <vector>

#include "core/utilities.h"
#include "shell/request_dump.h"

namespace {

struct ErrorCodeRow {
    int code;
    const char* name;
};

// ErrorCodeName searches this table linearly; a code absent here shows as UNKNOWN followed by its
// number.
constexpr ErrorCodeRow kErrorCodes[] = {
    {0, "ERR_NONE"},
    {-2, "ERR_FAILED"},
    {-3, "ERR_ABORTED"},
    {-4, "ERR_INVALID_ARGUMENT"},
    {-5, "ERR_INVALID_HANDLE"},
    {-6, "ERR_FILE_NOT_FOUND"},
    {-7, "ERR_TIMED_OUT"},
    {-8, "ERR_FILE_TOO_BIG"},
    {-9, "ERR_UNEXPECTED"},
    {-10, "ERR_ACCESS_DENIED"},
    {-11, "ERR_NOT_IMPLEMENTED"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-103, "ERR_CONNECTION_ABORTED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"},
    {-108, "ERR_ADDRESS_INVALID"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
    {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
    {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-206, "ERR_CERT_REVOKED"},
    {-207, "ERR_CERT_INVALID"},
    {-208, "ERR_CERT_END"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-400, "ERR_CACHE_MISS"},
    {-501, "ERR_INSECURE_RESPONSE"},
};

}  // namespace

std::string ReplaceAllText(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // The search resumes after the inserted text, so replacing a backslash with two backslashes
    // never rescans its own output.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string MakeDataUri(const std::string& data, const std::string& mimeType) {
    // Room for the base64 text, four characters per started group of three bytes, plus one for a
    // terminator: 10 bytes give 4*4+1 = 17.
    std::string base64(4 * ((data.size() + 2) / 3) + 1, '\0');
    int length = CUtilities::Base64Encode(base64.data(), static_cast<int>(base64.size()), data.data(),
                                          static_cast<int>(data.size()));
    // A zero or negative length from the encoder leaves an empty payload instead of a negative
    // size.
    base64.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return "data:" + mimeType + ";base64," + CUtilities::UriEncoded(base64);
}

std::string ErrorCodeName(int code) {
    for (const ErrorCodeRow& row : kErrorCodes) {
        if (row.code == code) return row.name;
    }
    return "UNKNOWN";
}

std::string MakeErrorPage(const std::string& failedUrl, int code, const std::string& extraInfo, ExtraInfo kind) {
    // Escaped once, then used both as the link target and as its visible text.
    const std::string url = HtmlEscaped(failedUrl);
    std::string page =
        "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
        "<h3>Page failed to load.</h3>URL: <a href=\"" +
        url + "\">" + url + "</a><br/>Error: " + ErrorCodeName(code) + " (" + std::to_string(code) + ")";
    // Markup is inserted unescaped, so only text the shell built itself may be passed as
    // ExtraInfo::Markup.
    if (!extraInfo.empty()) page += "<br/>" + (kind == ExtraInfo::Markup ? extraInfo : HtmlEscaped(extraInfo));
    page += "</body></html>";
    return page;
}

void LoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failedUrl, int code,
                   const std::string& extraInfo, ExtraInfo kind) {
    // A null frame is ignored, so callers need not check it.
    if (!frame) return;
    frame->LoadURL(MakeDataUri(MakeErrorPage(failedUrl, code, extraInfo, kind), "text/html"));
}

std::string MakeAlertScript(const std::string& message) {
    // Backslashes are doubled first; escaping quotes first would double the backslashes added for
    // them. "it's" ends as alert('it\'s');.
    std::string text = ReplaceAllText(message, "\\", "\\\\");
    text = ReplaceAllText(text, "'", "\\'");
    // A raw line break would end the script string; these become escapes as well.
    text = ReplaceAllText(text, "\n", "\\n");
    text = ReplaceAllText(text, "\r", "\\r");
    text = ReplaceAllText(text, "\xE2\x80\xA8", "\\u2028");
    text = ReplaceAllText(text, "\xE2\x80\xA9", "\\u2029");
    return "alert('" + text + "');";
}

void ShowPageAlert(CefRefPtr<CefBrowser> browser, const std::string& message) {
    // A null browser shows nothing.
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    frame->ExecuteJavaScript(MakeAlertScript(message), frame->GetURL(), 0);
}
