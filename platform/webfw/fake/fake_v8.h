/*
 * A fake FakeContext creates every FakeValue through Make, and each value keeps a reference back
 * to the context that made it. One FakeValue class serves every kind of value: the Kind given at
 * construction fixes which Is* questions answer true, while the public data fields can be filled
 * for any kind. The getters read those fields without checking the kind, so a String value asked
 * for a number gives the default 0. Tests build values through the context's Make* methods and
 * then fill or inspect the fields directly.
 */
#pragma once
// An in-process script engine for unit tests: values, objects, arrays and functions, and
// contexts with a global object. Functions are native (a CefV8Handler) or page functions (a
// C++ closure standing for script).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/webfw/backend.h"

namespace webfw {

class FakeContext;

// One class for all kinds; the kind cannot change after construction, only the data fields can.
class FakeValue : public CefV8Value {
public:
    // Object, Array and Function all answer true to IsObject, so arrays and functions can also
    // carry named properties.
    enum class Kind { Undefined, Null, Bool, Number, String, Object, Array, Function };
    using Script = std::function<CefRefPtr<CefV8Value>(const CefV8ValueList&)>;

    FakeValue(CefRefPtr<FakeContext> context, Kind kind) : m_context(context), m_kind(kind) {}

    // Read by every numeric getter; the integer getters truncate it toward zero, so 2.9 reads as 2
    // and -2.9 as -2.
    double number = 0;
    bool boolean = false;
    CefString text;
    // Named properties, keyed by the key converted with ToString, so lookups compare those
    // converted strings exactly.
    std::map<std::string, CefRefPtr<CefV8Value>> properties;
    // Array slots in index order; their count is what GetArrayLength reports.
    std::vector<CefRefPtr<CefV8Value>> elements;
    CefString functionName;
    // For a native function: the handler the context was given in MakeFunction.
    CefRefPtr<CefV8Handler> handler;
    Script script;

    bool IsValid() override { return true; }
    bool IsUndefined() override { return m_kind == Kind::Undefined; }
    bool IsNull() override { return m_kind == Kind::Null; }
    bool IsBool() override { return m_kind == Kind::Bool; }
    bool IsInt() override;
    bool IsUInt() override;
    bool IsDouble() override { return m_kind == Kind::Number; }
    bool IsString() override { return m_kind == Kind::String; }
    bool IsObject() override { return m_kind == Kind::Object || m_kind == Kind::Array || m_kind == Kind::Function; }
    bool IsArray() override { return m_kind == Kind::Array; }
    bool IsFunction() override { return m_kind == Kind::Function; }
    bool GetBoolValue() override { return boolean; }
    int32_t GetIntValue() override { return static_cast<int32_t>(number); }
    uint32_t GetUIntValue() override { return static_cast<uint32_t>(number); }
    double GetDoubleValue() override { return number; }
    CefString GetStringValue() override { return text; }
    // length is set to the size of the whole text, while the returned head holds at most units
    // UTF-16 units; for example "hello" with units 3 gives "hel" and length 5.
    CefString GetStringHead(size_t units, size_t& length) override {
        length = text.size();
        return text.ToString16().substr(0, units);
    }
    // Checks only the named properties, never the array elements.
    bool HasValue(const CefString& key) override { return properties.count(key.ToString()) != 0; }
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, int attributes) override;
    CefRefPtr<CefV8Value> GetValue(int index) override;
    bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
    int GetArrayLength() override { return static_cast<int>(elements.size()); }
    CefString GetFunctionName() override { return functionName; }
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override;
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments) override;

private:
    CefRefPtr<FakeContext> m_context;
    Kind m_kind;
    std::map<std::string, int> m_attributes;
    IMPLEMENT_REFCOUNTING(FakeValue);
};

// Every value made here holds a reference back to this context, and the context's global object is
// kept in m_global.
class FakeContext : public EngineContext {
public:
    FakeContext(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) : m_browser(browser), m_frame(frame) {}

    // Releases what the context holds (its global object and everything on it).
    void Invalidate();
    // The message a native function threw last in this context.
    std::string lastException;
    // Extensions installed in this context, by name.
    std::map<std::string, ExtensionInfo> extensions;

    // Starts true.
    bool IsValid() override { return m_bValid; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_browser; }
    CefRefPtr<CefFrame> GetFrame() override { return m_frame; }
    CefRefPtr<CefV8Value> GetGlobal() override;
    // True only for this very object; another context with the same browser and frame is not the
    // same.
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

    // Each call returns a new value object, so two undefined values are distinct objects.
    CefRefPtr<CefV8Value> MakeUndefined() override { return Make(FakeValue::Kind::Undefined); }
    CefRefPtr<CefV8Value> MakeNull() override { return Make(FakeValue::Kind::Null); }
    CefRefPtr<CefV8Value> MakeBool(bool value) override;
    CefRefPtr<CefV8Value> MakeNumber(double value) override;
    CefRefPtr<CefV8Value> MakeString(const CefString& value) override;
    CefRefPtr<CefV8Value> MakeObject() override { return Make(FakeValue::Kind::Object); }
    CefRefPtr<CefV8Value> MakeArray(int length) override;
    CefRefPtr<CefV8Value> MakeFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) override;
    CefRefPtr<CefV8Value> MakeScriptFunction(FakeValue::Script script);

private:
    // The single place where values are constructed; the public Make* methods go through it.
    CefRefPtr<FakeValue> Make(FakeValue::Kind kind) { return new FakeValue(this, kind); }

    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    CefRefPtr<CefV8Value> m_global;
    bool m_bValid = true;
    IMPLEMENT_REFCOUNTING(FakeContext);
};

}  // namespace webfw
