#include "subprocess/app_extension.h"

#include "platform/webfw/cef_message_router.h"
#include "subprocess/renderer_app.h"

const char kAppExtensionName[] = "v8/app";
const char kInvalidMethodArguments[] = "Invalid method arguments";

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
    if (!accepted) exception = kInvalidMethodArguments;
    return true;
}

bool AppExtensionHandler::SendMessage(const CefV8ValueList& arguments) {
    if ((arguments.size() != 1 && arguments.size() != 2) || !arguments[0]->IsString()) return false;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    CefString messageName = arguments[0]->GetStringValue();
    // The router's own message names are refused: a page must not forge queries or cancels.
    if (!browser || messageName.empty() || webfw::IsRouterMessageName(CefMessageRouterConfig(), messageName)) {
        return false;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(messageName);
    if (arguments.size() == 2 && arguments[1]->IsArray()) V8ArrayToList(arguments[1], message->GetArgumentList());
    browser->SendProcessMessage(PID_BROWSER, message);
    return true;
}

bool AppExtensionHandler::SetMessageCallback(const CefV8ValueList& arguments) {
    if (arguments.size() != 2 || !arguments[0]->IsString() || !arguments[1]->IsFunction()) return false;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context || !context->GetBrowser()) return false;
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
    retval = CefV8Value::CreateBool(removed);
    return true;
}

namespace {

void FillList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list, int depth) {
    const int length = array->GetArrayLength();
    if (length <= 0) return;
    list->SetSize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        CefRefPtr<CefV8Value> value = array->GetValue(i);
        const size_t index = static_cast<size_t>(i);
        if (!value) continue;
        if (value->IsArray()) {
            if (depth >= kMaxNesting) continue;
            CefRefPtr<CefListValue> nested = CefListValue::Create();
            FillList(value, nested, depth + 1);
            list->SetList(index, nested);
        } else if (value->IsString()) {
            list->SetString(index, value->GetStringValue());
        } else if (value->IsBool()) {
            list->SetBool(index, value->GetBoolValue());
        } else if (value->IsInt()) {
            list->SetInt(index, value->GetIntValue());
        } else if (value->IsDouble()) {
            list->SetDouble(index, value->GetDoubleValue());
        }
    }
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
            CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(nested->GetSize()));
            if (array) ListToV8Array(nested, array);
            return array;
        }
        default:
            return CefV8Value::CreateNull();
    }
}

}  // namespace

void V8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list) { FillList(array, list, 0); }

void ListToV8Array(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array) {
    const size_t size = list->GetSize();
    for (size_t i = 0; i < size; ++i) {
        CefRefPtr<CefV8Value> value = ToScript(list, i);
        array->SetValue(static_cast<int>(i), value ? value : CefV8Value::CreateNull());
    }
}
