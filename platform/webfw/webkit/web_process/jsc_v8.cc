/*
 * Implements the script API over JavaScriptCore's C API. A JscContext makes values, and each
 * JscValue protects one JSValueRef until its last reference goes, working through its context's
 * global context. Native functions get their handler through a NativeFunction block that holds the
 * context's Link rather than the context, so a function that outlives its document finds a null
 * link and returns undefined. Text passes through NewScriptString and TextOf, and property names
 * go through ScriptName's small process-wide cache. After Invalidate, every Make call of this file
 * returns null.
 */
#include "platform/webfw/webkit/web_process/jsc_v8.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace webfw {

// The length is passed in UTF-16 units rather than as a terminated string, so an embedded NUL
// stays part of the text.
JSStringRef NewScriptString(const std::u16string& text) {
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size());
}

// The JSStringRef is released once the engine value exists; the Error is built from that one
// value, its message.
JSValueRef NewScriptError(JSContextRef context, const CefString& message) {
    JSStringRef text = NewScriptString(message.ToString16());
    JSValueRef value = JSValueMakeString(context, text);
    JSStringRelease(text);
    return JSObjectMakeError(context, 1, &value, nullptr);
}

CefString TextOf(JSStringRef string) {
    const size_t length = JSStringGetLength(string);
    const auto* units = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string));
    std::u16string text(units, length);
    // Example: D83D DE00 is a valid pair, so both units are kept and the low one is skipped. A
    // DC00 on its own, or a D800 as the last unit, becomes FFFD.
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        if (unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        } else {
            text[i] = 0xFFFD;
        }
    }
    return CefString(text);
}

namespace {

// A property name made once and kept for the process (never released: no engine call may run
// from a static destructor).
JSStringRef KeptName(const char16_t* name) { return NewScriptString(name); }

// Made on first use and shared by every context for the process.
JSStringRef LengthName() {
    static const JSStringRef name = KeptName(u"length");
    return name;
}

// The engine's string for a property name. The names a page's code reads again and again (the
// members of a query, say) are made once; past kMaxKeptNames, a name is made for the one call.
class ScriptName {
public:
    // Looks the name up in the cache first. When the cache declines it, as with the 65th distinct
    // name or a name of 33 units, an owned string is made, and the destructor releases it.
    explicit ScriptName(const CefString& name) : m_name(Kept(name.ToString16())) {
        if (!m_name) m_name = m_owned = NewScriptString(name.ToString16());
    }
    ~ScriptName() {
        if (m_owned) JSStringRelease(m_owned);
    }
    ScriptName(const ScriptName&) = delete;
    ScriptName& operator=(const ScriptName&) = delete;
    operator JSStringRef() const { return m_name; }

private:
    static constexpr size_t kMaxKeptNames = 64;
    static constexpr size_t kMaxKeptLength = 32;

    static JSStringRef Kept(const std::u16string& name) {
        // Lives as long as the process (no engine call may run from a static destructor).
        static auto& kept = *new std::unordered_map<std::u16string, JSStringRef>();
        auto it = kept.find(name);
        if (it != kept.end()) return it->second;
        // Names already kept still hit after the cap. Past the cap, a name misses every time and
        // is never added.
        if (kept.size() >= kMaxKeptNames || name.size() > kMaxKeptLength) return nullptr;
        return kept.emplace(name, NewScriptString(name)).first->second;
    }

    JSStringRef m_name;
    JSStringRef m_owned = nullptr;
};

// Holds a reference to its context and protects its value, so the collector keeps the value while
// the wrapper lives. The unprotect in the destructor is valid because the context, which this
// wrapper keeps alive, retains its global context.
class JscValue : public CefV8Value {
public:
    JscValue(CefRefPtr<JscContext> context, JSValueRef value) : m_context(context), m_value(value) {
        JSValueProtect(m_context->Script(), m_value);
    }
    ~JscValue() override { JSValueUnprotect(m_context->Script(), m_value); }

    JSValueRef Native() const { return m_value; }

    // Reports the context's state, not the value's: every value of an invalidated context reads as
    // invalid.
    bool IsValid() override { return m_context->IsValid(); }
    bool IsUndefined() override { return JSValueIsUndefined(Script(), m_value); }
    bool IsNull() override { return JSValueIsNull(Script(), m_value); }
    bool IsBool() override { return JSValueIsBoolean(Script(), m_value); }
    // Example: 3.0 is an int, 3.5 is not, and 2147483648 is not. NaN fails in IsWhole because
    // trunc(NaN) never equals NaN.
    bool IsInt() override { return IsWhole(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()); }
    bool IsUInt() override { return IsWhole(0, std::numeric_limits<uint32_t>::max()); }
    bool IsDouble() override { return JSValueIsNumber(Script(), m_value); }
    bool IsString() override { return JSValueIsString(Script(), m_value); }
    bool IsObject() override { return JSValueIsObject(Script(), m_value); }
    bool IsArray() override { return JSValueIsArray(Script(), m_value); }
    bool IsFunction() override { return IsObject() && JSObjectIsFunction(Script(), Object()); }
    bool GetBoolValue() override { return JSValueToBoolean(Script(), m_value); }
    // Example: 4294967297 wraps to 1. -1 gives -1 + 2^32 = 4294967295, whose bits read as -1.
    // 2147483648 reads as -2147483648. -3.7 truncates to -3 first.
    int32_t GetIntValue() override {
        // ToInt32: modulo 2^32, NaN and the infinities give 0.
        const double number = Number();
        if (!std::isfinite(number)) return 0;
        const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
        const auto bits = static_cast<uint32_t>(static_cast<int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
        return static_cast<int32_t>(bits);
    }
    // Example: 3.9 gives 3, -0 gives 0 and 5e9 gives 4294967295.
    uint32_t GetUIntValue() override {
        const double number = Number();
        // Negative and NaN read as 0, beyond the range as its largest value.
        if (!(number > 0)) return 0;
        return number >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(number);
    }
    double GetDoubleValue() override { return Number(); }

    CefString GetStringValue() override {
        // A non-string gives empty text; numbers and objects are not converted to strings here.
        if (!IsString()) return CefString();
        JSStringRef string = JSValueToStringCopy(Script(), m_value, nullptr);
        if (!string) return CefString();
        CefString text = TextOf(string);
        JSStringRelease(string);
        return text;
    }

    // The head comes from the first bytes of the UTF-8 form, which the engine converts only as far
    // as they go; a lone surrogate stops that form early, and then the whole text is read.
    CefString GetStringHead(size_t units, size_t& length) override {
        // `length` is the full length in units, even when a shorter head is returned, and stays 0
        // for a non-string.
        length = 0;
        if (!IsString()) return CefString();
        JSStringRef string = JSValueToStringCopy(Script(), m_value, nullptr);
        if (!string) return CefString();
        length = JSStringGetLength(string);
        const size_t wanted = std::min(units, length);
        // A UTF-16 unit takes at most three bytes of UTF-8 (a pair of them, four).
        std::string bytes(3 * wanted + 1, '\0');
        // The returned count includes the terminating NUL, hence the minus one. Example: asking 10
        // units of a 1000-unit text uses a 31-byte buffer. ASCII text yields 30 units, which are
        // cut back to 10.
        const size_t written = JSStringGetUTF8CString(string, bytes.data(), bytes.size());
        std::u16string head = Utf8ToUtf16(std::string_view(bytes.data(), written > 0 ? written - 1 : 0));
        // Only when the conversion gave fewer units than wanted is the whole text converted, which
        // costs time linear in the full length.
        if (head.size() < wanted) head = TextOf(string).ToString16();
        JSStringRelease(string);
        head.resize(std::min(head.size(), wanted));
        return head;
    }

    bool HasValue(const CefString& key) override {
        return IsObject() && JSObjectHasProperty(Script(), Object(), ScriptName(key));
    }

    // A non-object gives null. For an object, a getter that throws or a missing result gives a
    // value holding undefined.
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        if (!IsObject()) return nullptr;
        JSValueRef exception = nullptr;
        JSValueRef value = JSObjectGetProperty(Script(), Object(), ScriptName(key), &exception);
        return Own(exception || !value ? JSValueMakeUndefined(Script()) : value);
    }

    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, int attributes) override {
        if (!IsObject() || !value) return false;
        // Returns false for a non-object or a null value, and also when the engine reports an
        // exception, such as a throwing setter.
        ScriptName name(key);
        JSPropertyAttributes flags = kJSPropertyAttributeNone;
        if (attributes & V8_PROPERTY_ATTRIBUTE_READONLY) flags |= kJSPropertyAttributeReadOnly;
        if (attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM) flags |= kJSPropertyAttributeDontEnum;
        if (attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE) flags |= kJSPropertyAttributeDontDelete;
        // The engine defines a property with attributes only when it has none of that name yet.
        if (flags != kJSPropertyAttributeNone) JSObjectDeleteProperty(Script(), Object(), name, nullptr);
        JSValueRef exception = nullptr;
        JSObjectSetProperty(Script(), Object(), name, NativeValue(value), flags, &exception);
        return exception == nullptr;
    }

    CefRefPtr<CefV8Value> GetValue(int index) override {
        // A negative index gives null rather than being wrapped to a large unsigned one.
        if (!IsObject() || index < 0) return nullptr;
        JSValueRef exception = nullptr;
        JSValueRef value =
            JSObjectGetPropertyAtIndex(Script(), Object(), static_cast<unsigned>(index), &exception);
        return Own(exception || !value ? JSValueMakeUndefined(Script()) : value);
    }

    bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
        if (!IsObject() || index < 0 || !value) return false;
        JSValueRef exception = nullptr;
        JSObjectSetPropertyAtIndex(Script(), Object(), static_cast<unsigned>(index), NativeValue(value), &exception);
        return exception == nullptr;
    }

    int GetArrayLength() override {
        if (!IsArray()) return 0;
        JSValueRef value = JSObjectGetProperty(Script(), Object(), LengthName(), nullptr);
        // Array lengths go up to 2^32 - 1: larger ones read as the largest int, never negative.
        const double result = value ? JSValueToNumber(Script(), value, nullptr) : 0;
        if (!(result > 0)) return 0;
        return result >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(result);
    }

    CefString GetFunctionName() override {
        // Reads the function's "name" property. A non-function, or a name that is not a string,
        // gives empty text.
        CefRefPtr<CefV8Value> name = IsFunction() ? GetValue(CefString(u"name")) : nullptr;
        return name && name->IsString() ? name->GetStringValue() : CefString();
    }

    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override {
        return ExecuteFunctionWithContext(m_context, object, arguments);
    }

    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments) override {
        // The function runs with the given context current. The returned value is wrapped in this
        // value's context.
        if (!IsFunction() || !context || !context->IsValid()) return nullptr;
        CefRefPtr<JscContext> target(static_cast<JscContext*>(context.get()));
        CurrentContextScope scope(target);
        JSGlobalContextRef script = target->Script();
        std::vector<JSValueRef> params;
        params.reserve(arguments.size());
        for (const auto& argument : arguments) {
            // A null argument is passed as undefined.
            params.push_back(argument ? NativeValue(argument) : JSValueMakeUndefined(script));
        }
        JSValueRef receiver = object ? NativeValue(object) : nullptr;
        // A missing or primitive receiver is passed as null, which the engine treats as calling
        // without an explicit this object.
        JSObjectRef self = receiver && JSValueIsObject(script, receiver) ? const_cast<JSObjectRef>(receiver) : nullptr;
        JSValueRef exception = nullptr;
        JSValueRef result = JSObjectCallAsFunction(script, Object(), self, params.size(), params.data(), &exception);
        // A throwing function gives none; its exception goes no further.
        if (exception) return nullptr;
        return Own(result ? result : JSValueMakeUndefined(script));
    }

private:
    JSGlobalContextRef Script() const { return m_context->Script(); }
    JSObjectRef Object() const { return const_cast<JSObjectRef>(m_value); }
    // ToNumber; a conversion that throws gives NaN.
    double Number() {
        JSValueRef exception = nullptr;
        const double number = JSValueToNumber(Script(), m_value, &exception);
        return exception ? std::numeric_limits<double>::quiet_NaN() : number;
    }

    // Infinity passes the trunc test but fails the range test.
    bool IsWhole(double low, double high) {
        if (!JSValueIsNumber(Script(), m_value)) return false;
        const double number = JSValueToNumber(Script(), m_value, nullptr);
        return std::trunc(number) == number && number >= low && number <= high;
    }

    // The new value shares this value's context, whichever context produced the engine value.
    CefRefPtr<CefV8Value> Own(JSValueRef value) { return new JscValue(m_context, value); }

    CefRefPtr<JscContext> m_context;
    JSValueRef m_value;
    IMPLEMENT_REFCOUNTING(JscValue);
};

// The private data of a native function of the layer.
struct NativeFunction {
    // The Link, not the context: a function held by the page must not keep the document's global
    // alive.
    JscContext::Link context;
    CefRefPtr<CefV8Handler> handler;
    CefString name;
};

// The engine's this object is ignored: the handler is always given the context's global. An error
// string is thrown as an Error, and a null result becomes undefined.
JSValueRef CallNativeFunction(JSContextRef caller, JSObjectRef function, JSObjectRef, size_t count,
                              const JSValueRef values[], JSValueRef* exception) {
    auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
    CefRefPtr<JscContext> self = native ? *native->context : nullptr;
    // A collected or invalidated context makes the call a no-op that returns undefined.
    if (!self || !self->IsValid()) return JSValueMakeUndefined(caller);
    CefV8ValueList arguments;
    arguments.reserve(count);
    for (size_t i = 0; i < count; ++i) arguments.push_back(self->Wrap(values[i]));
    CurrentContextScope scope(self);
    CefRefPtr<CefV8Value> retval;
    CefString error;
    native->handler->Execute(native->name, self->GetGlobal(), arguments, retval, error);
    if (!error.empty()) {
        *exception = NewScriptError(caller, error);
        return JSValueMakeUndefined(caller);
    }
    return retval ? NativeValue(retval) : JSValueMakeUndefined(caller);
}

// Runs when the engine collects the function, dropping the handler reference and the link.
void FinalizeNativeFunction(JSObjectRef function) { delete static_cast<NativeFunction*>(JSObjectGetPrivate(function)); }

// Objects of this class are called like functions; their prototype is Function.prototype.
JSClassRef NativeFunctionClass() {
    // Created once and shared by every context; never released.
    static JSClassRef kind = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Function";
        definition.callAsFunction = CallNativeFunction;
        definition.finalize = FinalizeNativeFunction;
        return JSClassCreate(&definition);
    }();
    return kind;
}

struct GlibClosure {
    // Boxes the std::function on the heap so it can travel through GLib as a gpointer.
    std::function<JSCValue*(GPtrArray*)> body;
};

JSCValue* CallGlibClosure(GPtrArray* args, gpointer data) { return static_cast<GlibClosure*>(data)->body(args); }

// GLib calls this when the JSC function is freed, ending the closure's ownership.
void DestroyGlibClosure(gpointer data) { delete static_cast<GlibClosure*>(data); }

}  // namespace

JSValueRef NativeValue(const CefRefPtr<CefV8Value>& value) {
    // Every CefV8Value handed here must be a JscValue; a null pointer gives a null engine value.
    return value ? static_cast<JscValue*>(value.get())->Native() : nullptr;
}

// Takes a GLib reference and retains the global context. The link points at this object until the
// destructor clears it.
JscContext::JscContext(JSCContext* context, JSGlobalContextRef script, CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame)
    : m_pContext(JSC_CONTEXT(g_object_ref(context))),
      m_script(JSGlobalContextRetain(script)),
      m_link(std::make_shared<JscContext*>(this)),
      m_browser(browser),
      m_frame(frame) {
    m_global = JSContextGetGlobalObject(m_script);
    // This wrapper holds a reference to the context, so the context cannot be destroyed until
    // Invalidate drops it.
    m_globalValue = Wrap(m_global);
    // Read before any page script runs, so that a page cannot change what native functions inherit.
    static const JSStringRef functionName = KeptName(u"Function");
    static const JSStringRef prototypeName = KeptName(u"prototype");
    JSValueRef constructor = JSObjectGetProperty(m_script, m_global, functionName, nullptr);
    JSValueRef prototype = constructor && JSValueIsObject(m_script, constructor)
                               ? JSObjectGetProperty(m_script, const_cast<JSObjectRef>(constructor), prototypeName,
                                                     nullptr)
                               : nullptr;
    // When Function.prototype is missing or not an object, native functions keep the prototype
    // JSObjectMake gave them.
    if (prototype && JSValueIsObject(m_script, prototype)) {
        m_functionPrototype = const_cast<JSObjectRef>(prototype);
        JSValueProtect(m_script, m_functionPrototype);
    }
}

// The link is cleared first, so functions and accessor objects the engine still holds see no
// context. Because m_globalValue holds this object, the destructor runs only after Invalidate,
// which therefore returns at once here. The global context is released last.
JscContext::~JscContext() {
    *m_link = nullptr;
    Invalidate();
    JSGlobalContextRelease(m_script);
}

// Running this a second time does nothing. The prototype is unprotected while m_script is still
// retained.
void JscContext::Invalidate() {
    if (!m_pContext) return;
    g_object_unref(m_pContext);
    m_pContext = nullptr;
    if (m_functionPrototype) JSValueUnprotect(m_script, m_functionPrototype);
    m_functionPrototype = nullptr;
    // The global's value holds this context: the last reference may go with it.
    CefRefPtr<CefV8Value> global;
    // The member is emptied before the reference is dropped at the end of the function, so if that
    // drop destroys this context, the destructor finds nothing left to release.
    global.swap(m_globalValue);
}

// Does no validity check, so it also works in the constructor and after invalidation, with
// m_script still retained.
CefRefPtr<CefV8Value> JscContext::Wrap(JSValueRef value) { return new JscValue(this, value); }

JSCValue* JscContext::NewNativeFunction(const char* name, std::function<JSCValue*(GPtrArray*)> body) {
    // Ownership of the closure passes to GLib, which frees it through DestroyGlibClosure.
    auto closure = std::make_unique<GlibClosure>(GlibClosure{std::move(body)});
    return jsc_value_new_function_variadic(m_pContext, name, G_CALLBACK(CallGlibClosure), closure.release(),
                                           DestroyGlibClosure, JSC_TYPE_VALUE);
}

CefRefPtr<CefV8Value> JscContext::GetGlobal() { return m_pContext ? m_globalValue : nullptr; }

CefRefPtr<CefV8Value> JscContext::MakeUndefined() { return m_pContext ? Wrap(JSValueMakeUndefined(m_script)) : nullptr; }
CefRefPtr<CefV8Value> JscContext::MakeNull() { return m_pContext ? Wrap(JSValueMakeNull(m_script)) : nullptr; }
CefRefPtr<CefV8Value> JscContext::MakeBool(bool value) {
    return m_pContext ? Wrap(JSValueMakeBoolean(m_script, value)) : nullptr;
}
CefRefPtr<CefV8Value> JscContext::MakeNumber(double value) {
    return m_pContext ? Wrap(JSValueMakeNumber(m_script, value)) : nullptr;
}
CefRefPtr<CefV8Value> JscContext::MakeString(const CefString& value) {
    if (!m_pContext) return nullptr;
    JSStringRef text = NewScriptString(value.ToString16());
    CefRefPtr<CefV8Value> string = Wrap(JSValueMakeString(m_script, text));
    JSStringRelease(text);
    return string;
}
CefRefPtr<CefV8Value> JscContext::MakeObject() {
    return m_pContext ? Wrap(JSObjectMake(m_script, nullptr, nullptr)) : nullptr;
}

// Example: MakeArray(3) gives an empty array whose length is 3. A negative length makes the engine
// throw a RangeError, which is ignored, and the array stays at length 0.
CefRefPtr<CefV8Value> JscContext::MakeArray(int length) {
    if (!m_pContext) return nullptr;
    JSObjectRef array = JSObjectMakeArray(m_script, 0, nullptr, nullptr);
    if (!array) return nullptr;
    JSObjectSetProperty(m_script, array, LengthName(), JSValueMakeNumber(m_script, length), kJSPropertyAttributeNone,
                        nullptr);
    return Wrap(array);
}

CefRefPtr<CefV8Value> JscContext::MakeFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    if (!m_pContext) return nullptr;
    // The private block owns the link, the handler and the name, and FinalizeNativeFunction frees
    // it. Taking the page's Function.prototype lets the function inherit call and apply.
    JSObjectRef function = JSObjectMake(m_script, NativeFunctionClass(), new NativeFunction{m_link, handler, name});
    if (m_functionPrototype) JSObjectSetPrototype(m_script, function, m_functionPrototype);
    static const JSStringRef nameName = KeptName(u"name");
    JSStringRef text = NewScriptString(name.ToString16());
    // The name is set read-only and not enumerable.
    JSObjectSetProperty(m_script, function, nameName, JSValueMakeString(m_script, text),
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
    JSStringRelease(text);
    return Wrap(function);
}

}  // namespace webfw
