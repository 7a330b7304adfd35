#pragma once
// The script extension "v8/app": the page's object `app` with sendMessage, setMessageCallback and
// removeMessageCallback, served by AppExtensionHandler, plus the conversions between script
// arrays and message argument lists. Renderer main thread.
#include "core/settings.h"
#include "platform/webfw/cef_v8.h"
#include "subprocess/renderer_app.h"

// The extension's name and script text.
extern const char kAppExtensionName[];
extern const char kAppExtensionCode[];
// What a call that is not accepted throws in the page.
extern const char kInvalidMethodArguments[];

class AppExtensionHandler : public CefV8Handler {
public:
    explicit AppExtensionHandler(CefRefPtr<RendererApp> app) : m_app(app) {}

    // Serves the three native functions; sets the result or the exception text; always true.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    bool SendMessage(const CefV8ValueList& arguments);
    bool SetMessageCallback(const CefV8ValueList& arguments);
    bool RemoveMessageCallback(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);

    CefRefPtr<RendererApp> m_app;
    IMPLEMENT_REFCOUNTING(AppExtensionHandler);
};

// What one app.sendMessage may carry: array elements at every level, and bytes (the text's UTF-8
// plus 8 for each element). A larger message is refused with a trace line on standard error.
inline constexpr CSetting MESSAGE_MAX_ELEMENTS{"ZOR_MESSAGE_MAX_ELEMENTS", "1000000"};
inline constexpr CSetting MESSAGE_MAX_BYTES{"ZOR_MESSAGE_MAX_BYTES", "67108864"};

// Fills the list from the script array (nested arrays become nested lists; strings, booleans,
// integers and numbers keep their type; anything else is null). An empty array leaves the list
// as it is. Arrays nested deeper than kMaxNesting (or containing themselves) end as null there.
// False, with the list left partly filled, when the array is beyond the message bounds.
bool V8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);
// Fills a script array, made with the list's size, from the list; other types become null.
void ListToV8Array(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array);

constexpr int kMaxNesting = 32;
