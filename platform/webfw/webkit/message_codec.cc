#include "platform/webfw/webkit/message_codec.h"

#include <string>

namespace webfw {
namespace codec {
namespace {

GVariant* EncodeSlot(const ValueSlot& slot);

GVariant* EncodeDictionary(const CefDictionaryValue& dictionary) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, slot] : dictionary.Slots()) {
        g_variant_builder_add(&builder, "{sv}", key.ToString().c_str(), EncodeSlot(slot));
    }
    return g_variant_builder_end(&builder);
}

GVariant* EncodeSlot(const ValueSlot& slot) {
    switch (SlotType(slot)) {
        case VTYPE_BOOL:
            return g_variant_new_boolean(std::get<bool>(slot));
        case VTYPE_INT:
            return g_variant_new_int32(std::get<int>(slot));
        case VTYPE_DOUBLE:
            return g_variant_new_double(std::get<double>(slot));
        case VTYPE_STRING:
            return g_variant_new_string(std::get<CefString>(slot).ToString().c_str());
        case VTYPE_BINARY: {
            const auto& bytes = std::get<CefRefPtr<CefBinaryValue>>(slot)->Bytes();
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        }
        case VTYPE_DICTIONARY:
            return EncodeDictionary(*std::get<CefRefPtr<CefDictionaryValue>>(slot));
        case VTYPE_LIST:
            return EncodeList(*std::get<CefRefPtr<CefListValue>>(slot));
        default:
            return g_variant_new_tuple(nullptr, 0);
    }
}

void DecodeInto(CefListValue& list, size_t index, GVariant* value, int depth);

CefRefPtr<CefListValue> DecodeListAt(GVariant* variant, int depth) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) return list;
    const size_t count = g_variant_n_children(variant);
    list->SetSize(count);
    for (size_t i = 0; i < count; ++i) {
        GVariant* boxed = g_variant_get_child_value(variant, i);
        GVariant* value = g_variant_get_variant(boxed);
        DecodeInto(*list, i, value, depth);
        g_variant_unref(value);
        g_variant_unref(boxed);
    }
    return list;
}

CefRefPtr<CefDictionaryValue> DecodeDictionary(GVariant* variant, int depth) {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    const char* key;
    GVariant* value;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        // A one-element list carries the value through the list decoder.
        CefRefPtr<CefListValue> holder = CefListValue::Create();
        DecodeInto(*holder, 0, value, depth);
        dictionary->SetSlot(key, holder->Slots()[0]);
        g_variant_unref(value);
    }
    return dictionary;
}

void DecodeInto(CefListValue& list, size_t index, GVariant* value, int depth) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        list.SetBool(index, g_variant_get_boolean(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        list.SetInt(index, g_variant_get_int32(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        list.SetDouble(index, g_variant_get_double(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        list.SetString(index, std::string(g_variant_get_string(value, nullptr)));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const void* bytes = g_variant_get_fixed_array(value, &size, 1);
        list.SetBinary(index, CefBinaryValue::Create(bytes, size));
    } else if (depth < kMaxDepth && g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}"))) {
        list.SetDictionary(index, DecodeDictionary(value, depth + 1));
    } else if (depth < kMaxDepth && g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) {
        list.SetList(index, DecodeListAt(value, depth + 1));
    } else {
        list.SetNull(index);
    }
}

}  // namespace

GVariant* EncodeList(const CefListValue& list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (const ValueSlot& slot : list.Slots()) g_variant_builder_add(&builder, "v", EncodeSlot(slot));
    return g_variant_builder_end(&builder);
}

GVariant* EncodeEnvelope(const FrameInfo& frame, bool wantsReply, const CefListValue& list) {
    return g_variant_new("(tsbb@av)", static_cast<guint64>(frame.id), frame.url.c_str(), frame.isMain,
                         wantsReply, EncodeList(list));
}

CefRefPtr<CefListValue> DecodeList(GVariant* variant) { return DecodeListAt(variant, 0); }

bool DecodeEnvelope(GVariant* variant, FrameInfo& frame, bool& wantsReply, CefRefPtr<CefListValue>& list) {
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(tsbbav)"))) return false;
    guint64 id = 0;
    const char* url = nullptr;
    gboolean isMain = FALSE;
    gboolean reply = FALSE;
    GVariant* args = nullptr;
    g_variant_get(variant, "(t&sbb@av)", &id, &url, &isMain, &reply, &args);
    frame.id = static_cast<int64>(id);
    frame.url = url ? url : "";
    frame.isMain = isMain;
    wantsReply = reply;
    list = DecodeList(args);
    g_variant_unref(args);
    return true;
}

CefRefPtr<CefProcessMessage> MakeMessage(const char* name, CefRefPtr<CefListValue> list) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(std::string(name ? name : ""));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    for (size_t i = 0; i < list->GetSize(); ++i) args->SetSlot(i, list->Slots()[i]);
    return message;
}

}  // namespace codec
}  // namespace webfw
