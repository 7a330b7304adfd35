#pragma once
// HTTP/1.1 heads: CHttpHeaderClient composes the head of a request and parses the head of a
// response. Request headers go out sorted by name in plain byte order; equal names keep their
// insertion order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Marks of a parsed response head (m_wFlags).
inline constexpr uint16_t HTTP_HEAD_KEEP_ALIVE = 0x0001;      // "keep-alive" in Connection
inline constexpr uint16_t HTTP_HEAD_CONTENT_LENGTH = 0x0002;  // a Content-Length was present
inline constexpr uint16_t HTTP_HEAD_UPGRADE = 0x0004;         // "upgrade" in Connection

class CHttpHeader {
public:
    CHttpHeader() = default;
    virtual ~CHttpHeader() = default;
    CHttpHeader(const CHttpHeader&) = delete;
    CHttpHeader& operator=(const CHttpHeader&) = delete;

    virtual const char* GetHeaderText() = 0;

    std::multimap<std::string, std::string> m_mapRequestHeaders;
    std::multimap<std::string, std::string> m_mapResponseHeaders;  // names lower-cased
    std::string m_strHeaderText;
    int64_t m_nContentLength = 0;  // as declared; lengths beyond 2 GiB are kept
    uint16_t m_wFlags = 0;
    bool m_bParsed = false;
};

class CHttpHeaderClient : public CHttpHeader {
public:
    // Starts a request head: "METHOD target HTTP/1.1" CR LF (after a reset when a response
    // had been parsed into this object).
    void SetRequestLine(const std::string& method, const std::string& target);
    void AddHeader(const std::string& name, const std::string& value);
    // The composed head, ending with its empty line.
    const char* GetHeaderText() override;
    void ComposeHeaders();
    // Reads a response head (status line and header lines); false only for a text shorter than
    // four characters.
    bool ParseResponse(const std::string& head);
    // The first received header of that (lower-case) name.
    bool FindHeader(const std::string& lowerCaseName, std::string& value) const;
    // Forgets a parsed response; does nothing when none was parsed.
    void Reset();

    bool m_bComposed = false;
    int m_nStatus = 0;
    std::string m_strReason;
};

// Position just after the first CR LF CR LF; 0 when there is none, -1 for a null text.
int FindHeaderEnd(const char* text);
int FindHeaderEnd(const char* text, size_t length);
// Content-Type text of a POST by its index (1 to 9); "text/html" for any other index.
const char* ContentTypeName(int index);
// Whether a Transfer-Encoding value begins with "chunked" (any case).
bool IsChunked(const std::string& transferEncoding);
