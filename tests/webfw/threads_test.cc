// Posting to the UI thread and sending process messages from other threads: every task runs on
// the UI thread, and each sender's tasks and messages keep their order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/webfw/cef_app.h"
#include "platform/webfw/fake/fake_backend.h"

namespace {

// Four senders of 2000 each give 8000 tasks or messages per test.
constexpr int kThreads = 4;
constexpr int kPerThread = 2000;

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr)); }
    void TearDown() override { CefShutdown(); }

    // Starts the senders and pumps the UI queue until they are done and the queue is empty.
    void RunSenders(const std::function<void(int thread, int seq)>& send) {
        // The counter is written by the senders and read by the UI thread, hence atomic.
        std::atomic<int> finished{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is copied because the loop variable changes, and everything else is captured by
            // reference.
            senders.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) send(t, i);
                ++finished;
            });
        }
        while (finished.load() < kThreads) fake.PumpUi();
        // All senders have finished counting by now. The final pump drains tasks posted between a
        // sender's last send and the check.
        for (auto& sender : senders) sender.join();
        fake.PumpUi();
    }

    webfw::FakeBackend fake;
};

TEST_F(ThreadsTest, PostedTasksRunOnTheUiThreadInEachSendersOrder) {
    std::vector<std::vector<int>> ran(kThreads);
    std::atomic<int> offUiThread{0};
    // The test's own thread is the UI thread, so the pumping in RunSenders runs tasks there.
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    RunSenders([&](int t, int i) {
        EXPECT_FALSE(CefCurrentlyOn(TID_UI));
        // A failed ASSERT here leaves only this lambda. The task writes `ran` without a lock
        // because only the UI thread runs these tasks.
        ASSERT_TRUE(CefPostTask(TID_UI, [&ran, &offUiThread, t, i] {
            if (!CefCurrentlyOn(TID_UI)) ++offUiThread;
            ran[t].push_back(i);
        }));
    });
    EXPECT_EQ(offUiThread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(ran[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(ran[t][i], i) << "thread " << t;
    }
    // Posting from other threads woke the UI side at least once.
    EXPECT_GT(fake.WakeCount(), 0);
}

TEST_F(ThreadsTest, MessagesFromOtherThreadsKeepEachSendersOrderWithItsTasks) {
    // A client with no handlers is enough to host a browser that sends messages.
    class Client : public CefClient {
        IMPLEMENT_REFCOUNTING(Client);
    };
    CefRefPtr<CefBrowser> browser = fake.CreateBrowser(new Client(), "zorclient://app/");
    std::vector<std::vector<int>> tasks(kThreads);
    RunSenders([&](int t, int i) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("tessel_evt");
        message->GetArgumentList()->SetInt(0, t);
        message->GetArgumentList()->SetInt(1, i);
        // Odd sequence numbers go through the frame and even ones through the browser, so both
        // paths must feed one ordered stream.
        if (i % 2) {
            browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
        } else {
            EXPECT_TRUE(browser->SendProcessMessage(PID_RENDERER, message));
        }
        // The sender changes its message after sending: what was sent is a copy.
        message->GetArgumentList()->SetInt(1, -1);
    });
    // `next[t]` is the sequence number expected next from sender `t`.
    std::vector<int> next(kThreads, 0);
    for (const auto& sent : fake.SentToRenderer()) {
        auto args = sent.message->GetArgumentList();
        int t = args->GetInt(0);
        // Each message arrives in its sender's order and with its original number, not the -1
        // written after sending.
        ASSERT_EQ(args->GetInt(1), next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
    // The browser is closed and the queue pumped so the close completes before TearDown.
    browser->GetHost()->CloseBrowser(true);
    fake.PumpUi();
}

TEST_F(ThreadsTest, NothingIsPostedOnceTheLayerIsShutDown) {
    CefShutdown();
    // Posting from another thread after shutdown fails.
    std::thread([] { EXPECT_FALSE(CefPostTask(TID_UI, [] {})); }).join();
    // After shutdown this thread no longer counts as the UI thread.
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));
    // Reinitializing gives TearDown's CefShutdown a running layer to shut down.
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
}

}  // namespace
