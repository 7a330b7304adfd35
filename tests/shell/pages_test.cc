// The shell's pages: the routes of the web application (filter, files, 404 and the request
// dump), the load-error page and its data URI, the error-code names, the page alert, and the
// sample scheme's handler.
#include <string>
#include <vector>

#include "core/constants.h"
#include "shell/client_handler.h"
#include "shell/error_page.h"
#include "shell/request_dump.h"
#include "shell/resource_routes.h"
#include "shell/test_scheme.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ShellFixture;

// Shared prefix for building URLs under the client origin.
const std::string O = CLIENT_ORIGIN_URL;

// FilterResourceUrl adds ".html" to a path under the client origin whose last part has no
// extension. The suffix goes before any "?" or "#". In "ui/page#a?b", the "?" is found after the
// "#", so the suffix lands before "?b". A dot in a folder, as in "2.0", does not count as an
// extension. URLs with another scheme or host are returned unchanged.
TEST(ResourceRoutes, UrlFilter) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {O + "ui/index.html", O + "ui/index.html"},
        {O + "ui/settings", O + "ui/settings.html"},
        {O + "ui/settings?tab=2#top", O + "ui/settings.html?tab=2#top"},
        {O + "ui/page#top", O + "ui/page.html#top"},
        {O + "ui/page#a?b", O + "ui/page#a.html?b"},
        {O + "ui/2.0/page", O + "ui/2.0/page.html"},
        {O + "ui/page.js", O + "ui/page.js"},
        {O, O + ".html"},
        {"zorclient://app", "zorclient://app"},
        {"https://example.org/ui/page", "https://example.org/ui/page"},
        {"zorclient://other/ui/page", "zorclient://other/ui/page"},
    };
    for (const Case& c : cases) EXPECT_EQ(FilterResourceUrl(c.in), c.out) << c.in;
}

// The folder is found from the executable's bin folder, going up with ".." into share.
TEST(ResourceRoutes, WebBuildDirIsBesideTheExecutable) {
    std::string dir;
    ASSERT_TRUE(GetWebBuildDir(dir));
    EXPECT_NE(dir.find("/bin/../share/zor-client/web_build"), std::string::npos) << dir;
}

// Ignores every window event, for tests that need a handler but check no events.
class NoListener : public ClientHandlerListener {
public:
    void BrowserCreated(CefRefPtr<CefBrowser>) override {}
    void BrowserClosing(CefRefPtr<CefBrowser>) override {}
    void BrowserClosed(CefRefPtr<CefBrowser>) override {}
    void AddressChanged(const std::string&) override {}
    void TitleChanged(const std::string&) override {}
    void FullscreenChanged(bool) override {}
    void LoadingStateChanged(bool, bool, bool) override {}
    void DraggableRegionsChanged(const std::vector<CefDraggableRegion>&) override {}
};

// Each URL goes through the handler's resource routes. A file in the web folder is served with its
// type and content. A missing file gets 404. So does any path that leaves the folder, whether
// written with "..", with "%2e%2e" in either case, or with an encoded "%2f" slash. A refused
// request's body must not contain the text "outside the web folder".
TEST_F(ShellFixture, RoutesServeTheWebFolderAndNothingElse) {
    NoListener listener;
    CefRefPtr<ClientHandler> handler = new WindowedClientHandler(&listener, MAIN_PAGE_URL);
    CefRefPtr<CefBrowser> browser = backend.CreateBrowser(handler.get(), MAIN_PAGE_URL);
    ASSERT_TRUE(browser);
    struct Case {
        std::string url;
        int status;
        const char* mime;
        const char* bodyStart;
    };
    const Case cases[] = {
        {O + "ui/index.html", 200, "text/html", "<!DOCTYPE html>"},
        {O + "ui/settings", 200, "text/html", "<html><body>settings"},
        {O + "ui/settings?x=1", 200, "text/html", "<html><body>settings"},
        {O + "ui/data.json", 200, "application/json", "{\"colour\""},
        {O + "ui/app.js", 200, "text/javascript", "// Fetches"},
        {O + "logo.png", 200, "image/png", "\x89PNG"},
        {O + "ui/missing.html", 404, nullptr, nullptr},
        {O + "../outside.txt", 404, nullptr, nullptr},
        {O + "ui/../../outside.txt", 404, nullptr, nullptr},
        {O + "%2e%2e/outside.txt", 404, nullptr, nullptr},
        {O + "ui/%2E%2E/%2E%2E/outside.txt", 404, nullptr, nullptr},
        {O + "ui/..%2f..%2foutside.txt", 404, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = backend.LoadResource(browser, c.url);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.response.status, c.status);
        if (c.mime) {
            // The type is compared by prefix, so a parameter after it, such as a charset, still
            // matches.
            EXPECT_EQ(result.response.mimeType.substr(0, std::string(c.mime).size()), c.mime);
            // rfind with position 0 checks that the body starts with the expected text.
            EXPECT_EQ(result.response.body.rfind(c.bodyStart, 0), 0u) << result.response.body.substr(0, 40);
        } else {
            EXPECT_EQ(result.response.body.find("outside the web folder"), std::string::npos);
        }
    }
    // The request dump, with what the page sent escaped for HTML.
    for (const std::string& url : {O + "request", O + "request?x=<b>"}) {
        auto result = backend.LoadResource(browser, url);
        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(result.response.mimeType.substr(0, 9), "text/html");
        EXPECT_EQ(result.response.body.rfind("<html><body bgcolor=\"white\"><pre>URL: ", 0), 0u);
        EXPECT_EQ(result.response.body.find("<b>"), std::string::npos);
    }
    // Pumping after the forced close lets the browser finish closing before the fixture ends.
    browser->GetHost()->CloseBrowser(true);
    Pump();
}

// The dump has a URL line and a method line, GET by default. The headers and post data blocks
// appear only when present, and there is no trailing newline. Byte elements are shown as text,
// zero bytes as "(empty)", and a file element as its path. The "<b>" in the bytes stays unescaped
// here.
TEST(RequestDump, Texts) {
    CefRefPtr<CefRequest> plain = CefRequest::Create();
    plain->SetURL("zorclient://app/request.html");
    EXPECT_EQ(FormatRequestDump(plain), "URL: zorclient://app/request.html\nMethod: GET");

    CefRefPtr<CefRequest> posted = CefRequest::Create();
    posted->SetURL("client://tests/handler.html");
    posted->SetMethod("POST");
    posted->SetHeaderMap({{"Accept", "*/*"}, {"X-Test", "1"}});
    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(21, "field1=a&field2=<b>&x");
    data->AddElement(bytes);
    data->AddElement(CefPostDataElement::Create());  // an element of no kind adds nothing
    CefRefPtr<CefPostDataElement> empty = CefPostDataElement::Create();
    empty->SetToBytes(0, "");
    data->AddElement(empty);
    CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
    file->SetToFile("/tmp/upload.bin");
    data->AddElement(file);
    posted->SetPostData(data);
    EXPECT_EQ(FormatRequestDump(posted),
              "URL: client://tests/handler.html\nMethod: POST\nHeaders:\n\tAccept: */*\n\tX-Test: 1"
              "\nPost Data:\n\tBytes: field1=a&field2=<b>&x\n\tBytes: (empty)\n\tFile: /tmp/upload.bin");
    // All five characters are replaced: &, <, >, double quote and single quote. The single quote
    // becomes a numeric reference.
    EXPECT_EQ(HtmlEscaped("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// Only listed codes have names, and 0 is ERR_NONE. An unlisted negative code such as -1 or -12, or
// any positive code, gives "UNKNOWN".
TEST(ErrorPage, CodeNames) {
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {{0, "ERR_NONE"},
                          {-2, "ERR_FAILED"},
                          {-105, "ERR_NAME_NOT_RESOLVED"},
                          {-202, "ERR_CERT_AUTHORITY_INVALID"},
                          {-208, "ERR_CERT_END"},
                          {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
                          {-501, "ERR_INSECURE_RESPONSE"},
                          {-1, "UNKNOWN"},
                          {-12, "UNKNOWN"},
                          {1, "UNKNOWN"}};
    for (const Case& c : cases) EXPECT_EQ(ErrorCodeName(c.code), c.name) << c.code;
}

TEST(ErrorPage, DataUriAndEscapedPage) {
    // "abc" gives its base64 text after the type and ";base64,". For these two bytes, the expected
    // output carries percent escapes, so some base64 characters are escaped for use in a URL.
    // Empty input leaves only the prefix.
    EXPECT_EQ(MakeDataUri("abc", "text/plain"), "data:text/plain;base64,YWJj");
    EXPECT_EQ(MakeDataUri("\xfb\xff", "text/plain"), "data:text/plain;base64,%2B%2F8%3D");
    EXPECT_EQ(MakeDataUri("", "text/html"), "data:text/html;base64,");

    // With empty extra text, the page ends right after the error line. The line shows the code's
    // name with the number in brackets.
    EXPECT_EQ(MakeErrorPage("https://example.org/", -105, ""),
              "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
              "<h3>Page failed to load.</h3>URL: <a href=\"https://example.org/\">https://example.org/</a>"
              "<br/>Error: ERR_NAME_NOT_RESOLVED (-105)</body></html>");
    // The URL is escaped both in the href and in the link text, so the quote and the tags cannot
    // end the attribute. The non-empty third argument is added after a "<br/>", escaped as well.
    std::string page = MakeErrorPage("https://x/\"><script>alert(1)</script>", -202, "Subject: CN=<evil>");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<evil>"), std::string::npos);
    EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<br/>Subject: CN=&lt;evil&gt;</body>"), std::string::npos);
}

// After each replacement, the search goes on past the inserted text. So "a" becoming "aa" doubles
// "aaa" to six letters and never loops.
TEST(ErrorPage, ReplaceAllNeverSearchesInsertedText) {
    EXPECT_EQ(ReplaceAllText("a\\b\\", "\\", "\\\\"), "a\\\\b\\\\");
    EXPECT_EQ(ReplaceAllText("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAllText("xyz", "q", "r"), "xyz");
}

TEST_F(ShellFixture, PageAlertSurvivesQuotesAndLineBreaks) {
    struct Case {
        const char* message;
        const char* script;
    };
    const Case cases[] = {
        {"It's a\\b", "alert('It\\'s a\\\\b');"},
        {"two\nlines\r\n", "alert('two\\nlines\\r\\n');"},
        {"say \"hi\"", "alert('say \"hi\"');"},
        {"\\'", "alert('\\\\\\'');"},
        {"sep\xE2\x80\xA8", "alert('sep\\u2028');"},
    };
    CefRefPtr<CefBrowser> browser = backend.CreateBrowser(nullptr, MAIN_PAGE_URL);
    for (const Case& c : cases) {
        EXPECT_EQ(MakeAlertScript(c.message), c.script);
        // ShowPageAlert runs the same script in the browser. The pump delivers it to the fake
        // view, whose last script must equal what MakeAlertScript built.
        ShowPageAlert(browser, c.message);
        Pump();
        ASSERT_FALSE(backend.View(browser)->scripts.empty());
        EXPECT_EQ(backend.View(browser)->scripts.back(), c.script);
    }
    browser->GetHost()->CloseBrowser(true);
    Pump();
}

class SchemeHandlerTest : public ::testing::Test {
protected:
    // The whole response, read n bytes at a time, and the count of reads that gave data.
    static std::string ReadAll(TestSchemeHandler& handler, int n, int& reads) {
        std::string all;
        std::vector<char> buffer(static_cast<size_t>(n));
        int got = 0;
        reads = 0;
        // ReadResponse returns true while it hands out data. reads counts only those calls, and
        // the final false call must report 0 bytes.
        while (handler.ReadResponse(buffer.data(), n, got, nullptr)) {
            all.append(buffer.data(), static_cast<size_t>(got));
            ++reads;
        }
        EXPECT_EQ(got, 0);
        return all;
    }
    // Counts Continue calls to show the request was accepted.
    struct Callback : CefCallback {
        void Continue() override { ++continued; }
        void Cancel() override {}
        int continued = 0;
        IMPLEMENT_REFCOUNTING(Callback);
    };
};

// The handler serves the page, the image and nothing else. The page is HTML that reports the
// request, with post bytes escaped, and its body length equals the length given in the headers.
// "logo.png" serves the image. Any other URL is refused.
TEST_F(SchemeHandlerTest, PageImageAndRefusal) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    // The "logo.png" in the query does not select the image: the page is still served as HTML.
    request->SetURL("client://tests/handler.html?logo.png");
    request->SetMethod("POST");
    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(17, "field1=<i>&field2");
    data->AddElement(bytes);
    request->SetPostData(data);
    CefRefPtr<Callback> callback = new Callback();
    CefRefPtr<TestSchemeHandler> page = new TestSchemeHandler();
    // Continue is called once before ProcessRequest returns.
    ASSERT_TRUE(page->ProcessRequest(request, callback.get()));
    EXPECT_EQ(callback->continued, 1);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64 length = 0;
    CefString redirect;
    page->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
    int reads = 0;
    // Reading one byte at a time takes as many reads as the length from GetResponseHeaders.
    std::string body = ReadAll(*page, 1, reads);
    EXPECT_EQ(static_cast<int64>(body.size()), length);
    EXPECT_EQ(reads, static_cast<int>(length)) << "one byte per read";
    EXPECT_NE(body.find("Post Data:\n\tBytes: field1=&lt;i&gt;&amp;field2"), std::string::npos);
    EXPECT_EQ(body.rfind("<html><head><title>Client Scheme Handler</title>", 0), 0u);

    CefRefPtr<TestSchemeHandler> logo = new TestSchemeHandler();
    request->SetURL("client://tests/logo.png");
    // The same POST request, now for the image, gets image/png, and the body starts with the PNG
    // signature.
    ASSERT_TRUE(logo->ProcessRequest(request, callback.get()));
    logo->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->GetMimeType().ToString(), "image/png");
    EXPECT_EQ(ReadAll(*logo, 4096, reads).rfind("\x89PNG", 0), 0u);

    CefRefPtr<TestSchemeHandler> other = new TestSchemeHandler();
    request->SetURL("client://tests/other.html");
    // Refused before any response, so no headers or reads follow.
    EXPECT_FALSE(other->ProcessRequest(request, callback.get()));
    std::string missing;
    // LoadResourceFile returns false for a name it has no file for.
    EXPECT_FALSE(LoadResourceFile("no-such.png", missing));
}

}  // namespace
