// The client handler's policies for downloads, refused certificates, location and storage
// requests, external schemes, drags, the context menu and the developer tools, and the
// sample-test menu, on the fake engine and toolkit.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/constants.h"
#include "core/utilities.h"
#include "shell/certificate_page.h"
#include "shell/client_app.h"
#include "shell/client_handler.h"
#include "shell/download_target.h"
#include "shell/sample_tests.h"
#include "tests/common/test_support.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ShellFixture;

// Replaces any existing file at path; the tests use it to occupy names in the download folder
// before a target is chosen.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// An unreadable or missing file yields an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The HTML inside a "data:text/html;base64,..." address.
std::string DataUriPage(const std::string& uri) {
    const std::string prefix = "data:text/html;base64,";
    // Any other address, such as plain data or non-HTML, gives an empty page, so a failed
    // expectation shows "" rather than throwing.
    if (uri.rfind(prefix, 0) != 0) return std::string();
    std::string encoded;
    for (size_t i = prefix.size(); i < uri.size(); ++i) {
        // A '%' followed by two characters is read as a hex escape and becomes one byte, e.g.
        // "%3D" becomes '='; a '%' too close to the end is kept as it is.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            encoded += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            encoded += uri[i];
        }
    }
    // Decoded base64 is shorter than its encoded text, so a buffer of the encoded size is enough;
    // the decoder's count then trims it, and a non-positive count leaves it empty.
    std::string out(encoded.size(), '\0');
    int size = CUtilities::Base64Decode(&out[0], static_cast<int>(out.size()),
                                        reinterpret_cast<const unsigned char*>(encoded.data()),
                                        static_cast<int>(encoded.size()));
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return out;
}

// Each case feeds SafeDownloadName and checks the result. The function keeps only the last path
// component under either separator, drops leading dots, control characters and trailing dots and
// spaces, falls back to "download" when nothing is left, and caps the name at 200 bytes.
TEST(DownloadTarget, NamesStayInsideTheDownloadFolder) {
    const std::string longName(300, 'a');
    std::string longAccented;
    // Each "é" is two bytes, so a 200-byte cap that respects characters must leave an even size;
    // an odd size would mean a character cut in half.
    for (int i = 0; i < 150; ++i) longAccented += "\xC3\xA9";  // 300 bytes of "é"
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.ssh/authorized_keys", "authorized_keys"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"/etc/passwd", "passwd"},
        {".bashrc", "bashrc"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"line\nbreak\t.txt", "linebreak.txt"},
        {"trailing. . ", "trailing"},
        {longName, std::string(200, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeDownloadName(c.first), c.second) << c.first;
    std::string cut = SafeDownloadName(longAccented);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ(cut.size() % 2, 0u) << "cut between characters";
}

// The name is made safe first. While the joined path exists, " (n)" goes before the extension,
// counting up from 1, or at the end of a name that has no extension.
TEST(DownloadTarget, ExistingFilesAreNeverChosen) {
    zor_test::TempDir folder;
    EXPECT_EQ(DownloadTarget(folder.path(), "../report.pdf"), folder / "report.pdf");
    WriteFile(folder / "report.pdf", "old");
    EXPECT_EQ(DownloadTarget(folder.path(), "report.pdf"), folder / "report (1).pdf");
    WriteFile(folder / "report (1).pdf", "old");
    // A folder given with a trailing slash must still yield a single separator.
    EXPECT_EQ(DownloadTarget(folder.path() + "/", "report.pdf"), folder / "report (2).pdf");
    WriteFile(folder / "notes", "old");
    EXPECT_EQ(DownloadTarget(folder.path(), "notes"), folder / "notes (1)");
    // A dangling link counts as taken: the engine would write through it.
    ASSERT_EQ(symlink("/nonexistent/target", (folder / "link.txt").c_str()), 0);
    // The symlink points nowhere, so a plain existence check on its target would report it free;
    // it must still count as taken.
    EXPECT_EQ(DownloadTarget(folder.path(), "link.txt"), folder / "link (1).txt");
    // With no download folder there is no target, not a path in the working directory.
    EXPECT_EQ(DownloadTarget("", "report.pdf"), "");
}

// Times are read as UTC with optional fractional seconds. An out-of-range month still formats,
// with "Invalid" as its name. The epoch, empty text and unparsable text all read "Unspecified".
TEST(CertificatePage, TimesSerialAndEncodings) {
    const std::pair<const char*, const char*> times[] = {
        {"2026-01-05T07:08:09Z", "January 5, 2026 07:08:09"},
        {"2031-12-31T23:59:59.000000Z", "December 31, 2031 23:59:59"},
        {"2026-13-01T00:00:00Z", "Invalid 1, 2026 00:00:00"},
        {"1970-01-01T00:00:00Z", "Unspecified"},
        {"", "Unspecified"},
        {"garbage", "Unspecified"},
    };
    for (const auto& c : times) EXPECT_EQ(CertificateTimeText(c.first), c.second) << c.first;

    // Certificate { TBS { [0] { version 2 }, serial 0x0123, ... } }
    const std::string withVersion("\x30\x0C\x30\x0A\xA0\x03\x02\x01\x02\x02\x02\x01\x23\x05\x00", 15);
    // The serial comes back as the integer's raw content bytes, with the optional version element
    // skipped when present.
    EXPECT_EQ(CertificateSerial(withVersion), std::string("\x01\x23", 2));
    const std::string withoutVersion("\x30\x06\x30\x04\x02\x02\x7F\x01", 8);
    EXPECT_EQ(CertificateSerial(withoutVersion), std::string("\x7F\x01", 2));
    const std::string longForm = std::string("\x30\x81\x06\x30\x04\x02\x02\x00\x05", 9);
    EXPECT_EQ(CertificateSerial(longForm), std::string("\x00\x05", 2));
    // Malformed or truncated inputs give an empty serial rather than a partial one.
    for (const std::string& bad : {std::string(), std::string("\x30\x7F\x30", 3), std::string("\x30\x84\xFF\xFF\xFF\xFF", 6),
                                   withVersion.substr(0, 9), std::string("\x02\x01\x01", 3)}) {
        EXPECT_EQ(CertificateSerial(bad), "");
    }
    // Empty input renders as a non-breaking space, so the table cell is never empty.
    EXPECT_EQ(Base64Text(""), "&nbsp;");
    EXPECT_EQ(Base64Text("\x01\x23"), "ASM=");
}

// Protocol execution is decided by the exact scheme: the first one is allowed, while another
// scheme, or one that only contains the allowed name, is refused. Geolocation is allowed for the
// main page and pages under the origin's ui folder, and refused for other internal pages, other
// sites, data addresses and an empty address.
TEST(ClientPolicies, ExternalSchemesLocationAndDrags) {
    EXPECT_TRUE(AllowsProtocolExecution("spotify:track:4uLU6hMCjMI75M1A2tKUQC"));
    EXPECT_FALSE(AllowsProtocolExecution("ms-settings:network"));
    EXPECT_FALSE(AllowsProtocolExecution("x-spotify:track"));
    EXPECT_TRUE(AllowsGeolocation(MAIN_PAGE_URL));
    EXPECT_TRUE(AllowsGeolocation(std::string(CLIENT_ORIGIN_URL) + "ui/map.html?x=1"));
    EXPECT_FALSE(AllowsGeolocation("client://tests/other_tests"));
    EXPECT_FALSE(AllowsGeolocation("https://example.org/"));
    EXPECT_FALSE(AllowsGeolocation("data:text/html,<p>x</p>"));
    EXPECT_FALSE(AllowsGeolocation(""));
    EXPECT_EQ(DownloadedText("/home/u/Downloads/a.pdf"), "File \"/home/u/Downloads/a.pdf\" downloaded successfully.");
}

// The engine's side of a download: what the layer asked of it.
struct RecordingDownload : webfw::DownloadControl {
    void SetDestination(const std::string& path) override { destinations.push_back(path); }
    void Cancel() override { ++cancels; }
    std::vector<std::string> destinations;
    int cancels = 0;
};

// The reply is handed over as a unique_ptr and is gone after use, so its answers go to a vector
// the test owns: 1 for allow, 0 for deny. That vector must outlive every reply that refers to it.
struct RecordingReply : webfw::PermissionReply {
    explicit RecordingReply(std::vector<int>& answers) : m_answers(answers) {}
    void Answer(bool allow) override { m_answers.push_back(allow ? 1 : 0); }
    std::vector<int>& m_answers;
};

// Continue records 1 or 0 and Cancel records -1, so one vector shows both the answer and whether
// the request was cancelled.
struct RecordingRequestCallback : CefRequestCallback {
    void Continue(bool allow) override { answers.push_back(allow ? 1 : 0); }
    void Cancel() override { answers.push_back(-1); }
    std::vector<int> answers;
    IMPLEMENT_REFCOUNTING(RecordingRequestCallback);
};

class ClientPoliciesTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Addresses handed to an outside program are captured in opened instead of being launched.
        SetExternalOpener([this](const std::string& url) { opened.push_back(url); });
        context->SetAppDataDir(appData.path());
        context->SetDownloadDir(downloads.path());
        root = Registry().CreateRootWindow(false, false, CefRect(0, 0, 400, 300), "");
        // Pump lets the root window create its browser before the fixture reads it.
        Pump();
        ASSERT_TRUE(root->CurrentBrowser());
        view = ViewOf(root);
    }
    void TearDown() override {
        // Windows close and root is released before the base teardown. The opener is reset last,
        // because its lambda captures this and must not outlive the fixture.
        Registry().CloseAllRootWindows(false);
        root = nullptr;
        ShellFixture::TearDown();
        SetExternalOpener(nullptr);
    }
    ClientHandler& Handler() {
        // The cast takes the browser's client to be the ClientHandler that the root window
        // installs; the quota test calls it directly.
        return *static_cast<ClientHandler*>(root->CurrentBrowser()->GetHost()->GetClient().get());
    }
    // Only id, address and suggested name are set; every other field keeps its default, so a
    // started download is still in progress.
    webfw::DownloadInfo Download(uint32_t id, const std::string& suggested) {
        webfw::DownloadInfo info;
        info.id = id;
        info.url = std::string(CLIENT_ORIGIN_URL) + "files/x";
        info.suggestedName = suggested;
        return info;
    }

    zor_test::TempDir appData;
    zor_test::TempDir downloads;
    CefRefPtr<RootWindow> root;
    webfw::FakeView* view = nullptr;
    std::vector<std::string> opened;
};

// evil.sh already exists, so the climbing prefix is dropped and the panel proposes "evil (1).sh"
// in the download folder.
TEST_F(ClientPoliciesTest, DownloadsAskWithAFreeNameInTheDownloadFolder) {
    WriteFile(downloads / "evil.sh", "mine");
    auto chosen = std::make_shared<RecordingDownload>();
    view->Events().OnDownloadStarted(Download(1, "../../evil.sh"), chosen);
    ASSERT_EQ(toolkit.fileChoosers.size(), 1u);
    ui::FakeFileChooser* panel = toolkit.fileChoosers.back();
    EXPECT_TRUE(panel->config.save);
    EXPECT_EQ(panel->config.folder, downloads.path());
    EXPECT_EQ(panel->config.proposedName, "evil (1).sh");
    panel->Choose(downloads / "evil (1).sh");
    // The panel's answer reaches the download only after the loop runs.
    Pump();
    EXPECT_EQ(chosen->destinations, std::vector<std::string>{downloads / "evil (1).sh"});
    EXPECT_EQ(chosen->cancels, 0);
    EXPECT_TRUE(toolkit.fileChoosers.empty()) << "the panel goes once answered";

    // Closing the panel cancels the download.
    auto refused = std::make_shared<RecordingDownload>();
    view->Events().OnDownloadStarted(Download(2, "b.zip"), refused);
    ASSERT_EQ(toolkit.fileChoosers.size(), 1u);
    toolkit.fileChoosers.back()->Close();
    Pump();
    EXPECT_TRUE(refused->destinations.empty());
    EXPECT_EQ(refused->cancels, 1);

    // Progress says nothing; the end is announced in the page.
    const size_t scripts = view->scripts.size();
    webfw::DownloadInfo progress = Download(1, "evil.sh");
    progress.fullPath = downloads / "evil (1).sh";
    view->Events().OnDownloadUpdated(progress, chosen);
    EXPECT_EQ(view->scripts.size(), scripts);
    progress.inProgress = false;
    progress.complete = true;
    view->Events().OnDownloadUpdated(progress, chosen);
    ASSERT_EQ(view->scripts.size(), scripts + 1);
    EXPECT_NE(view->scripts.back().find("downloaded successfully."), std::string::npos) << view->scripts.back();
    EXPECT_NE(view->scripts.back().find(downloads / "evil (1).sh"), std::string::npos);
    // The earlier file keeps its content: the download was directed to a new name.
    EXPECT_EQ(ReadFile(downloads / "evil.sh"), "mine");

    // A panel still open when the window closes goes with it, and so does its download.
    auto pending = std::make_shared<RecordingDownload>();
    view->Events().OnDownloadStarted(Download(3, "c.zip"), pending);
    ASSERT_EQ(toolkit.fileChoosers.size(), 1u);
    // Closing every window must also dismiss the open panel and cancel the download that waits on
    // it.
    Registry().CloseAllRootWindows(false);
    Pump();
    EXPECT_TRUE(toolkit.fileChoosers.empty());
    EXPECT_EQ(pending->cancels, 1);
}

TEST_F(ClientPoliciesTest, RefusedCertificateShowsItsDetailsOnce) {
    webfw::CertificateDetails details;
    details.subject = "CN=<script>alert(1)</script>";
    details.validStart = "2026-01-05T07:08:09Z";
    details.validExpiry = "1970-01-01T00:00:00Z";
    details.pem = "-----BEGIN CERTIFICATE-----";
    details.der = std::string("\x30\x06\x30\x04\x02\x02\x7F\x01", 8);
    const std::string url = "https://127.0.0.1:4443/";
    const size_t loads = view->loads.size();
    // The certificate error comes before the load error for the same address. The load error must
    // keep the certificate page instead of loading a generic one, so exactly one load is added.
    view->Events().OnCertificateError(ERR_CERT_AUTHORITY_INVALID, url, details);
    view->Events().OnLoadError(ERR_CERT_AUTHORITY_INVALID, "certificate error", url);
    ASSERT_EQ(view->loads.size(), loads + 1) << "the load error keeps the certificate page";
    const std::string page = DataUriPage(view->loads.back());
    EXPECT_NE(page.find("Page failed to load"), std::string::npos);
    EXPECT_NE(page.find("ERR_CERT_AUTHORITY_INVALID"), std::string::npos) << page;
    EXPECT_NE(page.find("X.509 Certificate Information:<table border=1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>Subject</td><td>CN=&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
    // The subject's markup is escaped, so the page carries no script element.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("<td>Issuer</td><td>&nbsp;</td>"), std::string::npos);
    // The serial cell holds the base64 of the serial bytes that CertificateSerial extracts from
    // the DER.
    EXPECT_NE(page.find("<td>Serial #*</td><td>fwE=</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>Valid Start</td><td>January 5, 2026 07:08:09</td>"), std::string::npos);
    // The epoch expiry shows as "Unspecified", as CertificateTimeText gives.
    EXPECT_NE(page.find("<td>Valid Expiry</td><td>Unspecified</td>"), std::string::npos);
    EXPECT_NE(page.find("</table> * Displayed value is base64 encoded."), std::string::npos);
}

TEST_F(ClientPoliciesTest, LocationStorageSchemesDragsMenuAndDevTools) {
    std::vector<int> answers;
    // Geolocation answers arrive once the loop is pumped, in request order: the main page is
    // allowed and the other site is refused.
    view->Events().OnGeolocationRequest(MAIN_PAGE_URL, std::make_unique<RecordingReply>(answers));
    view->Events().OnGeolocationRequest("https://example.org/", std::make_unique<RecordingReply>(answers));
    Pump();
    EXPECT_EQ(answers, (std::vector<int>{1, 0}));

    CefRefPtr<RecordingRequestCallback> quota = new RecordingRequestCallback();
    // Sizes up to and including kMaxQuotaBytes are granted and one byte more is refused. Each call
    // returns true, because it answers through the callback.
    for (int64 size : {int64{0}, kMaxQuotaBytes, kMaxQuotaBytes + 1}) {
        EXPECT_TRUE(Handler().OnQuotaRequest(root->CurrentBrowser(), CLIENT_ORIGIN_URL, size, quota.get()));
    }
    EXPECT_EQ(quota->answers, (std::vector<int>{1, 1, 0}));

    // All three navigations are stopped in the view, but only the allowed scheme is handed to the
    // opener; the other scheme and the local file go nowhere.
    EXPECT_TRUE(view->Events().OnBeforeBrowse("spotify:track:1", TT_LINK, false));
    EXPECT_TRUE(view->Events().OnBeforeBrowse("ms-settings:network", TT_LINK, false));
    EXPECT_TRUE(view->Events().OnBeforeBrowse("file:///etc/passwd", TT_LINK, false));
    EXPECT_EQ(opened, std::vector<std::string>{"spotify:track:1"});
    const size_t loads = view->loads.size();
    view->Events().OnAddressChange("spotify:track:1");
    view->LoadURL("spotify:track:1");
    view->Events().OnLoadError(ERR_UNKNOWN_URL_SCHEME, "unknown scheme", "spotify:track:1");
    // The one added load is the LoadURL call itself; the unknown-scheme error for an address
    // already handed over adds no error page.
    EXPECT_EQ(view->loads.size(), loads + 1) << "no error page for the handed-over scheme";

    struct DragCase {
        int operations;
        bool refused;
    };
    // Every case carries link data. A drag that offers the link operation is refused, with or
    // without copy, while copy-and-move or no operation at all is let through.
    for (const DragCase& c : {DragCase{DRAG_OPERATION_COPY | DRAG_OPERATION_LINK, true},
                              DragCase{DRAG_OPERATION_LINK, true},
                              DragCase{DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE, false},
                              DragCase{DRAG_OPERATION_NONE, false}}) {
        webfw::DragInfo drag;
        drag.operations = c.operations;
        drag.link = true;
        EXPECT_EQ(view->Events().OnDragEnter(drag), c.refused) << c.operations;
    }

    struct MenuCase {
        int typeFlags;
        int items;
        int separators;
        bool noMenu;
    };
    // Page and frame menus, a selection included, get one separator and link or editable menus get
    // none. A menu with no items is suppressed entirely.
    for (const MenuCase& c : {MenuCase{CM_TYPEFLAG_PAGE, 4, 1, false}, MenuCase{CM_TYPEFLAG_FRAME, 2, 1, false},
                              MenuCase{CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, 3, 1, false},
                              MenuCase{CM_TYPEFLAG_LINK, 4, 0, false}, MenuCase{CM_TYPEFLAG_EDITABLE, 5, 0, false},
                              MenuCase{CM_TYPEFLAG_PAGE, 0, 0, true}}) {
        webfw::ContextMenuInfo menu;
        menu.typeFlags = c.typeFlags;
        menu.itemCount = c.items;
        EXPECT_EQ(view->Events().OnContextMenu(menu), c.noMenu) << c.typeFlags << " " << c.items;
        EXPECT_EQ(menu.separatorsToAdd, c.separators) << c.typeFlags << " " << c.items;
    }

    root->browser_window()->ToggleDevTools(true);
    Pump();
    EXPECT_TRUE(view->inspectorOpen);
    // The inspector follows each toggle only after the loop runs.
    root->browser_window()->ToggleDevTools(false);
    Pump();
    EXPECT_FALSE(view->inspectorOpen);
}

TEST_F(ClientPoliciesTest, SampleTestMenuRunsOnTheKeyWindowsBrowser) {
    ui::MenuModel menu = MakeMainMenu();
    // WebKitGTK has no tracing: those two are not offered.
    for (int tag = kTestGetSource; tag <= kTestPrintToPdf; ++tag) {
        const bool tracing = tag == kTestTracingBegin || tag == kTestTracingEnd;
        EXPECT_EQ(menu.FindByTag(tag) != nullptr, !tracing) << tag;
    }
    const size_t loads = view->loads.size();
    WindowOf(root)->SetFocused(false);
    // Activation reports the item as handled even with no key window, but nothing loads, because
    // the test runs only on the key window's browser.
    EXPECT_TRUE(menu.Activate(kTestOtherTests));
    EXPECT_EQ(view->loads.size(), loads) << "no key window: nothing runs";
    WindowOf(root)->Focus();
    EXPECT_TRUE(menu.Activate(kTestOtherTests));
    ASSERT_EQ(view->loads.size(), loads + 1);
    EXPECT_EQ(view->loads.back(), "client://tests/other_tests");
}

}  // namespace
