// The GTK 3 variant on a display server: placement in top-left coordinates within the work area,
// the close veto, the top bar's controls, states, the key window, the UI task queue and notifications.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/ui/toolkit.h"

namespace {

// Runs the GLib loop until the condition holds or about five seconds have passed.
template <class F>
bool Spin(F condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class Delegate : public ui::WindowDelegate {
public:
    bool WindowShouldClose() override {
        ++asked;
        return allow;
    }
    void WindowClosed() override { ++closed; }
    bool allow = false;
    int asked = 0;
    int closed = 0;
};

class GtkToolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ui::InstallGtkToolkit()); }
    ui::Toolkit& Toolkit() { return *ui::Current(); }
};

TEST_F(GtkToolkitTest, ScreenAndPlacement) {
    ui::Screen screen = Toolkit().PrimaryScreen();
    ASSERT_GT(screen.workArea.width, 0);
    ASSERT_GT(screen.workArea.height, 0);
    ui::WindowConfig config;
    config.content = {40, 60, 320, 200};
    config.title = "placement";
    auto window = Toolkit().CreateWindow(config);
    window->Show();
    ui::Rect wanted = ui::ClampToWorkArea({screen.workArea.width - 100, 70, 300, 200}, screen.workArea);
    window->SetFrame(wanted);
    EXPECT_TRUE(Spin([&] { return window->Frame() == wanted; }))
        << window->Frame().x << "," << window->Frame().y << " " << window->Frame().width << "x" << window->Frame().height;
    EXPECT_EQ(window->Title(), "placement");
    EXPECT_TRUE(window->IsVisible());
    EXPECT_NE(window->ContentView(), nullptr);
}

TEST_F(GtkToolkitTest, CloseAsksTheDelegate) {
    Delegate delegate;
    ui::WindowConfig config;
    config.content = {0, 0, 200, 100};
    config.closable = false;
    auto window = Toolkit().CreateWindow(config);
    window->SetDelegate(&delegate);
    window->Show();
    EXPECT_FALSE(window->IsClosable());
    window->PerformClose();
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_FALSE(window->IsClosed());
    // The window manager's close (a delete event) goes through the same question.
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(window->ContentView())));
    EXPECT_TRUE(Spin([&] { return delegate.asked == 2; }));
    EXPECT_FALSE(window->IsClosed());
    delegate.allow = true;
    window->PerformClose();
    EXPECT_EQ(delegate.asked, 3);
    EXPECT_TRUE(window->IsClosed());
    EXPECT_EQ(delegate.closed, 1);
    window->PerformClose();
    EXPECT_EQ(delegate.asked, 3) << "a closed window asks nothing";
}

TEST_F(GtkToolkitTest, TopBarControls) {
    ui::WindowConfig config;
    config.content = {0, 0, 500, 300};
    config.withTopBar = true;
    auto window = Toolkit().CreateWindow(config);
    int clicks = 0;
    std::string typed;
    ui::Button& back = window->AddButton("Back", 72, [&] { ++clicks; });
    ui::TextField& field = window->AddTextField([&](const std::string& text) { typed = text; });
    window->Show();
    EXPECT_EQ(back.Title(), "Back");
    back.SetEnabled(false);
    back.Click();
    EXPECT_EQ(clicks, 0);
    back.SetEnabled(true);
    back.Click();
    EXPECT_EQ(clicks, 1);
    field.SetText("example.org");
    field.Activate();
    EXPECT_EQ(typed, "example.org");
}

TEST_F(GtkToolkitTest, TasksAndNotificationsFromOtherThreadsRunOnTheUiThread) {
    std::vector<int> order;
    bool onUi = true;
    std::thread([&] {
        for (int i = 0; i < 5; ++i) Toolkit().PostToUi([&, i] {
            order.push_back(i);
            onUi = onUi && Toolkit().IsUiThread();
        });
    }).join();
    int heard = 0;
    int token = Toolkit().Notifications().AddObserver("N", [&](const std::string&, const ui::UserInfo&) {
        heard += Toolkit().IsUiThread() ? 1 : 100;
    });
    std::thread([&] { Toolkit().Notifications().Post("N", {}); }).join();
    EXPECT_TRUE(Spin([&] { return order.size() == 5 && heard == 1; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onUi);
    Toolkit().Notifications().RemoveObserver(token);
}

}  // namespace

namespace {

TEST_F(GtkToolkitTest, KeyWindowIsTheFocusedOne) {
    ui::WindowConfig config;
    config.content = ui::Rect{10, 10, 200, 100};
    auto first = Toolkit().CreateWindow(config);
    auto second = Toolkit().CreateWindow(config);
    // Without a window manager a window takes the focus only once it is on the screen.
    EXPECT_TRUE(Spin([&] {
        first->Focus();
        return Toolkit().KeyWindow() == first.get();
    }));
    EXPECT_TRUE(Spin([&] {
        second->Focus();
        return Toolkit().KeyWindow() == second.get();
    }));
    // A window gone is never reported.
    second.reset();
    ui::Window* key = Toolkit().KeyWindow();
    EXPECT_TRUE(key == nullptr || key == first.get());
    first->Close();
    EXPECT_TRUE(Spin([&] { return Toolkit().KeyWindow() == nullptr; }));
}

}  // namespace
