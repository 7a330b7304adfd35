// Folders, listings, the chunked copy, openers and the file panels (completion table on the fake
// toolkit's panels), and the main menu's titles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <json-glib/json-glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "desktop/file_panels.h"
#include "desktop/folders.h"
#include "desktop/main_menu.h"
#include "desktop/system_events.h"
#include "platform/ui/fake/fake_toolkit.h"

namespace {

// Exercises the desktop folder, copy, opener, file-panel and main-menu services against a real
// temporary folder and the fake toolkit. TempDir makes a fresh folder under /tmp with mkdtemp,
// writes named files into it and deletes it with rm -rf when it goes out of scope, so each test
// starts from an empty folder. Global recorders capture what the code under test hands out:
// g_events holds the reported system events as kind and UTF-8 JSON, and g_launched holds the URIs
// passed to the launcher hook. The Panels fixture installs the event callback, and the tests drive
// the fake file choosers and pump the toolkit before checking which panels remain.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/zor-files-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and
        // not a string literal.
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::string command = path;
        GError* error = nullptr;
        // rm gets an argument vector rather than a shell command line, so folder names need no
        // quoting; G_SPAWN_SEARCH_PATH finds rm through PATH.
        gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(command.c_str()),
                         nullptr};
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, &error);
        // A failed cleanup is freed and ignored, so it never fails a test.
        if (error) g_error_free(error);
    }
    // The temporary ofstream closes at the end of the statement, so the file is complete when the
    // path is returned; the parent folder must already exist.
    std::string File(const std::string& name, const std::string& content) const {
        std::string full = path + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string path;
};

// Reads the file as raw bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every event passed to the system-event callback, in order, with its JSON converted to UTF-8 so
// the tests can compare against narrow literals.
std::vector<std::pair<int, std::string>> g_events;
void Record(int kind, const std::wstring& json) { g_events.emplace_back(kind, CUtilities::WideToUtf8(json)); }

TEST(Folders, AppDataFolderFollowsXdgAndIsCreated) {
    TempDir dir;
    // Kept for restoring at the end; a variable that was unset and one that was set to empty are
    // both restored as unset.
    std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (dir.path + "/data").c_str(), 1);
    std::string out = "stale";
    ASSERT_TRUE(GetAppDataDir(out));
    EXPECT_EQ(out, dir.path + "/data/ZOR Client");
    struct stat info = {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the permission bits are compared: the folder must be created readable and writable by
    // its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder that cannot be made: false with an empty text.
    dir.File("plain", "x");
    // A regular file stands where the data folder's parent should be, so creating the folder under
    // it must fail.
    setenv("XDG_DATA_HOME", (dir.path + "/plain").c_str(), 1);
    EXPECT_FALSE(GetAppDataDir(out));
    EXPECT_EQ(out, "");
    if (saved.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", saved.c_str(), 1);
    std::string home;
    EXPECT_TRUE(GetHomeDir(home));
    EXPECT_FALSE(home.empty());
}

TEST(Folders, ListingHoldsRegularFilesAndStaysValidJson) {
    TempDir dir;
    // The names hold a quote, a backslash, tab, newline, a control byte, non-ASCII text and raw
    // high bytes, to test both the listing and the JSON escaping.
    const std::vector<std::string> names = {"plain.txt", "quote\"back\\slash", "tab\tnew\nline", "ünï €.png",
                                            std::string("bad\xff\xfe"), "ctl\x01"};
    for (const std::string& name : names) dir.File(name, "12345");
    mkdir((dir.path + "/sub.dir").c_str(), 0700);
    // The subfolder and the symlink to a regular file must both stay out of the listing, so links
    // are skipped even when their target is a plain file.
    symlink((dir.path + "/plain.txt").c_str(), (dir.path + "/link").c_str());

    FolderListing listing;
    ASSERT_TRUE(ListFolder(dir.path, listing));
    // Exactly the six written files, so no name was dropped for being hard to encode.
    ASSERT_EQ(listing.size(), names.size());
    EXPECT_EQ(listing.count("sub.dir"), 0u);
    EXPECT_EQ(listing.count("link"), 0u);
    EXPECT_EQ(listing["plain.txt"].size, 5);
    // The time is expected as year.month.day followed by hour:minute:second, with a one- or
    // two-digit hour.
    EXPECT_TRUE(g_regex_match_simple("^\\d{4}\\.\\d\\d\\.\\d\\d \\d{1,2}:\\d\\d:\\d\\d$",
                                     listing["plain.txt"].time.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT));

    std::string json = FolderListingJson(listing);
    JsonParser* parser = json_parser_new();
    GError* error = nullptr;
    // On failure, the parser's message and the whole JSON are printed for diagnosis.
    ASSERT_TRUE(json_parser_load_from_data(parser, json.c_str(), static_cast<gssize>(json.size()), &error))
        << (error ? error->message : "") << "\n" << json;
    JsonObject* root = json_node_get_object(json_parser_get_root(parser));
    EXPECT_STREQ(json_object_get_string_member(root, "FileCount"), "6");
    // Seven members: the six files plus FileCount, which, like size, is written as a string and
    // not as a number.
    EXPECT_EQ(json_object_get_size(root), 7u);
    JsonObject* quoted = json_object_get_object_member(root, "quote\"back\\slash");
    ASSERT_NE(quoted, nullptr);
    EXPECT_STREQ(json_object_get_string_member(quoted, "size"), "5");
    // The key comes back from the parser with its real tab and newline, so the escaping
    // round-trips.
    EXPECT_TRUE(json_object_has_member(root, "tab\tnew\nline"));
    g_object_unref(parser);

    FolderListing empty;
    // An empty listing still carries FileCount, with the value "0".
    EXPECT_EQ(FolderListingJson(empty), "{\"FileCount\":\"0\"}");
    // A stale entry is added first, so the failed listing below has to clear the map and not
    // merely leave it alone.
    listing.emplace("x", FolderEntry{"t", 1});
    EXPECT_FALSE(ListFolder(dir.path + "/missing", listing));
    EXPECT_TRUE(listing.empty());
}

TEST(Folders, ChunkedCopyReplacesTheDestination) {
    TempDir dir;
    // Three full 4096-byte blocks plus 17 bytes (12305 in all), so the last chunk is partial; the
    // i*7 pattern makes a misplaced or repeated chunk show.
    std::string big(4096 * 3 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    std::string source = dir.File("source.bin", big);
    std::string destination = dir.File("dest.bin", "old content that is longer than nothing");
    EXPECT_EQ(CopyFileChunked(destination, source), 0);
    EXPECT_EQ(ReadFile(destination), big);
    // A missing source or a destination in a folder that does not exist gives -1; missing folders
    // are not created.
    EXPECT_EQ(CopyFileChunked(destination, dir.path + "/missing"), -1);
    EXPECT_EQ(CopyFileChunked(dir.path + "/no/such/folder/x", source), -1);
}

TEST(Folders, OsInfoGivesKernelNameAndNumbers) {
    // type starts as "unset" so the check below shows that it was written.
    std::string type = "unset", major, minor;
    EXPECT_TRUE(GetOSInfo(type, major, minor));
    EXPECT_EQ(type, "Linux");
    EXPECT_TRUE(g_regex_match_simple("^\\d+$", major.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT));
    EXPECT_TRUE(g_regex_match_simple("^\\d+$", minor.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT));
}

std::vector<std::string> g_launched;
// Always reports success, so only the openers' own checks decide each case.
bool FakeLaunch(const std::string& uri) {
    g_launched.push_back(uri);
    return true;
}

TEST(Openers, RefuseWhatMustNotOpenAndPassTheRest) {
    TempDir dir;
    // The hook stops anything from really opening and is cleared again at the end of the test.
    SetUriLauncherForTesting(FakeLaunch);
    g_launched.clear();
    std::string document = dir.File("report 1.pdf", "%PDF-1.4");
    std::string script = dir.File("run.sh", "#!/bin/sh\necho hi\n");
    std::string launcher = dir.File("app.desktop", "[Desktop Entry]\nExec=true\n");
    std::string marked = dir.File("notes.txt", "text");
    // A plain text file with its execute bits set, which the table expects to be refused like the
    // script.
    chmod(marked.c_str(), 0755);

    struct Case {
        const char* what;
        bool (*open)(const std::string&);
        std::string argument;
        bool accepted;
    };
    // Each case expects the opener's return value plus exactly one launcher call when accepted and
    // none when refused; note the uppercase scheme accepted, the empty host refused and the mail
    // address with a query refused.
    const Case cases[] = {
        {"document", ExecuteFile, document, true},
        {"shell script", ExecuteFile, script, false},
        {"desktop launcher", ExecuteFile, launcher, false},
        {"file with execute permission", ExecuteFile, marked, false},
        {"missing file", ExecuteFile, dir.path + "/missing.pdf", false},
        {"relative path", ExecuteFile, "report.pdf", false},
        {"folder as file", ExecuteFile, dir.path, false},
        {"folder", OpenFolder, dir.path, true},
        {"file as folder", OpenFolder, document, false},
        {"https", OpenURL, "https://example.org/a?b=c", true},
        {"http", OpenURL, "HTTP://example.org", true},
        {"file url", OpenURL, "file:///etc/passwd", false},
        {"javascript", OpenURL, "javascript:alert(1)", false},
        {"custom scheme", OpenURL, "smb://host/share", false},
        {"no host", OpenURL, "http:///path", false},
        {"not an address", OpenURL, "not a url", false},
        {"mail", OpenMailTo, "someone@example.org", true},
        {"mail with header", OpenMailTo, "a@b.org?attach=/etc/passwd", false},
        {"empty mail", OpenMailTo, "", false},
    };
    for (const Case& c : cases) {
        size_t before = g_launched.size();
        EXPECT_EQ(c.open(c.argument), c.accepted) << c.what;
        EXPECT_EQ(g_launched.size(), before + (c.accepted ? 1 : 0)) << c.what;
    }
    // Five cases are accepted; ASSERT_GE guards the indexing that follows.
    ASSERT_GE(g_launched.size(), 5u);
    // The first launch is the document as a file URI, with its space percent-encoded.
    EXPECT_EQ(g_launched[0], "file://" + dir.path + "/report%201.pdf");
    EXPECT_EQ(g_launched.back(), "mailto:someone@example.org");
    SetUriLauncherForTesting(nullptr);
}

class Panels : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        SetSystemEventCallback(Record);
    }
    void TearDown() override {
        SetSystemEventCallback(nullptr);
        // The callback is cleared before the pump, so panels still open are closed without a
        // report and then disposed.
        toolkit.Pump();
    }
    // The most recently created chooser, or null once none remain.
    ui::FakeFileChooser* Open() { return toolkit.fileChoosers.empty() ? nullptr : toolkit.fileChoosers.back(); }
    ui::FakeToolkit toolkit;
};

TEST_F(Panels, OpenPanelCompletionTable) {
    TempDir dir;
    std::string picture = dir.File("me.png", "PNGDATA");
    mkdir((dir.path + "/with.dot").c_str(), 0700);
    // tone.wav sits in a folder whose name has a dot, while noext has none of its own, so the
    // extension has to come from the file name and not from the path.
    std::string sound = dir.File("with.dot/tone.wav", "RIFF");
    std::string noExtension = dir.File("with.dot/noext", "x");
    std::string target = dir.path + "/web";
    mkdir(target.c_str(), 0700);

    struct Case {
        int type;
        std::string chosen;  // empty: the panel is closed
        std::string target;
        std::string event;
    };
    // Type 3 reports the chosen path itself. Type 1 copies the file into the target under the base
    // name plus the chosen extension and reports that name. A missing target reports "copy fail",
    // no extension reports "File parse fail" with the path, and closing reports "close".
    const Case cases[] = {
        {3, sound, target, "{\"result\":\"success\", \"RequestID\":\"R\", \"reason\":\"" + sound + "\"}"},
        {1, picture, target, "{\"result\":\"success\", \"RequestID\":\"R\", \"reason\":\"photo.png\"}"},
        {1, picture, dir.path + "/missing", "{\"result\":\"fail\", \"RequestID\":\"R\", \"reason\":\"copy fail\"}"},
        {1, noExtension, target,
         "{\"result\":\"fail\", \"RequestID\":\"R\", \"reason\":\"File parse fail(" + noExtension + ")\"}"},
        {3, "", target, "{\"result\":\"fail\", \"RequestID\":\"R\", \"reason\":\"close\"}"},
    };
    for (const Case& c : cases) {
        g_events.clear();
        // The arguments are type, request id, start folder, copy target and base name.
        ASSERT_TRUE(SelectFile(c.type, "R", dir.path, c.target, "photo"));
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(Open()->config.folder, dir.path);
        EXPECT_EQ(Open()->config.images, c.type == 1);
        if (c.chosen.empty()) Open()->Close(); else Open()->Choose(c.chosen);
        // After a pump, the finished panel must be gone and exactly one event must have been
        // reported.
        toolkit.Pump();
        EXPECT_EQ(Open(), nullptr);
        ASSERT_EQ(g_events.size(), 1u) << c.chosen;
        EXPECT_EQ(g_events[0].first, NotifySelectFile);
        EXPECT_EQ(g_events[0].second, c.event);
    }
    // Only the successful image case copied into the target.
    EXPECT_EQ(ReadFile(target + "/photo.png"), "PNGDATA");
}

TEST_F(Panels, OnePanelOfEachKindAndCancels) {
    // SelectFile rejects type 2 and SelectSavePath rejects type 1; rejected calls open no panel.
    EXPECT_FALSE(SelectFile(2, "bad", "", "", ""));
    EXPECT_FALSE(SelectSavePath(1, "bad", "", "name"));
    EXPECT_EQ(Open(), nullptr);
    EXPECT_FALSE(CancelSelectFile());
    EXPECT_FALSE(CancelSavePath());

    ASSERT_TRUE(SelectFile(3, "open-1", "/home", "", ""));
    EXPECT_EQ(toolkit.fileChoosers[0]->config.folder, "");  // no target folder: the toolkit's own
    // Only one open panel at a time: a second SelectFile fails while the first is up, and the same
    // holds for save panels below.
    EXPECT_FALSE(SelectFile(1, "open-2", "/home", "/tmp", "x"));
    // The request id holds a quote so that the report's JSON escaping is checked.
    ASSERT_TRUE(SelectSavePath(2, "save\"1", "/tmp", "notes"));
    ASSERT_EQ(toolkit.fileChoosers.size(), 2u);
    EXPECT_TRUE(toolkit.fileChoosers[1]->config.save);
    // Type 2 appends ".txt" to the proposed name.
    EXPECT_EQ(toolkit.fileChoosers[1]->config.proposedName, "notes.txt");
    EXPECT_FALSE(SelectSavePath(2, "save-2", "/tmp", "x"));

    // The cancel is reported at once with the escaped id, while the panel itself goes only at the
    // next pump; the open panel is left alone.
    EXPECT_TRUE(CancelSavePath());
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0], std::make_pair(int(NotifySavePath),
                                          std::string("{\"result\":\"fail\", \"RequestID\":\"save\\\"1\", \"reason\":\"close\"}")));
    // A second cancel fails because the save slot is already empty.
    EXPECT_FALSE(CancelSavePath());
    toolkit.Pump();
    ASSERT_EQ(toolkit.fileChoosers.size(), 1u);
    EXPECT_TRUE(toolkit.fileChoosers[0]->IsOpen());  // the open panel stays

    ASSERT_TRUE(SelectSavePath(2, "save-3", "", "n"));
    toolkit.fileChoosers.back()->Choose("/tmp/chosen.txt");
    // A save report carries the chosen path as is, and nothing is copied.
    EXPECT_EQ(g_events.back().second, "{\"result\":\"success\", \"RequestID\":\"save-3\", \"reason\":\"/tmp/chosen.txt\"}");

    EXPECT_TRUE(CancelSelectFile());
    EXPECT_EQ(g_events.back().second, "{\"result\":\"fail\", \"RequestID\":\"open-1\", \"reason\":\"close\"}");
    toolkit.Pump();
    EXPECT_TRUE(toolkit.fileChoosers.empty());

    // Clearing the slot closes the panels without a report.
    ASSERT_TRUE(SelectFile(3, "open-4", "", "", ""));
    size_t before = g_events.size();
    SetSystemEventCallback(nullptr);
    // No event appears, even though an open panel is being closed.
    EXPECT_EQ(g_events.size(), before);
    toolkit.Pump();
    EXPECT_TRUE(toolkit.fileChoosers.empty());
    // Panels still work with no callback installed, and the slot is free again.
    EXPECT_TRUE(SelectFile(3, "open-5", "", "", ""));
    EXPECT_TRUE(CancelSelectFile());
}

TEST(MainMenu, TitlesFollowTheLanguageMap) {
    ui::FakeToolkit toolkit;
    EXPECT_TRUE(ChangeMenuLanguage({{L"MAIN_CUT", L"x"}}));  // no menu yet: nothing happens
    InstallMainMenu();
    ASSERT_NE(MainMenu(), nullptr);
    auto title = [&](int menu, int position) {
        for (const ui::MenuItem& top : toolkit.mainMenu.Items()) {
            if (top.position != menu) continue;
            if (position < 0) return top.title;
            for (const ui::MenuItem& item : top.submenu)
                if (item.position == position) return item.title;
        }
        return std::string("<none>");
    };
    EXPECT_EQ(title(0, 4), "Quit ZOR Client");
    EXPECT_EQ(title(2, 3), "Cut");
    EXPECT_EQ(title(2, 2), "");  // separator

    ChangeMenuLanguage({{L"MAIN_COPY", L"Kopieren"}, {L"MAIN_EDIT", L"Bearbeiten"}, {L"MAIN_ZOOM", L"Zo\u00F6m"},
                        {L"MAIN_QUIT_ZOR_CLIENT", L"Beenden"}});
    EXPECT_EQ(title(2, 4), "Kopieren");
    EXPECT_EQ(title(2, -1), "Bearbeiten");
    // The wide ö comes out as its UTF-8 bytes.
    EXPECT_EQ(title(3, 1), "Zo\xC3\xB6m");
    EXPECT_EQ(title(2, 3), "Cut");         // no key: keeps its title
    EXPECT_EQ(title(3, -1), "Window");
    ChangeMenuLanguage({{L"MAIN_CUT", L"Ausschneiden"}});
    // A later map that lacks MAIN_COPY leaves "Kopieren" in place: keys missing from a map change
    // nothing.
    EXPECT_EQ(title(2, 4), "Kopieren");
    EXPECT_EQ(title(2, 3), "Ausschneiden");
    // An empty map sets items back to their default titles.
    ChangeMenuLanguage({});
    EXPECT_EQ(title(2, 4), "Copy");
    EXPECT_EQ(title(2, 3), "Cut");
    EXPECT_EQ(title(0, 4), "Quit ZOR Client");
    EXPECT_EQ(title(2, -1), "Bearbeiten");  // the menus' own titles change only with their key

    ui::MenuItem item;
    // A null item, a null key or a key missing from the map each leave the title untouched.
    SetMenuItemTitle(nullptr, {{L"K", L"v"}}, L"K");
    SetMenuItemTitle(&item, {{L"K", L"v"}}, nullptr);
    SetMenuItemTitle(&item, {{L"K", L"v"}}, L"other");
    EXPECT_EQ(item.title, "");
    SetMenuItemTitle(&item, {{L"K", L"v"}}, L"K");
    EXPECT_EQ(item.title, "v");
}

TEST(MainMenu, ItemsActOnTheApplicationTheKeyWindowAndTheFocusedControl) {
    ui::FakeToolkit toolkit;
    int terminateRequests = 0;
    // Counts quit requests and returns false, so the application never actually ends.
    toolkit.app.SetTerminateHandler([&] {
        ++terminateRequests;
        return false;
    });
    // An extra menu whose item carries the tag 32702; the check below expects it as the second top
    // menu.
    ui::MenuItem second{"Tests", 0, 0, true, nullptr, {ui::MenuItem{"Run", 32702, 0, true, nullptr, {}}}};
    InstallMainMenu(second);
    auto item = [&](int menu, int position) -> ui::MenuItem& {
        for (ui::MenuItem& top : toolkit.mainMenu.Items()) {
            if (top.position != menu) continue;
            for (ui::MenuItem& entry : top.submenu)
                if (entry.position == position) return entry;
        }
        // A shared dummy, so a missing item records a failure without the lambda having to return
        // a dangling reference.
        static ui::MenuItem none;
        ADD_FAILURE() << "no item " << menu << "." << position;
        return none;
    };
    auto choose = [&](int menu, int position) {
        ui::MenuItem& entry = item(menu, position);
        // ASSERT here returns from the lambda only, not from the test.
        ASSERT_TRUE(entry.enabled && entry.action) << entry.title;
        entry.action(entry.tag);
    };
    std::vector<std::string> tops;
    for (const ui::MenuItem& top : toolkit.mainMenu.Items()) tops.push_back(top.title);
    EXPECT_EQ(tops, (std::vector<std::string>{"ZOR Client", "Tests", "Edit", "Window"}));
    EXPECT_NE(toolkit.mainMenu.FindByTag(32702), nullptr);
    EXPECT_FALSE(item(0, 1).enabled) << "other programs' windows are not ours to hide";

    // Item 0 hides the application, item 2 shows it again and item 4 asks to quit.
    choose(0, 0);
    EXPECT_TRUE(toolkit.app.hidden);
    choose(0, 2);
    EXPECT_FALSE(toolkit.app.hidden);
    choose(0, 4);
    EXPECT_EQ(terminateRequests, 1);

    // Position 2 is skipped because it is a separator.
    const std::pair<int, ui::EditCommand> edits[] = {
        {0, ui::EditCommand::kUndo}, {1, ui::EditCommand::kRedo},   {3, ui::EditCommand::kCut},
        {4, ui::EditCommand::kCopy}, {5, ui::EditCommand::kPaste},  {6, ui::EditCommand::kPasteAsPlainText},
        {7, ui::EditCommand::kDelete}, {8, ui::EditCommand::kSelectAll},
    };
    for (const auto& [position, command] : edits) {
        choose(2, position);
        ASSERT_FALSE(toolkit.edits.empty());
        EXPECT_EQ(toolkit.edits.back(), command) << position;
    }
    EXPECT_EQ(toolkit.edits.size(), std::size(edits));

    auto window = toolkit.CreateWindow(ui::WindowConfig());
    // With no key window, the item runs and changes nothing.
    choose(3, 1);  // no key window: nothing to zoom
    window->Focus();
    choose(3, 1);
    EXPECT_TRUE(window->IsZoomed());
    choose(3, 1);
    EXPECT_FALSE(window->IsZoomed());
    choose(3, 0);
    EXPECT_TRUE(window->IsMinimized());
    // Hides the application again, so the check after item 3 of the Window menu shows that this
    // item brings it back.
    choose(0, 0);
    choose(3, 3);
    EXPECT_FALSE(toolkit.app.hidden);
}

}  // namespace
