#include "platform/webfw/webkit/web_process/jsc_v8.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace webfw {
namespace {

class JscValue : public CefV8Value {
public:
    // Takes over the reference.
    JscValue(CefRefPtr<JscContext> context, JSCValue* value) : m_context(context), m_pValue(value) {}
    ~JscValue() override { g_object_unref(m_pValue); }

    JSCValue* Native() const { return m_pValue; }

    bool IsValid() override { return m_context->IsValid(); }
    bool IsUndefined() override { return jsc_value_is_undefined(m_pValue); }
    bool IsNull() override { return jsc_value_is_null(m_pValue); }
    bool IsBool() override { return jsc_value_is_boolean(m_pValue); }
    bool IsInt() override { return IsWhole(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()); }
    bool IsUInt() override { return IsWhole(0, std::numeric_limits<uint32_t>::max()); }
    bool IsDouble() override { return jsc_value_is_number(m_pValue); }
    bool IsString() override { return jsc_value_is_string(m_pValue); }
    bool IsObject() override { return jsc_value_is_object(m_pValue); }
    bool IsArray() override { return jsc_value_is_array(m_pValue); }
    bool IsFunction() override { return jsc_value_is_function(m_pValue); }
    bool GetBoolValue() override { return jsc_value_to_boolean(m_pValue); }
    int32_t GetIntValue() override { return jsc_value_to_int32(m_pValue); }
    uint32_t GetUIntValue() override { return static_cast<uint32_t>(jsc_value_to_double(m_pValue)); }
    double GetDoubleValue() override { return jsc_value_to_double(m_pValue); }

    CefString GetStringValue() override { return CefString(ScriptText(m_pValue)); }

    bool HasValue(const CefString& key) override {
        return IsObject() && jsc_value_object_has_property(m_pValue, key.ToString().c_str());
    }

    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        if (!IsObject()) return nullptr;
        return Own(jsc_value_object_get_property(m_pValue, key.ToString().c_str()));
    }

    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, int attributes) override {
        if (!IsObject() || !value) return false;
        std::string name = key.ToString();
        if (attributes == V8_PROPERTY_ATTRIBUTE_NONE) {
            jsc_value_object_set_property(m_pValue, name.c_str(), NativeValue(value));
            return true;
        }
        int flags = 0;
        if (!(attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
        if (!(attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
        if (!(attributes & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= JSC_VALUE_PROPERTY_WRITABLE;
        jsc_value_object_define_property_data(m_pValue, name.c_str(), static_cast<JSCValuePropertyFlags>(flags),
                                              NativeValue(value));
        return true;
    }

    CefRefPtr<CefV8Value> GetValue(int index) override {
        if (!IsObject() || index < 0) return nullptr;
        return Own(jsc_value_object_get_property_at_index(m_pValue, static_cast<guint>(index)));
    }

    bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
        if (!IsObject() || index < 0 || !value) return false;
        jsc_value_object_set_property_at_index(m_pValue, static_cast<guint>(index), NativeValue(value));
        return true;
    }

    int GetArrayLength() override {
        if (!IsArray()) return 0;
        JSCValue* length = jsc_value_object_get_property(m_pValue, "length");
        // Array lengths go up to 2^32 - 1: larger ones read as the largest int, never negative.
        const double result = jsc_value_to_double(length);
        g_object_unref(length);
        if (!(result > 0)) return 0;
        return result >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(result);
    }

    CefString GetFunctionName() override {
        CefRefPtr<CefV8Value> name = IsFunction() ? GetValue(CefString("name")) : nullptr;
        return name && name->IsString() ? name->GetStringValue() : CefString();
    }

    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override {
        return ExecuteFunctionWithContext(m_context, object, arguments);
    }

    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments) override {
        if (!IsFunction() || !context || !context->IsValid()) return nullptr;
        CefRefPtr<JscContext> target(static_cast<JscContext*>(context.get()));
        CurrentContextScope scope(target);
        std::vector<JSCValue*> params;
        std::vector<JSCValue*> owned;
        auto add = [&](const CefRefPtr<CefV8Value>& value) {
            JSCValue* native = value ? NativeValue(value) : nullptr;
            if (!native) {
                native = jsc_value_new_undefined(target->Native());
                owned.push_back(native);
            }
            params.push_back(native);
        };
        if (object) add(object);
        for (const auto& argument : arguments) add(argument);
        JSCContext* engine = jsc_value_get_context(m_pValue);
        jsc_context_clear_exception(engine);
        JSCValue* result =
            object ? jsc_value_object_invoke_methodv(m_pValue, "call", static_cast<guint>(params.size()), params.data())
                   : jsc_value_function_callv(m_pValue, static_cast<guint>(params.size()), params.data());
        for (JSCValue* value : owned) g_object_unref(value);
        if (jsc_context_get_exception(engine)) {
            jsc_context_clear_exception(engine);
            if (result) g_object_unref(result);
            return nullptr;
        }
        return result ? Own(result) : target->MakeUndefined();
    }

private:
    bool IsWhole(double low, double high) {
        if (!jsc_value_is_number(m_pValue)) return false;
        double number = jsc_value_to_double(m_pValue);
        return std::trunc(number) == number && number >= low && number <= high;
    }

    CefRefPtr<CefV8Value> Own(JSCValue* value) { return new JscValue(m_context, value); }

    CefRefPtr<JscContext> m_context;
    JSCValue* m_pValue;
    IMPLEMENT_REFCOUNTING(JscValue);
};

struct NativeClosure {
    std::function<JSCValue*(GPtrArray*)> body;
};

JSCValue* CallNativeClosure(GPtrArray* args, gpointer data) { return static_cast<NativeClosure*>(data)->body(args); }

void DestroyNativeClosure(gpointer data) { delete static_cast<NativeClosure*>(data); }

}  // namespace

// The engine's UTF-8 conversion stops at a lone surrogate: a string is made well-formed first.
std::string ScriptText(JSCValue* value) {
    JSCValue* wellFormed = nullptr;
    if (jsc_value_is_string(value)) {
        JSCContext* engine = jsc_value_get_context(value);
        wellFormed = jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE);
        if (jsc_context_get_exception(engine)) jsc_context_clear_exception(engine);
        if (wellFormed && !jsc_value_is_string(wellFormed)) g_clear_object(&wellFormed);
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(wellFormed ? wellFormed : value);
    if (wellFormed) g_object_unref(wellFormed);
    if (!bytes) return std::string();
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    std::string text(static_cast<const char*>(data), size);
    g_bytes_unref(bytes);
    return text;
}

JSCValue* NativeValue(const CefRefPtr<CefV8Value>& value) {
    return value ? static_cast<JscValue*>(value.get())->Native() : nullptr;
}

JscContext::JscContext(JSCContext* context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : m_pContext(JSC_CONTEXT(g_object_ref(context))), m_browser(browser), m_frame(frame) {}

JscContext::~JscContext() { Invalidate(); }

void JscContext::Invalidate() {
    if (m_pGlobal) g_object_unref(m_pGlobal);
    m_pGlobal = nullptr;
    if (m_pContext) g_object_unref(m_pContext);
    m_pContext = nullptr;
}

CefRefPtr<CefV8Value> JscContext::Adopt(JSCValue* value) { return new JscValue(this, value); }

CefRefPtr<CefV8Value> JscContext::Wrap(JSCValue* value) { return Adopt(JSC_VALUE(g_object_ref(value))); }

JSCValue* JscContext::NewNativeFunction(const char* name, std::function<JSCValue*(GPtrArray*)> body) {
    auto closure = std::make_unique<NativeClosure>(NativeClosure{std::move(body)});
    return jsc_value_new_function_variadic(m_pContext, name, G_CALLBACK(CallNativeClosure), closure.release(),
                                           DestroyNativeClosure, JSC_TYPE_VALUE);
}

CefRefPtr<CefV8Value> JscContext::GetGlobal() {
    if (!m_pContext) return nullptr;
    // Every native call is handed the global object: its engine value is made once.
    if (!m_pGlobal) m_pGlobal = jsc_context_get_global_object(m_pContext);
    return Wrap(m_pGlobal);
}

CefRefPtr<CefV8Value> JscContext::MakeUndefined() {
    return m_pContext ? Adopt(jsc_value_new_undefined(m_pContext)) : nullptr;
}
CefRefPtr<CefV8Value> JscContext::MakeNull() { return m_pContext ? Adopt(jsc_value_new_null(m_pContext)) : nullptr; }
CefRefPtr<CefV8Value> JscContext::MakeBool(bool value) {
    return m_pContext ? Adopt(jsc_value_new_boolean(m_pContext, value)) : nullptr;
}
CefRefPtr<CefV8Value> JscContext::MakeNumber(double value) {
    return m_pContext ? Adopt(jsc_value_new_number(m_pContext, value)) : nullptr;
}
CefRefPtr<CefV8Value> JscContext::MakeString(const CefString& value) {
    if (!m_pContext) return nullptr;
    // From bytes with their length, so that a NUL stays.
    std::string text = value.ToString();
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* string = jsc_value_new_string_from_bytes(m_pContext, bytes);
    g_bytes_unref(bytes);
    return Adopt(string);
}
CefRefPtr<CefV8Value> JscContext::MakeObject() {
    return m_pContext ? Adopt(jsc_value_new_object(m_pContext, nullptr, nullptr)) : nullptr;
}

CefRefPtr<CefV8Value> JscContext::MakeArray(int length) {
    if (!m_pContext) return nullptr;
    JSCValue* array = jsc_value_new_array(m_pContext, G_TYPE_NONE);
    JSCValue* size = jsc_value_new_number(m_pContext, length);
    jsc_value_object_set_property(array, "length", size);
    g_object_unref(size);
    return Adopt(array);
}

CefRefPtr<CefV8Value> JscContext::MakeFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    if (!m_pContext) return nullptr;
    CefRefPtr<JscContext> self(this);
    std::string functionName = name.ToString();
    return Adopt(NewNativeFunction(functionName.c_str(), [self, handler, functionName](GPtrArray* args) {
        JSCContext* caller = jsc_context_get_current();
        if (!self->IsValid()) return jsc_value_new_undefined(caller);
        CefV8ValueList arguments;
        for (guint i = 0; i < args->len; ++i) arguments.push_back(self->Wrap(JSC_VALUE(args->pdata[i])));
        CurrentContextScope scope(self);
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        handler->Execute(functionName, self->GetGlobal(), arguments, retval, exception);
        if (!exception.empty()) {
            jsc_context_throw(caller, exception.ToString().c_str());
            return jsc_value_new_undefined(caller);
        }
        JSCValue* result = NativeValue(retval);
        return result ? JSC_VALUE(g_object_ref(result)) : jsc_value_new_undefined(caller);
    }));
}

}  // namespace webfw
