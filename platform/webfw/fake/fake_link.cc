/*
 * Connects the two fakes as two processes. The constructor points both fakes' sinks at this link,
 * so anything either side sends is queued as a delivery. Settle then runs those deliveries in
 * order, one at a time, pumping the UI side between them, until both are idle. The destructor
 * clears the sinks.
 */
#include "platform/webfw/fake/fake_link.h"

namespace webfw {
namespace {

class LinkReply : public ReplyChannel {
public:
    LinkReply(FakeLink& link, FakeRenderer& renderer, int browserId)
        : m_link(link), m_renderer(renderer), m_nBrowserId(browserId) {}
    void Send(CefRefPtr<CefProcessMessage> reply) override {
        // Copies the renderer reference and the id into locals, so the queued delivery does not
        // depend on this channel object, which may be gone before it runs.
        FakeRenderer& renderer = m_renderer;
        int browserId = m_nBrowserId;
        m_link.Post([&renderer, browserId, reply] { renderer.Deliver(browserId, reply); });
    }

private:
    FakeLink& m_link;
    FakeRenderer& m_renderer;
    int m_nBrowserId;
};

}  // namespace

FakeLink::FakeLink(FakeBackend& ui, FakeRenderer& renderer) : m_ui(ui), m_renderer(renderer) {
    m_ui.rendererSink = [this](FakeBackend::Sent sent) {
        Post([this, sent] { m_renderer.Deliver(sent.browserId, sent.message); });
    };
    m_renderer.browserSink = [this](FakeRenderer::Sent sent) {
        Post([this, sent] {
            // Only browsers opened through Open are known; sends from any other browser id are
            // dropped.
            auto it = m_browsers.find(sent.browserId);
            if (it == m_browsers.end()) return;
            std::unique_ptr<ReplyChannel> reply;
            // A reply channel is made only when the renderer asked for a reply; its replies travel
            // back through the queue.
            if (sent.wantsReply) reply = std::make_unique<LinkReply>(*this, m_renderer, sent.browserId);
            m_ui.SendFromRenderer(it->second, sent.frame, sent.message, std::move(reply));
        });
    };
}

FakeLink::~FakeLink() {
    // Cleared so neither fake calls into a destroyed link.
    m_ui.rendererSink = nullptr;
    m_renderer.browserSink = nullptr;
}

FakeLink::Page FakeLink::Open(CefRefPtr<CefClient> client, const std::string& url) {
    Page page;
    page.browser = m_ui.CreateBrowser(client, url);
    // If the UI side could not create the browser, an empty Page comes back and the renderer side
    // is left untouched.
    if (!page.browser) return page;
    const int id = page.browser->GetIdentifier();
    m_browsers[id] = page.browser;
    m_renderer.CreateBrowser(id);
    page.context = m_renderer.CreateContext(id, FrameInfo{1, url, true});
    Settle();
    return page;
}

void FakeLink::Settle() {
    for (;;) {
        int ran = m_ui.PumpUi();
        // Returns only when the queue is empty and a pump ran nothing. One delivery runs per pass,
        // FIFO, so UI tasks it queues run before the next delivery.
        if (m_queue.empty()) {
            if (ran == 0) return;
            continue;
        }
        std::function<void()> delivery = std::move(m_queue.front());
        m_queue.pop_front();
        delivery();
    }
}

}  // namespace webfw
