#pragma once
// The page shown in place of a page that failed to load, the data URI it travels in, the names
// of the framework's error codes, and a message shown to the user as a script alert in a page.
// UI thread (the frame operations post themselves there otherwise).
#include <string>

#include "platform/webfw/cef_browser.h"

// Every occurrence of from replaced by to; inserted text is never searched again. from must
// not be empty.
std::string ReplaceAllText(std::string text, const std::string& from, const std::string& to);

// "data:<MIME type>;base64,<base64 of data, percent-encoded>".
std::string MakeDataUri(const std::string& data, const std::string& mimeType);

// The enumerator name of a framework error code, "UNKNOWN" for codes outside the table.
std::string ErrorCodeName(int code);

// How the extra text goes into the page: escaped, or as markup the shell made itself.
enum class ExtraInfo { Text, Markup };

// The HTML of the load-error page; the URL, and the extra text unless it is markup, are escaped
// for HTML.
std::string MakeErrorPage(const std::string& failedUrl, int code, const std::string& extraInfo,
                          ExtraInfo kind = ExtraInfo::Text);

// Makes the frame show the load-error page.
void LoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failedUrl, int code,
                   const std::string& extraInfo, ExtraInfo kind = ExtraInfo::Text);

// The script that alerts the message: a single-quoted script string that survives backslashes,
// quotes and line breaks.
std::string MakeAlertScript(const std::string& message);

// Shows the message as a script alert in the browser's main frame.
void ShowPageAlert(CefRefPtr<CefBrowser> browser, const std::string& message);
