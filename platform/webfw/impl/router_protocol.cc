/*
 * Builds and parses the router's process messages. Each kind is a named message whose argument
 * list has a fixed layout, and each Decode checks the name and the type of every slot before it
 * reads them. Query, answer, offer and go-ahead share the query message name, so only the slot
 * count and types tell them apart; an offer is an encoded query with a fifth int slot. Query
 * decoding first passes the message through MessageTransportAccess::ReadArguments with the
 * caller's limits, then moves the request text out of the list rather than copying it.
 */
#include "platform/webfw/impl/router_protocol.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "platform/webfw/impl/message_transport.h"

namespace webfw {

namespace {

// Appended to a router function's name to form its message name; the array includes its null
// terminator, which the suffix length below subtracts.
constexpr char16_t kMessageSuffix[] = u"Msg";

// name == function + "Msg", without building the joined name: asked for every message.
bool IsMessageOf(const CefString& name, const CefString& function) {
    const std::u16string& text = name.ToString16();
    const std::u16string& prefix = function.ToString16();
    // Suffix length without the terminator, 3 here, so a function name of 8 units matches only
    // message names of exactly 11 units.
    constexpr size_t suffix = sizeof kMessageSuffix / sizeof kMessageSuffix[0] - 1;
    // The total length is checked first so neither compare can run past the text; then the prefix
    // and the trailing suffix must match exactly, case included.
    return text.size() == prefix.size() + suffix && text.compare(0, prefix.size(), prefix) == 0 &&
           text.compare(prefix.size(), suffix, kMessageSuffix) == 0;
}

}  // namespace

bool IsRouterMessageName(const CefMessageRouterConfig& config, const CefString& name) {
    // True for a name derived from either router function, whatever its arguments; the renderer
    // uses this to claim router messages that fail to decode.
    return IsMessageOf(name, config.js_query_function) || IsMessageOf(name, config.js_cancel_function);
}

namespace router {
namespace {

// True when the list has exactly these value types.
bool HasTypes(const CefListValue& args, std::initializer_list<cef_value_type_t> types) {
    // An exact count is required, so extra trailing slots make a match fail; this is what keeps a
    // four-slot query from decoding as a five-slot offer and the reverse.
    if (args.GetSize() != types.size()) return false;
    size_t index = 0;
    for (cef_value_type_t type : types) {
        if (args.GetType(index++) != type) return false;
    }
    return true;
}

// A message of the function's name carrying a context id and a request id (cancel, go-ahead).
CefRefPtr<CefProcessMessage> TwoIds(const CefString& name, int contextId, int requestId) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, contextId);
    args->SetInt(1, requestId);
    return message;
}

bool ReadTwoIds(CefProcessMessage& message, const CefString& function, int& contextId, int& requestId) {
    CefRefPtr<CefListValue> args = message.GetArgumentList();
    // A go-ahead or cancel matches only by function name and exactly two int slots.
    if (!IsMessageOf(message.GetName(), function) || !HasTypes(*args, {VTYPE_INT, VTYPE_INT})) return false;
    contextId = args->GetInt(0);
    requestId = args->GetInt(1);
    return true;
}

}  // namespace

CefString QueryMessageName(const CefMessageRouterConfig& config) {
    // Joins name and suffix in UTF-16, e.g. a query function named f gives fMsg.
    return config.js_query_function.ToString16() + kMessageSuffix;
}

CefString CancelMessageName(const CefMessageRouterConfig& config) {
    return config.js_cancel_function.ToString16() + kMessageSuffix;
}

CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Query query) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(QueryMessageName(config));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Sized up front: slot 0 context id, 1 request id, 2 request text, 3 persistent flag.
    args->SetSize(4);
    args->SetInt(0, query.contextId);
    args->SetInt(1, query.requestId);
    args->SetSlot(2, std::move(query.request));
    args->SetBool(3, query.persistent);
    return message;
}

CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Answer answer) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(QueryMessageName(config));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Success uses four slots and failure five, so the layout agrees with the flag in slot 2 and
    // the decoder checks both.
    args->SetSize(answer.success ? 4 : 5);
    args->SetInt(0, answer.contextId);
    args->SetInt(1, answer.requestId);
    args->SetBool(2, answer.success);
    if (answer.success) {
        args->SetSlot(3, std::move(answer.response));
    } else {
        args->SetInt(3, answer.errorCode);
        args->SetSlot(4, std::move(answer.errorMessage));
    }
    return message;
}

CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, const Cancel& cancel) {
    return TwoIds(CancelMessageName(config), cancel.contextId, cancel.requestId);
}

bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Query& query,
            size_t maxRequestLength, size_t headLength) {
    // The name is checked before ReadArguments so a message of another kind is not passed to the
    // transport.
    if (!IsMessageOf(message.GetName(), config.js_query_function)) return false;
    // The returned indices name the slots that were read only in part under the length limits.
    const std::vector<size_t> cut = MessageTransportAccess::ReadArguments(message, maxRequestLength, headLength);
    CefRefPtr<CefListValue> args = message.GetArgumentList();
    // Types are checked after the transport read, so a query whose text was cut still has a string
    // in slot 2 and still decodes; an offer's five slots fail here.
    if (!HasTypes(*args, {VTYPE_INT, VTYPE_INT, VTYPE_STRING, VTYPE_BOOL})) return false;
    // TakeSlot moves the request text out of the list; tooLong is set only when slot 2 is among
    // the cut indices.
    query = Query{args->GetInt(0), args->GetInt(1), std::get<CefString>(args->TakeSlot(2)), args->GetBool(3),
                  std::find(cut.begin(), cut.end(), size_t{2}) != cut.end()};
    return true;
}

bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Answer& answer) {
    CefRefPtr<CefListValue> args = message.GetArgumentList();
    if (!IsMessageOf(message.GetName(), config.js_query_function)) return false;
    // Reset first so fields of the branch not taken stay at their defaults, e.g. a success answer
    // keeps errorCode 0, and a rejected message leaves the defaults.
    answer = Answer();
    // Flag and layout must agree: four slots with true, or five with false; a four-slot list whose
    // slot 2 is false is rejected.
    if (HasTypes(*args, {VTYPE_INT, VTYPE_INT, VTYPE_BOOL, VTYPE_STRING}) && args->GetBool(2)) {
        answer.success = true;
        answer.response = args->GetString(3);
    } else if (HasTypes(*args, {VTYPE_INT, VTYPE_INT, VTYPE_BOOL, VTYPE_INT, VTYPE_STRING}) &&
               !args->GetBool(2)) {
        answer.errorCode = args->GetInt(3);
        answer.errorMessage = args->GetString(4);
    } else {
        return false;
    }
    // Ids are read only once a layout has matched.
    answer.contextId = args->GetInt(0);
    answer.requestId = args->GetInt(1);
    return true;
}

// An offer is written as the query of its head, with the request's whole length after it.
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Offer offer) {
    // Reuses the query encoder with the head as its request text; tooLong is not part of the
    // encoding.
    CefRefPtr<CefProcessMessage> message =
        Encode(config, Query{offer.contextId, offer.requestId, std::move(offer.head), offer.persistent});
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Grows the four query slots to five and writes the full length into slot 4, e.g. a
    // 100000-unit request with a short head gives slot 4 = 100000.
    args->SetSize(5);
    args->SetInt(4, offer.length);
    return message;
}

CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, const GoAhead& goAhead) {
    // Same name as a query and an answer but only two int slots, so it never matches an answer's
    // layout.
    return TwoIds(QueryMessageName(config), goAhead.contextId, goAhead.requestId);
}

bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Offer& offer) {
    CefRefPtr<CefListValue> args = message.GetArgumentList();
    if (!IsMessageOf(message.GetName(), config.js_query_function) ||
        !HasTypes(*args, {VTYPE_INT, VTYPE_INT, VTYPE_STRING, VTYPE_BOOL, VTYPE_INT}) || args->GetInt(4) < 0) {
        return false;
    }
    // Unlike a query's request, the head is copied with GetString rather than taken out of the
    // message.
    offer = Offer{args->GetInt(0), args->GetInt(1), args->GetString(2), args->GetBool(3), args->GetInt(4)};
    return true;
}

bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, GoAhead& goAhead) {
    // Matches any query-named message that holds exactly two ints.
    return ReadTwoIds(message, config.js_query_function, goAhead.contextId, goAhead.requestId);
}

bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Cancel& cancel) {
    return ReadTwoIds(message, config.js_cancel_function, cancel.contextId, cancel.requestId);
}

}  // namespace router
}  // namespace webfw
