#include <gtest/gtest.h>

#include "core/utilities.h"

namespace {

TEST(UrlParser, FullUrl) {
    CUrlParser url("https://user:pw@example.org:8443/dir/file.txt?x=1&y=2");
    EXPECT_EQ(url.m_strScheme, "https");
    EXPECT_EQ(url.m_strUser, "user");
    EXPECT_EQ(url.m_strPassword, "pw");
    EXPECT_EQ(url.m_strHost, "example.org");
    EXPECT_EQ(url.m_wPort, 8443);
    EXPECT_EQ(url.m_strRequestPath, "/dir/file.txt?x=1&y=2");
    EXPECT_EQ(url.m_strPath, "/dir/file.txt");
    EXPECT_EQ(url.m_strQuery, "x=1&y=2");
    EXPECT_EQ(url.m_strFileName, "file.txt");
    EXPECT_EQ(url.m_strExtension, "txt");
    EXPECT_EQ(url.m_strUrl, "https://user:pw@example.org:8443/dir/file.txt?x=1&y=2");
}

TEST(UrlParser, DefaultsAndBareHost) {
    EXPECT_EQ(CUrlParser("https://user:pw@example.org/a").m_wPort, 443);
    EXPECT_EQ(CUrlParser("http://10.0.0.1/a").m_wPort, 80);
    CUrlParser bare("HTTP://host.local");
    EXPECT_EQ(bare.m_strScheme, "http");
    EXPECT_EQ(bare.m_wPort, 80);
    EXPECT_EQ(bare.m_strHost, "host.local");
    EXPECT_EQ(bare.m_strRequestPath, "/");
    EXPECT_EQ(bare.m_strPath, "/");
    EXPECT_EQ(bare.m_strFileName, "");
    CUrlParser noScheme("/only/path");
    EXPECT_EQ(noScheme.m_strScheme, "");
    EXPECT_EQ(noScheme.m_wPort, 0);
    EXPECT_EQ(noScheme.m_strRequestPath, "/only/path");
    EXPECT_EQ(CUrlParser("http://h:99999/").m_wPort, 0);
}

// The request path is what goes on the request line: never the user and password, never the
// fragment, and "/" in front of a bare query.
TEST(UrlParser, RequestPathHoldsOnlyPathAndQuery) {
    struct Case {
        const char* url;
        const char* requestPath;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"http://user:secret@10.0.0.1:81", "/", "10.0.0.1", 81},
        {"http://user:secret@10.0.0.1:81/a", "/a", "10.0.0.1", 81},
        {"http://a@b@10.0.0.1/x", "/x", "10.0.0.1", 80},
        {"http://10.0.0.1?q=1", "/?q=1", "10.0.0.1", 80},
        {"http://10.0.0.1:82#top", "/", "10.0.0.1", 82},
        {"http://10.0.0.1/p?q=1#top", "/p?q=1", "10.0.0.1", 80},
        {"http://10.0.0.1/p#a?b", "/p", "10.0.0.1", 80},
    };
    for (const Case& c : cases) {
        CUrlParser url(c.url);
        EXPECT_EQ(url.m_strRequestPath, c.requestPath) << c.url;
        EXPECT_EQ(url.m_strHost, c.host) << c.url;
        EXPECT_EQ(url.m_wPort, c.port) << c.url;
    }
}

}  // namespace
