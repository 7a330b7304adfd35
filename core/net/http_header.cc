/*
 * Builds HTTP/1.1 request heads and parses response heads. SetRequestLine starts the text,
 * AddHeader collects fields, and GetHeaderText appends them once, followed by the blank line.
 * ParseResponse keeps the status and reason. It turns Content-Length and Connection tokens into a
 * length and flags, and keeps other fields under lower-case names for FindHeader. Free helpers
 * find the end of a head, name content types by index and recognise chunked transfer.
 */
#include "core/net/http_header.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/utilities.h"

namespace {

// Indexed by content type; ContentTypeName maps any index outside the table to the first entry.
constexpr const char* kContentTypes[] = {
    "text/html",
    "text/xml; charset=utf-8",
    "image/gif",
    "image/jepg",
    "image/png",
    "audio/wave",
    "application/x-javascript",
    "application/x-pointplus",
    "application/x-www-form-urlencoded",
    "text/plain",
};

// Leading decimal number of a text, clamped to 0 .. INT64_MAX; 0 when there is none.
int64_t ReadDecimal(const std::string& text) {
    // errno is reset so that ERANGE can only come from this call. Traced: "-5" gives 0, "abc"
    // gives 0, and a value past the long long range gives INT64_MAX.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < 0) return 0;
    if (errno == ERANGE) return INT64_MAX;
    return static_cast<int64_t>(value);
}

std::string WithoutLeadingBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

void CHttpHeaderClient::SetRequestLine(const std::string& method, const std::string& target) {
    // Reset clears the previous exchange only after a response was parsed; the text is replaced
    // here either way.
    Reset();
    m_strHeaderText = method + " " + target + " HTTP/1.1\r\n";
    // The fields are appended on the next GetHeaderText.
    m_bComposed = false;
}

void CHttpHeaderClient::AddHeader(const std::string& name, const std::string& value) {
    // emplace keeps the first value of a repeated name.
    m_mapRequestHeaders.emplace(name, value);
}

const char* CHttpHeaderClient::GetHeaderText() {
    // Composed once: a field added after the first call goes out only after the next
    // SetRequestLine.
    if (!m_bComposed) ComposeHeaders();
    return m_strHeaderText.c_str();
}

void CHttpHeaderClient::ComposeHeaders() {
    for (const auto& [name, value] : m_mapRequestHeaders) {
        m_strHeaderText += name + ": " + value + "\r\n";
    }
    m_strHeaderText += "\r\n";
    m_bComposed = true;
}

bool CHttpHeaderClient::ParseResponse(const std::string& head) {
    // Fewer than 4 bytes are refused without touching any state.
    if (head.size() < 4) return false;
    std::vector<std::string> lines;
    CUtilities::split(head, std::string("\r\n"), lines, false);
    const std::string separators(": ");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string rest;
        std::string name = CUtilities::GetFirstToken(lines[i], separators, rest);
        std::string value = WithoutLeadingBlanks(rest);
        // The first line gives status and reason: "HTTP/1.1 404 Not Found" yields 404 and "Not
        // Found".
        if (i == 0) {
            std::string reason;
            std::string code = CUtilities::GetFirstToken(value, separators, reason);
            // Clamped so that an overlong code fits an int.
            m_nStatus = static_cast<int>(std::min<int64_t>(ReadDecimal(code), INT_MAX));
            m_strReason = reason;
            continue;
        }
        name = CUtilities::ToLower(name);
        if (name == "user-agent") continue;
        if (name == "content-length") {
            std::vector<std::string> pieces;
            CUtilities::SplitString(value, "\t\r\n,;", pieces);
            // Only the first piece counts, so "12, 12" gives 12. The flag is set even when no
            // number is found, leaving a length of 0.
            m_nContentLength = pieces.empty() ? 0 : ReadDecimal(pieces[0]);
            m_wFlags |= HTTP_HEAD_CONTENT_LENGTH;
        } else if (name == "connection") {
            std::vector<std::string> pieces;
            CUtilities::SplitString(CUtilities::ToLower(value), " ,\t\n", pieces);
            for (const auto& piece : pieces) {
                if (piece == "keep-alive") m_wFlags |= HTTP_HEAD_KEEP_ALIVE;
                if (piece == "upgrade") m_wFlags |= HTTP_HEAD_UPGRADE;
            }
        } else {
            // A repeated field keeps its first value.
            m_mapResponseHeaders.emplace(name, value);
        }
    }
    m_bParsed = true;
    return true;
}

bool CHttpHeaderClient::FindHeader(const std::string& lowerCaseName, std::string& value) const {
    auto found = m_mapResponseHeaders.find(lowerCaseName);
    if (found == m_mapResponseHeaders.end()) return false;
    value = found->second;
    return true;
}

void CHttpHeaderClient::Reset() {
    if (!m_bParsed) return;
    m_mapRequestHeaders.clear();
    m_mapResponseHeaders.clear();
    m_nContentLength = 0;
    m_wFlags = 0;
    m_strHeaderText.clear();
    m_nStatus = 0;
    m_strReason.clear();
    m_bComposed = false;
    m_bParsed = false;
}

// Returns -1 for null, 0 when the head is incomplete, or else the offset just past the blank line:
// "HTTP/1.1 200 OK\r\n\r\n" gives 19.
int FindHeaderEnd(const char* text) {
    if (text == nullptr) return -1;
    return FindHeaderEnd(text, std::strlen(text));
}

int FindHeaderEnd(const char* text, size_t length) {
    if (text == nullptr) return -1;
    size_t at = std::string_view(text, length).find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : static_cast<int>(at + 4);
}

const char* ContentTypeName(int index) {
    constexpr int count = static_cast<int>(sizeof(kContentTypes) / sizeof(kContentTypes[0]));
    // Index 0, a negative index or one past the table all give "text/html".
    return kContentTypes[index > 0 && index < count ? index : 0];
}

bool IsChunked(const std::string& transferEncoding) {
    // Only the first 7 characters are compared, without case.
    return CUtilities::CompareNoCase(transferEncoding.c_str(), "chunked", 7) == 0;
}
