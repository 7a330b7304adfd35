/*
 * Value types for requests: post data elements that hold either a file name or a copy of bytes,
 * post data as a list of elements, requests that take identifiers from a process-wide counter, and
 * responses with a header lookup.
 */
#include "platform/webfw/cef_request.h"

#include <algorithm>
#include <atomic>
#include <cstring>

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() { return new CefPostDataElement(); }

void CefPostDataElement::SetToEmpty() {
    m_type = PDE_TYPE_EMPTY;
    m_file.clear();
    m_bytes.clear();
}

void CefPostDataElement::SetToFile(const CefString& fileName) {
    SetToEmpty();
    m_type = PDE_TYPE_FILE;
    m_file = fileName;
}

// The bytes are copied. A null pointer or zero size still sets the type to bytes, with no content.
void CefPostDataElement::SetToBytes(size_t size, const void* bytes) {
    SetToEmpty();
    m_type = PDE_TYPE_BYTES;
    if (bytes && size) {
        auto* begin = static_cast<const unsigned char*>(bytes);
        m_bytes.assign(begin, begin + size);
    }
}

// Copies at most size bytes and returns that count; with a null buffer nothing is copied, but the
// count is still returned.
size_t CefPostDataElement::GetBytes(size_t size, void* bytes) const {
    size_t count = std::min(size, m_bytes.size());
    if (bytes && count) memcpy(bytes, m_bytes.data(), count);
    return count;
}

CefRefPtr<CefPostData> CefPostData::Create() { return new CefPostData(); }

bool CefPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
    if (!element) return false;
    m_elements.push_back(element);
    return true;
}

CefRequest::CefRequest() {
    // The counter starts at 1 and increases atomically, so every request created in the process
    // gets a different identifier, even across threads.
    static std::atomic<uint64_t> s_nextIdentifier{1};
    m_identifier = s_nextIdentifier.fetch_add(1);
}

CefRefPtr<CefRequest> CefRequest::Create() { return new CefRequest(); }

void CefRequest::Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                     const HeaderMap& headers) {
    m_url = url;
    m_method = method;
    m_postData = postData;
    m_headers = headers;
}

CefRefPtr<CefResponse> CefResponse::Create() { return new CefResponse(); }

// A header that is not present gives an empty string.
CefString CefResponse::GetHeader(const CefString& name) const {
    auto it = m_headers.find(name);
    return it == m_headers.end() ? CefString() : it->second;
}
