#pragma once
// A window-less set-up for the controller: the browser layer's fake engine, a client whose
// router holds the handler set that CreateMessageHandlers filled, one browser at the internal
// origin, and the application data and home folders in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/page_events.h"
#include "controller/query_handler.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/fake/fake_backend.h"
#include "tests/common/test_support.h"
#include "tests/controller/router_client.h"
#include "tests/desktop/glib_workers_end.h"

namespace zor_test {

// One "tessel_evt" as the renderer of a browser received it (UTF-8).
struct PageEvent {
    int browserId;
    std::string header;
    std::string payload;
    bool operator==(const PageEvent& other) const {
        return browserId == other.browserId && header == other.header && payload == other.payload;
    }
};

inline std::ostream& operator<<(std::ostream& out, const PageEvent& event) {
    return out << "[" << event.browserId << "] " << event.header << " | " << event.payload;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        client = new RouterClient();
        browser = fake.CreateBrowser(client.get(), kPageUrl);
        ASSERT_TRUE(browser);
        CreateHandler();
    }

    void TearDown() override {
        DestroyHandler();
        browser = nullptr;
        CefShutdown();
    }

    void CreateHandler() {
        CreateMessageHandlers(handlers);
        ASSERT_EQ(handlers.size(), 1u);
        for (const auto& member : handlers) client->router->AddHandler(member.get(), false);
        handler = static_cast<CQueryHandler*>(handlers.begin()->get());
    }

    // As the client handler does when its last browser has closed.
    void DestroyHandler() {
        for (const auto& member : handlers) client->router->RemoveHandler(member.get());
        handlers.clear();
        handler = nullptr;
    }

    // Sends a page query from a frame and returns what the page got back.
    webfw::FakeBackend::QueryAnswers Ask(const std::string& request,
                                         const std::string& frameUrl = kPageUrl,
                                         CefRefPtr<CefBrowser> from = nullptr,
                                         bool mainFrame = true) {
        int id = fake.InjectQuery(from ? from : browser, frameUrl, request, false, mainFrame);
        fake.PumpUi();
        return fake.AnswersFor(id);
    }

    // Sends a query that is answered from another thread (a database query) and pumps UI tasks
    // until its answer has arrived.
    webfw::FakeBackend::QueryAnswers AskAndWait(const std::string& request) {
        int id = fake.InjectQuery(browser, kPageUrl, request, false, true);
        WaitFor([&] {
            fake.PumpUi();
            return fake.AnswersFor(id).count > 0;
        });
        return fake.AnswersFor(id);
    }

    std::vector<PageEvent> Events() {
        fake.PumpUi();
        std::vector<PageEvent> events;
        for (const auto& sent : fake.SentToRenderer()) {
            if (sent.message->GetName() != PAGE_EVENT_NAME) continue;
            CefRefPtr<CefListValue> args = sent.message->GetArgumentList();
            EXPECT_EQ(args->GetSize(), 2u);
            events.push_back(
                {sent.browserId, args->GetString(0).ToString(), args->GetString(1).ToString()});
        }
        return events;
    }

    std::string TraceLog() const {
        std::ifstream in(folder / "ZOR Client/trace/ZORClient_log.txt");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Logs the marker through an unknown query and waits until the trace writer has written it,
    // so that the log then holds every line written before.
    // Asks an unknown text "<marker>:", whose prefix the redacted trace line keeps.
    std::string TraceLogUpTo(const std::string& marker) {
        Ask(marker + ":");
        WaitFor([&] {
            return TraceLog().find("Command not found! - " + marker + ":") != std::string::npos;
        });
        return TraceLog();
    }

    TempDir folder;
    ScopedEnv dataHome{"XDG_DATA_HOME", folder.path().c_str()};
    ScopedEnv home{"HOME", folder.path().c_str()};
    webfw::FakeBackend fake;
    CefRefPtr<RouterClient> client;
    CefRefPtr<CefBrowser> browser;
    QueryHandlerSet handlers;
    CQueryHandler* handler = nullptr;
};

}  // namespace zor_test
