#pragma once
// Joins a FakeBackend and a FakeRenderer in one test, so that messages travel between the
// layer's UI side and its renderer side as they would between the two processes (the router's
// replies included). Nothing moves until Settle.
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "platform/webfw/fake/fake_backend.h"
#include "platform/webfw/fake/fake_renderer.h"

namespace webfw {

class FakeLink {
public:
    FakeLink(FakeBackend& ui, FakeRenderer& renderer);
    ~FakeLink();
    FakeLink(const FakeLink&) = delete;
    FakeLink& operator=(const FakeLink&) = delete;

    struct Page {
        CefRefPtr<CefBrowser> browser;          // UI side
        CefRefPtr<CefV8Context> context;        // the main frame's script context
    };
    // A browser on both sides with a main-frame document at the address.
    Page Open(CefRefPtr<CefClient> client, const std::string& url);

    // Delivers what is in transit both ways and runs UI tasks, until nothing is left.
    void Settle();

    // Queues a delivery (used by the sinks and the reply channels).
    void Post(std::function<void()> delivery) { m_queue.push_back(std::move(delivery)); }

private:
    FakeBackend& m_ui;
    FakeRenderer& m_renderer;
    std::map<int, CefRefPtr<CefBrowser>> m_browsers;
    std::deque<std::function<void()>> m_queue;
};

}  // namespace webfw
