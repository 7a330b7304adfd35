/*
 * Exercises the CThreadBase life cycle through CountingThread, which counts its BeforeThread, Run
 * and AfterThread steps and can hold start-up or ignore the running flag, and then the semaphore
 * helpers. StartThread launches the steps on a new thread. StopThread ends Run through the running
 * flag and waits for the thread, giving up after m_nStopWaitCount when that is nonzero. Tests poll
 * with WaitFor until the thread reaches a state before acting on it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/thread_base.h"
#include "tests/common/test_support.h"

namespace {

using namespace std::chrono_literals;

// A worker whose steps count their calls; Run either honours the run flag or ignores it for a
// while, to show the wait limit.
class CountingThread : public CThreadBase {
public:
    explicit CountingThread(const std::string& name, bool before = true)
        : CThreadBase(name), m_before(before) {}
    // Stops here rather than in the base destructor, because by then the overrides are gone and
    // the derived fields destroyed while the thread may still use them.
    ~CountingThread() override { StopThreadAndWait(); }

    std::atomic<int> before{0}, runs{0}, after{0};
    std::atomic<bool> ignoreFlag{false};
    std::atomic<bool> holdStart{false};  // keeps the thread inside its start-up step
    std::atomic<bool> ownRelease{false};
    std::atomic<bool>* release = &ownRelease;  // may point to a flag that outlives the object
    std::string threadName;

protected:
    bool BeforeThread() override {
        ++before;
        char name[32] = {};
        // Reads the name from inside the new thread, so it shows the name the system actually
        // applied.
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        while (holdStart.load()) std::this_thread::sleep_for(1ms);
        // False here ends the thread without Run or AfterThread.
        return m_before;
    }
    void Run() override {
        ++runs;
        // Leaves as soon as m_bRunning clears, unless ignoreFlag is set; in that case it also
        // waits for the release flag.
        while (m_bRunning.load() || (ignoreFlag.load() && !release->load())) {
            std::this_thread::sleep_for(1ms);
        }
    }
    void AfterThread() override { ++after; }

private:
    bool m_before;
};

TEST(ThreadBase, StopWithoutStartReturnsAtOnce) {
    CountingThread thread("idle");
    thread.m_nStopWaitCount = 0;  // a stop that waited for a thread that never was would hang
    thread.StopThread();
    EXPECT_EQ(thread.before, 0);
    EXPECT_FALSE(thread.IsAlive());
}

TEST(ThreadBase, RunsStepsInOrderAndStops) {
    CountingThread thread("a-very-long-worker-thread-name");
    ASSERT_TRUE(thread.StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return thread.IsAlive(); }));
    EXPECT_TRUE(thread.IsRunning());
    // Run honours the flag here, so the stop returns only after all three steps have run once.
    thread.StopThread();
    EXPECT_FALSE(thread.IsAlive());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.before, 1);
    EXPECT_EQ(thread.runs, 1);
    EXPECT_EQ(thread.after, 1);
    // Linux keeps 15 characters of a thread name.
    EXPECT_EQ(thread.threadName, "a-very-long-wor");
}

TEST(ThreadBase, StopDuringStartUpIsNotLost) {
    // The stop arrives while the thread is still starting (inside BeforeThread, flags clear).
    CountingThread thread("early");
    // StopThread waits while the releaser frees BeforeThread 20 ms later. Run is expected to be
    // skipped, but AfterThread still runs, unlike with a refusing BeforeThread.
    thread.holdStart = true;
    ASSERT_TRUE(thread.StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return thread.before.load() == 1; }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        thread.holdStart = false;
    });
    thread.StopThread();
    releaser.join();
    EXPECT_FALSE(thread.IsAlive());
    EXPECT_EQ(thread.runs, 0) << "the thread started its work after the stop";
    EXPECT_EQ(thread.after, 1);

    // A stop right after the start, whenever the thread gets to run: it never outlives the stop.
    for (int i = 0; i < 20; ++i) {
        CountingThread quick("quick");
        ASSERT_TRUE(quick.StartThread(0));
        quick.StopThread();
        EXPECT_FALSE(quick.IsAlive());
        // If Run could begin after StopThread returned, this count would change during the 2 ms
        // sleep.
        int runs = quick.runs;
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(quick.runs, runs) << "the thread started its work after the stop";
    }
}

TEST(ThreadBase, BeforeThreadRefusalEndsWithoutRun) {
    CountingThread thread("refuses", false);
    ASSERT_TRUE(thread.StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return thread.before.load() == 1; }));
    thread.StopThread();
    EXPECT_EQ(thread.runs, 0);
    EXPECT_EQ(thread.after, 0);
    EXPECT_FALSE(thread.IsAlive());
}

TEST(ThreadBase, WaitLimitGivesUpButTheOwnerStillWaitsBeforeFreeing) {
    // Declared before the unique_ptr, so it is destroyed after the object and the release pointer
    // stays valid while the thread runs.
    std::atomic<bool> release{false};
    auto thread = std::make_unique<CountingThread>("stubborn");
    thread->release = &release;
    thread->ignoreFlag = true;
    thread->m_nStopWaitCount = 3;
    ASSERT_TRUE(thread->StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return thread->IsAlive(); }));
    // With a wait count of 3, StopThread gives up and returns while Run is still looping.
    thread->StopThread();
    EXPECT_TRUE(thread->IsAlive()) << "a Run that ignores the flag outlives the wait limit";

    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    thread.reset();  // must wait for the thread to end, not free it under the running Run
    releaser.join();
}

TEST(ThreadBase, ZeroCountWaitsUntilTheEnd) {
    CountingThread thread("patient");
    thread.ignoreFlag = true;
    thread.m_nStopWaitCount = 0;
    ASSERT_TRUE(thread.StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return thread.IsAlive(); }));
    std::thread releaser([&] {
        // StopThread returns only after this sets ownRelease about 150 ms in, which the check
        // after it confirms.
        std::this_thread::sleep_for(150ms);
        thread.ownRelease = true;
    });
    thread.StopThread();
    EXPECT_FALSE(thread.IsAlive());
    EXPECT_TRUE(thread.ownRelease.load());
    releaser.join();
}

TEST(ThreadBase, CanStartAgainAfterItEnded) {
    CountingThread thread("again");
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(thread.StartThread(0));
        ASSERT_TRUE(zor_test::WaitFor([&] { return thread.IsAlive(); }));
        // Starting while alive reports success but adds no thread, so runs still equals the round
        // number.
        EXPECT_TRUE(thread.StartThread(0));  // no second thread while it runs
        thread.StopThread();
        EXPECT_EQ(thread.runs, round);
    }
}

// The count starts at 1 and the main thread takes it, so the waiter blocks. The waiter signals
// again after passing, so the count is back at 1 before release.
TEST(Semaphore, LetsExactlyOneWaiterPass) {
    SemHandle handle;
    SemaphoreCreate(&handle, 1);
    SemaphoreWait(&handle);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        SemaphoreWait(&handle);
        passed = true;
        SemaphoreSignal(&handle);
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(passed.load());
    SemaphoreSignal(&handle);
    waiter.join();
    EXPECT_TRUE(passed.load());
    SemaphoreRelease(&handle);
}

TEST(Semaphore, GuardsACounterUnderContention) {
    SemHandle handle;
    SemaphoreCreate(&handle, 1);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // SemLock holds the semaphore for one increment. Four threads of 10000 must reach
                // exactly 40000, and a lost update would show as less.
                SemLock lock(handle);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
