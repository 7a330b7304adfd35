// The GTK 3 variant on a display server: placement in top-left coordinates within the work area,
// the close veto, the top bar's controls, states, the key window, the UI task queue and notifications.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/ui/toolkit.h"
#include "tests/ui/gtk_menu_text.h"

namespace {

// Runs the GLib loop until the condition holds or about five seconds have passed.
template <class F>
bool Spin(F condition) {
    // Non-blocking iterations run pending GLib events. When nothing was pending, it sleeps 5 ms
    // rather than spin hot. The final check tells the caller whether the condition held or the
    // deadline passed.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Counts the close questions and the closes that took place; allow is the answer WindowShouldClose
// gives.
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
    // The GTK toolkit is installed once for the suite. Toolkit() then reaches it through
    // ui::Current.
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
    // An x of width minus 100 with width 300 would leave 200 pixels outside the work area.
    // Comparing against the clamped rect waits for a frame the window can take.
    ui::Rect wanted = ui::ClampToWorkArea({screen.workArea.width - 100, 70, 300, 200}, screen.workArea);
    window->SetFrame(wanted);
    // Spin lets the GLib loop handle the events of the move and resize until Frame matches.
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
    // A window that is not closable still asks its delegate when PerformClose is called.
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
    // Once closed, PerformClose neither asks the delegate nor closes again.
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
    // A disabled button's Click runs no action.
    back.SetEnabled(false);
    back.Click();
    EXPECT_EQ(clicks, 0);
    back.SetEnabled(true);
    back.Click();
    EXPECT_EQ(clicks, 1);
    field.SetText("example.org");
    // Activate passes the field's current text to its callback.
    field.Activate();
    EXPECT_EQ(typed, "example.org");
}

TEST_F(GtkToolkitTest, TasksAndNotificationsFromOtherThreadsRunOnTheUiThread) {
    std::vector<int> order;
    bool onUi = true;
    // The thread is joined before the loop runs, so the five tasks wait in the queue and run in
    // posting order during Spin. Each must find itself on the UI thread.
    std::thread([&] {
        for (int i = 0; i < 5; ++i) Toolkit().PostToUi([&, i] {
            order.push_back(i);
            onUi = onUi && Toolkit().IsUiThread();
        });
    }).join();
    int heard = 0;
    int token = Toolkit().Notifications().AddObserver("N", [&](const std::string&, const ui::UserInfo&) {
        // A delivery on the UI thread adds 1 and any other adds 100, so heard == 1 means exactly
        // one delivery, on the UI thread.
        heard += Toolkit().IsUiThread() ? 1 : 100;
    });
    std::thread([&] { Toolkit().Notifications().Post("N", {}); }).join();
    EXPECT_TRUE(Spin([&] { return order.size() == 5 && heard == 1; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onUi);
    // Removing the observer keeps later posts of "N" from reaching a lambda whose captured locals
    // are gone.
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
    // After second is destroyed, KeyWindow reports either no window or first, never the destroyed
    // one.
    ui::Window* key = Toolkit().KeyWindow();
    EXPECT_TRUE(key == nullptr || key == first.get());
    first->Close();
    // Once first is closed no window holds focus, which shows up only after the loop handles the
    // close.
    EXPECT_TRUE(Spin([&] { return Toolkit().KeyWindow() == nullptr; }));
}

}  // namespace

namespace {

using zor_test::MenuEntry;
using zor_test::ShownMenu;

// The GTK window holding the content view, where the menu bar is searched.
GtkWidget* Toplevel(ui::Window& window) { return gtk_widget_get_toplevel(window.ContentView()); }

// Builds two top menus. The first holds the given item, which reports 7 to action, then a
// separator (empty title) and a disabled "Off". Only the titles and the action vary between calls,
// so two calls give menus of the same shape.
ui::MenuModel TwoMenus(const std::string& first, const std::string& item, std::function<void(int)> action) {
    ui::MenuModel menu;
    ui::MenuItem file{first, 0, 0, true, nullptr, {}};
    file.submenu.push_back(ui::MenuItem{item, 7, 0, true, std::move(action), {}});
    file.submenu.push_back(ui::MenuItem{"", 0, 1, true, nullptr, {}});
    file.submenu.push_back(ui::MenuItem{"Off", 8, 2, false, nullptr, {}});
    menu.Add(file);
    menu.Add(ui::MenuItem{"Help", 0, 1, true, nullptr, {ui::MenuItem{"About", 9, 0, true, nullptr, {}}}});
    return menu;
}

TEST_F(GtkToolkitTest, TheShownMenuIsRetitledInPlace) {
    ui::WindowConfig config;
    config.content = {20, 20, 300, 200};
    // Open before the menu is set: it gets the menu too.
    auto before = Toolkit().CreateWindow(config);
    std::vector<int> ran;
    // Setting the menu also gives it to the window that is already open.
    Toolkit().SetMainMenu(TwoMenus("File", "Open", [&](int tag) { ran.push_back(tag); }));
    auto after = Toolkit().CreateWindow(config);
    EXPECT_EQ(ShownMenu(Toplevel(*before)), "File: Open, -, Off (off) | Help: About");
    EXPECT_EQ(ShownMenu(Toplevel(*after)), ShownMenu(Toplevel(*before)));

    // The first entry of the first menu is kept, so later steps can show that the same widget is
    // reused.
    GtkWidget* open = MenuEntry(Toplevel(*after), 0, 0);
    gtk_menu_item_activate(GTK_MENU_ITEM(open));
    EXPECT_EQ(ran, std::vector<int>{7});

    // Same shape: the very items take the new titles and the new action.
    Toolkit().SetMainMenu(TwoMenus("Datei", "\xC3\x96" "ffnen", [&](int tag) { ran.push_back(-tag); }));
    EXPECT_EQ(ShownMenu(Toplevel(*before)), "Datei: \xC3\x96" "ffnen, -, Off (off) | Help: About");
    EXPECT_EQ(ShownMenu(Toplevel(*after)), ShownMenu(Toplevel(*before)));
    // The same pointer shows the entry was retitled in place, not rebuilt, and its action now
    // records -7.
    EXPECT_EQ(MenuEntry(Toplevel(*after), 0, 0), open);
    gtk_menu_item_activate(GTK_MENU_ITEM(open));
    EXPECT_EQ(ran, (std::vector<int>{7, -7}));

    // Another shape: a new bar.
    ui::MenuModel single;
    single.Add(ui::MenuItem{"Only", 0, 0, true, nullptr, {ui::MenuItem{"One", 1, 0, true, nullptr, {}}}});
    // A different shape replaces the bar in both windows. An empty model then removes the bar
    // entirely.
    Toolkit().SetMainMenu(single);
    EXPECT_EQ(ShownMenu(Toplevel(*after)), "Only: One");
    EXPECT_EQ(ShownMenu(Toplevel(*before)), "Only: One");
    Toolkit().SetMainMenu(ui::MenuModel());
    EXPECT_EQ(ShownMenu(Toplevel(*after)), "<no menu bar>");
}

TEST_F(GtkToolkitTest, EditCommandsReachTheFocusedControl) {
    ui::WindowConfig config;
    config.content = {30, 30, 300, 200};
    config.withTopBar = true;
    auto window = Toolkit().CreateWindow(config);
    ui::TextField& field = window->AddTextField(nullptr);
    field.SetText("hello");
    window->Show();
    ASSERT_TRUE(Spin([&] {
        window->Focus();
        return Toolkit().KeyWindow() == window.get();
    }));
    GtkWidget* entry = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(window->ContentView())));
    ASSERT_TRUE(entry && GTK_IS_ENTRY(entry));
    // Focus is on the window's entry, so select all and cut empty the field. Paste goes through
    // the clipboard and lands only after the loop runs, hence the Spin.
    Toolkit().PerformEdit(ui::EditCommand::kSelectAll);
    Toolkit().PerformEdit(ui::EditCommand::kCut);
    EXPECT_EQ(field.Text(), "");
    Toolkit().PerformEdit(ui::EditCommand::kPaste);
    EXPECT_TRUE(Spin([&] { return field.Text() == "hello"; })) << field.Text();

    // A control that is no text field (as a browser's view) gets the shortcut's keys.
    GtkWidget* view = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, "typed text", -1);
    gtk_container_add(GTK_CONTAINER(window->ContentView()), view);
    gtk_widget_show(view);
    gtk_widget_grab_focus(view);
    auto text = [&] {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* all = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        std::string value = all;
        g_free(all);
        return value;
    };
    // The text view receives select all, copy and delete as key presses. The buffer empties, and
    // paste restores the text once the loop runs.
    Toolkit().PerformEdit(ui::EditCommand::kSelectAll);
    EXPECT_TRUE(gtk_text_buffer_get_has_selection(buffer));
    Toolkit().PerformEdit(ui::EditCommand::kCopy);
    Toolkit().PerformEdit(ui::EditCommand::kDelete);
    EXPECT_EQ(text(), "");
    Toolkit().PerformEdit(ui::EditCommand::kPaste);
    EXPECT_TRUE(Spin([&] { return text() == "typed text"; })) << text();
}


}  // namespace
