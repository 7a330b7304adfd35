// Dates, accessor objects and evaluation on JavaScriptCore. An accessor object is an instance of
// a class of the context whose property hooks send the declared names to its CefV8Accessor and
// leave every other name to the object's ordinary properties; a name is declared by writing a
// reserved property name, which the class's hook takes and never stores (the class is not made
// known to the page).
#include <set>
#include <string>

#include "platform/webfw/webkit/web_process/jsc_v8.h"

namespace webfw {
namespace {

constexpr char kAccessorClass[] = "WebfwAccessorObject";
constexpr char kClassKey[] = "webfw-accessor-class";
constexpr char kDeclarePrefix[] = "\x01webfw-declare:";

struct AccessorHolder {
    CefRefPtr<CefV8Accessor> accessor;
    std::set<std::string> names;
    JscContext* context;  // the context outlives the page's objects it made
};

JSCValue* GetAccessorProperty(JSCClass*, JSCContext* engine, gpointer instance, const char* name) {
    auto* holder = static_cast<AccessorHolder*>(instance);
    if (!holder || !holder->names.count(name) || !holder->context->IsValid()) return nullptr;
    CurrentContextScope scope(holder->context);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    if (!holder->accessor->Get(name, nullptr, retval, exception)) return nullptr;
    if (!exception.empty()) {
        jsc_context_throw(engine, exception.ToString().c_str());
        return jsc_value_new_undefined(engine);
    }
    JSCValue* result = NativeValue(retval);
    return result ? JSC_VALUE(g_object_ref(result)) : jsc_value_new_undefined(engine);
}

gboolean SetAccessorProperty(JSCClass*, JSCContext* engine, gpointer instance, const char* name, JSCValue* value) {
    auto* holder = static_cast<AccessorHolder*>(instance);
    if (!holder) return FALSE;
    const std::string key = name;
    const std::string prefix = kDeclarePrefix;
    if (key.compare(0, prefix.size(), prefix) == 0) {
        holder->names.insert(key.substr(prefix.size()));
        return TRUE;
    }
    if (!holder->names.count(key) || !holder->context->IsValid()) return FALSE;
    CurrentContextScope scope(holder->context);
    CefString exception;
    if (!holder->accessor->Set(key, nullptr, holder->context->Wrap(value), exception)) return FALSE;
    if (!exception.empty()) jsc_context_throw(engine, exception.ToString().c_str());
    return TRUE;
}

void DeleteHolder(gpointer instance) { delete static_cast<AccessorHolder*>(instance); }

JSCClassVTable g_accessorHooks = {GetAccessorProperty, SetAccessorProperty, nullptr, nullptr, nullptr,
                                  nullptr,             nullptr,             nullptr, nullptr};

// The accessor class of an engine context, registered at its first use.
JSCClass* AccessorClass(JSCContext* engine) {
    auto* klass = static_cast<JSCClass*>(g_object_get_data(G_OBJECT(engine), kClassKey));
    if (!klass) {
        klass = jsc_context_register_class(engine, kAccessorClass, nullptr, &g_accessorHooks, DeleteHolder);
        g_object_set_data(G_OBJECT(engine), kClassKey, klass);
    }
    return klass;
}

}  // namespace

CefRefPtr<CefV8Value> JscContext::MakeDate(double millisecondsSinceEpoch) {
    if (!m_pContext) return nullptr;
    JSCValue* constructor = jsc_context_get_value(m_pContext, "Date");
    JSCValue* date = jsc_value_is_constructor(constructor)
                         ? jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, millisecondsSinceEpoch, G_TYPE_NONE)
                         : nullptr;
    g_object_unref(constructor);
    if (jsc_context_get_exception(m_pContext)) {
        jsc_context_clear_exception(m_pContext);
        if (date) g_object_unref(date);
        return nullptr;
    }
    return date ? Adopt(date) : nullptr;
}

CefRefPtr<CefV8Value> JscContext::MakeAccessorObject(CefRefPtr<CefV8Accessor> accessor) {
    if (!m_pContext) return nullptr;
    auto* holder = new AccessorHolder{accessor, {}, this};
    return Adopt(jsc_value_new_object(m_pContext, holder, AccessorClass(m_pContext)));
}

bool JscContext::DeclareAccessor(CefRefPtr<CefV8Value> object, const std::string& key, int) {
    JSCValue* native = NativeValue(object);
    if (!m_pContext || !native || !jsc_value_is_object(native)) return false;
    const std::string declaration = kDeclarePrefix + key;
    JSCValue* nothing = jsc_value_new_undefined(m_pContext);
    jsc_value_object_set_property(native, declaration.c_str(), nothing);
    g_object_unref(nothing);
    // Only an accessor object's hook takes the declaration; any other object stored it.
    if (jsc_value_object_has_property(native, declaration.c_str())) {
        jsc_value_object_delete_property(native, declaration.c_str());
        return false;
    }
    return true;
}

bool JscContext::Evaluate(const std::string& code, CefRefPtr<CefV8Value>& retval,
                          CefRefPtr<CefV8Exception>& exception) {
    if (!m_pContext) return false;
    jsc_context_clear_exception(m_pContext);
    JSCValue* result = jsc_context_evaluate(m_pContext, code.data(), static_cast<gssize>(code.size()));
    if (JSCException* thrown = jsc_context_get_exception(m_pContext)) {
        const char* message = jsc_exception_get_message(thrown);
        const char* source = jsc_exception_get_source_uri(thrown);
        exception = new CefV8Exception(message ? message : "", source ? source : "",
                                       static_cast<int>(jsc_exception_get_line_number(thrown)),
                                       static_cast<int>(jsc_exception_get_column_number(thrown)));
        jsc_context_clear_exception(m_pContext);
        if (result) g_object_unref(result);
        return false;
    }
    retval = result ? Adopt(result) : MakeUndefined();
    return true;
}

}  // namespace webfw
