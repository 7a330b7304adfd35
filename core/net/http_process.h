#pragma once
// One HTTP request/response exchange: CHttpClientProcess holds the request bytes still to send
// and collects the response body (plain with a Content-Length, chunked, or until the connection
// closes). Its kinds build the three requests of the client: GET (body to a file or to the
// caller), POST and the OPTIONS preflight of a cross-origin POST.
#include <cstddef>
#include <memory>
#include <string>

#include "core/buffer.h"
#include "core/net/http_header.h"
#include "core/net/session.h"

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

    size_t GetSendData(void* dst, size_t count) override;
    size_t GetSendDataSize() override;
    // Moves response bytes from the ring into the body; the response head is already parsed
    // and removed from the ring. A complete body is decoded when it was sent compressed.
    int OnRecv(CCircularBuffer& ring, CHttpHeaderClient& head) override;
    // Composes the request into the send buffer. A GET takes its save path in place of a body.
    virtual bool BuildRequest(CHttpHeaderClient& head, const std::string& target,
                              const std::string& host, int flags, std::string& bodyOrPath,
                              int contentType) = 0;
    void ClearBody();
    // Replaces a gzip or deflate body by its decoded bytes; false when it cannot be decoded.
    bool DecodeBody(const CHttpHeaderClient& head);
    // The head gave neither a length nor chunking: the body ends with the connection.
    bool IsCloseDelimited() const { return m_bUntilClose; }
    // The file a GET writes its body to; empty for other kinds.
    virtual std::string SavePath() const { return std::string(); }

    CExtendBuffer m_bufBody;
    CExtendBuffer m_bufSend;
    int m_nChunked = -1;    // -1 not yet known, 0 no, 1 yes
    int m_nChunkSize = -1;  // current chunk, or the Content-Length; -1 not yet read
    int m_nRemaining = 0;   // bytes still expected
    int m_nFlags = 0;
    std::string m_strUrl;

protected:
    // Puts the head (and a body) into the send buffer.
    void QueueRequest(CHttpHeaderClient& head, const std::string& body);
    // Remembers flags and target, and starts the head with the headers every request carries.
    void StartRequest(CHttpHeaderClient& head, const char* method, const std::string& target,
                      const std::string& host, int flags);

private:
    int ReadChunked(CCircularBuffer& ring);
    int ReadPlain(CCircularBuffer& ring, const CHttpHeaderClient& head);
    bool MoveToBody(CCircularBuffer& ring, size_t count);
    int Finish(int result, const CHttpHeaderClient& head);

    bool m_bUntilClose = false;
};

class CClientProcessGetFile : public CHttpClientProcess {
public:
    CClientProcessGetFile() : CHttpClientProcess(HTTP_KIND_GET) {}
    bool BuildRequest(CHttpHeaderClient& head, const std::string& target, const std::string& host,
                      int flags, std::string& savePath, int contentType) override;
    std::string SavePath() const override { return m_strSavePath; }

    std::string m_strSavePath;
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
