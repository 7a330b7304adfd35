// The file family through the page-query handler: folder listings that stay valid JSON whatever
// the names, the openers and what they refuse (the desktop launcher replaced by a recorder), and
// the panels on the fake toolkit, with a chosen picture copied where the routes serve it.
#include <json-glib/json-glib.h>
#include <sys/stat.h>

#include <fstream>

#include "core/app_folder.h"
#include "core/utilities.h"
#include "desktop/file_panels.h"
#include "desktop/folders.h"
#include "desktop/system_events.h"
#include "platform/ui/fake/fake_toolkit.h"
#include "platform/webfw/cef_resource_manager.h"
#include "shell/resource_routes.h"
#include "tests/controller/controller_fixture.h"

namespace zor_test {
namespace {

// Every URI passed to the desktop launcher, in order. It is cleared in SetUp and before each table
// case.
std::vector<std::string> g_launched;

// This stands in for the desktop launcher and reports success, so only the handler's own checks
// decide whether a query fails.
bool RecordLaunch(const std::string& uri) {
    g_launched.push_back(uri);
    return true;
}

// The stream is a temporary that is closed at the end of its statement, so the content is flushed
// before chmod sets the execute bits the tests rely on.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file_cmd query text from key/value pairs; values are JSON-escaped.
std::string FileQuery(std::initializer_list<std::pair<const char*, std::string>> keys) {
    // Builds the query, adding a comma before every pair except the first. For example,
    // {{"CmdType","List"},{"folder_path","/t"}} gives
    // file_cmd:{"CmdType":"List","folder_path":"/t"}. Keys are not escaped, and an empty list
    // gives "file_cmd:{}".
    std::string text = "file_cmd:{";
    for (const auto& [key, value] : keys) {
        if (text.back() != '{') text += ",";
        text += std::string("\"") + key + "\":\"" + CUtilities::JsonEscaped(value) + "\"";
    }
    return text + "}";
}

// The browser's requests go through the program's own routes.
class RoutesHandler : public CefRequestHandler {
public:
    // The manager is set up with the program's routes, and every request and resource lookup is
    // passed straight to it.
    RoutesHandler() : m_manager(new CefResourceManager()) { ConfigureResourceRoutes(m_manager); }
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override {
        return m_manager->OnBeforeResourceLoad(browser, frame, request, callback);
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override {
        return m_manager->GetResourceHandler(browser, frame, request);
    }

private:
    CefRefPtr<CefResourceManager> m_manager;
    IMPLEMENT_REFCOUNTING(RoutesHandler);
};

// Hands its own route handler to each fake browser it serves, so resource loads go through the
// program's routes.
class RoutesClient : public RouterClient {
public:
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return m_handler; }

private:
    CefRefPtr<RoutesHandler> m_handler = new RoutesHandler();
};

// Launches are recorded instead of performed. System events go to NotifyCallBack, so panel results
// reach the kept browser as page events.
class FileTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        g_launched.clear();
        SetUriLauncherForTesting(RecordLaunch);
        SetSystemEventCallback(NotifyCallBack);
        Ask("tesselTestkeep");  // the page's browser receives the events
    }
    void TearDown() override {
        SetSystemEventCallback(nullptr);
        SetUriLauncherForTesting(nullptr);
        // Pending panel work is run before the base TearDown removes the controller that receives
        // it.
        toolkit.Pump();
        ControllerTest::TearDown();
    }
    ui::FakeFileChooser* Panel(size_t i) {
        // Returns null when no panel exists at that index, so the ASSERT_NE checks catch a panel
        // that was never opened.
        return i < toolkit.fileChoosers.size() ? toolkit.fileChoosers[i] : nullptr;
    }

    ui::FakeToolkit toolkit;
};

TEST_F(FileTest, ListingIsValidJsonWhateverTheNames) {
    TempDir dir;
    WriteFile(dir / "say \"hi\".txt", "12345");
    WriteFile(dir / "back\\slash", "");
    WriteFile(dir / "tab\there", "x");
    WriteFile(dir / "caf\xc3\xa9 }{,:", "ab");
    mkdir((dir / "sub folder").c_str(), 0700);
    symlink((dir / "back\\slash").c_str(), (dir / "link").c_str());

    auto answer = Ask(FileQuery({{"CmdType", "List"}, {"folder_path", dir.path()}}));
    ASSERT_TRUE(answer.success) << answer.errorMessage;
    GError* error = nullptr;
    JsonParser* parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, answer.response.c_str(),
                                           static_cast<gssize>(answer.response.size()), &error))
        << (error ? error->message : "") << "\n" << answer.response;
    JsonObject* root = json_node_get_object(json_parser_get_root(parser));
    // The four regular files are counted; the sub folder and the symlink are not. That gives five
    // members: FileCount plus four names.
    EXPECT_STREQ(json_object_get_string_member(root, "FileCount"), "4");
    EXPECT_EQ(json_object_get_size(root), 5u) << "folders and links are not listed";
    ASSERT_TRUE(json_object_has_member(root, "say \"hi\".txt"));
    JsonObject* quoted = json_object_get_object_member(root, "say \"hi\".txt");
    EXPECT_STREQ(json_object_get_string_member(quoted, "size"), "5");
    EXPECT_EQ(std::string(json_object_get_string_member(quoted, "date")).size() >= 16, true);
    EXPECT_TRUE(json_object_has_member(root, "back\\slash"));
    EXPECT_TRUE(json_object_has_member(root, "tab\there"));
    EXPECT_TRUE(json_object_has_member(root, "caf\xc3\xa9 }{,:"));
    g_object_unref(parser);

    TempDir empty;
    auto none = Ask(FileQuery({{"CmdType", "List"}, {"folder_path", empty.path()}}));
    EXPECT_TRUE(none.success);
    // An empty folder gives only the count.
    EXPECT_EQ(none.response, "{\"FileCount\":\"0\"}");

    // A folder that does not exist fails with code 1 and "Fail".
    auto missing = Ask(FileQuery({{"CmdType", "List"}, {"folder_path", dir / "nowhere"}}));
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.errorCode, 1);
    EXPECT_EQ(missing.errorMessage, "Fail");
}

// OpenURL accepts only http and https. MailTo percent-encodes ?, =, /, comma and &, but keeps @.
// Execute refuses a script recognised by its content even without execute bits, any executable
// file, a .desktop file and a relative path. Open accepts only folders.
TEST_F(FileTest, OpenersOpenOnlyWhatIsSafe) {
    TempDir dir;
    WriteFile(dir / "notes.txt", "text");
    WriteFile(dir / "run.sh", "#!/bin/sh\necho hi\n", 0600);
    WriteFile(dir / "tool", "\x7f" "ELF", 0700);
    WriteFile(dir / "start.desktop", "[Desktop Entry]\nExec=xterm\n", 0600);
    struct Case {
        std::string query;
        bool success;
        std::string launched;  // empty: nothing handed to the desktop
    };
    const Case cases[] = {
        {FileQuery({{"CmdType", "OpenURL"}, {"url_address", "https://example.org/a?b=1"}}), true,
         "https://example.org/a?b=1"},
        {FileQuery({{"CmdType", "OpenURL"}, {"url_address", "http://example.org/"}}), true, "http://example.org/"},
        {FileQuery({{"CmdType", "OpenURL"}, {"url_address", "file:///etc/passwd"}}), false, ""},
        {FileQuery({{"CmdType", "OpenURL"}, {"url_address", "javascript:alert(1)"}}), false, ""},
        {FileQuery({{"CmdType", "OpenURL"}, {"url_address", "zorclient://app/ui/index.html"}}), false, ""},
        {FileQuery({{"CmdType", "OpenURL"}, {"url_address", ""}}), false, ""},
        {FileQuery({{"CmdType", "MailTo"}, {"mail_destination", "anna@example.org"}}), true,
         "mailto:anna@example.org"},
        // The address stays one recipient: no header field, no second address.
        {FileQuery({{"CmdType", "MailTo"}, {"mail_destination", "a@example.org?attach=/etc/passwd"}}), true,
         "mailto:a@example.org%3Fattach%3D%2Fetc%2Fpasswd"},
        {FileQuery({{"CmdType", "MailTo"}, {"mail_destination", "a@x.org,b@y.org&cc=c@z.org"}}), true,
         "mailto:a@x.org%2Cb@y.org%26cc%3Dc@z.org"},
        {FileQuery({{"CmdType", "MailTo"}, {"mail_destination", ""}}), false, ""},
        {FileQuery({{"CmdType", "MailTo"}}), false, ""},
        {FileQuery({{"CmdType", "Execute"}, {"file_path", dir / "notes.txt"}}), true,
         "file://" + dir.path() + "/notes.txt"},
        {FileQuery({{"CmdType", "Execute"}, {"file_path", dir / "run.sh"}}), false, ""},
        {FileQuery({{"CmdType", "Execute"}, {"file_path", dir / "tool"}}), false, ""},
        {FileQuery({{"CmdType", "Execute"}, {"file_path", dir / "start.desktop"}}), false, ""},
        {FileQuery({{"CmdType", "Execute"}, {"file_path", "notes.txt"}}), false, ""},
        {FileQuery({{"CmdType", "Open"}, {"folder_path", dir.path()}}), true, "file://" + dir.path()},
        {FileQuery({{"CmdType", "Open"}, {"folder_path", dir / "notes.txt"}}), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        g_launched.clear();
        auto answer = Ask(c.query);
        // Each query is answered exactly once.
        ASSERT_EQ(answer.count, 1);
        EXPECT_EQ(answer.success, c.success);
        if (c.success) {
            EXPECT_EQ(answer.response, "Success");
        } else {
            EXPECT_EQ(answer.errorCode, 1);
            EXPECT_EQ(answer.errorMessage, "Fail");
        }
        // A successful case hands exactly its one URI to the launcher; a refused case hands over
        // nothing.
        EXPECT_EQ(g_launched, c.launched.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{c.launched});
    }
    // A refused path with a line break is logged on one line.
    Ask(FileQuery({{"CmdType", "Execute"}, {"file_path", "/no/such\n[Tsl]-C- forged"}}));
    const std::string log = TraceLogUpTo("files-done");
    EXPECT_NE(log.find("Execute file fail at /no/such[Tsl]-C- forged"), std::string::npos) << log;
    // The line break is removed from the logged path, so the forged text cannot start a log line
    // of its own.
    EXPECT_EQ(log.find("\n[Tsl]-C- forged"), std::string::npos);
}

// A file that looks like a program (execute bits, as on a FAT drive) opens only when the user
// chose that very file in a panel, and no longer once it has been written over.
TEST_F(FileTest, ExecuteOpensAProgramLookingFileOnlyWhenTheUserChoseIt) {
    TempDir dir;
    WriteFile(dir / "ring.wav", "RIFF sound", 0700);
    WriteFile(dir / "other.wav", "RIFF sound", 0700);
    const std::string execute = FileQuery({{"CmdType", "Execute"}, {"file_path", dir / "ring.wav"}});
    EXPECT_FALSE(Ask(execute).success);
    EXPECT_TRUE(g_launched.empty());

    // File type 3 opens the sound panel. Choosing a file and pumping delivers that choice to the
    // handler before the next Execute.
    ASSERT_TRUE(Ask(FileQuery({{"CmdType", "Select_File"}, {"file_type", "3"}, {"RequestID", "r"}})).success);
    ASSERT_NE(Panel(0), nullptr);
    Panel(0)->Choose(dir / "ring.wav");
    toolkit.Pump();
    EXPECT_TRUE(Ask(execute).success);
    EXPECT_EQ(g_launched, std::vector<std::string>{"file://" + dir.path() + "/ring.wav"});
    g_launched.clear();
    // The same content and mode are still refused in another file: only the chosen path is
    // allowed.
    EXPECT_FALSE(Ask(FileQuery({{"CmdType", "Execute"}, {"file_path", dir / "other.wav"}})).success);

    // Rewriting the chosen file withdraws the permission again.
    WriteFile(dir / "ring.wav", "#!/bin/sh\nrm -rf ~\n", 0700);
    EXPECT_FALSE(Ask(execute).success);
    EXPECT_TRUE(g_launched.empty());
}

TEST_F(FileTest, ChosenPictureIsCopiedWhereTheRoutesServeIt) {
    TempDir pictures;
    WriteFile(pictures / "holiday.v2.png", "\x89PNG picture bytes");

    auto answer = Ask(FileQuery({{"CmdType", "Select_File"}, {"file_type", "1"}, {"RequestID", "pic\"1"}}));
    ASSERT_TRUE(answer.success) << answer.errorMessage;
    // The answer is empty; the outcome arrives later as a notify event, type 1000, carrying the
    // escaped request id.
    EXPECT_EQ(answer.response, "");
    ASSERT_NE(Panel(0), nullptr);
    EXPECT_TRUE(Panel(0)->config.images);
    // With no default folder, the panel opens in the test's home folder.
    EXPECT_EQ(Panel(0)->config.folder, folder.path()) << "no default folder: the home folder";
    Panel(0)->Choose(pictures / "holiday.v2.png");
    toolkit.Pump();

    // The copy takes the name myphoto and keeps only the last extension of "holiday.v2.png".
    const std::string copied = UserWebFolderPath() + "/myphoto.png";
    EXPECT_EQ(ReadFile(copied), "\x89PNG picture bytes");
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(copied.rfind(folder / "ZOR Client/", 0), 0u) << "under the application data folder";
    EXPECT_EQ(Events(), (std::vector<PageEvent>{
                            {browser->GetIdentifier(), "{\"CmdType\":\"notify\", \"NotifyType\":1000}",
                             "{\"result\":\"success\", \"RequestID\":\"pic\\\"1\", \"reason\":\"myphoto.png\"}"}}));

    // The page loads it from its own origin, as it loads the web application's files.
    CefRefPtr<RoutesClient> routes = new RoutesClient();
    CefRefPtr<CefBrowser> page = fake.CreateBrowser(routes.get(), kPageUrl);
    auto served = fake.LoadResource(page, "zorclient://app/myphoto.png");
    ASSERT_TRUE(served.finished);
    EXPECT_EQ(served.response.status, 200);
    EXPECT_EQ(served.response.body, "\x89PNG picture bytes");
    // A path that climbs out of the served folder with ".." is answered 404.
    EXPECT_EQ(fake.LoadResource(page, "zorclient://app/../trace/ZORClient_log.txt").response.status, 404);
    page->GetHost()->CloseBrowser(true);
    // The page browser is closed and the UI pumped, so it is gone before the fixture tears down.
    fake.PumpUi();
}

// The cases run in order and share panel state. The "b" picture select fails here while the sound
// panel is open, although the same command succeeds on its own in the picture test. A second
// Save_Path_Cancel still succeeds.
TEST_F(FileTest, PanelCommandsFitTheirFileTypes) {
    TempDir sounds;
    struct Case {
        std::string query;
        bool success;
    };
    const Case cases[] = {
        {FileQuery({{"CmdType", "Select_File"}, {"file_type", "2"}, {"RequestID", "a"}}), false},
        {FileQuery({{"CmdType", "Select_File"}, {"RequestID", "a"}}), false},
        {FileQuery({{"CmdType", "Select_File"}, {"file_type", "x"}, {"RequestID", "a"}}), false},
        {FileQuery({{"CmdType", "Save_Path"}, {"file_type", "1"}, {"RequestID", "a"}}), false},
        {FileQuery({{"CmdType", "Select_File"},
                    {"file_type", "3"},
                    {"RequestID", "snd"},
                    {"default_folder", sounds.path()}}),
         true},
        {FileQuery({{"CmdType", "Select_File"}, {"file_type", "1"}, {"RequestID", "b"}}), false},
        // A sound panel is not closed by the picture's cancel type.
        {FileQuery({{"CmdType", "Select_Cancel"}, {"file_type", "3"}}), false},
        {FileQuery({{"CmdType", "Save_Path"},
                    {"file_type", "2"},
                    {"RequestID", "save"},
                    {"default_name", "notes"},
                    {"default_folder", "/"}}),
         true},
        {FileQuery({{"CmdType", "Save_Path_Cancel"}, {"file_type", "2"}}), true},
        {FileQuery({{"CmdType", "Save_Path_Cancel"}, {"file_type", "2"}}), true},
        {FileQuery({{"CmdType", "Select_Cancel"}, {"file_type", "1"}}), true},
        {FileQuery({{"CmdType", "Unknown"}}), false},
        {"file_cmd:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto answer = Ask(c.query);
        ASSERT_EQ(answer.count, 1);
        EXPECT_EQ(answer.success, c.success);
        // Here a failure's message is empty, unlike the openers' "Fail".
        EXPECT_EQ(c.success ? answer.response : answer.errorMessage, "");
        if (!c.success) {
            EXPECT_EQ(answer.errorCode, 1);
        }
        // Pumping after each case lets a panel open or close before the next case runs.
        toolkit.Pump();
        // The closing quote makes this match Save_Path but not Save_Path_Cancel. The save panel is
        // Panel(1) because the sound panel still sits at Panel(0), and type 2 adds ".txt" to the
        // proposed name "notes".
        if (c.query.find("Save_Path\"") != std::string::npos && c.success) {
            ASSERT_NE(Panel(1), nullptr);
            EXPECT_TRUE(Panel(1)->config.save);
            EXPECT_EQ(Panel(1)->config.proposedName, "notes.txt");
            EXPECT_EQ(Panel(1)->config.folder, folder.path()) << "\"/\" stands for the home folder";
        }
        // Only the sound case has this exact key order, so the check runs once.
        if (c.query.find("\"file_type\":\"3\",\"RequestID\":\"snd\"") != std::string::npos) {
            ASSERT_NE(Panel(0), nullptr);
            EXPECT_EQ(Panel(0)->config.patterns, (std::vector<std::string>{"*.wav", "*.WAV"}));
            EXPECT_EQ(Panel(0)->config.folder, sounds.path());
        }
    }
    EXPECT_TRUE(toolkit.fileChoosers.empty()) << "both panels were cancelled";
    // Each cancelled panel reported "close" once, with its own request id.
    EXPECT_EQ(Events(),
              (std::vector<PageEvent>{
                  {browser->GetIdentifier(), "{\"CmdType\":\"notify\", \"NotifyType\":1001}",
                   "{\"result\":\"fail\", \"RequestID\":\"save\", \"reason\":\"close\"}"},
                  {browser->GetIdentifier(), "{\"CmdType\":\"notify\", \"NotifyType\":1000}",
                   "{\"result\":\"fail\", \"RequestID\":\"snd\", \"reason\":\"close\"}"}}));
}

}  // namespace
}  // namespace zor_test
