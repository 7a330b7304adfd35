// The message router on the fake engine: the UI side alone (queries injected as a renderer would
// send them), and both sides joined (a page's cefQuery through to a handler and back).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/fake/fake_link.h"
#include "platform/webfw/impl/router_protocol.h"

namespace {

// URL of the page every browser in these tests opens; queries injected under it come from the main
// frame, and tests compare recorded frame URLs against it.
constexpr char kPage[] = "zorclient://app/index.html";

// Takes queries that begin with its prefix and keeps their callbacks for the test to answer.
class RecordingHandler : public CefMessageRouterBrowserSide::Handler {
public:
    // An empty prefix matches every request, which is how `second` catches whatever `first`
    // refuses.
    explicit RecordingHandler(std::string prefix) : m_prefix(std::move(prefix)) {}

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId, const CefString& request,
                 bool persistent, CefRefPtr<Callback> callback) override {
        std::string text = request.ToString();
        // rfind at position 0 returns 0 only when the text starts with the prefix; for example
        // "a:one" with "a:" gives 0 and is taken, while "b:two" gives npos and is refused, so the
        // router asks the next handler.
        if (text.rfind(m_prefix, 0) != 0) return false;
        // The query is recorded before `inside` runs, so a query that `inside` refuses still shows
        // up here.
        queries.push_back({browser, frame->GetURL().ToString(), queryId, text, persistent, callback});
        if (inside) return inside(callback);
        return true;
    }
    // Only the id is kept; tests match it against the id recorded in `queries`.
    void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64 queryId) override {
        canceled.push_back(queryId);
    }

    // Holds the callback so the test can answer later, including after the router has ended the
    // query.
    struct Query {
        CefRefPtr<CefBrowser> browser;
        std::string frameUrl;
        int64 id;
        std::string request;
        bool persistent;
        CefRefPtr<Callback> callback;
    };
    std::vector<Query> queries;
    std::vector<int64> canceled;
    // Runs inside OnQuery when set; its result is OnQuery's.
    std::function<bool(CefRefPtr<Callback>)> inside;

private:
    std::string m_prefix;
};

// UI-side client: forwards browser close and renderer messages to one router, and records by name
// the messages the router does not claim.
class RouterClient : public CefClient, public CefLifeSpanHandler {
public:
    RouterClient() : router(CefMessageRouterBrowserSide::Create(CefMessageRouterConfig())) {}
    // Returning itself lets OnBeforeClose reach the router when the browser closes.
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { router->OnBeforeClose(browser); }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        // Unclaimed messages return false and are kept in `others`, so the malformed-message test
        // can tell claimed from unclaimed.
        if (router->OnProcessMessageReceived(browser, source, message)) return true;
        others.push_back(message->GetName().ToString());
        return false;
    }

    CefRefPtr<CefMessageRouterBrowserSide> router;
    std::vector<std::string> others;
    IMPLEMENT_REFCOUNTING(RouterClient);
};

class RouterUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layer must be up before the client and browser exist; a failed ASSERT here stops the
        // test before its body runs.
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        client = new RouterClient();
        // Adding `first` with true after `second` puts it ahead, so "a:" queries reach `first` and
        // the rest fall through to `second`.
        client->router->AddHandler(&second, false);
        client->router->AddHandler(&first, true);
        browser = fake.CreateBrowser(client.get(), kPage);
        ASSERT_TRUE(browser);
    }
    void TearDown() override {
        // The browser reference is dropped before CefShutdown so nothing still holds it when the
        // layer goes down.
        browser = nullptr;
        CefShutdown();
    }

public:
    // Members are destroyed in reverse order, so `browser` and `client` are released before the
    // handlers and `fake`.
    webfw::FakeBackend fake;
    RecordingHandler first{"a:"};
    RecordingHandler second{""};
    CefRefPtr<RouterClient> client;
    CefRefPtr<CefBrowser> browser;
};

// Both queries go to the same browser: the first comes from the main frame and the second from a
// sub-frame URL. The first handler takes "a:one" by its prefix and refuses "b:two", so "b:two"
// falls through to the second handler.
TEST_F(RouterUiTest, HandlersAreAskedInOrderAndAnswersTravelAsReplies) {
    // The returned id is how the test looks up the answers sent back for this query; it is not the
    // id the handler sees.
    int a = fake.InjectQuery(browser, kPage, "a:one");
    int b = fake.InjectQuery(browser, "zorclient://app/sub.html", "b:two", false, false);
    ASSERT_EQ(first.queries.size(), 1u);
    ASSERT_EQ(second.queries.size(), 1u);
    EXPECT_EQ(first.queries[0].request, "a:one");
    EXPECT_EQ(first.queries[0].frameUrl, kPage);
    EXPECT_EQ(first.queries[0].browser->GetIdentifier(), browser->GetIdentifier());
    EXPECT_EQ(second.queries[0].frameUrl, "zorclient://app/sub.html");
    // Handlers see router-assigned ids, distinct per query.
    EXPECT_NE(first.queries[0].id, second.queries[0].id);

    first.queries[0].callback->Success("answer");
    second.queries[0].callback->Failure(23, "no such command");
    // No PumpUi has run yet, so the answer must already have been sent directly.
    EXPECT_EQ(fake.AnswersFor(a).count, 1) << "an answer given on the UI thread leaves without a task";

    auto answerA = fake.AnswersFor(a);
    EXPECT_EQ(answerA.count, 1);
    EXPECT_TRUE(answerA.success);
    EXPECT_EQ(answerA.response, "answer");
    // A non-persistent query's answer goes back as the reply to the query message.
    EXPECT_TRUE(answerA.lastWasReply);
    auto answerB = fake.AnswersFor(b);
    EXPECT_FALSE(answerB.success);
    EXPECT_EQ(answerB.errorCode, 23);
    EXPECT_EQ(answerB.errorMessage, "no such command");
    // A null handler counts pending queries across all handlers; both queries ended with their
    // answers.
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);
}

TEST_F(RouterUiTest, AnswersGivenInsideOnQueryLeaveOnceTheQueryIsKept) {
    // Taken: the answer leaves as the reply when OnQuery returns.
    first.inside = [](CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
        // Answering before OnQuery has returned true.
        callback->Success("at once");
        return true;
    };
    int taken = fake.InjectQuery(browser, kPage, "a:now");
    auto answer = fake.AnswersFor(taken);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.response, "at once");
    EXPECT_TRUE(answer.lastWasReply);
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);
    // Answered but refused: the answer is dropped and the next handler decides.
    first.inside = [](CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
        callback->Success("dropped");
        return false;
    };
    int refused = fake.InjectQuery(browser, kPage, "a:refused");
    // `first` refused, so `second` got the query; `first.queries` also holds it, since recording
    // happens before `inside` runs.
    ASSERT_EQ(second.queries.size(), 1u);
    second.queries[0].callback->Success("second");
    // The pump flushes anything queued, so a count of 1 with "second" shows that "dropped" never
    // went out.
    fake.PumpUi();
    answer = fake.AnswersFor(refused);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.response, "second");
}

TEST_F(RouterUiTest, QueryNoHandlerTakesFailsAsCanceled) {
    // Only `first` remains, and it refuses the "x:" prefix, so the router itself fails the query
    // with -1.
    client->router->RemoveHandler(&second);
    int id = fake.InjectQuery(browser, kPage, "x:nobody");
    auto answer = fake.AnswersFor(id);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.errorCode, -1);
    EXPECT_EQ(answer.errorMessage, "The query has been canceled");
}

TEST_F(RouterUiTest, CallbacksAfterTheEndAreIgnored) {
    int id = fake.InjectQuery(browser, kPage, "a:once");
    auto callback = first.queries.at(0).callback;
    callback->Success("first");
    // Both calls come after the first Success has ended the non-persistent query; the pump below
    // shows nothing more was sent.
    callback->Success("second");
    callback->Failure(5, "late");
    fake.PumpUi();
    auto answer = fake.AnswersFor(id);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.response, "first");
}

TEST_F(RouterUiTest, PersistentQueryAnswersManyTimesUntilItFails) {
    int id = fake.InjectQuery(browser, kPage, "a:watch", true);
    ASSERT_TRUE(first.queries.at(0).persistent);
    auto callback = first.queries[0].callback;
    callback->Success("1");
    callback->Success("2");
    fake.PumpUi();
    EXPECT_EQ(fake.AnswersFor(id).count, 2);
    // Each Success is a separate message rather than a reply, because the query stays open.
    EXPECT_FALSE(fake.AnswersFor(id).lastWasReply) << "a persistent query asks for no reply";
    EXPECT_EQ(client->router->GetPendingCount(browser, &first), 1);
    // A Failure ends a persistent query. The Success after it is ignored, so the count of 3 is the
    // two successes plus the failure.
    callback->Failure(0, "done");
    callback->Success("3");
    fake.PumpUi();
    auto answer = fake.AnswersFor(id);
    EXPECT_EQ(answer.count, 3);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(client->router->GetPendingCount(browser, &first), 0);
}

TEST_F(RouterUiTest, CancelFromThePageEndsTheQueryWithoutAnswer) {
    int id = fake.InjectQuery(browser, kPage, "a:slow");
    // The handler learns of the cancel under its own id, and a later answer sends nothing.
    fake.CancelQuery(browser, id);
    ASSERT_EQ(first.canceled.size(), 1u);
    EXPECT_EQ(first.canceled[0], first.queries.at(0).id);
    first.queries[0].callback->Success("too late");
    fake.PumpUi();
    EXPECT_EQ(fake.AnswersFor(id).count, 0);
}

TEST_F(RouterUiTest, CancelsFromTheUiSide) {
    // Each case ends a pending query from the UI side; `pageTold` says whether the page gets a -1
    // failure. Closing, renderer exit and main-frame navigation send nothing.
    struct Case {
        const char* name;
        std::function<void(RouterUiTest&)> cancel;
        bool pageTold;
    };
    const Case cases[] = {
        {"browser closes", [](RouterUiTest& t) { t.client->router->OnBeforeClose(t.browser); }, false},
        {"renderer ends", [](RouterUiTest& t) { t.client->router->OnRenderProcessTerminated(t.browser); }, false},
        {"main frame navigates",
         [](RouterUiTest& t) { t.client->router->OnBeforeBrowse(t.browser, t.browser->GetMainFrame()); }, false},
        {"handler removed", [](RouterUiTest& t) { t.client->router->RemoveHandler(&t.first); }, true},
        {"cancel pending", [](RouterUiTest& t) { t.client->router->CancelPending(t.browser, nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler is added again each round because the "handler removed" case takes it out.
        client->router->AddHandler(&first, true);
        first.canceled.clear();
        // Clearing sent messages keeps AnswersFor from seeing an earlier round's answers.
        fake.ClearSent();
        int id = fake.InjectQuery(browser, kPage, "a:pending");
        EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 1);
        c.cancel(*this);
        EXPECT_EQ(first.canceled.size(), 1u);
        EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);
        auto answer = fake.AnswersFor(id);
        EXPECT_EQ(answer.count, c.pageTold ? 1 : 0);
        if (c.pageTold) {
            EXPECT_EQ(answer.errorCode, -1);
        }
    }
}

TEST_F(RouterUiTest, SubFrameNavigationCancelsOnlyThatFramesQueries) {
    fake.InjectQuery(browser, kPage, "a:main");
    fake.InjectQuery(browser, "zorclient://app/sub.html", "a:sub", false, false);
    CefRefPtr<CefFrame> sub = first.queries.at(1).browser->GetFrame(2);
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->IsMain());
    // Navigating the sub-frame cancels only the query that came from it, the second recorded one.
    client->router->OnBeforeBrowse(browser, sub);
    ASSERT_EQ(first.canceled.size(), 1u);
    EXPECT_EQ(first.canceled[0], first.queries[1].id);
}

TEST_F(RouterUiTest, MalformedRouterMessagesAreClaimedAndDropped) {
    // Both router message names carry a string where a context id belongs. The router claims them,
    // since they never reach `others`, but passes neither to a handler.
    for (const char* name : {"cefQueryMsg", "cefQueryCancelMsg"}) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
        message->GetArgumentList()->SetString(0, "not a context id");
        fake.SendFromRenderer(browser, webfw::FrameInfo{1, kPage, true}, message);
    }
    // An unknown name is left unclaimed and lands in `others`.
    fake.SendFromRenderer(browser, webfw::FrameInfo{1, kPage, true}, CefProcessMessage::Create("other"));
    EXPECT_TRUE(first.queries.empty());
    EXPECT_TRUE(second.queries.empty());
    EXPECT_EQ(client->others, std::vector<std::string>{"other"});
}

// A handler that takes requests of up to eight units whole; a longer one it hears of by its
// head, and refuses when `takesLong` is set.
class BoundedHandler : public CefMessageRouterBrowserSide::Handler {
public:
    // A request of exactly 8, like "12345678", is within the bound and reaches OnQuery whole.
    size_t GetMaxRequestLength() override { return 8; }
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request, bool,
                 CefRefPtr<Callback> callback) override {
        whole.push_back(request.ToString());
        callback->Success("whole");
        return true;
    }
    bool OnQueryTooLong(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& head, bool,
                        CefRefPtr<Callback> callback) override {
        heads.push_back(head.ToString());
        // Returning false passes the query on to the next handler.
        if (!takesLong) return false;
        callback->Failure(7, "too long");
        return true;
    }
    bool takesLong = true;
    std::vector<std::string> whole;
    std::vector<std::string> heads;
};

// A request longer than a handler takes reaches it only as its head; a handler after it that
// states no bound gets the whole text, which is within the default bound.
TEST_F(RouterUiTest, RequestsPastAHandlersBoundReachItAsTheirHead) {
    BoundedHandler bounded;
    // Added with true, the bounded handler is asked before `first`.
    client->router->AddHandler(&bounded, true);
    // 2 + 400 = 402 characters, well past the bound of 8.
    const std::string longText = "a:" + std::string(400, 'x');
    fake.InjectQuery(browser, kPage, "12345678");
    const int refused = fake.InjectQuery(browser, kPage, longText);
    EXPECT_EQ(bounded.whole, std::vector<std::string>{"12345678"});
    ASSERT_EQ(bounded.heads.size(), 1u);
    EXPECT_EQ(bounded.heads[0], longText.substr(0, CefMessageRouterBrowserSide::kRequestHeadLength));
    // Code 7 comes from OnQueryTooLong's Failure.
    EXPECT_EQ(fake.AnswersFor(refused).errorCode, 7);
    // `first` was never asked, because `bounded` took the query.
    EXPECT_TRUE(first.queries.empty());

    bounded.takesLong = false;
    // Now refused by `bounded`, the query passes to `first`, which matches "a:" and receives all
    // 402 characters.
    fake.InjectQuery(browser, kPage, longText);
    ASSERT_EQ(first.queries.size(), 1u);
    EXPECT_EQ(first.queries[0].request, longText) << "the next handler reads the text whole";
    // Answered so the query does not stay pending.
    first.queries[0].callback->Success("");
}

TEST_F(RouterUiTest, CallbacksFromWorkerThreadsAreAnswered) {
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(fake.InjectQuery(browser, kPage, "a:" + std::to_string(i)));
    std::vector<std::thread> workers;
    for (auto& query : first.queries) {
        auto callback = query.callback;
        std::string reply = query.request + "!";
        // The callback reference and the reply are copied into each worker, so the workers touch
        // no shared test state.
        workers.emplace_back([callback, reply] { callback->Success(reply); });
    }
    // Workers are joined before pumping so that every answer they handed to the UI thread is
    // queued before the pump sends them.
    for (auto& worker : workers) worker.join();
    fake.PumpUi();
    // Each answer is matched to its query by id, whatever order the workers finished in.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fake.AnswersFor(ids[i]).response, "a:" + std::to_string(i) + "!");
}

// The renderer side of a page, as the program's renderer wires it: a router per process.
class RendererSideApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    // The router is created here, before any context callback forwards to it.
    void OnWebKitInitialized() override { router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig()); }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        router->OnContextCreated(browser, frame, context);
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        router->OnContextReleased(browser, frame, context);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        return router->OnProcessMessageReceived(browser, source, message);
    }
    CefRefPtr<CefMessageRouterRendererSide> router;
    IMPLEMENT_REFCOUNTING(RendererSideApp);
};

// Joins a renderer-side router to the UI-side fixture so that a page's window.cefQuery reaches the
// handlers and answers reach the page.
class RouterRoundTripTest : public RouterUiTest {
protected:
    void SetUp() override {
        RouterUiTest::SetUp();
        // The arrays are mutable because argv needs char*, not const char*.
        char program[] = "helper";
        char type[] = "--type=renderer";
        char* argv[] = {program, type, nullptr};
        rendererApp = new RendererSideApp();
        // The test expects 0 for this renderer-type command line, with `rendererApp` then serving
        // as the renderer side.
        ASSERT_EQ(CefExecuteProcess(CefMainArgs(2, argv), rendererApp.get(), nullptr), 0);
        // The page needs a script context, since Query enters it to call window.cefQuery.
        page = link.Open(client.get(), kPage);
        ASSERT_TRUE(page.context);
    }
    void TearDown() override {
        // The page and its context are released before the base teardown shuts the layer down.
        page = webfw::FakeLink::Page();
        RouterUiTest::TearDown();
    }

    // Runs window.cefQuery with the request; the page's callbacks write into the outcome.
    struct Outcome {
        std::vector<std::string> successes;
        std::vector<std::string> failures;
    };
    // The outcome is captured by reference, so it must outlive any later answers, which is why
    // tests declare it for their whole body. With `settle` false, messages stay in flight and the
    // next query is sent behind them. The return value is the query id.
    CefRefPtr<CefV8Value> Query(const std::string& request, Outcome& outcome, bool persistent = false,
                                bool settle = true) {
        CefRefPtr<CefV8Context> context = page.context;
        EXPECT_TRUE(context->Enter());
        CefRefPtr<CefV8Value> argument = CefV8Value::CreateObject();
        argument->SetValue("request", CefV8Value::CreateString(request), V8_PROPERTY_ATTRIBUTE_NONE);
        argument->SetValue("persistent", CefV8Value::CreateBool(persistent), V8_PROPERTY_ATTRIBUTE_NONE);
        argument->SetValue("onSuccess", renderer.MakePageFunction(context, [&outcome](const CefV8ValueList& args) {
            outcome.successes.push_back(args.at(0)->GetStringValue().ToString());
            return CefV8Value::CreateUndefined();
        }), V8_PROPERTY_ATTRIBUTE_NONE);
        argument->SetValue("onFailure", renderer.MakePageFunction(context, [&outcome](const CefV8ValueList& args) {
            // A failure is stored as "code message", for example "42 refused".
            outcome.failures.push_back(std::to_string(args.at(0)->GetIntValue()) + " " +
                                       args.at(1)->GetStringValue().ToString());
            return CefV8Value::CreateUndefined();
        }), V8_PROPERTY_ATTRIBUTE_NONE);
        auto result = renderer.CallWindowFunction(context, "cefQuery", {argument});
        context->Exit();
        // Settling lets the query reach the handlers before Query returns, which tests assert on
        // at once.
        if (settle) link.Settle();
        return result.retval;
    }

    webfw::FakeRenderer renderer;
    // `renderer` is declared before `link`, and `fake` lives in the base class, so both are built
    // before `link` uses them.
    webfw::FakeLink link{fake, renderer};
    CefRefPtr<RendererSideApp> rendererApp;
    webfw::FakeLink::Page page;
};

TEST_F(RouterRoundTripTest, SuccessAndFailureReachThePageCallbacks) {
    Outcome ok, failed;
    Query("a:ping", ok);
    Query("b:bad", failed);
    ASSERT_EQ(first.queries.size(), 1u);
    EXPECT_EQ(first.queries[0].frameUrl, kPage);
    first.queries[0].callback->Success("pong");
    second.queries.at(0).callback->Failure(42, "refused");
    link.Settle();
    EXPECT_EQ(ok.successes, std::vector<std::string>{"pong"});
    EXPECT_TRUE(ok.failures.empty());
    EXPECT_EQ(failed.failures, std::vector<std::string>{"42 refused"});
    // The renderer side holds nothing once both queries are answered; null arguments count across
    // everything.
    EXPECT_EQ(rendererApp->router->GetPendingCount(nullptr, nullptr), 0);
}

// A long request goes first as an offer of its head and length: refused, its text never leaves
// the renderer; taken, it follows, ahead of the queries the page sent after it.
TEST_F(RouterRoundTripTest, LongRequestsAreOfferedFirstAndKeepTheirOrder) {
    BoundedHandler bounded;
    client->router->RemoveHandler(&first);
    client->router->RemoveHandler(&second);
    client->router->AddHandler(&bounded, false);
    // kOfferLength characters plus "a:" makes the request long enough to be offered by its head
    // first.
    const std::string longText = "a:" + std::string(webfw::router::kOfferLength, 'x');
    Outcome refused;
    // `bounded` is the only handler and refuses with 7, so the text itself never leaves the
    // renderer.
    Query(longText, refused);
    EXPECT_EQ(refused.failures, std::vector<std::string>{"7 too long"});
    EXPECT_EQ(bounded.heads, std::vector<std::string>{longText.substr(0, CefMessageRouterBrowserSide::kRequestHeadLength)});

    // `second` is added after `bounded`, so it takes the long text once `bounded` stops taking
    // long requests.
    client->router->AddHandler(&second, false);
    bounded.takesLong = false;
    Outcome taken, after;
    // Left unsettled, so the short query below is sent while the long text is still to follow.
    Query(longText, taken, false, false);
    Query("b:sent-after-it", after);
    ASSERT_EQ(second.queries.size(), 2u);
    EXPECT_EQ(second.queries[0].request, longText);
    // Handlers receive the queries in the page's order even though the long one needed an extra
    // exchange.
    EXPECT_EQ(second.queries[1].request, "b:sent-after-it");
    second.queries[0].callback->Success("ok");
    second.queries[1].callback->Success("ok too");
    link.Settle();
    EXPECT_EQ(taken.successes, std::vector<std::string>{"ok"});
    EXPECT_EQ(after.successes, std::vector<std::string>{"ok too"});
    EXPECT_EQ(rendererApp->router->GetPendingCount(nullptr, nullptr), 0);
}

// Handlers that state no bound take the default one: a text at it is read whole, one unit more is
// refused from its head by the router itself and no handler reads it.
TEST_F(RouterRoundTripTest, HandlersThatStateNoBoundTakeTheDefaultBound) {
    const size_t bound = CefMessageRouterBrowserSide::kDefaultMaxRequestLength;
    Outcome atBound, past;
    // Here "a:" plus bound - 2 characters is exactly `bound` long, while the next query is bound +
    // 1 characters.
    Query("a:" + std::string(bound - 2, 'x'), atBound);
    Query("a:" + std::string(bound - 1, 'x'), past);
    ASSERT_EQ(first.queries.size(), 1u);
    EXPECT_EQ(first.queries[0].request.size(), bound);
    first.queries[0].callback->Success("whole");
    link.Settle();
    EXPECT_EQ(atBound.successes, std::vector<std::string>{"whole"});
    // The over-long query is failed by the router with -1; neither `first` nor `second` saw it.
    EXPECT_EQ(past.failures, std::vector<std::string>{"-1 The query has been canceled"});
    EXPECT_TRUE(second.queries.empty());
}

TEST_F(RouterRoundTripTest, PersistentQueryCallsOnSuccessEachTime) {
    Outcome outcome;
    Query("a:watch", outcome, true);
    auto callback = first.queries.at(0).callback;
    callback->Success("1");
    callback->Success("2");
    link.Settle();
    EXPECT_EQ(outcome.successes, (std::vector<std::string>{"1", "2"}));
    // Successes do not end a persistent query, so it stays pending on the renderer side for this
    // context.
    EXPECT_EQ(rendererApp->router->GetPendingCount(nullptr, page.context), 1);
}

TEST_F(RouterRoundTripTest, PageCancelsItsQuery) {
    Outcome outcome;
    CefRefPtr<CefV8Value> id = Query("a:slow", outcome);
    // cefQuery's return value is the integer id that cefQueryCancel takes.
    ASSERT_TRUE(id && id->IsInt());
    page.context->Enter();
    auto cancel = renderer.CallWindowFunction(page.context, "cefQueryCancel", {id});
    auto again = renderer.CallWindowFunction(page.context, "cefQueryCancel", {id});
    page.context->Exit();
    link.Settle();
    EXPECT_TRUE(cancel.retval->GetBoolValue());
    // The second cancel finds nothing left to cancel and returns false.
    EXPECT_FALSE(again.retval->GetBoolValue());
    // The handler hears of the cancel exactly once, under its own id.
    EXPECT_EQ(first.canceled, std::vector<int64>{first.queries.at(0).id});
    first.queries[0].callback->Success("ignored");
    link.Settle();
    EXPECT_TRUE(outcome.successes.empty());
}

TEST_F(RouterRoundTripTest, ReleasedContextCancelsItsQueries) {
    Outcome outcome;
    Query("a:one", outcome);
    Query("b:two", outcome);
    // Releasing the context cancels queries held by both handlers, so the UI side ends with
    // nothing pending.
    renderer.ReleaseContext(page.context);
    link.Settle();
    EXPECT_EQ(first.canceled.size(), 1u);
    EXPECT_EQ(second.canceled.size(), 1u);
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);
}

TEST_F(RouterRoundTripTest, BadArgumentsThrowInThePage) {
    page.context->Enter();
    // Builds a page object from name and value pairs for the cases below.
    auto object = [](std::initializer_list<std::pair<const char*, CefRefPtr<CefV8Value>>> members) {
        CefRefPtr<CefV8Value> value = CefV8Value::CreateObject();
        for (const auto& [name, member] : members) value->SetValue(name, member, V8_PROPERTY_ATTRIBUTE_NONE);
        return value;
    };
    struct Case {
        CefV8ValueList args;
        const char* exception;
    };
    const Case cases[] = {
        {{}, "Invalid arguments; expecting a single object"},
        {{CefV8Value::CreateString("a:x")}, "Invalid arguments; expecting a single object"},
        {{object({})}, "Invalid arguments; object member 'request' is required and must have type string"},
        {{object({{"request", CefV8Value::CreateInt(1)}})},
         "Invalid arguments; object member 'request' is required and must have type string"},
        {{object({{"request", CefV8Value::CreateString("a:x")}, {"onSuccess", CefV8Value::CreateInt(1)}})},
         "Invalid arguments; object member 'onSuccess' must have type function"},
        {{object({{"request", CefV8Value::CreateString("a:x")}, {"onFailure", CefV8Value::CreateString("f")}})},
         "Invalid arguments; object member 'onFailure' must have type function"},
        {{object({{"request", CefV8Value::CreateString("a:x")}, {"persistent", CefV8Value::CreateInt(1)}})},
         "Invalid arguments; object member 'persistent' must have type boolean"},
    };
    for (const Case& c : cases) {
        auto result = renderer.CallWindowFunction(page.context, "cefQuery", c.args);
        // A rejected call returns no value and raises the listed exception in the page.
        EXPECT_FALSE(result.retval);
        EXPECT_EQ(result.exception, c.exception);
    }
    // A string id is rejected; cefQueryCancel wants a single integer.
    auto cancel = renderer.CallWindowFunction(page.context, "cefQueryCancel", {CefV8Value::CreateString("1")});
    EXPECT_EQ(cancel.exception, "Invalid arguments; expecting a single integer");
    page.context->Exit();
    link.Settle();
    // No malformed call reached a handler.
    EXPECT_TRUE(first.queries.empty());
}

}  // namespace
