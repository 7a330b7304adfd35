// The context menu and a refused server certificate on WebKitGTK: the client sees the engine's
// menu and suppresses it; a self-signed certificate (served by openssl s_server) is refused with
// its details, and the load fails.
#include "tests/shell/handler_client.h"

namespace {

using namespace handlers_test;

TEST(MenuAndCertificateEndToEnd, MenuSuppressedAndCertificateDetails) {
    StartEngine("test_shell_menu_certificate");
    CefRefPtr<HandlerClient> client;
    GtkWidget* window = OpenPage("popup.html", client, nullptr);
    EXPECT_TRUE(Spin([&] { return client->title == "popup"; })) << client->title;
    ASSERT_TRUE(client->browser);

    // The menu key: the client sees the engine's menu and suppresses it.
    gboolean shown = FALSE;
    g_signal_emit_by_name(client->browser->GetHost()->GetWindowHandle(), "popup-menu", &shown);
    EXPECT_TRUE(Spin([&] { return client->menuItems >= 0; }));
    EXPECT_GT(client->menuItems, 0);

    // A server whose certificate nobody vouches for.
    zor_test::TempDir dir;
    ASSERT_EQ(Spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout", dir / "key.pem", "-out",
                     dir / "cert.pem"}),
              0);
    const int port = FreePort();
    pid_t server = Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                          dir / "cert.pem", "-key", dir / "key.pem", "-www", "-quiet"});
    const std::string secure = "https://127.0.0.1:" + std::to_string(port) + "/";
    // The server may take a moment to listen: a refused connection is tried again.
    for (int attempt = 0; attempt < 20 && client->certificateError.empty(); ++attempt) {
        size_t errors = client->loadErrors.size();
        client->browser->GetMainFrame()->LoadURL(secure);
        Spin([&] { return client->loadErrors.size() > errors; });
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(client->certificateError, std::to_string(ERR_CERT_AUTHORITY_INVALID) + " " + secure);
    ASSERT_TRUE(client->certificate);
    EXPECT_EQ(client->certificate->GetSubject().ToString(), "CN=127.0.0.1");
    EXPECT_EQ(client->certificate->GetIssuer().ToString(), "CN=127.0.0.1");
    EXPECT_EQ(client->certificate->GetErrorText().ToString(), "unknown-ca");
    EXPECT_EQ(client->certificate->GetPEM().ToString().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_FALSE(client->certificate->GetValidExpiry().ToString().empty());
    EXPECT_EQ(client->loadErrors.back(), std::to_string(ERR_CERT_AUTHORITY_INVALID) + " " + secure);

    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Spin([&] { return client->closed == 1; }, 5));
    client->browser = nullptr;
    client->certificate = nullptr;
    gtk_widget_destroy(window);
    CefShutdown();
}

}  // namespace
