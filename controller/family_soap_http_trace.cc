// The "soap_cmd:", "http_cmd:" and "trace_cmd:" families. The two HTTP families only queue a
// request on their client and answer whether it was taken; the answer (or the failure) reaches
// the page later as an "http" event from the client's worker thread. The trace family writes a
// line of the page's own into the controller's trace.
#include <optional>

#include "controller/controller_state.h"
#include "controller/query_form.h"
#include "controller/query_handler.h"
#include "controller/query_trace.h"
#include "core/debug_trace.h"
#include "core/net/http_client.h"
#include "core/utilities.h"

namespace {

constexpr wchar_t kSoapPrefix[] = L"soap_cmd:";
constexpr wchar_t kHttpPrefix[] = L"http_cmd:";
constexpr wchar_t kTracePrefix[] = L"trace_cmd:";
constexpr size_t PrefixLength(const wchar_t* prefix) {
    return std::char_traits<wchar_t>::length(prefix);
}

// Content-Type texts of the HTTP client, by index.
constexpr int kContentTypeNone = 0;
constexpr int kContentTypeXml = 1;    // "text/xml; charset=utf-8"
constexpr int kContentTypePlain = 9;  // "text/plain"

constexpr int kHighestTraceLevel = TRACE_DETAIL;

// The payload object of a family with one object after its prefix.
JsonMapW ReadPayload(const std::wstring& text, const wchar_t* prefix) {
    const size_t length = PrefixLength(prefix);
    return query_form::ReadObject(text.size() > length ? text.substr(length) : std::wstring());
}

std::string Utf8Value(const JsonMapW& object, const wchar_t* key) {
    return CUtilities::WideToUtf8(query_form::ValueOf(object, key));
}

// Only web addresses name a server for the HTTP family; any other scheme would be sent as
// plain HTTP to a port of some other service.
bool IsWebUrl(const std::string& url) {
    const CUrlParser parsed(url);
    return parsed.m_strScheme == "http" || parsed.m_strScheme == "https";
}

}  // namespace

bool CQueryHandler::ProcessSOAPQuery(const std::wstring& text, std::wstring& reply) {
    if (!m_pSOAPClient) {
        reply = L"SOAP Interface is not initialized!";
        return false;
    }
    const JsonMapW keys = ReadPayload(text, kSoapPrefix);
    bool keepAlive = false;
    if (keys.count(L"KeepAlive") != 0) {
        std::optional<int64_t> number = query_form::ReadDecimal(query_form::ValueOf(keys, L"KeepAlive"));
        if (!number) {
            reply = L"Invalid KeepAlive!";
            return false;
        }
        keepAlive = *number != 0;
    }
    const std::wstring contentType = query_form::ValueOf(keys, L"content_type");
    int contentIndex = kContentTypeXml;
    if (contentType == L"XML") {
        contentIndex = kContentTypePlain;
    } else if (contentType == L"SOAP") {
        keepAlive = true;
    }
    const int flags = HTTP_FLAG_CONTENT_LENGTH | (keepAlive ? HTTP_FLAG_KEEP_ALIVE : 0);
    std::string body = Utf8Value(keys, L"content");
    // The body may carry the user's credentials: it is handed on and never logged.
    if (!m_pSOAPClient->Request(HTTP_KIND_POST, Utf8Value(keys, L"RequestID"),
                                Utf8Value(keys, L"RequestURL"), flags, body, contentIndex,
                                keepAlive)) {
        reply = L"Add Request Fail!";
        return false;
    }
    reply.clear();
    return true;
}

bool CQueryHandler::ProcessHttpQuery(const std::wstring& text, std::wstring& reply) {
    if (!m_pHttpOperations) {
        reply = L"Http Interface is not initialized!";
        return false;
    }
    const JsonMapW keys = ReadPayload(text, kHttpPrefix);
    if (g_bTraceQueryText.load()) {
        ZOR_TRACE(m_pDebugTrace, TRACE_DETAIL, "%ls", QueryTextForTrace(text).c_str());
    }
    const std::string url = Utf8Value(keys, L"RequestURL");
    const bool post = query_form::ValueOf(keys, L"content_type") == L"POST";
    std::string bodyOrPath = Utf8Value(keys, post ? L"content" : L"save_path");
    const bool added =
        IsWebUrl(url) &&
        m_pHttpOperations->RequestURL(post ? HTTP_KIND_POST : HTTP_KIND_GET,
                                      Utf8Value(keys, L"RequestID"), url, HTTP_FLAG_CONTENT_LENGTH,
                                      bodyOrPath, post ? kContentTypeXml : kContentTypeNone, false);
    if (!added) {
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Request error - %s",
                  IsWebUrl(url) ? m_pHttpOperations->GetLastError().c_str() : "not a web address");
        reply = L"Add Request Fail!";
        return false;
    }
    reply = L"Add Request Success!";
    return true;
}

bool CQueryHandler::ProcessTraceQuery(const std::wstring& text, std::wstring& reply) {
    if (!m_pDebugTrace) {
        reply = L"Trace Interface is not initialized!";
        return false;
    }
    const size_t at = PrefixLength(kTracePrefix);
    if (text.size() <= at || text[at] < L'0' || text[at] > L'9') {
        reply = L"Invalid Trace Level!";
        return false;
    }
    const int level = text[at] - L'0';
    if (level <= kHighestTraceLevel) {
        m_pDebugTrace->TraceW(level, L"%ls", TextWithoutControls(text).c_str());
    }
    reply.clear();
    return true;
}
