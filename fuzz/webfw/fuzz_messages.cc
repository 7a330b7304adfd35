// What the UI process reads from a web process and a page: a user message's parameters (any
// bytes as a GVariant of the envelope's type), read whole or header first with long texts cut to
// their head, the message router's argument lists decoded from them (queries, cancels, offers),
// and the frame addresses whose origin decides what a page may do.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/webfw/cef_parser.h"
#include "platform/webfw/impl/router_protocol.h"
#include "platform/webfw/webkit/message_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    if (selector & 1) {
        std::string url(reinterpret_cast<const char*>(data), size);
        CefURLParts parts;
        CefParseURL(url, parts);
        webfw::IsSameOrigin(url, "zorclient://app/");
        return 0;
    }
    gpointer bytes = g_memdup2(data, size);
    GVariant* variant = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, size, FALSE, g_free, bytes);
    g_variant_ref_sink(variant);
    webfw::FrameInfo frame;
    bool wantsReply = false;
    CefRefPtr<CefListValue> args = CefListValue::Create();
    if (webfw::codec::DecodeEnvelope(variant, frame, wantsReply, *args)) {
        CefMessageRouterConfig config;
        for (const char* name : {"cefQueryMsg", "cefQueryCancelMsg"}) {
            CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
            for (size_t i = 0; i < args->GetSize(); ++i) message->GetArgumentList()->SetSlot(i, args->Slots()[i]);
            webfw::router::Query query;
            webfw::router::Answer answer;
            webfw::router::Cancel cancel;
            webfw::router::Offer offer;
            webfw::router::GoAhead goAhead;
            webfw::router::Decode(config, *message, query);
            webfw::router::Decode(config, *message, answer);
            webfw::router::Decode(config, *message, cancel);
            webfw::router::Decode(config, *message, offer);
            webfw::router::Decode(config, *message, goAhead);
        }
        CefURLParts parts;
        CefParseURL(frame.url, parts);
    }
    webfw::FrameInfo headerFrame;
    std::unique_ptr<webfw::EncodedArguments> encoded =
        webfw::codec::DecodeEnvelopeHeader(variant, headerFrame, wantsReply);
    if (encoded) {
        CefRefPtr<CefListValue> cutArgs = CefListValue::Create();
        std::vector<size_t> cut;
        encoded->Read(*cutArgs, 16, 4, cut);
    }
    g_variant_unref(variant);
    return 0;
}
