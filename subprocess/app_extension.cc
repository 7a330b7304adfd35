/*
 * Implements the native side of the page's app object. The script text declares three native
 * functions, and Execute dispatches them to SendMessage, SetMessageCallback and
 * RemoveMessageCallback. SendMessage turns a name and an optional array into a process message for
 * the browser process, converting the array through V8ArrayToList under element and byte budgets
 * read from two settings. Callbacks are stored in and removed from the renderer app, keyed by name
 * and browser identifier. ListToV8Array converts a list back into a script array.
 */
#include "subprocess/app_extension.h"

#include <cstdio>
#include <cstdlib>

#include "platform/webfw/cef_message_router.h"
#include "subprocess/renderer_app.h"

const char kAppExtensionName[] = "v8/app";
const char kInvalidMethodArguments[] = "Invalid method arguments";

// Reuses an existing app object or creates one, and wraps each native declaration in a function,
// so the page calls app.sendMessage and the others rather than the natives directly.
const char kAppExtensionCode[] =
    "var app;\n"
    "if (!app)\n"
    "  app = {};\n"
    "(function() {\n"
    "  app.sendMessage = function(name, arguments) {\n"
    "    native function sendMessage();\n"
    "    return sendMessage(name, arguments);\n"
    "  };\n"
    "  app.setMessageCallback = function(name, callback) {\n"
    "    native function setMessageCallback();\n"
    "    return setMessageCallback(name, callback);\n"
    "  };\n"
    "  app.removeMessageCallback = function(name) {\n"
    "    native function removeMessageCallback();\n"
    "    return removeMessageCallback(name);\n"
    "  };\n"
    "})();\n";

bool AppExtensionHandler::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>& retval, CefString& exception) {
    bool accepted = false;
    if (name == "sendMessage") {
        accepted = SendMessage(arguments);
    } else if (name == "setMessageCallback") {
        accepted = SetMessageCallback(arguments);
    } else if (name == "removeMessageCallback") {
        accepted = RemoveMessageCallback(arguments, retval);
    }
    // Unknown names also leave accepted false, so they throw too. Returning true tells the engine
    // the call was handled, and the exception text is then thrown in the page.
    if (!accepted) exception = kInvalidMethodArguments;
    return true;
}

bool AppExtensionHandler::SendMessage(const CefV8ValueList& arguments) {
    // Takes one or two arguments, the first a string. A second argument that is not an array is
    // ignored, and the message is sent with no arguments.
    if ((arguments.size() != 1 && arguments.size() != 2) || !arguments[0]->IsString()) return false;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    CefString messageName = arguments[0]->GetStringValue();
    // The router's own message names are refused: a page must not forge queries or cancels.
    if (!browser || messageName.empty() || webfw::IsRouterMessageName(CefMessageRouterConfig(), messageName)) {
        return false;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(messageName);
    // Only a failed conversion stops the send. The partly filled list is dropped together with the
    // message.
    if (arguments.size() == 2 && arguments[1]->IsArray() && !V8ArrayToList(arguments[1], message->GetArgumentList())) {
        fprintf(stderr, "app.sendMessage: message \"%s\" refused: more than %s elements or %s bytes\n",
                messageName.ToString().c_str(), MESSAGE_MAX_ELEMENTS.Value().c_str(),
                MESSAGE_MAX_BYTES.Value().c_str());
        return false;
    }
    browser->SendProcessMessage(PID_BROWSER, message);
    return true;
}

bool AppExtensionHandler::SetMessageCallback(const CefV8ValueList& arguments) {
    if (arguments.size() != 2 || !arguments[0]->IsString() || !arguments[1]->IsFunction()) return false;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context || !context->GetBrowser()) return false;
    // The callback is stored together with its current context under the name and the browser's
    // identifier.
    m_app->StoreMessageCallback(arguments[0]->GetStringValue().ToString(), context->GetBrowser()->GetIdentifier(),
                                context, arguments[1]);
    return true;
}

bool AppExtensionHandler::RemoveMessageCallback(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
    if (arguments.size() != 1 || !arguments[0]->IsString()) return false;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context || !context->GetBrowser()) return false;
    bool removed = m_app->DropMessageCallback(arguments[0]->GetStringValue().ToString(),
                                              context->GetBrowser()->GetIdentifier());
    // Returns true only when a callback was found for this name and browser. A missing callback
    // still counts as an accepted call, returning false to the page instead of throwing.
    retval = CefV8Value::CreateBool(removed);
    return true;
}

namespace {

// The setting's value, or its default when the value is not a positive number.
size_t Bound(const CSetting& setting) {
    const std::string text = setting.Value();
    char* end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, 10);
    // For example, "abc", "12x", empty text or "0" all fall back to the default, while "500" gives
    // 500.
    if (end == text.c_str() || *end != '\0' || value == 0) return strtoull(setting.DefaultValue(), nullptr, 10);
    return static_cast<size_t>(value);
}

// What is left of one message's bounds while its arrays are read.
struct Budget {
    size_t elements;
    size_t bytes;

    // All or nothing: if either part would drop below zero, nothing is taken, so the budget keeps
    // what it had before the failed call.
    bool Take(size_t count, size_t size) {
        if (count > elements || size > bytes) return false;
        elements -= count;
        bytes -= size;
        return true;
    }
};

// Each element is charged 8 bytes on top of any string text. For example, an array of 10 numbers
// costs 10 elements and 80 bytes.
constexpr size_t kElementBytes = 8;

// The text's size in UTF-8 (a surrogate counts 2: a pair is one 4-byte code point).
size_t Utf8Size(const std::u16string& text) {
    size_t size = 0;
    // For example, "a" counts 1, U+00E9 counts 2, U+20AC counts 3, and a surrogate pair counts 2 +
    // 2 = 4.
    for (char16_t unit : text) size += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF) ? 2 : 3;
    return size;
}

bool FillList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list, int depth, Budget& budget) {
    const int length = array->GetArrayLength();
    // An empty array returns at once without resizing, so the list keeps whatever it held.
    if (length <= 0) return true;
    const size_t count = static_cast<size_t>(length);
    // Checked before anything is sized from the length (a sparse array can claim 2^31 - 1).
    if (!budget.Take(count, count * kElementBytes)) return false;
    list->SetSize(count);
    for (size_t index = 0; index < count; ++index) {
        CefRefPtr<CefV8Value> value = array->GetValue(static_cast<int>(index));
        if (!value) continue;
        if (value->IsArray()) {
            // At the nesting limit a nested array is skipped and its slot stays as SetSize left
            // it. This also stops an array that contains itself after 32 levels.
            if (depth >= kMaxNesting) continue;
            CefRefPtr<CefListValue> nested = CefListValue::Create();
            // The nested array charges the same budget, so the limits hold across all levels
            // together. A failure at any depth aborts the whole conversion.
            if (!FillList(value, nested, depth + 1, budget)) return false;
            list->SetList(index, nested);
        } else if (value->IsString()) {
            CefString text = value->GetStringValue();
            // A string is charged bytes only, because its element was already counted with its
            // array.
            if (!budget.Take(0, Utf8Size(text.ToString16()))) return false;
            list->SetString(index, text);
        } else if (value->IsBool()) {
            list->SetBool(index, value->GetBoolValue());
        } else if (value->IsInt()) {
            list->SetInt(index, value->GetIntValue());
        } else if (value->IsDouble()) {
            // Objects, functions, undefined and null match no branch and keep the slot SetSize
            // made.
            list->SetDouble(index, value->GetDoubleValue());
        }
    }
    return true;
}

CefRefPtr<CefV8Value> ToScript(CefRefPtr<CefListValue> list, size_t index) {
    switch (list->GetType(index)) {
        case VTYPE_BOOL:
            return CefV8Value::CreateBool(list->GetBool(index));
        case VTYPE_INT:
            return CefV8Value::CreateInt(list->GetInt(index));
        case VTYPE_DOUBLE:
            return CefV8Value::CreateDouble(list->GetDouble(index));
        case VTYPE_STRING:
            return CefV8Value::CreateString(list->GetString(index));
        case VTYPE_LIST: {
            CefRefPtr<CefListValue> nested = list->GetList(index);
            // The script array is made with the nested list's size and filled recursively. If
            // CreateArray fails, the null result is returned and the caller turns it into a script
            // null.
            CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(nested->GetSize()));
            if (array) ListToV8Array(nested, array);
            return array;
        }
        default:
            return CefV8Value::CreateNull();
    }
}

}  // namespace

bool V8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list) {
    // Each call gets a fresh budget, with the bounds read from the settings each time, so every
    // message is checked against the full limits.
    Budget budget{Bound(MESSAGE_MAX_ELEMENTS), Bound(MESSAGE_MAX_BYTES)};
    return FillList(array, list, 0, budget);
}

void ListToV8Array(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array) {
    const size_t size = list->GetSize();
    for (size_t i = 0; i < size; ++i) {
        CefRefPtr<CefV8Value> value = ToScript(list, i);
        // A null from ToScript becomes a script null, so every index of the array gets a value.
        array->SetValue(static_cast<int>(i), value ? value : CefV8Value::CreateNull());
    }
}
