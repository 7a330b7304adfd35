// The message router's renderer side: the window functions of each script context, the queries
// they send and the answers handed back to the page's callbacks (see router_protocol.h).
#include <deque>
#include <iterator>
#include <map>
#include <vector>

#include "platform/webfw/impl/message_transport.h"
#include "platform/webfw/impl/router_protocol.h"

namespace webfw {
namespace {

// Thrown for a wrong argument count or a non-object argument, and also when the calling context is
// unknown or has no frame.
constexpr char kExpectingObject[] = "Invalid arguments; expecting a single object";
constexpr char kRequestMissing[] =
    "Invalid arguments; object member 'request' is required and must have type string";
constexpr char kOnSuccessNotFunction[] = "Invalid arguments; object member 'onSuccess' must have type function";
constexpr char kOnFailureNotFunction[] = "Invalid arguments; object member 'onFailure' must have type function";
constexpr char kPersistentNotBool[] = "Invalid arguments; object member 'persistent' must have type boolean";
constexpr char kExpectingInteger[] = "Invalid arguments; expecting a single integer";

// The members of a query's object, converted once rather than for every query.
struct QueryMembers {
    const CefString request{u"request"};
    const CefString onSuccess{u"onSuccess"};
    const CefString onFailure{u"onFailure"};
    const CefString persistent{u"persistent"};
};

// Gives each created script context an id and the two window functions, records each query under
// its (context id, request id) key until it ends, and routes every outgoing message through one
// queue so that an offer waiting for its decision holds back everything sent after it.
class RouterRendererSide : public CefMessageRouterRendererSide {
public:
    explicit RouterRendererSide(const CefMessageRouterConfig& config) : m_config(config) {}

    // A null browser or a null context matches every query, so passing both null counts all
    // recorded queries.
    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override {
        int count = 0;
        for (const auto& entry : m_requests) {
            const Request& r = entry.second;
            if ((!browser || r.browserId == browser->GetIdentifier()) &&
                (!context || r.context->IsSame(context))) {
                ++count;
            }
        }
        return count;
    }

    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
        if (!context) return;
        // Context ids start at 1 and only grow, so 0 never names a known context and serves as not
        // found.
        m_contexts.emplace_back(context, m_nNextContextId++);
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        // One handler serves both functions of this context and holds a counted reference to this
        // router.
        CefRefPtr<CefV8Handler> handler = new FunctionHandler(this);
        // The page can neither overwrite, enumerate nor delete the two functions.
        const int attributes = V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
                               V8_PROPERTY_ATTRIBUTE_DONTDELETE;
        for (const CefString& name : {m_config.js_query_function, m_config.js_cancel_function}) {
            window->SetValue(name, CefV8Value::CreateFunction(name, handler), attributes);
        }
    }

    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        // A null or unrecorded context yields 0, and nothing is done.
        int contextId = ContextIdOf(context);
        if (contextId == 0) return;
        bool hadRequests = false;
        // Every waiting query of the context is dropped without its callbacks being called.
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            if (it->first.first == contextId) {
                hadRequests = true;
                it = m_requests.erase(it);
            } else {
                ++it;
            }
        }
        // Held messages are dropped before the cancel is queued, so the cancel is not dropped
        // along with them.
        DropHeld(contextId);
        // One cancel with the default kAllRequests covers the whole context; it is sent only if
        // some query was waiting and a frame is given.
        if (hadRequests && frame) Send(frame, router::Encode(m_config, router::Cancel{contextId}), false);
        for (auto it = m_contexts.begin(); it != m_contexts.end(); ++it) {
            if (it->second == contextId) {
                m_contexts.erase(it);
                break;
            }
        }
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage> message) override {
        router::GoAhead goAhead;
        // Go-ahead decoding is tried first because it shares the answer's message name; its two
        // slots never decode as an answer.
        if (message && router::Decode(m_config, *message, goAhead)) {
            Decided(goAhead.contextId, goAhead.requestId, true);
            return true;
        }
        router::Answer answer;
        if (!message || !router::Decode(m_config, *message, answer)) {
            // A router-named message that fails to decode is still reported as handled; any other
            // name is left to other handlers.
            return message && IsRouterMessageName(m_config, message->GetName());
        }
        // An answer to the offer that waits also settles that offer without a go-ahead, so its
        // held text is dropped and later messages go out.
        Decided(answer.contextId, answer.requestId, false);
        auto it = m_requests.find({answer.contextId, answer.requestId});
        if (it == m_requests.end()) return true;
        // Copied before a possible erase so the context and callbacks stay usable below.
        Request request = it->second;
        // A persistent query stays recorded across successes and ends only with a failure; a
        // non-persistent one ends with its first answer.
        if (!answer.success || !request.persistent) m_requests.erase(it);
        // A query whose context is no longer valid is ended without calling into the page.
        if (!request.context->IsValid()) return true;
        CefV8ValueList args;
        CefRefPtr<CefV8Value> function;
        if (request.context->Enter()) {
            if (answer.success) {
                function = request.onSuccess;
                args.push_back(CefV8Value::CreateString(answer.response));
            } else {
                function = request.onFailure;
                args.push_back(CefV8Value::CreateInt(answer.errorCode));
                args.push_back(CefV8Value::CreateString(answer.errorMessage));
            }
            // A missing callback is skipped; the answer has still ended the query above.
            if (function) function->ExecuteFunctionWithContext(request.context, nullptr, args);
            request.context->Exit();
        }
        return true;
    }

private:
    struct Request {
        CefRefPtr<CefV8Context> context;
        int browserId = 0;
        CefRefPtr<CefV8Value> onSuccess;
        CefRefPtr<CefV8Value> onFailure;
        bool persistent = false;
    };

    class FunctionHandler : public CefV8Handler {
    public:
        explicit FunctionHandler(CefRefPtr<RouterRendererSide> router) : m_router(router) {}
        bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                     CefRefPtr<CefV8Value>& retval, CefString& exception) override {
            if (name == m_router->m_config.js_query_function) {
                m_router->Query(arguments, retval, exception);
                return true;
            }
            if (name == m_router->m_config.js_cancel_function) {
                m_router->CancelQuery(arguments, retval, exception);
                return true;
            }
            return false;
        }

    private:
        CefRefPtr<RouterRendererSide> m_router;
        IMPLEMENT_REFCOUNTING(FunctionHandler);
    };

    // Linear search of the live contexts by IsSame; a null or unknown context gives 0.
    int ContextIdOf(CefRefPtr<CefV8Context> context) const {
        if (!context) return 0;
        for (const auto& [known, id] : m_contexts) {
            if (known->IsSame(context)) return id;
        }
        return 0;
    }

    // window.cefQuery({request, persistent, onSuccess, onFailure}) -> request id
    void Query(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception) {
        if (arguments.size() != 1 || !arguments[0]->IsObject()) {
            exception = kExpectingObject;
            return;
        }
        CefRefPtr<CefV8Value> arg = arguments[0];
        // Built on the first query and shared by all later ones.
        static const QueryMembers members;
        CefRefPtr<CefV8Value> requestText = arg->GetValue(members.request);
        if (!requestText || !requestText->IsString()) {
            exception = kRequestMissing;
            return;
        }
        Request request;
        if (!ReadOptional(arg, members.onSuccess, &CefV8Value::IsFunction, request.onSuccess)) {
            exception = kOnSuccessNotFunction;
            return;
        }
        if (!ReadOptional(arg, members.onFailure, &CefV8Value::IsFunction, request.onFailure)) {
            exception = kOnFailureNotFunction;
            return;
        }
        CefRefPtr<CefV8Value> persistent;
        if (!ReadOptional(arg, members.persistent, &CefV8Value::IsBool, persistent)) {
            exception = kPersistentNotBool;
            return;
        }
        // An absent or undefined persistent member counts as false.
        request.persistent = persistent && persistent->GetBoolValue();
        request.context = CefV8Context::GetCurrentContext();
        int contextId = ContextIdOf(request.context);
        CefRefPtr<CefFrame> frame = request.context ? request.context->GetFrame() : nullptr;
        // An unknown context or one without a frame gets the bad-argument exception, and no
        // request id is used up.
        if (contextId == 0 || !frame) {
            exception = kExpectingObject;
            return;
        }
        request.browserId = request.context->GetBrowser()->GetIdentifier();
        // One counter serves all contexts, so request ids are unique in the process and therefore
        // within each context.
        const int requestId = m_nNextRequestId++;
        // Recorded before sending, so a decision or answer that arrives finds the query.
        m_requests[{contextId, requestId}] = request;

        size_t length = 0;
        // length receives the text's full length, which is compared with kOfferLength below.
        CefString head = requestText->GetStringHead(CefMessageRouterBrowserSide::kRequestHeadLength, length);
        Outgoing outgoing;
        outgoing.frame = frame;
        // A non-persistent query asks for its answer as the reply; a persistent one gets its
        // answers as separate messages.
        outgoing.wantsReply = !request.persistent;
        outgoing.contextId = contextId;
        outgoing.requestId = requestId;
        outgoing.persistent = request.persistent;
        // A text over kOfferLength units, e.g. 70000, is offered with its head and length, and the
        // page value is kept so its full text is read only after a go-ahead.
        if (length > router::kOfferLength) {
            outgoing.offer = router::Encode(m_config, router::Offer{contextId, requestId, std::move(head),
                                                                    request.persistent, static_cast<int>(length)});
            // The offer always asks for a reply, persistent query or not.
            MessageTransportAccess::Of(*outgoing.offer).wantsReply = true;
            outgoing.text = requestText;
        } else {
            outgoing.message = QueryMessage(outgoing, requestText);
        }
        Send(std::move(outgoing));
        // The page gets the id at once, even when the query is still held behind an offer.
        retval = CefV8Value::CreateInt(requestId);
    }

    // window.cefQueryCancel(requestId) -> true when a waiting query was cancelled
    void CancelQuery(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception) {
        // False without sending when the id is not waiting in the calling context, e.g. an id
        // already answered or one from another context.
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
            exception = kExpectingInteger;
            return;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        int contextId = ContextIdOf(context);
        int requestId = arguments[0]->GetIntValue();
        bool removed = m_requests.erase({contextId, requestId}) != 0;
        // Queued like any message, so behind a waiting offer the cancel still reaches the UI side
        // after the query it cancels.
        if (removed) Send(context->GetFrame(), router::Encode(m_config, router::Cancel{contextId, requestId}), false);
        retval = CefV8Value::CreateBool(removed);
    }

    // A message to the UI side; a query whose text is long goes first as its offer, and its text
    // is read from the page's string only once the UI side takes it.
    struct Outgoing {
        CefRefPtr<CefFrame> frame;
        CefRefPtr<CefProcessMessage> message;
        bool wantsReply = false;
        CefRefPtr<CefProcessMessage> offer;
        CefRefPtr<CefV8Value> text;
        bool persistent = false;
        int contextId = 0;
        int requestId = 0;
    };

    // The full page string is read only here; for an offered query that happens after its
    // go-ahead.
    CefRefPtr<CefProcessMessage> QueryMessage(const Outgoing& outgoing, CefRefPtr<CefV8Value> text) const {
        return router::Encode(m_config, router::Query{outgoing.contextId, outgoing.requestId, text->GetStringValue(),
                                                      outgoing.persistent});
    }

    void Send(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message, bool wantsReply) {
        Outgoing outgoing;
        outgoing.frame = frame;
        outgoing.message = message;
        outgoing.wantsReply = wantsReply;
        Send(std::move(outgoing));
    }

    // Sent now, unless an offer before it waits for its answer.
    void Send(Outgoing outgoing) {
        // Anything held means the front is a waiting offer, so the new message waits behind it in
        // order.
        const bool waiting = !m_held.empty();
        m_held.push_back(std::move(outgoing));
        if (!waiting) SendHeld();
    }

    // Sends what is held up to the next offer, which is sent and then waits.
    void SendHeld() {
        while (!m_held.empty()) {
            Outgoing& front = m_held.front();
            // The offer stays at the front, with the query's text kept, until Decided clears it.
            if (front.offer) {
                front.frame->SendProcessMessage(PID_BROWSER, front.offer);
                return;
            }
            // A front without a message is an offered query cleared by a go-ahead; its text is
            // read and encoded now.
            if (!front.message) front.message = QueryMessage(front, std::move(front.text));
            // The reply flag is applied to each message when it is sent.
            MessageTransportAccess::Of(*front.message).wantsReply = front.wantsReply;
            front.frame->SendProcessMessage(PID_BROWSER, front.message);
            m_held.pop_front();
        }
    }

    // The UI side answered the offer that waits: with a go-ahead its query follows (unless the page
    // cancelled it meanwhile); with the query's answer the text is never sent.
    void Decided(int contextId, int requestId, bool goAhead) {
        // A decision for anything other than the front waiting offer is ignored, e.g. an answer to
        // a query that was never offered.
        if (m_held.empty() || !m_held.front().offer || m_held.front().contextId != contextId ||
            m_held.front().requestId != requestId) {
            return;
        }
        Outgoing& front = m_held.front();
        front.offer = nullptr;
        // After a go-ahead the front stays and SendHeld sends it as a full query, unless the page
        // cancelled it meanwhile; otherwise the entry is dropped unsent.
        if (!goAhead || m_requests.count({contextId, requestId}) == 0) m_held.pop_front();
        SendHeld();
    }

    // A released context's held messages go; so does its offer that waits.
    void DropHeld(int contextId) {
        // Measured before erasing: if the waiting offer is the context's, its removal unblocks the
        // queue and SendHeld must run.
        const bool frontWaits = !m_held.empty() && m_held.front().offer;
        const bool frontDropped = frontWaits && m_held.front().contextId == contextId;
        for (auto it = m_held.begin(); it != m_held.end();) {
            // Removes every held entry of the context, the waiting offer included.
            it = it->contextId == contextId ? m_held.erase(it) : std::next(it);
        }
        if (frontDropped) SendHeld();
    }

    // An optional member must have the tested type when present (undefined counts as absent).
    static bool ReadOptional(const CefRefPtr<CefV8Value>& object, const CefString& name,
                             bool (CefV8Value::*test)(), CefRefPtr<CefV8Value>& out) {
        CefRefPtr<CefV8Value> value = object->GetValue(name);
        // A missing or undefined member leaves out untouched and counts as valid.
        if (!value || value->IsUndefined()) return true;
        // The type test is called through the member pointer, e.g. IsFunction for the callbacks.
        if (!((*value).*test)()) return false;
        out = value;
        return true;
    }

    const CefMessageRouterConfig m_config;
    // Live contexts with their ids, in creation order.
    std::vector<std::pair<CefRefPtr<CefV8Context>, int>> m_contexts;
    // Recorded queries keyed by (context id, request id), kept until they end or are cancelled.
    std::map<std::pair<int, int>, Request> m_requests;
    std::deque<Outgoing> m_held;  // the front is an offer waiting for its answer
    int m_nNextContextId = 1;
    int m_nNextRequestId = 1;
    IMPLEMENT_REFCOUNTING(RouterRendererSide);
};

}  // namespace
}  // namespace webfw

// Each call builds a separate router with its own ids, records and queue.
CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
    return new webfw::RouterRendererSide(config);
}
