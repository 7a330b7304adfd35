// What a page asks of its window, on WebKitGTK: script dialogs answered by the client (a prompt
// answered later, from another thread), a console message, a popup refused by the client (closed
// at once) and one allowed with the size, place and bars the page asked for, and full screen
// entered and left on a click, the browsers closed right after it.
#include "tests/shell/handler_client.h"

namespace {

using namespace handlers_test;

TEST(PageRequestsEndToEnd, DialogsPopupsAndFullscreen) {
    StartEngine("test_shell_page_requests");
    GtkWidget* popupWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(popupWindow);
    CefRefPtr<HandlerClient> client;
    GtkWidget* window = OpenPage("handlers.html", client, popupWindow);
    const std::string page = std::string(CLIENT_ORIGIN_URL) + "handlers.html";

    // Dialogs, and a popup refused by the client.
    EXPECT_TRUE(Spin([&] { return client->title.find("blocked=") != std::string::npos; })) << client->title;
    EXPECT_EQ(client->title, "confirm=true|prompt=Zed|blocked=true");
    EXPECT_EQ(client->dialogs,
              (std::vector<std::string>{"0:it's \"quoted\"\nline two:", "1:sure?:", "2:name?:default"}));
    EXPECT_EQ(client->dialogOrigin, page);
    EXPECT_TRUE(Spin([&] { return !client->console.empty(); }));
    EXPECT_EQ(client->console, (std::vector<std::string>{std::to_string(LOGSEVERITY_WARNING) + " console line " +
                                                         page + ":20"}));
    ASSERT_EQ(client->popupRequests.size(), 1u);
    EXPECT_EQ(client->popupRequests[0].rfind(std::string(CLIENT_ORIGIN_URL) + "blocked.html", 0), 0u);

    // A click: a popup allowed, full screen entered and left.
    ASSERT_TRUE(client->browser);
    Click(client->browser->GetHost()->GetWindowHandle(), 1, 50, 50);
    EXPECT_TRUE(Spin([&] { return client->title.find("fullscreen=out") != std::string::npos && client->popup; }))
        << client->title;
    EXPECT_NE(client->title.find("popup=true"), std::string::npos);
    EXPECT_TRUE(client->popup && client->popup->IsPopup());
    EXPECT_FALSE(client->browser->IsPopup());
    EXPECT_EQ(client->popupRequests.back().rfind(std::string(CLIENT_ORIGIN_URL) + "popup.html", 0), 0u);
    const CefPopupFeatures& features = client->popupFeatures;
    EXPECT_TRUE(features.xSet && features.ySet && features.widthSet && features.heightSet);
    EXPECT_EQ(std::vector<int>({features.x, features.y, features.width, features.height}),
              std::vector<int>({40, 50, 321, 234}));
    EXPECT_EQ(client->fullscreenChanges, (std::vector<bool>{true, false}));

    // Closed at once after leaving full screen, while WebKit is still ending the change.
    const int browsers = client->popup ? 2 : 1;
    if (client->popup) client->popup->GetHost()->CloseBrowser(true);
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Spin([&] { return client->closed == browsers; }, 5));
    client->browser = nullptr;
    client->popup = nullptr;
    gtk_widget_destroy(window);
    gtk_widget_destroy(popupWindow);
    CefShutdown();
}

}  // namespace
