// The program's main menu on GTK under a display server: the first root window shows the designed
// menu with the sample tests at position 1, the page's "Change_Language" query retitles the live
// GTK items, an empty map brings back the English titles, and the quit item closes the windows.
// The browser engine is the fake one; the toolkit and the controller are real.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "controller/query_handler.h"
#include "desktop/main_menu.h"
#include "platform/ui/gtk/gtk_toolkit.h"
#include "shell/app_context.h"
#include "shell/client_app.h"
#include "shell/root_window_registry.h"
#include "tests/common/test_support.h"
#include "tests/controller/controller_fixture.h"
#include "tests/ui/gtk_menu_text.h"

namespace {

using zor_test::MenuEntry;
using zor_test::RouterClient;
using zor_test::ShownMenu;

// The menus of the bar but the sample tests, whose list is the sample-test table's.
std::string WithoutTests(const std::string& menu) {
    size_t tests = menu.find(" | Tests: ");
    size_t next = tests == std::string::npos ? tests : menu.find(" | ", tests + 3);
    if (next == std::string::npos) return menu + " <no Tests menu>";
    return menu.substr(0, tests) + " | Tests | " + menu.substr(next + 3);
}

constexpr char kEnglish[] =
    "ZOR Client: Hide ZOR Client, Hide Others (off), Show All, -, Quit ZOR Client | Tests | "
    "Edit: Undo, Redo, -, Cut, Copy, Paste, Paste and Match Style, Delete, Select All | "
    "Window: Minimize, Zoom, -, Bring All to Front";

TEST(ProgramMenu, TheLiveMenuFollowsThePagesLanguage) {
    zor_test::TempDir folder;
    zor_test::ScopedEnv dataHome{"XDG_DATA_HOME", folder.path().c_str()};
    zor_test::ScopedEnv home{"HOME", folder.path().c_str()};
    ASSERT_TRUE(ui::InstallGtkToolkit());
    webfw::FakeBackend backend;
    AppContext context(CefCommandLine::CreateCommandLine(), true);
    UiMessageLoop loop;
    static char program[] = "test_shell_menu";
    static char* argv[] = {program, nullptr};
    ASSERT_TRUE(context.Initialize(CefMainArgs(1, argv), CefSettings(), nullptr, nullptr));

    // As the program's entry does.
    ui::Current()->App().SetTerminateHandler([] {
        ClientApplication::Terminate();
        return false;
    });
    ClientApplication::CreateApplication();
    backend.PumpUi();
    // The root window is the one window with a menu bar (the call and message windows have none).
    GtkWidget* window = nullptr;
    int withMenu = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (gtk_window_get_window_type(GTK_WINDOW(item->data)) != GTK_WINDOW_TOPLEVEL) continue;
        if (!zor_test::FindMenuBar(GTK_WIDGET(item->data))) continue;
        window = GTK_WIDGET(item->data);
        ++withMenu;
    }
    g_list_free(toplevels);
    EXPECT_EQ(withMenu, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WithoutTests(ShownMenu(window)), kEnglish);
    EXPECT_NE(ShownMenu(window).find("Tests: Get Source"), std::string::npos) << ShownMenu(window);

    CefRefPtr<RouterClient> client = new RouterClient();
    CefRefPtr<CefBrowser> page = backend.CreateBrowser(client.get(), "zorclient://app/ui/index.html");
    ASSERT_TRUE(page);
    QueryHandlerSet handlers;
    CreateMessageHandlers(handlers);
    for (const auto& handler : handlers) client->router->AddHandler(handler.get(), false);
    auto ask = [&](const std::string& query) {
        int id = backend.InjectQuery(page, "zorclient://app/ui/index.html", query);
        backend.PumpUi();
        return backend.AnswersFor(id);
    };
    auto answer = ask(R"(control_cmd:{"type":"Change_Language","target":"mainmenu"}tslValues:)"
                      R"({"MAIN_EDIT":"Bearbeiten","MAIN_COPY":"Kopieren","MAIN_QUIT_ZOR_CLIENT":"Beenden",)"
                      R"("MAIN_HIDE_OTHERS":"Andere ausblenden","MAIN_ZOOM":"Zo\u00f6m"})");
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(WithoutTests(ShownMenu(window)),
              "ZOR Client: Hide ZOR Client, Andere ausblenden (off), Show All, -, Beenden | Tests | "
              "Bearbeiten: Undo, Redo, -, Cut, Kopieren, Paste, Paste and Match Style, Delete, Select All | "
              "Window: Minimize, Zo\xC3\xB6m, -, Bring All to Front");
    // A key missing from the map keeps the title it has.
    ask(R"(control_cmd:{"type":"Change_Language","target":"mainmenu"}tslValues:{"MAIN_CUT":"Ausschneiden"})");
    EXPECT_NE(ShownMenu(window).find("Ausschneiden, Kopieren"), std::string::npos) << ShownMenu(window);

    // An empty map: every item's English title; the menus' own titles change only with their key.
    ChangeMenuLanguage({});
    std::string english = kEnglish;
    english.replace(english.find("Edit:"), 4, "Bearbeiten");
    EXPECT_EQ(WithoutTests(ShownMenu(window)), english);

    for (const auto& handler : handlers) client->router->RemoveHandler(handler.get());
    handlers.clear();
    page = nullptr;

    // The quit item asks the application to end: the root windows close.
    GtkWidget* quit = MenuEntry(window, 0, 4);
    ASSERT_NE(quit, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(quit));
    EXPECT_EQ(ClientApplication::TerminateCount(), 1);
    EXPECT_TRUE(zor_test::WaitFor([&] {
        backend.PumpUi();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return context.GetRootWindowRegistry()->Count() == 0;
    }));
    context.Shutdown();
}

}  // namespace
