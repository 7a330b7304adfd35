#pragma once
// The message router's wire protocol, shared by its two sides (and by the fake backend's query
// injection). With Q = the query function's name + "Msg" ("cefQueryMsg") and C = the cancel
// function's name + "Msg" ("cefQueryCancelMsg"):
//
//   query   renderer -> UI   name Q  [0] int context id, [1] int request id, [2] string request,
//                                    [3] bool persistent
//           sent by the frame of the script context; a non-persistent query asks the engine to
//           carry an answer back as the message's reply.
//   answer  UI -> renderer   name Q  [0] int context id, [1] int request id, [2] bool success,
//                                    success: [3] string response
//                                    failure: [3] int error code, [4] string error message
//           the last answer of a query that asked for a reply travels as that reply; every other
//           answer (a persistent query's) is a message to the browser's renderer.
//   cancel  renderer -> UI   name C  [0] int context id, [1] int request id (-1: every query of
//                                    the context)
//   offer   renderer -> UI   name Q  [0] int context id, [1] int request id, [2] string head (the
//                                    request's first kRequestHeadLength units), [3] bool
//                                    persistent, [4] int the request's length in UTF-16 units
//           sent instead of a query whose request is longer than kOfferLength, asking for a
//           reply: either a go-ahead, after which the query follows, or the query's last answer
//           when no handler takes a request that long. Until then the renderer holds back its
//           later queries and cancels, so that they keep their order.
//   go-ahead UI -> renderer  name Q  [0] int context id, [1] int request id
//
// Context ids are unique within a renderer process, request ids within a context. A query no
// handler takes, and a query cancelled from the UI side, fails with kCanceledErrorCode.
#include <cstdint>
#include <string>

#include "platform/webfw/cef_message_router.h"

namespace webfw {
namespace router {

constexpr int kCanceledErrorCode = -1;
constexpr char kCanceledErrorMessage[] = "The query has been canceled";
constexpr int kAllRequests = -1;

struct Query {
    int contextId = 0;
    int requestId = 0;
    CefString request;
    bool persistent = false;
    bool tooLong = false;  // request holds only the beginning of a longer text
};

struct Answer {
    int contextId = 0;
    int requestId = 0;
    bool success = false;
    CefString response;
    int errorCode = 0;
    CefString errorMessage;
};

struct Cancel {
    int contextId = 0;
    int requestId = kAllRequests;
};

// Requests longer than this are offered before they are sent.
constexpr size_t kOfferLength = 64 * 1024;

struct Offer {
    int contextId = 0;
    int requestId = 0;
    CefString head;
    bool persistent = false;
    int length = 0;
};

struct GoAhead {
    int contextId = 0;
    int requestId = 0;
};

CefString QueryMessageName(const CefMessageRouterConfig& config);
CefString CancelMessageName(const CefMessageRouterConfig& config);

// The texts are moved into the message (a query or an answer may be tens of megabytes).
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Query query);
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Answer answer);
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, const Cancel& cancel);
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Offer offer);
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, const GoAhead& goAhead);

// False when the message is not of that kind or its arguments do not match the protocol. A query
// decoded takes its request text out of the message, which the UI side reads once; a request
// longer than maxRequestLength UTF-16 units is read only as its first headLength units, and
// tooLong is set.
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Query& query,
            size_t maxRequestLength = SIZE_MAX, size_t headLength = 0);
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Answer& answer);
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Cancel& cancel);
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Offer& offer);
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, GoAhead& goAhead);

}  // namespace router
}  // namespace webfw
