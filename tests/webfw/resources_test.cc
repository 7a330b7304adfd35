// Serving requests of custom schemes in-process, on the fake engine: the resource manager (URL
// filter, providers by order, a directory provider confined to its folder), scheme handler
// factories, and 404 for what nobody serves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_resource_manager.h"
#include "platform/webfw/cef_stream.h"
#include "platform/webfw/fake/fake_backend.h"
#include "tests/common/test_support.h"

namespace {

constexpr char kOrigin[] = "zorclient://app/";

// The stream is a temporary, so the file is written and closed before the call returns and before
// any load reads it.
void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// Hands each request of the fake browser to its resource manager; the manager's providers decide
// the answer.
class ResourceClient : public CefClient, public CefRequestHandler {
public:
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override {
        // Cancelling here happens before any provider is asked, which RefusedRequestsFail sees as
        // ERR_ABORTED.
        if (refuse) return RV_CANCEL;
        return manager->OnBeforeResourceLoad(browser, frame, request, callback);
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override {
        return manager->GetResourceHandler(browser, frame, request);
    }

    CefRefPtr<CefResourceManager> manager = new CefResourceManager();
    bool refuse = false;
    IMPLEMENT_REFCOUNTING(ResourceClient);
};

// Answers from another thread, a byte per read, resuming through the callbacks.
class TrickleHandler : public CefResourceHandler {
public:
    explicit TrickleHandler(std::string body) : m_body(std::move(body)) {}
    // Returning true while the Continue comes from a detached thread makes the engine wait for the
    // callback before asking for headers, so resumption across threads is exercised.
    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
        std::thread([callback] { callback->Continue(); }).detach();
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
        response->SetStatus(201);
        response->SetMimeType("text/plain");
        length = static_cast<int64>(m_body.size());
    }
    // Calls alternate: one copies a single byte and arms m_bWait, the next copies nothing and
    // resumes through the callback. "slow body" (9 bytes) thus takes 18 reads, and the nineteenth
    // returns false to end the body. The size argument is ignored because only one byte is ever
    // written.
    bool ReadResponse(void* out, int, int& bytesRead, CefRefPtr<CefCallback> callback) override {
        bytesRead = 0;
        if (m_nPos == m_body.size()) return false;
        if (m_bWait) {
            m_bWait = false;
            callback->Continue();
            return true;
        }
        m_bWait = true;
        static_cast<char*>(out)[0] = m_body[m_nPos++];
        bytesRead = 1;
        return true;
    }
    void Cancel() override {}

private:
    std::string m_body;
    size_t m_nPos = 0;
    bool m_bWait = false;
    IMPLEMENT_REFCOUNTING(TrickleHandler);
};

class Factory : public CefSchemeHandlerFactory {
public:
    explicit Factory(std::string body) : m_body(std::move(body)) {}
    // Every request gets its own stream handler over the factory's body, served as text/html.
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest>) override {
        return new CefStreamResourceHandler("text/html", CefStreamReader::CreateForData(m_body.data(), m_body.size()));
    }

private:
    std::string m_body;
    IMPLEMENT_REFCOUNTING(Factory);
};

class ResourcesTest : public ::testing::Test {
protected:
    // CefInitialize must come before the fake creates the browser. The symlink in ui points at a
    // file outside the served folder, for the confinement test. The directory provider takes order
    // 100 under the identifier "web", which the ordering test relies on.
    void SetUp() override {
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        browser = fake.CreateBrowser(client.get(), std::string(kOrigin) + "index.html");
        web = dir / "web";
        mkdir(web.c_str(), 0700);
        mkdir((web + "/ui").c_str(), 0700);
        WriteFile(web + "/ui/index.html", "<p>index</p>");
        WriteFile(web + "/ui/app.js", "var x;");
        WriteFile(web + "/ui/a b.css", "p{}");
        WriteFile(dir / "secret.txt", "secret");
        ASSERT_EQ(symlink((dir / "secret.txt").c_str(), (web + "/ui/link.txt").c_str()), 0);
        client->manager->AddDirectoryProvider(kOrigin, web, 100, "web");
    }
    void TearDown() override {
        // The browser reference is dropped before shutdown so nothing outlives the engine.
        browser = nullptr;
        CefShutdown();
    }

    webfw::FakeBackend::LoadResult Load(const std::string& path) {
        return fake.LoadResource(browser, std::string(kOrigin) + path);
    }

    webfw::FakeBackend fake;
    zor_test::TempDir dir;
    std::string web;
    CefRefPtr<ResourceClient> client = new ResourceClient();
    CefRefPtr<CefBrowser> browser;
};

TEST_F(ResourcesTest, DirectoryProviderServesFilesWithTheirType) {
    struct Case {
        const char* path;
        const char* body;
        const char* type;
    };
    // The query and fragment are dropped before the file lookup, %20 is decoded to a space, and
    // the MIME type follows the extension.
    const Case cases[] = {
        {"ui/index.html", "<p>index</p>", "text/html"},
        {"ui/app.js?v=2#top", "var x;", "text/javascript"},
        {"ui/a%20b.css", "p{}", "text/css"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = Load(c.path);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(result.response.body, c.body);
        EXPECT_EQ(result.response.mimeType, c.type);
    }
}

TEST_F(ResourcesTest, NothingOutsideTheFolderAndNothingMissingIsServed) {
    // Plain and percent-encoded climbs out of the folder, a symlink leading out, a missing file,
    // an embedded NUL and the folder itself with and without a slash must all answer 404 without
    // the secret text.
    for (const char* path : {"../secret.txt", "ui/../../secret.txt", "%2e%2e/secret.txt", "ui/%2E%2E%2F%2E%2E%2Fsecret.txt",
                             "ui/link.txt", "ui/missing.html", "ui/index.html%00.js", "ui", "ui/"}) {
        SCOPED_TRACE(path);
        auto result = Load(path);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.response.status, 404);
        EXPECT_EQ(result.response.body.find("secret"), std::string::npos);
    }
}

TEST_F(ResourcesTest, FilterRewritesTheUrlProvidersSeeWithoutQuery) {
    struct Recorder : CefResourceManager::Provider {
        explicit Recorder(std::vector<std::string>& seen) : m_seen(seen) {}
        bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
            m_seen.push_back(request->url());
            return false;
        }
        std::vector<std::string>& m_seen;
    };
    std::vector<std::string> seen;
    client->manager->AddProvider(new Recorder(seen), 0, "recorder");
    client->manager->SetUrlFilter([](const std::string& url) {
        size_t end = url.find_first_of("?#");
        std::string base = url.substr(0, end);
        bool hasDot = base.substr(base.rfind('/')).find('.') != std::string::npos;
        return hasDot ? url : base + ".html" + (end == std::string::npos ? "" : url.substr(end));
    });
    EXPECT_EQ(Load("ui/index?tab=2#top").response.body, "<p>index</p>");
    // The recorder, at order 0 and passing every request on, sees the rewritten address without
    // its query or fragment.
    EXPECT_EQ(seen, std::vector<std::string>{std::string(kOrigin) + "ui/index.html"});
}

TEST_F(ResourcesTest, ProvidersAreAskedByOrderThenByArrival) {
    // "late" ties with the directory at order 100 but arrives after it, while "early" at order 0
    // comes before both.
    client->manager->AddContentProvider(std::string(kOrigin) + "ui/index.html", "late", "text/plain", 100, "late");
    client->manager->AddContentProvider(std::string(kOrigin) + "ui/index.html", "early", "text/plain", 0, "early");
    EXPECT_EQ(Load("ui/index.html").response.body, "early");
    client->manager->RemoveProviders("early");
    EXPECT_EQ(Load("ui/index.html").response.body, "<p>index</p>") << "the directory came before 'late'";
    client->manager->RemoveAllProviders();
    EXPECT_EQ(Load("ui/index.html").response.status, 404);
}

TEST_F(ResourcesTest, ProvidersDecideLaterFromOtherThreads) {
    struct Deferred : CefResourceManager::Provider {
        explicit Deferred(bool stop) : m_bStop(stop) {}
        // Returning true claims the request and the answer comes later from a detached thread:
        // Continue with no handler passes it to the next provider, and Stop ends it with nobody
        // serving.
        bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
            bool stop = m_bStop;
            std::thread([request, stop] {
                if (stop) {
                    request->Stop();
                } else {
                    request->Continue(nullptr);
                }
            }).detach();
            return true;
        }
        bool m_bStop;
    };
    client->manager->AddProvider(new Deferred(false), 0, "pass");
    EXPECT_EQ(Load("ui/app.js").response.body, "var x;") << "passing on reaches the next provider";
    client->manager->RemoveProviders("pass");
    client->manager->AddProvider(new Deferred(true), 0, "stop");
    EXPECT_EQ(Load("ui/app.js").response.status, 404) << "a stop leaves the request to nobody";
}

TEST_F(ResourcesTest, HandlersContinuedFromOtherThreadsDeliverTheWholeBody) {
    struct Trickle : CefResourceManager::Provider {
        bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
            // "ui/slow" is not in the folder; this order-0 provider answers before the directory
            // provider is asked, and the 201 comes from the handler's own headers.
            request->Continue(new TrickleHandler("slow body"));
            return true;
        }
    };
    client->manager->AddProvider(new Trickle(), 0, "trickle");
    auto result = Load("ui/slow");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.response.status, 201);
    EXPECT_EQ(result.response.body, "slow body");
}

TEST_F(ResourcesTest, FactoriesServeWhatTheClientDoesNot) {
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("zorclient", "tests", new Factory("tests page")));
    // An empty host makes this factory answer every host of the scheme that has no factory of its
    // own.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("zorclient", "", new Factory("any host")));
    EXPECT_EQ(fake.LoadResource(browser, "zorclient://tests/handler.html").response.body, "tests page");
    EXPECT_EQ(fake.LoadResource(browser, "zorclient://other/x").response.body, "any host");
    EXPECT_EQ(Load("ui/index.html").response.body, "<p>index</p>") << "the client's handler comes first";
    // The folder has no none.html, so the manager serves nothing and the request falls through to
    // the any-host factory. Once the factories are cleared it falls through to nobody and gets
    // 404.
    EXPECT_EQ(Load("ui/none.html").response.body, "any host");
    CefClearSchemeHandlerFactories();
    EXPECT_EQ(Load("ui/none.html").response.status, 404);
}

TEST_F(ResourcesTest, RefusedRequestsFail) {
    client->refuse = true;
    auto result = Load("ui/index.html");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.error, ERR_ABORTED);
}

}  // namespace
