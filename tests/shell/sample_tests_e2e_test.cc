// The sample tests on WebKitGTK: the page's source and text shown as pages under the sample
// origin with "<" and ">" escaped, the plugin list (WebKit lists none: the heading alone), the
// request page showing the POST with its body and header, print to PDF through the save panel
// (answered as a user would) with the page's alert after it, and the print dialog printing to
// a file with the settings the test puts into it.
#include <gtk/gtkunixprint.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/ui/fake/fake_toolkit.h"
#include "shell/error_page.h"
#include "shell/sample_tests.h"
#include "shell/test_scheme.h"
#include "tests/shell/handler_client.h"

namespace {

using namespace handlers_test;

class Capture : public CefStringVisitor {
public:
    void Visit(const CefString& string) override {
        text = string.ToString();
        done = true;
    }
    std::string text;
    bool done = false;
    IMPLEMENT_REFCOUNTING(Capture);
};

// The source (or text) of what the browser shows once it shows the sample page named.
std::string Shown(CefRefPtr<CefBrowser> browser, const std::string& page, bool source, ui::FakeToolkit& toolkit) {
    const std::string url = std::string(SAMPLE_TEST_ORIGIN) + page;
    EXPECT_TRUE(Spin([&] {
        toolkit.Pump();
        return browser->GetMainFrame()->GetURL().ToString() == url && !browser->IsLoading();
    })) << browser->GetMainFrame()->GetURL().ToString();
    CefRefPtr<Capture> capture = new Capture();
    if (source) {
        browser->GetMainFrame()->GetSource(capture);
    } else {
        browser->GetMainFrame()->GetText(capture);
    }
    EXPECT_TRUE(Spin([&] { return capture->done; }));
    return capture->text;
}

void Reopen(CefRefPtr<CefBrowser> browser, const std::string& url) {
    browser->GetMainFrame()->LoadURL(url);
    EXPECT_TRUE(Spin([&] { return browser->GetMainFrame()->GetURL().ToString() == url && !browser->IsLoading(); }));
}

// Answers the print dialog once it shows: the file printer, writing a PDF to the path.
struct DialogAnswer {
    std::string uri;
    bool answered = false;
    bool done = false;    // the answering source has ended
    int triesLeft = 300;  // then the dialog is cancelled, so that the test cannot hang
};

gboolean AnswerPrintDialog(gpointer data) {
    auto* answer = static_cast<DialogAnswer*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (!GTK_IS_PRINT_UNIX_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
        auto* dialog = GTK_PRINT_UNIX_DIALOG(item->data);
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
        if (--answer->triesLeft <= 0) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            g_list_free(windows);
            answer->done = true;
            return G_SOURCE_REMOVE;
        }
        if (!printer || std::string(gtk_printer_get_name(printer)) != "Print to File") {
            GtkPrintSettings* settings = gtk_print_settings_new();
            gtk_print_settings_set_printer(settings, "Print to File");
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, answer->uri.c_str());
            gtk_print_unix_dialog_set_settings(dialog, settings);
            g_object_unref(settings);
            continue;
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        answer->answered = true;
    }
    g_list_free(windows);
    answer->done = answer->answered;
    return answer->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(SampleTestsEndToEnd, SourceTextPluginsRequestAndPrinting) {
    StartEngine("test_shell_sample_tests");
    RegisterTestScheme();
    ui::FakeToolkit toolkit;
    CefRefPtr<HandlerClient> client;
    GtkWidget* window = OpenPage("sample.html", client, nullptr);
    const std::string page = std::string(CLIENT_ORIGIN_URL) + "sample.html";
    ASSERT_TRUE(Spin([&] { return client->browser && client->title == "sample"; })) << client->title;
    CefRefPtr<CefBrowser> browser = client->browser;
    const std::string file = ReadFile(zor_test::SourceDir() + "/tests/shell/pages/sample.html");

    RunSampleTest(browser, kTestGetSource);
    EXPECT_EQ(Shown(browser, "getsource", true, toolkit),
              "<html><body bgcolor=\"white\">Source:<pre>" +
                  ReplaceAllText(ReplaceAllText(file, "<", "&lt;"), ">", "&gt;") + "</pre></body></html>");

    Reopen(browser, page);
    RunSampleTest(browser, kTestGetText);
    const std::string text = Shown(browser, "gettext", false, toolkit);
    EXPECT_NE(text.find("Text:"), std::string::npos) << text;
    EXPECT_NE(text.find("a<b> text"), std::string::npos) << text;

    RunSampleTest(browser, kTestPluginInfo);
    EXPECT_EQ(Shown(browser, "plugin_info", true, toolkit),
              "<html><head><title>Plugin Info Test</title></head><body bgcolor=\"white\">\n<b>Installed "
              "plugins:</b>\n</body></html>");

    RunSampleTest(browser, kTestRequest);
    const std::string dump = Shown(browser, "request", false, toolkit);
    EXPECT_EQ(dump.rfind("URL: " + std::string(SAMPLE_TEST_ORIGIN) + "request\nMethod: POST\nHeaders:", 0), 0u)
        << dump;
    EXPECT_NE(dump.find("\tX-My-Header: My Header Value"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nPost Data:\n\tBytes: arg1=val1&arg2=val2"), std::string::npos) << dump;

    // Print to PDF: the save panel proposes the file name; the user's choice is printed into.
    zor_test::TempDir folder;
    Reopen(browser, page);
    RunSampleTest(browser, kTestPrintToPdf);
    ASSERT_TRUE(Spin([&] { return toolkit.Pump() >= 0 && !toolkit.fileChoosers.empty(); }));
    EXPECT_TRUE(toolkit.fileChoosers.back()->config.save);
    EXPECT_EQ(toolkit.fileChoosers.back()->config.proposedName, "output.pdf");
    const std::string pdf = folder / "chosen.pdf";
    toolkit.fileChoosers.back()->Choose(pdf);
    const std::string saved = "0:File \"" + pdf + "\" saved successfully.:";
    EXPECT_TRUE(Spin([&] {
        toolkit.Pump();
        return !client->dialogs.empty() && client->dialogs.back() == saved;
    })) << (client->dialogs.empty() ? "" : client->dialogs.back());
    EXPECT_EQ(ReadFile(pdf).rfind("%PDF", 0), 0u);
    EXPECT_TRUE(toolkit.fileChoosers.empty()) << "the panel goes once answered";

    // A file that cannot be written: the page hears that it failed.
    RunSampleTest(browser, kTestPrintToPdf);
    ASSERT_TRUE(Spin([&] { return toolkit.Pump() >= 0 && !toolkit.fileChoosers.empty(); }));
    const std::string unwritable = folder / "missing/out.pdf";
    toolkit.fileChoosers.back()->Choose(unwritable);
    EXPECT_TRUE(Spin([&] {
        toolkit.Pump();
        return client->dialogs.back() == "0:File \"" + unwritable + "\" failed to save.:";
    })) << client->dialogs.back();

    // The print dialog, answered with the file printer.
    DialogAnswer answer;
    char* uri = g_filename_to_uri((folder / "printed.pdf").c_str(), nullptr, nullptr);
    answer.uri = uri;
    g_free(uri);
    const guint answering = g_timeout_add(50, AnswerPrintDialog, &answer);
    RunSampleTest(browser, kTestPrint);
    if (!answer.done) g_source_remove(answering);
    ASSERT_TRUE(answer.answered) << "the print dialog showed with the file printer";
    EXPECT_TRUE(Spin([&] { return ReadFile(folder / "printed.pdf").rfind("%PDF", 0) == 0; }));

    browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Spin([&] { return client->closed == 1; }, 5));
    browser = nullptr;
    client->browser = nullptr;
    gtk_widget_destroy(window);
    CefShutdown();
}

}  // namespace
