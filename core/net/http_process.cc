/*
 * Builds the bytes of GET, POST and OPTIONS requests and reads a response body out of the receive
 * ring once the session has parsed the head. A kind table feeds MakeHttpProcess. BuildRequest runs
 * StartRequest, adds the kind's fixed headers, refuses control characters and queues the head and
 * body into m_bufSend. OnRecv settles chunking, decoder and length once. Then ReadPlain or
 * ReadChunked moves bytes through MoveToBody, AcceptBody and Deliver to StoreBody, counting bytes
 * before and after decoding against BodyLimit. Finish sends a complete body through FinishBody,
 * where a download renames its part file into place.
 */
#include "core/net/http_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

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

// Adds each line in table order; N comes from the array type, so the tables carry no count.
template <size_t N>
void AddHeaders(CHttpHeaderClient& head, const HeaderLine (&lines)[N]) {
    for (const auto& line : lines) head.AddHeader(line.name, line.value);
}

constexpr size_t kBodyInitialSize = 4096;
constexpr size_t kSendInitialSize = 1024;
constexpr size_t kChunkLineLookAhead = 20;
constexpr size_t kTrailerLookAhead = 4096;
constexpr size_t kMoveBlock = 16384;
constexpr int kMaxChunkSizeDigits = 15;  // sizes up to 2^60 - 1 fit a 64-bit count

// Shared by every GET in the process, so two downloads to one save path still get distinct part
// names; the atomic increment keeps them distinct across threads.
std::atomic<unsigned> g_nNextPartNumber{1};

// Position of CR LF in the first bytes of the ring, or npos.
size_t FindLineEnd(CCircularBuffer& ring, size_t lookAhead, std::string& text) {
    // Callers pair this read with a later Consume, so a line whose CR LF has not arrived stays in
    // the ring for the next call.
    text.resize(lookAhead);
    text.resize(ring.Read(text.data(), lookAhead, true));
    return text.find("\r\n");
}

// Reads the chunk size at the start of the line; extensions after it are ignored.
// -1 when the line has no hexadecimal digit or more digits than a size can have.
int64_t ReadChunkSize(const std::string& line) {
    int64_t size = 0;
    int i = 0;
    // Example: "1a;ext" gives 1, then 26, and stops at ';'. A sixteenth digit returns -1 at i ==
    // 15 before it is added, so at most 15 digits (60 bits) accumulate and size cannot overflow.
    for (; i < static_cast<int>(line.size()) && CUtilities::HexDigitValue(line[i]) >= 0; ++i) {
        if (i == kMaxChunkSizeDigits) return -1;
        size = size * 16 + CUtilities::HexDigitValue(line[i]);
    }
    // i == 0 means the line began with a non-hexadecimal byte, an empty line included.
    return i == 0 ? -1 : size;
}

// Removes the end of a chunked body (its trailer lines and the empty line) when it has arrived.
void SkipTrailer(CCircularBuffer& ring) {
    std::string text;
    text.resize(kTrailerLookAhead);
    text.resize(ring.Read(text.data(), kTrailerLookAhead, true));
    // A bare CR LF after the last-chunk line means no trailer fields; only those two bytes go, so
    // a following response in the ring stays intact.
    if (text.compare(0, 2, "\r\n") == 0) {
        ring.Consume(2);
        return;
    }
    // With trailer fields the body ends at the first blank line within 4096 bytes; when that has
    // not arrived, nothing is consumed.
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
// One table serves MakeHttpProcess and IsHttpKind, so a kind can be created exactly when it is
// recognised.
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

bool HasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Example: "a\r\nb" is caught by its CR; tab and DEL count too, while bytes 0x80 and above
        // do not.
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string EncodeRequestTarget(const std::string& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kUnsafe = "\"#<>\\^`{|}";
    std::string out;
    out.reserve(target.size());
    for (char c : target) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes are tested unsigned, so UTF-8 bytes are escaped: "a b" gives "a%20b" and byte 0xC3
        // gives "%C3". '%' is not in the list, so escapes already present pass unchanged.
        if (byte <= 0x20 || byte >= 0x7F || kUnsafe.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string RequestTargetOf(const CUrlParser& url) {
    std::string target = url.m_strRequestPath;
    // Examples: "" gives "/", "x?y" gives "/x?y", "/a" is unchanged.
    if (target.empty() || target[0] != '/') target.insert(0, 1, '/');
    return target;
}

std::string HostFieldOf(const std::string& host, uint16_t port, bool secure) {
    const uint16_t schemePort = secure ? 443 : 80;
    // Examples: ("h", 8080, false) gives "h:8080"; ("h", 443, true) gives "h"; port 0 counts as
    // the scheme's own.
    return port == 0 || port == schemePort ? host : host + ":" + std::to_string(port);
}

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

CHttpClientProcess::~CHttpClientProcess() = default;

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
    // m_strUrl keeps the target before escaping; only the request line gets the escaped form.
    m_strUrl = target;
    head.SetRequestLine(method, EncodeRequestTarget(target));
    head.AddHeader("Host", host);
    head.AddHeader("User-Agent", HTTP_USER_AGENT);
    head.AddHeader("Accept-Encoding", kAcceptEncoding);
    head.AddHeader("Accept-Language", kAcceptLanguage);
}

void CHttpClientProcess::QueueRequest(CHttpHeaderClient& head, const std::string& body) {
    // The head text and the body are written back to back; GET and OPTIONS queue an empty body.
    m_bufSend.Write(std::string(head.GetHeaderText()));
    m_bufSend.Write(body);
}

namespace {

// Nothing that the page or a server gave may add lines to the request head.
bool IsSafeHead(const CHttpHeaderClient& head, const std::string& target) {
    // The raw target is checked, before EncodeRequestTarget, so a control character refuses the
    // request instead of being escaped. The host reaches this check as the Host value.
    if (HasControlCharacters(target)) return false;
    for (const auto& [name, value] : head.m_mapRequestHeaders) {
        if (HasControlCharacters(name) || HasControlCharacters(value)) return false;
    }
    return true;
}

}  // namespace

bool CClientProcessPost::BuildRequest(CHttpHeaderClient& head, const std::string& target,
                                      const std::string& host, int flags, std::string& body,
                                      int contentType) {
    // The four bytes are added before Content-Length is taken, so the 3-byte body "a=1" goes out
    // with Content-Length 7; the caller's string keeps them too.
    body += "\r\n\r\n";
    StartRequest(head, "POST", target, host, flags);
    AddHeaders(head, kPostHeaders);
    head.AddHeader("Content-Type", ContentTypeName(contentType));
    if (flags & HTTP_FLAG_KEEP_ALIVE) head.AddHeader("Connection", "keep-alive");
    if (flags & HTTP_FLAG_CONTENT_LENGTH) {
        head.AddHeader("Content-Length", std::to_string(body.size()));
    }
    // Checked after every header is added; a refused request queues nothing, though the head
    // object already holds the headers.
    if (!IsSafeHead(head, target)) return false;
    QueueRequest(head, body);
    return true;
}

bool CClientProcessGetFile::BuildRequest(CHttpHeaderClient& head, const std::string& target,
                                         const std::string& host, int flags, std::string& savePath,
                                         int) {
    m_strSavePath = savePath;
    StartRequest(head, "GET", target, host, flags);
    AddHeaders(head, kGetHeaders);
    if (!IsSafeHead(head, target)) return false;
    QueueRequest(head, std::string());
    return true;
}

bool CClientProcessOption::BuildRequest(CHttpHeaderClient& head, const std::string& target,
                                        const std::string& host, int flags, std::string&, int) {
    StartRequest(head, "OPTIONS", target, host, flags);
    AddHeaders(head, kOptionsHeaders);
    if (!IsSafeHead(head, target)) return false;
    QueueRequest(head, std::string());
    return true;
}

bool CHttpClientProcess::Refuse(const char* reason) {
    // Only the first reason is kept, so a later write failure does not replace HTTP_TOO_LARGE.
    if (m_strError.empty()) m_strError = reason;
    return false;
}

bool CHttpClientProcess::StoreBody(const char* data, size_t size) {
    char* at = m_bufBody.Reserve(size, false);  // grows geometrically: appends stay linear
    if (at == nullptr) return false;
    std::memcpy(at, data, size);
    return true;
}

bool CHttpClientProcess::Deliver(const char* data, size_t size) {
    m_nDelivered += static_cast<int64_t>(size);
    // Counts decoded bytes, so a small compressed body that inflates past the limit is refused
    // here after AcceptBody let it pass.
    if (m_nDelivered > BodyLimit()) return Refuse(HTTP_TOO_LARGE);
    return StoreBody(data, size);
}

bool CHttpClientProcess::AcceptBody(const char* data, size_t size) {
    // Counts bytes as they came off the wire, before decoding; both counts use the same BodyLimit.
    m_nReceived += static_cast<int64_t>(size);
    if (m_nReceived > BodyLimit()) return Refuse(HTTP_TOO_LARGE);
    // With a decoder, each decoded piece goes to Deliver through the callback, and a false return
    // from it becomes Feed's result.
    if (!m_pDecoder) return Deliver(data, size);
    return m_pDecoder->Feed(data, size,
                            [this](const char* out, size_t count) { return Deliver(out, count); });
}

bool CHttpClientProcess::MoveToBody(CCircularBuffer& ring, size_t count) {
    char block[kMoveBlock];
    while (count > 0) {
        // Copies through a 16 KiB stack block; n == 0 means the ring held fewer than count bytes,
        // which callers avoid by bounding count with GetDataSize.
        size_t n = ring.Read(block, std::min(count, sizeof(block)), false);
        if (n == 0 || !AcceptBody(block, n)) return false;
        count -= n;
    }
    return true;
}

int CHttpClientProcess::OnRecv(CCircularBuffer& ring, CHttpHeaderClient& head) {
    // Only the first call after a head sets up chunking, decoder and length; m_nChunked then stays
    // 0 or 1 for the rest of the body.
    if (m_nChunked < 0) {
        std::string encoding;
        m_nChunked = head.FindHeader("transfer-encoding", encoding) && IsChunked(encoding) ? 1 : 0;
        if (head.FindHeader("content-encoding", encoding)) {
            m_pDecoder = CContentDecoder::ForEncoding(encoding);
        }
        if (m_nChunked == 0) {
            m_nChunkSize = head.m_nContentLength;
            m_nRemaining = head.m_nContentLength;
            // A declared length beyond the limit is refused before any of it is read.
            if ((head.m_wFlags & HTTP_HEAD_CONTENT_LENGTH) && m_nRemaining > BodyLimit()) {
                Refuse(HTTP_TOO_LARGE);
                return HTTP_RECV_ERROR;
            }
        }
    }
    return Finish(m_nChunked == 1 ? ReadChunked(ring) : ReadPlain(ring, head));
}

int CHttpClientProcess::Finish(int result) {
    // MORE, UNTIL_CLOSE and ERROR pass through unchanged; only DONE must also pass FinishBody.
    if (result != HTTP_RECV_DONE) return result;
    if (!FinishBody()) return HTTP_RECV_ERROR;
    return result;
}

bool CHttpClientProcess::FinishBody() {
    // A decoder whose stream has not ended turns a complete transfer into an error, as does a
    // download that cannot be moved into place.
    if (m_pDecoder && !m_pDecoder->IsComplete()) return false;
    if (!CompleteBody()) return false;
    m_bComplete = true;
    return true;
}

int CHttpClientProcess::ReadPlain(CCircularBuffer& ring, const CHttpHeaderClient& head) {
    // Once no Content-Length is seen, the body is close-delimited for good: each call moves every
    // byte in the ring, and the session finishes it when the connection closes.
    if (m_bUntilClose || (head.m_wFlags & HTTP_HEAD_CONTENT_LENGTH) == 0) {
        m_bUntilClose = true;
        return MoveToBody(ring, ring.GetDataSize()) ? HTTP_RECV_UNTIL_CLOSE : HTTP_RECV_ERROR;
    }
    // Example: with 100 bytes remaining and 250 in the ring, 100 move and the result is DONE,
    // leaving 150 for the next response on a kept connection. Content-Length 0 moves nothing and
    // is DONE at once.
    size_t count = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(ring.GetDataSize()), std::max<int64_t>(m_nRemaining, 0)));
    if (!MoveToBody(ring, count)) return HTTP_RECV_ERROR;
    m_nRemaining -= static_cast<int64_t>(count);
    return m_nRemaining > 0 ? HTTP_RECV_MORE : HTTP_RECV_DONE;
}

// Chunk data moves into the body as it arrives, so a chunk may be larger than the ring.
int CHttpClientProcess::ReadChunked(CCircularBuffer& ring) {
    // State lives in members across calls. m_nChunkSize -1 means a size line is expected;
    // otherwise m_nRemaining data bytes and then the chunk's closing CR LF are awaited.
    for (;;) {
        std::string text;
        if (m_nChunkSize < 0) {
            size_t end = FindLineEnd(ring, kChunkLineLookAhead, text);
            if (end == std::string::npos) return HTTP_RECV_MORE;
            int64_t size = ReadChunkSize(text.substr(0, end));
            if (size < 0) return HTTP_RECV_ERROR;
            // Refused before the line is consumed. Example: with a 64 MiB limit and 60 MiB
            // received, an 8 MiB chunk fails here.
            if (size > BodyLimit() - m_nReceived) {
                Refuse(HTTP_TOO_LARGE);
                return HTTP_RECV_ERROR;
            }
            ring.Consume(end + 2);
            if (size == 0) {
                SkipTrailer(ring);
                return HTTP_RECV_DONE;
            }
            m_nChunkSize = size;
            m_nRemaining = m_nChunkSize;
        }
        if (m_nRemaining > 0) {
            size_t count = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(ring.GetDataSize()), m_nRemaining));
            if (!MoveToBody(ring, count)) return HTTP_RECV_ERROR;
            m_nRemaining -= static_cast<int64_t>(count);
            if (m_nRemaining > 0) return HTTP_RECV_MORE;
        }
        char lineEnd[2];
        // Peeked, so that when only one byte has arrived the call can return MORE and retry with
        // its state intact.
        if (ring.Read(lineEnd, 2, true) < 2) return HTTP_RECV_MORE;
        if (lineEnd[0] != '\r' || lineEnd[1] != '\n') return HTTP_RECV_ERROR;
        ring.Consume(2);
        m_nChunkSize = -1;
    }
}

CClientProcessGetFile::~CClientProcessGetFile() {
    // A download destroyed before CompleteBody succeeded closes its descriptor and removes its
    // part file.
    DiscardFile();
}

bool CClientProcessGetFile::IsDownload() const {
    // Example: save paths "" and "x" are not downloads, so their bodies go to memory under the
    // memory limit.
    return m_strSavePath.size() >= HTTP_MIN_SAVE_PATH_LENGTH;
}

int64_t CClientProcessGetFile::BodyLimit() const {
    return IsDownload() ? m_limits.m_nDownload : m_limits.m_nMemory;
}

bool CClientProcessGetFile::StoreBody(const char* data, size_t size) {
    if (!IsDownload()) return CHttpClientProcess::StoreBody(data, size);
    if (m_nFile < 0) {
        // A file of its own beside the target, so that a failed download leaves the target alone.
        std::string part = m_strSavePath + ".part-" + std::to_string(getpid()) + "-" +
                           std::to_string(g_nNextPartNumber++);
        // O_EXCL makes the open fail rather than reuse a name that already exists.
        m_nFile = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_nFile < 0) return Refuse(HTTP_DOWNLOAD_WRITE_FAILED);
        m_strPartPath = part;
    }
    // Partial writes advance and EINTR retries; an error or a zero-byte write refuses the
    // response.
    while (size > 0) {
        ssize_t n = write(m_nFile, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Refuse(HTTP_DOWNLOAD_WRITE_FAILED);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CClientProcessGetFile::CompleteBody() {
    if (m_nFile < 0) return true;  // nothing arrived: the caller hears "fail", no file is made
    int fd = m_nFile;
    // Cleared before close, so DiscardFile never closes the descriptor a second time.
    m_nFile = -1;
    // The rename runs only after a successful close; on either failure the part file is unlinked
    // and the file at the save path is left as it was.
    if (close(fd) != 0 || rename(m_strPartPath.c_str(), m_strSavePath.c_str()) != 0) {
        unlink(m_strPartPath.c_str());
        m_strPartPath.clear();
        return Refuse(HTTP_DOWNLOAD_WRITE_FAILED);
    }
    // Cleared so the destructor's DiscardFile leaves the finished download alone.
    m_strPartPath.clear();
    return true;
}

void CClientProcessGetFile::DiscardFile() {
    if (m_nFile >= 0) close(m_nFile);
    m_nFile = -1;
    if (!m_strPartPath.empty()) unlink(m_strPartPath.c_str());
    m_strPartPath.clear();
}
