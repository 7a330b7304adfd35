#pragma once
// One HTTP request/response exchange: CHttpClientProcess holds the request bytes still to send
// and collects the response body (plain with a Content-Length, chunked, or until the connection
// closes), decoding a compressed body as it arrives. Its kinds build the three requests of the
// client: GET (body to a file or to the caller), POST and the OPTIONS preflight of a
// cross-origin POST. Every body is bounded: a response that declares or brings more than its
// limit, before or after decoding, is refused with HTTP_TOO_LARGE.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/buffer.h"
#include "core/net/http_decode.h"
#include "core/net/http_header.h"
#include "core/net/session.h"
#include "core/settings.h"
#include "core/utilities.h"

// Largest response body held in memory, as received and as decoded (bytes).
inline constexpr CSetting HTTP_MAX_BODY_SIZE{"ZOR_HTTP_MAX_BODY", "67108864"};
// Largest download, streamed to its file as it arrives (bytes); the disk is the other limit.
inline constexpr CSetting HTTP_MAX_DOWNLOAD_SIZE{"ZOR_HTTP_MAX_DOWNLOAD", "4294967296"};

// A GET with a save path at least this long is a download.
inline constexpr size_t HTTP_MIN_SAVE_PATH_LENGTH = 2;

inline constexpr char HTTP_TOO_LARGE[] = "Response too large";
inline constexpr char HTTP_DOWNLOAD_WRITE_FAILED[] = "Download not written";

struct HttpBodyLimits {
    int64_t m_nMemory = HTTP_MAX_BODY_SIZE.NumberValue();
    int64_t m_nDownload = HTTP_MAX_DOWNLOAD_SIZE.NumberValue();
};

// A request path or header value that would change the request's own lines (CR, LF or another
// control character).
bool HasControlCharacters(const std::string& text);
// The target as a request line may hold it: a space, a byte outside printable ASCII and the
// characters that a URL never holds bare (quote, #, <, >, backslash, ^, `, {, |, }) become %XX;
// anything else, an escape already there included, stays as it is.
std::string EncodeRequestTarget(const std::string& target);
// The target a request line carries for a URL or a bare path: its path and query, "/" when it
// has no path; never its user, password or fragment.
std::string RequestTargetOf(const CUrlParser& url);
// The Host header's value: the host, with ":port" where the port is not the scheme's own.
std::string HostFieldOf(const std::string& host, uint16_t port, bool secure);

inline constexpr int HTTP_KIND_GET = 1;
inline constexpr int HTTP_KIND_POST = 2;
inline constexpr int HTTP_KIND_OPTIONS = 128;

inline constexpr int HTTP_FLAG_KEEP_ALIVE = 0x1000;       // "Connection: keep-alive" (POST)
inline constexpr int HTTP_FLAG_CONTENT_LENGTH = 0x40000;  // "Content-Length" (POST)

// Results of OnRecv.
inline constexpr int HTTP_RECV_MORE = 0;         // more bytes are needed
inline constexpr int HTTP_RECV_UNTIL_CLOSE = 1;  // the body runs until the connection closes
inline constexpr int HTTP_RECV_DONE = 2;         // the body is complete
inline constexpr int HTTP_RECV_ERROR = -2;       // the response cannot be read

inline constexpr char HTTP_USER_AGENT[] = "Mozilla/5.0 Norvik_Web_Agent";

class CHttpClientProcess : public CSessionTCPProcess {
public:
    explicit CHttpClientProcess(int kind);
    ~CHttpClientProcess() override;

    size_t GetSendData(void* dst, size_t count) override;
    size_t GetSendDataSize() override;
    // Moves response bytes from the ring into the body; the response head is already parsed
    // and removed from the ring. A complete body is decoded when it was sent compressed.
    int OnRecv(CCircularBuffer& ring, CHttpHeaderClient& head) override;
    // Composes the request into the send buffer. A GET takes its save path in place of a body.
    // False when the target, the host or a header value holds a control character.
    virtual bool BuildRequest(CHttpHeaderClient& head, const std::string& target,
                              const std::string& host, int flags, std::string& bodyOrPath,
                              int contentType) = 0;
    void ClearBody();
    // Ends a body that ran until the connection closed; false when it is not valid (a
    // compressed stream cut short, a download that cannot be saved).
    bool FinishBody();
    // The head gave neither a length nor chunking: the body ends with the connection.
    bool IsCloseDelimited() const { return m_bUntilClose; }
    // The file a GET writes its body to; empty for other kinds.
    virtual std::string SavePath() const { return std::string(); }
    // Body bytes kept (in memory, or in the download's file), after decoding.
    int64_t BodySize() const { return m_nDelivered; }

    CExtendBuffer m_bufBody;
    CExtendBuffer m_bufSend;
    int m_nChunked = -1;        // -1 not yet known, 0 no, 1 yes
    int64_t m_nChunkSize = -1;  // current chunk, or the Content-Length; -1 not yet read
    int64_t m_nRemaining = 0;   // bytes still expected
    int64_t m_nReceived = 0;    // body bytes received, before decoding
    int m_nFlags = 0;
    std::string m_strUrl;
    HttpBodyLimits m_limits;
    std::string m_strError;      // why the response was refused, when it was
    int64_t m_tDeadlineMs = 0;   // monotonic end of the request's time for its head; 0: none

protected:
    // Keeps decoded body bytes; false when they cannot be kept.
    virtual bool StoreBody(const char* data, size_t size);
    // The body is complete and valid: a download moves its file into place.
    virtual bool CompleteBody() { return true; }
    virtual int64_t BodyLimit() const { return m_limits.m_nMemory; }
    // Refuses the response with the reason; always false.
    bool Refuse(const char* reason);

    // Puts the head (and a body) into the send buffer.
    void QueueRequest(CHttpHeaderClient& head, const std::string& body);
    // Remembers flags and target, and starts the head with the headers every request carries.
    void StartRequest(CHttpHeaderClient& head, const char* method, const std::string& target,
                      const std::string& host, int flags);

private:
    int ReadChunked(CCircularBuffer& ring);
    int ReadPlain(CCircularBuffer& ring, const CHttpHeaderClient& head);
    bool MoveToBody(CCircularBuffer& ring, size_t count);
    bool AcceptBody(const char* data, size_t size);
    bool Deliver(const char* data, size_t size);
    int Finish(int result);

    bool m_bUntilClose = false;
    std::unique_ptr<CContentDecoder> m_pDecoder;
    int64_t m_nDelivered = 0;
};

// A GET. With a save path (2 characters or more) the body streams into a new file beside it,
// which replaces the file at the path once the body is complete and is removed otherwise.
class CClientProcessGetFile : public CHttpClientProcess {
public:
    CClientProcessGetFile() : CHttpClientProcess(HTTP_KIND_GET) {}
    ~CClientProcessGetFile() override;
    bool BuildRequest(CHttpHeaderClient& head, const std::string& target, const std::string& host,
                      int flags, std::string& savePath, int contentType) override;
    std::string SavePath() const override { return m_strSavePath; }
    bool IsDownload() const;

    std::string m_strSavePath;

protected:
    bool StoreBody(const char* data, size_t size) override;
    bool CompleteBody() override;
    int64_t BodyLimit() const override;

private:
    void DiscardFile();

    int m_nFile = -1;
    std::string m_strPartPath;
};

class CClientProcessPost : public CHttpClientProcess {
public:
    CClientProcessPost() : CHttpClientProcess(HTTP_KIND_POST) {}
    // Appends CR LF CR LF to the caller's body; Content-Length counts them.
    bool BuildRequest(CHttpHeaderClient& head, const std::string& target, const std::string& host,
                      int flags, std::string& body, int contentType) override;
};

class CClientProcessOption : public CHttpClientProcess {
public:
    CClientProcessOption() : CHttpClientProcess(HTTP_KIND_OPTIONS) {}
    bool BuildRequest(CHttpHeaderClient& head, const std::string& target, const std::string& host,
                      int flags, std::string& unused, int contentType) override;
};

// A process of the kind (GET, POST, OPTIONS); null for any other kind.
std::unique_ptr<CHttpClientProcess> MakeHttpProcess(int kind);
bool IsHttpKind(int kind);
