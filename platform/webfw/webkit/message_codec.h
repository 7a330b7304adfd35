#pragma once
// How process messages travel as WebKitUserMessage parameters, written once for both processes.
//   argument list: "av", each element a variant of b, i, d, s, ay (binary), a{sv} (dictionary),
//                  av (list) or () (null); anything else reads as null.
//   UI -> renderer: the message's name, parameters = the argument list.
//   renderer -> UI: the message's name, parameters = (t frame id, s frame address,
//                   b main frame, b wants a reply, av argument list).
//   reply:          the answer's name, parameters = the argument list.
// Decoding stops nesting at kMaxDepth levels (deeper values read as null).
#include <glib.h>

#include "platform/webfw/backend.h"

namespace webfw {
namespace codec {

constexpr int kMaxDepth = 64;

// Floating references (consumed by the GVariant constructors they are passed to).
GVariant* EncodeList(const CefListValue& list);
GVariant* EncodeEnvelope(const FrameInfo& frame, bool wantsReply, const CefListValue& list);

CefRefPtr<CefListValue> DecodeList(GVariant* variant);
bool DecodeEnvelope(GVariant* variant, FrameInfo& frame, bool& wantsReply, CefRefPtr<CefListValue>& list);

// A process message from a message name and its decoded argument list.
CefRefPtr<CefProcessMessage> MakeMessage(const char* name, CefRefPtr<CefListValue> list);

}  // namespace codec
}  // namespace webfw
