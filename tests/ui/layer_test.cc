// The toolkit-independent parts of the toolkit layer: placement in the work area, the menu
// model, the notification centre's delivery on the UI thread, and the single-instance lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/ui/fake/fake_toolkit.h"
#include "platform/ui/single_instance.h"
#include "tests/common/test_support.h"

namespace {

// The work area spans x 0 to 1000 and y 30 to 730. The second case overflows the right edge (900 +
// 400 > 1000), so x moves to 600. The fourth moves x from -20 to 0, and y to 430 so the bottom
// stays at 730. The fifth is larger than the area and shrinks to it. The sixth has no size, so it
// becomes 1 by 1 and keeps its position.
TEST(Placement, ClampToWorkArea) {
    const ui::Rect area{0, 30, 1000, 700};
    struct Case {
        ui::Rect in;
        ui::Rect out;
    };
    const Case cases[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},
        {{900, 100, 400, 300}, {600, 100, 400, 300}},
        {{100, 0, 400, 300}, {100, 30, 400, 300}},
        {{-20, 600, 400, 300}, {0, 430, 400, 300}},
        {{50, 50, 1400, 900}, {0, 30, 1000, 700}},
        {{50, 50, 0, -5}, {50, 50, 1, 1}},
    };
    // Prints the input's x and y so a failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(ui::ClampToWorkArea(c.in, area), c.out) << c.in.x << "," << c.in.y;
}

TEST(MenuModel, PositionsTagsAndActions) {
    ui::MenuModel menu;
    std::vector<int> chosen;
    auto choose = [&](int tag) { chosen.push_back(tag); };
    // The fields read as title, tag, position, enabled, action and sub-items. Items are listed by
    // position, not by the order they were added.
    menu.Add({"Third", 3, 30, true, choose, {}});
    menu.Add({"First", 1, 10, true, choose, {}});
    // A sub-menu holder has no action. Its children's tags can still be activated through the
    // top-level menu.
    menu.Add({"Tests", 0, 20, true, nullptr, {{"Inner", 32700, 0, true, choose, {}}, {"Off", 32701, 1, false, choose, {}}}});
    menu.Add({"Second", 2, 10, true, choose, {}});
    std::vector<std::string> order;
    for (const auto& item : menu.Items()) order.push_back(item.title);
    // First and Second share position 10 and keep the order they were added in.
    EXPECT_EQ(order, (std::vector<std::string>{"First", "Second", "Tests", "Third"}));
    EXPECT_TRUE(menu.Activate(32700));
    EXPECT_FALSE(menu.Activate(32701)) << "disabled";
    EXPECT_FALSE(menu.Activate(99));
    EXPECT_TRUE(menu.Activate(3));
    // Only the enabled, known tags reached the action, each passing its own tag.
    EXPECT_EQ(chosen, (std::vector<int>{32700, 3}));
    EXPECT_EQ(menu.FindByTag(0), nullptr) << "a sub-menu holder is no item to choose";
}

// Posting from the UI thread delivers at once. Notices posted from other threads queue until Pump,
// then arrive in posting order on the UI thread. Only observers of the posted name are called, so
// "C" reaches nobody.
TEST(NotificationCenter, DeliversOnTheUiThreadInOrder) {
    ui::FakeToolkit toolkit;
    ui::NotificationCenter& center = toolkit.Notifications();
    std::vector<std::string> heard;
    std::vector<bool> onUi;
    int token = center.AddObserver("A", [&](const std::string& name, const ui::UserInfo& info) {
        heard.push_back(name + ":" + info.at("n"));
        onUi.push_back(toolkit.IsUiThread());
    });
    center.AddObserver("B", [&](const std::string& name, const ui::UserInfo&) { heard.push_back(name); });
    center.Post("A", {{"n", "0"}});  // on the UI thread: at once
    EXPECT_EQ(heard.size(), 1u);
    // Joining before the check ensures all four posts were queued before the test looks at the
    // results.
    std::thread([&] {
        for (int i = 1; i <= 3; ++i) center.Post("A", {{"n", std::to_string(i)}});
        center.Post("C", {});
    }).join();
    EXPECT_EQ(heard.size(), 1u) << "other threads' notices wait for the UI thread";
    toolkit.Pump();
    EXPECT_EQ(heard, (std::vector<std::string>{"A:0", "A:1", "A:2", "A:3"}));
    EXPECT_EQ(onUi, (std::vector<bool>(4, true)));
    // After removal, "A" is no longer heard, while "B"'s observer still is.
    center.RemoveObserver(token);
    center.Post("A", {{"n", "9"}});
    center.Post("B", {});
    EXPECT_EQ(heard.back(), "B");
    EXPECT_EQ(heard.size(), 5u);
}

// The lock file lives under XDG_RUNTIME_DIR, with the name's slash turned into an underscore.
TEST(SingleInstance, SecondCopyLearnsThatTheFirstRuns) {
    zor_test::TempDir runtime;
    zor_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    auto first = ui::SingleInstanceLock::Acquire("zor-test/app");
    ASSERT_TRUE(first);
    EXPECT_EQ(ui::SingleInstanceLock::PathFor("zor-test/app"), runtime / "zor-test_app.lock");
    // Another process, as a second copy of the program would be.
    pid_t child = fork();
    // The child exits with 3 when it cannot take the lock. _exit skips the child's atexit handlers
    // and static destructors.
    if (child == 0) _exit(ui::SingleInstanceLock::Acquire("zor-test/app") ? 0 : 3);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_FALSE(ui::SingleInstanceLock::Acquire("zor-test/app")) << "a second lock in the same process too";
    EXPECT_TRUE(ui::SingleInstanceLock::Acquire("zor-test/other"));
    // Destroying the first lock frees the name for a new Acquire.
    first.reset();
    EXPECT_TRUE(ui::SingleInstanceLock::Acquire("zor-test/app")) << "free again once the first has ended";
}

}  // namespace
