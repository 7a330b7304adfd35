// Dates, accessor objects and evaluation on JavaScriptCore. An accessor object is an instance of
// a class whose property hooks send the declared names to its CefV8Accessor and leave every
// other name to the object's ordinary properties; a name is declared by writing a reserved
// property name, which the class's hook takes and never stores (the class is not made known to
// the page).
#include <set>
#include <string>

#include "platform/webfw/webkit/web_process/jsc_v8.h"

namespace webfw {
namespace {

constexpr char kDeclarePrefix[] = "\x01webfw-declare:";

// Declared names only accumulate: a repeated declaration collapses into one entry, and none is
// ever removed.
struct AccessorHolder {
    CefRefPtr<CefV8Accessor> accessor;
    std::set<std::string> names;
    JscContext::Link context;  // the engine may keep the object longer than the context lives
};

// The holder and the context of a declared name; none for other names or a context gone.
AccessorHolder* DeclaredHolder(JSObjectRef object, const std::string& name, CefRefPtr<JscContext>& context) {
    auto* holder = static_cast<AccessorHolder*>(JSObjectGetPrivate(object));
    if (!holder || !holder->names.count(name)) return nullptr;
    context = *holder->context;
    return context && context->IsValid() ? holder : nullptr;
}

// Returning null leaves the lookup to the object's ordinary properties. That happens for
// undeclared names, for a dead context and when the accessor's Get returns false. The accessor is
// passed no object.
JSValueRef GetAccessorProperty(JSContextRef caller, JSObjectRef object, JSStringRef name, JSValueRef* exception) {
    const std::string key = TextOf(name).ToString();
    CefRefPtr<JscContext> context;
    AccessorHolder* holder = DeclaredHolder(object, key, context);
    if (!holder) return nullptr;
    CurrentContextScope scope(context);
    CefRefPtr<CefV8Value> retval;
    CefString error;
    if (!holder->accessor->Get(key, nullptr, retval, error)) return nullptr;
    if (!error.empty()) {
        *exception = NewScriptError(caller, error);
        return JSValueMakeUndefined(caller);
    }
    return retval ? NativeValue(retval) : JSValueMakeUndefined(caller);
}

bool SetAccessorProperty(JSContextRef caller, JSObjectRef object, JSStringRef name, JSValueRef value,
                         JSValueRef* exception) {
    const std::string key = TextOf(name).ToString();
    const std::string prefix = kDeclarePrefix;
    // Example: writing the prefix followed by "count" declares "count". Returning true tells the
    // engine the write was handled, so nothing is stored.
    if (key.compare(0, prefix.size(), prefix) == 0) {
        auto* holder = static_cast<AccessorHolder*>(JSObjectGetPrivate(object));
        if (!holder) return false;
        holder->names.insert(key.substr(prefix.size()));
        return true;
    }
    CefRefPtr<JscContext> context;
    AccessorHolder* holder = DeclaredHolder(object, key, context);
    // Returning false stores the value as an ordinary property. That happens for undeclared names
    // and when the accessor's Set declines. A set that reports an error is thrown but still counts
    // as handled.
    if (!holder) return false;
    CurrentContextScope scope(context);
    CefString error;
    if (!holder->accessor->Set(key, nullptr, context->Wrap(value), error)) return false;
    if (!error.empty()) *exception = NewScriptError(caller, error);
    return true;
}

// Runs on collection and drops the accessor and the declared names.
void FinalizeAccessorObject(JSObjectRef object) { delete static_cast<AccessorHolder*>(JSObjectGetPrivate(object)); }

JSClassRef AccessorClass() {
    static JSClassRef kind = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Object";
        definition.getProperty = GetAccessorProperty;
        definition.setProperty = SetAccessorProperty;
        definition.finalize = FinalizeAccessorObject;
        return JSClassCreate(&definition);
    }();
    return kind;
}

// Each byte becomes one UTF-16 unit, so only ASCII comes out as written. The declaration names in
// DeclareAccessor go through this.
JSStringRef NameOf(const char* text) {
    std::u16string name;
    for (const char* c = text; *c; ++c) name.push_back(static_cast<char16_t>(*c));
    return NewScriptString(name);
}

// A member of a thrown error object, or nothing.
JSValueRef MemberOf(JSContextRef context, JSValueRef value, const char* member) {
    if (!value || !JSValueIsObject(context, value)) return nullptr;
    JSStringRef name = NameOf(member);
    JSValueRef result = JSObjectGetProperty(context, const_cast<JSObjectRef>(value), name, nullptr);
    JSStringRelease(name);
    return result && !JSValueIsUndefined(context, result) ? result : nullptr;
}

CefString StringOf(JSContextRef context, JSValueRef value) {
    if (!value) return CefString();
    JSStringRef text = JSValueToStringCopy(context, value, nullptr);
    if (!text) return CefString();
    CefString result = TextOf(text);
    JSStringRelease(text);
    return result;
}

// A missing member reads as 0.
int NumberOf(JSContextRef context, JSValueRef value) {
    return value ? static_cast<int>(JSValueToNumber(context, value, nullptr)) : 0;
}

}  // namespace

CefRefPtr<CefV8Value> JscContext::MakeDate(double millisecondsSinceEpoch) {
    if (!m_pContext) return nullptr;
    JSValueRef time = JSValueMakeNumber(m_script, millisecondsSinceEpoch);
    JSValueRef exception = nullptr;
    // The Date is built from one argument, the milliseconds since the epoch. A throw or a null
    // object gives null.
    JSObjectRef date = JSObjectMakeDate(m_script, 1, &time, &exception);
    return date && !exception ? Wrap(date) : nullptr;
}

CefRefPtr<CefV8Value> JscContext::MakeAccessorObject(CefRefPtr<CefV8Accessor> accessor) {
    if (!m_pContext) return nullptr;
    return Wrap(JSObjectMake(m_script, AccessorClass(), new AccessorHolder{accessor, {}, m_link}));
}

// The attribute is ignored. An object counts as an accessor object when its hook swallows the
// declaration: a plain object keeps the property, which is deleted again, and the call returns
// false.
bool JscContext::DeclareAccessor(CefRefPtr<CefV8Value> object, const std::string& key, int) {
    JSValueRef native = NativeValue(object);
    if (!m_pContext || !native || !JSValueIsObject(m_script, native)) return false;
    auto* target = const_cast<JSObjectRef>(native);
    JSStringRef declaration = NameOf((kDeclarePrefix + key).c_str());
    JSObjectSetProperty(m_script, target, declaration, JSValueMakeUndefined(m_script), kJSPropertyAttributeNone,
                        nullptr);
    // Only an accessor object's hook takes the declaration; any other object stored it.
    const bool stored = JSObjectHasProperty(m_script, target, declaration);
    if (stored) JSObjectDeleteProperty(m_script, target, declaration, nullptr);
    JSStringRelease(declaration);
    return !stored;
}

bool JscContext::Evaluate(const std::string& code, CefRefPtr<CefV8Value>& retval,
                          CefRefPtr<CefV8Exception>& exception) {
    if (!m_pContext) return false;
    // The code is read as a NUL-terminated UTF-8 string, so it ends at its first NUL. It is
    // evaluated with the global as this, no source URL and a starting line of 1.
    JSStringRef script = JSStringCreateWithUTF8CString(code.c_str());
    JSValueRef thrown = nullptr;
    JSValueRef result = JSEvaluateScript(m_script, script, nullptr, nullptr, 1, &thrown);
    JSStringRelease(script);
    if (thrown) {
        JSValueRef message = MemberOf(m_script, thrown, "message");
        // The message falls back to the thrown value's own string form when there is no message
        // member. A missing sourceURL gives empty text, and a missing line or column gives 0.
        exception = new CefV8Exception(StringOf(m_script, message ? message : thrown),
                                       StringOf(m_script, MemberOf(m_script, thrown, "sourceURL")),
                                       NumberOf(m_script, MemberOf(m_script, thrown, "line")),
                                       NumberOf(m_script, MemberOf(m_script, thrown, "column")));
        return false;
    }
    // On failure `retval` is left untouched. A null result becomes undefined.
    retval = result ? Wrap(result) : MakeUndefined();
    return true;
}

}  // namespace webfw
