/*
 * Small in-memory script engine for the renderer fake. FakeValue keeps properties, elements and
 * function data for each kind. Each value keeps its context and uses it to make undefined results.
 * FakeContext makes values, creates its global object on first use, and holds the exception text
 * from the last failed handler call. Calls make the context current while they run; an invalid
 * context refuses to run functions.
 */
#include "platform/webfw/fake/fake_v8.h"

#include <cmath>
#include <limits>

namespace webfw {

bool FakeValue::IsInt() {
    // A whole number within int32 range: 3.0 passes, while 3.5 and 2147483648 fail.
    return m_kind == Kind::Number && std::trunc(number) == number &&
           number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max();
}

bool FakeValue::IsUInt() {
    // A whole number from 0 to 4294967295; -1 fails.
    return m_kind == Kind::Number && std::trunc(number) == number && number >= 0 &&
           number <= std::numeric_limits<uint32_t>::max();
}

CefRefPtr<CefV8Value> FakeValue::GetValue(const CefString& key) {
    auto it = properties.find(key.ToString());
    // A missing property gives a fresh undefined from this value's context, never null.
    return it == properties.end() ? m_context->MakeUndefined() : it->second;
}

bool FakeValue::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, int attributes) {
    if (!IsObject() || !value) return false;
    std::string name = key.ToString();
    auto it = m_attributes.find(name);
    // A property once set read-only can't be overwritten; attributes are replaced on each
    // successful set.
    if (it != m_attributes.end() && (it->second & V8_PROPERTY_ATTRIBUTE_READONLY)) return false;
    properties[name] = value;
    m_attributes[name] = attributes;
    return true;
}

CefRefPtr<CefV8Value> FakeValue::GetValue(int index) {
    // Out-of-range reads, negative ones included, give undefined.
    if (index < 0 || index >= static_cast<int>(elements.size())) return m_context->MakeUndefined();
    return elements[static_cast<size_t>(index)];
}

bool FakeValue::SetValue(int index, CefRefPtr<CefV8Value> value) {
    if (m_kind != Kind::Array || index < 0 || !value) return false;
    if (static_cast<size_t>(index) >= elements.size()) {
        // Writes past the end grow the array with undefined: length 2, setting index 4 gives
        // length 5 with 2 and 3 undefined.
        elements.resize(static_cast<size_t>(index) + 1, m_context->MakeUndefined());
    }
    elements[static_cast<size_t>(index)] = value;
    return true;
}

CefRefPtr<CefV8Value> FakeValue::ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) {
    return ExecuteFunctionWithContext(m_context, object, arguments);
}

CefRefPtr<CefV8Value> FakeValue::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                            CefRefPtr<CefV8Value> object,
                                                            const CefV8ValueList& arguments) {
    // Non-functions and missing or invalid contexts give null.
    if (m_kind != Kind::Function || !context || !context->IsValid()) return nullptr;
    CefRefPtr<FakeContext> fakeContext(static_cast<FakeContext*>(context.get()));
    CurrentContextScope scope(fakeContext);
    // Script functions return their body's result directly; lastException is not touched.
    if (script) return script(arguments);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    // With no receiver given, the context's global object is used.
    handler->Execute(functionName, object ? object : context->GetGlobal(), arguments, retval, exception);
    if (!exception.empty()) {
        fakeContext->lastException = exception.ToString();
        // Null marks a throw; the text is left in lastException for the caller.
        return nullptr;
    }
    return retval ? retval : fakeContext->MakeUndefined();
}

void FakeContext::Invalidate() {
    // After this GetGlobal returns null, and ExecuteFunctionWithContext refuses to run with this
    // context.
    m_bValid = false;
    m_global = nullptr;
    extensions.clear();
}

CefRefPtr<CefV8Value> FakeContext::GetGlobal() {
    // Created on first request and kept, so later calls get the same object.
    if (!m_global && m_bValid) m_global = MakeObject();
    return m_global;
}

CefRefPtr<CefV8Value> FakeContext::MakeBool(bool value) {
    CefRefPtr<FakeValue> result = Make(FakeValue::Kind::Bool);
    result->boolean = value;
    return result;
}

CefRefPtr<CefV8Value> FakeContext::MakeNumber(double value) {
    CefRefPtr<FakeValue> result = Make(FakeValue::Kind::Number);
    result->number = value;
    return result;
}

CefRefPtr<CefV8Value> FakeContext::MakeString(const CefString& value) {
    CefRefPtr<FakeValue> result = Make(FakeValue::Kind::String);
    result->text = value;
    return result;
}

CefRefPtr<CefV8Value> FakeContext::MakeArray(int length) {
    CefRefPtr<FakeValue> result = Make(FakeValue::Kind::Array);
    // Every slot starts as undefined.
    result->elements.assign(static_cast<size_t>(length), MakeUndefined());
    return result;
}

CefRefPtr<CefV8Value> FakeContext::MakeFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    CefRefPtr<FakeValue> result = Make(FakeValue::Kind::Function);
    result->functionName = name;
    result->handler = handler;
    return result;
}

CefRefPtr<CefV8Value> FakeContext::MakeScriptFunction(FakeValue::Script script) {
    CefRefPtr<FakeValue> result = Make(FakeValue::Kind::Function);
    // Function run by a C++ body instead of a handler; it has no name.
    result->script = std::move(script);
    return result;
}

}  // namespace webfw
