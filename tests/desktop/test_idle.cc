// Idle time from the X screen-saver extension of a real (virtual) display: it grows while nobody
// touches the display, a report of activity resets it, and each change between idle and active
// is reported once.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "tests/desktop/main_loop.h"

namespace {

using zor_test::Pump;
using zor_test::WaitFor;

std::vector<std::wstring> g_events;

void Record(int kind, const std::wstring& json) {
    if (kind == NotifyIdle) g_events.push_back(json);
}


TEST(Idle, IdleTimeGrowsAndActivityResetsIt) {
    ASSERT_GE(GetHIDIdleSeconds(), 0);
    EXPECT_TRUE(WaitFor([] { return GetHIDIdleSeconds() >= 2; }, std::chrono::seconds(10)));
    ReportSystemActivity();
    EXPECT_LT(GetHIDIdleSeconds(), 2);
}

TEST(Idle, EachChangeIsReportedOnce) {
    SetSystemEventCallback(Record);
    // A threshold of 0 minutes: more than 0 seconds without input is idle.
    SetIdleTimeout(0);
    EXPECT_TRUE(WaitFor([] { return GetHIDIdleSeconds() >= 1; }, std::chrono::seconds(10)));
    CheckIdleState();
    CheckIdleState();
    EXPECT_EQ(g_events, std::vector<std::wstring>{L"{\"event\":\"idle\"}"});

    // The timer's first check comes at once, not after its 10 seconds: back under the threshold
    // of 10 minutes, the user is active again.
    SetIdleTimeout(10);
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events, (std::vector<std::wstring>{L"{\"event\":\"idle\"}", L"{\"event\":\"active\"}"}));
    SetIdleTimeout(0);

    // Nothing reported without a callback, but the state still follows.
    SetSystemEventCallback(nullptr);
    CheckIdleState();
    SetSystemEventCallback(Record);
    ReportSystemActivity();
    CheckIdleState();
    EXPECT_EQ(g_events.back(), L"{\"event\":\"active\"}");
    EXPECT_EQ(g_events.size(), 3u);
    SetSystemEventCallback(nullptr);
}

}  // namespace
