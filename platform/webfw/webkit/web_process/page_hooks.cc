/*
 * Installs three window listeners into a script context and turns trusted focus and error events
 * into the layer's node and exception objects. Listen registers each native function on the global
 * object with addEventListener: focusin and focusout in the capture phase, error in the bubble
 * phase. The small property readers turn engine values into strings, booleans and integers,
 * release each property reference they fetch, and fall back to empty, false or zero when the
 * property has another type. NodeOf decides whether the focus target is editable from its tag, its
 * contentEditable flag and its input type.
 */
#include "platform/webfw/webkit/web_process/page_hooks.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace webfw {
namespace {

// Input types that take typed text.
constexpr const char* kTextInputTypes[] = {"text",  "search", "url",  "tel",            "email", "password",
                                           "number", "date",  "time", "datetime-local", "month", "week"};

// The value as text, in UTF-8 with its length. The engine's UTF-8 conversion stops at a lone
// surrogate: a string is made well-formed first.
std::string ScriptText(JSCValue* value) {
    // wellFormed stays null for non-strings, so those are converted directly. For strings, the
    // result of toWellFormed replaces the value only when that result is itself a string.
    JSCValue* wellFormed = nullptr;
    if (jsc_value_is_string(value)) {
        JSCContext* engine = jsc_value_get_context(value);
        wellFormed = jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE);
        // A throwing call leaves an exception on the context. It is cleared here so the conversion
        // quietly falls back to the original value and the page never sees it.
        if (jsc_context_get_exception(engine)) jsc_context_clear_exception(engine);
        if (wellFormed && !jsc_value_is_string(wellFormed)) g_clear_object(&wellFormed);
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(wellFormed ? wellFormed : value);
    if (wellFormed) g_object_unref(wellFormed);
    // When no bytes come back, the result is an empty string.
    if (!bytes) return std::string();
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    // Building the string with the explicit size keeps embedded NUL characters instead of stopping
    // at the first one.
    std::string text(static_cast<const char*>(data), size);
    g_bytes_unref(bytes);
    return text;
}

std::string StringProperty(JSCValue* object, const char* name) {
    // A null or non-object gives an empty string, as does a property that is not a string (a
    // numeric property also reads as "").
    if (!object || !jsc_value_is_object(object)) return std::string();
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string result;
    if (jsc_value_is_string(value)) result = ScriptText(value);
    g_object_unref(value);
    return result;
}

bool BoolProperty(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return false;
    JSCValue* value = jsc_value_object_get_property(object, name);
    // Only a real boolean true counts. A truthy string or the number 1 reads as false.
    bool result = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    return result;
}

int IntProperty(JSCValue* object, const char* name) {
    // There is no object check here, unlike the other readers. The only callers pass an event that
    // EventArgument has already checked.
    JSCValue* value = jsc_value_object_get_property(object, name);
    // Non-numbers read as 0. Numbers are converted with 32-bit integer conversion, so 12.7 gives
    // 12.
    int result = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
    g_object_unref(value);
    return result;
}

// The event's property as an object, or none (a reference is returned).
JSCValue* ObjectProperty(JSCValue* event, const char* name) {
    JSCValue* value = jsc_value_object_get_property(event, name);
    // The caller owns the returned reference and must release it.
    if (jsc_value_is_object(value)) return value;
    g_object_unref(value);
    return nullptr;
}

CefRefPtr<CefDOMNode> NodeOf(JSCValue* element) {
    std::string tag = StringProperty(element, "tagName");
    // The tag is upper-cased so the comparisons below do not depend on the case the document
    // reports.
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::toupper(c); });
    // TEXTAREA and contentEditable elements count as editable. For INPUT, this result is replaced
    // below.
    bool editable = BoolProperty(element, "isContentEditable") || tag == "TEXTAREA";
    if (tag == "INPUT") {
        std::string type = StringProperty(element, "type");
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
        // An input with an empty type counts as text. Type "Checkbox" lowers to "checkbox", which
        // is not in the list, so the element is not editable even if it is contentEditable.
        editable = type.empty() || std::find(std::begin(kTextInputTypes), std::end(kTextInputTypes), type) !=
                                       std::end(kTextInputTypes);
    }
    return new CefDOMNode(editable, tag);
}

JSCValue* EventArgument(GPtrArray* args) {
    // With no argument there is no event, and the listener does nothing.
    if (args->len < 1) return nullptr;
    auto* event = JSC_VALUE(args->pdata[0]);
    // Events made by page script through dispatchEvent have isTrusted false and are dropped, so
    // script cannot forge focus or error reports.
    return jsc_value_is_object(event) && BoolProperty(event, "isTrusted") ? event : nullptr;
}

void Listen(JscContext& context, const char* type, JSCValue* listener, bool capture) {
    // Listen takes over the listener reference. After registering, it releases that reference
    // along with the global object, so each caller passes a fresh function.
    JSCValue* global = jsc_context_get_global_object(context.Native());
    JSCValue* result = jsc_value_object_invoke_method(global, "addEventListener", G_TYPE_STRING, type,
                                                      JSC_TYPE_VALUE, listener, G_TYPE_BOOLEAN, capture, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(global);
    g_object_unref(listener);
}

}  // namespace

void InstallPageHooks(JscContext& context, std::function<void(CefRefPtr<CefDOMNode>)> onFocus,
                      std::function<void(CefRefPtr<CefV8Exception>)> onError) {
    JSCContext* native = context.Native();
    // Without a native context no listener is installed, and neither callback is ever called.
    if (!native) return;
    // Capturing at the window runs this before the target's own handlers, so they cannot stop
    // propagation and hide the focus change.
    Listen(context, "focusin", context.NewNativeFunction("", [onFocus](GPtrArray* args) {
        if (JSCValue* event = EventArgument(args)) {
            JSCValue* target = ObjectProperty(event, "target");
            if (target) {
                // The target reference is released after onFocus gets its node object. That object
                // carries only the editable flag and the tag, not the element.
                onFocus(NodeOf(target));
                g_object_unref(target);
            }
        }
        // Each listener returns undefined to the page.
        return jsc_value_new_undefined(jsc_context_get_current());
    }), true);
    Listen(context, "focusout", context.NewNativeFunction("", [onFocus](GPtrArray* args) {
        if (JSCValue* event = EventArgument(args)) {
            // Focus moving to another node is reported by that node's focusin.
            JSCValue* next = ObjectProperty(event, "relatedTarget");
            // A relatedTarget object means focus is moving to another node, so nothing is reported
            // here. Only focus that leaves with no next node reports null.
            if (next) {
                g_object_unref(next);
            } else {
                onFocus(nullptr);
            }
        }
        return jsc_value_new_undefined(jsc_context_get_current());
    }), true);
    // Not capturing, so error events fired at elements that do not bubble to the window are not
    // seen here. The uncaught script error event is fired at the window itself.
    Listen(context, "error", context.NewNativeFunction("", [onError](GPtrArray* args) {
        if (JSCValue* event = EventArgument(args)) {
            // A missing message or filename gives an empty string, and a missing line or column
            // gives 0.
            onError(new CefV8Exception(StringProperty(event, "message"), StringProperty(event, "filename"),
                                       IntProperty(event, "lineno"), IntProperty(event, "colno")));
        }
        return jsc_value_new_undefined(jsc_context_get_current());
    }), false);
}

}  // namespace webfw
