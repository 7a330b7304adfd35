// The message router's UI side: hands queries to the handlers, keeps the taken ones until they
// are answered or cancelled, and sends the answers back (see router_protocol.h).
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/webfw/cef_task.h"
#include "platform/webfw/impl/message_transport.h"
#include "platform/webfw/impl/router_protocol.h"

namespace webfw {
namespace {

class RouterBrowserSide;

// The answer path of one query. Success and Failure may come from any thread; the router acts
// on them on the UI thread, in the order they were called: at once when called there with no
// earlier answer still queued, else in a task.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
public:
    QueryCallback(CefRefPtr<RouterBrowserSide> router, int64 queryId, bool persistent)
        : m_router(router), m_nQueryId(queryId), m_bPersistent(persistent) {}

    void Success(const CefString& response) override;
    void Success(CefString&& response) override;
    void Failure(int errorCode, const CefString& errorMessage) override;
    // The query ended; later calls do nothing.
    void Detach();

private:
    // Hands the answer to the router on the UI thread, unless the query has ended.
    void Post(router::Answer answer, bool ends);

    std::mutex m_mtx;
    CefRefPtr<RouterBrowserSide> m_router;
    int m_nQueued = 0;  // answers posted whose task has not run yet
    const int64 m_nQueryId;
    const bool m_bPersistent;
    IMPLEMENT_REFCOUNTING(QueryCallback);
};

class RouterBrowserSide : public CefMessageRouterBrowserSide {
public:
    explicit RouterBrowserSide(const CefMessageRouterConfig& config) : m_config(config) {}

    bool AddHandler(Handler* handler, bool first) override {
        CEF_REQUIRE_UI_THREAD();
        if (!handler || std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end()) {
            return false;
        }
        m_handlers.insert(first ? m_handlers.begin() : m_handlers.end(), handler);
        return true;
    }

    bool RemoveHandler(Handler* handler) override {
        CEF_REQUIRE_UI_THREAD();
        auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
        if (it == m_handlers.end()) return false;
        m_handlers.erase(it);
        CancelWhere([&](const Pending& p) { return p.handler == handler; }, true);
        return true;
    }

    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
        CEF_REQUIRE_UI_THREAD();
        CancelWhere([&](const Pending& p) { return Matches(p, browser, handler); }, true);
    }

    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
        CEF_REQUIRE_UI_THREAD();
        return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(), [&](const auto& entry) {
            return Matches(entry.second, browser, handler);
        }));
    }

    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
        CEF_REQUIRE_UI_THREAD();
        CancelWhere([&](const Pending& p) { return Matches(p, browser, nullptr); }, false);
    }

    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override {
        CEF_REQUIRE_UI_THREAD();
        CancelWhere([&](const Pending& p) { return Matches(p, browser, nullptr); }, false);
    }

    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
        CEF_REQUIRE_UI_THREAD();
        if (!browser || !frame) return;
        const bool wholeBrowser = frame->IsMain();
        const int64 frameId = frame->GetIdentifier();
        CancelWhere(
            [&](const Pending& p) {
                return Matches(p, browser, nullptr) && (wholeBrowser || p.frame->GetIdentifier() == frameId);
            },
            false);
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        CEF_REQUIRE_UI_THREAD();
        if (!browser || !message) return false;
        router::Query query;
        router::Cancel cancel;
        router::Offer offer;
        if (router::Decode(m_config, *message, query, LongestRequestTaken(), kRequestHeadLength)) {
            OnQuery(browser, *message, query);
            return true;
        }
        if (router::Decode(m_config, *message, offer)) {
            OnOffer(browser, *message, offer);
            return true;
        }
        if (router::Decode(m_config, *message, cancel)) {
            CancelWhere(
                [&](const Pending& p) {
                    return Matches(p, browser, nullptr) && p.contextId == cancel.contextId &&
                           (cancel.requestId == router::kAllRequests || p.requestId == cancel.requestId);
                },
                false);
            return true;
        }
        // A malformed message under the router's names is still the router's, and is dropped.
        return IsRouterMessageName(m_config, message->GetName());
    }

    // A callback's answer given on the UI thread: one given while its handler is still deciding
    // waits until the query is kept.
    void AnswerNow(int64 queryId, router::Answer answer) {
        if (queryId == m_nDeciding) {
            m_early.push_back(std::move(answer));
            return;
        }
        Answer(queryId, std::move(answer));
    }

    // A callback's answer, on the UI thread.
    void Answer(int64 queryId, router::Answer answer) {
        CEF_REQUIRE_UI_THREAD();
        auto it = m_pending.find(queryId);
        if (it == m_pending.end()) return;
        Pending& pending = it->second;
        if (!IsLast(pending, answer)) {
            answer.contextId = pending.contextId;
            answer.requestId = pending.requestId;
            pending.browser->SendProcessMessage(PID_RENDERER,
                                                router::Encode(m_config, std::move(answer)));
            return;
        }
        Pending ended = std::move(pending);
        m_pending.erase(it);
        ended.callback->Detach();
        Finish(ended, std::move(answer));
    }

private:
    struct Pending {
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
        int contextId = 0;
        int requestId = 0;
        bool persistent = false;
        Handler* handler = nullptr;
        CefRefPtr<QueryCallback> callback;
        std::unique_ptr<ReplyChannel> reply;
    };

    // The longest request any handler takes whole: a longer text is read only as its head.
    size_t LongestRequestTaken() const {
        size_t longest = 0;
        for (Handler* handler : m_handlers) longest = std::max(longest, handler->GetMaxRequestLength());
        return longest;
    }

    // Offers the query to the handler: whole, or its head when it is longer than the handler takes.
    static bool Offer(Handler& handler, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId,
                      const router::Query& query, CefRefPtr<QueryCallback> callback) {
        if (!query.tooLong && query.request.size() <= handler.GetMaxRequestLength()) {
            return handler.OnQuery(browser, frame, queryId, query.request, query.persistent, callback.get());
        }
        const std::u16string& text = query.request.ToString16();
        const CefString head = query.tooLong ? query.request : CefString(text.substr(0, kRequestHeadLength));
        return handler.OnQueryTooLong(browser, frame, queryId, head, query.persistent, callback.get());
    }

    static bool Matches(const Pending& p, const CefRefPtr<CefBrowser>& browser, Handler* handler) {
        return (!browser || p.browser->GetIdentifier() == browser->GetIdentifier()) &&
               (!handler || p.handler == handler);
    }

    // A failure ends every query, a success one that is not persistent.
    static bool IsLast(const Pending& pending, const router::Answer& answer) {
        return !answer.success || !pending.persistent;
    }

    // Sends the query's last answer.
    void Finish(Pending& pending, router::Answer answer) {
        answer.contextId = pending.contextId;
        answer.requestId = pending.requestId;
        SendLast(pending, std::move(answer));
    }

    static router::Answer Canceled(const Pending& pending) {
        router::Answer answer;
        answer.contextId = pending.contextId;
        answer.requestId = pending.requestId;
        answer.errorCode = router::kCanceledErrorCode;
        answer.errorMessage = router::kCanceledErrorMessage;
        return answer;
    }

    // The last answer goes back as the reply when the renderer asked for one.
    void SendLast(Pending& pending, router::Answer answer) {
        CefRefPtr<CefProcessMessage> message = router::Encode(m_config, std::move(answer));
        if (pending.reply) {
            std::unique_ptr<ReplyChannel> reply = std::move(pending.reply);
            reply->Send(message);
        } else {
            pending.browser->SendProcessMessage(PID_RENDERER, message);
        }
    }

    void OnQuery(CefRefPtr<CefBrowser> browser, CefProcessMessage& message, const router::Query& query) {
        MessageTransport* transport = MessageTransportAccess::Find(message);
        Pending pending;
        pending.browser = browser;
        pending.frame = transport ? transport->sourceFrame : nullptr;
        pending.contextId = query.contextId;
        pending.requestId = query.requestId;
        pending.persistent = query.persistent;
        if (transport) pending.reply = std::move(transport->reply);
        const int64 queryId = m_nNextQueryId++;
        if (pending.frame) {
            std::vector<Handler*> handlers = m_handlers;
            for (Handler* handler : handlers) {
                if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) continue;
                CefRefPtr<QueryCallback> callback = new QueryCallback(this, queryId, query.persistent);
                const int64 outer = m_nDeciding;
                m_nDeciding = queryId;
                const bool taken = Offer(*handler, browser, pending.frame, queryId, query, callback);
                m_nDeciding = outer;
                std::vector<router::Answer> early;
                early.swap(m_early);
                if (taken && !early.empty() && IsLast(pending, early.front())) {
                    // Answered at once for good: the query is never kept, later answers are void.
                    callback->Detach();
                    Finish(pending, std::move(early.front()));
                } else if (taken) {
                    pending.handler = handler;
                    pending.callback = callback;
                    m_pending.emplace(queryId, std::move(pending));
                    for (router::Answer& answer : early) Answer(queryId, std::move(answer));
                } else {
                    callback->Detach();
                }
                // The buffer is kept for the next query's early answers.
                early.clear();
                if (m_early.empty()) early.swap(m_early);
                if (taken) return;
            }
        }
        SendLast(pending, Canceled(pending));
    }

    // A request some handler takes whole is asked for; a longer one is handled from its head as a
    // query that is too long, and its text never leaves the renderer.
    void OnOffer(CefRefPtr<CefBrowser> browser, CefProcessMessage& message, const router::Offer& offer) {
        if (static_cast<size_t>(offer.length) <= LongestRequestTaken()) {
            CefRefPtr<CefProcessMessage> goAhead =
                router::Encode(m_config, router::GoAhead{offer.contextId, offer.requestId});
            MessageTransport* transport = MessageTransportAccess::Find(message);
            if (transport && transport->reply) {
                std::unique_ptr<ReplyChannel> reply = std::move(transport->reply);
                reply->Send(goAhead);
            } else {
                browser->SendProcessMessage(PID_RENDERER, goAhead);
            }
            return;
        }
        const std::u16string& head = offer.head.ToString16();
        OnQuery(browser, message,
                router::Query{offer.contextId, offer.requestId, head.substr(0, kRequestHeadLength), offer.persistent,
                              true});
    }

    // Ends the matching queries: their handlers hear OnQueryCanceled; with notify the pages get
    // the cancel failure.
    template <class Predicate>
    void CancelWhere(Predicate matches, bool notify) {
        std::vector<std::pair<int64, Pending>> ended;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (matches(it->second)) {
                ended.emplace_back(it->first, std::move(it->second));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [queryId, pending] : ended) {
            pending.callback->Detach();
            pending.handler->OnQueryCanceled(pending.browser, pending.frame, queryId);
            if (notify) SendLast(pending, Canceled(pending));
        }
    }

    const CefMessageRouterConfig m_config;
    std::vector<Handler*> m_handlers;
    std::map<int64, Pending> m_pending;
    int64 m_nNextQueryId = 1;
    int64 m_nDeciding = 0;                 // the query whose handler is in OnQuery
    std::vector<router::Answer> m_early;  // its answers given meanwhile
    IMPLEMENT_REFCOUNTING(RouterBrowserSide);
};

void QueryCallback::Success(const CefString& response) { Success(CefString(response)); }

void QueryCallback::Success(CefString&& response) {
    router::Answer answer;
    answer.success = true;
    answer.response = std::move(response);
    Post(std::move(answer), false);
}

void QueryCallback::Failure(int errorCode, const CefString& errorMessage) {
    router::Answer answer;
    answer.errorCode = errorCode;
    answer.errorMessage = errorMessage;
    Post(std::move(answer), true);
}

void QueryCallback::Post(router::Answer answer, bool ends) {
    CefRefPtr<RouterBrowserSide> router;
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (ends || !m_bPersistent) {
            router.swap(m_router);
        } else {
            router = m_router;
        }
        if (!router) return;
        now = m_nQueued == 0 && CefCurrentlyOn(TID_UI);
        if (!now) ++m_nQueued;
    }
    if (now) {
        router->AnswerNow(m_nQueryId, std::move(answer));
        return;
    }
    const int64 queryId = m_nQueryId;
    CefRefPtr<QueryCallback> self(this);
    CefPostTask(TID_UI, [self, router, queryId, answer = std::move(answer)]() mutable {
        {
            std::lock_guard<std::mutex> lock(self->m_mtx);
            --self->m_nQueued;
        }
        router->Answer(queryId, std::move(answer));
    });
}

void QueryCallback::Detach() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_router = nullptr;
}

}  // namespace
}  // namespace webfw

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
    return new webfw::RouterBrowserSide(config);
}
