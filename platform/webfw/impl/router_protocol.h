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

CefString QueryMessageName(const CefMessageRouterConfig& config);
CefString CancelMessageName(const CefMessageRouterConfig& config);

// The texts are moved into the message (a query or an answer may be tens of megabytes).
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Query query);
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, Answer answer);
CefRefPtr<CefProcessMessage> Encode(const CefMessageRouterConfig& config, const Cancel& cancel);

// False when the message is not of that kind or its arguments do not match the protocol. A query
// decoded takes its request text out of the message, which the UI side reads once; a request
// longer than maxRequestLength UTF-16 units is read only as its first headLength units, and
// tooLong is set.
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Query& query,
            size_t maxRequestLength = SIZE_MAX, size_t headLength = 0);
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Answer& answer);
bool Decode(const CefMessageRouterConfig& config, CefProcessMessage& message, Cancel& cancel);

}  // namespace router
}  // namespace webfw
