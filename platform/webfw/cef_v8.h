#pragma once
// webfw (this program's layer over WebKitGTK): script values and contexts of the renderer. In the
// web process they wrap JavaScriptCore's GLib API; tests use an in-process fake engine. Every
// call runs on the renderer's main thread. Values are created in the current context (the one
// entered with Enter, or the one whose native function is running); outside a context the
// Create functions return none.
#include <vector>

#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_time.h"

class CefV8Value;
class CefV8Handler;
class CefV8Exception;
class CefV8Accessor;
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

class CefV8Context : public CefBaseRefCounted {
public:
    static CefRefPtr<CefV8Context> GetCurrentContext();
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    // False once the context was released (its document is gone).
    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    // Enter and Exit pair up; values created in between belong to this context.
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
    // Runs the script in this context: true with its result, or false with the exception it threw.
    bool Eval(const CefString& code, CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception);
};

// How an accessor property may be reached; only the default exists.
enum cef_v8_accesscontrol_t { V8_ACCESS_CONTROL_DEFAULT = 0 };

class CefV8Value : public CefBaseRefCounted {
public:
    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32_t value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    static CefRefPtr<CefV8Value> CreateObject();
    // An object whose properties declared with SetValue(key, access control, attribute) are read
    // and written through the accessor.
    static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor);
    static CefRefPtr<CefV8Value> CreateDate(const CefTime& date);
    static CefRefPtr<CefV8Value> CreateArray(int length);
    // A function that calls handler->Execute with the given name.
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    // A number that is a whole number in the signed 32-bit range.
    virtual bool IsInt() = 0;
    // A number that is a whole number in the unsigned 32-bit range.
    virtual bool IsUInt() = 0;
    // Any number.
    virtual bool IsDouble() = 0;
    virtual bool IsString() = 0;
    // Objects, arrays and functions.
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsFunction() = 0;

    virtual bool GetBoolValue() = 0;
    virtual int32_t GetIntValue() = 0;
    virtual uint32_t GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefString GetStringValue() = 0;
    // A string's first `units` UTF-16 units, and its whole length in `length`, without reading the
    // rest of a long string (a page's query may be hundreds of megabytes).
    virtual CefString GetStringHead(size_t units, size_t& length) = 0;

    // Objects: properties by name; arrays: elements by index.
    virtual bool HasValue(const CefString& key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
    virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, int attributes) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
    virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
    virtual int GetArrayLength() = 0;
    // Declares an accessor property on an object made with an accessor (in the current context).
    bool SetValue(const CefString& key, cef_v8_accesscontrol_t settings, int attribute);

    virtual CefString GetFunctionName() = 0;
    // Calls the function with the receiver (none: the global object) in the current context.
    // None when the function threw (the exception goes no further).
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) = 0;
    virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) = 0;
};

// Native functions of a page. Execute sets retval, or exception to make the call throw that
// message in the page; it returns true when it handled the call.
class CefV8Handler : public CefBaseRefCounted {
public:
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                         CefString& exception) = 0;
};

// Reads and writes the accessor properties of an object; true when it handled the access.
class CefV8Accessor : public CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value> value,
                     CefString& exception) = 0;
};

class CefV8Exception : public CefBaseRefCounted {
public:
    CefV8Exception(const CefString& message, const CefString& resourceName, int lineNumber,
                   int startColumn)
        : m_message(message), m_resource(resourceName), m_nLine(lineNumber), m_nColumn(startColumn) {}
    CefString GetMessage() const { return m_message; }
    CefString GetScriptResourceName() const { return m_resource; }
    int GetLineNumber() const { return m_nLine; }
    int GetStartColumn() const { return m_nColumn; }

private:
    CefString m_message;
    CefString m_resource;
    int m_nLine;
    int m_nColumn;
    IMPLEMENT_REFCOUNTING(CefV8Exception);
};

// The engine gives no stack of an uncaught error; the trace holds no frames.
class CefV8StackTrace : public CefBaseRefCounted {
public:
    int GetFrameCount() const { return 0; }

private:
    IMPLEMENT_REFCOUNTING(CefV8StackTrace);
};

// Registers a script extension: its code runs in every script context created afterwards, where
// its "native function NAME();" declarations reach the handler with the name NAME. Called once,
// from CefRenderProcessHandler::OnWebKitInitialized. With an origin (an address such as
// "scheme://host/"), only frames whose address has that scheme, host and port get the extension.
bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler);
bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler, const CefString& allowedOrigin);
