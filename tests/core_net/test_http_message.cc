// HTTP message layer: the request bytes of the three kinds, response heads, and response bodies
// with a length, chunked (chunks larger than the ring included), compressed or until close.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "core/net/http_header.h"
#include "core/net/http_process.h"

namespace {

constexpr char kCommonTail[] = "User-Agent: Mozilla/5.0 Norvik_Web_Agent\r\n";

// BuildRequest appends "\r\n\r\n" to the POST body in place, and Content-Length counts the body
// after that: 10 digits plus 4 bytes gives 14. The expected header names are in byte order, so the
// lowercase "charset" line comes after every capitalised name. Here flags 0x41000 bring in
// Connection and Content-Length, and a last argument of 1 brings text/xml with a charset line.
TEST(HttpRequest, PostIsWrittenByteExactly) {
    auto post = MakeHttpProcess(HTTP_KIND_POST);
    CHttpHeaderClient head;
    std::string body = "0123456789";
    ASSERT_TRUE(post->BuildRequest(head, "/soap/path?x=1", "10.0.0.5", 0x41000, body, 1));
    EXPECT_EQ(body, "0123456789\r\n\r\n");
    // The string is sized to the pending count and then cut to what GetSendData copied, so a short
    // copy fails the comparison instead of leaving trailing NUL bytes.
    std::string sent(post->GetSendDataSize(), '\0');
    sent.resize(post->GetSendData(sent.data(), sent.size()));
    EXPECT_EQ(sent,
              "POST /soap/path?x=1 HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: gzip,deflate\r\n"
              "Accept-Language: ko-KR,ko;q=0.8,en-US;q=0.6,en;q=0.4\r\n"
              "Connection: keep-alive\r\n"
              "Content-Length: 14\r\n"
              "Content-Type: text/xml; charset=utf-8\r\n"
              "Host: 10.0.0.5\r\n" +
                  std::string(kCommonTail) +
                  "charset: utf-8\r\n"
                  "\r\n"
                  "0123456789\r\n\r\n");
    // One full read drains the pending bytes, so nothing is left to send afterwards.
    EXPECT_EQ(post->GetSendDataSize(), 0u);
}

// For GET and OPTIONS the fifth argument is a save path, not a body. Neither request carries
// Connection or Content-Length even with the same flags as the POST. OPTIONS adds the two
// Access-Control-Request lines.
TEST(HttpRequest, GetAndOptionsAreWrittenByteExactly) {
    struct Case {
        int kind;
        int flags;
        const char* expected;
    };
    const Case cases[] = {
        {HTTP_KIND_GET, 0x41000,
         "GET /files/a.bin HTTP/1.1\r\n"
         "Accept: text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,"
         "video/x-mng,image/png,image/jpeg,image/gif;q=0.2,*/*;q=0.1\r\n"
         "Accept-Encoding: gzip,deflate\r\n"
         "Accept-Language: ko-KR,ko;q=0.8,en-US;q=0.6,en;q=0.4\r\n"
         "Host: 10.0.0.5\r\n"
         "User-Agent: Mozilla/5.0 Norvik_Web_Agent\r\n"
         "\r\n"},
        {HTTP_KIND_OPTIONS, 0x41000,
         "OPTIONS /files/a.bin HTTP/1.1\r\n"
         "Accept: */*\r\n"
         "Accept-Encoding: gzip,deflate\r\n"
         "Accept-Language: ko-KR,ko;q=0.8,en-US;q=0.6,en;q=0.4\r\n"
         "Access-Control-Request-Headers: content-type\r\n"
         "Access-Control-Request-Method: POST\r\n"
         "Host: 10.0.0.5\r\n"
         "User-Agent: Mozilla/5.0 Norvik_Web_Agent\r\n"
         "\r\n"},
    };
    for (const auto& c : cases) {
        auto process = MakeHttpProcess(c.kind);
        CHttpHeaderClient head;
        std::string path = "/tmp/save.bin";
        ASSERT_TRUE(process->BuildRequest(head, "/files/a.bin", "10.0.0.5", c.flags, path, 0));
        std::string sent(process->GetSendDataSize(), '\0');
        sent.resize(process->GetSendData(sent.data(), sent.size()));
        EXPECT_EQ(sent, c.expected);
        // Only GET keeps the path; OPTIONS leaves SavePath empty.
        EXPECT_EQ(process->SavePath(), c.kind == HTTP_KIND_GET ? path : "");
    }
    // Kind 3 gets no process from the factory.
    EXPECT_EQ(MakeHttpProcess(3), nullptr);
}

// Flags of 0 drop both Connection and Content-Length, which flags 0x41000 bring in above. A last
// argument of 9 picks text/plain, the same name ContentTypeName gives for 9. The result of
// BuildRequest is not checked here; only the head text matters.
TEST(HttpRequest, PostWithoutFlagsHasNoConnectionOrLength) {
    auto post = MakeHttpProcess(HTTP_KIND_POST);
    CHttpHeaderClient head;
    std::string body = "x";
    post->BuildRequest(head, "/", "h", 0, body, 9);
    std::string text = head.GetHeaderText();
    EXPECT_EQ(text.find("Connection"), std::string::npos);
    EXPECT_EQ(text.find("Content-Length"), std::string::npos);
    EXPECT_NE(text.find("Content-Type: text/plain\r\n"), std::string::npos);
}

// The port goes into Host only where it is not the scheme's own, which a request on the wire
// can show only for ports other than 80 and 443.
TEST(HttpRequest, HostNamesThePortUnlessItIsTheSchemes) {
    struct Case {
        uint16_t port;
        bool secure;
        const char* field;
    };
    // Port 443 without TLS and port 80 with TLS are each not the scheme's own, so both keep the
    // port, just as 18080 does.
    const Case cases[] = {
        {80, false, "10.0.0.5"},   {443, true, "10.0.0.5"},          {443, false, "10.0.0.5:443"},
        {80, true, "10.0.0.5:80"}, {18080, false, "10.0.0.5:18080"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostFieldOf("10.0.0.5", c.port, c.secure), c.field) << c.port << " " << c.secure;
    }
}

TEST(HttpHead, ContentTypesAndHelpers) {
    // ContentTypeName maps 10 to text/html, the same name as 0.
    EXPECT_STREQ(ContentTypeName(0), "text/html");
    EXPECT_STREQ(ContentTypeName(3), "image/jepg");
    EXPECT_STREQ(ContentTypeName(9), "text/plain");
    EXPECT_STREQ(ContentTypeName(10), "text/html");
    // FindHeaderEnd returns -1 for null and 0 when no blank line has arrived yet. Otherwise it
    // gives the offset just past "\r\n\r\n": 2 bytes of "ab" plus 4 is 6.
    EXPECT_EQ(FindHeaderEnd(nullptr), -1);
    EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\n"), 0);
    EXPECT_EQ(FindHeaderEnd("ab\r\n\r\ncd"), 6);
    // A value counts as chunked only when it starts with "chunked", in any case, optionally
    // followed by ";" parameters. "gzip, chunked" fails because chunked is not first, and "chunk"
    // is too short.
    EXPECT_TRUE(IsChunked("chunked"));
    EXPECT_TRUE(IsChunked("Chunked;x=1"));
    EXPECT_FALSE(IsChunked("gzip, chunked"));
    EXPECT_FALSE(IsChunked("chunk"));
}

// "HTT" is too short for a status line and fails. Reason is everything after the code, inner
// spaces kept. "12, 12" yields 12. Each Connection token sets its own flag. Leading blanks of a
// value are trimmed. User-Agent and Content-Length are not kept for FindHeader. Transfer-Encoding
// adds nothing to m_wFlags.
TEST(HttpHead, ParsesStatusLengthConnectionAndHeaders) {
    CHttpHeaderClient head;
    EXPECT_FALSE(head.ParseResponse("HTT"));
    ASSERT_TRUE(head.ParseResponse(
        "HTTP/1.1 200 OK fine\r\nContent-Length: 12, 12\r\nConnection: Keep-Alive, Upgrade\r\n"
        "X-Thing:  value here\r\nUser-Agent: ignored\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(head.m_nStatus, 200);
    EXPECT_EQ(head.m_strReason, "OK fine");
    EXPECT_EQ(head.m_nContentLength, 12);
    EXPECT_EQ(head.m_wFlags, HTTP_HEAD_CONTENT_LENGTH | HTTP_HEAD_KEEP_ALIVE | HTTP_HEAD_UPGRADE);
    std::string value;
    EXPECT_TRUE(head.FindHeader("x-thing", value));
    EXPECT_EQ(value, "value here");
    EXPECT_FALSE(head.FindHeader("user-agent", value));
    EXPECT_FALSE(head.FindHeader("content-length", value));
    // Reset clears the parsed state so the same object can take the next response.
    head.Reset();
    EXPECT_FALSE(head.m_bParsed);
    EXPECT_EQ(head.m_nContentLength, 0);
    // An unreadable length still sets HTTP_HEAD_CONTENT_LENGTH, with the value 0.
    ASSERT_TRUE(head.ParseResponse("HTTP/1.0 404 Not Found\r\nContent-Length: many\r\n\r\n"));
    EXPECT_EQ(head.m_nStatus, 404);
    EXPECT_EQ(head.m_nContentLength, 0);
    EXPECT_EQ(head.m_wFlags, HTTP_HEAD_CONTENT_LENGTH);
}

// Compressed with gzip framing (window 15 + 16), the zlib wrapper (15) or raw deflate (-15).
std::string Gzip(const std::string& text, int window = 15 + 16) {
    // deflateBound sizes the output so that one Z_FINISH call fits everything, and the string is
    // then cut to total_out.
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Exchange holds the outcome of one Feed run. result starts at HTTP_RECV_MORE, so a run that never
// finishes reads as still waiting.
struct Exchange {
    int result = HTTP_RECV_MORE;
    std::string body;
    size_t leftInRing = 0;
    std::string error;
    size_t fed = 0;  // bytes that went into the ring
};

// Feeds the body bytes through a ring of the given size in pieces, as a session would.
Exchange Feed(int kind, const std::string& headText, const std::string& bytes, size_t piece,
              size_t ringSize = 40960, int64_t limit = 0) {
    // A limit of 0 keeps the process's own memory limit.
    auto process = MakeHttpProcess(kind);
    if (limit > 0) process->m_limits.m_nMemory = limit;
    CHttpHeaderClient head;
    EXPECT_TRUE(head.ParseResponse(headText));
    // The ring's two sizes are the same value, so it holds exactly ringSize bytes.
    CCircularBuffer ring(ringSize, ringSize);
    Exchange out;
    size_t offset = 0;
    // The do-while calls OnRecv at least once, so an empty body with Content-Length 0 still
    // reaches DONE. Each write is capped by the piece size, the bytes left and the ring's free
    // space, which only grows as OnRecv consumes data. Feeding stops at DONE or ERROR, or once
    // every byte is in the ring.
    do {
        size_t n = std::min({piece, bytes.size() - offset, ring.GetFreeSize()});
        offset += ring.Write(bytes.data() + offset, n);
        out.result = process->OnRecv(ring, head);
    } while ((out.result == HTTP_RECV_MORE || out.result == HTTP_RECV_UNTIL_CLOSE) &&
             offset < bytes.size());
    size_t size = 0;
    // The body is read even after an error, so a case can check what was decoded before the
    // failure.
    const char* data = process->m_bufBody.GetData(size);
    out.body.assign(data, size);
    out.leftInRing = ring.GetDataSize();
    out.error = process->m_strError;
    out.fed = offset;
    // m_bComplete must be set exactly when the last result was DONE.
    EXPECT_EQ(process->m_bComplete, out.result == HTTP_RECV_DONE);
    return out;
}

// Every case runs in pieces of 1, 7 and 1 MiB through a 4096-byte ring. The 1 MiB run is really
// bounded by the ring's free space. big is 102407 bytes, hex 19007, about 25 rings, so chunk data
// must leave the ring before its chunk ends.
TEST(HttpBody, FramingsTable) {
    const std::string big(100 * 1024 + 7, 'q');
    std::string bigHex;
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%zx", big.size());
        bigHex = text;
    }
    struct Case {
        const char* name;
        int kind;
        std::string head;
        std::string bytes;
        int result;
        std::string body;
    };
    // Some cases stop early. A chunk size of 19 characters never completes, and the result stays
    // MORE with nothing decoded. Sixteen digits, or none, are an error. A missing CRLF after a
    // chunk keeps the bytes already taken. Bytes past the end of a gzip stream are an error after
    // "x" is decoded. Deflate is accepted both wrapped and raw.
    const Case cases[] = {
        {"length", HTTP_KIND_POST, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello",
         HTTP_RECV_DONE, "hello"},
        {"zero length takes nothing", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", HTTP_RECV_DONE, ""},
        {"two chunks", HTTP_KIND_OPTIONS, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n", HTTP_RECV_DONE, "hello, world"},
        {"chunk larger than the ring", HTTP_KIND_GET,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "3\r\nabc\r\n" + bigHex + "\r\n" + big + "\r\n0\r\n\r\n", HTTP_RECV_DONE, "abc" + big},
        {"gzip before chunked is not chunked", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n",
         "3\r\n", HTTP_RECV_DONE, "3\r\n"},
        {"GET until close", HTTP_KIND_GET, "HTTP/1.1 200 OK\r\n\r\n", "streamed",
         HTTP_RECV_UNTIL_CLOSE, "streamed"},
        {"POST until close", HTTP_KIND_POST, "HTTP/1.1 200 OK\r\n\r\n", "streamed",
         HTTP_RECV_UNTIL_CLOSE, "streamed"},
        {"long chunk-size line waits", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "0000000000000000005\r\nhello\r\n0\r\n\r\n", HTTP_RECV_MORE, ""},
        {"chunk without its line end", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "2\r\nabXY0\r\n\r\n",
         HTTP_RECV_ERROR, "ab"},
        {"chunk size without digits", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "zz\r\n", HTTP_RECV_ERROR, ""},
        {"chunk size of sixteen digits", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1000000000000000\r\n",
         HTTP_RECV_ERROR, ""},
        {"gzip body", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(Gzip("compressed answer").size()) + "\r\n\r\n",
         Gzip("compressed answer"), HTTP_RECV_DONE, "compressed answer"},
        {"broken gzip body", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n", "abcd",
         HTTP_RECV_ERROR, ""},
        {"gzip body cut short", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n",
         Gzip("compressed answer").substr(0, 10), HTTP_RECV_ERROR, ""},
        {"bytes after the end of the gzip stream", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(Gzip("x").size() + 4) + "\r\n\r\n",
         Gzip("x") + "junk", HTTP_RECV_ERROR, "x"},
        {"deflate with its wrapper", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
             std::to_string(Gzip("wrapped", 15).size()) + "\r\n\r\n",
         Gzip("wrapped", 15), HTTP_RECV_DONE, "wrapped"},
        {"raw deflate", HTTP_KIND_POST,
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
             std::to_string(Gzip("raw", -15).size()) + "\r\n\r\n",
         Gzip("raw", -15), HTTP_RECV_DONE, "raw"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            Exchange got = Feed(c.kind, c.head, c.bytes, piece, 4096);
            EXPECT_EQ(got.result, c.result) << c.name << " in pieces of " << piece;
            EXPECT_TRUE(got.body == c.body)
                << c.name << " in pieces of " << piece << ": " << got.body.substr(0, 40);
        }
    }
}

// Bodies beyond the limit are refused: as declared, as received and as decoded; none of them
// is held beyond the limit.
TEST(HttpBody, LimitsRefuseLargeBodies) {
    // The limit is 64 KiB. lots is one byte over it.
    const int64_t limit = 64 * 1024;
    const std::string bomb = Gzip(std::string(8 << 20, '\0'));  // about 8 KiB inflating to 8 MiB
    ASSERT_LT(bomb.size(), static_cast<size_t>(limit));
    const std::string lots(limit + 1, 'x');
    struct Case {
        const char* name;
        std::string head;
        std::string bytes;
        // Each case may feed one more 4096-byte piece than this count before the refusal shows.
        size_t fedAtMost;  // bytes taken before the refusal
    };
    // 0x8000 plus 0x8001 is 65537, one byte over, so chunk sizes are checked as a running total,
    // not one at a time. A length too big for any integer is still refused, not read as small. The
    // gzip bomb fits as sent and is refused only as it decodes.
    const Case cases[] = {
        {"declared 10 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", lots, 1},
        {"declared beyond every number",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", lots, 1},
        {"chunk beyond the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "280000000\r\n" + lots, 20},
        {"chunks adding up beyond it", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "8000\r\n" + std::string(0x8000, 'a') + "\r\n8001\r\n" + std::string(0x8001, 'b'),
         0x8000 + 0x8001 + 20},
        {"until close beyond it", "HTTP/1.1 200 OK\r\n\r\n", lots, lots.size()},
        {"gzip bomb",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(bomb.size()) + "\r\n\r\n",
         bomb, bomb.size()},
    };
    for (const auto& c : cases) {
        Exchange got = Feed(HTTP_KIND_POST, c.head, c.bytes, 4096, 40960, limit);
        EXPECT_EQ(got.result, HTTP_RECV_ERROR) << c.name;
        EXPECT_EQ(got.error, HTTP_TOO_LARGE) << c.name;
        EXPECT_LE(got.body.size(), static_cast<size_t>(limit)) << c.name;
        EXPECT_LE(got.fed, c.fedAtMost + 4096) << c.name;
    }
    // Exactly the limit is still a body.
    Exchange fits = Feed(HTTP_KIND_POST,
                         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n",
                         std::string(limit, 'y'), 4096, 40960, limit);
    EXPECT_EQ(fits.result, HTTP_RECV_DONE);
    EXPECT_EQ(fits.body.size(), static_cast<size_t>(limit));

    // Parsing keeps a 10 GiB length as a 64-bit value; the refusal happens in the body stage, not
    // in the head parser.
    CHttpHeaderClient head;
    ASSERT_TRUE(head.ParseResponse("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n"));
    EXPECT_EQ(head.m_nContentLength, 10737418240LL);
}

// The trailer line and the final blank line are consumed with the last chunk, so once DONE the
// ring holds nothing of this response.
TEST(HttpBody, ChunkedBodyLeavesNothingOfItsEndInTheRing) {
    Exchange got = Feed(HTTP_KIND_POST, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                        "2\r\nok\r\n0\r\nX-Trailer: 1\r\n\r\n", 64);
    EXPECT_EQ(got.result, HTTP_RECV_DONE);
    EXPECT_EQ(got.leftInRing, 0u);
}

}  // namespace
