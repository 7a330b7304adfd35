#include "core/net/http_process.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/net/http_decode.h"
#include "core/utilities.h"

namespace {

struct HeaderLine {
    const char* name;
    const char* value;
};

constexpr char kAcceptLanguage[] = "ko-KR,ko;q=0.8,en-US;q=0.6,en;q=0.4";
constexpr char kAcceptEncoding[] = "gzip,deflate";
constexpr char kGetAccept[] =
    "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,"
    "video/x-mng,image/png,image/jpeg,image/gif;q=0.2,*/*;q=0.1";

// Fixed headers of each kind besides Host, User-Agent, Accept-Encoding and Accept-Language,
// which every request carries.
constexpr HeaderLine kPostHeaders[] = {{"Accept", "*/*"}, {"charset", "utf-8"}};
constexpr HeaderLine kGetHeaders[] = {{"Accept", kGetAccept}};
constexpr HeaderLine kOptionsHeaders[] = {
    {"Accept", "*/*"},
    {"Access-Control-Request-Headers", "content-type"},
    {"Access-Control-Request-Method", "POST"},
};

template <size_t N>
void AddHeaders(CHttpHeaderClient& head, const HeaderLine (&lines)[N]) {
    for (const auto& line : lines) head.AddHeader(line.name, line.value);
}

constexpr size_t kBodyInitialSize = 4096;
constexpr size_t kSendInitialSize = 1024;
constexpr size_t kChunkLineLookAhead = 20;
constexpr size_t kTrailerLookAhead = 4096;

// Position of CR LF in the first bytes of the ring, or npos.
size_t FindLineEnd(CCircularBuffer& ring, size_t lookAhead, std::string& text) {
    text.resize(lookAhead);
    text.resize(ring.Read(text.data(), lookAhead, true));
    return text.find("\r\n");
}

// Reads the chunk size at the start of the line; extensions after it are ignored.
// -1 when the line has no hexadecimal digit or the size does not fit an int.
long long ReadChunkSize(const std::string& line) {
    long long size = 0;
    size_t i = 0;
    for (; i < line.size() && CUtilities::HexDigitValue(line[i]) >= 0; ++i) {
        size = size * 16 + CUtilities::HexDigitValue(line[i]);
        if (size > INT_MAX) return -1;
    }
    return i == 0 ? -1 : size;
}

// Removes the end of a chunked body (its trailer lines and the empty line) when it has arrived.
void SkipTrailer(CCircularBuffer& ring) {
    std::string text;
    text.resize(kTrailerLookAhead);
    text.resize(ring.Read(text.data(), kTrailerLookAhead, true));
    if (text.compare(0, 2, "\r\n") == 0) {
        ring.Consume(2);
        return;
    }
    size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos) ring.Consume(end + 4);
}

template <class Process>
std::unique_ptr<CHttpClientProcess> Make() {
    return std::make_unique<Process>();
}

struct ProcessMaker {
    int kind;
    std::unique_ptr<CHttpClientProcess> (*make)();
};
constexpr ProcessMaker kProcessMakers[] = {
    {HTTP_KIND_GET, &Make<CClientProcessGetFile>},
    {HTTP_KIND_POST, &Make<CClientProcessPost>},
    {HTTP_KIND_OPTIONS, &Make<CClientProcessOption>},
};

const ProcessMaker* FindMaker(int kind) {
    for (const auto& maker : kProcessMakers) {
        if (maker.kind == kind) return &maker;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<CHttpClientProcess> MakeHttpProcess(int kind) {
    const ProcessMaker* maker = FindMaker(kind);
    return maker ? maker->make() : nullptr;
}

bool IsHttpKind(int kind) {
    return FindMaker(kind) != nullptr;
}

CHttpClientProcess::CHttpClientProcess(int kind)
    : m_bufBody(kBodyInitialSize, 0), m_bufSend(kSendInitialSize, 0) {
    m_nKind = kind;
}

size_t CHttpClientProcess::GetSendData(void* dst, size_t count) {
    return m_bufSend.Read(dst, count, false);
}

size_t CHttpClientProcess::GetSendDataSize() {
    return m_bufSend.GetDataSize();
}

void CHttpClientProcess::ClearBody() {
    m_bufBody.Consume(m_bufBody.GetDataSize());
}

void CHttpClientProcess::StartRequest(CHttpHeaderClient& head, const char* method,
                                      const std::string& target, const std::string& host,
                                      int flags) {
    m_nFlags = flags;
    m_strUrl = target;
    head.SetRequestLine(method, target);
    head.AddHeader("Host", host);
    head.AddHeader("User-Agent", HTTP_USER_AGENT);
    head.AddHeader("Accept-Encoding", kAcceptEncoding);
    head.AddHeader("Accept-Language", kAcceptLanguage);
}

void CHttpClientProcess::QueueRequest(CHttpHeaderClient& head, const std::string& body) {
    m_bufSend.Write(std::string(head.GetHeaderText()));
    m_bufSend.Write(body);
}

bool CClientProcessPost::BuildRequest(CHttpHeaderClient& head, const std::string& target,
                                      const std::string& host, int flags, std::string& body,
                                      int contentType) {
    body += "\r\n\r\n";
    StartRequest(head, "POST", target, host, flags);
    AddHeaders(head, kPostHeaders);
    head.AddHeader("Content-Type", ContentTypeName(contentType));
    if (flags & HTTP_FLAG_KEEP_ALIVE) head.AddHeader("Connection", "keep-alive");
    if (flags & HTTP_FLAG_CONTENT_LENGTH) {
        head.AddHeader("Content-Length", std::to_string(body.size()));
    }
    QueueRequest(head, body);
    return true;
}

bool CClientProcessGetFile::BuildRequest(CHttpHeaderClient& head, const std::string& target,
                                         const std::string& host, int flags, std::string& savePath,
                                         int) {
    m_strSavePath = savePath;
    StartRequest(head, "GET", target, host, flags);
    AddHeaders(head, kGetHeaders);
    QueueRequest(head, std::string());
    return true;
}

bool CClientProcessOption::BuildRequest(CHttpHeaderClient& head, const std::string& target,
                                        const std::string& host, int flags, std::string&, int) {
    StartRequest(head, "OPTIONS", target, host, flags);
    AddHeaders(head, kOptionsHeaders);
    QueueRequest(head, std::string());
    return true;
}

bool CHttpClientProcess::MoveToBody(CCircularBuffer& ring, size_t count) {
    if (count == 0) return true;
    char* at = m_bufBody.Reserve(count, false);
    return at != nullptr && ring.Read(at, count, false) == count;
}

int CHttpClientProcess::OnRecv(CCircularBuffer& ring, CHttpHeaderClient& head) {
    if (m_nChunked < 0) {
        std::string encoding;
        m_nChunked = head.FindHeader("transfer-encoding", encoding) && IsChunked(encoding) ? 1 : 0;
        if (m_nChunked == 0) {
            m_nChunkSize = head.m_nContentLength;
            m_nRemaining = head.m_nContentLength;
        }
    }
    return Finish(m_nChunked == 1 ? ReadChunked(ring) : ReadPlain(ring, head), head);
}

int CHttpClientProcess::Finish(int result, const CHttpHeaderClient& head) {
    if (result != HTTP_RECV_DONE) return result;
    if (!DecodeBody(head)) return HTTP_RECV_ERROR;
    m_bComplete = true;
    return result;
}

int CHttpClientProcess::ReadPlain(CCircularBuffer& ring, const CHttpHeaderClient& head) {
    if (m_bUntilClose || (head.m_wFlags & HTTP_HEAD_CONTENT_LENGTH) == 0) {
        m_bUntilClose = true;
        return MoveToBody(ring, ring.GetDataSize()) ? HTTP_RECV_UNTIL_CLOSE : HTTP_RECV_ERROR;
    }
    size_t count = std::min(ring.GetDataSize(), static_cast<size_t>(std::max(m_nRemaining, 0)));
    if (!MoveToBody(ring, count)) return HTTP_RECV_ERROR;
    m_nRemaining -= static_cast<int>(count);
    return m_nRemaining > 0 ? HTTP_RECV_MORE : HTTP_RECV_DONE;
}

// Chunk data moves into the body as it arrives, so a chunk may be larger than the ring.
int CHttpClientProcess::ReadChunked(CCircularBuffer& ring) {
    for (;;) {
        std::string text;
        if (m_nChunkSize < 0) {
            size_t end = FindLineEnd(ring, kChunkLineLookAhead, text);
            if (end == std::string::npos) return HTTP_RECV_MORE;
            long long size = ReadChunkSize(text.substr(0, end));
            if (size < 0) return HTTP_RECV_ERROR;
            ring.Consume(end + 2);
            if (size == 0) {
                SkipTrailer(ring);
                return HTTP_RECV_DONE;
            }
            m_nChunkSize = static_cast<int>(size);
            m_nRemaining = m_nChunkSize;
        }
        if (m_nRemaining > 0) {
            size_t count = std::min(ring.GetDataSize(), static_cast<size_t>(m_nRemaining));
            if (!MoveToBody(ring, count)) return HTTP_RECV_ERROR;
            m_nRemaining -= static_cast<int>(count);
            if (m_nRemaining > 0) return HTTP_RECV_MORE;
        }
        char lineEnd[2];
        if (ring.Read(lineEnd, 2, true) < 2) return HTTP_RECV_MORE;
        if (lineEnd[0] != '\r' || lineEnd[1] != '\n') return HTTP_RECV_ERROR;
        ring.Consume(2);
        m_nChunkSize = -1;
    }
}

bool CHttpClientProcess::DecodeBody(const CHttpHeaderClient& head) {
    std::string encoding;
    if (!head.FindHeader("content-encoding", encoding)) return true;
    size_t size = 0;
    const char* data = m_bufBody.GetData(size);
    std::string decoded;
    switch (DecodeContent(encoding, data, size, decoded)) {
        case ContentDecodeResult::Unchanged:
            return true;
        case ContentDecodeResult::Failed:
            return false;
        case ContentDecodeResult::Decoded:
            ClearBody();
            return m_bufBody.Write(decoded) == decoded.size();
    }
    return false;
}
